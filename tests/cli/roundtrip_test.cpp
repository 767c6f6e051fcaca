// Scene -> TZK1/TZK3 -> -c -p gives back the same triangles at the same
// coordinate texts; TZK rewritten twice settles; -o, -n and -p2 end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "harness.h"

namespace {

// Each triangle of -p output as its corners "vertex|normal" ("vertex|" when
// flat); with anyOrder the corners are sorted, as strips may reorder them.
std::vector<std::vector<std::string>> triangles(const std::string& pov, bool anyOrder)
{
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(pov);
    std::string line;
    while (std::getline(lines, line)) {
        // The match is tied to the line start, so the mesh braces are skipped and a smooth line is
        // not taken for a flat one. This relies on -p writing one triangle per line.
        bool smooth = line.rfind(" smooth_triangle{", 0) == 0;
        if (!smooth && line.rfind(" triangle{", 0) != 0) continue;
        std::vector<std::string> vectors;
        for (size_t p = line.find('<'); p != std::string::npos; p = line.find('<', p + 1))
            vectors.push_back(line.substr(p + 1, line.find('>', p) - p - 1));
        std::vector<std::string> corners;
        // Smooth lines alternate vertex and normal, so corner 1 takes vectors 2 and 3; flat lines
        // hold vertices only, so corner 1 is vector 1.
        for (int i = 0; i < 3; ++i)
            corners.push_back(smooth ? vectors[2 * i] + "|" + vectors[2 * i + 1] : vectors[i] + "|");
        // Sorting the corners also hides the winding direction, which is therefore compared only
        // when anyOrder is false.
        if (anyOrder) std::sort(corners.begin(), corners.end());
        result.push_back(corners);
    }
    // Triangle order does not count, but duplicates stay in the list, so a lost or repeated
    // triangle still shows.
    std::sort(result.begin(), result.end());
    return result;
}

// The parameter is a fixture's file name in the test data folder.
struct RoundTrip : ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, SceneThroughTzkGivesTheSameTriangles)
{
    TempDir dir;
    std::string scene = dataFile(GetParam());
    RunResult direct = runTool({"-q", "-p", scene});
    ASSERT_EQ(direct.status, 0);
    for (bool strips : {false, true}) {
        std::string tzk = dir.file(strips ? "strips.tzk" : "plain.tzk");
        std::vector<std::string> args = {"-q"};
        if (strips) args.push_back("-x");
        args.push_back(scene);
        args.push_back(tzk);
        ASSERT_EQ(runTool(args).status, 0);
        RunResult back = runTool({"-q", "-c", "-p", tzk});
        ASSERT_EQ(back.status, 0);
        EXPECT_EQ(triangles(back.out, strips), triangles(direct.out, strips)) << tzk;
        // Two empty lists would compare equal, so the round trip must yield at least one triangle.
        EXPECT_FALSE(triangles(back.out, strips).empty());
    }
}

TEST_P(RoundTrip, RewritingTzkSettles)
{
    TempDir dir;
    for (const char* variant : {"", "-x"}) {
        std::string first = dir.file("1.tzk"), second = dir.file("2.tzk"), third = dir.file("3.tzk");
        // The second variant writes over the three files of the first, hence -y.
        std::vector<std::string> args = {"-q", "-y"};
        // The empty variant must not be passed on, or the tool would get an empty argument.
        if (*variant) args.push_back(variant);
        // ASSERT_EQ needs a function returning void, which this lambda is; a failure ends that one
        // write and not the test.
        auto write = [&](std::vector<std::string> extra, const std::string& in, const std::string& out) {
            std::vector<std::string> a = args;
            a.insert(a.end(), extra.begin(), extra.end());
            a.push_back(in);
            a.push_back(out);
            ASSERT_EQ(runTool(a).status, 0);
        };
        write({}, dataFile(GetParam()), first);
        write({"-c"}, first, second);
        write({"-c"}, second, third);
        // The first file may differ from the second, as it comes from the scene; from then on
        // reading and writing must change nothing.
        EXPECT_EQ(readFile(third), readFile(second)) << variant;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip,
                         ::testing::Values("mixed.inc", "example.inc", "strip.inc", "two_meshes.inc"));

TEST(RoundTrip, BundledExample)
{
    std::string example = std::string(TEST_DATA_DIR) + "/../../examples/torus.inc";
    TempDir dir;
    ASSERT_EQ(runTool({"-q", "-x", example, dir.file("t.tzk")}).status, 0);
    RunResult back = runTool({"-q", "-c", "-p", dir.file("t.tzk")});
    EXPECT_EQ(triangles(back.out, true), triangles(runTool({"-q", "-p", example}).out, true));
}

TEST(RoundTrip, CompressedInputReports)
{
    RunResult r = runTool({"-c", dataFile("example.tzk"), "-b-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Found mesh with 1 triangles, 1 smooth triangles and 5 points.\n"
              "Limits:\n  Min = <0, 0, 0>\n  Max = <1, 1, 0>\n");
    // Normals were moved apart because a transformation is given, so the
    // written list keeps vertices and normals in their own groups.
    EXPECT_EQ(r.out, readFile(dataFile("example.tzk")));

    // Without -x both triangles are written in full, 0,2,1 and 1,2,3, sharing the edge between
    // points 1 and 2.
    r = runTool({"-c", dataFile("strip.tzk")});
    EXPECT_EQ(r.err, "Found mesh with 2 triangles and 4 points.\n");
    EXPECT_EQ(r.out, "\"TZK1\",\n4,\n0,0,0,0,1,0,1,0,0,1,1,0,\n2,0,\n0,2,1,1,2,3,\n");

    r = runTool({"-c", "-i"}, "nothing to see");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No objects found\n");
}

TEST(RoundTrip, NormalLengthAndOptimisation)
{
    // The normals have lengths 2, 0.5 and 3, and the first two point the same way. Unscaled they
    // are three distinct points, six with the vertices; brought to one length the first two merge,
    // leaving five.
    const char* scene =
        "mesh { smooth_triangle { <0,0,0>, <0,0,2>, <1,0,0>, <0,0,0.5>, <0,1,0>, <0,3,0> } }";
    // Plain -n gives length 10, as the expected normals show.
    RunResult r = runTool({"-n", "-p", "-i"}, scene);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Found mesh with 1 smooth triangles and 5 points.\n");
    EXPECT_EQ(r.out, "mesh{\n smooth_triangle{<0,0,0><0,0,10><1,0,0><0,0,10><0,1,0><0,10,0>}\n}\n");

    // At length 2 the third normal would be <0,2,0>. The optimizer uses the vertex <0,1,0>
    // instead, which has the same direction, so one of the five points goes.
    r = runTool({"-n2", "-r0", "-o", "-p", "-i"}, scene);
    EXPECT_EQ(r.err,
              "Found mesh with 1 smooth triangles and 5 points.\nOptimizing...\n1 points removed.\n");
    EXPECT_EQ(r.out, "mesh{\n smooth_triangle{<0,0,0><0,0,2><1,0,0><0,0,2><0,1,0><0,1,0>}\n}\n");

    // A transformation rules out -o, but the run goes on and scales. Without -n the normals keep
    // their lengths, so six points are reported.
    r = runTool({"-o", "-i", "-s2"}, scene);
    EXPECT_EQ(r.err,
              "Found mesh with 1 smooth triangles and 6 points.\n"
              "Sorry, can't optimize when using transformations (see documentation)\n"
              "Scaling objects by 2\n");
}

}  // namespace
