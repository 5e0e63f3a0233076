/*
 * Lists extracted trees with symbolic links kept as links, runs one of three extractors into a
 * folder, and compares two such listings as a test assertion. LinkTree uses lstat so a link maps
 * to "<link>" plus its target instead of being followed; folders map to "<dir>" and files to their
 * bytes. ExtractWith runs the chosen tool and lists its output with LinkTree; SameEntries reports
 * at most eight differences, shortened by Shown. MakeZisofsImage builds a zisofs-compressed image
 * with xorriso.
 */
#include "support/peer_trees.h"

#include "platform/fs.h"
#include "platform/local_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quarn::test {

namespace {

void WalkLinks(const std::string& base, const std::string& rel, std::map<std::string, std::string>& out) {
    DIR* d = ::opendir((base + rel).c_str());
    if (d == nullptr) return;
    // Names are gathered and the handle closed before recursing, so only one directory stays open
    // at a time.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        const std::string path = rel + "/" + name;
        struct stat st {};
        // lstat does not follow links; an entry that cannot be examined is skipped.
        if (::lstat((base + path).c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            // readlink writes no terminating NUL, so the buffer is cut to the returned length; an
            // error leaves an empty target.
            const ssize_t n = ::readlink((base + path).c_str(), target.data(), target.size());
            target.resize(n > 0 ? size_t(n) : 0);
            out[path] = "<link>" + target;
        } else if (S_ISDIR(st.st_mode)) {
            out[path] = "<dir>";
            WalkLinks(base, path, out);
        } else {
            std::string content;
            ReadWholeFile(base + path, content);
            out[path] = content;
        }
    }
}

std::string Shown(const std::string& value) {
    // Values up to 40 bytes appear quoted; longer ones only as a count, e.g. a 3 MB + 5 file as
    // "3145733 bytes".
    if (value.size() <= 40) return "\"" + value + "\"";
    return std::to_string(value.size()) + " bytes";
}

}  // namespace

std::map<std::string, std::string> LinkTree(const std::string& folder) {
    std::map<std::string, std::string> out;
    WalkLinks(folder, "", out);
    return out;
}

const char* ExtractorName(Extractor who) {
    switch (who) {
        case Extractor::kQiso: return "qiso -x";
        case Extractor::kBsdtar: return "bsdtar -x";
        case Extractor::kXorriso: return "xorriso -extract";
    }
    return "?";
}

Extracted ExtractWith(Extractor who, const std::string& image, const std::string& folder) {
    Extracted e;
    MakeDirectories(folder);
    switch (who) {
        case Extractor::kQiso: e.run = Run({ProgramPath("qiso"), image, "-x", folder}); break;
        case Extractor::kBsdtar: e.run = Run({"bsdtar", "-xf", image, "-C", folder}); break;
        case Extractor::kXorriso:
            e.run = Run({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", folder});
            // xorriso gives the extracted root folder the mode of the image's root.
            ::chmod(folder.c_str(), 0755);
            break;
    }
    // The tree is read whatever the exit status, so a partial extraction is still compared.
    e.tree = LinkTree(folder);
    return e;
}

::testing::AssertionResult SameEntries(const std::map<std::string, std::string>& expected,
                                       const std::map<std::string, std::string>& actual) {
    std::string diff;
    // Every difference increments shown but only the first eight are written: missing and changed
    // entries in path order, then extras.
    int shown = 0;
    for (const auto& [path, value] : expected) {
        auto it = actual.find(path);
        if (it == actual.end()) {
            if (shown++ < 8) diff += "\n  missing " + path;
        } else if (it->second != value) {
            if (shown++ < 8) diff += "\n  " + path + ": expected " + Shown(value) + ", got " + Shown(it->second);
        }
    }
    for (const auto& [path, value] : actual)
        if (expected.count(path) == 0 && shown++ < 8) diff += "\n  extra " + path;
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "trees differ:" << diff;
}

::testing::AssertionResult MakeZisofsImage(const std::string& source, const std::string& image,
                                           const std::string& blockSize) {
    std::vector<std::string> argv = {"xorriso"};
    // The block size option is added only when given and must precede -outdev.
    if (!blockSize.empty()) argv.insert(argv.end(), {"-zisofs", "block_size=" + blockSize});
    // The source is mapped to the image root and the zisofs filter is set on every file below "/";
    // "--" ends that list.
    argv.insert(argv.end(), {"-outdev", image, "-map", source, "/", "-set_filter_r", "--zisofs", "/", "--"});
    const RunResult r = Run(argv);
    if (r.exitCode != 0) {
        std::string cmd;
        for (const auto& a : argv) cmd += a + " ";
        return ::testing::AssertionFailure() << cmd << "failed:\n" << r.output;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace quarn::test
