// Bicubic patch sets: reading scene text, the POV-Ray and TZK2 writers byte for
// byte, and reading TZK2 records back, failures with their messages included.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/union.h"
#include "patches/bpatches.h"
#include "support.h"

namespace {

// Sixteen control points <x0 + k % 4, k / 4, z>, as a block lists them.
std::string grid(int x0 = 0, int z = 0)
{
    std::string text;
    // x runs fastest, so the points come row by row: k = 5 gives <x0 + 1,1,z>. The sixteen are
    // distinct, which lets the tests predict point counts.
    for (int k = 0; k < 16; ++k) {
        text += '<';
        text += std::to_string(x0 + k % 4);
        text += ',';
        text += std::to_string(k / 4);
        text += ',';
        text += std::to_string(z);
        text += '>';
    }
    return text;
}

std::string repeat(const std::string& text, int n)
{
    // Separators inside the text are repeated too, so repeat("0,", 16) ends in a comma, as an
    // index line in TZK2 does. An n of zero gives an empty string.
    std::string result;
    for (int i = 0; i < n; ++i) result += text;
    return result;
}

// The case tables fill this by position, so the order of the fields matters: {1, 0.1, 4, 5} is
// type 1, flatness 0.1, 4 u steps and 5 v steps.
struct Parameters {
    int32_t type;
    double flatness;
    int32_t uSteps;
    int32_t vSteps;
};

void expectParameters(const Patch& patch, const Parameters& expected, const std::string& where)
{
    EXPECT_EQ(patch.type, expected.type) << where;
    // Flatness is compared exactly, without a tolerance, so a reader has to arrive at the same
    // double as the literal in the table.
    EXPECT_EQ(patch.flatness, expected.flatness) << where;
    EXPECT_EQ(patch.uSteps, expected.uSteps) << where;
    EXPECT_EQ(patch.vSteps, expected.vSteps) << where;
}

// The aliases after the class give this one fixture three suite names, so a change here reaches
// the reading, writing and TZK2 tests alike.
class PatchTest : public ::testing::Test {
protected:
    // Reads text as a patch scene or as a TZK2 body, returning the captured standard error.
    std::string readPov(BPatches& b, const std::string& text, bool& ok)
    {
        return readWith(text, [&](InputSource& s) { return b.readPov(s); }, &ok);
    }
    std::string readTzk(BPatches& b, const std::string& text, bool& ok)
    {
        // The text starts at the point count: callers that read back a written file cut off its
        // "TZK2" line first.
        return readWith(text, [&](InputSource& s) { return b.readCompressed(s); }, &ok);
    }

    // Appends a patch with the given parameters; point(k) gives control point k.
    void addPatch(BPatches& b, const Parameters& p, const std::function<Point(int)>& point)
    {
        Patch patch;
        patch.type = p.type;
        patch.flatness = p.flatness;
        patch.uSteps = p.uSteps;
        patch.vSteps = p.vSteps;
        // addPoint hands back the stored point when an equal one exists, so slots with equal
        // coordinates share a pointer. The pointers lead into b's store, and the patch is appended
        // only once its sixteen slots are filled.
        for (int k = 0; k < 16; ++k) patch.controlPoints[k] = b.addPoint(point(k), 0);
        b.patches.push_back(patch);
    }

