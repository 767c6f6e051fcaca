// -k: the scene written back around the converted blocks, with what the blocks
// held besides their geometry; its refusals; the warnings of outputs without it.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The extra options go between -k and -i, so -i stays the last argument. The scene is passed on as
// a C string and is not written to a file first.
RunResult keep(const std::string& dialect, const std::string& input, std::vector<std::string> more = {})
{
    std::vector<std::string> args = {dialect, "-k"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("-i");
    return runTool(args, input.c_str());
}

// One block's contents besides its geometry, spelt in a mesh and in a mesh2
// block of the same triangle, and the block each dialect writes of either.
struct Contents {
    // Shown in the trace of a failing run. It takes no part in the input or in the expected text.
    const char* name;
    std::string mesh;   // inside the triangle item, after the corners
    std::string mesh2;  // lists between vertex_vectors and face_indices
    // Joined directly to the closing ">" of the face, so a non-empty value has to bring its own
    // leading comma: ", 0" gives "<0,1,2>, 0".
    std::string face;   // after the face of face_indices
    std::string after;  // lists after face_indices
    std::string statements;  // after the geometry, in both spellings
    std::string pov;    // the -p block
    std::string mesh2Out;  // the -p2 block
};

// Input spelling of the three points, shared by the triangle item and by vertex_vectors. It has to
// stay above the table, because constants at namespace scope in one file are initialised in the
// order they are defined.
const std::string corners = "<0,0,0>, <1,0,0>, <0,1,0>";
// The last vector is left open on purpose. Each row adds the ">" itself, followed by either the
// closing brace or the uv or textures which the triangle keeps.
const std::string povTriangle = " triangle{<0,0,0><1,0,0><0,1,0";
// The points come out sorted, not in input order: <0,1,0> moves ahead of <1,0,0>. Input corners 0,
// 1, 2 therefore become 0, 2, 1, which is why the mesh2 results below have the face <0,2,1> for an
// input face <0,1,2>.
const std::string mesh2Vertices = "mesh2{\nvertex_vectors{3,\n<0,0,0><0,1,0><1,0,0>\n}\n";

// Only vertex numbers change on the way through. In the uv row the face becomes <0,2,1>, but
// uv_vectors keep their input order and uv_indices stay <0,1,2>, still matched corner by corner.
// Texture numbers follow the face after commas without blanks, so ", 0, 1, 2" comes out as
// ",0,1,2". The statements of the first row keep their inner line break and double blanks, which
// shows that they are copied and not formatted anew.
const Contents contents[] = {
    {"statements only", "", "", "", "", "inside_vector <0,0,1>\n  texture { T }  Seam() hollow",
     "mesh{\n" + povTriangle + ">}\ninside_vector <0,0,1>\n  texture { T }  Seam() hollow\n}",
     mesh2Vertices + "face_indices{1,\n<0,2,1>}\ninside_vector <0,0,1>\n  texture { T }  Seam() hollow\n}"},
    {"uv", " uv_vectors <0,0>,<1,0>,<0,1>", "uv_vectors { 3, <0,0>,<1,0>,<0,1> }", "", "uv_indices { 1, <0,1,2> }", "",
     "mesh{\n" + povTriangle + "> uv_vectors <0,0>,<1,0>,<0,1>}\n}",
     mesh2Vertices + "uv_vectors{3,\n<0,0>,<1,0>,<0,1>}\nface_indices{1,\n<0,2,1>}\nuv_indices{1,\n<0,1,2>}\n}"},
    {"one texture a face", " texture { T1 }", "texture_list { 1, texture { T1 } }", ", 0", "", "uv_mapping",
     "mesh{\n" + povTriangle + "> texture { T1 }}\nuv_mapping\n}",
     mesh2Vertices + "texture_list{1,\ntexture { T1 }\n}\nface_indices{1,\n<0,2,1>,0}\nuv_mapping\n}"},
    {"three textures a face", " texture_list { T1 T2 T3 }",
     "texture_list { 3, texture{T1} texture{T2} texture{T3} }", ", 0, 1, 2", "", "",
     "mesh{\n" + povTriangle + "> texture_list{T1 T2 T3}}\n}",
     mesh2Vertices + "texture_list{3,\ntexture{T1}\ntexture{T2}\ntexture{T3}\n}\nface_indices{1,\n<0,2,1>,0,1,2}\n}"},
};

// Both spellings are held to the same expected text within a dialect, so the result may not depend
// on how the triangle was written. With four rows, two spellings and two dialects this makes
// sixteen cases, and in each one the output is fed back in as well.
TEST(KeepScene, EachKindOfContentsInBothDialectsFromBothSpellings)
{
    for (const Contents& c : contents) {
        const std::string mesh = "mesh { triangle { " + corners + c.mesh + " } " + c.statements + " }";
        // The optional lists stand where the row puts them: uv_vectors or texture_list before
        // face_indices, uv_indices after it. An empty string leaves only blanks there, so one
        // template serves all rows.
        const std::string mesh2 = "mesh2 { vertex_vectors { 3, " + corners + " } " + c.mesh2 + " face_indices { 1, <0,1,2>" +
                                  c.face + " } " + c.after + " " + c.statements + " }";
        for (const std::string& input : {mesh, mesh2}) {
            // Both pairs must have one type for the braced list to compile. Pair deduction takes
            // the literals by value, so "-p" and "-p2" both become const char* despite their
            // different lengths.
            for (const auto& [dialect, expected] : {std::pair{"-p", c.pov}, std::pair{"-p2", c.mesh2Out}}) {
                SCOPED_TRACE(std::string(c.name) + " " + dialect + ": " + input);
                RunResult r = keep(dialect, "// before\n" + input + "\n// after\n");
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, "// before\n" + expected + "\n// after\n");
                // Read again, the output gives itself.
                EXPECT_EQ(keep(dialect, r.out).out, r.out);
            }
        }
    }
}

