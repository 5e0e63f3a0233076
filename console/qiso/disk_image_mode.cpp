// qiso on FAT12/FAT16 disk images: the commands of the command line applied to the tree of a
// QuarnFATControl, and the image saved in place when it changed.
#include "console/qiso/disk_image_mode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/di_status.h"
#include "diskimage/fat_control.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace quarn::console {

namespace {

// One run of the console commands over one disk image.
class DiskImageRun {
public:
    // The handler prints on the current output line, before the outcome of the command that is
    // running. It holds a pointer to this run.
    DiskImageRun(ConsoleIO& io, QuarnFATControl& control) : io_(io), control_(control), folder_(control.Root()) {
        control_.renameNotice = [this](const QuarnDIObject&, const std::string& localName) {
            io_.Print("(written as '%s') ", localName.c_str());
        };
    }

    // Applies the commands; returns false when the Quit answer ended the program.
    bool RunCommands(const std::vector<std::string>& args);
    bool HadError() const { return error_; }

private:
    enum class Flow { kNext, kStop, kQuit };
    Flow SetFolder(const std::string& operand);
    Flow Add(const std::string& operand);
    Flow Extract(const std::string& dir, const std::string& wildcard);
    Flow Create(const std::string& operand);
    Flow Delete(std::string wildcard);
    Flow SetLabel(const std::string& operand);
    bool ResolveExisting(const std::string& name, bool singlePathForm);
    bool AddOne(const std::string& displayName, const std::string& localPath, bool singlePathForm);
    void PrintError(const char* format, const std::string& text);

    ConsoleIO& io_;
    QuarnFATControl& control_;
    // Starts at the root and changes only through a successful -f.
    QuarnFATTreeObject* folder_;
    // An All Yes or All No answer sets ask_ to false and fixes overwrite_ for every later -a in
    // the run.
    bool ask_ = true;
    bool overwrite_ = false;
    bool quit_ = false;
    bool error_ = false;
};

void DiskImageRun::PrintError(const char* format, const std::string& text) {
    io_.SetColor(kColorError);
    io_.Print(format, text.c_str());
    io_.SetColor(kColorNormal);
    error_ = true;
}

// Each command is checked against the three tables. An unknown or incomplete command stops the
// rest, but the function still returns true, so changes from earlier commands are saved.
bool DiskImageRun::RunCommands(const std::vector<std::string>& args) {
    static const char* const kWithOperand[] = {"f", "a", "x", "c", "d", "l", "ab", "mb"};
    static const char* const kWithout[] = {"aj", "rj", "au", "ru", "ar", "rr", "rb", "l1", "l2"};
    // Commands that change the ISO 9660 structures of a CD image only.
    static const char* const kCdOnly[] = {"aj", "rj", "ar", "rr", "l1", "l2", "ab", "rb", "mb", "au", "ru"};
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] != '-') {
            io_.Print("Error: Unknown command %s\n", UnquoteArgument(arg).c_str());
            error_ = true;
            break;
        }
        const std::string word = arg.substr(1);
        bool needsOperand = false, known = false, cdOnly = false;
        for (const char* w : kWithOperand) needsOperand = needsOperand || word == w;
        known = needsOperand;
        for (const char* w : kWithout) known = known || word == w;
        // "ab" and "mb" are in both tables, so their operand is consumed before they are refused.
        // Refused CD-only commands count as errors, but the later commands still run.
        for (const char* w : kCdOnly) cdOnly = cdOnly || word == w;
        if (!known) {
            io_.Print("Error: Unknown command %s\n", arg.c_str());
            error_ = true;
            break;
        }
        if (needsOperand && i + 1 >= args.size()) {
            io_.Print("Error: Uncompleted command %s\n", arg.c_str());
            error_ = true;
            break;
        }
        size_t consumed = needsOperand ? 2 : 1;
        const std::string operand = needsOperand ? UnquoteArgument(args[i + 1]) : std::string();
        Flow flow = Flow::kNext;
        if (cdOnly) {
            PrintError("Error: %s does not apply to disk images (CD images only)\n", arg);
        } else if (word == "f") {
            // Given the raw argument because SetFolder does its own quote handling, cutting at the
            // last quote.
            flow = SetFolder(args[i + 1]);
        } else if (word == "a") {
            flow = Add(operand);
        } else if (word == "x") {
            std::string wildcard;
            // The wildcard is taken only when a third argument exists and does not start with '-'.
            // For example, "-x out -d a" extracts everything and consumes 2 arguments.
            if (i + 2 < args.size() && !args[i + 2].empty() && args[i + 2][0] != '-') {
                wildcard = UnquoteArgument(args[i + 2]);
                consumed = 3;
            }
            flow = Extract(operand, wildcard);
        } else if (word == "c") {
            flow = Create(operand);
        } else if (word == "d") {
            flow = Delete(operand);
        } else if (word == "l") {
            flow = SetLabel(operand);
        }
        if (flow == Flow::kQuit) return false;
        if (flow == Flow::kStop) break;
        i += consumed;
    }
    return true;
}

