// The progress line of long runs: drawn on a terminal (a pseudo-terminal made
// by script(1)), erased before status text, and absent when stderr is a file.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// What script(1) shows of a shell command run on its pseudo-terminal.
RunResult onTerminal(const std::string& command)
{
    Launch l;
    l.program = "script";
    l.args = {"-qec", command, "/dev/null"};
    return launch(l);
}

// A model of more than 32 MiB, made once for the tests here.
const std::string& bigModel()
{
    static TempDir dir;
    static const std::string model = [] {
        std::string path = dir.file("big.inc");
        Launch generate;
        generate.program = MESHGEN_BIN;
        generate.args = {"-t", "200000"};
        generate.stdoutPath = path;
        EXPECT_EQ(launch(generate).status, 0);
        return path;
    }();
    return model;
}

TEST(Progress, OnlyOnATerminal)
{
    if (onTerminal("true").status == 127) GTEST_SKIP() << "script(1) is missing";
    const std::string& model = bigModel();
    std::string tool = TRICRUNCH_BIN;

    std::string shown = onTerminal(tool + " -x " + model + " > /dev/null").out;
    EXPECT_NE(shown.find("\rReading "), std::string::npos);
    EXPECT_NE(shown.find("\rEncoding strips "), std::string::npos);
    // Each progress line is erased before the status text that follows it.
    EXPECT_NE(shown.find("\r\033[KFound mesh with 200202 smooth triangles"), std::string::npos);
    EXPECT_NE(shown.find("\r\033[K"), std::string::npos);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");

    EXPECT_EQ(onTerminal(tool + " -q -x " + model + " > /dev/null").out, "");

    // Not a terminal: exactly the status text.
    RunResult r = runTool({"-x", model});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(withoutNotKept(r.err), "Found mesh with 200202 smooth triangles and 200202 points.\n"
                                     "Calculating extra compression...\n");
}

// A compressed output of some megabytes (8 MB of TZK3 here) shows its
// compression, after the strip encoder's line and up to the end of the run.
TEST(Progress, CoversTheCompressionOfTheOutput)
{
    if (onTerminal("true").status == 127) GTEST_SKIP() << "script(1) is missing";
    const std::string& model = bigModel();
    std::string tool = TRICRUNCH_BIN;
    TempDir dir;
    for (const char* name : {"out.tzk.gz", "out.tzk.xz"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(name);
        // xz at its fastest: the line is the same at every level.
        std::string shown = onTerminal(tool + " -y -1 -x " + model + " " + out).out;
        const size_t strips = shown.find("\rEncoding strips ");
        ASSERT_NE(strips, std::string::npos);
        EXPECT_NE(shown.find("\rCompressing ", strips), std::string::npos) << shown.substr(strips);
        EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");

        EXPECT_EQ(onTerminal(tool + " -q -y -1 -x " + model + " " + out).out, "");
        RunResult r = runTool({"-y", "-1", "-x", model, out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(withoutNotKept(r.err), "Found mesh with 200202 smooth triangles and 200202 points.\n"
                                         "Calculating extra compression...\n");
    }
}

}  // namespace