    // As a fixture member this is constructed before a test body runs and destroyed after it, so
    // bodies can change settings without a scope of their own.
    ScopedSettings scope_;
};

using PatchReading = PatchTest;
using PatchWriting = PatchTest;
using PatchTzkReading = PatchTest;

TEST_F(PatchReading, KeywordsAndDefaults)
{
    struct Case {
        const char* before;  // inside the block, before the control points
        const char* after;   // after them
        Parameters expected;
    };
    // The integer fields stop at the first character that is not part of an integer: 1.7 gives 1
    // and 1e1 gives 1, not 10. A word between a keyword and its number is skipped, and a repeated
    // keyword overrides the earlier value, also when it follows the points.
    const Case cases[] = {
        {"type 1 flatness 0.1 u_steps 4 v_steps 5", "", {1, 0.1, 4, 5}},
        // POV-Ray's defaults: no steps, flatness 0.
        {"", "", {0, 0.0, 0, 0}},
        {"type 1.7", "", {1, 0.0, 0, 0}},
        {"type 2", "type 3", {3, 0.0, 0, 0}},
        {"type foo 2 flatness .5", "", {2, 0.5, 0, 0}},
        {"u_steps -2 v_steps 1e1", "", {0, 0.0, -2, 1}},
        // Braces only change the depth: a keyword inside them still counts.
        {"", "texture { pigment { } } { u_steps 7 }", {0, 0.0, 7, 0}},
    };
    for (const Case& c : cases) {
        std::string text = std::string("bicubic_patch { ") + c.before + " " + grid() + " " + c.after + " }";
        BPatches b;
        bool ok = false;
        EXPECT_EQ(readPov(b, text, ok), "Found 1 bicubic patches and 16 points.\n") << text;
        EXPECT_TRUE(ok);
        ASSERT_EQ(b.patches.size(), 1u) << text;
        expectParameters(b.patches[0], c.expected, text);
    }
}

TEST_F(PatchReading, BlockContents)
{
    // Other objects before the first patch, a string holding a vector, a dropped
    // word, optional commas, a short vector, a nested block, a stray keyword and
    // vectors after the sixteenth.
    const std::string text =
        "mesh { triangle { <9,9,9> <8,8,8> <7,7,7> } }\n"
        "bicubic_patch {\n"
        "  \"<5,5,5>\" <0,0,0>, <1> translate <2,3>\n"
        "  { <3,0,0> bicubic_patch } <4 0 0> <5,0,0>,<6,0,0>\n"
        "  <7,0,0><8,0,0><9,0,0><10,0,0><11,0,0><12,0,0><13,0,0><14,0,0><15,0,0>\n"
        "  <16,0,0> <-1, 2 3>\n"
        "}\n";
    BPatches b;
    bool ok = false;
    // The points are taken in text order: <0,0,0> is 0, <1> is 1 and <2,3> is 2, since the quoted
    // vector does not count and dropping translate leaves its vector in the list. <3,0,0> in the
    // nested block is 3. The stray bicubic_patch there starts no second patch, so the count stays
    // 1.
    EXPECT_EQ(readPov(b, text, ok),
              "Warning at line 3: 'translate' in a bicubic_patch block is not applied to the points; "
              "the command-line transformations can apply it\n"
              "Found 1 bicubic patches and 16 points.\n");
    ASSERT_TRUE(ok);
    ASSERT_EQ(b.patches.size(), 1u);
    for (int k = 0; k < 16; ++k) {
        const Point& p = *b.patches[0].controlPoints[k];
        EXPECT_EQ(p.x, k) << k;
        // Control point 2 is the short vector <2,3>: its y is 3 and its missing z becomes 0.
        EXPECT_EQ(p.y, k == 2 ? 3 : 0) << k;
        EXPECT_EQ(p.z, 0) << k;
    }
    // Sixteen also shows that the mesh's vectors, the quoted one and the two after the sixteenth
    // were not put into the store.
    EXPECT_EQ(b.pointCount, 16u);
}

TEST_F(PatchReading, SharedControlPointsAreStoredOnce)
{
    BPatches b;
    bool ok = false;
    // The first grid spans x = 0 to 3 and the second x = 3 to 6. The four points of the column x =
    // 3 coincide, which leaves 32 - 4 = 28 points.
    std::string text = "bicubic_patch{" + grid(0) + "}\nbicubic_patch{" + grid(3) + "}\n";
    EXPECT_EQ(readPov(b, text, ok), "Found 2 bicubic patches and 28 points.\n");
    ASSERT_TRUE(ok);
    ASSERT_EQ(b.patches.size(), 2u);
    EXPECT_EQ(b.pointCount, 28u);
    // Column x = 3 is the last of the first patch and the first of the second.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(b.patches[0].controlPoints[row * 4 + 3], b.patches[1].controlPoints[row * 4]);
    EXPECT_EQ(b.maxCorner.x, 6);
}

TEST_F(PatchReading, Failures)
{
    struct Case {
        std::string text;
        const char* message;
    };
    // The last '<' opens the sixteenth point, so cutting there leaves fifteen whole points.
    const std::string fifteen = grid().substr(0, grid().rfind('<'));
    const Case cases[] = {
        {"", "No bicubic patches found\n"},
        {"mesh { triangle { <0,0,0> <1,0,0> <0,1,0> } }", "No bicubic patches found\n"},
        {"bicubic_patch\n<", "Error at line 2: '{' expected after bicubic_patch\n"},
        {"bicubic_patch {" + grid() + "\n", "Missing '}'\n"},
        {"bicubic_patch {" + grid() + "{ }", "Missing '}'\n"},
        {"bicubic_patch {\n <0,0,0>\n <> }", "Invalid vector at line 3\n"},
        {"bicubic_patch { <0,0,0\n 1> }", "Error at line 2: '>' expected \n"},
        {"bicubic_patch {\n type { }", "Error at line 2: Float number expected after type\n"},
        {"bicubic_patch { flatness\n u_steps 3 }", "Error at line 2: Float number expected after flatness\n"},
        {"bicubic_patch {" + fifteen + "\n}",
         "Error at line 2: bicubic_patch needs 16 control points, found 15\n"},
        // A bad later patch fails the whole read; no report is printed.
        {"bicubic_patch {" + grid() + "}\nbicubic_patch {\n}",
         "Error at line 3: bicubic_patch needs 16 control points, found 0\n"},
    };
    for (const Case& c : cases) {
        BPatches b;
        // Starting from true makes the test fail if the reader leaves ok untouched.
        bool ok = true;
        EXPECT_EQ(readPov(b, c.text, ok), c.message) << c.text;
        EXPECT_FALSE(ok) << c.text;
        // Only complete patches are ever kept, so writers never meet a null point.
        for (const Patch& patch : b.patches)
            for (const Point* p : patch.controlPoints) EXPECT_NE(p, nullptr) << c.text;
    }
}

TEST_F(PatchReading, FailureFailsTheWholeUnionRead)
{
    settings.bicubicInput = true;
    Union u;
    // <1,2> is a valid short vector, so the second patch fails on its count of points, 1 of 16,
    // and not on the vector.
    std::string text = "bicubic_patch {" + grid() + "}\nbicubic_patch { <1,2> }";
    bool ok = true;
    EXPECT_EQ(readInto(u, text, Format::Pov, &ok),
              "Error at line 2: bicubic_patch needs 16 control points, found 1\n");
    EXPECT_FALSE(ok);
    // The first patch was complete, yet nothing of it may reach the union once a later one fails.
    EXPECT_TRUE(u.members.empty());
}

TEST_F(PatchReading, TransformationsNameThePatchSet)
{
    BPatches b;
    bool ok = false;
    readPov(b, "bicubic_patch{" + grid(1, 2) + "}", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(b.scale(2, true)); }), "Scaling bicubic patch by 2\n");
    // grid(1, 2) spans x = 1 to 4 and y = 0 to 3 at z = 2. Doubled, the last point has x = 8, the
    // lowest z is 4 and the highest y is 6, so the corners must be scaled along with the points.
    EXPECT_EQ(b.patches[0].controlPoints[15]->x, 8);
    EXPECT_EQ(b.minCorner.z, 4);
    EXPECT_EQ(b.maxCorner.y, 6);
}

