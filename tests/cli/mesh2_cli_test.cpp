// mesh2 blocks as input: each spelling gives exactly what its expansion into
// triangle items gives, in every mode; every malformed block fails the run.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// One input in two forms. The fourth member has a default, so a row may stop after its expansion;
// only the row with rotate and translate fills it.
struct Spelling {
    const char* name;
    const char* mesh2;
    const char* expansion;
    const char* warnings = "";  // what the mesh2 block warns about before the report
};

// The same two faces on four points; normals where the block has them.
const char* const flatPair =
    "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } triangle { <1,0,0>, <1,1,0>, <0,1,0> } }\n";
// The points with y = 0 have the normal <0,0,1> and those with y = 1 have <0,0.5,1>. This lets one
// expansion serve both a list of four normals numbered like the points and a list of two normals
// named through <0,0,1> and <0,1,1>.
const char* const smoothPair =
    "mesh { smooth_triangle { <0,0,0>, <0,0,1>, <1,0,0>, <0,0,1>, <0,1,0>, <0,0.5,1> }\n"
    " smooth_triangle { <1,0,0>, <0,0,1>, <1,1,0>, <0,0.5,1>, <0,1,0>, <0,0.5,1> } }\n";

// Several rows hide traps for the reader. The braces in "a}b.png" and in a comment must not end a
// block, and texture numbers after a face, such as 0, 1, 1, are not part of the next one. A short
// vector <1E0> is the point <1,0,0>, equal to <10E-1,0,0>. Vertices that no face uses, such as
// <7,7,7> or <9,9,9>, must leave no trace, since the expansion has no such point. An empty mesh2
// still counts as a block, so its expansion has "mesh { }" in its place.
const Spelling spellings[] = {
    {"commas everywhere", "mesh2 { vertex_vectors { 4, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0> }"
                          " face_indices { 2, <0,1,2>, <1,3,2> } }",
     flatPair},
    {"no commas between entries", "mesh2{vertex_vectors{4,<0,0,0><1,0,0><0,1,0><1,1,0>}face_indices{2,<0,1,2><1,3,2>}}",
     flatPair},
    {"one entry a line, CRLF",
     "mesh2 {\r\n  vertex_vectors {\r\n    4,\r\n    <0, 0, 0>,\r\n    <1, 0, 0>,\r\n    <0, 1, 0>,\r\n"
     "    <1, 1, 0>\r\n  }\r\n  face_indices {\r\n    2,\r\n    <0, 1, 2>,\r\n    <1, 3, 2>\r\n  }\r\n}\r\n",
     flatPair},
    {"blanks inside vectors, no commas", "mesh2 { vertex_vectors { 4, < 0 0 0 > < 1 0 0 > <0 1 0> <1 1 0> }"
                                         " face_indices { 2, < 0 1 2 > <1 3 2> } }",
     flatPair},
    {"comments inside lists, empty lists",
     "mesh2 { vertex_vectors { 4, /* a */ <0,0,0>, // b\n <1,0,0> <0,1,0>, <1,1,0> } uv_vectors { 0 }"
     " face_indices { 2, <0, /* c */ 1,2>, <1,3,2> } }\n"
     "mesh2 { face_indices { 0 /* none */ } vertex_vectors { 0 } }",
     "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } triangle { <1,0,0>, <1,1,0>, <0,1,0> } }\nmesh { }"},
    {"exponents and short vectors",
     "mesh2 { vertex_vectors { 4, <0,0,0>, <1E0>, <0,1e0>, <10E-1,0.1e+1,0> }"
     " face_indices { 2, <0,1,2>, <1,3,2> } }",
     "mesh { triangle { <0,0,0>, <1E0>, <0,1e0> } triangle { <1E0>, <10E-1,0.1e+1,0>, <0,1e0> } }"},
    {"ten a line",
     "mesh2 { vertex_vectors { 12,\n"
     "<0,0,0>, <1,0,0>, <0,1,0>, <1,1,0>, <2,0,0>, <2,1,0>, <3,0,0>, <3,1,0>, <4,0,0>, <4,1,0>,\n"
     "<5,0,0>, <5,1,0> }\n face_indices { 4,\n <0,1,2>, <1,3,2>, <4,6,5>, <10,11,9> } }",
     "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } triangle { <1,0,0>, <1,1,0>, <0,1,0> }\n"
     " triangle { <2,0,0>, <3,0,0>, <2,1,0> } triangle { <5,0,0>, <5,1,0>, <4,1,0> } }"},
    {"uv, textures, texture indices, inside_vector, modifiers, comments",
     "#declare Thing = mesh2 { // exported\n"
     "  vertex_vectors { 4, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0> }\n"
     "  uv_vectors { 4, <0,0>, <1,0>, <0,1>, <1,1> }\n"
     "  texture_list { 2, texture { pigment { image_map { png \"a}b.png\" } } }\n"
     "    texture { pigment { rgb <1,0,0> } } }\n"
     "  /* faces { } */ face_indices { 2, <0,1,2>, 0, <1,3,2>, 0, 1, 1 }\n"
     "  uv_indices { 2, <0,1,2>, <1,3,2> }\n"
     "  inside_vector <0,0,1>\n"
     "  texture { pigment { rgb 1 } } rotate <0, 30, 0> translate 5*x\n"
     "}\n"
     "object { Thing }\n",
     flatPair,
     "Warning at line 9: 'rotate' in a mesh2 block is not applied to the points; "
     "the command-line transformations can apply it\n"
     "Warning at line 9: 'translate' in a mesh2 block is not applied to the points; "
     "the command-line transformations can apply it\n"},
    {"normals named by the face indices",
     "mesh2 { vertex_vectors { 4, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0> }"
     " normal_vectors { 4, <0,0,1>, <0,0,1>, <0,0.5,1>, <0,0.5,1> }"
     " face_indices { 2, <0,1,2>, <1,3,2> } }",
     smoothPair},
    {"normal_indices, lists in another order",
     "mesh2 { normal_indices { 2, <0,0,1>, <0,1,1> } face_indices { 2, <0,1,2>, <1,3,2> }"
     " normal_vectors { 2, <0,0,1>, <0,0.5,1> } vertex_vectors { 5, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0>, <9,9,9> } }",
     smoothPair},
    // The first corner to name a point decides its spelling: -0 here.
    {"unused vertices and signed zeros",
     "mesh2 { vertex_vectors { 5, <7,7,7>, <-0,0,0>, <1,0,0>, <0,1,0>, <0,0,0> }"
     " face_indices { 2, <1,2,3>, <4,2,3> } }",
     "mesh { triangle { <-0,0,0>, <1,0,0>, <0,1,0> } triangle { <0,0,0>, <1,0,0>, <0,1,0> } }"},
    {"mesh and mesh2 blocks mixed, nested in a union, an empty mesh2 between",
     "union { mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> } face_indices { 1, <0,1,2> } }\n"
     " mesh2 { vertex_vectors { 1, <5,5,5> } }\n"
     " mesh { triangle { <2,0,0>, <3,0,0>, <2,1,0> } }\n"
     " mesh2 { vertex_vectors { 3, <0,0,4>, <1,0,4>, <0,1,4> } normal_vectors { 1, <0,0,1> }"
     " face_indices { 1, <0,1,2> } normal_indices { 1, <0,0,0> } } }",
     "union { mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n"
     " mesh { }\n"
     " mesh { triangle { <2,0,0>, <3,0,0>, <2,1,0> } }\n"
     " mesh { smooth_triangle { <0,0,4>, <0,0,1>, <1,0,4>, <0,0,1>, <0,1,4>, <0,0,1> } } }"},
    {"degenerate faces and near points",
     "mesh2 { vertex_vectors { 5, <0,0,0>, <1,0,0>, <0,1,0>, <0.0004,0,0>, <1.00001,0,0> }"
     " face_indices { 4, <0,1,2>, <0,3,2>, <0,0,1>, <4,2,0> } }",
     "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } triangle { <0,0,0>, <0.0004,0,0>, <0,1,0> }"
     " triangle { <0,0,0>, <0,0,0>, <1,0,0> } triangle { <1.00001,0,0>, <0,1,0>, <0,0,0> } }"},
};

