// Generated models written both as mesh blocks and as the mesh2 blocks that
// expand to them: every mode must give the same bytes on both files.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(Mesh2Generated, EveryModeGivesTheBytesOfTheExpansion)
{
    struct Model {
        const char* name;
        std::string flags;       // the model, for both forms
        std::string mesh2Flags;  // how the mesh2 form spells it
    };
    const Model models[] = {
        {"smooth, normals by face indices", "-t 3000 -k smooth", "-f mesh2 -l 3"},
        {"smooth, normal_indices, two blocks", "-t 3000 -k smooth -m 2", "-f mesh2 -n 1 -l 3"},
        {"flat, three blocks", "-t 3000 -k flat -m 3", "-f mesh2 -l 3"},
    };
    // Options before the input file, transformations after it.
    struct Mode {
        std::vector<std::string> options, transformations;
    };
    const Mode modes[] = {
        {{}, {}},
        {{"-x"}, {}},
        {{"-p"}, {}},
        {{"-p2"}, {}},
        {{"-d", "-e0.001"}, {}},
        {{"-r4"}, {}},
        {{"-o"}, {}},
        {{"-n"}, {}},
        {{"-u", "-p"}, {}},
        {{"-p"}, {"-swapyz", "-b10", "-cb", "-r0.5,0,0,0,0,1,0", "-b+"}},
    };
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        // Same file name in two folders, in case a message names the file.
        TempDir meshDir, mesh2Dir;
        generateModel(m.flags, meshDir.file("model.inc"));
        generateModel(m.flags + " " + m.mesh2Flags, mesh2Dir.file("model.inc"));
        ASSERT_NE(readFile(mesh2Dir.file("model.inc")).find("mesh2 {"), std::string::npos);
        for (const Mode& mode : modes) {
            std::vector<std::string> args = mode.options;
            args.push_back("model.inc");
            args.insert(args.end(), mode.transformations.begin(), mode.transformations.end());
            std::string shown;
            for (const std::string& a : args) shown += " " + a;
            SCOPED_TRACE(shown);
            RunResult expansion = runTool(args, "", meshDir.path());
            RunResult mesh2 = runTool(args, "", mesh2Dir.path());
            // Both failing alike would compare equal, so the expansion must read.
            ASSERT_EQ(expansion.status, 0) << expansion.err;
            ASSERT_NE(expansion.err.find("Found mesh with"), std::string::npos) << expansion.err;
            EXPECT_EQ(mesh2.status, 0) << mesh2.err;
            EXPECT_EQ(withoutNotKept(mesh2.err), withoutNotKept(expansion.err));
            EXPECT_TRUE(mesh2.out == expansion.out) << "stdout differs; " << mesh2.out.size() << " bytes against "
                                                    << expansion.out.size();
        }
    }
}

}  // namespace
