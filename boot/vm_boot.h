// Test boot of an image in a virtual PC (qemu-system-x86_64), as a CD or as a USB stick, with
// the PC BIOS (SeaBIOS) or UEFI (OVMF): `qiso IMG -boot-test MODE` and the desktop program's
// Tools > Test in a virtual machine.
//
// The image is never modified: QEMU runs with -snapshot (the guest's writes go to a temporary
// overlay and vanish; the image is opened read-only as its backing file), the CD drive is
// read-only as well. The guest has no network device. KVM is used when /dev/kvm can be opened
// for reading and writing, else QEMU emulates the processor (TCG).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quarn::boot {

enum class VmBootMode { kCdBios, kCdUefi, kUsbBios, kUsbUefi };
inline constexpr VmBootMode kVmBootModes[] = {VmBootMode::kCdBios, VmBootMode::kCdUefi, VmBootMode::kUsbBios,
                                              VmBootMode::kUsbUefi};

// "cd-bios", "cd-uefi", "usb-bios", "usb-uefi".
const char* VmBootModeName(VmBootMode mode);
bool ParseVmBootMode(std::string_view name, VmBootMode& mode);
inline bool IsUefi(VmBootMode mode) { return mode == VmBootMode::kCdUefi || mode == VmBootMode::kUsbUefi; }

// What this machine offers.
struct VmEnvironment {
    std::string qemu;      // path of qemu-system-x86_64 ("" when not installed)
    std::string firmware;  // OVMF firmware image ("" when not installed)
    bool firmwareIsPflash = false;  // a code-only image (OVMF_CODE*.fd) for a pflash drive
    bool kvm = false;      // /dev/kvm usable
};

// Looks for QEMU on PATH, OVMF in the places Debian's package ovmf puts it, and /dev/kvm.
// QUARN_QEMU and QUARN_OVMF name other files (empty: taken as not installed).
VmEnvironment FindVmEnvironment();

// The Debian package a mode still needs ("qemu-system-x86" or "ovmf"), or "" when it can run.
std::string MissingVmPackage(const VmEnvironment& environment, VmBootMode mode);

struct VmOptions {
    int memoryMb = 1024;
    std::string display;   // QEMU's -display value ("" = QEMU's own choice, a window)
    std::string title;     // the window title ("" = "QuarnISO test boot: <image file name>")
};

// The command line (argv, program first) that boots `image` in `mode`. Call it only when
// MissingVmPackage is "" for the mode.
std::vector<std::string> VmCommandLine(const VmEnvironment& environment, VmBootMode mode, const std::string& image,
                                       const VmOptions& options = {});

}  // namespace quarn::boot
