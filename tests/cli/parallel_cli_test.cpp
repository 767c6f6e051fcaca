// The written bytes do not depend on the thread count: every writing mode and
// both TZK records read back, at -j1 and with several threads, on models large
// enough to be written in many pieces; errors in a TZK file alike.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"

namespace {

void generate(const std::string& flags, const std::string& path)
{
    Launch l;
    l.program = MESHGEN_BIN;
    std::istringstream words(flags);
    for (std::string word; words >> word;) l.args.push_back(word);
    l.stdoutPath = path;
    RunResult r = launch(l);
    ASSERT_EQ(r.status, 0) << flags << ": " << r.err;
}

// Runs args at -j1 and at each other count; all must agree on status, output
// and messages. Returns the -j1 run.
RunResult sameAtEveryThreadCount(const std::vector<std::string>& args, const std::string& cwd)
{
    auto at = [&](const char* threads) {
        std::vector<std::string> a{threads};
        a.insert(a.end(), args.begin(), args.end());
        return runTool(a, "", cwd);
    };
    RunResult serial = at("-j1");
    for (const char* threads : {"-j3", "-j8"}) {
        RunResult parallel = at(threads);
        EXPECT_EQ(parallel.status, serial.status) << threads;
        EXPECT_TRUE(parallel.out == serial.out) << threads << ": output differs";
        EXPECT_EQ(parallel.err, serial.err) << threads;
    }
    return serial;
}

TEST(ThreadCounts, EveryWritingModeAndTzkReadingGiveTheSameBytes)
{
    // Mixed meshes make the TZK1 and mesh2 lines uneven across pieces.
    const char* models[] = {"-t 30000 -k mixed -m 2", "-t 20000 -k flat", "-t 9000 -k smooth"};
    const std::vector<std::vector<std::string>> modes = {{}, {"-x"}, {"-p"}, {"-p2"}, {"-o"}, {"-r3", "-p"}};
    for (const char* model : models) {
        SCOPED_TRACE(model);
        TempDir dir;
        generate(model, dir.file("model.inc"));
        for (const auto& mode : modes) {
            std::vector<std::string> args = mode;
            args.push_back("model.inc");
            RunResult r = sameAtEveryThreadCount(args, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
        }
        for (const char* record : {"", "-x"}) {
            std::string tzk = std::string("model") + record + ".tzk";
            std::vector<std::string> write{"-q", "-y"};
            if (*record) write.push_back(record);
            write.insert(write.end(), {"model.inc", tzk});
            ASSERT_EQ(runTool(write, "", dir.path()).status, 0);
            for (const char* out : {"", "-p", "-p2", "-x"}) {
                std::vector<std::string> args{"-c"};
                if (*out) args.push_back(out);
                args.push_back(tzk);
                RunResult r = sameAtEveryThreadCount(args, dir.path());
                EXPECT_EQ(r.status, 0) << r.err;
            }
        }
    }
}

TEST(ThreadCounts, AnErrorInATzkFileIsReportedAtItsLine)
{
    TempDir dir;
    generate("-t 20000 -k smooth", dir.file("model.inc"));
    ASSERT_EQ(runTool({"-q", "-y", "model.inc", "model.tzk"}, "", dir.path()).status, 0);
    const std::string tzk = readFile(dir.file("model.tzk"));
    // Line n (counted from 1) of the file replaced.
    auto withLine = [&](size_t n, const std::string& text) {
        size_t begin = 0;
        for (size_t i = 1; i < n; ++i) begin = tzk.find('\n', begin) + 1;
        size_t end = tzk.find('\n', begin);
        return tzk.substr(0, begin) + text + tzk.substr(end);
    };
    size_t lines = 0;
    for (char c : tzk) lines += c == '\n';
    struct Case {
        size_t line;
        std::string text;
        std::string err;
    };
    // Late in the records, and inside the point list.
    const Case late{lines - 2, "1,2,3,4,5,999999999,",
                    "Error at line " + std::to_string(lines - 2) +
                        ": point index 999999999 refers to no entry of the point list\n"};
    const Case early{500, "1,2,x,", "Invalid vector at line 500\n"};
    for (const Case& c : {late, early}) {
        SCOPED_TRACE(c.line);
        writeFile(dir.file("bad.tzk"), withLine(c.line, c.text));
        RunResult r = sameAtEveryThreadCount({"-q", "-c", "-p", "bad.tzk"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Both: the first in the file is the one reported.
    std::string both = withLine(late.line, late.text);
    size_t begin = 0;
    for (size_t i = 1; i < early.line; ++i) begin = both.find('\n', begin) + 1;
    both = both.substr(0, begin) + early.text + both.substr(both.find('\n', begin));
    writeFile(dir.file("both.tzk"), both);
    RunResult r = sameAtEveryThreadCount({"-q", "-c", "-p", "both.tzk"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(early.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("999999999"), std::string::npos) << r.err;
}

}  // namespace
