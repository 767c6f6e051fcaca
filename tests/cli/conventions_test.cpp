// Unix conventions (--help, --version, "-" operands), the hints after "No objects
// found" and the warnings about what the readers pass over: exact bytes, statuses.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs the command-line tool as a child process and holds its exit status, standard output and
// standard error to exact bytes. Tests list their inputs in tables, and one loop runs the rows,
// with a row's name or first argument in the failure message. Input with a file operand goes
// through runTool, and generated input goes through runOnBytes to standard input. The example
// files and exampleReport are shared as both input and expected text, while small builder
// functions spell out the warnings line by line. Several tables run a second time with -q, which
// must remove status text but keep errors and exit status.
const std::string exampleInc = readFile(dataFile("example.inc"));
const std::string exampleTzk = readFile(dataFile("example.tzk"));
// The example is a declared mesh with a texture: the TZK and bare -p outputs do not keep those.
const std::string exampleReport =
    "Found mesh with 1 triangles, 1 smooth triangles and 5 points.\n"
    "Warning: names and objects around the blocks (1 block, the first at line 1) not kept; -k with -p or -p2 keeps them\n"
    "Warning: textures and other statements inside blocks (1 block, the first at line 1) not kept; -k with -p or -p2 keeps them\n";

// Sets just the arguments and the input text and leaves the rest of Launch at its defaults, so the
// tool runs as in runTool. Taking a std::string lets a row carry bytes built with an explicit
// length.
RunResult runOnBytes(std::vector<std::string> args, const std::string& input)
{
    Launch l;
    l.args = std::move(args);
    l.stdinText = input;
    return launch(l);
}

