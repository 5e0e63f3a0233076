// fuzz-link: quarn_boot
// fuzz-dict: mbi
// Loading multi-boot image files: any file must end in a status with bounded memory; a file
// that loads gives a script and a preview, its images read back, and storing it again and
// loading that copy gives the same file once more.
#include "boot/multiboot.h"
#include "platform/fs.h"
#include "platform/local_file.h"
#include "fuzz/support/memory_input.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quarn;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string WorkPath(const char* name) { return fuzz::MemoryFolder("mbi") + "/" + name; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::MemoryInput inputFile("quarn-fuzz-mbi");
    static const std::string first = WorkPath("first.mbi");
    static const std::string second = WorkPath("second.mbi");
    Check(inputFile.Set(data, size));
    const std::string input = inputFile.Path();

    QuarnMultiBootImage menu;
    const Status s = menu.LoadMbi(input);
    if (s != kOk) {
        Check(s == kCannotOpen || s == kMbiBadFile || s == kMbiNoSuchImage);
        Check(menu.items.empty() && menu.titleLines.empty() && menu.helpLines.empty() && menu.hasContent == 0);
        return 0;
    }
    const std::string script = menu.BuildScript();
    Check(!script.empty() && script.back() == '\0' && script.find('\0') == script.size() - 1);
    (void)menu.BuildPreview();
    for (const auto& item : menu.items) {
        Check(item->description.size() <= kMbiMaxDescription);
        if (item->imageIndex == -1) continue;
        std::string bytes;
        Check(menu.ReadMbiImage(item->imageIndex, bytes) == kOk);
        Check(bytes.size() <= kMbiMaxImageBytes);
    }
    // An image item without an image of the file cannot be stored again.
    Status saved = menu.SaveMbi(first);
    if (saved != kOk) {
        Check(saved == kCannotOpen);
        return 0;
    }
    QuarnMultiBootImage again;
    Check(again.LoadMbi(first) == kOk);
    Check(again.SaveMbi(second) == kOk);
    std::string a, b;
    Check(ReadWholeFile(first, a) && ReadWholeFile(second, b) && a == b);
    std::remove(first.c_str());
    std::remove(second.c_str());
    return 0;
}