// The path is read from the root, not from the working folder, and a leading separator is
// optional. An empty component, as in "a//b" or "a/", fails. So does a quoted operand with no
// closing quote. A failure stops all later commands.
DiskImageRun::Flow DiskImageRun::SetFolder(const std::string& rawOperand) {
    std::string path = rawOperand;
    bool ok = true;
    if (!path.empty() && path[0] == '"') {
        size_t last = path.rfind('"');
        if (last == 0) ok = false;
        else path = path.substr(1, last - 1);
    }
    QuarnFATTreeObject* current = control_.Root();
    if (ok) {
        if (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.erase(0, 1);
        if (!path.empty()) {
            for (const auto& part : SplitImagePath(path)) {
                QuarnDIObject* child = part.empty() ? nullptr : current->FindChild(part);
                if (child == nullptr || !child->IsFolder()) {
                    ok = false;
                    break;
                }
                current = static_cast<QuarnFATTreeObject*>(child);
            }
        }
    }
    if (!ok) {
        io_.Print("Error: Path '%s' is not exist\n", rawOperand.c_str());
        error_ = true;
        return Flow::kStop;
    }
    folder_ = current;
    return Flow::kNext;
}

bool DiskImageRun::ResolveExisting(const std::string& name, bool singlePathForm) {
    QuarnDIObject* existing = folder_->FindChild(name);
    if (existing == nullptr) return true;
    if (ask_) {
        io_.SetColor(kColorQuery);
        io_.Print("Query - '%s' has already been existed! do you want to overwrite it? "
                  "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):",
                  name.c_str());
        io_.Flush();
        int key = io_.ReadKeyWithEcho();
        // Upper-case answers count the same as lower-case ones. An unrecognised key leaves
        // overwrite_ as it was (false until a Yes) and keeps asking next time.
        if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        switch (key) {
            case 'y': overwrite_ = true; break;
            case 'n': overwrite_ = false; break;
            case 'a': overwrite_ = true; ask_ = false; break;
            case 'o': overwrite_ = false; ask_ = false; break;
            case 'q':
                io_.SetColor(kColorNormal);
                // The wildcard form of -a ends with a blank line, the single-path form with just a
                // newline.
                io_.Print(singlePathForm ? "\n" : "\n\n");
                quit_ = true;
                return false;
            default: break;
        }
        io_.SetColor(kColorNormal);
        io_.Print(singlePathForm ? "\n" : "\n\n");
    }
    if (overwrite_) {
        // The old entry goes with its clusters; the new one is added in its place.
        Status s = existing->DeleteNode();
        if (s != kOk) {
            PrintError("error - %s\r\n", DiskImageStatusMessage(s));
            return false;
        }
        return true;
    }
    // Keeping the existing entry counts as an error, so the run ends with exit code 1.
    PrintError("error - '%s' has already been existed!\n", name);
    return false;
}

bool DiskImageRun::AddOne(const std::string& displayName, const std::string& localPath, bool singlePathForm) {
    io_.Print("Adding '%s': ", displayName.c_str());
    // ResolveExisting returns false either for Quit (quit_ set, so this returns false) or for a
    // kept entry (returns true, so the next match is tried).
    if (!ResolveExisting(displayName, singlePathForm)) return !quit_;
    Status s = folder_->AddPath(localPath);
    if (s == kOk) {
        io_.Print("ok\r\n");
    } else {
        PrintError("error - %s\r\n", DiskImageStatusMessage(s));
    }
    return true;
}

DiskImageRun::Flow DiskImageRun::Add(const std::string& operand) {
    std::string path = operand;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    FileInfo info;
    // A path that names no file is taken as a pattern for FindFiles, and each result is added from
    // the path's directory part. No results means nothing is added and nothing is reported.
    if (!GetFileInfo(path, info)) {
        std::string prefix = DirName(path);
        for (const auto& match : FindFiles(path))
            if (!AddOne(match.name, prefix + match.name, false)) return Flow::kQuit;
        return Flow::kNext;
    }
    std::string name = BaseName(path);
    // When BaseName gives nothing, the whole path is the entry name.
    if (name.empty()) name = path;
    if (!AddOne(name, path, true)) return Flow::kQuit;
    return Flow::kNext;
}

DiskImageRun::Flow DiskImageRun::Extract(const std::string& dir, const std::string& wildcard) {
    if (!dir.empty() && !IsDirectory(dir)) MakeDirectories(dir);
    std::vector<QuarnDIObject*> matches;
    // An empty wildcard selects every child of the working folder.
    for (const auto& child : folder_->children)
        if (wildcard.empty() || MatchWildcard(wildcard, child->name)) matches.push_back(child.get());
    for (QuarnDIObject* child : matches) {
        io_.Print("extracting '%s': ", child->name.c_str());
        Status s = child->ExtractNode(dir, true, nullptr);
        if (s != kOk) {
            PrintError("error - '%s'", DiskImageStatusMessage(s));
            io_.Print("\r\n");
            // The first failure stops the remaining extractions. The command still returns kNext,
            // so later commands run.
            break;
        }
        io_.Print("ok\r\n");
    }
    return Flow::kNext;
}

// The path is read from the working folder, which stays unchanged. Existing folders along it are
// entered and missing ones are created. An empty component, or a file with a component's name,
// fails, and folders made before the failure remain. Example: "a/b" with "a" present creates only
// "b".
DiskImageRun::Flow DiskImageRun::Create(const std::string& operand) {
    io_.Print("creating folder '%s': ", operand.c_str());
    QuarnFATTreeObject* current = folder_;
    for (const auto& part : SplitImagePath(operand)) {
        QuarnDIObject* child = part.empty() ? nullptr : current->FindChild(part);
        if (child != nullptr && child->IsFolder()) {
            current = static_cast<QuarnFATTreeObject*>(child);
            continue;
        }
        QuarnDIObject* created = nullptr;
        if (child != nullptr || part.empty() || current->NewFolder(&part, &created) != kOk || created == nullptr) {
            PrintError("%s", "Can't create path!\r\n");
            return Flow::kNext;
        }
        current = static_cast<QuarnFATTreeObject*>(created);
    }
    io_.Print("ok\r\n");
    return Flow::kNext;
}

DiskImageRun::Flow DiskImageRun::Delete(std::string wildcard) {
    // "*.*" selects everything, the same as no wildcard.
    if (wildcard == "*.*") wildcard.clear();
    std::vector<QuarnDIObject*> matches;
    for (const auto& child : folder_->children)
        if (wildcard.empty() || MatchWildcard(wildcard, child->name)) matches.push_back(child.get());
    for (QuarnDIObject* child : matches) {
        io_.Print(child->IsFolder() ? "Deleting folder '%s'\n" : "Deleting file '%s'\n", child->name.c_str());
        if (child->DeleteNode() != kOk) error_ = true;
    }
    // Set whenever anything matched, even if some deletes failed.
    if (!matches.empty()) control_.modified = true;
    return Flow::kNext;
}

DiskImageRun::Flow DiskImageRun::SetLabel(const std::string& operand) {
    control_.SetVolumeLabel(operand);
    // Prints the label as the control holds it after setting, which may differ from the operand.
    io_.Print("Set Volume Label to '%s'\n", control_.label.c_str());
    return Flow::kNext;
}

}  // namespace

