// End-to-end tests of the command line: exact standard output, standard error,
// output files and exit statuses of the built program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "harness.h"

namespace {

// Runs the command line tool as a separate program through runTool and compares its exit status,
// standard output and standard error with exact expected text. Expected results are either
// literals in the tests or files from the data folder; exampleTzk1 and exampleReport are loaded
// once at start-up and shared by several tests. Tests that write files make their own TempDir, so
// none relies on what another left behind. Since whole messages are compared, a change of wording,
// number format or message order in the tool has to be made here too.
const std::string exampleTzk1 = readFile(dataFile("example.tzk"));
// The example is a declared mesh with a texture: the TZK and bare -p outputs do not keep those.
const std::string exampleReport =
    "Found mesh with 1 triangles, 1 smooth triangles and 5 points.\n"
    "Warning: names and objects around the blocks (1 block, the first at line 1) not kept; -k with -p or -p2 keeps them\n"
    "Warning: textures and other statements inside blocks (1 block, the first at line 1) not kept; -k with -p or -p2 keeps them\n";

// Counts newline characters, so text after the last one adds nothing: "a\nb" gives 1 and an empty
// string gives 0.
int countLines(const std::string& text)
{
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(CommandLine, UsageWithoutInput)
{
    // Standard input is a file here: not read without a name, which a hint
    // says (status text, which -q silences); a terminal gets none.
    const std::string hint =
        "Hint: standard input is read only when it is named, as - or with -i (tricrunch -p2 - out.inc)\n";
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
        RunResult r = runTool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, args.empty() ? hint : "");
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; the rest of the usage text is checked just by its length below.
        EXPECT_EQ(r.out.rfind("tricrunch v2.1 by Gantry.\n\nUsage: tricrunch [<options>]", 0), 0u);
        // Adding or removing a line of the usage text means changing this number.
        EXPECT_EQ(countLines(r.out), 77);
    }
}

