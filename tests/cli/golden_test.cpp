// Output of every mode on generated models, byte for byte against committed
// files (first made by the plain ordered-set build); regenerated only on purpose.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"

namespace {

std::string golden(const std::string& name)
{
    return dataFile("golden/" + name);
}

// Set by the regenerate-golden build target: the tests then write the files
// instead of comparing with them, models first, since the outputs are made
// from them.
bool regenerating()
{
    return std::getenv("TRICRUNCH_REGENERATE_GOLDEN") != nullptr;
}

// Compares the output of a run with the golden file, or, when regenerating,
// replaces the file with the output of a run that succeeded.
void check(const RunResult& r, const std::string& name)
{
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    if (!regenerating()) {
        EXPECT_TRUE(sameAsFile(r.out, golden(name)));
    } else if (r.status == 0) {
        writeFile(golden(name), r.out);
    }
}

TEST(Golden, GeneratorStillMakesTheCommittedModels)
{
    struct Model {
        const char* file;
        std::vector<std::string> flags;
    };
    const Model models[] = {
        {"mixed.inc", {"-t", "1200", "-k", "mixed", "-m", "2"}},
        {"smooth.inc", {"-t", "800", "-k", "smooth"}},
        {"patches.inc", {"-p", "40"}},
    };
    for (const Model& m : models) {
        Launch l;
        l.program = MESHGEN_BIN;
        l.args = m.flags;
        check(launch(l), m.file);
    }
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
        // Read back from the golden files above, which are written first.
        add("cp", {"-c", "-p", golden(m + ".default.out")});
        add("cpx", {"-c", "-p", golden(m + ".x.out")});
        add("cp2", {"-c", "-p2", golden(m + ".default.out")});
        add("cp2x", {"-c", "-p2", golden(m + ".x.out")});
    }
    cases.push_back({"patches.b.out", {"-b", golden("patches.inc")}});
    cases.push_back({"patches.bp.out", {"-b", "-p", golden("patches.inc")}});
    cases.push_back({"patches.cp.out", {"-c", "-p", golden("patches.b.out")}});
    // Serially, and on several threads, which must not change a byte.
    for (const char* threads : {"-j1", "-j8"}) {
        for (const GoldenCase& c : cases) {
            std::vector<std::string> args = {"-q", threads};
            args.insert(args.end(), c.args.begin(), c.args.end());
            check(runTool(args), c.expected);
        }
    }
}

}  // namespace
