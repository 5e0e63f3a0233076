// The commands of a qiso command line applied, one after the other, to the tree of one image:
// the argument grammar, -f -a -x -c -d -l, the overwrite question, and the commands that
// belong to one image kind (handed to that kind's console part).
#pragma once
#include "console/qiso/console_io.h"
#include "console/qiso/image_kind.h"

#include <string>
#include <vector>

namespace quarn::console {

// What the command line asks of the whole run, read before the image is opened.
struct CommandLineOptions {
    Verbosity verbosity = Verbosity::kNormal;  // the last -v or -q
    bool help = false;                         // -h or --help
    bool version = false;                      // --version
    std::string outputPath;                    // -o NEW: the file the result is written to
    int outputCount = 0;                       // how many -o the command line gives
    // A "-o" after the argument that ended the commands: where the result was meant to go is
    // unsure, so nothing is written at all.
    bool outputUnread = false;
};

class CommandRunner {
public:
    // -v -q -h --help --version among the commands (the arguments after the image path),
    // read by the commands' grammar: an operand that looks like them is not taken for them.
    // Reading ends at the first argument that is no command.
    static CommandLineOptions ScanOptions(const std::vector<std::string>& args);

    CommandRunner(ConsoleIO& io, ImageTree& tree, ImageKindConsole& kind)
        : io_(io), tree_(tree), kind_(kind), folder_(tree.Root()) {}

    // Applies the commands (the arguments after the image path, not yet unquoted). Returns
    // false when the Quit answer of the overwrite question ended the program.
    bool RunCommands(const std::vector<std::string>& args);
    // True when a command reported an error.
    bool HadError() const { return error_; }
    // True when a command really changed the image (added, replaced, created, deleted, set a
    // label or a volume setting): only then is it saved. A failed command changes nothing.
    bool Changed() const { return changed_; }

private:
    enum class Flow { kNext, kStop, kQuit };
    // The folder a path from the root names (as -f reads it), and its path in the image
    // ("/a/b", "" for the root); null after reporting a path that names no folder.
    TreeEntry* ResolveFolder(const std::string& rawOperand, std::string* imagePath);
    Flow SetFolder(const std::string& rawOperand);
    // -ls and -ls-json: the working folder, or the folder the operand names.
    Flow List(const std::string& rawOperand, bool json);
    Flow Add(const std::string& operand);
    Flow Extract(const std::string& dir, const std::string& wildcard);
    Flow Create(const std::string& operand);
    Flow Delete(std::string wildcard);
    Flow SetLabel(const std::string& operand);
    // Handles an existing entry of the working folder named `name`. Returns false when the
    // entry stays (nothing is to be added); sets quit_ on the Quit answer.
    bool ResolveExisting(const std::string& name, bool singlePathForm);
    // Returns false when the Quit answer ended the program.
    bool AddOne(const std::string& displayName, const std::string& localPath, bool singlePathForm);
    // The children of the working folder whose names match `wildcard` (all when it is empty).
    std::vector<TreeEntry*> Matches(const std::string& wildcard);
    // Reports that no entry of the working folder matches `wildcard` (of -x or -d) as an error.
    void NothingMatches(const std::string& wildcard, bool extracting);
    // Prints `format` with `text` in the error colour and notes the error.
    void PrintError(const char* format, const std::string& text);

    ConsoleIO& io_;
    ImageTree& tree_;
    ImageKindConsole& kind_;
    TreeEntry* folder_;      // the working folder
    std::string folderPath_; // its path in the image ("" for the root)
    // The answers of the overwrite question, shared by all -a commands of the run.
    bool ask_ = true;
    bool overwrite_ = false;
    bool quit_ = false;
    bool error_ = false;
    bool changed_ = false;
};

}  // namespace quarn::console
