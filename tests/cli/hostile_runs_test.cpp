// Hostile input and faults through the built program: huge and odd inputs,
// full devices, closed streams, signals, memory limits and file permissions.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"

#if defined(TRICRUNCH_ASAN) || defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

namespace {

const std::string triangleScene = "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n";
const std::string triangleTzk = "\"TZK1\",\n3,\n0,0,0,0,1,0,1,0,0,\n1,0,\n0,2,1,\n";

// Runs the program with `input` as its standard input file (-i).
RunResult runOnInput(const std::string& input, std::vector<std::string> options)
{
    options.push_back("-i");
    Launch l;
    l.args = options;
    l.stdinText = input;
    return launch(l);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Root ignores permission bits: such tests run as nobody, in a folder nobody can enter.
bool canDropRoot()
{
    return geteuid() == 0;
}

}  // namespace

// The huge inputs must be handled in linear time: tests/CMakeLists.txt gives
// these tests time limits far below what a quadratic step would need.
TEST(HostileInput, MillionNestedBraces)
{
    const size_t n = 1000000;
    const std::string open(n, '{'), close(n, '}');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        int status;
        std::string out;  // expected standard output when status is 0
        const char* err;  // part of standard error when status is 1
    };
    const std::vector<Case> cases = {
        {"in a triangle block", "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> " + open + close + " } }",
         {"-q"}, 0, triangleTzk, ""},
        {"in a mesh block", "mesh { " + open + " triangle { <0,0,0>, <1,0,0>, <0,1,0> } " + close + " }",
         {"-q"}, 0, triangleTzk, ""},
        {"left open in a triangle block", "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> " + open, {"-q"}, 1,
         "", "Missing '}'\n"},
        {"left open in a mesh block", "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } " + open, {"-q"}, 1,
         "", "No objects found\n"},
        {"closing only, under -m", triangleScene + close, {"-q", "-m"}, 1, "", "Unmatched '}'"},
        {"in a patch block",
         "bicubic_patch { " + open + repeated("<1,2,3> ", 16) + close + " }", {"-q", "-b"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runOnInput(c.text, c.options);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0 && !c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.status == 0 && c.out.empty()) {
            EXPECT_TRUE(contains(r.out, "\"TZK2\",\n1,\n1,2,3,\n1,\n"));
        }
        if (c.status == 1) {
            EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        }
    }
}

TEST(HostileInput, HundredMegabyteLineWithoutLineFeed)
{
    const size_t size = 100u << 20;
    struct Case {
        const char* name;
        std::string text;
    };
    // A word the tokenizer must gather and drop, and raw characters of a
    // skipped block; the triangle around them must still come through.
    std::vector<Case> cases(2);
    cases[0] = {"one word", "mesh { " + std::string(size, 'a') + " triangle { <0,0,0>, <1,0,0>, <0,1,0> } }"};
    cases[1] = {"inside a skipped block",
                "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> texture { " + std::string(size, 'x') + " } } }"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runOnInput(c.text, {"-q"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, triangleTzk);
    }
}

TEST(HostileInput, HugeCountsInTinyFiles)
{
    // Counts promise far more than the file holds: the readers must fail at
    // the end of the input, not try to allocate what the counts say.
    const std::vector<std::string> files = {
        "\"TZK3\",-1,",  // ten bytes: the count reads as 4294967295
        "\"TZK1\",4294967295,",
        "\"TZK2\",-1,",
        "\"TZK1\",0,4294967295,4294967295,",
        "\"TZK3\",0,4294967295,4294967295,",
        "\"TZK2\",0,9223372036854775807,",
        "\"TZK1\",1,0,0,0,99999999999999999999,1,",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TempDir dir;
        writeFile(dir.file("in.tzk"), file);
        Launch l;
        l.args = {"-c", dir.file("in.tzk")};
#ifndef UNDER_ASAN
        l.addressSpace = 256u << 20;
#endif
        RunResult r = launch(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "Error at line") || contains(r.err, "Invalid vector")) << r.err;
        EXPECT_TRUE(contains(r.err, "No objects found\n")) << r.err;
    }
}

// Scenes of many small meshes are ordinary (one mesh per part): memory must
// follow the triangles read, with a small constant per mesh, not a reserve.
TEST(HostileInput, ManySmallMeshesStaySmall)
{
#ifdef UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer's own memory hides the program's";
#else
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        long limitMiB;
    };
    std::string scene, tzk, thirties;
    for (int i = 0; i < 40000; ++i) {
        const std::string x = std::to_string(i), next = std::to_string(i + 1);
        scene += "mesh { triangle { <" + x + ",0,0>, <" + next + ",0,0>, <" + x + ",1,0> } }\n";
        if (i < 20000) tzk += "\"TZK1\",\n3,\n" + x + ",0,0," + next + ",0,0," + x + ",1,0,\n1,0,\n0,1,2,\n";
    }
    // Meshes of 30 triangles, some 50 points each: the parallel reader once
    // gave each of them its partitions' tables and stores (145 MB here; one
    // thread takes 59).
    for (int m = 0; m < 10000; ++m) {
        const std::string x = std::to_string(m);
        thirties += "mesh {\n";
        for (int t = 0; t < 30; ++t)
            thirties += " triangle { <" + x + "," + std::to_string(t % 10) + ",0>, <" + x + "," +
                        std::to_string((t + 1) % 10) + ",1>, <" + std::to_string((m * 31 + t) % 997) + ",0," +
                        std::to_string(t % 7) + "> }\n";
        thirties += "}\n";
    }
    const std::vector<Case> cases = {
        {"40,000 one-triangle meshes", scene, {"-q"}, 200},
        {"20,000 one-triangle TZK1 records", tzk, {"-q", "-c"}, 200},
        {"10,000 meshes of 30 triangles, on threads", thirties, {"-q", "-j8"}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runOnInput(c.text, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LT(r.peakKiB, c.limitMiB * 1024);
    }
#endif
}

TEST(HostileInput, NumbersOutOfRange)
{
    // 1e999 reads as an infinity and 1e-999 as 0, as strtod gives them; the
    // TZK text then spells "inf", which is no number when read back.
    const std::string scene =
        "mesh { triangle { <1e999, 0, 0>, <-1e999, 1, 0>, <1e-999, 0e0, 1> } }\n";
        RunResult r = runOnInput(scene, {"-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"TZK1\",\n3,\n-inf,1,0,0,0,1,inf,0,0,\n1,0,\n2,0,1,\n");

    RunResult back = runOnInput(r.out, {"-q", "-c"});
    EXPECT_EQ(back.status, 1);
    EXPECT_TRUE(contains(back.err, "No objects found\n")) << back.err;

    // Processing that meets the infinities must not fail either.
    for (std::vector<std::string> options :
         {std::vector<std::string>{"-q", "-r5", "-d", "-e0.1"}, {"-q", "-x"}, {"-q", "-p2"}}) {
        SCOPED_TRACE(options[1]);
        r = runOnInput(scene, options);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    TempDir dir;
    writeFile(dir.file("in.inc"), scene);
    r = runTool({"-q", dir.file("in.inc"), "-c", "-b5", "-r1,0,0,0,1,1,1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "nan")) << r.out;

    // Infinite normals turn into nan under -n; many of them go through one sort.
    std::string smooth = "mesh {\n";
    for (int i = 0; i < 64; ++i)
        smooth += "smooth_triangle { <0,0," + std::to_string(i) + ">, <" + (i % 3 ? "1e999" : "1") + ",0," +
                  std::to_string(i % 5) + ">, <1,0,0>, <0,-1e999," + std::to_string(i) + ">, <0,1,0>, <" +
                  std::to_string(i) + ",0,1> }\n";
    smooth += "}\n";
    for (std::vector<std::string> options : {std::vector<std::string>{"-q", "-n"}, {"-q", "-n", "-x"},
                                             {"-q", "-n", "-o"}, {"-q", "-n", "-e0.5"}, {"-q", "-o"}}) {
        SCOPED_TRACE(options.back());
        r = runOnInput(smooth, options);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(HostileInput, NulAndHighBytesBetweenTokens)
{
    const std::string clean = "mesh { smooth_triangle { <0,0,0>, <0,0,1>, <1,0,0>, <0,0,1>, <0,1,0>, <0,0,1> } }\n";
    std::string noisy;
    const std::string noise("\0\x80\xff\xc3\xa9\x7f", 6);
    for (char c : clean) {
        noisy += c;
        if (c == ' ' || c == ',') noisy += noise;
    }
        RunResult expected = runOnInput(clean, {"-q"});
    ASSERT_EQ(expected.status, 0);
    RunResult r = runOnInput(noisy, {"-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);

    // The same noise between the fields of the TZK text it became.
    std::string tzk;
    for (char c : expected.out) {
        tzk += c;
        if (c == ',' || c == '\n') tzk += noise;
    }
    RunResult cleanRead = runOnInput(expected.out, {"-q", "-c"});
    ASSERT_EQ(cleanRead.status, 0);
    RunResult again = runOnInput(tzk, {"-q", "-c"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, cleanRead.out);
}

TEST(HostileInput, RoundingAtTheLimitOfDoubles)
{
    // 1e300 times 1e308 is no longer finite: such values stay as they are.
        RunResult r = runOnInput("mesh { triangle { <1e300, 0, 0>, <-1e300, 1, 0>, <0.5, 1e300, 1> } }\n",
                             {"-q", "-r308"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"TZK1\",\n3,\n-1e+300,1,0,0.5,1e+300,1,1e+300,0,0,\n1,0,\n2,0,1,\n");
}

TEST(Faults, FullDevice)
{
    TempDir dir;
    writeFile(dir.file("in.inc"), triangleScene);
    Launch l;
    l.cwd = dir.path();
    l.args = {"-q", "-y", "in.inc", "/dev/full"};
    RunResult r = launch(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write /dev/full: No space left on device\n");

    l.args = {"-q", "in.inc"};
    l.stdoutPath = "/dev/full";
    r = launch(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write standard output: No space left on device\n");
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"in.inc"});
    EXPECT_EQ(readFile(dir.file("in.inc")), triangleScene);
}

TEST(Faults, ExistingOutputSurvivesFailedRuns)
{
    TempDir dir;
    const std::string precious = "precious\n";
    writeFile(dir.file("good.inc"), triangleScene);
    writeFile(dir.file("bad.inc"), "mesh { triangle { <0,0,0> <1,0> } }");
    writeFile(dir.file("out.tzk"), precious);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
        int status;
    };
    writeFile(dir.file("answer"), "n\n");
    const std::vector<Case> cases = {
        {"failed read", {"-y", "bad.inc", "out.tzk"}, "/dev/null", 1},
        {"declined overwrite", {"good.inc", "out.tzk"}, dir.file("answer"), 0},
        {"no answer", {"good.inc", "out.tzk"}, "/dev/null", 1},
        {"invalid transformation", {"-y", "good.inc", "out.tzk", "-zz"}, "/dev/null", 1},
        {"read error", {"-y", "/proc/self/mem", "out.tzk"}, "/dev/null", 1},
        {"empty input", {"-y", "/dev/null", "out.tzk"}, "/dev/null", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.cwd = dir.path();
        l.args = c.args;
        l.stdinPath = c.stdinPath;
        RunResult r = launch(l);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 1) {
            EXPECT_FALSE(r.err.empty());
        }
        EXPECT_EQ(readFile(dir.file("out.tzk")), precious);
        EXPECT_EQ(listFolder(dir.path()).size(), 4u);
    }
    Launch l;
    l.cwd = dir.path();
    l.args = {"-y", "/proc/self/mem", "out.tzk"};
    EXPECT_TRUE(contains(launch(l).err, "Can't read /proc/self/mem: Input/output error\n"));

    // Through a symbolic link: the file it names is replaced only by a run
    // that succeeds, and the link stays a link.
    ASSERT_EQ(symlink("out.tzk", dir.file("link.tzk").c_str()), 0);
    l.args = {"-q", "-y", "bad.inc", "link.tzk"};
    EXPECT_EQ(launch(l).status, 1);
    EXPECT_EQ(readFile(dir.file("out.tzk")), precious);
    l.args = {"-q", "-y", "good.inc", "link.tzk"};
    EXPECT_EQ(launch(l).status, 0);
    EXPECT_EQ(readFile(dir.file("out.tzk")), triangleTzk);
    struct stat info {};
    ASSERT_EQ(lstat(dir.file("link.tzk").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(listFolder(dir.path()).size(), 5u);
}

// Whether the process has a file open in the folder (named or not yet).
bool holdsFileIn(pid_t pid, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : listFolder(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) == 0) return true;
    }
    return false;
}

TEST(Faults, SignalsLeaveNoTemporaryFile)
{
    signal(SIGPIPE, SIG_IGN);
    // SIGKILL cannot be caught: only an unnamed file leaves nothing then.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        writeFile(dir.file("out.tzk"), "old\n");
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        Launch l;
        l.cwd = dir.path();
        l.args = {"-q", "-y", "-i", "out.tzk"};
        l.stdinFd = pipeEnds[0];
        Child child(l);
        close(pipeEnds[0]);
        // Half a mesh, then the input stays open: the run waits for more.
        std::string part = "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n";
        ASSERT_EQ(write(pipeEnds[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
        // The output is open (as an unnamed file, or under a temporary name).
        bool temporary = false, named = false;
        for (int i = 0; i < 500 && !temporary; ++i) {
            named = listFolder(dir.path()).size() == 2;
            temporary = named || holdsFileIn(child.pid(), dir.path());
            if (!temporary) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(temporary);
        kill(child.pid(), sig);
        RunResult r = child.wait();
        close(pipeEnds[1]);
        EXPECT_EQ(r.status, 128 + sig);
        if (sig == SIGKILL) {
            // Where the file system has unnamed files, the output is one.
            const int probe = open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
            if (probe >= 0) close(probe);
            EXPECT_EQ(named, probe < 0);
            if (named) continue;
        }
        EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"out.tzk"});
        EXPECT_EQ(readFile(dir.file("out.tzk")), "old\n");
    }
}

TEST(Faults, OutOfMemory)
{
#ifdef UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#else
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    writeFile(dir.file("out.tzk"), "old\n");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    Launch l;
    l.cwd = dir.path();
    l.args = {"-q", "-y", "-i", "out.tzk"};
    l.stdinFd = pipeEnds[0];
    l.addressSpace = 64u << 20;
    Child child(l);
    close(pipeEnds[0]);
    // One endless word: the tokenizer must hold it all, until memory runs out.
    const std::string start = "mesh { ";
    ASSERT_EQ(write(pipeEnds[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    const std::string chunk(1 << 16, 'a');
    for (size_t sent = 0; sent < (size_t{1} << 30);) {
        ssize_t n = write(pipeEnds[1], chunk.data(), chunk.size());
        if (n <= 0) break;  // the program has ended
        sent += static_cast<size_t>(n);
    }
    close(pipeEnds[1]);
    RunResult r = child.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out of memory\n");
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"out.tzk"});
    EXPECT_EQ(readFile(dir.file("out.tzk")), "old\n");
#endif
}

TEST(Faults, PermissionsAndFolders)
{
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    writeFile(dir.file("in.inc"), triangleScene);
    writeFile(dir.file("secret.inc"), triangleScene);
    writeFile(dir.file("bad.inc"), "mesh { triangle { <0,0,0> } }");
    chmod(dir.file("bad.inc").c_str(), 0644);
    chmod(dir.file("in.inc").c_str(), 0644);
    chmod(dir.file("secret.inc").c_str(), 0);
    mkdir(dir.file("locked").c_str(), 0555);
    writeFile(dir.file("locked/out.tzk"), "old\n");
    chmod(dir.file("locked/out.tzk").c_str(), 0666);
    mkdir(dir.file("folder").c_str(), 0777);

    Launch l;
    l.cwd = dir.path();
    l.asNobody = canDropRoot();
    l.args = {"-q", "secret.inc"};
    RunResult r = launch(l);
    if (r.status >= 125) GTEST_SKIP() << "the program cannot be run without root's rights here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open secret.inc: Permission denied\n");

    l.args = {"-q", "in.inc", "locked/new.tzk"};
    r = launch(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't create locked/new.tzk: Permission denied\n");

    // An existing file in a folder that takes no new files: replaced only by a
    // run that succeeds.
    l.args = {"-q", "-y", "bad.inc", "locked/out.tzk"};
    r = launch(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir.file("locked/out.tzk")), "old\n");
    l.args = {"-q", "-y", "in.inc", "locked/out.tzk"};
    r = launch(l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("locked/out.tzk")), triangleTzk);
    EXPECT_EQ(listFolder(dir.file("locked")), std::vector<std::string>{"out.tzk"});

    l.args = {"-q", "-y", "in.inc", "folder"};
    r = launch(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't create folder: Is a directory\n");
    EXPECT_TRUE(listFolder(dir.file("folder")).empty());
    l.args = {"-q", "folder"};
    r = launch(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open folder: Is a directory\n");
}

TEST(Faults, ClosedStandardStreams)
{
    TempDir dir;
    writeFile(dir.file("in.inc"), triangleScene);
    Launch l;
    l.cwd = dir.path();

    l.args = {"-q", "in.inc"};
    l.stdoutPath = "-";
    RunResult r = launch(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write standard output: Bad file descriptor\n");
    EXPECT_EQ(readFile(dir.file("in.inc")), triangleScene);

    // The status text has nowhere to go; it must not land in the output file,
    // which would otherwise be the first file opened.
    l.stdoutPath.clear();
    l.closeStderr = true;
    l.stdinPath = dir.file("in.inc");
    l.args = {"-y", "-i", "out.tzk", "-b-"};
    r = launch(l);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.tzk")), triangleTzk);

    l.closeStderr = false;
    l.stdinPath.clear();
    l.args = {"-q", "-i"};
    r = launch(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read standard input: Bad file descriptor\n");

    // A folder as standard input: the read error alone, in either reader.
    l.stdinPath = dir.path();
    for (const char* option : {"-q", "-b"}) {
        l.args = {option, "-i"};
        r = launch(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't read standard input: Is a directory\n");
    }
}
