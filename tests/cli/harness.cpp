// Process running and file helpers for the command-line tests: the child's
// streams go through files so no pipe can fill up and block it.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

RunResult runTool(const std::vector<std::string>& args, const char* stdinText, const std::string& cwd)
{
    char dir[] = "/tmp/tricrunch-run-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    std::string base = dir;
    std::string inPath = base + "/in", outPath = base + "/out", errPath = base + "/err";
    if (stdinText) writeFile(inPath, stdinText);

    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (stdinText) {
            int in = open(inPath.c_str(), O_RDONLY);
            dup2(in, 0);
            close(in);
        } else {
            close(0);
        }
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        std::vector<char*> argv;
        std::string program = TRICRUNCH_BIN;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    std::filesystem::remove_all(base);
    return result;
}

TempDir::TempDir()
{
    char dir[] = "/tmp/tricrunch-test-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    path_ = dir;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string dataFile(const std::string& name)
{
    return std::string(TEST_DATA_DIR) + "/" + name;
}
