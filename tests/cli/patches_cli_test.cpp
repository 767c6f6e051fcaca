// End-to-end runs with bicubic patches: -b scene input to TZK2 and back, and
// TZK files that mix mesh and patch records.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The scene declares its patches and gives one a texture: TZK keeps neither.
const char* const sceneReport =
    "Found 2 bicubic patches and 28 points.\n"
    "Warning: names and objects around the blocks (2 blocks, the first at line 3) not kept; -k with -p or -p2 "
    "keeps them\n"
    "Warning: textures and other statements inside blocks (1 block, the first at line 3) not kept; -k with -p "
    "or -p2 keeps them\n";

TEST(PatchCommandLine, SceneToTzk2AndBack)
{
    const std::string scene = dataFile("patch_scene.inc");
    RunResult tzk = runTool({"-b", scene});
    EXPECT_EQ(tzk.status, 0);
    EXPECT_EQ(tzk.err, sceneReport);
    EXPECT_EQ(tzk.out, readFile(dataFile("patch_scene.tzk")));

    RunResult pov = runTool({"-b", "-p", scene});
    EXPECT_EQ(pov.status, 0);
    EXPECT_EQ(pov.out.rfind("bicubic_patch{type 1 flatness 0.01 u_steps 4 v_steps 4\n"
                            " <0,0,0><1,0,0.25><2,0,0.25><3,0,0>\n"
                            " <0,1,0.5><1,1,1.12345678901><2,1,1><3,1,0.5>\n",
                            0),
              0u);
    EXPECT_EQ(runTool({"-b", "-p2", scene}).out, pov.out);

    // The TZK2 record gives back the same patches with the same coordinate texts.
    TempDir dir;
    writeFile(dir.file("sheet.tzk"), tzk.out);
    RunResult back = runTool({"-c", "-p", dir.file("sheet.tzk")});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.err, "Found 2 bicubic patches and 28 points.\n");
    EXPECT_EQ(back.out, pov.out);

    // Read and written again, the record does not change.
    RunResult again = runTool({"-q", "-c", dir.file("sheet.tzk")});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, tzk.out);
}

TEST(PatchCommandLine, MeshRecordThenPatchRecord)
{
    // Three points serve all 16 control points by repeating in turn: the rows start with points 0,
    // 1, 2 and 0, and the last control point is point 0 again.
    RunResult r = runTool({"-c", "-p", dataFile("patch_mixed.tzk")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Found mesh with 1 triangles, 1 smooth triangles and 5 points.\n"
              "Found 1 bicubic patches and 3 points.\n");
    // The patch record starts with "-1,", so it has the reader's starting values.
    EXPECT_EQ(r.out,
              "mesh{\n"
              " triangle{<0,0,0><1,0,0><0,1,0>}\n"
              " smooth_triangle{<1,0,0><0,0,1><0,1,0><0,0,1><1,1,0><0,0,1>}\n"
              "}\n"
              "bicubic_patch{type 0 flatness 0 u_steps 3 v_steps 3\n"
              " <0,0,0><0,1,0><1,0,0><0,0,0>\n"
              " <0,1,0><1,0,0><0,0,0><0,1,0>\n"
              " <1,0,0><0,0,0><0,1,0><1,0,0>\n"
              " <0,0,0><0,1,0><1,0,0><0,0,0>}\n");
}

TEST(PatchCommandLine, Failures)
{
    struct Case {
        std::vector<std::string> args;
        const char* input;
        const char* err;
    };
    const Case cases[] = {
        {{"-b", "-i"}, "mesh { triangle { <0,0,0> <1,0,0> <0,1,0> } }", "No bicubic patches found\n"},
        {{"-b", "-i"}, "bicubic_patch {\n <0,0,0> <1,0,0>\n}",
         "Error at line 3: bicubic_patch needs 16 control points, found 2\n"},
        {{"-c", "-i"}, "\"TZK2\",\n1,\n0,0,0,\n1,\n-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,\n",
         "Error at line 5: control point index 1 refers to no entry of the point list\n"
         "No objects found\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runTool(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
        // A failed run must leave standard output empty, with no partial record.
        EXPECT_EQ(r.out, "") << c.input;
    }
}

}  // namespace