// No expected output is stored: the expansion is run in the same mode and its result is the
// reference. This shows that both readers agree, not that the result is right, which is left to
// tests with fixed outputs.
TEST(Mesh2Input, EachSpellingReadsAsItsExpansion)
{
    // The modes matter most for rows with awkward points. In the last row two points lie 0.0004
    // and 0.00001 away from another one, both less than the 0.001 given with -e, so point order or
    // spelling lost in reading could change the result there.
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-x"}, {"-p"}, {"-p2"}, {"-d", "-e0.001"}, {"-r2", "-d"}, {"-o0.1"}, {"-n", "-u"},
    };
    for (const Spelling& s : spellings) {
        for (const auto& mode : modes) {
            std::vector<std::string> args = mode;
            args.push_back("-i");
            std::string shown;
            for (const std::string& a : mode) shown += " " + a;
            SCOPED_TRACE(std::string(s.name) + ":" + shown);
            RunResult expansion = runTool(args, s.expansion);
            RunResult mesh2 = runTool(args, s.mesh2);
            // Fatal, unlike the checks after it: without a good reference run the comparisons
            // below would mean nothing.
            ASSERT_EQ(expansion.status, 0) << expansion.err;
            EXPECT_EQ(mesh2.status, 0);
            // The two inputs differ in what surrounds and fills their blocks; one row has uv,
            // textures and a #declare that its expansion lacks. Both error streams therefore go
            // through withoutNotKept first. The warnings a mesh2 block adds must come ahead of the
            // remaining text, not merely occur somewhere in it.
            EXPECT_EQ(withoutNotKept(mesh2.err), s.warnings + withoutNotKept(expansion.err));
            EXPECT_EQ(mesh2.out, expansion.out);
        }
    }
}

