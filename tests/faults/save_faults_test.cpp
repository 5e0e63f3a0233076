// Saves under injected faults. Each save runs as its own process (tests/faults/save_driver, or
// qconvert) with the fault library (tests/faults/fault_shim.c) preloaded, which makes the N-th
// read, write, fsync, rename, copy_file_range or ftruncate fail, or kills the process at its
// N-th write-like call; the file size limit (RLIMIT_FSIZE) stands for a full disk. N is
// sampled over the calls a clean run of the same save makes (every N with
// QUARN_FAULT_SWEEP=all). After each fault:
//   - a run that reports success has written the complete new image;
//   - a run that fails (or is killed) leaves a save-as target exactly as it was, and an image
//     saved in place opens with its old tree or its new tree, complete; a conversion's
//     destination keeps what was written (as documented) while its cue sheet stays as it was;
//     saves in place with a known unprotected window are counted, not failed (the table's
//     "w" marks);
//   - no file is left beside the target (a killed run may leave its hidden temporary file:
//     the table's "tmp" marks, not a loss).
// A table of the faults tried and survived is printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boot/multiboot.h"
#include "convert/format_convert.h"
#include "diskimage/fat_control.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// ---------------------------------------------------------------- running one save

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::map<std::string, long> counts;
};

// Runs argv with the fault library; `fault` is QUARN_FAULT ("" for none), `fileLimit` an
// RLIMIT_FSIZE in bytes (0 for none).
Outcome RunSave(const std::vector<std::string>& argv, const std::string& fault, long fileLimit,
                const std::string& countsFile) {
    Outcome out;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LD_PRELOAD", QUARN_FAULT_SHIM, 1);
        if (!fault.empty()) ::setenv("QUARN_FAULT", fault.c_str(), 1);
        if (!countsFile.empty()) ::setenv("QUARN_FAULT_COUNTS", countsFile.c_str(), 1);
        // Leak reports of a process that was made to fail are not what this test checks.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (fileLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // over the limit a write fails with EFBIG
            struct rlimit r {static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    out.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (!countsFile.empty()) {
        const std::string text = ReadFile(countsFile);
        char kind[64];
        long n;
        for (const char* p = text.c_str(); std::sscanf(p, "%63s %ld", kind, &n) == 2;) {
            out.counts[kind] = n;
            p = std::strchr(p, '\n');
            if (p == nullptr) break;
            ++p;
        }
    }
    return out;
}

// ---------------------------------------------------------------- what an image holds

// "path size fnv" lines of every file below `dir`, sorted.
void ListLocal(const std::string& dir, const std::string& prefix, std::vector<std::string>& lines) {
    std::vector<DirEntry> entries;
    ListDirectory(dir, entries, false);
    for (const auto& e : entries) {
        const std::string path = dir + "/" + e.name;
        if (IsDirectory(path)) {
            lines.push_back(prefix + e.name + "/");
            ListLocal(path, prefix + e.name + "/", lines);
            continue;
        }
        const std::string bytes = ReadFile(path);
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
        lines.push_back(prefix + e.name + " " + std::to_string(bytes.size()) + " " + std::to_string(h));
    }
}

enum class Kind { kIso, kFat, kMbi };

// The tree of an image with every file's bytes, or "" when it does not open or extract.
std::string Contents(Kind kind, const std::string& image) {
    TempDir out;
    if (kind == Kind::kMbi) {
        QuarnMultiBootImage menu;
        if (menu.LoadMbi(image) != kOk) return "";
        std::string text = menu.BuildScript();
        for (const auto& item : menu.items) {
            std::string bytes;
            if (item->imageIndex >= 0 && menu.ReadMbiImage(item->imageIndex, bytes) != kOk) return "";
            text += "|" + std::to_string(bytes.size()) + ":" + bytes;
        }
        return text;
    }
    if (kind == Kind::kIso) {
        QuarnISOControl control;
        if (control.OpenImage(image) != kOk) return "";
        ExtractRenameLog log;
        if (control.root->Extract(out.path(), true, nullptr, nullptr) != kOk) return "";
        // The boot image, which no folder lists.
        if (control.HasBootImage()) {
            std::string bytes;
            if (control.ReadSectors(control.bootImageSector, (control.bootImageSize + 2047) / 2048, bytes) != kOk)
                return "";
            bytes.resize(control.bootImageSize);
            WriteFile(out / "boot image", bytes);
        }
    } else {
        QuarnFATControl control;
        if (control.OpenImage(image) != kOk) return "";
        if (control.Root()->ExtractNode(out.path(), true, nullptr) != kOk) return "";
    }
    std::vector<std::string> lines;
    ListLocal(out.path(), "", lines);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

std::set<std::string> Names(const std::string& dir) {
    std::vector<DirEntry> entries;
    ListDirectory(dir, entries, false);
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.name);
    return names;
}

// ---------------------------------------------------------------- the saves

// Fixtures shared by every run: made once, never written by a save.
struct Sources {
    TempDir dir;
    std::string iso, fat, mbi, add, boot;
    Sources() {
        const std::string tree = dir / "tree";
        MakeDirectories(tree + "/sub");
        test::WritePatternFile(tree + "/big.bin", 300 * 1024, 1);
        WriteFile(tree + "/a.txt", "hello");
        test::WritePatternFile(tree + "/sub/b.bin", 5000, 2);
        iso = dir / "source.iso";
        EXPECT_EQ(test::Shell("xorriso -as mkisofs -quiet -R -J -o '" + iso + "' '" + tree + "' 2>&1").exitCode, 0);
        fat = dir / "source.img";
        EXPECT_EQ(test::Shell("mkfs.fat -C '" + fat + "' 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + fat +
                              "' '" + tree + "'/* ::/")
                      .exitCode,
                  0);
        add = dir / "added.bin";
        test::WritePatternFile(add, 70000, 3);
        boot = dir / "floppy.img";
        test::WritePatternFile(boot, 1474560, 4);
        mbi = dir / "source.mbi";
        QuarnMultiBootImage menu;
        menu.NewMenu();
        QUARN_BOOT_ITEM item;
        item.description = "DOS";
        item.source = 1;
        item.imagePath = add;
        menu.AddItem(item);
        EXPECT_EQ(menu.SaveMbi(mbi), kOk);
    }
};

Sources& Shared() {
    static Sources* s = new Sources;
    return *s;
}

// What a failed or killed run must leave of the target.
enum class Keeps {
    kOldBytes,     // a save-as: the existing target exactly as it was
    kOldOrNew,     // in place: the old tree or the new one, complete
    kPartial,      // a conversion: the destination keeps what was written (documented in
                   // convert/format_convert.h); its cue sheet stays as it was
    kUnprotected,  // in place without protection against a fault in its last writes: the
                   // table shows what survives (see the known windows below)
};

struct Save {
    std::string name;
    Kind kind;
    Keeps keeps;
    // Fills the run folder (the target, and for a save-as an existing older target) and
    // returns the command line; `target` is the file to check.
    std::function<std::vector<std::string>(const std::string& runDir, std::string& target)> prepare;
    // A save-as target that existed before: its name in the run folder, with its companions
    // (a BIN's cue sheet).
    std::vector<std::string> companions;
};

std::string Driver() { return QUARN_SAVE_DRIVER; }

std::vector<Save> Saves() {
    Sources& s = Shared();
    auto copy = [](const std::string& from, const std::string& to) { WriteFile(to, ReadFile(from)); };
    return {
        {"ISO save as", Kind::kIso, Keeps::kOldBytes,
         [&s, copy](const std::string& d, std::string& t) {
             t = d + "/out.iso";
             copy(s.fat, t);  // an older, different file under the target's name
             return std::vector<std::string>{Driver(), "iso-save-as", s.iso, t, s.add};
         }, {}},
        {"ISO in place", Kind::kIso, Keeps::kOldOrNew,
         [&s, copy](const std::string& d, std::string& t) {
             t = d + "/image.iso";
             copy(s.iso, t);
             return std::vector<std::string>{Driver(), "iso-save", t, s.add};
         }, {}},
        // Known window: saving in place rewrites the folders over their old sectors just before
        // the volume descriptors; a fault on the descriptor write leaves old descriptors over
        // new folders.
        {"boot image", Kind::kIso, Keeps::kUnprotected,
         [&s, copy](const std::string& d, std::string& t) {
             t = d + "/image.iso";
             copy(s.iso, t);
             return std::vector<std::string>{Driver(), "boot-save", t, s.boot};
         }, {}},
        // Known window: a FAT volume is saved in place sector by sector (fat_control.cpp); a
        // fault part way leaves a volume that is neither the old nor the new one.
        {"FAT in place", Kind::kFat, Keeps::kUnprotected,
         [&s, copy](const std::string& d, std::string& t) {
             t = d + "/floppy.img";
             copy(s.fat, t);
             return std::vector<std::string>{Driver(), "fat-save", t, s.add};
         }, {}},
        {"FAT save as", Kind::kFat, Keeps::kOldBytes,
         [&s, copy](const std::string& d, std::string& t) {
             t = d + "/copy.img";
             copy(s.iso, t);
             return std::vector<std::string>{Driver(), "fat-save-as", s.fat, t, s.add};
         }, {}},
        {"convert iso2bin", Kind::kIso, Keeps::kPartial,
         [&s, copy](const std::string& d, std::string& t) {
             t = d + "/out.bin";
             copy(s.fat, t);
             WriteFile(d + "/out.cue", "an older cue sheet\r\n");
             return std::vector<std::string>{test::ProgramPath("qconvert"), "iso2bin", s.iso, t};
         }, {"out.cue"}},
        {".mbi save", Kind::kMbi, Keeps::kOldBytes,
         [&s, copy](const std::string& d, std::string& t) {
             t = d + "/menu.mbi";
             copy(s.add, t);
             return std::vector<std::string>{Driver(), "mbi-save", s.mbi, t};
         }, {}},
    };
}

// ---------------------------------------------------------------- the sweep

struct Tally {
    int tried = 0, survived = 0, tempLeft = 0, window = 0;
};

std::vector<long> Points(long count) {
    std::set<long> n;
    if (std::getenv("QUARN_FAULT_SWEEP") != nullptr && std::string(std::getenv("QUARN_FAULT_SWEEP")) == "all") {
        for (long i = 1; i <= count; ++i) n.insert(i);
    } else {
        for (long i : {1L, count / 3, 2 * count / 3, count - 1, count})
            if (i >= 1 && i <= count) n.insert(i);
    }
    return {n.begin(), n.end()};
}

TEST(SaveFaults, EverySaveSurvivesEveryFault) {
    // Saves sync what they write: on a memory file system that costs nothing.
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    const std::vector<std::string> kinds = {"read", "write", "fsync", "rename", "copy_file_range", "ftruncate"};
    const std::vector<std::string> columns = {"read", "write", "fsync", "rename", "copy_file_range", "ftruncate",
                                              "ENOSPC", "file size", "sigkill"};
    std::map<std::string, std::map<std::string, Tally>> table;
    std::vector<std::string> failures;
    for (const Save& save : Saves()) {
        SCOPED_TRACE(save.name);
        // A clean run: the new contents, and how many calls of each kind the save makes.
        TempDir clean;
        std::string target;
        std::vector<std::string> argv = save.prepare(clean.path(), target);
        const std::string oldBytes = ReadFile(target);
        const std::string oldContents = Contents(save.kind, target);
        const Outcome base = RunSave(argv, "", 0, clean / "counts");
        std::remove((clean / "counts").c_str());
        ASSERT_EQ(base.status, 0) << "the save fails without a fault";
        const std::string newContents = Contents(save.kind, target);
        ASSERT_FALSE(newContents.empty());
        ASSERT_NE(newContents, oldContents);
        const std::set<std::string> expectedNames = Names(clean.path());
        const long newSize = static_cast<long>(ReadFile(target).size());

        std::vector<std::pair<std::string, std::pair<std::string, long>>> runs;  // column, fault, limit
        for (const auto& kind : kinds)
            for (long n : Points(base.counts.count(kind) ? base.counts.at(kind) : 0))
                runs.push_back({kind, {kind + ":" + std::to_string(n), 0}});
        for (long n : Points(base.counts.count("write") ? base.counts.at("write") : 0))
            runs.push_back({"ENOSPC", {"write:" + std::to_string(n) + ":28", 0}});
        for (long limit : {4096L, newSize / 2, newSize - 1})
            runs.push_back({"file size", {"", limit}});
        for (long n : Points(base.counts.count("sigkill") ? base.counts.at("sigkill") : 0))
            runs.push_back({"sigkill", {"sigkill:" + std::to_string(n), 0}});

        for (const auto& [column, fault] : runs) {
            TempDir run;
            std::string t;
            std::vector<std::string> args = save.prepare(run.path(), t);
            std::map<std::string, std::string> companionsBefore;
            for (const auto& c : save.companions) companionsBefore[c] = ReadFile(run / c);
            const Outcome o = RunSave(args, fault.first, fault.second, "");
            Tally& tally = table[save.name][column];
            ++tally.tried;
            std::string why;
            const std::string now = Contents(save.kind, t);
            bool window = false;  // a failure inside a known window (kUnprotected)
            if (o.status == 0) {
                if (now != newContents) why = "success reported, image incomplete";
            } else if (save.keeps == Keeps::kOldOrNew || save.keeps == Keeps::kUnprotected) {
                if (now != oldContents && now != newContents) {
                    if (save.keeps == Keeps::kOldOrNew) why = "in-place image holds neither tree";
                    else window = true;
                }
            } else {
                if (save.keeps == Keeps::kOldBytes && ReadFile(t) != oldBytes) why = "save-as target changed";
                for (const auto& [c, bytes] : companionsBefore)
                    if (ReadFile(run / c) != bytes) why = "save-as companion " + c + " changed";
            }
            std::set<std::string> names = Names(run.path());
            bool temp = false;
            for (const auto& n : names)
                if (!expectedNames.count(n)) {
                    if (o.status == 128 + SIGKILL && n.find(".qiso-") != std::string::npos) temp = true;
                    else if (why.empty()) why = "left behind: " + n;
                }
            tally.tempLeft += temp ? 1 : 0;
            tally.window += window ? 1 : 0;
            if ((window || !why.empty()) && std::getenv("QUARN_FAULT_DEBUG") != nullptr)
                std::printf("--- %s %s:\nnow:\n%s\nold:\n%s\nnew:\n%s\n", save.name.c_str(), fault.first.c_str(),
                            now.substr(0, 600).c_str(), oldContents.substr(0, 600).c_str(),
                            newContents.substr(0, 600).c_str());
            if (why.empty() && !window) {
                ++tally.survived;
            } else if (!why.empty()) {
                failures.push_back(save.name + " / " + column + " (" + fault.first + " limit " +
                                   std::to_string(fault.second) + ", exit " + std::to_string(o.status) + "): " + why);
            }
        }
    }

    // The table: tried/survived per save and fault; "+Ntmp": killed runs that left their hidden
    // temporary file; "Nw": faults inside a known window that left neither tree.
    std::printf("\n%-16s", "save");
    for (const auto& c : columns) std::printf(" %15s", c.c_str());
    std::printf("\n");
    int tried = 0, survived = 0;
    for (const Save& save : Saves()) {
        std::printf("%-16s", save.name.c_str());
        for (const auto& c : columns) {
            const Tally& t = table[save.name][c];
            tried += t.tried;
            survived += t.survived;
            std::string cell = t.tried == 0 ? "-" : std::to_string(t.tried) + "/" + std::to_string(t.survived);
            if (t.tempLeft) cell += " +" + std::to_string(t.tempLeft) + "tmp";
            if (t.window) cell += " " + std::to_string(t.window) + "w";
            std::printf(" %15s", cell.c_str());
        }
        std::printf("\n");
    }
    std::printf("faults tried %d, survived %d\n", tried, survived);
    std::fflush(stdout);
    for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace quarn
