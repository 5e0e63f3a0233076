/*
 * Runs qemu-system-x86_64 as a child process and drives it over a QMP Unix socket. The constructor
 * builds the command line and calls Launch, and a failed start is retried once. Launch forks and
 * execs qemu with its output in qemu.log, then Connect polls the socket, reads the greeting and
 * sends qmp_capabilities. Every monitor request goes through Execute, which writes one JSON line
 * with SendLine and reads lines with ReadLine, keeping partial input in pending_ between calls.
 * Screen, keys and Hmp build on Execute, the log readers just reread files qemu writes, and the
 * Wait methods poll those readers until a deadline passes or Running sees qemu gone.
 */
#include "support/qemu_guest.h"

#include "support/test_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quarn::test {
namespace {

// Longest wait for each single QMP line; Execute gives every ReadLine call this much again, so a
// stream of event lines can make one command wait longer in total.
constexpr int kReplyTimeoutMs = 10000;
// Pause between checks in WaitForScreen, WaitForDebugLog and WaitForBiosStarts.
constexpr auto kPollInterval = 100ms;
// Size of the VGA text screen read by Screen: 80 × 25 = 2000 cells of two bytes each.
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// A missing or unreadable file yields an empty string, so the log readers work even before qemu
// has created the file.
std::string ReadIfExists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The string value that follows `"return": ` in a QMP reply; empty for other values.
std::string ReturnedString(const std::string& reply) {
    // Finds the key anywhere in the line; Execute only passes lines that already start with
    // {"return".
    size_t at = reply.find("\"return\"");
    if (at == std::string::npos) return {};
    // 8 is the length of "return" with its quotes; the search then skips spaces and the colon to
    // reach the value.
    at = reply.find_first_not_of(" :", at + 8);
    if (at == std::string::npos || reply[at] != '"') return {};
    std::string out;
    for (size_t i = at + 1; i < reply.size(); ++i) {
        char c = reply[i];
        if (c == '"') break;
        // A backslash that is the last byte of the reply is kept as it is.
        if (c != '\\' || i + 1 >= reply.size()) {
            out += c;
            continue;
        }
        char e = reply[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u':
                if (i + 4 < reply.size()) {
                    unsigned value = std::stoul(reply.substr(i + 1, 4), nullptr, 16);
                    out += value < 0x80 ? static_cast<char>(value) : '?';
                    i += 4;
                }
                break;
            default: out += e; break;
        }
    }
    return out;
}

// Monitor key name of one printable ASCII character ("" when it has none).
std::string KeyNameOf(char c) {
    // Upper-case letters are shifted lower-case keys, e.g. 'Q' gives "shift-q"; '\n' maps to the
    // Enter key "ret".
    if (c >= 'a' && c <= 'z') return std::string(1, c);
    if (c >= 'A' && c <= 'Z') return std::string("shift-") + static_cast<char>(c - 'A' + 'a');
    if (c >= '0' && c <= '9') return std::string(1, c);
    switch (c) {
        case ' ': return "spc";
        case '\n': return "ret";
        case '.': return "dot";
        case '/': return "slash";
        case '\\': return "backslash";
        case '-': return "minus";
        case '_': return "shift-minus";
        case '=': return "equal";
        case ',': return "comma";
        case ';': return "semicolon";
        case ':': return "shift-semicolon";
        case '?': return "shift-slash";
        default: return {};
    }
}

}  // namespace

// For example, PayloadPath("mboot.bin") is <build>/payloads/mboot.bin, and PayloadPath("") is the
// folder itself with a trailing slash.
std::string PayloadPath(const std::string& name) { return std::string(QUARN_BUILD_DIR) + "/payloads/" + name; }

// All files live in a fresh TempDir owned by this guest, so each guest has its own socket and
// logs.
QemuGuest::QemuGuest(const QemuOptions& options) : folder_(std::make_unique<TempDir>()) {
    socketPath_ = *folder_ / "qmp.sock";
    debugLogPath_ = *folder_ / "debugcon.log";
    biosLogPath_ = *folder_ / "seabios.log";
    const bool uefi = !options.uefiFirmware.empty();
    // The serial log is only set up when asked for or for UEFI, whose console the firmware mirrors
    // there; otherwise Serial() returns empty.
    if (options.serial || uefi) serialPath_ = *folder_ / "serial.log";

    std::string boot = "order=" + options.bootOrder;
    // splash-time is in milliseconds: a 1500 ms pause gives "order=d,menu=on,splash-time=1500".
    if (options.bootMenuPause.count() > 0)
        boot += ",menu=on,splash-time=" + std::to_string(options.bootMenuPause.count());
    // QMP is the only channel for commands; debugcon (port E9h) and the SeaBIOS debug device at
    // 402h write straight into files that the log readers reread.
    std::vector<std::string> args = {
        "qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", std::to_string(options.memoryMb),
        "-display", "none", "-vga", "std", "-serial", serialPath_.empty() ? "none" : "file:" + serialPath_,
        "-parallel", "none", "-monitor", "none",
        "-nic", "none", "-qmp", "unix:" + socketPath_ + ",server=on,wait=off",
        "-debugcon", "file:" + debugLogPath_,
        "-chardev", "file,id=seabioslog,path=" + biosLogPath_,
        "-device", "isa-debugcon,iobase=0x402,chardev=seabioslog",
        "-boot", boot};
    if (uefi) args.insert(args.end(), {"-bios", options.uefiFirmware});
    if (!options.cdrom.empty()) {
        // index=2 puts the CD on the secondary master; the hard disk takes index 0, the primary
        // master.
        args.insert(args.end(), {"-drive", "file=" + options.cdrom + ",format=raw,media=cdrom,if=ide,index=2,readonly=on"});
    }
    if (!options.hardDisk.empty()) {
        args.insert(args.end(), {"-drive", "file=" + options.hardDisk + ",format=raw,if=ide,index=0"});
    }
    if (!options.floppy.empty()) {
        args.insert(args.end(), {"-drive", "file=" + options.floppy + ",format=raw,if=floppy,index=0"});
    }
    // Extra arguments come last, after all fixed options and drives.
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());

    std::string logPath = *folder_ / "qemu.log";
    // A qemu that ends during its own start-up, before the guest ran at all (seen rarely on a
    // loaded machine), is started once more; the first failure stays in the error text if the
    // second start fails too.
    if (!Launch(args, logPath)) {
        std::string first = error_;
        error_.clear();
        if (!Launch(args, logPath)) error_ = first + " || second start: " + error_;
    }
}

