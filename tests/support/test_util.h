// Small helpers shared by every test: temporary folders, running programs, file bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything below it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1;   // exit status, or 128 + signal number
    std::string output;  // standard output and standard error together
};

// Runs a program with an argument vector (no shell), optionally feeding `input` on standard
// input, and collects its output. `timeoutSeconds` kills it (exit code 124 then).
RunResult Run(const std::vector<std::string>& argv, const std::string& input = "", int timeoutSeconds = 300);
// Runs a command line through /bin/sh -c (for tests whose command text is fixed in the test).
RunResult Shell(const std::string& command, int timeoutSeconds = 300);

// Path of a program built by this project (build/.../bin/NAME).
std::string ProgramPath(const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// Writes `size` bytes of a deterministic pattern that depends on `seed`.
void WritePatternFile(const std::string& path, uint64_t size, uint32_t seed);

}  // namespace quarn::test