// The way through mesh2 text and back must equal the direct -p output. This holds for meshes that
// are wholly flat or wholly smooth; without -k a mesh mixing both may come out as more than one
// block, and reading it back would then give more meshes than before.
TEST(Mesh2Input, MeshesOfOneKindComeBackThroughMesh2)
{
    // torus.inc holds a smooth and a flat mesh, so -p2 writes one block each.
    for (const char* model : {"../../examples/torus.inc", "golden/smooth.inc", "two_meshes.inc"}) {
        SCOPED_TRACE(model);
        RunResult direct = runTool({"-q", "-p", dataFile(model)});
        RunResult mesh2 = runTool({"-q", "-p2", dataFile(model)});
        ASSERT_EQ(direct.status, 0);
        ASSERT_EQ(mesh2.status, 0);
        RunResult back = runTool({"-q", "-p", "-i"}, mesh2.out.c_str());
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, direct.out);
    }
}

// A good mesh written before the failing text: the run fails all the same.
const std::string goodMesh = "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n";
// Expected ahead of the error when goodMesh precedes a broken block, because that mesh is complete
// and reported before the bad text is reached.
const std::string goodReport = "Found mesh with 1 triangles and 3 points.\n";
const std::string vertices = "vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> }\n";

struct Broken {
    std::string text;
    std::string error;  // the first line on the error stream (its line number counted without goodMesh)
};

const Broken brokenBlocks[] = {
    {"mesh2 {\n" + vertices + "face_indices { 1, <0,1,3> } }",
     "Error at line 3: entry 0 of face_indices names vertex 3, but vertex_vectors holds 3 entries\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1,\n<0,-1,2> } }",
     "Error at line 4: index -1 in entry 0 of face_indices is outside its list\n"},
    {"mesh2 {\n" + vertices + "face_indices { 2, <0,1,2> } }",
     "Error at line 3: face_indices holds 1 entries, but its count says 2\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1, <0,1,2>,\n<0,2,1> } }",
     "Error at line 4: face_indices holds more entries than its count of 1\n"},
    {"mesh2 {\nvertex_vectors { 4, <0,0,0>, <1,0,0>, <0,1,0> }\n}",
     "Error at line 2: vertex_vectors holds 3 entries, but its count says 4\n"},
    {"mesh2 {\nface_indices { 1, <0,1,2> }\n}",
     "Error at line 3: mesh2 block with face_indices but without vertex_vectors\n"},
    {"mesh2 {\n" + vertices + "normal_vectors { 1, <0,0,1> }\nface_indices { 1, <0,1,2> }\n"
     "normal_indices { 2, <0,0,0>, <0,0,0> }\n}",
     "Error at line 6: normal_indices holds 2 entries, but face_indices 1\n"},
    {"mesh2 {\n" + vertices + "normal_vectors { 1, <0,0,1> }\nface_indices { 1, <0,1,2> }\n"
     "normal_indices { 1,\n<0,1,0> }\n}",
     "Error at line 6: entry 0 of normal_indices names normal 1, but normal_vectors holds 1 entries\n"},
    {"mesh2 {\n" + vertices + "normal_vectors { 2, <0,0,1>, <0,0,1> }\nface_indices { 1, <0,1,2> }\n}",
     "Error at line 5: normal_vectors holds 2 entries and vertex_vectors 3; without normal_indices "
     "the face indices name the normals, so the counts must be equal\n"},
    {"mesh2 {\n" + vertices + vertices + "}", "Error at line 3: vertex_vectors given twice in one mesh2 block\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1, <0,1.5,2> } }",
     "Error at line 3: index 1.5 in entry 0 of face_indices is not an integer\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1, <0,1e1,2> } }",
     "Error at line 3: index 1e1 in entry 0 of face_indices is not an integer\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1.0, <0,1,2> } }",
     "Error at line 3: the count of face_indices must be an integer number\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1 2 <0,1,2> } }",
     "Error at line 3: ',' expected after the count of face_indices\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1, <0,1> } }",
     "Error at line 3: three indices expected in entry 0 of face_indices\n"},
    {"mesh2 {\nvertex_vectors { 3, <0,0,0>, <1,0,0>,\n<> }\n}", "Invalid vector at line 3\n"},
    {"mesh2 {\nvertex_vectors { 1, <0,0,0,0> }\n}", "Error at line 2: '>' expected \n"},
    {"mesh2 {\nvertex_vectors { 1, 0,0,0 }\n}", "Error at line 2: '<' expected in vertex_vectors\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1, <0,1,2>",
     "Error at line 3: face_indices not closed at the end of the input\n"},
    {"mesh2 {\n" + vertices + "face_indices { 1, <0,1,2> }\n",
     "Error at line 4: mesh2 block not closed at the end of the input\n"},
    {"mesh2 <", "Error at line 1: '{' expected after 'mesh2'\n"},
    {"mesh {\ntriangle { <0,0,0>, <1,0,0>, <0,1,0> }\n",
     "Error at line 3: mesh block not closed at the end of the input\n"},
};

