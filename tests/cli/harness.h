// Runs the built tricrunch binary with arguments and standard input, and
// collects its exit status, standard output and standard error exactly.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs tricrunch in folder `cwd` (empty: the current folder).
// stdinText goes to its standard input; a null pointer closes standard input.
RunResult runTool(const std::vector<std::string>& args, const char* stdinText = "",
                  const std::string& cwd = "");

// A fresh empty folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
std::vector<std::string> listFolder(const std::string& path);
std::string dataFile(const std::string& name);  // a fixture under tests/data
