// save_driver MODE ARGS...: one save of the engine, run by the fault-injection tests under the
// fault library; the exit status is 0 only when the engine reported success.
//   iso-save-as SRC DST ADD    open SRC, add local path ADD to its root, save as DST
//   iso-save IMG ADD           open IMG, add ADD, save in place
//   boot-save IMG BOOTFILE     open IMG, make it bootable with BOOTFILE, save in place
//   fat-save IMG ADD           open the FAT image IMG, add ADD, save in place
//   fat-save-as IMG DST ADD    the same, saved as DST
//   mbi-save SRC DST           load the multi-boot image file SRC and store it as DST
#include <cstdio>
#include <cstring>
#include <string>

#include "boot/multiboot.h"
#include "diskimage/di_object.h"
#include "diskimage/fat_control.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"

using namespace quarn;

namespace {

int Done(Status s, const char* what) {
    if (s != kOk) std::fprintf(stderr, "%s: status %u\n", what, static_cast<unsigned>(s));
    return s == kOk ? 0 : 1;
}

int Iso(const std::string& mode, char** argv) {
    QuarnISOControl control;
    if (Status s = control.OpenImage(argv[2]); s != kOk) return Done(s, "open");
    if (mode == "boot-save") {
        if (Status s = control.SetBootImage(argv[3]); s != kOk) return Done(s, "boot image");
    } else {
        const char* add = mode == "iso-save-as" ? argv[4] : argv[3];
        if (Status s = control.root->AddPath(add); s != kOk) return Done(s, "add");
    }
    control.SetModified(true);
    if (mode == "iso-save-as") return Done(control.SaveImageAs(argv[3], nullptr, nullptr), "save as");
    return Done(control.SaveImage(nullptr, nullptr), "save");
}

int Fat(const std::string& mode, char** argv) {
    QuarnFATControl control;
    if (Status s = control.OpenImage(argv[2]); s != kOk) return Done(s, "open");
    auto* root = static_cast<QuarnFATTreeObject*>(control.Root());
    const char* add = mode == "fat-save-as" ? argv[4] : argv[3];
    if (Status s = root->AddPath(add); s != kOk) return Done(s, "add");
    if (mode == "fat-save-as") return Done(control.SaveImageAs(argv[3], nullptr), "save as");
    return Done(control.SaveImage(nullptr), "save");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: save_driver MODE ARGS...\n");
        return 2;
    }
    const std::string mode = argv[1];
    if ((mode == "iso-save-as" || mode == "fat-save-as") && argc < 5) return 2;
    if (mode == "iso-save-as" || mode == "iso-save" || mode == "boot-save") return Iso(mode, argv);
    if (mode == "fat-save" || mode == "fat-save-as") return Fat(mode, argv);
    if (mode == "mbi-save") {
        QuarnMultiBootImage menu;
        if (Status s = menu.LoadMbi(argv[2]); s != kOk) return Done(s, "load");
        return Done(menu.SaveMbi(argv[3]), "save");
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
