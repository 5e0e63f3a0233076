// Test boot in a virtual PC (boot/vm_boot.h).
#include "boot/vm_boot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quarn::boot {

namespace {

// Both VmBootModeName and ParseVmBootMode scan this one table, so names and modes always convert
// both ways; an unlisted mode gives "".
struct ModeName {
    VmBootMode mode;
    const char* name;
};
constexpr ModeName kNames[] = {{VmBootMode::kCdBios, "cd-bios"},
                               {VmBootMode::kCdUefi, "cd-uefi"},
                               {VmBootMode::kUsbBios, "usb-bios"},
                               {VmBootMode::kUsbUefi, "usb-uefi"}};

// The empty check comes first, so access is never asked about an empty path.
bool Readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

// Splits PATH on ':', treats an empty entry as the current directory and falls back to a fixed
// list when PATH is unset.
std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Using <= lets a trailing empty entry still be tried; "/bin:" tries "/bin/prog" and then
    // "./prog".
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        std::string dir = list.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// QEMU's -drive option value: a file name with its commas doubled.
std::string DriveFile(const std::string& image) {
    // Doubling each comma stops QEMU from splitting the name as an option separator; "a,b.iso"
    // becomes "a,,b.iso".
    std::string out;
    for (char c : image) {
        out += c;
        if (c == ',') out += ',';
    }
    return out;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* VmBootModeName(VmBootMode mode) {
    for (const ModeName& n : kNames)
        if (n.mode == mode) return n.name;
    return "";
}

bool ParseVmBootMode(std::string_view name, VmBootMode& mode) {
    for (const ModeName& n : kNames) {
        if (name == n.name) {
            mode = n.mode;
            return true;
        }
    }
    return false;
}

VmEnvironment FindVmEnvironment() {
    VmEnvironment env;
    // When QUARN_QEMU is set but not executable, qemu stays empty with no PATH fallback, so
    // MissingVmPackage reports it.
    if (const char* qemu = std::getenv("QUARN_QEMU"); qemu != nullptr) {
        env.qemu = ::access(qemu, X_OK) == 0 ? qemu : "";
    } else {
        env.qemu = FindOnPath("qemu-system-x86_64");
    }
    if (const char* ovmf = std::getenv("QUARN_OVMF"); ovmf != nullptr) {
        env.firmware = Readable(ovmf) ? ovmf : "";
        // Any override path containing "_CODE" is treated as the code part of a pflash pair.
        env.firmwareIsPflash = std::strstr(ovmf, "_CODE") != nullptr;
    } else {
        // A whole firmware image for -bios first, else the code part for a pflash drive.
        for (const char* path : {"/usr/share/ovmf/OVMF.fd", "/usr/share/qemu/OVMF.fd"}) {
            if (Readable(path)) {
                env.firmware = path;
                break;
            }
        }
        if (env.firmware.empty()) {
            for (const char* path : {"/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_CODE.fd"}) {
                if (Readable(path)) {
                    env.firmware = path;
                    env.firmwareIsPflash = true;
                    break;
                }
            }
        }
    }
    // KVM counts as usable only if /dev/kvm opens read-write; the descriptor is closed straight
    // away.
    const int fd = ::open("/dev/kvm", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        env.kvm = true;
        ::close(fd);
    }
    return env;
}

// Reports one package at a time: QEMU first, then firmware, and firmware only for UEFI modes.
std::string MissingVmPackage(const VmEnvironment& environment, VmBootMode mode) {
    if (environment.qemu.empty()) return "qemu-system-x86";
    if (IsUefi(mode) && environment.firmware.empty()) return "ovmf";
    return {};
}

std::vector<std::string> VmCommandLine(const VmEnvironment& environment, VmBootMode mode, const std::string& image,
                                       const VmOptions& options) {
    // Falls back to TCG software emulation without KVM, and the guest gets no network.
    std::vector<std::string> argv = {environment.qemu,
                                     "-name", options.title.empty() ? "QuarnISO test boot: " + BaseName(image) : options.title,
                                     "-machine", "pc",
                                     "-accel", environment.kvm ? "kvm" : "tcg",
                                     "-m", std::to_string(options.memoryMb),
                                     "-nic", "none",
                                     // Writes of the guest go to a temporary overlay: the image stays as it is.
                                     "-snapshot"};
    if (!options.display.empty()) argv.insert(argv.end(), {"-display", options.display});
    if (IsUefi(mode)) {
        // The firmware drive is read-only, so a split code part is never written to.
        if (environment.firmwareIsPflash)
            argv.insert(argv.end(), {"-drive", "if=pflash,format=raw,readonly=on,file=" + DriveFile(environment.firmware)});
        else
            argv.insert(argv.end(), {"-bios", environment.firmware});
    }
    const std::string file = "file=" + DriveFile(image) + ",format=raw";
    // A CD goes on the IDE bus at index 2 and is booted first through order=d.
    if (mode == VmBootMode::kCdBios || mode == VmBootMode::kCdUefi) {
        argv.insert(argv.end(), {"-drive", file + ",media=cdrom,readonly=on,if=ide,index=2", "-boot", "order=d"});
    } else {
        // A USB stick on an xHCI controller, the first boot device.
        argv.insert(argv.end(), {"-drive", file + ",if=none,id=stick", "-device", "qemu-xhci,id=xhci", "-device",
                                 "usb-storage,bus=xhci.0,drive=stick,bootindex=0"});
    }
    return argv;
}

}  // namespace quarn::boot
