// The named output file: put in place only when the run succeeds, through its
// own name and without ever taking the place of a file the name does not mean.
#pragma once

#include <string>

// True when name (links followed) is the very file open on fd: the input,
// which must not be written over. Terminals and other character devices
// may be both, as a shell's streams are.
bool isFileOfDescriptor(int fd, const std::string& name);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // Opens for writing; false with errno set when the name cannot be written.
    // The file is not changed before the first byte is put into it, which
    // happens after reading has ended. A plain file of this user's is written
    // under a temporary name and renamed over the target; a file that must keep
    // its identity (reached through a link, someone else's, with other hard
    // links, in a folder that takes no new files) is written to an unnamed
    // file first and copied into the target by commit(); devices, pipes and
    // the file a standard stream already is are written in place. While a
    // temporary file or a copy exists, a terminating signal removes the one
    // and reports the other before the process ends.
    bool open(const std::string& name);
    int fd() const { return fd_; }
    // Puts the finished text in place; false with errno set on failure.
    bool commit();
    // Undoes what a failed run wrote, leaving an existing target untouched.
    void discard();

private:
    enum class Mode { None, Rename, Copy, Direct };

    bool openRename(const std::string& folder, bool exists, unsigned mode, unsigned gid);
    bool openCopy(const std::string& folder);
    bool commitRename();
    // Rename of an unnamed file: gives it the temporary name first.
    bool linkUnnamed();
    bool commitCopy();
    void close();

    Mode mode_ = Mode::None;
    std::string name_;
    std::string temp_;      // Rename: the temporary name (unnamed: its pattern, until linked)
    bool unnamed_ = false;  // Rename: the file has no name yet
    int fd_ = -1;           // what the text is written to
    bool ownsFd_ = false;   // false for a standard descriptor
    int target_ = -1;       // Copy: the target, opened without truncating; -1 for
                            // a dangling link, whose file is created at commit
    bool cutToLength_ = false;  // Direct into a file of its own: no temporary was possible
    bool created_ = false;      // Direct: the file did not exist before
};