// The line numbers above count from the failing block's first line.
std::string shiftLine(const std::string& error, int lines)
{
    // The table has errors of two forms, "Error at line N: ..." and "Invalid vector at line N". A
    // row with a third form needs a branch of its own here.
    const std::string prefix = "Error at line ";
    if (error.rfind(prefix, 0) != 0) {
        const std::string vector = "Invalid vector at line ";
        size_t at = error.find(vector) + vector.size();
        return error.substr(0, at) + std::to_string(std::stoi(error.substr(at)) + lines) + "\n";
    }
    // The colon search starts after the prefix and finds the end of the number. The text from the
    // colon on is copied unchanged, so other numbers in the message, such as an entry or a count,
    // are not shifted.
    size_t end = error.find(':', prefix.size());
    return prefix + std::to_string(std::stoi(error.substr(prefix.size(), end - prefix.size())) + lines) +
           error.substr(end);
}

// Each broken text is run twice. Alone, it must give no output at all; after a good mesh, the run
// must still fail and leave an existing output file as it was, although there was something to
// write.
TEST(Mesh2Input, EveryErrorFailsTheRunAndKeepsTheOutputFile)
{
    TempDir dir;
    const std::string out = dir.file("out.tzk");
    const std::string before = "an existing file\n";
    for (const Broken& b : brokenBlocks) {
        SCOPED_TRACE(b.text);
        RunResult alone = runTool({"-q", "-i"}, b.text.c_str());
        EXPECT_EQ(alone.status, 1);
        EXPECT_EQ(alone.out, "");
        // Even with -q the error is printed. The second line follows because no mesh was completed
        // before the failure.
        EXPECT_EQ(alone.err, b.error + "No objects found\n");

        // Written anew for each case, so that a file damaged by one row cannot make later rows
        // fail as well.
        writeFile(out, before);
        RunResult after = runTool({"-y", "-i", out}, (goodMesh + b.text).c_str());
        EXPECT_EQ(after.status, 1);
        // goodMesh takes up one line, so the expected line numbers move by 1. "No objects found"
        // is not expected here, since one mesh had been read.
        EXPECT_EQ(after.err, goodReport + shiftLine(b.error, 1));
        EXPECT_EQ(readFile(out), before);
    }
}

TEST(Mesh2Input, BrokenTzkRecordFailsTheRun)
{
    TempDir dir;
    const std::string out = dir.file("out.inc");
    const std::string record = readFile(dataFile("example.tzk"));
    writeFile(out, "kept\n");
    // The second record ends inside its triangle section.
    RunResult r = runTool({"-q", "-y", "-c", "-p", "-i", out}, (record + record.substr(0, record.size() - 4)).c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("',' expected"), std::string::npos) << r.err;
    // The good first record must not reach the file either: the old contents stay although -y is
    // given.
    EXPECT_EQ(readFile(out), "kept\n");

    // A record without triangles is a valid empty member.
    r = runTool({"-c", "-p", "-i"}, (record + "\"TZK1\",\n0,\n0,0,\n").c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    // The counts are those of the first record alone. The record with zero counts adds its own
    // line to the report and does not make the run fail, unlike the cut one above.
    EXPECT_EQ(r.err, "Found mesh with 1 triangles, 1 smooth triangles and 5 points.\nEmpty mesh block found\n");
}

}  // namespace
