// The commands of a qiso command line applied, one after the other, to the tree of one image:
// the argument grammar, -f -a -x -c -d -l, the overwrite question, and the commands that
// belong to one image kind (handed to the tree).
#pragma once
#include "console/qiso/console_io.h"
#include "console/qiso/image_tree.h"

#include <string>
#include <vector>

namespace quarn::console {

class CommandRunner {
public:
    CommandRunner(ConsoleIO& io, ImageTree& tree) : io_(io), tree_(tree), folder_(tree.Root()) {}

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
    Flow SetFolder(const std::string& rawOperand);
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
    TreeEntry* folder_;      // the working folder
    // The answers of the overwrite question, shared by all -a commands of the run.
    bool ask_ = true;
    bool overwrite_ = false;
    bool quit_ = false;
    bool error_ = false;
    bool changed_ = false;
};

}  // namespace quarn::console
