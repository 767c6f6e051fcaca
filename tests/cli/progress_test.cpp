// The progress line of long runs: drawn on a terminal (a pseudo-terminal made
// by script(1)), erased before status text, and absent when stderr is a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "harness.h"

namespace {

std::string onTerminal(const std::string& command)
{
    std::string line = "script -qec '" + command + "' /dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    std::string text;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    if (pipe) pclose(pipe);
    return text;
}

TEST(Progress, OnlyOnATerminal)
{
    if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is missing";
    TempDir dir;
    std::string model = dir.file("big.inc");  // more than 32 MiB
    ASSERT_EQ(std::system((std::string(MESHGEN_BIN) + " -t 200000 > " + model + " 2>/dev/null").c_str()), 0);
    std::string tool = TRICRUNCH_BIN;

    std::string shown = onTerminal(tool + " -x " + model + " > /dev/null");
    EXPECT_NE(shown.find("\rReading "), std::string::npos);
    EXPECT_NE(shown.find("\rEncoding strips "), std::string::npos);
    // Each progress line is erased before the status text that follows it.
    EXPECT_NE(shown.find("\r\033[KFound mesh with 200202 smooth triangles"), std::string::npos);
    EXPECT_NE(shown.find("\r\033[K"), std::string::npos);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");

    EXPECT_EQ(onTerminal(tool + " -q -x " + model + " > /dev/null"), "");

    // Not a terminal: exactly the status text.
    RunResult r = runTool({"-x", model});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Found mesh with 200202 smooth triangles and 200202 points.\n"
                     "Calculating extra compression...\n");
}

}  // namespace