TEST_F(PatchWriting, PovTextByteForByte)
{
    BPatches b;
    addPatch(b, {1, 0.01, 4, 4},
             [](int k) { return Point{double(k % 4), double(k / 4), k == 15 ? -1e-5 : 0}; });
    // Negative values go out as their unsigned 32-bit value.
    addPatch(b, {-1, 0.5, -1, 2}, [](int) { return Point{0.1234567890123, 1e14, -2.5}; });
    TextOutput out;
    EXPECT_TRUE(b.writePov(out));
    // Numbers go out with twelve significant digits, which cuts 0.1234567890123 to 0.123456789012.
    // The sixteen equal points are one stored point, but this format has no point list and spells
    // it out sixteen times.
    const std::string row = " " + repeat("<0.123456789012,1e+14,-2.5>", 4);
    EXPECT_EQ(out.text(),
              "bicubic_patch{type 1 flatness 0.01 u_steps 4 v_steps 4\n"
              " <0,0,0><1,0,0><2,0,0><3,0,0>\n"
              " <0,1,0><1,1,0><2,1,0><3,1,0>\n"
              " <0,2,0><1,2,0><2,2,0><3,2,0>\n"
              " <0,3,0><1,3,0><2,3,0><3,3,-1e-05>}\n"
              "bicubic_patch{type 4294967295 flatness 0.5 u_steps 4294967295 v_steps 2\n" +
                  row + "\n" + row + "\n" + row + "\n" + row + "}\n");

    TextOutput mesh2;
    // A patch set has no separate mesh2 form: both writers must give the same bytes.
    EXPECT_TRUE(b.writeMesh2(mesh2));
    EXPECT_EQ(mesh2.text(), out.text());
}

