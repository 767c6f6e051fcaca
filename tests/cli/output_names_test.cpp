// Output names that could mean another file than a plain one: standard stream
// names, links, the input itself, files that must keep their identity.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace {

const std::string scene = "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n";
const std::string tzk = "\"TZK1\",\n3,\n0,0,0,0,1,0,1,0,0,\n1,0,\n0,2,1,\n";
const std::string broken = "mesh { triangle { <0,0,0> } }\n";

// A scene whose TZK text takes about `bytes` bytes: triangles of distinct points.
std::string largeScene(size_t bytes)
{
    std::string text = "mesh {\n";
    for (size_t i = 0; text.size() < bytes; ++i) {
        std::string a = std::to_string(i) + ".25";
        text += "triangle { <" + a + ",1.5,2.5>, <" + a + ",3.5,4.5>, <" + a + ",5.5,6.5> }\n";
    }
    return text + "}\n";
}

struct stat statOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Root ignores permission bits; these cases run as nobody, and are skipped
// where the test cannot drop root's rights (not root, or no such user).
bool runsAsRoot()
{
    return geteuid() == 0;
}

// Whether a child of `pid` waits for an flock (a "->" line of /proc/locks).
bool waitsForLock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    std::string tag = " ";
    tag += std::to_string(pid);
    tag += ' ';
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(tag) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(OutputNames, StandardStreamNamesWriteToTheStream)
{
    // `tricrunch -y in.inc /dev/stdout >> log` appends to the log.
    TempDir dir;
    writeFile(dir.file("in.inc"), scene);
    for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(name);
        writeFile(dir.file("log"), "log\n");
        Launch l;
        l.cwd = dir.path();
        l.args = {"-q", "-y", "in.inc", name};
        l.stdoutPath = dir.file("log");
        l.appendStdout = true;
        RunResult r = launch(l);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file("log")), "log\n" + tzk);
        EXPECT_EQ(listFolder(dir.path()).size(), 2u);
    }
    // Standard error named: the text joins the messages there.
    Launch l;
    l.cwd = dir.path();
    l.args = {"-y", "in.inc", "/dev/stderr"};
    RunResult r = launch(l);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Found mesh with 1 triangles and 3 points.\n" + tzk);
}

