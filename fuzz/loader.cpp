// fuzz-link: quarn_engine
// The loader on hostile images: the input is a whole image file (plain 2048-byte sectors).
// Opening must end in bounded time and memory with a status; whatever opens is walked (with the
// short names, date texts and Rock Ridge records made on demand), every file's data is read, the
// allocator must stay consistent, and the extraction of the tree must write nothing outside its
// target folder.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "platform/local_file.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quarn;

namespace {

std::string& WorkFolder() {
    static std::string folder = [] {
        std::string f = TempDirectory() + "quarn_fuzz_loader_" + std::to_string(::getpid());
        MakeDirectories(f);
        return f;
    }();
    return folder;
}

void Walk(const QuarnISONodeTree& folder, std::vector<uint8_t>& buffer, int depth) {
    if (depth > 300) std::abort();  // the loader bounds the depth
    for (const auto& child : folder.children) {
        // What is made on demand from the loaded fields: short names (the whole folder is named
        // on the first question), the date text and the Rock Ridge record a save would copy.
        if (child->ShortName().size() > 64) std::abort();
        if (child->DateText().size() > 24) std::abort();
        if (child->RockRidgeRecord().size() > 255) std::abort();
        if (child->IsFolder()) {
            Walk(static_cast<const QuarnISONodeTree&>(*child), buffer, depth + 1);
        } else {
            uint64_t n = std::min<uint64_t>(child->dataLength, 5000);
            buffer.resize(n);
            ReadNodeData(child.get(), buffer.data(), 0, n);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string image = WorkFolder() + "/input.iso";
    if (!WriteWholeFile(image, std::string(reinterpret_cast<const char*>(data), size))) return 0;
    QuarnISOControl control;
    if (control.OpenImage(image) == kOk) {
        std::vector<uint8_t> buffer;
        Walk(*control.root, buffer, 0);
        if (!control.allocator.CheckInvariants()) std::abort();
        const std::string out = WorkFolder() + "/out";
        MakeDirectory(out);
        {
            ExtractRenameLog log;
            control.root->Extract(out, true, nullptr, nullptr);
        }
        std::vector<DirEntry> entries;
        ListDirectory(WorkFolder(), entries);
        for (const auto& e : entries)
            if (e.name != "input.iso" && e.name != "out") std::abort();  // written outside the target
        RemoveFolderTree(out);
    }
    control.CloseImage();
    return 0;
}