// Copied because execvp needs writable char* pointers into the strings.
bool QemuGuest::Launch(const std::vector<std::string>& launchArgs, const std::string& logPath) {
    std::vector<std::string> args = launchArgs;
    ::unlink(socketPath_.c_str());
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The guest must not outlive the test, even when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl ran, the death signal would never arrive, so the child
        // exits instead of starting qemu.
        if (::getppid() != parent) ::_exit(1);
        // qemu's stdout and stderr go to qemu.log, truncated on each start and read back into
        // error_ when the start fails; stdin is /dev/null.
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDONLY);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        // argv must end with nullptr; if execvp returns, the child exits with 127 and Connect
        // reports that qemu ended at start.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid_ < 0) {
        error_ = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    // On failure, waits up to 40 × 50 ms = 2 s for qemu to end so its exit status and log can be
    // added to error_. It then kills qemu and drops any half-read line so a retry starts clean.
    if (!Connect()) {
        // Give a qemu that is ending the time to write why before its log is read.
        for (int i = 0; i < 40 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // status is the raw waitpid value, not decoded into an exit code.
                error_ += " (qemu exit status " + std::to_string(status) + ")";
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        error_ += " | qemu said: " + ReadIfExists(logPath);
        Kill();
        pending_.clear();
        return false;
    }
    return true;
}

QemuGuest::~QemuGuest() { Kill(); }

// Both fd_ and pid_ are reset, so a second call, such as the destructor after an explicit Kill,
// does nothing.
void QemuGuest::Kill() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // The blocking wait reaps the killed qemu; it is repeated only when a signal interrupts
        // it.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

bool QemuGuest::Connect() {
    // qemu gets 15 s to create the socket; each round first reaps a child that has already exited,
    // so a dead qemu is reported at once rather than at the deadline.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "qemu ended at start";
            return false;
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // snprintf truncates a path longer than sun_path instead of writing past it.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath_.c_str());
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fd_ = fd;
            std::string greeting;
            // QMP sends a greeting line first and accepts other commands only after
            // qmp_capabilities. A failure here leaves fd_ set, so Launch's Kill closes it.
            if (!ReadLine(greeting, kReplyTimeoutMs) || greeting.find("QMP") == std::string::npos) {
                error_ = "no QMP greeting";
                return false;
            }
            return Execute("{\"execute\":\"qmp_capabilities\"}", nullptr);
        }
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    error_ = "cannot connect to the QMP socket";
    return false;
}