TEST_F(PatchWriting, TzkRepeatsEqualParameters)
{
    // Three points: (0,0,0) index 0, (1,0.5,0) index 1, (2,0,-1.25) index 2.
    const Point p0{0, 0, 0}, p1{1, 0.5, 0}, p2{2, 0, -1.25};
    BPatches b;
    // The first point added is p1, yet p0 gets index 0, because the list is written in the store's
    // coordinate order and not in the order of adding.
    addPatch(b, {1, 0.01, 4, 4}, [&](int k) { return k < 8 ? p1 : p0; });
    addPatch(b, {1, 0.01, 4, 4}, [&](int k) { return k == 0 ? p1 : p2; });
    // Only vSteps differs from the patch before, but one difference is enough for all four
    // parameters to be written again.
    addPatch(b, {1, 0.01, 4, 5}, [&](int k) { return k % 2 ? p2 : p0; });
    TextOutput out;
    EXPECT_TRUE(b.writeCompressed(out));
    EXPECT_EQ(out.text(),
              "\"TZK2\",\n"
              "3,\n"
              "0,0,0,1,0.5,0,2,0,-1.25,\n"
              "3,\n"
              "1,0.01,4,4,\n"
              "1,1,1,1,1,1,1,1,0,0,0,0,0,0,0,0,\n"
              "-1,1,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,\n"
              "1,0.01,4,5,\n"
              "0,2,0,2,0,2,0,2,0,2,0,2,0,2,0,2,\n");
}

