// The written bytes do not depend on the thread count: every writing mode and
// both TZK records read back, at -j1 and with several threads, on models large
// enough to be written in many pieces; errors in a TZK file alike.
#include <gtest/gtest.h>


#include "harness.h"

namespace {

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
        generateModel(model, dir.file("model.inc"));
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
    generateModel("-t 20000 -k smooth", dir.file("model.inc"));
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

namespace {

// A large TZK1 record as this program writes it (points in store order, four
// a line; records four a line), to be spelt unusually here and there.
struct Record {
    std::vector<std::string> points;  // "x,y,z,"
    std::vector<std::string> records;  // "i,j,k," or "i,n,j,m,k,l,"
    size_t flat = 0;
    std::string text() const
    {
        std::string s = "\"TZK1\",\n" + std::to_string(points.size()) + ",\n";
        for (size_t i = 0; i < points.size(); ++i) s += points[i] + (i % 4 == 3 ? "\n" : "");
        s += "\n" + std::to_string(flat) + "," + std::to_string(records.size() - flat) + ",\n";
        for (size_t i = 0; i < records.size(); ++i) s += records[i] + (i % 4 == 3 ? "\n" : "");
        return s + "\n";
    }
};

Record bigRecord()
{
    Record r;
    const int n = 40000;
    for (int i = 0; i < n; ++i)
        r.points.push_back(std::to_string(i / 100) + "." + std::to_string(i % 100 + 100) + "," +
                           std::to_string(i % 7) + ",1.5,");
    for (int i = 0; i + 2 < n; i += 2) r.records.push_back(std::to_string(i) + "," + std::to_string(i + 1) + "," +
                                                           std::to_string(i + 2) + ",");
    r.flat = r.records.size() / 2;
    for (size_t i = r.flat; i < r.records.size(); ++i) {
        int a = static_cast<int>(i % (n - 3));
        r.records[i] = std::to_string(a) + "," + std::to_string(a + 3) + "," + std::to_string(a + 1) + "," +
                       std::to_string(a + 3) + "," + std::to_string(a + 2) + "," + std::to_string(a + 3) + ",";
    }
    return r;
}

TEST(ThreadCounts, TzkTextNotSpeltPlainlyIsReadAsAtOneThread)
{
    TempDir dir;
    struct Case {
        const char* name;
        void (*change)(Record&);
    };
    const Case cases[] = {
        {"as written", [](Record&) {}},
        // Entries and records across lines, blanks, comments, signs and
        // exponents at places all over the record (inside pieces and near cuts).
        {"spelt otherwise",
         [](Record& r) {
             for (size_t i = 500; i < r.points.size(); i += 3001) r.points[i] = "\n 1.25 ,\n\n 2e0,  3 ,";
             for (size_t i = 77; i < r.points.size(); i += 5003) r.points[i] = "/* a */ 4,5,6, // b\n";
             for (size_t i = 1000; i < r.flat; i += 2999) r.records[i] = "\n 1 ,2\n,\n3,";
             for (size_t i = 9; i < r.flat; i += 4001) r.records[i] = "4 , 5,\t6,";
             for (size_t i = r.flat + 5; i < r.records.size(); i += 3001) r.records[i] = "\n1,\n2 ,3,4,\n5,6,";
         }},
        // Points out of order and repeated: the lookup takes over.
        {"out of order",
         [](Record& r) {
             for (size_t i = 30000; i < r.points.size(); i += 7) r.points[i] = r.points[i - 29000];
         }},
        {"an index out of range late",
         [](Record& r) { r.records[r.records.size() - 3] = "1,2,999999,"; }},
        {"a bad entry late", [](Record& r) { r.points[r.points.size() - 5] = "1,2,x,"; }},
        {"a bad entry early and an index out of range late",
         [](Record& r) {
             r.points[100] = "1,,2,";
             r.records[r.records.size() - 3] = "1,2,999999,";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r = bigRecord();
        c.change(r);
        writeFile(dir.file("in.tzk"), r.text() + r.text());
        for (const char* out : {"-p", "-x"}) {
            RunResult run = sameAtEveryThreadCount({"-c", out, "in.tzk"}, dir.path());
            if (&c < &cases[3]) {
                EXPECT_EQ(run.status, 0) << run.err;
            } else {
                EXPECT_EQ(run.status, 1) << run.err;
            }
        }
    }
}

}  // namespace