// The surrounding text mixes a tab, comments, directives, other objects and blank lines at the
// end, so reformatting or trimming any of it would show. Two blocks in different spellings check
// that each result lands in its own place and in input order.
TEST(KeepScene, TheTextAroundTheBlocksStaysByteForByte)
{
    const std::string around1 =
        "#version 3.7;\n/* a scene */\ncamera { location <0,0,-5> look_at 0 }\n"
        "#declare Quality = 2;\n#if (Quality > 1)\n  #declare Ship =\t";
    const std::string around2 = "\n#else\n  #local Ship = sphere { 0, 1 }\n#end\nunion {\n  ";
    const std::string around3 = "  // the second part\n  object { Ship translate x }\n}\n\n";
    const std::string input = around1 + "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }" + around2 +
                              "mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> } face_indices { 1, <0,1,2> } }\n" +
                              around3;
    // -s2 tells block coordinates from scene text: the corner <1,0,0> must become <2,0,0>, while
    // the camera at <0,0,-5>, the sphere and "translate x" stay as they were.
    RunResult r = runTool({"-p", "-k", "-i", "-s2"}, input.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, around1 + "mesh{\n triangle{<0,0,0><2,0,0><0,2,0>}\n}" + around2 + "mesh{\n triangle{<0,0,0><2,0,0><0,2,0>}\n}\n" +
                         around3);
    // Nothing is dropped, so nothing is warned about.
    EXPECT_EQ(r.err.find("Warning: "), std::string::npos) << r.err;

    // An empty block stays as it was written.
    const std::string empty = "union { mesh { /* nothing */ } ";
    // The last brace of the input closes the union, not the mesh. The expected text must therefore
    // end with the brace of the converted block, the blank and then that outer brace.
    r = keep("-p2", empty + "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } } }");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, empty + mesh2Vertices + "face_indices{1,\n<0,2,1>}\n} }");
}