TEST_F(PatchWriting, TzkStartingValuesDifferFromTheReaders)
{
    // The writer starts from -1/0/0/0, the reader from 0/0/3/3, so a "-1,"
    // first patch changes its parameters while 0/0/3/3 is written in full.
    struct Case {
        Parameters written;
        // The repeat mark has no line break after it, because the indices follow on the same line;
        // parameters written in full end their line.
        const char* parameterText;
        Parameters readBack;
    };
    // A type of -1 is written as 4294967295, so it cannot be mistaken for the repeat mark, and it
    // reads back as -1. In the last case -0.0 compares equal to the writer's starting 0, so the
    // mark is written there too.
    const Case cases[] = {
        {{-1, 0, 0, 0}, "-1,", {0, 0, 3, 3}},
        {{0, 0, 3, 3}, "0,0,3,3,\n", {0, 0, 3, 3}},
        {{-1, 0.5, -1, 2}, "4294967295,0.5,4294967295,2,\n", {-1, 0.5, -1, 2}},
        {{-1, -0.0, 0, 0}, "-1,", {0, 0, 3, 3}},
    };
    for (const Case& c : cases) {
        BPatches b;
        // All sixteen slots get the same point, so the list has one entry and the index line is
        // sixteen zeros.
        addPatch(b, c.written, [](int) { return Point{}; });
        TextOutput out;
        b.writeCompressed(out);
        std::string expected = std::string("\"TZK2\",\n1,\n0,0,0,\n1,\n") + c.parameterText +
                               repeat("0,", 16) + "\n";
        ASSERT_EQ(out.text(), expected) << c.parameterText;

        BPatches back;
        bool ok = false;
        std::string body = out.text().substr(std::string("\"TZK2\",\n").size());
        EXPECT_EQ(readTzk(back, body, ok), "Found 1 bicubic patches and 1 points.\n");
        ASSERT_TRUE(ok);
        ASSERT_EQ(back.patches.size(), 1u);
        expectParameters(back.patches[0], c.readBack, c.parameterText);
    }
}

TEST_F(PatchTzkReading, RoundTripKeepsPatchesAndSharing)
{
    BPatches b;
    bool ok = false;
    // The first two patches share the column x = 3 and have 28 points between them; the third lies
    // at z = 7 and adds 16, which makes 44. It names no parameters, so it returns to the defaults
    // and cannot use the repeat mark.
    readPov(b,
            "bicubic_patch{type 1 flatness 0.1 u_steps 5 v_steps 6 " + grid(0, -3) +
                "} bicubic_patch{type 1 flatness 0.1 u_steps 5 v_steps 6 " + grid(3, -3) +
                "} bicubic_patch{" + grid(-1, 7) + "}",
            ok);
    ASSERT_TRUE(ok);
    TextOutput out;
    b.writeCompressed(out);
    const std::string& text = out.text();
    // The header with its line break is 8 characters long, which is what the substr(8) for the
    // reader relies on.
    ASSERT_EQ(text.rfind("\"TZK2\",\n", 0), 0u);

    BPatches back;
    EXPECT_EQ(readTzk(back, text.substr(8), ok), "Found 3 bicubic patches and 44 points.\n");
    ASSERT_TRUE(ok);
    ASSERT_EQ(back.patches.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Patch& written = b.patches[i];
        const Patch& read = back.patches[i];
        expectParameters(read, {written.type, written.flatness, written.uSteps, written.vSteps},
                         "patch " + std::to_string(i));
        for (int k = 0; k < 16; ++k) {
            // The two sets own separate stores, so coordinates are compared here and not pointers.
            EXPECT_EQ(read.controlPoints[k]->x, written.controlPoints[k]->x);
            EXPECT_EQ(read.controlPoints[k]->y, written.controlPoints[k]->y);
            EXPECT_EQ(read.controlPoints[k]->z, written.controlPoints[k]->z);
        }
    }
    EXPECT_EQ(back.patches[0].controlPoints[3], back.patches[1].controlPoints[0]);

    TextOutput again;
    // Writing the read set again must give the same bytes, which covers the point order, the
    // indices and the choice of repeat marks together.
    back.writeCompressed(again);
    EXPECT_EQ(again.text(), text);
}

