// qiso: applies the commands of its command line to one image and saves it when it changed.
#include "boot/multiboot.h"
#include "console/qiso/console_io.h"
#include "console/qiso/disk_image_mode.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/status.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::console;

namespace {

void PrintBanner(ConsoleIO& io) {
    io.SetColor(kColorBanner);
    io.Print("%25s%s%9s\n", "", "QuarnISO Console v2.4.28", "");
    io.Print("%s\n", "      ISO 9660 image editor for the console - by the QuarnISO developers");
    io.Print("\n");
    io.SetColor(kColorNormal);
    io.Print("\n");
}

void PrintUsage(ConsoleIO& io) {
    auto heading = [&](const char* text) {
        io.SetColor(kColorHeading);
        io.Print("%s", text);
        io.SetColor(kColorNormal);
    };
    auto example = [&](const char* text) {
        io.SetColor(kColorError);
        io.Print("%s", text);
        io.SetColor(kColorNormal);
    };
    heading("Usage: qiso Imagefile [commands]\n");
    io.Print("\n");
    heading("Commands:\n");
    io.Print("  -f  dir            Set the working directory in ImageFile, Default: \\ (Root)\n");
    io.Print("  -a  file/folder    Add files/folders into ImageFile\n");
    io.Print("  -x  dir [wildcard] Extracting files and folders with subfolder from\n"
             "                     ImageFile to directory\n");
    io.Print("  -c  foldername     create new folder\n");
    io.Print("  -d  wildcard       Delete the files/folders\n");
    io.Print("  -l  VolumeLabel    Set volume label into image file\n");
    io.Print("  -aj                Create Joliet Volume\n");
    io.Print("  -rj                Remove Joliet Volume\n");
    io.Print("  -au                Create UDF Volume\n");
    io.Print("  -ru                Remove UDF Volume\n");
    io.Print("  -ar                Create Rock Ridge Volume\n");
    io.Print("  -rr                Remove Rock Ridge Volume\n");
    io.Print("  -ab BootFile       Make bootable iso file\n");
    io.Print("  -rb                Remove bootable information from ISO file\n");
    io.Print("  -l1                -l1 = ISO Level 1(DOS: Max. of 11 = 8+3 chars)\n");
    io.Print("  -l2                -l2 = ISO Level 2(Windows/Unix: Max. of 31 chars)\n");
    io.Print("\n");
    heading("Examples:\n");
    example("  qiso tools.iso -c tools -c \"back up\\quarniso\" -l \"TOOLS CD\"\n");
    io.Print("  1. Create tools folder in root directory\n");
    io.Print("  2. Create quarniso folder in \"back up\" folder\n");
    io.Print("  3. Set volume label to \"TOOLS CD\".\n");
    io.Print("  4. If tools.iso is not exist, then create tools.iso.\n");
    io.Print("\n");
    example("  qiso tools.iso -f tools -a *.exe -a \"c:\\compiler tools\" \n");
    io.Print("  1. Add *.exe files into \\tools\n");
    io.Print("  2. Add \"c:\\compiler tools\" directory into \\tools\n");
    io.Print("\n");
    example("  qiso tools.iso -f tools -x c:\\tools *.exe \n");
    io.Print("  1. Extracting \\tools\\*.exe (with subfolder) to c:\\tools\n");
    io.Print("\n");
    example("  qiso tools.iso -d *.exe\n");
    io.Print("  1. Delete *.exe \n");
    io.Print("\n");
    example("  qiso tools.iso -f \"back up\\quarniso\" -d *.exe\n");
    io.Print("  1. Delete \"\\back up\\quarniso\\*.exe\" \n");
    io.Print("\n");
    example("  qiso tools.iso -d *\n");
    io.Print("  1. Empty tools.iso\n");
    io.Print("\n");
}

int SaveProgress(QuarnOuputControl*, void*, int kind, uintptr_t a, uintptr_t b) {
    if (kind == kSaveProgress && b != 0) {
        uint32_t percent = static_cast<uint32_t>(static_cast<uint32_t>(a) * 100u) / static_cast<uint32_t>(b);
        std::printf("\b\b\b\b%3u%%", percent);
        std::fflush(stdout);
    }
    return 0;
}

// One run of the console tool over one image.
class QisoRun {
public:
    QisoRun(ConsoleIO& io, QuarnISOControl& control) : io_(io), control_(control), folder_(control.root.get()) {}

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
    Flow SetBoot(const std::string& operand);
    Flow SetMultiBoot(const std::string& operand);
    // Handles an existing entry of the working folder named `name`. Returns false when the
    // entry stays (nothing is to be added); sets quit_ on the Quit answer.
    bool ResolveExisting(const std::string& name, bool singlePathForm);
    bool AddOne(const std::string& displayName, const std::string& localPath, bool singlePathForm);