TEST(OutputNames, OutputThatIsTheInputIsRefused)
{
    TempDir dir;
    writeFile(dir.file("in.inc"), scene);
    ASSERT_EQ(symlink("in.inc", dir.file("soft.inc").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.inc").c_str(), dir.file("hard.inc").c_str()), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
    };
    const std::vector<Case> cases = {
        {"another spelling", {"-y", "in.inc", "./in.inc"}, "/dev/null"},
        {"symbolic link", {"-y", "in.inc", "soft.inc"}, "/dev/null"},
        {"hard link", {"-y", "hard.inc", "in.inc"}, "/dev/null"},
        {"standard input named", {"-y", "-i", "/dev/stdin"}, dir.file("in.inc")},
        {"standard input linked", {"-y", "-i", "soft.inc"}, dir.file("in.inc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.cwd = dir.path();
        l.args = c.args;
        l.stdinPath = c.stdinPath;
        RunResult r = launch(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Source and destination files must be different.\n");
        EXPECT_EQ(readFile(dir.file("in.inc")), scene);
        EXPECT_EQ(listFolder(dir.path()).size(), 3u);
    }
}

// A target reached through a link, with other hard links, or someone else's is
// written into (only after success), so it stays the same file.
TEST(OutputNames, TargetsKeepTheirIdentity)
{
    struct Case {
        const char* name;
        const char* output;  // what the run is given; the target is out.tzk
        bool rootOnly;
    };
    const Case cases[] = {
        {"symbolic link", "link.tzk", false},
        {"hard link", "out.tzk", false},
        {"someone else's file", "out.tzk", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && !runsAsRoot()) continue;  // only root can hand a file to another user
        TempDir dir;
        writeFile(dir.file("in.inc"), scene);
        writeFile(dir.file("bad.inc"), broken);
        writeFile(dir.file("out.tzk"), "old\n");
        chmod(dir.file("out.tzk").c_str(), 0640);
        size_t files = 3;
        if (std::string(c.name) == "symbolic link") {
            ASSERT_EQ(symlink("out.tzk", dir.file("link.tzk").c_str()), 0);
            ++files;
        } else if (std::string(c.name) == "hard link") {
            ASSERT_EQ(link(dir.file("out.tzk").c_str(), dir.file("other.tzk").c_str()), 0);
            ++files;
        } else {
            ASSERT_EQ(chown(dir.file("out.tzk").c_str(), 65534, 65534), 0);
        }
        const struct stat before = statOf(dir.file("out.tzk"));
        Launch l;
        l.cwd = dir.path();
        l.args = {"-q", "-y", "bad.inc", c.output};
        EXPECT_EQ(launch(l).status, 1);
        EXPECT_EQ(readFile(dir.file("out.tzk")), "old\n");
        l.args = {"-q", "-y", "in.inc", c.output};
        RunResult r = launch(l);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file("out.tzk")), tzk);
        const struct stat after = statOf(dir.file("out.tzk"));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (std::string(c.name) == "hard link") {
            EXPECT_EQ(readFile(dir.file("other.tzk")), tzk);
        }
        if (std::string(c.name) == "symbolic link") {
            EXPECT_TRUE(S_ISLNK(statOf(dir.file("link.tzk")).st_mode));
        }
        EXPECT_EQ(listFolder(dir.path()).size(), files);
    }
}

TEST(OutputNames, DanglingLinkGetsItsFileOnlyFromASuccessfulRun)
{
    TempDir dir;
    writeFile(dir.file("in.inc"), scene);
    writeFile(dir.file("bad.inc"), broken);
    ASSERT_EQ(symlink("made.tzk", dir.file("link.tzk").c_str()), 0);
    Launch l;
    l.cwd = dir.path();
    l.args = {"-q", "-y", "bad.inc", "link.tzk"};
    EXPECT_EQ(launch(l).status, 1);
    EXPECT_FALSE(fileExists(dir.file("made.tzk")));
    EXPECT_EQ(listFolder(dir.path()).size(), 3u);
    l.args = {"-q", "-y", "in.inc", "link.tzk"};
    EXPECT_EQ(launch(l).status, 0);
    EXPECT_EQ(readFile(dir.file("made.tzk")), tzk);
    EXPECT_TRUE(S_ISLNK(statOf(dir.file("link.tzk")).st_mode));

    // Into a folder that does not exist, through a chain of two links: refused
    // before reading, as a plain name in a missing folder is (the input's
    // error never shows).
    ASSERT_EQ(symlink("missing/out.tzk", dir.file("far.tzk").c_str()), 0);
    ASSERT_EQ(symlink("far.tzk", dir.file("chain.tzk").c_str()), 0);
    for (const char* name : {"far.tzk", "chain.tzk"}) {
        l.args = {"-y", "bad.inc", name};
        RunResult r = launch(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Can't create ") + name + ": No such file or directory\n");
    }
}

TEST(OutputNames, LongNamesGetAShortTemporaryName)
{
    // The longest name a folder takes; a temporary name built from it would not fit.
    TempDir dir;
    writeFile(dir.file("in.inc"), scene);
    writeFile(dir.file("bad.inc"), broken);
    const std::string name(255 - 4, 'n');
    for (const std::string& out : {name + ".tzk", name.substr(0, 240)}) {
        Launch l;
        l.cwd = dir.path();
        l.args = {"-q", "-y", "bad.inc", out};
        EXPECT_EQ(launch(l).status, 1);
        EXPECT_EQ(listFolder(dir.path()).size(), 2u);  // no file, not even an empty one
        l.args = {"-q", "-y", "in.inc", out};
        EXPECT_EQ(launch(l).status, 0);
        EXPECT_EQ(readFile(dir.file(out)), tzk);
        writeFile(dir.file(out), "old\n");
        l.args = {"-q", "-y", "bad.inc", out};
        EXPECT_EQ(launch(l).status, 1);
        EXPECT_EQ(readFile(dir.file(out)), "old\n");
        EXPECT_EQ(listFolder(dir.path()).size(), 3u);
        unlink(dir.file(out).c_str());
    }
}

// Permission bits count only for a user other than root.
TEST(OutputNames, AsAnotherUser)
{
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    writeFile(dir.file("in.inc"), scene);
    writeFile(dir.file("bad.inc"), broken);
    chmod(dir.file("in.inc").c_str(), 0644);
    chmod(dir.file("bad.inc").c_str(), 0644);
    // Read-only, in a folder nobody may write to: refused as the shell would.
    mkdir(dir.file("mine").c_str(), 0777);
    writeFile(dir.file("mine/ro.tzk"), "old\n");
    chmod(dir.file("mine/ro.tzk").c_str(), 0444);
    // Only root can give the file away; without root the test skips below.
    if (chown(dir.file("mine/ro.tzk").c_str(), 65534, 65534) != 0 && runsAsRoot()) FAIL() << strerror(errno);
    // Root's file in a sticky folder: nobody may write it but not rename over it.
    mkdir(dir.file("sticky").c_str(), 01777);
    chmod(dir.file("sticky").c_str(), 01777);
    writeFile(dir.file("sticky/out.tzk"), "old\n");
    chmod(dir.file("sticky/out.tzk").c_str(), 0666);
    // A folder that takes no new files, with TMPDIR unusable.
    mkdir(dir.file("locked").c_str(), 0555);
    writeFile(dir.file("locked/out.tzk"), "old\n");
    chmod(dir.file("locked/out.tzk").c_str(), 0666);

    Launch l;
    l.cwd = dir.path();
    l.asNobody = runsAsRoot();
    l.env = {"TMPDIR=/nonexistent"};
    l.args = {"-q", "-y", "in.inc", "mine/ro.tzk"};
    RunResult r = launch(l);
    if (!runsAsRoot()) GTEST_SKIP() << "needs root, to run as nobody";
    if (r.status >= 125) GTEST_SKIP() << "nobody cannot run the program here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't create mine/ro.tzk: Permission denied\n");
    EXPECT_EQ(readFile(dir.file("mine/ro.tzk")), "old\n");

    for (const char* out : {"sticky/out.tzk", "locked/out.tzk"}) {
        SCOPED_TRACE(out);
        l.args = {"-q", "-y", "bad.inc", out};
        EXPECT_EQ(launch(l).status, 1);
        EXPECT_EQ(readFile(dir.file(out)), "old\n");
        l.args = {"-q", "-y", "in.inc", out};
        r = launch(l);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file(out)), tzk);
        EXPECT_EQ(statOf(dir.file(out)).st_uid, 0u);
    }
    EXPECT_EQ(listFolder(dir.file("sticky")), std::vector<std::string>{"out.tzk"});
    EXPECT_EQ(listFolder(dir.file("locked")), std::vector<std::string>{"out.tzk"});
}

