// QemuGuest: one x86 PC in qemu-system-x86_64 (SeaBIOS, TCG emulation, never KVM) for tests of
// boot code: a test starts a guest, reads its text screen, presses keys and reads what the guest
// wrote to the debug port, then lets the destructor kill it.
//
//   QemuOptions options;
//   options.cdrom = dir / "cd.iso";               // the guest boots from it (-boot order=d)
//   QemuGuest guest(options);                      // starts at once
//   ASSERT_TRUE(guest.Running()) << guest.Error();
//   ASSERT_TRUE(guest.WaitForScreen("/ >")) << guest.Screen();   // lines end without blanks
//   guest.SendKey("shift-a");                      // monitor key names: a, shift-a, ret, spc, esc…
//   guest.TypeText("cd mboot\n");                  // one SendKey per character, '\n' = Enter
//   guest.HoldKey("shift", true);                  // press without release (QMP qcode names)
//   EXPECT_NE(guest.DebugLog().find("MARK"), std::string::npos);  // bytes written to port E9h
//   guest.BiosStarts();                            // SeaBIOS's power-on self tests so far
//
// The guest talks to the test through a QMP socket in a private temporary folder; monitor
// commands go through QMP's human-monitor-command (Hmp). The text screen is read from the VGA
// text buffer at B8000h with "xp" (80x25, every other byte a character). Waits poll every
// 100 ms up to their timeout and never block longer. The guest is killed with SIGKILL by the
// destructor, and by the kernel should the test process die first (parent-death signal).
//
// Read errors can be injected with QEMU's blkdebug driver through extraArgs instead of cdrom,
// e.g. every read of 512-byte sector 64 (CD block 16) failing:
//   rules file: [inject-error] event = "read_aio"  iotype = "read"  errno = "5"  sector = "64"
//   options.extraArgs = {"-drive", "file=blkdebug:RULES:ISO,format=raw,media=cdrom,if=ide,index=2,readonly=on"};
// (payload_loader_test.cpp does this.)
//
// Where things are: the boot payloads built by this project are in PayloadPath("cdloader.bin")
// and PayloadPath("mboot.bin") (<build>/payloads/). Helpers that build test media (nasm, xorriso)
// are in qemu_media.h.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quarn::test {

using namespace std::chrono_literals;
class TempDir;

struct QemuOptions {
    std::string cdrom;                 // ISO image on the first CD drive (secondary master)
    std::string hardDisk;              // raw image as the first hard disk (0x80), optional
    std::string floppy;                // raw image as floppy drive A:, optional
    std::string bootOrder = "d";       // SeaBIOS boot order letters: a floppy, c disk, d CD
    // Show SeaBIOS's "Press ESC for boot menu" pause for this long (0 = none): gives a test a
    // moment, after the keyboard is set up, to hold keys down before the boot code starts.
    std::chrono::milliseconds bootMenuPause{0};
    int memoryMb = 32;
    std::vector<std::string> extraArgs;  // appended to the command line as they are
    // UEFI firmware (OVMF) instead of SeaBIOS: the boot order letters are ignored, the firmware
    // tries the drives itself. Its console is mirrored on the serial port (Serial()).
    std::string uefiFirmware;
    bool serial = false;                 // the first serial port into a file (Serial())
};

// The OVMF firmware image of the package ovmf ("" when not installed).
std::string OvmfFirmware();

class QemuGuest {
public:
    explicit QemuGuest(const QemuOptions& options);
    ~QemuGuest();
    QemuGuest(const QemuGuest&) = delete;
    QemuGuest& operator=(const QemuGuest&) = delete;

    // True while the QEMU process runs and the monitor answers.
    bool Running();
    // Why starting failed, or the last monitor error.
    const std::string& Error() const { return error_; }

    // The 80x25 text screen: 25 lines joined with '\n', trailing blanks removed, characters
    // outside printable ASCII shown as blanks. Empty when the monitor does not answer.
    std::string Screen();
    bool WaitForScreen(std::string_view text, std::chrono::milliseconds timeout = 20s);

    // Monitor "sendkey": names joined by '-', e.g. "r", "shift-a", "ret", "alt-f1".
    bool SendKey(std::string_view keys);
    // Types printable ASCII text ('\n' is Enter), one key after the other.
    bool TypeText(std::string_view text);
    // Presses (down) or releases a key without the other half (QMP input-send-event qcodes,
    // e.g. "shift", "alt", "a").
    bool HoldKey(std::string_view qcode, bool down);

    // Bytes the guest wrote to the debug console port E9h so far.
    std::string DebugLog() const;
    bool WaitForDebugLog(std::string_view text, std::chrono::milliseconds timeout = 20s);
    // What the guest wrote to its first serial port (options.serial or a UEFI guest).
    std::string Serial() const;
    bool WaitForSerial(std::string_view text, std::chrono::milliseconds timeout = 20s);
    // SeaBIOS's debug output (port 402h) so far.
    std::string BiosLog() const;
    // How many times SeaBIOS has started (power-on and every reboot).
    int BiosStarts() const;
    bool WaitForBiosStarts(int count, std::chrono::milliseconds timeout = 20s);

    // Any human monitor command; returns its output ("" and Error() on failure).
    std::string Hmp(std::string_view command);

    // Kills the guest now (the destructor does it too).
    void Kill();

private:
    bool Connect();
    // Starts qemu with `args` and connects to its QMP socket; false with error_ set.
    bool Launch(const std::vector<std::string>& args, const std::string& logPath);
    bool SendLine(const std::string& json);
    bool ReadLine(std::string& line, int timeoutMs);
    bool Execute(const std::string& json, std::string* returned);

    std::unique_ptr<TempDir> folder_;
    std::string socketPath_;
    std::string debugLogPath_;
    std::string biosLogPath_;
    std::string serialPath_;
    std::string error_;
    std::string pending_;  // bytes read from the socket after the last full line
    pid_t pid_ = -1;
    int fd_ = -1;
};

// The built boot payload NAME ("cdloader.bin" or "mboot.bin") in <build>/payloads.
std::string PayloadPath(const std::string& name);

}  // namespace quarn::test