TEST(KeepScene, MixedFlatAndSmoothAreOneMesh2Block)
{
    // Two blocks would not fit where one stood; a face whose normal indices
    // are one is flat to POV-Ray.
    RunResult r = keep("-p2", "#declare M = mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n"
                              " smooth_triangle { <0,0,1>, <0,0,1>, <1,0,1>, <0,0,1>, <0,1,1>, <0,1,1> } }");
    EXPECT_EQ(r.status, 0) << r.err;
    // The six sorted points number the flat corners 0, 4, 2 and the smooth ones 1, 5, 3. The two
    // normals are <0,0,1> as 0 and <0,1,1> as 1, so the smooth face gets <0,0,1>. The flat face
    // has no normals of its own but still needs an entry, because normal_indices run parallel to
    // face_indices; <0,0,0> fills it with three equal numbers.
    EXPECT_EQ(r.out, "#declare M = mesh2{\nvertex_vectors{6,\n<0,0,0><0,0,1><0,1,0><0,1,1>\n<1,0,0><1,0,1>\n}\n"
                     "normal_vectors{2,\n<0,0,1><0,1,1>\n}\nface_indices{2,\n<0,4,2><1,5,3>}\n"
                     "normal_indices{2,\n<0,0,0><0,0,1>}\n}");
}

TEST(KeepScene, DegenerateFacesTakeTheirUvAndTexturesWithThem)
{
    const std::string mesh =
        "mesh {\n"
        " triangle { <0,0,0>, <1,0,0>, <0,1,0> uv_vectors <0,0>,<1,0>,<0,1> texture { A } }\n"
        " triangle { <0,0,0>, <0,0,0>, <0,1,0> uv_vectors <5,5>,<5,5>,<5,5> texture { B } }\n"
        " triangle { <1,0,0>, <1,1,0>, <0,1,0> uv_vectors <1,0>,<1,1>,<0,1> texture { C } }\n}";
    // Vertex and uv numbers differ here on purpose. Vertex 3 is <1,1,0>, but uv entry 3 is the
    // <5,5> of the degenerate face. The third face must find its uv through <1,4,2> and its
    // texture through 2; using its vertex numbers, or its position after the drop, would pick
    // wrong values.
    const std::string mesh2 =
        "mesh2 { vertex_vectors { 4, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0> }\n"
        " uv_vectors { 5, <0,0>,<1,0>,<0,1>,<5,5>,<1,1> }\n"
        " texture_list { 3, texture { A } texture { B } texture { C } }\n"
        " face_indices { 3, <0,1,2>,0 <0,0,2>,1 <1,3,2>,2 }\n uv_indices { 3, <0,1,2>, <3,3,3>, <1,4,2> } }";
    const std::string pov = "mesh{\n triangle{<0,0,0><1,0,0><0,1,0> uv_vectors <0,0>,<1,0>,<0,1> texture { A }}\n"
                            " triangle{<1,0,0><1,1,0><0,1,0> uv_vectors <1,0>,<1,1>,<0,1> texture { C }}\n}";
    // The middle face has the corner <0,0,0> twice, so -d removes it, and its <5,5> and texture B
    // must go as well. If only the face went, texture C would slide to the wrong triangle or B
    // would take its place.
    for (const std::string& input : {mesh, mesh2}) {
        RunResult r = keep("-p", input, {"-d"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pov) << input;
        // As mesh2, the faces kept name their own uv and textures.
        r = keep("-p2", input, {"-d"});
        // The -p2 text is checked by reading it back as -p, so the test does not depend on how its
        // lists are numbered. The second run has no -d: a degenerate face that had survived the
        // first would appear here.
        EXPECT_EQ(keep("-p", r.out).out, pov) << r.out;
    }
}

TEST(KeepScene, PatchesKeepWhatFollowsTheirPoints)
{
    std::string points;
    // A 4 by 4 grid, x running fastest: k = 6 gives <2,1,0>. The expected output puts four points
    // on a line, so one line is one value of y.
    for (int k = 0; k < 16; ++k) points += " <" + std::to_string(k % 4) + "," + std::to_string(k / 4) + ",0>";
    const std::string input = "#declare P = bicubic_patch { type 1 flatness 0.1 u_steps 3 v_steps 3\n" + points +
                              "\n texture { T } translate y\n}\nobject { P }\n";
    RunResult r = keep("-p", input, {"-b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "#declare P = bicubic_patch{type 1 flatness 0.1 u_steps 3 v_steps 3\n"
                     " <0,0,0><1,0,0><2,0,0><3,0,0>\n <0,1,0><1,1,0><2,1,0><3,1,0>\n"
                     " <0,2,0><1,2,0><2,2,0><3,2,0>\n <0,3,0><1,3,0><2,3,0><3,3,0>\n"
                     "texture { T } translate y\n}\nobject { P }\n");
    EXPECT_EQ(keep("-p", r.out, {"-b"}).out, r.out);

    // The corners' uv_vectors come before the points and are none of them.
    const std::string uv = "bicubic_patch { type 1 uv_vectors <0,0>, <1,0>, <1,1>, <0,1>\n" + points + " }";
    r = keep("-p", uv, {"-b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("<0,0,0>")),
              "bicubic_patch{type 1 flatness 0 u_steps 0 v_steps 0\n uv_vectors <0,0>, <1,0>, <1,1>, <0,1>\n ");
    // Without -k the same points as without uv.
    const std::string plain = "bicubic_patch { type 1\n" + points + " }";
    // Reading the four uv vectors as points would put them ahead of the sixteen real ones and
    // shift the patch, so equal outputs show that they were skipped.
    EXPECT_EQ(runTool({"-b", "-p", "-i"}, uv.c_str()).out, runTool({"-b", "-p", "-i"}, plain.c_str()).out);
}

TEST(KeepScene, DirectivesBeforeTheItemsStayBeforeThem)
{
    // A #local the items name must come first; a directive between items is
    // not evaluated (every branch's items are read), and says so.
    const std::string local = "mesh {\n  #local T = texture { pigment { rgb 1 } }\n"
                              "  triangle { <0,0,0>, <1,0,0>, <0,1,0> texture { T } }\n}";
    // The triangle refers to T by name, so the #local line has to precede it in the output too.
    // Its text is kept, but its indentation is not.
    RunResult r = keep("-p", local);
    EXPECT_EQ(r.out, "mesh{\n#local T = texture { pigment { rgb 1 } }\n triangle{<0,0,0><1,0,0><0,1,0> texture { T }}\n}");
    EXPECT_EQ(keep("-p2", keep("-p2", local).out).out, keep("-p2", local).out);

    const std::string branches = "mesh {\n triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n #if (0)\n"
                                 " triangle { <0,0,1>, <1,0,1>, <0,1,1> }\n #end\n}";
    // The first element spells out its type, and the element type of the whole list is deduced
    // from it. Bare braces throughout would give the compiler nothing to deduce from.
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"-i"}, {"-p", "-k", "-i"}}) {
        r = runTool(mode, branches.c_str());
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("Warning: '#if' among the items of the mesh block at line 1 is not evaluated"),
                  std::string::npos)
            << r.err;
    }
    // A nested block's own triangles are read as the block's: said too.
    r = runTool({"-i"}, "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n"
                        " clipped_by { mesh { triangle { <0,0,1>, <1,0,1>, <0,1,1> } } } }");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Warning at line 2: a triangle inside a block nested in the mesh block is read as an item "
                         "of the mesh block\n"),
              std::string::npos)
        << r.err;
}

