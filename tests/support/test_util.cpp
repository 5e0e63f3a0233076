/*
 * Test helpers: a folder made by mkdtemp and removed on destruction, and a fork/exec runner that
 * merges a child's standard output and error into one pipe and kills its whole process group on
 * timeout. The file helpers throw instead of returning false.
 */
#include "support/test_util.h"

#include "platform/fs.h"
#include "platform/local_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quarn::test {

TempDir::TempDir() {
    std::string tmpl = TempDirectory() + "qtestXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() { RemoveFolderTree(path_); }

RunResult Run(const std::vector<std::string>& argv, const std::string& input, int timeoutSeconds) {
    RunResult result;
    int out[2], in[2];
    // O_CLOEXEC keeps these pipe ends out of the executed program; the dup2 copies made in the
    // child as descriptors 0-2 do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return result;
    pid_t pid = ::fork();
    // The child leads its own process group, so kill(-pid) also reaches programs it starts, such
    // as those of a Shell command; a failed exec exits with 127.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::setpgid(0, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // All input is written before any output is read. SIGPIPE is ignored so that a child that
    // exits early makes write fail instead of killing the test. Closing in[1] gives the child end
    // of input.
    if (!input.empty()) {
        ::signal(SIGPIPE, SIG_IGN);
        (void)!::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    struct timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool killed = false;
    char buf[65536];
    for (;;) {
        struct pollfd p{out[0], POLLIN, 0};
        // The deadline is checked only after 200 ms without output, and elapsed whole seconds must
        // exceed timeoutSeconds.
        int r = ::poll(&p, 1, 200);
        if (r > 0) {
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n > 0) {
                result.output.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            break;
        }
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > timeoutSeconds) {
            ::kill(-pid, SIGKILL);
            killed = true;
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 124 for a timeout kill, the exit status for a normal exit, 128 + signal for a signal.
    if (killed) result.exitCode = 124;
    else if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    return result;
}

RunResult Shell(const std::string& command, int timeoutSeconds) {
    return Run({"/bin/sh", "-c", command}, "", timeoutSeconds);
}

std::string ProgramPath(const std::string& name) { return std::string(QUARN_BIN_DIR) + "/" + name; }

std::string ReadFile(const std::string& path) {
    std::string s;
    if (!ReadWholeFile(path, s)) throw std::runtime_error("cannot read " + path);
    return s;
}

void WriteFile(const std::string& path, const std::string& data) {
    if (!WriteWholeFile(path, data)) throw std::runtime_error("cannot write " + path);
}

void WritePatternFile(const std::string& path, uint64_t size, uint32_t seed) {
    LocalFile f;
    if (!f.Open(path, "wb")) throw std::runtime_error("cannot write " + path);
    std::string chunk(1 << 16, '\0');
    // The state carries across chunks, so a shorter file with the same seed is a prefix of a
    // longer one; each byte is the low byte of one xorshift step.
    uint32_t x = seed * 2654435761u + 12345u;
    uint64_t left = size;
    while (left > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            chunk[i] = static_cast<char>(x);
        }
        f.Write(chunk.data(), static_cast<int64_t>(n));
        left -= n;
    }
}

}  // namespace quarn::test
