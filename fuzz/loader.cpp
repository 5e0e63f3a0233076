// fuzz-link: quarn_engine
// fuzz-dict: iso9660
// The loader on hostile images: the input is a whole image file (plain 2048-byte sectors).
// Opening must end in bounded time and memory with a status; whatever opens is walked (with the
// short names, date texts and Rock Ridge records made on demand), every file's data is read, the
// allocator must stay consistent, and the extraction of the tree must write nothing outside its
// target folder. The input stays in memory and extraction goes to a memory file system; a tree
// too large to extract quickly has only its small top-level entries extracted.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "platform/local_file.h"
#include "fuzz/support/memory_input.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quarn;

namespace {

// Extraction writes at most this much per input.
constexpr uint64_t kExtractBytes = 64 * 1024;
constexpr uint64_t kExtractNodes = 256;

struct Size {
    uint64_t bytes = 0;
    uint64_t nodes = 0;
};

Size Measure(const QuarnISONodeObject& node) {
    Size s{node.IsFolder() ? 0 : node.dataLength, 1};
    if (node.IsFolder())
        for (const auto& child : static_cast<const QuarnISONodeTree&>(node).children) {
            Size c = Measure(*child);
            s.bytes += c.bytes;
            s.nodes += c.nodes;
            if (s.nodes > kExtractNodes) break;
        }
    return s;
}

bool Small(const Size& s) { return s.bytes <= kExtractBytes && s.nodes <= kExtractNodes; }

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
    static fuzz::MemoryInput input("quarn-fuzz-loader");
    const std::string& work = fuzz::MemoryFolder("loader");
    if (!input.Set(data, size)) return 0;
    QuarnISOControl control;
    if (control.OpenImage(input.Path()) == kOk) {
        std::vector<uint8_t> buffer;
        Walk(*control.root, buffer, 0);
        if (!control.allocator.CheckInvariants()) std::abort();
        const std::string out = work + "/out";
        MakeDirectory(out);
        {
            ExtractRenameLog log;
            if (Small(Measure(*control.root))) {
                control.root->Extract(out, true, nullptr, nullptr);
            } else {
                for (const auto& child : control.root->children)
                    if (Small(Measure(*child))) child->Extract(out, true, nullptr, nullptr);
            }
        }
        std::vector<DirEntry> entries;
        ListDirectory(work, entries);
        for (const auto& e : entries)
            if (e.name != "out") std::abort();  // written outside the target
        RemoveFolderTree(out);
    }
    control.CloseImage();
    return 0;
}