TEST(Conventions, HelpAndVersion)
{
    // The usage text comes from a run without arguments, so the help rows need no copy of it here.
    // The assertion below matters: with an empty reference, a --help that printed nothing would
    // pass.
    const std::string usage = runTool({}).out;
    ASSERT_FALSE(usage.empty());
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--help"}, usage},
        {{"-q", "-x", "--help"}, usage},
        // They end the options: what follows is not looked at.
        {{"--help", "-Z", "missing.inc"}, usage},
        {{"--version"}, "tricrunch 2.1\n"},
        {{"-q", "--version", "missing.inc", "out.tzk"}, "tricrunch 2.1\n"},
        {{"-h"}, usage},
        {{"-x", "-h", "missing.inc"}, usage},
        {{"-V"}, "tricrunch 2.1\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runTool(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "");
    }
    // Near misses of the real spellings: an option must match whole and in its case, so "--helpme"
    // is not --help and "-help" is not -h followed by more letters. The input operand exists, so
    // the failure can come from the option alone.
    for (const char* other : {"--helpme", "--Version", "--quiet", "-help"}) {
        RunResult r = runTool({other, dataFile("example.inc")});
        EXPECT_EQ(r.status, 1) << other;
        EXPECT_EQ(r.err, std::string("Invalid option: ") + other + "\nTry 'tricrunch --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
    // "--" ends the options: the next argument is the input, even one that
    // begins with '-'; "-" there is still standard input.
    TempDir dir;
    writeFile(dir.file("-dash.inc"), readFile(dataFile("example.inc")));
    // The run starts in the temporary folder so that the operand can be the bare name "-dash.inc".
    // A full path would begin with '/' and would not show what "--" does.
    RunResult r = runTool({"-q", "--", "-dash.inc"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, runTool({"-q", dataFile("example.inc")}).out);
    r = runTool({"-q", "-p", "--", "-"}, readFile(dataFile("example.inc")).c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, runTool({"-q", "-p", dataFile("example.inc")}).out);
    // Behind an operand --help is a transformation, and an invalid one.
    r = runTool({dataFile("example.inc"), "--help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Invalid transformation: --help\n");
}

TEST(Conventions, DashNamesTheStandardStreams)
{
    TempDir dir;
    const std::string out = dir.file("out.tzk");
    struct Case {
        std::vector<std::string> args;
        std::string stdinText;
        std::string out;
        std::string err;
    };
    // The example after -s2. The fifth triple, 0,0,1, has index 4, and the smooth triangle's
    // numbers 2,4,1,4,3,4 name it as the normal beside vertices 2, 1 and 3. It keeps its length of
    // 1 while the vertex coordinates reach 2, so scaling must not stretch normals.
    const std::string scaled = "\"TZK1\",\n5,\n0,0,0,0,2,0,2,0,0,2,2,0,\n0,0,1,\n1,1,\n0,2,1,2,4,1,4,3,4,\n";
    // The first four rows are spellings of one request and must give the same bytes. Reports and
    // the "Scaling" line belong on standard error, since standard output carries the data. Rows
    // that name a file pass empty input text.
    const Case cases[] = {
        {{"-"}, exampleInc, exampleTzk, exampleReport},
        {{"-", "-"}, exampleInc, exampleTzk, exampleReport},
        {{dataFile("example.inc"), "-"}, "", exampleTzk, exampleReport},
        {{"-i", "-"}, exampleInc, exampleTzk, exampleReport},
        {{"-q", "-", "-", "-s2"}, exampleInc, scaled, ""},
        {{dataFile("example.inc"), "-", "-s2"}, "", scaled, exampleReport + "Scaling objects by 2\n"},
        {{"-c", "-p", "-"}, exampleTzk, runTool({"-c", "-p", dataFile("example.tzk")}).out,
         "Found mesh with 1 triangles, 1 smooth triangles and 5 points.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runOnBytes(c.args, c.stdinText);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }

    // The rows above write to standard output only, so this file does not exist yet and the run
    // needs no -y. The next run meets an existing file and must be refused.
    RunResult r = runOnBytes({"-", out}, exampleInc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(out), exampleTzk);
    // Standard input holds the data, so no answer can be asked for.
    writeFile(out, "keep me");
    r = runOnBytes({"-", out}, exampleInc);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File '" + out + "' exists.\nUse the -y flag to overwrite (needed with the -i flag).\n");
    // A message and a status of 1 are not enough: the refused run must also leave the old content
    // in place, so the file must not be opened for writing before the check.
    EXPECT_EQ(readFile(out), "keep me");
    r = runOnBytes({"-y", "-", out}, exampleInc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(out), exampleTzk);
    // A file named "-" is reached by its path.
    writeFile(dir.file("-"), exampleInc);
    // "-" alone would mean standard input, which is empty here, so the run would find no example
    // to convert.
    r = runTool({"./-"}, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, exampleTzk);
}

TEST(Hints, FirstBytesTellWhyNothingWasRead)
{
    const std::string patches = readFile(dataFile("patch_scene.inc"));
    const std::string triangles = "// bare items, as an exporter writes them\n"
                                  "triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n";
    const std::string tzkHint = "Hint: this looks like a TZK file; read it with -c\n";
    // Past the first few kilobytes, as in files with a long header of declarations.
    const std::string longHeader = "// header\n" + std::string(6000, ' ') + "\n#declare A = sphere { 0, 1 }\n";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        std::string hint;  // the line after "No objects found"; empty: none
    };
    // Rows with binary signatures give std::string an explicit length, because the constructor
    // without one stops at the first zero byte. The bzip2 row is 10 letters and digits plus 4
    // bytes, hence 14. The binary STL row is 80 + 4 + 50 bytes: a header, a count of 1 and one
    // triangle record. When a row's bytes change, its length must change too.
    const Case cases[] = {
        {"TZK without -c", {}, exampleTzk, tzkHint},
        {"TZK after blank lines", {}, "\n  \n" + exampleTzk, tzkHint},
        {"strips TZK", {}, readFile(dataFile("strip.tzk")), tzkHint},
        {"patches TZK", {}, readFile(dataFile("patch_scene.tzk")), tzkHint},
        {"triangles without a mesh block", {}, triangles,
         "Hint: the input holds triangle items outside any mesh block; read them with -m\n"},
        {"smooth triangles alone", {}, "smooth_triangle { <0,0,0>,<0,0,1>,<1,0,0>,<0,0,1>,<0,1,0>,<0,0,1> }",
         "Hint: the input holds triangle items outside any mesh block; read them with -m\n"},
        {"patches without -b", {}, patches, "Hint: the input holds bicubic_patch blocks; read them with -b\n"},
        {"triangles after a long header", {}, longHeader + triangles,
         "Hint: the input holds triangle items outside any mesh block; read them with -m\n"},
        {"patches after a long header", {}, longHeader + patches,
         "Hint: the input holds bicubic_patch blocks; read them with -b\n"},
        {"an empty mesh block after a long header", {}, longHeader + "mesh { }\n" + triangles,
         "Empty mesh block found\n"},
        {"bzip2", {}, std::string("BZh91AY&SY\x12\x34\0\0", 14),
         "Hint: the input looks like bzip2 compressed data, which is not read; decompress it first\n"},
        {"bzip2 read with -c", {"-c"}, std::string("BZh91AY&SY\x12\x34\0\0", 14),
         "Hint: the input looks like bzip2 compressed data, which is not read; decompress it first\n"},
        {"zip", {}, std::string("PK\x03\x04\x14\0\0\0", 8),
         "Hint: the input looks like zip compressed data, which is not read; decompress it first\n"},
        {"7z", {"-c"}, std::string("7z\xbc\xaf\x27\x1c\0\x04", 8),
         "Hint: the input looks like 7z compressed data, which is not read; decompress it first\n"},
        {"lz4", {}, std::string("\x04\x22\x4d\x18\x64\x40\xa7", 7),
         "Hint: the input looks like lz4 compressed data, which is not read; decompress it first\n"},
        // What says nothing particular gets no hint.
        {"empty", {}, "", ""},
        {"other text", {}, "sphere { <0,0,0>, 1 }\n", ""},
        {"triangle only in a comment", {}, "/* triangle { } */ sphere { 0, 1 }", ""},
        {"BZh without its digit", {}, "BZhx", ""},
        {"TZK with -m", {"-m"}, "\"TZK4\",\n", ""},
        {"scene read with -c", {"-c"}, triangles, "Hint: this looks like POV-Ray scene text; read it without -c\n"},
        // Other programs' model files are read, but not with -c, -b or -m.
        {"PLY read with -c", {"-c"}, "ply\nformat ascii 1.0\nelement vertex 3\nend_header\n",
         "Hint: the input looks like a PLY file, which is read without -c, -b and -m\n"},
        {"text STL read with -c", {"-c"}, "solid cube\n  facet normal 0 0 1\n    outer loop\n",
         "Hint: the input looks like an STL file, which is read without -c, -b and -m\n"},
        {"binary STL read with -m", {"-m"}, std::string(80, 'h') + std::string("\x01\0\0\0", 4) + std::string(50, '\0'),
         "Hint: the input looks like a binary STL file, which is read without -c, -b and -m\n"},
        {"Wavefront OBJ read with -c", {"-c"}, "# exported\nmtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         "Hint: the input looks like a Wavefront OBJ file, which is read without -c, -b and -m\n"},
    };
    for (const Case& c : cases) {
        // The quiet pass expects the same status and the "No objects found" line, but neither a
        // hint nor the message about an empty block.
        for (bool quiet : {false, true}) {
            std::vector<std::string> args = c.options;
            if (quiet) args.push_back("-q");
            args.push_back("-i");
            RunResult r = runOnBytes(args, c.input);
            const std::string hint = quiet ? "" : c.hint;
            EXPECT_EQ(r.status, 1) << c.name;
            // An empty block says so before.
            const bool empty = hint.rfind("Empty", 0) == 0;
            // The row whose text begins with "Empty" expects that line before the error, as it is
            // reported while the block is read. Hints come after the error. With -q the local hint
            // is empty, so the first branch is taken for every row.
            EXPECT_EQ(r.err, quiet ? "No objects found\n" : empty ? hint + "No objects found\n" : "No objects found\n" + hint)
                << c.name;
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
}

TEST(Hints, OnlyAfterNoObjectsFound)
{
    // An error has said what was wrong: a hint beside it would mislead.
    RunResult r = runOnBytes({"-i"}, "triangle { <0,0,0>, <1,0,0>, <0,1,0> }\nmesh { triangle { <> } }");
    EXPECT_EQ(r.err, "Invalid vector at line 2\nNo objects found\n");
    // Read with the right option, the same inputs give their objects.
    r = runOnBytes({"-c", "-i"}, exampleTzk);
    EXPECT_EQ(r.status, 0);
    r = runOnBytes({"-m", "-i"}, "triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Found mesh with 1 triangles and 3 points.\n");
    // A TZK record later on is no TZK file; a word is seen anywhere.
    r = runOnBytes({"-i"}, std::string(5000, ' ') + "\n" + exampleTzk);
    // The TZK text starts after 5001 characters of white space, and no hint appears, though the
    // table's row with 4 such characters gets one. The run after this puts a triangle equally far
    // down and does get its hint.
    EXPECT_EQ(r.err, "No objects found\n");
    r = runOnBytes({"-i"}, "// " + std::string(5000, 'x') + "\ntriangle { <0,0,0>, <1,0,0>, <0,1,0> }\n");
    EXPECT_EQ(r.err, "No objects found\nHint: the input holds triangle items outside any mesh block; read them with -m\n");
}

const char* const modifierText = "is not applied to the points; the command-line transformations can apply it\n";

std::string modifierWarning(int line, const char* keyword, const char* block)
{
    return "Warning at line " + std::to_string(line) + ": '" + keyword + "' in a " + block + " block " +
           modifierText;
}

// n control points of a flat patch on one line.
std::string controlPoints(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        // Column i % 4 and row i / 4 of a 4 by 4 grid: i = 6 gives <2,1,0>. Sixteen points fill a
        // patch; with n = 15 just <3,3,0> is left for the caller to write.
        text.append("<").append(std::to_string(i % 4)).append(",").append(std::to_string(i / 4)).append(",0> ");
    }
    return text;
}

TEST(Warnings, ModifiersInsideBlocks)
{
    const std::string mesh =
        "mesh {\n"
        "  triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n"
        "  texture { pigment { rgb 1 } scale 4 rotate x*90 }\n"  // the texture's own: no warning
        "  rotate z*180 rotate y*180\n"
        "  scale <1,2,1> translate -y matrix <1,0,0, 0,1,0, 0,0,1, 0,0,0>\n"
        "  transform { rotate x*90 }\n"
        "}\n"
        "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } rotate 45*y }\n";
    const std::string meshWarnings =
        modifierWarning(4, "rotate", "mesh") + modifierWarning(5, "scale", "mesh") +
        modifierWarning(5, "translate", "mesh") + modifierWarning(5, "matrix", "mesh") +
        modifierWarning(6, "transform", "mesh");
    const std::string found = "Found mesh with 1 triangles and 3 points.\n";

    const std::string mesh2 =
        "mesh2 {\n"
        "  vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> }\n"
        "  face_indices { 1, <0,1,2> }\n"
        "  translate <1,2,3> translate 4*x\n"
        "}\n";

    const std::string patch =
        "bicubic_patch { type 1\n" + controlPoints(16) + "\n scale 2 texture { scale 3 } translate <1,0,0>\n}\n";

    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        std::string err;
    };
    // Modifiers alone are no statement the output drops unnamed; a texture is.
    const std::string textures =
        "Warning: textures and other statements inside blocks (1 block, the first at line 1) not kept; "
        "-k with -p or -p2 keeps them\n";
    // Block reports follow the order of the input, and the textures line closes the run. It says 1
    // block for two meshes, because the second holds a modifier but no other statement. The mesh2
    // row has modifiers only and so gets no such line.
    const Case cases[] = {
        {"mesh", {}, mesh, meshWarnings + found + modifierWarning(8, "rotate", "mesh") + found + textures},
        {"mesh2", {}, mesh2, modifierWarning(4, "translate", "mesh2") + found},
        {"bicubic_patch", {"-b"}, patch,
         modifierWarning(3, "scale", "bicubic_patch") + modifierWarning(3, "translate", "bicubic_patch") +
             "Found 1 bicubic patches and 16 points.\n" + textures},
    };
    for (const Case& c : cases) {
        for (bool quiet : {false, true}) {
            std::vector<std::string> args = c.options;
            if (quiet) args.push_back("-q");
            args.push_back("-i");
            RunResult r = runOnBytes(args, c.input);
            EXPECT_EQ(r.status, 0) << c.name;
            EXPECT_EQ(r.err, quiet ? "" : c.err) << c.name;
        }
    }
    // Only warned about: the points are those of the block without its modifiers.
    RunResult with = runOnBytes({"-q", "-i"}, mesh);
    RunResult without = runOnBytes({"-q", "-i"}, "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n"
                                                 "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n");
    // Compares the output bytes, which would differ if a rotate, scale or translate had moved a
    // point.
    EXPECT_EQ(with.out, without.out);
}

// The quoted part lists what was passed over, joined by spaces, with the numbers left out: sqrt(2)
// is shown as "sqrt ( )", 2*s as "* s" and i+1 as "i +".
std::string expressionWarning(int line, const char* found)
{
    return "Warning at line " + std::to_string(line) + ": '" + found +
           "' found where a vector is read; expressions and identifiers are not evaluated, only numbers "
           "are read\n";
}

TEST(Warnings, ExpressionsWhereVectorsAreRead)
{
    const std::string patch = "bicubic_patch {\n" + controlPoints(15) + "\n<3, 3, h/2> }\n";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        std::string err;
        int status;
    };
    // The status depends on whether reading can go on after the warning. A triangle with <1,0,a>
    // is still read, but <1,0,2+3> fails since '>' must follow the 2, and an identifier in a mesh2
    // vertex is an error. In "once a block" the 4 points fit 2*s read as 2 and k as 0: <0,0,0>,
    // <1,0,2>, <0,1,0> and <1,0,0>. The face index row finds 2 points, as its third index repeats
    // an earlier vertex.
    const Case cases[] = {
        {"an operator", {}, "mesh {\n triangle { <0,0,0>, <1,0,2+3>, <0,1,0> }\n}",
         expressionWarning(2, "+") + "Error at line 2: '>' expected \nNo objects found\n", 1},
        {"an identifier as a coordinate", {}, "mesh { triangle { <0,0,0>, <1,0,a>, <0,1,0> } }",
         expressionWarning(1, "a") + "Found mesh with 1 triangles and 3 points.\n", 0},
        {"identifiers as vectors", {}, "mesh {\n\n triangle { P1, P2, P3 } }",
         expressionWarning(3, "P1") + "Error at line 3: '<' expected \nNo objects found\n", 1},
        {"a function call", {}, "mesh { triangle { <0,0,0>, <sqrt(2),0,0>, <0,1,0> } }",
         expressionWarning(1, "sqrt ( )") + "Found mesh with 1 triangles and 3 points.\n", 0},
        {"a sign apart from its number", {}, "mesh { triangle { <0,0,0>, <- 1,0,0>, <0,1,0> } }",
         expressionWarning(1, "-") + "Found mesh with 1 triangles and 3 points.\n", 0},
        {"once a block", {},
         "mesh { triangle { <0,0,0>, <1,0,2*s>, <0,1,0> } triangle { <0,0,0>, <1,0,0>, <0,1,k> } }",
         expressionWarning(1, "* s") + "Found mesh with 2 triangles and 4 points.\n", 0},
        {"a mesh2 vertex", {}, "mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,S,0> }\n"
                               " face_indices { 1, <0,1,2> } }",
         expressionWarning(1, "S") + "Invalid vector at line 1\nNo objects found\n", 1},
        {"a mesh2 face index", {}, "mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> }\n"
                                   " face_indices { 1, <0,1,i+1> } }",
         expressionWarning(2, "i +") + "Found mesh with 1 triangles and 2 points.\n", 0},
        {"a control point", {"-b"}, patch,
         expressionWarning(3, "h /") + "Found 1 bicubic patches and 16 points.\n", 0},
    };
    for (const Case& c : cases) {
        for (bool quiet : {false, true}) {
            std::vector<std::string> args = c.options;
            if (quiet) args.push_back("-q");
            args.push_back("-i");
            RunResult r = runOnBytes(args, c.input);
            EXPECT_EQ(r.status, c.status) << c.name;
            std::string expected = c.err;
            // Derives the quiet text from the full one, which works because each row's text begins
            // with exactly one warning line.
            if (quiet) {
                // The warning is status text; errors stay.
                expected.erase(0, expected.find('\n') + 1);
                // A "Found" line is status text too and ends the rows that have one, so cutting
                // from there leaves nothing. Rows that fail have no such line and keep their error
                // and "No objects found".
                size_t found = expected.find("Found ");
                if (found != std::string::npos) expected.erase(found);
            }
            EXPECT_EQ(r.err, expected) << c.name;
        }
    }
}

}  // namespace