// The copy into a target that keeps its identity: it waits for readers holding
// the lock, and a signal in the middle of it is reported.
TEST(OutputNames, StagedCopyLocksAndReportsInterruption)
{
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    writeFile(dir.file("in.inc"), largeScene(20000));
    writeFile(dir.file("out.tzk"), "old\n");
    ASSERT_EQ(link(dir.file("out.tzk").c_str(), dir.file("other.tzk").c_str()), 0);
    const std::string text = runTool({"-q", dir.file("in.inc")}).out;
    ASSERT_GT(text.size(), 10000u);
    for (bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "file size limit met in the copy" : "lock released");
        writeFile(dir.file("out.tzk"), "old\n");
        int reader = open(dir.file("out.tzk").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(flock(reader, LOCK_SH), 0);
        Launch l;
        l.cwd = dir.path();
        l.args = {"-q", "-y", "in.inc", "out.tzk"};
        Child child(l);
        bool waiting = false;
        for (int i = 0; i < 1000 && !waiting; ++i) {
            waiting = waitsForLock(child.pid());
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(waiting);
        EXPECT_EQ(readFile(dir.file("out.tzk")), "old\n");
        if (interrupt) {
            rlimit small{1000, 1000};
            ASSERT_EQ(prlimit(child.pid(), RLIMIT_FSIZE, &small, nullptr), 0);
        }
        close(reader);
        RunResult r = child.wait();
        if (interrupt) {
            EXPECT_EQ(r.status, 128 + SIGXFSZ);
            EXPECT_EQ(r.err, "Can't write out.tzk: interrupted while copying, the file is incomplete\n");
            EXPECT_EQ(readFile(dir.file("out.tzk")).size(), 1000u);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readFile(dir.file("other.tzk")), text);
        }
        EXPECT_EQ(listFolder(dir.path()).size(), 3u);
    }
}

