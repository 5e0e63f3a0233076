/*
 * Runs qiso's dash-prefixed command words against an image's tree in two passes. ScanOptions first
 * reads -v, -q, -h, --version and -o without touching the image, skipping operands exactly as the
 * second pass will. RunCommands then runs the words in order, dispatching to SetFolder, Add,
 * Extract, Create, Delete, SetLabel and List, or to the image kind for the remaining words. Each
 * method returns a Flow: continue, stop the remaining commands, or quit. The methods share the
 * working folder (folder_, folderPath_), which -f sets, and the error_ and changed_ flags. ask_
 * and overwrite_ carry an overwrite answer across adds.
 */
#include "console/qiso/command_runner.h"

#include "console/qiso/listing.h"
#include "platform/fs.h"

#include <iterator>

namespace quarn::console {

namespace {

// Each of these words consumes the next argument as its operand. -x may consume one more, as its
// wildcard.
const char* const kWithOperand[] = {"f", "a", "x", "c", "d", "l", "ab", "mb", "o"};
const char* const kWithout[] = {"aj", "rj", "au", "ru", "ar", "rr", "rb", "l1", "l2", "v", "q", "h", "-help", "-version"};
// Commands whose operand is optional: the next argument unless there is none or it is a
// command (begins with '-').
const char* const kOptionalOperand[] = {"ls", "ls-json"};

bool IsOneOf(const std::string& word, const char* const* list, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (word == list[i]) return true;
    return false;
}

// An operand must be non-empty and must not begin with '-', so a path starting with '-' is read as
// a command.
bool HasOperandAt(const std::vector<std::string>& args, size_t at) {
    return at < args.size() && !args[at].empty() && args[at][0] != '-';
}

}  // namespace

// Stops at the first argument that is not a command, or at an unknown word. Required operands are
// skipped blindly: in "-a -v x", "-v" is the operand of -a, not a verbosity option.
CommandLineOptions CommandRunner::ScanOptions(const std::vector<std::string>& args) {
    CommandLineOptions options;
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] != '-') break;
        const std::string word = arg.substr(1);
        if (word == "v") options.verbosity = Verbosity::kVerbose;
        else if (word == "q") options.verbosity = Verbosity::kQuiet;
        else if (word == "h" || word == "-help") options.help = true;
        else if (word == "-version") options.version = true;
        // Missing operand example: "-o" as the last argument records an empty path but still
        // raises outputCount.
        if (word == "o") {  // counted even without its operand: main refuses that line
            options.outputPath = i + 1 < args.size() ? UnquoteArgument(args[i + 1]) : std::string();
            ++options.outputCount;
        }
        if (IsOneOf(word, kWithOperand, std::size(kWithOperand))) {
            i += 2;
            if (word == "x" && HasOperandAt(args, i)) ++i;
        } else if (IsOneOf(word, kOptionalOperand, std::size(kOptionalOperand))) {
            i += HasOperandAt(args, i + 1) ? 2 : 1;
        } else if (IsOneOf(word, kWithout, std::size(kWithout))) {
            ++i;
        } else {
            // An unknown command ends the commands (RunCommands reports it).
            for (size_t rest = i; rest < args.size(); ++rest)
                if (args[rest] == "-o") options.outputUnread = true;
            break;
        }
    }
    return options;
}

void CommandRunner::PrintError(const char* format, const std::string& text) {
    io_.SetColor(kColorError);
    io_.Error(format, text.c_str());
    io_.SetColor(kColorNormal);
    error_ = true;
}

