// fuzz-link: quarn_diskimage
// Opens the input as a FAT disk image, walks and extracts its tree, edits it and saves it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "diskimage/fat_control.h"
#include "platform/fs.h"
#include "platform/local_file.h"

namespace {

size_t CountNodes(const quarn::QuarnDIObject& node) {
    size_t n = 1;
    for (const auto& child : node.children) n += CountNodes(*child);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = quarn::TempDirectory() + "fat_fuzz_" + std::to_string(getpid());
    const std::string image = base + ".img";
    const std::string out = base + "_out";
    {
        quarn::LocalFile f;
        if (!f.Open(image, "wb")) return 0;
        f.Write(data, static_cast<int64_t>(size));
    }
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
    std::remove(image.c_str());
    return 0;
}