// The copy checks the room on the target's file system before it cuts the target.
TEST(OutputNames, StagedCopyNeedsRoomFirst)
{
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    // A file system of 64 KiB of this test's own; the whole process moves into
    // a mount namespace of its own for it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs a mount namespace of its own (root): " << strerror(errno);
    const std::string small = dir.file("small");
    mkdir(small.c_str(), 0755);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0777"), 0) << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    writeFile(dir.file("in.inc"), largeScene(300000));
    chmod(dir.file("in.inc").c_str(), 0644);
    writeFile(small + "/out.tzk", "old\n");
    chmod((small + "/out.tzk").c_str(), 0666);
    ASSERT_EQ(symlink("small/out.tzk", dir.file("link.tzk").c_str()), 0);
    mkdir((small + "/locked").c_str(), 0555);
    writeFile(small + "/locked/out.tzk", "old\n");
    chmod((small + "/locked/out.tzk").c_str(), 0666);

    struct Case {
        const char* output;
        std::string target;
        bool asNobody;
    };
    const Case cases[] = {
        {"link.tzk", small + "/out.tzk", false},
        {"small/locked/out.tzk", small + "/locked/out.tzk", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        Launch l;
        l.cwd = dir.path();
        l.asNobody = c.asNobody;
        l.args = {"-q", "-y", "in.inc", c.output};
        RunResult r = launch(l);
        if (r.status >= 125) continue;  // nobody cannot be run here
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Can't write ") + c.output + ": No space left on device\n");
        EXPECT_EQ(readFile(c.target), "old\n");
    }
}

// No temporary file anywhere (a folder that takes no new files, TMPDIR and the
// system's folder unusable): the target itself, cut to the length written.
TEST(OutputNames, WithoutAnyTemporaryFileTheTargetIsCutOnlyAfterReading)
{
    if (!runsAsRoot() || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs root, for a mount namespace of its own and to run as nobody";
    // The build may lie under the folder about to be covered: the program runs
    // from a copy inside the new one.
    const std::string program = readFile(TRICRUNCH_BIN);
    ASSERT_FALSE(program.empty());
    // A system temporary folder of this test's own that only root may write to.
    const std::string options = "size=" + std::to_string(program.size() + (size_t{4} << 20)) + ",mode=0755";
    ASSERT_EQ(mount("tmpfs", P_tmpdir, "tmpfs", 0, options.c_str()), 0) << strerror(errno);
    struct Unmount {
        ~Unmount() { umount2(P_tmpdir, MNT_DETACH); }
    } unmount;
    const std::string base = std::string(P_tmpdir) + "/t";
    mkdir(base.c_str(), 0755);
    mkdir((base + "/locked").c_str(), 0555);
    writeFile(base + "/in.inc", scene);
    writeFile(base + "/bad.inc", broken);
    const std::string target = base + "/locked/out.tzk";
    const std::string old(1000, 'o');
    writeFile(target, old);
    chmod(target.c_str(), 0666);

    writeFile(base + "/tricrunch", program);
    chmod((base + "/tricrunch").c_str(), 0755);

    Launch l;
    l.program = base + "/tricrunch";
    l.cwd = base;
    l.asNobody = true;
    l.env = {"TMPDIR=/nonexistent"};
    l.args = {"-q", "-y", "bad.inc", "locked/out.tzk"};
    RunResult r = launch(l);
    if (r.status >= 125) GTEST_SKIP() << "nobody cannot run the program here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(target), old);
    l.args = {"-q", "-y", "in.inc", "locked/out.tzk"};
    r = launch(l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(target), tzk);
    EXPECT_EQ(listFolder(base + "/locked"), std::vector<std::string>{"out.tzk"});
}
