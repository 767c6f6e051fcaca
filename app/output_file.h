// The named output file: written as a temporary file beside the target and
// renamed over it only when the run succeeds, so a failed run changes nothing.
#pragma once

#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // Opens for writing; false with errno set when nothing could be created.
    // A symbolic link has the file it names replaced; devices and pipes are
    // written in place. While a temporary file exists, a terminating signal
    // removes it before the process ends.
    bool open(const std::string& name);
    int fd() const { return fd_; }
    // Puts the finished file in place; false with errno set on failure.
    bool commit();
    // Removes what a failed run wrote, leaving an existing target untouched.
    void discard();

private:
    // An existing file in a folder that takes no new files: the text goes to an
    // unnamed file first and is copied over the target only by commit().
    bool openStaged(const std::string& name);
    bool copyStaged();

    std::string name_;
    std::string temp_;    // empty when writing in place
    bool staged_ = false; // fd_ is the unnamed file of openStaged
    int fd_ = -1;
};