TEST(KeepScene, RefusedWhereTheOutputCannotHoldTheScene)
{
    TempDir dir;
    const std::string in = dir.file("in.inc");
    writeFile(in, "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }");
    const std::string out = dir.file("out");
    // One case for each kind of refusal: no POV-Ray output chosen, -x output, -c together with -p,
    // and -m together with -p2.
    const std::vector<std::string> refused[] = {{"-k"}, {"-k", "-x"}, {"-k", "-c", "-p"}, {"-k", "-m", "-p2"}};
    for (std::vector<std::string> args : refused) {
        args.push_back(in);
        args.push_back(out);
        RunResult r = runTool(args);
        // The two paths were appended above, so args[1] exists even for the case that holds only
        // "-k"; there it is the input path.
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err.rfind("Error: -k ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The four cases share one output name, so the file has to be absent after each of them;
        // one left behind would also fail the cases after it.
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << "an output was written";
    }
    EXPECT_NE(runTool({"-k", in}).err.find("-p2 -k to a .xz name"), std::string::npos);
}

TEST(KeepScene, WarningsNameWhatTheOutputDoesNotKeep)
{
    const std::string input =
        "#declare A = mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> uv_vectors <0,0>,<1,0>,<0,1> } }\n"
        "mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> }\n"
        " texture_list { 1, texture { T } } face_indices { 1, <0,1,2>, 0 }\n"
        " inside_vector z texture { T } Seam() rotate 90*x\n}\n"
        "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n";
    auto line = [](const char* kind, int blocks, int first) {
        return "Warning: " + std::string(kind) + " (" + std::to_string(blocks) + " block" + (blocks == 1 ? "" : "s") +
               ", the first at line " + std::to_string(first) + ") not kept; -k with -p or -p2 keeps them\n";
    };
    const std::string warnings = line("names and objects around the blocks", 1, 1) + line("uv coordinates", 1, 1) +
                                 line("per-face textures", 1, 2) + line("inside_vector", 1, 2) +
                                 line("textures and other statements inside blocks", 1, 2) +
                                 line("macro calls inside blocks", 1, 2);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"-x"}, {"-p"}, {"-p2"}}) {
        std::vector<std::string> args = mode;
        args.push_back("-i");
        RunResult r = runTool(args, input.c_str());
        EXPECT_EQ(r.status, 0);
        const size_t at = r.err.find("Warning: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(at, warnings.size()), warnings);
        args.insert(args.begin(), "-q");
        EXPECT_EQ(runTool(args, input.c_str()).err, "");
    }
    // Plain blocks alone: nothing to name.
    EXPECT_EQ(runTool({"-i"}, "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n// done\n").err,
              "Found mesh with 1 triangles and 3 points.\n");
}