    ConsoleIO& io_;
    QuarnISOControl& control_;
    QuarnISONodeTree* folder_;
    bool ask_ = true;
    bool overwrite_ = false;
    bool quit_ = false;
    bool error_ = false;
};

bool QisoRun::RunCommands(const std::vector<std::string>& args) {
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] != '-') {
            io_.Print("Error: Unknown command %s\n", UnquoteArgument(arg).c_str());
            error_ = true;
            break;
        }
        const std::string word = arg.substr(1);
        static const char* const kWithOperand[] = {"f", "a", "x", "c", "d", "l", "ab", "mb"};
        static const char* const kWithout[] = {"aj", "rj", "au", "ru", "ar", "rr", "rb", "l1", "l2"};
        bool needsOperand = false, known = false;
        for (const char* w : kWithOperand) needsOperand = needsOperand || word == w;
        known = needsOperand;
        for (const char* w : kWithout) known = known || word == w;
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
        Flow flow = Flow::kNext;
        size_t consumed = needsOperand ? 2 : 1;
        const std::string operand = needsOperand ? UnquoteArgument(args[i + 1]) : std::string();
        if (word == "f") {
            flow = SetFolder(args[i + 1]);
        } else if (word == "a") {
            flow = Add(operand);
        } else if (word == "x") {
            std::string wildcard;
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
        } else if (word == "ab") {
            flow = SetBoot(operand);
        } else if (word == "mb") {
            flow = SetMultiBoot(operand);
        } else if (word == "rb") {
            io_.Print("Remove bootable information\n");
            control_.RemoveBootImage();
            control_.SetModified(true);
        } else if (word == "aj" || word == "rj") {
            control_.jolietVolume = word == "aj" ? 1 : 0;
            control_.SetModified(true);
        } else if (word == "ar" || word == "rr") {
            control_.rockRidgeVolume = word == "ar" ? 1 : 0;
            control_.SetModified(true);
        } else if (word == "l1" || word == "l2") {
            control_.isoLevel = word == "l1" ? 0 : 1;
            control_.SetModified(true);
        }
        // -au and -ru are accepted and change nothing.
        if (flow == Flow::kQuit) return false;
        if (flow == Flow::kStop) break;
        i += consumed;
    }
    return true;
}

