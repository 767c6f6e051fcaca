// Starts the built programs as child processes (standard streams, limits and
// folder as a test needs them) and collects their exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long peakKiB = 0;  // the child's peak resident memory
};

// How a child is started. Standard output and error are collected in files,
// so no pipe can fill up and block the child.
struct Launch {
    std::string program = TRICRUNCH_BIN;  // a path, or a name looked up in PATH
    std::vector<std::string> args;
    std::optional<std::string> stdinText;  // given: standard input reads it
    std::string stdinPath = "/dev/null";   // otherwise this file; empty: closed
    int stdinFd = -1;                      // or a pipe end, which the child takes over
    std::string stdoutPath;                // empty: collected; "-": closed
    bool appendStdout = false;             // stdoutPath opened for appending
    bool closeStderr = false;
    rlim_t addressSpace = 0;  // bytes, 0: no limit
    rlim_t processes = 0;     // RLIMIT_NPROC, the user's processes and threads; 0: no limit
    bool asNobody = false;    // drop root's rights, so that permission bits count
    uid_t asUser = 0;         // or become this user (and group), when not 0
    std::string cwd;          // empty: the current folder
    std::vector<std::string> env;  // "NAME=value" set in the child's environment
};

// A fresh empty folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A started child; wait() collects what it wrote. Status 127: it could not be
// started at all.
class Child {
public:
    explicit Child(const Launch& launch);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    RunResult wait();

private:
    [[noreturn]] void exec(const Launch& launch);

    TempDir dir_;
    std::string inPath_, outPath_, errPath_;
    pid_t pid_ = -1;
};

// Starts the child and waits for it.
RunResult launch(const Launch& launch);

// Runs tricrunch in folder `cwd` (empty: the current folder).
// stdinText goes to its standard input; a null pointer closes standard input.
RunResult runTool(const std::vector<std::string>& args, const char* stdinText = "",
                  const std::string& cwd = "");

std::string readFile(const std::string& path);
// Standard error without the lines that name what the output does not keep
// ("Warning: ..."), for comparing readings whose inputs hold different extras.
std::string withoutNotKept(const std::string& err);
// Runs the model generator with flags (words split at blanks) into path;
// a failure is a test failure naming the flags.
void generateModel(const std::string& flags, const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
std::vector<std::string> listFolder(const std::string& path);
std::string dataFile(const std::string& name);  // a fixture under tests/data

// Whether text is the content of the file at path; when it is not, the message
// names the file and the first line that differs, with both versions of it.
testing::AssertionResult sameAsFile(const std::string& text, const std::string& path);
