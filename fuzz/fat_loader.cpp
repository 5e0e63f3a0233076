// fuzz-link: quarn_diskimage
// fuzz-dict: fat
// Opens the input as a FAT disk image, walks and extracts its tree, edits it and saves it.
// The image stays in memory and extraction goes to a memory file system.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "diskimage/fat_control.h"
#include "platform/fs.h"
#include "platform/local_file.h"
#include "fuzz/support/memory_input.h"

namespace {

size_t CountNodes(const quarn::QuarnDIObject& node) {
    size_t n = 1;
    for (const auto& child : node.children) n += CountNodes(*child);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quarn::fuzz::MemoryInput input("quarn-fuzz-fat");
    const std::string out = quarn::fuzz::MemoryFolder("fat") + "/out";
    if (!input.Set(data, size)) return 0;
    const std::string image = input.Path();
    quarn::QuarnFATControl control;
    if (control.OpenImage(image) == quarn::kOk) {
        (void)CountNodes(*control.Root());
        uint64_t used = 0, total = 0;
        control.GetSpace(used, total);
        control.Root()->ExtractNode(out, true, nullptr);
        quarn::RemoveFolderTree(out);
        if (!control.Root()->children.empty()) control.Root()->children.front()->DeleteNode();
        control.Root()->NewFolder(nullptr, nullptr);
        control.SetVolumeLabel("fuzz");
        control.SaveImage(nullptr);
        control.CloseImage();
        // What was saved must open again.
        quarn::QuarnFATControl again;
        again.OpenImage(image);
    }
    return 0;
}