// Repeats partial sends until the whole line is written; MSG_NOSIGNAL makes a closed peer an error
// return instead of a SIGPIPE that would end the test.
bool QemuGuest::SendLine(const std::string& json) {
    if (fd_ < 0) return false;
    std::string line = json + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = "QMP socket closed";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns the next complete line without its '\n'; bytes after it stay in pending_ for the next
// call. The deadline is fixed at entry, so interrupted polls and partial reads do not extend the
// wait. Returns false on timeout, a closed socket or no connection, leaving error_ unchanged.
bool QemuGuest::ReadLine(std::string& line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Replies come in command order, so the first line starting with {"return" or {"error" answers
// this command and event lines before it are skipped. RETURNED gets the reply's string value, or
// empty.
bool QemuGuest::Execute(const std::string& json, std::string* returned) {
    if (!SendLine(json)) return false;
    std::string line;
    while (ReadLine(line, kReplyTimeoutMs)) {
        if (line.rfind("{\"return\"", 0) == 0) {
            if (returned) *returned = ReturnedString(line);
            return true;
        }
        if (line.rfind("{\"error\"", 0) == 0) {
            error_ = "QMP error: " + line;
            return false;
        }
        // anything else is an asynchronous event
    }
    error_ = "no QMP reply to " + json;
    return false;
}

// Reaps qemu once it has exited, so later calls also return false; a guest without a QMP
// connection counts as not running.
bool QemuGuest::Running() {
    if (pid_ <= 0 || fd_ < 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "qemu has ended";
        return false;
    }
    return true;
}

std::string QemuGuest::Hmp(std::string_view command) {
    std::string out;
    if (!Execute("{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":" + JsonQuote(command) + "}}",
                 &out))
        return {};
    return out;
}

std::string QemuGuest::Screen() {
    // Asks for 2000 half-words, each holding the character in its low byte and the colour
    // attribute in its high byte, e.g. 0x0741 gives 'A'.
    std::string dump = Hmp("xp /" + std::to_string(kScreenColumns * kScreenRows) + "hx 0xb8000");
    std::string chars;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        // Each dump line is an address, a colon and hexadecimal words; lines without a colon are
        // skipped.
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 1));
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            unsigned long cell = std::strtoul(word.c_str(), &end, 16);
            // Monitor text that is not a dump gives an empty screen.
            if (end == word.c_str() || *end != '\0') return {};  // not a memory dump
            char c = static_cast<char>(cell & 0xFF);
            chars += (c >= 0x20 && c < 0x7F) ? c : ' ';
        }
    }
    // Fewer than 2000 cells also gives an empty screen, including when Hmp returned nothing
    // because the monitor failed.
    if (chars.size() < static_cast<size_t>(kScreenColumns * kScreenRows)) return {};
    std::string screen;
    for (int row = 0; row < kScreenRows; ++row) {
        std::string text = chars.substr(static_cast<size_t>(row * kScreenColumns), kScreenColumns);
        // For an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the
        // whole row is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        screen += text;
        if (row + 1 < kScreenRows) screen += '\n';
    }
    return screen;
}

bool QemuGuest::WaitForScreen(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the deadline and Running, so a timeout of 0 still looks once and text
        // shown just before qemu ended is still found.
        if (Screen().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline || !Running()) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Uses Execute rather than Hmp because sendkey prints nothing on success, so any returned text,
// such as the message for an unknown key name, is treated as an error.
bool QemuGuest::SendKey(std::string_view keys) {
    if (fd_ < 0) return false;
    std::string out;
    bool ok = Execute("{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":" +
                          JsonQuote("sendkey " + std::string(keys)) + "}}",
                      &out);
    if (ok && !out.empty()) {
        error_ = "sendkey " + std::string(keys) + ": " + out;
        return false;
    }
    // Let the guest take the key before the next one arrives.
    std::this_thread::sleep_for(150ms);
    return ok;
}

// Stops at the first character without a key name or the first failed key; e.g. "ls\n" sends "l",
// "s" and "ret", taking at least 450 ms.
bool QemuGuest::TypeText(std::string_view text) {
    for (char c : text) {
        std::string name = KeyNameOf(c);
        if (name.empty()) {
            error_ = std::string("no key for character ") + c;
            return false;
        }
        if (!SendKey(name)) return false;
    }
    return true;
}

// Sends one key event, e.g. for "shift" down
// {"type":"key","data":{"down":true,"key":{"type":"qcode","data":"shift"}}}; the key stays down
// until a matching call with down false.
bool QemuGuest::HoldKey(std::string_view qcode, bool down) {
    return Execute(std::string("{\"execute\":\"input-send-event\",\"arguments\":{\"events\":[{\"type\":\"key\","
                               "\"data\":{\"down\":") +
                       (down ? "true" : "false") + ",\"key\":{\"type\":\"qcode\",\"data\":" + JsonQuote(qcode) +
                       "}}}]}}",
                   nullptr);
}

std::string QemuGuest::DebugLog() const { return ReadIfExists(debugLogPath_); }

bool QemuGuest::WaitForDebugLog(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (DebugLog().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline || !Running()) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Empty when no serial log was set up by the constructor.
std::string QemuGuest::Serial() const { return serialPath_.empty() ? std::string() : ReadIfExists(serialPath_); }

// Same polling as the other waits: the check comes first, then the deadline and Running.
bool QemuGuest::WaitForSerial(std::string_view text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Serial().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end || !Running()) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// Returns the first readable one of three install paths, or empty when none is readable.
std::string OvmfFirmware() {
    for (const char* path : {"/usr/share/ovmf/OVMF.fd", "/usr/share/OVMF/OVMF.fd", "/usr/share/qemu/OVMF.fd"})
        if (::access(path, R_OK) == 0) return path;
    return {};
}

std::string QemuGuest::BiosLog() const { return ReadIfExists(biosLogPath_); }

int QemuGuest::BiosStarts() const {
    std::string log = BiosLog();
    int count = 0;
    // Printed once by every power-on self test (the banner line is printed twice).
    const std::string mark = "Running on QEMU";
    // For example, after one reboot the log holds the mark twice and the result is 2.
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    return count;
}

// COUNT is a total since qemu started, not new starts after the call, so WaitForBiosStarts(2)
// waits for the first reboot.
bool QemuGuest::WaitForBiosStarts(int count, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (BiosStarts() >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline || !Running()) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace quarn::test