bool CommandRunner::RunCommands(const std::vector<std::string>& args) {
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] != '-') {
            io_.Error("Error: Unknown command %s\n", UnquoteArgument(arg).c_str());
            error_ = true;
            break;
        }
        const std::string word = arg.substr(1);
        const bool needsOperand = IsOneOf(word, kWithOperand, std::size(kWithOperand));
        const bool optionalOperand = IsOneOf(word, kOptionalOperand, std::size(kOptionalOperand));
        // Commands before the unknown word have already run; it only ends the loop.
        if (!needsOperand && !optionalOperand && !IsOneOf(word, kWithout, std::size(kWithout))) {
            io_.Error("Error: Unknown command %s\n", arg.c_str());
            error_ = true;
            break;
        }
        // Only required operands are checked here; an optional one may be absent.
        if (needsOperand && i + 1 >= args.size()) {
            io_.Error("Error: Uncompleted command %s\n", arg.c_str());
            error_ = true;
            break;
        }
        size_t consumed = needsOperand ? 2 : 1;
        const std::string operand = needsOperand ? UnquoteArgument(args[i + 1]) : std::string();
        Flow flow = Flow::kNext;
        if (word == "f") {
            // -f passes the raw argument, because ResolveFolder strips quotes itself.
            flow = SetFolder(args[i + 1]);
        } else if (word == "a") {
            flow = Add(operand);
        } else if (word == "x") {
            // The wildcard is the next argument unless there is none or it is a command.
            std::string wildcard;
            // The same test as HasOperandAt. consumed becomes 3 so the wildcard is not read as the
            // next command.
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
        } else if (optionalOperand) {
            std::string dir;
            if (HasOperandAt(args, i + 1)) {
                // The raw argument is passed on; ResolveFolder strips its quotes.
                dir = args[i + 1];
                consumed = 2;
            }
            flow = List(dir, word == "ls-json");
        } else if (word == "o" || word == "v" || word == "q" || word == "h" || word == "-help" || word == "-version") {
            // Taken before the image was opened (ScanOptions).
        } else if (!kind_.RunImageCommand(io_, arg, operand)) {
            error_ = true;
        } else if (word != "au" && word != "ru") {  // -au and -ru change nothing
            changed_ = true;
        }
        // Quit returns false to the caller. Stop ends the loop but still returns true.
        if (flow == Flow::kQuit) return false;
        if (flow == Flow::kStop) break;
        i += consumed;
    }
    return true;
}

