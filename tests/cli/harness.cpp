// Process running and file helpers for the command-line tests: one way to
// start a child, whatever its streams and limits, and the golden comparison.
#include "harness.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// mkdtemp writes the chosen name over the X's, so it needs this writable array and not a string
// literal.
TempDir::TempDir()
{
    char dir[] = "/tmp/tricrunch-test-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    path_ = dir;
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The paths are set and the input text is written before fork, so the child finds both ready. In
// the child, exec never returns, so only the parent leaves this constructor.
Child::Child(const Launch& launch)
{
    inPath_ = dir_.file("in");
    outPath_ = dir_.file("out");
    errPath_ = dir_.file("err");
    if (launch.stdinText) writeFile(inPath_, *launch.stdinText);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) exec(launch);
}

// Reads the collected files only after the child has ended, so they are complete. A stream that
// was closed or sent elsewhere has no file here and comes back as empty text.
RunResult Child::wait()
{
    int status = 0;
    struct rusage usage {};
    wait4(pid_, &status, 0, &usage);
    RunResult r;
    r.peakKiB = usage.ru_maxrss;
    // A child ended by SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath_);
    r.err = readFile(errPath_);
    return r;
}

// Runs in the forked child. It leaves by execvp or _exit, never by return or exit, because
// unwinding or exit handlers would act on the parent's copied state, such as the folder that dir_
// removes. Statuses 125, 126 and 127 tell a failed change of user, a failed change of folder and a
// failed start apart.
void Child::exec(const Launch& launch)
{
    if (launch.stdinFd >= 0) {
        dup2(launch.stdinFd, 0);
        close(launch.stdinFd);
    } else if (launch.stdinText || !launch.stdinPath.empty()) {
        int in = open(launch.stdinText ? inPath_.c_str() : launch.stdinPath.c_str(), O_RDONLY);
        dup2(in, 0);
        close(in);
    } else {
        close(0);
    }
    if (launch.stdoutPath == "-") {
        close(1);
    } else {
        // Opened before chdir below, so a relative path counts from the parent's folder, not from
        // launch.cwd.
        const std::string& path = launch.stdoutPath.empty() ? outPath_ : launch.stdoutPath;
        int mode = launch.appendStdout ? O_APPEND : O_TRUNC;
        int out = open(path.c_str(), O_WRONLY | O_CREAT | mode, 0600);
        dup2(out, 1);
        close(out);
    }
    if (launch.closeStderr) {
        close(2);
    } else {
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        close(err);
    }
    // A child killed by a signal that dumps core leaves no core file behind.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (const std::string& entry : launch.env) putenv(const_cast<char*>(entry.c_str()));
    if (launch.addressSpace) {
        rlimit limit{launch.addressSpace, launch.addressSpace};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (launch.processes) {
        rlimit limit{launch.processes, launch.processes};
        setrlimit(RLIMIT_NPROC, &limit);
    }
    // asUser wins over asNobody; 0 leaves the user unchanged. The streams are already open by now,
    // so the new user needs no access to the private folder that holds them.
    const uid_t user = launch.asUser ? launch.asUser : launch.asNobody ? 65534 : 0;
    // Groups go first and the user last: after setuid the process would lack the right to change
    // its groups.
    if (user && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) _exit(125);
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
    // execvp takes pointers to writable characters. The copies are complete before their addresses
    // are taken, since a growing vector could move them.
    std::vector<std::string> copy = launch.args;
    std::string program = launch.program;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
}

RunResult launch(const Launch& launch)
{
    Child child(launch);
    return child.wait();
}

// An empty stdinText gives an empty input file; a null one clears the default /dev/null path,
// which makes exec close the stream.
RunResult runTool(const std::vector<std::string>& args, const char* stdinText, const std::string& cwd)
{
    Launch l;
    l.args = args;
    l.cwd = cwd;
    if (stdinText) l.stdinText = stdinText;
    else l.stdinPath.clear();
    return launch(l);
}

void generateModel(const std::string& flags, const std::string& path)
{
    Launch l;
    l.program = MESHGEN_BIN;
    std::istringstream words(flags);
    for (std::string word; words >> word;) l.args.push_back(word);
    l.stdoutPath = path;
    RunResult r = launch(l);
    EXPECT_EQ(r.status, 0) << flags << ": " << r.err;
}

// A file that can't be opened gives an empty string, not an error.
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

// lstat doesn't follow links, so a dangling symbolic link counts as existing.
bool fileExists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The order of the names is unspecified, so sort them before comparing several.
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

namespace {

// The line of text that begins at offset start, without its line feed (long
// lines cut short), or a note that the text ends before it.
std::string lineOf(const std::string& text, size_t start)
{
    if (start >= text.size()) return "(end of text)";
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) line += "  (no line feed)";
    const size_t shown = 200;
    return line.size() > shown ? line.substr(0, shown) + "..." : line;
}

}  // namespace

testing::AssertionResult sameAsFile(const std::string& text, const std::string& path)
{
    if (!fileExists(path)) return testing::AssertionFailure() << path << ": no such file";
    const std::string expected = readFile(path);
    if (text == expected) return testing::AssertionSuccess();
    // The first differing byte, then the line that holds it.
    size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at]) ++at;
    size_t start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    start = at == 0 || start == std::string::npos ? 0 : start + 1;
    size_t line = 1;
    for (size_t i = 0; i < start; ++i) line += expected[i] == '\n';
    return testing::AssertionFailure() << path << ":" << line << ": first difference\n"
                                       << "  expected: " << lineOf(expected, start) << "\n"
                                       << "  actual:   " << lineOf(text, start);
}

std::string withoutNotKept(const std::string& err)
{
    std::string kept;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        // end now lies past the line feed, so kept lines retain theirs and a last line without one
        // is handled too.
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 9, "Warning: ") != 0) kept.append(err, at, end - at);
        at = end;
    }
    return kept;
}
