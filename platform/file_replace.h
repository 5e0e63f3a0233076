// Replacing or creating a user's file safely: the new content goes into a temporary file beside
// the target, which becomes the target in one rename only when the writer commits it.
//
//   FileReplace out(target);
//   if (!out.Open()) return <cannot create>;
//   ... write through out.file() ...
//   if (!out.Commit()) return <cannot write>;
//
// - The temporary file is ".NAME.qiso-XXXXXX" in the target's folder (a fresh name each time,
//   created with O_EXCL: never a fixed name, never an existing file or a link).
// - A new file gets the permissions a newly created file gets (0644 less the umask); a replaced
//   file keeps its permissions (and its owner, where this process may set it).
// - Commit syncs the file when it replaces an existing one (so that a crash never leaves a
//   half-written file where the old one was), renames it over the target and then syncs the
//   folder. A new file is not synced: there is nothing old to lose.
// - Open refuses a target that is a folder. A device or a pipe is no file to replace: it is
//   opened and written as it is (no temporary file, nothing renamed), as any writer would. A
//   target that is a symbolic link to a file replaces the file the link leads to (as writing
//   through the link would have), and the link stays.
// - Without a successful Commit the temporary file is removed (on Abandon, or when the object
//   goes); the target is then exactly as it was. After a failure errno tells why.
#pragma once
#include <string>

#include "platform/local_file.h"

namespace quarn {

class FileReplace {
public:
    explicit FileReplace(std::string target);
    ~FileReplace();
    FileReplace(const FileReplace&) = delete;
    FileReplace& operator=(const FileReplace&) = delete;

    // Creates the temporary file, open for reading and writing at position 0.
    bool Open();
    LocalFile& file() { return file_; }
    // The path of the file being written: the temporary file, or a device target itself (empty
    // before Open and after Commit or Abandon).
    const std::string& temporaryPath() const { return temporary_; }
    // The path that Commit replaces (the target, or the file a link at the target leads to).
    const std::string& destination() const { return destination_; }
    // True when the target existed when Open was called.
    bool replacing() const { return replacing_; }

    // Closes the file and makes it the target; on failure the temporary file is removed.
    bool Commit();
    // Closes and removes the temporary file; the target is not touched.
    void Abandon();

private:
    std::string target_;
    std::string destination_;
    std::string temporary_;
    LocalFile file_;
    bool replacing_ = false;
    bool direct_ = false;  // a device or pipe, written in place
};

}  // namespace quarn