TreeEntry* CommandRunner::ResolveFolder(const std::string& rawOperand, std::string* imagePath) {
    std::string path = rawOperand;
    bool ok = true;
    // A leading quote keeps the text up to the last quote: "\"a b\"" gives "a b". A lone quote
    // with no closing one fails.
    if (!path.empty() && path[0] == '"') {
        size_t last = path.rfind('"');
        if (last == 0) ok = false;
        else path = path.substr(1, last - 1);
    }
    // Paths start at the root, not at the working folder.
    TreeEntry* current = tree_.Root();
    std::string walked;
    if (ok) {
        if (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.erase(0, 1);
        // A trailing separator ("docs/", "docs\\") names the folder itself.
        if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
        if (!path.empty()) {
            for (const auto& part : SplitImagePath(path)) {
                // Every component must name an existing folder; an empty one (from "a//b") fails.
                // walked builds "/docs/sub" from the tree's own names.
                TreeEntry* child = part.empty() ? nullptr : tree_.FindChild(current, part);
                if (child == nullptr || !tree_.IsFolder(child)) {
                    ok = false;
                    break;
                }
                current = child;
                walked.append("/").append(tree_.Name(child));
            }
        }
    }
    if (!ok) {
        io_.Error("Error: Path '%s' is not exist\n", rawOperand.c_str());
        error_ = true;
        return nullptr;
    }
    if (imagePath != nullptr) *imagePath = walked;
    return current;
}

CommandRunner::Flow CommandRunner::SetFolder(const std::string& rawOperand) {
    // On failure the working folder stays as it was, and the remaining commands are stopped.
    TreeEntry* folder = ResolveFolder(rawOperand, &folderPath_);
    if (folder == nullptr) return Flow::kStop;
    folder_ = folder;
    return Flow::kNext;
}

CommandRunner::Flow CommandRunner::List(const std::string& rawOperand, bool json) {
    // Without an operand, lists the working folder under its remembered path.
    TreeEntry* folder = folder_;
    std::string path = folderPath_;
    if (!rawOperand.empty()) {
        folder = ResolveFolder(rawOperand, &path);
        if (folder == nullptr) return Flow::kStop;
    }
    io_.Flush();  // messages of earlier commands come before the listing
    ListTree(tree_, folder, path, json, io_);
    return Flow::kNext;
}

bool CommandRunner::ResolveExisting(const std::string& name, bool singlePathForm) {
    TreeEntry* existing = tree_.FindChild(folder_, name);
    if (existing == nullptr) return true;
    // A path named on the command line ends the prompt with one line break, and a wildcard match
    // with two.
    const char* lineEnd = singlePathForm ? "\n" : "\n\n";
    // After "a" or "o", ask_ is false, and the saved answer is reused without prompting.
    if (ask_) {
        io_.SetColor(kColorQuery);
        io_.Prompt("Query - '%s' has already been existed! do you want to overwrite it? "
                  "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):",
                  name.c_str());
        int key = io_.ReadKeyWithEcho();
        io_.SetColor(kColorNormal);
        // Lowercases ASCII letters, so "Y" answers like "y".
        if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        switch (key) {
            case 'y': overwrite_ = true; break;
            case 'n': overwrite_ = false; break;
            case 'a': overwrite_ = true; ask_ = false; break;
            case 'o': overwrite_ = false; ask_ = false; break;
            case 'q':
                io_.Prompt("%s", lineEnd);
                quit_ = true;
                return false;
            default: break;   // any other key keeps the last answer
        }
        io_.Prompt("%s", lineEnd);
    }
    // An overwrite removes the existing entry so AddPath can add it anew. If the removal fails,
    // this add is abandoned.
    if (overwrite_) {
        Status s = tree_.RemoveChild(folder_, existing);
        if (s != kOk) {
            PrintError("error - %s\r\n", tree_.StatusText(s));
            return false;
        }
        changed_ = true;
        return true;
    }
    PrintError("error - '%s' has already been existed!\n", name);
    return false;
}

bool CommandRunner::AddOne(const std::string& displayName, const std::string& localPath, bool singlePathForm) {
    io_.Print("Adding '%s': ", displayName.c_str());
    // A false from ResolveExisting is either a quit or a refused overwrite. AddOne returns false
    // only for the quit, so a wildcard loop stops only then.
    if (!ResolveExisting(displayName, singlePathForm)) return !quit_;
    Status s = tree_.AddPath(folder_, localPath);
    if (s == kOk) {
        changed_ = true;
        io_.Print("ok\r\n");
    } else if (singlePathForm) {
        // A path named on the command line reports its error in the normal colour.
        io_.Error("error - %s\r\n", tree_.StatusText(s).c_str());
        error_ = true;
    } else {
        PrintError("error - %s\r\n", tree_.StatusText(s));
    }
    return true;
}

CommandRunner::Flow CommandRunner::Add(const std::string& operand) {
    std::string path = operand;
    // A trailing separator names the folder itself.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    FileInfo info;
    if (!GetFileInfo(path, info)) {
        // Not there as written (a wildcard, for one): every match of the pattern.
        std::string prefix = DirName(path);
        const std::vector<DirEntry> matches = FindFiles(path);
        if (matches.empty()) {
            // A path that names nothing is an error, not an empty success.
            std::string name = BaseName(path);
            if (name.empty()) name = path;
            io_.Print("Adding '%s': ", name.c_str());
            // The image kind's own status for a path it cannot load.
            const Status s = tree_.AddPath(folder_, path);
            if (s == kOk) {  // it appeared meanwhile
                changed_ = true;
                io_.Print("ok\r\n");
            } else {
                PrintError("error - %s\r\n", tree_.StatusText(s));
            }
            return Flow::kNext;
        }
        // Each match is added as the pattern's directory plus the matched name.
        for (const auto& match : matches)
            if (!AddOne(match.name, prefix + match.name, false)) return Flow::kQuit;
        return Flow::kNext;
    }
    std::string name = BaseName(path);
    if (name.empty()) name = path;
    if (!AddOne(name, path, true)) return Flow::kQuit;
    return Flow::kNext;
}

std::vector<TreeEntry*> CommandRunner::Matches(const std::string& wildcard) {
    std::vector<TreeEntry*> matches;
    for (TreeEntry* child : tree_.Children(folder_))
        if (wildcard.empty() || MatchWildcard(wildcard, tree_.Name(child))) matches.push_back(child);
    return matches;
}

void CommandRunner::NothingMatches(const std::string& wildcard, bool extracting) {
    if (extracting && tree_.IsNewImage())
        PrintError("Error: Nothing to extract: the image %s\n", "does not exist");
    else
        PrintError("Error: No entry matches '%s'\n", wildcard.empty() ? std::string("*") : wildcard);
}

CommandRunner::Flow CommandRunner::Extract(const std::string& dir, const std::string& wildcard) {
    const std::vector<TreeEntry*> matches = Matches(wildcard);
    if (matches.empty()) {
        NothingMatches(wildcard, true);  // and no target folder is made
        return Flow::kNext;
    }
    // The target folder is made only once at least one entry matches.
    if (!dir.empty() && !IsDirectory(dir)) MakeDirectories(dir);
    for (TreeEntry* child : matches) {
        io_.Print("extracting '%s': ", tree_.Name(child).c_str());
        ExtractReport report;
        Status s = tree_.Extract(child, dir, report);
        // The kind's notes are written before the outcome even when the extraction fails.
        const ExtractNotes notes = kind_.FormatExtractReport(report);
        io_.Write(notes.beforeOutcome);
        if (s != kOk) {
            PrintError("error - '%s'", tree_.StatusText(s));
            if (kind_.EndsLineAfterExtractError()) io_.Print("\r\n");
            // The first failure ends the extraction; later matches are not tried.
            break;
        }
        io_.Print("ok\r\n");
        io_.Write(notes.afterOk);
    }
    return Flow::kNext;
}

CommandRunner::Flow CommandRunner::Create(const std::string& operand) {
    io_.Print("creating folder '%s': ", operand.c_str());
    TreeEntry* current = folder_;
    // Walks from the working folder, reusing existing folders and creating each missing one. For
    // "a/b" with "a" present, only "b" is created. A file named like a component fails.
    for (const auto& part : SplitImagePath(operand)) {
        TreeEntry* child = part.empty() ? nullptr : tree_.FindChild(current, part);
        if (child != nullptr && tree_.IsFolder(child)) {
            current = child;
            continue;
        }
        TreeEntry* created = nullptr;
        // An empty component (two separators in a row, or a trailing one) cannot name a folder.
        if (child != nullptr || part.empty() || tree_.CreateFolder(current, part, created) != kOk ||
            created == nullptr) {
            PrintError("%s", "Can't create path!\r\n");
            return Flow::kNext;
        }
        changed_ = true;
        current = created;
    }
    io_.Print("ok\r\n");
    return Flow::kNext;
}

CommandRunner::Flow CommandRunner::Delete(std::string wildcard) {
    const std::string pattern = wildcard;
    // "*.*" is treated as every entry, including names without a dot. The original pattern is kept
    // for the error message.
    if (wildcard == "*.*") wildcard.clear();
    std::vector<TreeEntry*> matches = Matches(wildcard);
    if (matches.empty()) {
        NothingMatches(pattern, false);
        return Flow::kNext;
    }
    // changed_ is set before the removal, and a failed removal also sets error_.
    changed_ = true;
    for (TreeEntry* child : matches)
        io_.Print(tree_.IsFolder(child) ? "Deleting folder '%s'\n" : "Deleting file '%s'\n", tree_.Name(child).c_str());
    // One removal of all matches: removing them one by one shifts a large folder each time.
    if (tree_.RemoveChildren(folder_, matches) != kOk) error_ = true;
    tree_.MarkModified();
    return Flow::kNext;
}

CommandRunner::Flow CommandRunner::SetLabel(const std::string& operand) {
    // Prints the label the tree returns, which may differ from the operand.
    io_.Print("Set Volume Label to '%s'\n", tree_.SetLabel(operand).c_str());
    changed_ = true;
    return Flow::kNext;
}

}  // namespace quarn::console
