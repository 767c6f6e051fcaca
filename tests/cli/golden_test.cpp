// Output of every mode on generated models, byte for byte against files made
// by the first build, whose point store was a plain ordered set: the faster
// store, readers and writers must not change a single byte.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace {

std::string golden(const std::string& name)
{
    return dataFile("golden/" + name);
}

struct GoldenCase {
    std::string expected;
    std::vector<std::string> args;  // the input file last, transformations after it
};

TEST(Golden, EveryModeMatchesTheStraightforwardBuild)
{
    std::vector<GoldenCase> cases;
    for (std::string m : {"mixed", "smooth"}) {
        std::string in = golden(m + ".inc");
        auto add = [&](const char* suffix, std::vector<std::string> args) {
            cases.push_back({m + "." + suffix + ".out", args});
        };
        add("default", {in});
        add("x", {"-x", in});
        add("de", {"-d", "-e0.0001", in});
        add("r4", {"-r4", in});
        add("chain", {in, "-swapyz", "-b10", "-cb", "-r0.5,0,0,0,0,1,0"});
        add("p", {"-p", in});
        add("p2", {"-p2", in});
        add("cp", {"-c", "-p", golden(m + ".default.out")});
        add("cpx", {"-c", "-p", golden(m + ".x.out")});
        add("cp2", {"-c", "-p2", golden(m + ".default.out")});
        add("cp2x", {"-c", "-p2", golden(m + ".x.out")});
    }
    cases.push_back({"patches.b.out", {"-b", golden("patches.inc")}});
    cases.push_back({"patches.bp.out", {"-b", "-p", golden("patches.inc")}});
    cases.push_back({"patches.cp.out", {"-c", "-p", golden("patches.b.out")}});
    for (const GoldenCase& c : cases) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runTool(args);
        EXPECT_EQ(r.status, 0) << c.expected;
        EXPECT_TRUE(r.out == readFile(golden(c.expected))) << c.expected;
    }
}

TEST(Golden, GeneratorStillMakesTheCommittedModels)
{
    struct Model {
        const char* file;
        std::string flags;
    };
    const Model models[] = {
        {"mixed.inc", "-t 1200 -k mixed -m 2"},
        {"smooth.inc", "-t 800 -k smooth"},
        {"patches.inc", "-p 40"},
    };
    for (const Model& m : models) {
        std::string command = std::string(MESHGEN_BIN) + " " + m.flags + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        pclose(pipe);
        EXPECT_TRUE(text == readFile(golden(m.file))) << m.file;
    }
}

}  // namespace