TEST(CommandLine, InvalidOptionStopsBeforeAnything)
{
    const std::string tryHelp = "Try 'tricrunch --help' for more information.\n";
    // The input file is a good one, so the option alone causes the failure. Standard error holds
    // no mesh report, which shows that the run stopped before reporting a mesh.
    RunResult r = runTool({"-Z", dataFile("example.inc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Invalid option: -Z\n" + tryHelp);
    EXPECT_EQ(r.out, "");
    r = runTool({"-r-1", dataFile("example.inc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Invalid option: -r-1 (the count of decimals is at most 308)\n" + tryHelp);
    r = runTool({"-r400", dataFile("example.inc")});
    EXPECT_EQ(r.err, "Invalid option: -r400 (the count of decimals is at most 308)\n" + tryHelp);
}

TEST(CommandLine, AFolderIsNoOutput)
{
    // Refused before the question whether to replace it, which has no answer here.
    TempDir dir;
    // The "y" is there so that a question, if asked, would get an answer; the exact error text
    // below proves that none was printed.
    RunResult r = runTool({dataFile("example.inc"), dir.path()}, "y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't create " + dir.path() + ": Is a directory\n");
    EXPECT_EQ(r.out, "");
}

TEST(CommandLine, WorkedExamplesByteForByte)
{
    // Without an output name the TZK text goes to standard output, and the report goes to standard
    // error, so the two can be compared separately.
    RunResult r = runTool({dataFile("example.inc")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, exampleTzk1);
    EXPECT_EQ(r.err, exampleReport);

    r = runTool({"-x", dataFile("strip.inc")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readFile(dataFile("strip.tzk")));
    EXPECT_EQ(r.err, "Found mesh with 2 triangles and 4 points.\nCalculating extra compression...\n");

    // Same conversion with -q: the messages vanish while the data must stay byte for byte the
    // same.
    r = runTool({"-q", "-x", dataFile("strip.inc")});
    EXPECT_EQ(r.out, readFile(dataFile("strip.tzk")));
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, StandardInputAndOutput)
{
    // The temporary string lives until the end of this full expression, so the pointer from
    // c_str() stays valid for the whole call.
    RunResult r = runTool({"-i"}, readFile(dataFile("example.inc")).c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, exampleTzk1);
    EXPECT_EQ(r.err, exampleReport);

    // Behind -i nothing is an option any more: -q is a transformation.
    r = runTool({"-i", "-q"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Invalid transformation: -q\n");
}

TEST(CommandLine, OutputFileAndTransformationsOnStandardOutput)
{
    TempDir dir;
    RunResult r = runTool({dataFile("example.inc"), dir.file("out.tzk")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir.file("out.tzk")), exampleTzk1);
    EXPECT_EQ(listFolder(dir.path()).size(), 1u);  // no temporary file left

    // The second argument begins with a dash and is taken as a transformation, not as an output
    // name, so the result still goes to standard output.
    r = runTool({dataFile("example.inc"), "-s2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, exampleReport + "Scaling objects by 2\n");
    // Five points follow the header. The first four are corners and carry the factor 2; the fifth,
    // 0,0,1, keeps length 1 because it is a normal. The last six numbers pair corner and normal
    // for the smooth triangle: 2,4 then 1,4 then 3,4, all using point 4.
    EXPECT_EQ(r.out,
              "\"TZK1\",\n5,\n0,0,0,0,2,0,2,0,0,2,2,0,\n0,0,1,\n1,1,\n0,2,1,2,4,1,4,3,4,\n");
}

TEST(CommandLine, ReadErrorsAndStatuses)
{
    struct Case {
        const char* input;
        std::vector<std::string> options;
        const char* err;
        int status;
    };
    const Case cases[] = {
        {"", {}, "No objects found\n", 1},
        {"mesh triangle", {}, "Error at line 1: '{' expected after 'mesh'\nNo objects found\n", 1},
        {"mesh {\n triangle { <0,0,0> <1,0,0> <0,1,0>\n", {}, "Missing '}'\nNo objects found\n", 1},
        {"mesh { }", {}, "Empty mesh block found\nNo objects found\n", 1},
        {"mesh { triangle { <> } }", {}, "Invalid vector at line 1\nNo objects found\n", 1},
        {"mesh { triangle { <1,2,3,> } }", {}, "Error at line 1: '>' expected \nNo objects found\n", 1},
        {"mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n", {},
         "Error at line 2: mesh block not closed at the end of the input\nNo objects found\n", 1},
        // An error after a good mesh fails the run: half a model is not written.
        {"mesh { triangle { <0,0,0>,<1,0,0>,<0,1,0> } }\nmesh {\n triangle <1,2,3> }", {},
         "Found mesh with 1 triangles and 3 points.\nError at line 3: '{' expected after 'triangle'\n", 1},
        {"mesh { triangle { <0,0,0>,<1,0,0>,<0,1,0> } }\nmesh { triangle { <0,0,0>,<1,0,0>,<0,1,0> }", {},
         "Found mesh with 1 triangles and 3 points.\n"
         "Error at line 2: mesh block not closed at the end of the input\n", 1},
        {"mesh { triangle { <> } }", {"-q"}, "Invalid vector at line 1\nNo objects found\n", 1},
        {"triangle { <0,0,0>,<1,0,0>,<0,1,0> } }", {"-m"},
         "Error: Unmatched '}' found at line 1\nNo objects found\n", 1},
        {"triangle { <0,0,0>,<1,0,0>,<0,1,0> }\ntriangle { <0,0,0>,<1,0,0>,<0,0,1> }", {"-m"},
         "Found mesh with 2 triangles and 4 points.\n", 0},
        {"mesh { triangle { <0,0,0>,<0,0,0>,<1,0,0> } triangle { <0,0,0>,<1,0,0>,<0,1,0> } }", {"-d"},
         "Found mesh with 1 triangles and 3 points.\n1 degenerate triangles ignored.\n", 0},
        {"mesh { triangle { <0,0,0>,<0,0,0>,<1,0,0> } }", {"-d"},
         "Empty mesh block found\nNo objects found\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        // Must come last: whatever follows -i is read as a transformation, so -q, -m or -d behind
        // it would be rejected.
        args.push_back("-i");
        RunResult r = runTool(args, c.input);
        // The input is added to the failure message because the line number alone would not tell
        // which row failed.
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(r.status, c.status) << c.input;
        // This matters most for the rows where a good mesh precedes the error: that mesh must not
        // reach standard output either.
        if (c.status == 1) {
            EXPECT_EQ(r.out, "") << c.input;
        }
    }
}

TEST(CommandLine, LimitsAndIndependentMembers)
{
    const std::string found = "Found mesh with 1 triangles and 3 points.\n";
    const std::string whole = "Limits:\n  Min = <0, 0, 0>\n  Max = <12, 14, 10>\n";
    const std::string members =
        "Limits of sub-object 1:\n  Min = <0, 0, 0>\n  Max = <2, 2, 0>\n"
        "Limits of sub-object 2:\n  Min = <10, 10, 10>\n  Max = <12, 14, 10>\n";
    RunResult r = runTool({dataFile("two_meshes.inc"), "-b-"});
    EXPECT_EQ(r.err, found + found + whole);
    // -b+ anywhere lists the members for every limits printing, also one before it.
    r = runTool({dataFile("two_meshes.inc"), "-b-", "-b+"});
    EXPECT_EQ(r.err, found + found + whole + members + whole + members);
    // With -u the limits are listed per mesh even under -b-, and the box around both is left out.
    r = runTool({"-u", dataFile("two_meshes.inc"), "-b-"});
    EXPECT_EQ(r.err, found + found + members);

    // The shift is the negated centre of the common box: 0 to 12, 0 to 14 and 0 to 10 have their
    // middle at 6, 7 and 5.
    r = runTool({dataFile("two_meshes.inc"), "-c"});
    EXPECT_EQ(r.err, found + found + "Translating objects by <-6,-7,-5>\n");
    // With -u each mesh is centred on its own box: the first has its middle at 1,1,0, the second
    // at 11,12,10. A negated zero shows as -0 in the message, but the written coordinates have a
    // plain 0.
    r = runTool({"-u", dataFile("two_meshes.inc"), "-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, found + found + "Translating mesh by <-1,-1,-0>\nTranslating mesh by <-11,-12,-10>\n");
    // Two meshes give two complete TZK1 blocks, one after the other. The second reaches from -2 to
    // 2 in y because its box runs from 10 to 14.
    EXPECT_EQ(r.out,
              "\"TZK1\",\n3,\n-1,-1,0,-1,1,0,1,-1,0,\n1,0,\n0,2,1,\n"
              "\"TZK1\",\n3,\n-1,-2,0,-1,2,0,1,-2,0,\n1,0,\n0,2,1,\n");
}

TEST(CommandLine, FailedRotationStillWritesWithoutRounding)
{
    // The place of -r decides its meaning: before the input name it sets the decimals, after it,
    // it is a rotation. Here both axis points are 0,0,0, which gives no axis; the run still ends
    // with status 0, and the output keeps 1.05 although one decimal was asked for.
    RunResult r = runTool({"-r1", dataFile("strip.inc"), "-s1.05", "-r1,0,0,0,0,0,0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Found mesh with 2 triangles and 4 points.\nScaling objects by 1.05\n"
              "Rotating objects 1 radians around <0,0,0>-<0,0,0>\nPoints are equal. No rotation made.\n");
    EXPECT_EQ(r.out, "\"TZK1\",\n4,\n0,0,0,0,1.05,0,1.05,0,0,1.05,1.05,0,\n2,0,\n0,2,1,2,3,1,\n");
    // The counterpart without the rotation: now the rounding takes effect and 1.05 is written as
    // 1.1.
    r = runTool({"-r1", "-q", dataFile("strip.inc"), "-s1.05"});
    EXPECT_EQ(r.out, "\"TZK1\",\n4,\n0,0,0,0,1.1,0,1.1,0,0,1.1,1.1,0,\n2,0,\n0,2,1,2,3,1,\n");
}

TEST(FileSafety, SameNameAndMissingInput)
{
    TempDir dir;
    writeFile(dir.file("in.inc"), readFile(dataFile("example.inc")));
    // The third argument is the folder the tool runs in, so the bare names refer to files inside
    // the temporary folder.
    RunResult r = runTool({"in.inc", "in.inc"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Source and destination files must be different.\n");

    writeFile(dir.file("out.tzk"), "keep me");
    r = runTool({"missing.inc", "out.tzk"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    // No overwrite question comes before this message although out.tzk exists: a missing input
    // ends the run first.
    EXPECT_EQ(r.err, "Can't open missing.inc: No such file or directory\n");
    EXPECT_EQ(readFile(dir.file("out.tzk")), "keep me");
}

TEST(FileSafety, OverwriteQuestion)
{
    TempDir dir;
    std::string in = dataFile("example.inc");
    std::string out = dir.file("out.tzk");
    // Blanks and newlines before the answer are passed over, so the last one counts as "m". A
    // capital Y is a refusal too. An explicit refusal ends with status 0, unlike the missing
    // answer tested below, which gives 1.
    for (const char* answer : {"n\n", "N\n", "Y\n", " \n maybe"}) {
        writeFile(out, "keep me");
        RunResult r = runTool({in, out}, answer);
        EXPECT_EQ(r.status, 0) << answer;
        EXPECT_EQ(r.err, "File '" + out + "' exists. Overwrite? (y/n) ") << answer;
        EXPECT_EQ(readFile(out), "keep me") << answer;
    }
    // No answer to read (at the end, empty, closed) is a refusal, in quiet mode too.
    for (const char* answer : {"", " \n\n", static_cast<const char*>(nullptr)}) {
        for (bool quiet : {false, true}) {
            writeFile(out, "keep me");
            std::vector<std::string> args = {in, out};
            // Goes to the front because a -q behind the file names would be taken for a
            // transformation.
            if (quiet) args.insert(args.begin(), "-q");
            RunResult r = runTool(args, answer);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "File '" + out + "' exists. Overwrite? (y/n) not overwritten\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(readFile(out), "keep me");
        }
    }
    RunResult r = runTool({in, out}, "  \n y");
    EXPECT_EQ(r.status, 0);
    // The question ends without a newline, so the report continues on the same line.
    EXPECT_EQ(r.err, "File '" + out + "' exists. Overwrite? (y/n) " + exampleReport);
    EXPECT_EQ(readFile(out), exampleTzk1);

    // The run before replaced the file, so it is reset first. With -i standard input carries the
    // model and cannot also carry an answer, hence an error in place of the question.
    writeFile(out, "keep me");
    r = runTool({"-i", out}, readFile(in).c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File '" + out + "' exists.\nUse the -y flag to overwrite (needed with the -i flag).\n");
    EXPECT_EQ(readFile(out), "keep me");
    r = runTool({"-y", "-i", out}, readFile(in).c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(out), exampleTzk1);
}

TEST(FileSafety, FailedRunLeavesExistingOutputUntouched)
{
    TempDir dir;
    std::string out = dir.file("out.tzk");
    writeFile(dir.file("bad.inc"), "mesh { triangle <0,0,0> }");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // The -y in each row keeps the overwrite question out of play. The first row fails while
    // reading the mesh, the others on a bad transformation, and those print no mesh report
    // although their input is good.
    const Case cases[] = {
        {{"-y", dir.file("bad.inc"), out}, "Error at line 1: '{' expected after 'triangle'\nNo objects found\n"},
        {{"-y", dataFile("example.inc"), out, "-q"}, "Invalid transformation: -q\n"},
        {{"-y", dataFile("example.inc"), out, "-t1,,3"}, "Invalid translate parameters: -t1,,3\n"},
    };
    for (const Case& c : cases) {
        writeFile(out, "precious");
        chmod(out.c_str(), 0640);
        RunResult r = runTool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(out), "precious");
        // A leftover temporary file would raise this count.
        EXPECT_EQ(listFolder(dir.path()).size(), 2u);  // bad.inc and out.tzk only
    }
    // A failed run without an existing output leaves no file at all.
    RunResult r = runTool({dir.file("bad.inc"), dir.file("new.tzk")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(dir.file("new.tzk")));
    // Still two: out.tzk remains from the loop above, and new.tzk must not have been added.
    EXPECT_EQ(listFolder(dir.path()).size(), 2u);
}

TEST(FileSafety, ReplacementKeepsPermissionBits)
{
    TempDir dir;
    std::string out = dir.file("out.tzk");
    writeFile(out, "old");
    // An unusual mode on purpose: a newly created file would get 0644 under the common umask 022,
    // so a match cannot come about by chance.
    chmod(out.c_str(), 0604);
    RunResult r = runTool({"-y", dataFile("example.inc"), out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(out), exampleTzk1);
    // The word struct is needed, as stat is also the name of the function called next.
    struct stat info {};
    stat(out.c_str(), &info);
    // The mask removes the file type bits that st_mode also holds and keeps the permission, set-id
    // and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
}

TEST(FileSafety, WriteErrorsAreFailures)
{
    // On Linux this device can be opened but refuses writes for lack of space, so the error comes
    // late, after the report. It already exists, hence the -y.
    RunResult r = runTool({"-y", dataFile("example.inc"), "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, exampleReport + "Can't write /dev/full: No space left on device\n");

    TempDir dir;
    // Here creating the file fails, and the message stands alone: the run ends before the mesh
    // report is printed.
    r = runTool({dataFile("example.inc"), dir.path() + "/no/such/folder/out.tzk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't create " + dir.path() + "/no/such/folder/out.tzk: No such file or directory\n");
}

}  // namespace