TEST_F(PatchTzkReading, RepeatsStartValuesAndSharedEntries)
{
    // Entries 0 and 2 hold the same coordinates and become one point.
    const std::string text = "3,\n0,0,0,1,0,0,0,0,0,\n3,\n"
                             "-1," + repeat("2,", 16) + "\n"
                             "2,0.5,7,8,\n" + repeat("1.9,", 16) + "\n"
                             "-1," + repeat("0,", 16) + "\n";
    BPatches b;
    bool ok = false;
    EXPECT_EQ(readTzk(b, text, ok), "Found 3 bicubic patches and 2 points.\n");
    ASSERT_TRUE(ok);
    ASSERT_EQ(b.patches.size(), 3u);
    // With no patch before it, the mark takes the reader's starting values; the third patch below
    // takes those of the second.
    expectParameters(b.patches[0], {0, 0, 3, 3}, "first");
    expectParameters(b.patches[1], {2, 0.5, 7, 8}, "second");
    expectParameters(b.patches[2], {2, 0.5, 7, 8}, "third");
    // The first patch names entry 2 and the third entry 0, and both lead to the one merged point.
    EXPECT_EQ(b.patches[0].controlPoints[0], b.patches[2].controlPoints[15]);
    // The index 1.9 is cut to 1, and entry 1 is the point (1,0,0).
    EXPECT_EQ(b.patches[1].controlPoints[7]->x, 1);
}

TEST_F(PatchTzkReading, FlatnessTakesAnyTokensLeadingNumber)
{
    struct Case {
        const char* field;
        double flatness;
    };
    // Leading blanks and a plus sign are accepted, text after the number is ignored, and an
    // exponent without digits is dropped, so 2.5e is 2.5. A token without a number gives 0 and is
    // no error.
    const Case cases[] = {
        {"0.25", 0.25}, {"\" +0.5\"", 0.5}, {"\"1e-3 and more\"", 0.001}, {"\"none\"", 0}, {"2.5e", 2.5},
    };
    for (const Case& c : cases) {
        std::string text = std::string("1,\n0,0,0,\n1,\n1,") + c.field + ",3,3,\n" + repeat("0,", 16) + "\n";
        BPatches b;
        bool ok = false;
        readTzk(b, text, ok);
        ASSERT_TRUE(ok) << c.field;
        EXPECT_EQ(b.patches.at(0).flatness, c.flatness) << c.field;
    }
}

TEST_F(PatchTzkReading, Failures)
{
    struct Case {
        std::string text;
        std::string message;
        // Patches completed before the failure stay in the set, so its size says nothing about
        // success; only ok does.
        size_t patchesKept;
    };
    const std::string head = "2,\n0,0,0,1,1,1,\n";
    const std::string good = "-1," + repeat("1,", 16) + "\n";
    const char* const noEntry = " refers to no entry of the point list\n";
    const Case cases[] = {
        {head + "2,\n" + good + "-1," + repeat("0,", 15) + "2,\n",
         "Error at line 5: control point index 2" + std::string(noEntry), 1},
        {head + "1,\n-1,-1," + repeat("0,", 15) + "\n",
         "Error at line 4: control point index -1" + std::string(noEntry), 0},
        // A count the data does not meet fails at the end of the input.
        {head + "3,\n" + good + good, "Error at line 6: ',' expected \n", 2},
        {head + "40000000000,\n" + good, "Error at line 5: ',' expected \n", 1},
        {head + "1,\n1,0.5,", "Error at line 4: ',' expected \n", 0},
        {head + "1,\n" + "-1," + repeat("0,", 7) + "0 " + repeat("0,", 8) + "\n",
         "Error at line 4: ',' expected \n", 0},
        {head + "1\n" + good, "Error at line 4: ',' expected \n", 0},
        {head + "-1,\n", "Error at line 3: patch count -1 is negative\n", 0},
        {"1,\n0,0,0\n1,\n" + good, "Error at line 3: ',' expected \n", 0},
    };
    for (const Case& c : cases) {
        BPatches b;
        bool ok = true;
        EXPECT_EQ(readTzk(b, c.text, ok), c.message) << c.text;
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(b.patches.size(), c.patchesKept) << c.text;
    }
}

}  // namespace