// Returns false only when the image cannot be opened; otherwise exitCode is 1 if any error was
// reported, including a failed save, and 0 otherwise.
bool RunDiskImageMode(ConsoleIO& io, const std::string& imagePath, const std::vector<std::string>& commands,
                      int& exitCode) {
    auto control = std::make_unique<QuarnFATControl>();
    if (control->OpenImage(imagePath) != kOk) return false;

    DiskImageRun run(io, *control);
    if (!run.RunCommands(commands)) {
        // Changes made by commands before the Quit are dropped.
        exitCode = 0;   // the Quit answer: nothing is saved
        return true;
    }
    bool failed = run.HadError();
    if (control->modified) {
        // "  0%" takes four columns, and each update backs up four and prints %3u%%. For example,
        // done 512 of total 2048 shows " 25%". Only byte progress with a non-zero total is shown.
        io.Print("Saving '%s':   0%%", imagePath.c_str());
        io.Flush();
        Status s = control->SaveImage([&io](QuarnDIOuputControl&, int kind, uint64_t done, uint64_t total) {
            if (kind != kDIProgressBytes || total == 0) return;
            unsigned percent = static_cast<unsigned>(done * 100 / total);
            io.Print("\b\b\b\b%3u%%", percent);
            io.Flush();
        });
        // Moves back over the percentage so the outcome is written over it.
        io.Print("\b\b\b\b");
        if (s != kOk) {
            io.SetColor(kColorError);
            io.Print("error - '%s'", DiskImageStatusMessage(s).c_str());
            io.SetColor(kColorNormal);
            failed = true;
        } else {
            io.Print("ok    ");
        }
        io.Print("\r\n");
    }
    exitCode = failed ? 1 : 0;
    return true;
}

}  // namespace quarn::console