TEST(KeepScene, ListCountsMayBeFollowedByTheFirstEntry)
{
    const std::string withCommas =
        "mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> } normal_vectors { 1, <0,0,1> }"
        " uv_vectors { 2, <0,0>, <1,1> } texture_list { 1, texture { T } }"
        " face_indices { 1, <0,1,2>, 0 } normal_indices { 1, <0,0,0> } uv_indices { 1, <0,1,1> } }";
    std::string without = withCommas;
    for (const char* count : {"3,", "1,", "2,"}) {
        // Matching from the opening brace limits the change to list counts; the commas inside
        // vectors and between entries stay. In "{ 3," the comma is at offset 3 from the brace, and
        // that single character is erased.
        for (size_t at = without.find(std::string("{ ") + count); at != std::string::npos;
             at = without.find(std::string("{ ") + count, at + 1))
            without.erase(at + 3, 1);
    }
    // Guards the test itself: if the pattern no longer matched the spelling above, both inputs
    // would be equal and the comparisons below would prove nothing.
    ASSERT_EQ(without.find("{ 1,"), std::string::npos) << without;
    for (const char* dialect : {"-p", "-p2"}) {
        RunResult a = keep(dialect, withCommas);
        RunResult b = keep(dialect, without);
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(b.out, a.out);
    }
    EXPECT_EQ(runTool({"-i"}, without.c_str()).out, runTool({"-i"}, withCommas.c_str()).out);
}

TEST(KeepScene, ThreadsWriteTheSerialBytes)
{
    // Large enough for the parallel reader and the writers' pieces.
    TempDir dir;
    const std::string model = dir.file("model.inc");
    // The -k in this string is an option of the model generator and selects mixed triangles; it
    // has nothing to do with the -k being tested.
    generateModel("-t 60000 -k mixed -m 2", model);
    const std::string mesh2 = dir.file("mesh2.inc");
    generateModel("-t 60000 -k smooth -f mesh2 -l 3", mesh2);
    for (const std::string& input : {model, mesh2}) {
        for (const char* dialect : {"-p", "-p2"}) {
            RunResult serial = runTool({"-q", "-j1", "-k", dialect, input});
            RunResult threads = runTool({"-q", "-j4", "-k", dialect, input});
            EXPECT_EQ(serial.status, 0);
            // Compared as a plain condition, so a mismatch prints the input and dialect and not
            // two outputs of 60000 triangles.
            EXPECT_TRUE(serial.out == threads.out) << input << " " << dialect;
        }
    }
}

}  // namespace