QisoRun::Flow QisoRun::SetFolder(const std::string& rawOperand) {
    std::string path = rawOperand;
    bool ok = true;
    if (!path.empty() && path[0] == '"') {
        size_t last = path.rfind('"');
        if (last == 0) ok = false;
        else path = path.substr(1, last - 1);
    }
    QuarnISONodeTree* current = control_.root.get();
    if (ok) {
        if (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.erase(0, 1);
        if (!path.empty()) {
            for (const auto& part : SplitImagePath(path)) {
                QuarnISONodeObject* child = part.empty() ? nullptr : current->FindChild(part);
                if (child == nullptr || !child->IsFolder()) {
                    ok = false;
                    break;
                }
                current = static_cast<QuarnISONodeTree*>(child);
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

bool QisoRun::ResolveExisting(const std::string& name, bool singlePathForm) {
    QuarnISONodeObject* existing = folder_->FindChild(name);
    if (existing == nullptr) return true;
    if (ask_) {
        io_.SetColor(kColorQuery);
        io_.Print("Query - '%s' has already been existed! do you want to overwrite it? "
                  "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):",
                  name.c_str());
        int key = io_.ReadKeyWithEcho();
        if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        switch (key) {
            case 'y': overwrite_ = true; break;
            case 'n': overwrite_ = false; break;
            case 'a': overwrite_ = true; ask_ = false; break;
            case 'o': overwrite_ = false; ask_ = false; break;
            case 'q':
                io_.SetColor(kColorNormal);
                io_.Print(singlePathForm ? "\n" : "\n\n");
                quit_ = true;
                return false;
            default: break;
        }
        io_.Print(singlePathForm ? "\n" : "\n\n");
    }
    if (overwrite_) {
        Status s = folder_->RemoveChild(existing);
        if (s != kOk) {
            io_.SetColor(kColorError);
            io_.Print("error - %s\r\n", StatusMessage(s).c_str());
            io_.SetColor(kColorNormal);
            error_ = true;
            return false;
        }
        return true;
    }
    io_.SetColor(kColorError);
    io_.Print("error - '%s' has already been existed!\n", name.c_str());
    io_.SetColor(kColorNormal);
    error_ = true;
    return false;
}

bool QisoRun::AddOne(const std::string& displayName, const std::string& localPath, bool singlePathForm) {
    io_.Print("Adding '%s': ", displayName.c_str());
    if (!ResolveExisting(displayName, singlePathForm)) return !quit_;
    Status s = folder_->AddPath(localPath);
    if (s == kOk) {
        io_.Print("ok\r\n");
    } else {
        if (!singlePathForm) io_.SetColor(kColorError);
        io_.Print("error - %s\r\n", StatusMessage(s).c_str());
        io_.SetColor(kColorNormal);
        error_ = true;
    }
    return true;
}

QisoRun::Flow QisoRun::Add(const std::string& operand) {
    std::string path = operand;
    // A trailing separator names the folder itself.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    FileInfo info;
    if (!GetFileInfo(path, info)) {
        std::string prefix = DirName(path);
        for (const auto& match : FindFiles(path)) {
            if (!AddOne(match.name, prefix + match.name, false)) return Flow::kQuit;
        }
        return Flow::kNext;
    }
    std::string name = BaseName(path);
    if (name.empty()) name = path;
    if (!AddOne(name, path, true)) return Flow::kQuit;
    return Flow::kNext;
}

QisoRun::Flow QisoRun::Extract(const std::string& dir, const std::string& wildcard) {
    if (!dir.empty() && !IsDirectory(dir)) MakeDirectories(dir);
    std::vector<QuarnISONodeObject*> matches;
    for (const auto& child : folder_->children)
        if (wildcard.empty() || MatchWildcard(wildcard, child->name)) matches.push_back(child.get());
    for (QuarnISONodeObject* child : matches) {
        io_.Print("extracting '%s': ", child->name.c_str());
        ExtractRenameLog renamed;
        Status s = child->Extract(dir, true, nullptr, nullptr);
        if (s != kOk) {
            io_.SetColor(kColorError);
            io_.Print("error - '%s'", StatusMessage(s).c_str());
            io_.SetColor(kColorNormal);
            error_ = true;
            break;
        }
        io_.Print("ok\r\n");
        // Names that cannot be local file names were written under safe names: say which.
        for (const auto& r : renamed.entries())
            io_.Print("  '%s' was extracted as '%s'\r\n", r.imagePath.c_str(), r.localPath.c_str());
    }
    return Flow::kNext;
}

QisoRun::Flow QisoRun::Create(const std::string& operand) {
    io_.Print("creating folder '%s': ", operand.c_str());
    QuarnISONodeTree* current = folder_;
    for (const auto& part : SplitImagePath(operand)) {
        QuarnISONodeObject* child = part.empty() ? nullptr : current->FindChild(part);
        if (child != nullptr && child->IsFolder()) {
            current = static_cast<QuarnISONodeTree*>(child);
            continue;
        }
        QuarnISONodeTree* created = nullptr;
        // An empty component (two separators in a row, or a trailing one) cannot name a folder.
        if (child != nullptr || part.empty() || current->CreateFolder(&part, &created) != kOk || created == nullptr) {
            io_.SetColor(kColorError);
            io_.Print("Can't create path!\r\n");
            io_.SetColor(kColorNormal);
            error_ = true;
            return Flow::kNext;
        }
        current = created;
    }
    io_.Print("ok\r\n");
    return Flow::kNext;
}

QisoRun::Flow QisoRun::Delete(std::string wildcard) {
    if (wildcard == "*.*") wildcard.clear();
    std::vector<QuarnISONodeObject*> matches;
    for (const auto& child : folder_->children)
        if (wildcard.empty() || MatchWildcard(wildcard, child->name)) matches.push_back(child.get());
    for (QuarnISONodeObject* child : matches)
        io_.Print(child->IsFolder() ? "Deleting folder '%s'\n" : "Deleting file '%s'\n", child->name.c_str());
    // One removal of all matches: removing them one by one shifts a large folder each time.
    if (!matches.empty() && folder_->RemoveChildren(matches) != kOk) error_ = true;
    if (!matches.empty()) control_.SetModified(true);
    return Flow::kNext;
}

QisoRun::Flow QisoRun::SetLabel(const std::string& operand) {
    std::string label = Utf8Prefix(operand, 31);
    while (label.size() > 32) label = Utf8Prefix(label, Utf8Length(label) - 1);
    control_.volumeLabel = label;
    control_.SetModified(true);
    io_.Print("Set Volume Label to '%s'\n", label.c_str());
    return Flow::kNext;
}

QisoRun::Flow QisoRun::SetBoot(const std::string& operand) {
    io_.Print("Set bootable file '%s': ", operand.c_str());
    Status s = control_.SetBootImage(operand);
    if (s == kOk) {
        io_.Print("ok\n");
        control_.SetModified(true);
    } else {
        io_.SetColor(kColorError);
        io_.Print("error - %s\n", StatusMessage(s).c_str());
        io_.SetColor(kColorNormal);
        error_ = true;
    }
    return Flow::kNext;
}

// Applies the menu of a multi-boot image file: its images, script, menu program and loader.
QisoRun::Flow QisoRun::SetMultiBoot(const std::string& operand) {
    io_.Print("Set multi-boot image '%s': ", operand.c_str());
    QuarnMultiBootImage menu;
    Status s = menu.LoadMbi(operand);
    if (s == kOk) s = ApplyMultiBoot(menu, control_);
    if (s == kOk) {
        io_.Print("ok\n");
        control_.SetModified(true);
    } else {
        io_.SetColor(kColorError);
        io_.Print("error - %s\n", StatusMessage(s).c_str());
        io_.SetColor(kColorNormal);
        error_ = true;
    }
    return Flow::kNext;
}

}  // namespace

int main(int argc, char** argv) {
    ConsoleIO io;
    if (argc < 2) {
        PrintBanner(io);
        PrintUsage(io);
        io.Flush();
        io.WaitForKey();
        return 0;
    }
    PrintBanner(io);
    auto control = std::make_unique<QuarnISOControl>();
    const std::string imagePath = UnquoteArgument(argv[1]);
    std::vector<std::string> args(argv + 2, argv + argc);

    if (FindFiles(imagePath).empty()) {
        Status s = control->NewImage();
        if (s != kOk) {
            io.Print("Error: %s\n", StatusMessage(s).c_str());
            return 1;
        }
    } else {
        Status s = control->OpenImage(imagePath, false);
        if (s != kOk) {
            int exitCode = 1;
            if (RunDiskImageMode(io, imagePath, args, exitCode)) {
                io.Flush();
                return exitCode;
            }
            io.Print("Error: %s\n", StatusMessage(s).c_str());
            return 1;
        }
    }

    QisoRun run(io, *control);
    if (!run.RunCommands(args)) {
        io.Flush();
        return 0;  // the Quit answer: nothing is saved
    }
    bool failed = run.HadError();
    if (control->modified) {
        Status s;
        if (control->IsNewImage()) {
            io.Print("Creating '%s':   0%%", imagePath.c_str());
            io.Flush();
            s = control->SaveImageAs(imagePath, SaveProgress, nullptr);
        } else {
            io.Print("Saving '%s':   0%%", imagePath.c_str());
            io.Flush();
            s = control->SaveImage(SaveProgress, nullptr);
        }
        io.Print("\b\b\b\b");
        if (s != kOk) {
            io.SetColor(kColorError);
            io.Print("error - '%s'", StatusMessage(s).c_str());
            io.SetColor(kColorNormal);
            failed = true;
        } else {
            io.Print("ok    ");
        }
        io.Print("\r\n");
    }
    io.Flush();
    control.reset();
    return failed ? 1 : 0;
}
