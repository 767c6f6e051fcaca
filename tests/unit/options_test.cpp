// Tests of option parsing into the settings record, the invalid-option report
// and the usage text.
#include "app/options.h"
#include "base/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Every member, so an option that touches the wrong field is caught too.
void expectSameSettings(const Settings& expected, const Settings& actual, const std::string& where)
{
    // The trace text is attached to each failure in this function, so the comparisons below need
    // no message of their own to tell which case they belong to.
    SCOPED_TRACE(where);
    EXPECT_EQ(expected.bicubicInput, actual.bicubicInput);
    EXPECT_EQ(expected.compressedInput, actual.compressedInput);
    EXPECT_EQ(expected.overwrite, actual.overwrite);
    EXPECT_EQ(expected.povOutput, actual.povOutput);
    EXPECT_EQ(expected.mesh2Output, actual.mesh2Output);
    EXPECT_EQ(expected.roundValues, actual.roundValues);
    EXPECT_EQ(expected.roundDecimals, actual.roundDecimals);
    // Compared exactly, without a tolerance: the small factors the cases expect, such as 10, 1000
    // or 100000, are whole numbers that a double holds exactly.
    EXPECT_EQ(expected.roundFactor, actual.roundFactor);
    EXPECT_EQ(expected.keepDegenerate, actual.keepDegenerate);
    EXPECT_EQ(expected.useEpsilon, actual.useEpsilon);
    EXPECT_EQ(expected.epsilon, actual.epsilon);
    EXPECT_EQ(expected.independent, actual.independent);
    EXPECT_EQ(expected.ignoreMeshKeyword, actual.ignoreMeshKeyword);
    EXPECT_EQ(expected.extraCompression, actual.extraCompression);
    EXPECT_EQ(expected.quiet, actual.quiet);
    EXPECT_EQ(expected.normalize, actual.normalize);
    EXPECT_EQ(expected.normalLength, actual.normalLength);
    EXPECT_EQ(expected.optimizeNormals, actual.optimizeNormals);
    EXPECT_EQ(expected.optimizeTolerance, actual.optimizeTolerance);
    EXPECT_EQ(expected.allSubObjectLimits, actual.allSubObjectLimits);
    EXPECT_EQ(expected.threads, actual.threads);
    EXPECT_EQ(expected.transformations, actual.transformations);
}

// Brackets keep the argument boundaries visible in a failure: the two arguments "-e" and "0.001"
// print as [-e][0.001], the single argument "-e 1e-3" as [-e 1e-3]. An empty list gives an empty
// text.
std::string describe(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) text += "[" + a + "]";
    return text;
}

// One command line and its outcome. The function changes a fresh Settings record, so a case names
// just the members its options touch, and the comparison holds the others to their start values.
struct OptionCase {
    std::vector<std::string> args;  // behind the program name
    // Index of the first operand, counted with the program name in slot 0. Without an operand it
    // equals the number of arguments: "-p" alone gives 2, one past its own index 1.
    unsigned result;
    std::function<void(Settings&)> expect;  // applied to the start values
};

TEST(OptionsTest, ValidOptionsSetTheirMembersAndReturnTheFirstOperand)
{
    ScopedSettings scope;
    const std::vector<OptionCase> cases = {
        {{}, 1, [](Settings&) {}},
        {{"in.inc"}, 1, [](Settings&) {}},
        {{"-", "x"}, 1, [](Settings&) {}},  // a lone '-' is an operand
        {{"-b", "-c", "-m", "-u", "-x", "-y", "in"}, 7,
         [](Settings& s) {
             // Six options and the program name come before "in", so its index is 7. The case
             // checks the six flags together, and that options given one by one add up.
             s.bicubicInput = s.compressedInput = s.ignoreMeshKeyword = true;
             s.independent = s.extraCompression = s.overwrite = true;
         }},
        {{"-d", "in"}, 2, [](Settings& s) { s.keepDegenerate = false; }},
        {{"-quiet", "-yes"}, 3, [](Settings& s) { s.quiet = s.overwrite = true; }},
        {{"-p"}, 2, [](Settings& s) { s.povOutput = true; }},
        {{"-p2"}, 2, [](Settings& s) { s.povOutput = s.mesh2Output = true; }},
        {{"-px"}, 2, [](Settings& s) { s.povOutput = true; }},
        {{"-r"}, 2,
         [](Settings& s) {
             // A bare -r leaves the stored count of decimals at its start value; the factor is
             // 10^5 = 100000, for the default of five decimals that the usage text names.
             s.roundValues = true;
             s.roundFactor = 100000.0;
         }},
        {{"-r3", "-r"}, 3,
         [](Settings& s) {
             // A later bare -r must not bring back the default: the three decimals of the first
             // option stay, and so does the factor 10^3 = 1000.
             s.roundValues = true;
             s.roundDecimals = 3;
             s.roundFactor = 1000.0;
         }},
        {{"-r0"}, 2,
         [](Settings& s) {
             // Zero is a valid count, not a missing one: the factor becomes 10^0 = 1 and values
             // round to whole numbers, where a bare -r would give 100000.
             s.roundValues = true;
             s.roundDecimals = 0;
             s.roundFactor = 1.0;
         }},
        {{"-rabc"}, 2,
         [](Settings& s) {
             // Text without a leading digit reads as a count of zero and is no error. The factor
             // is not named here, so it is compared with the start value of Settings.
             s.roundValues = true;
             s.roundDecimals = 0;
         }},
        {{"-r2x"}, 2,
         [](Settings& s) {
             // The digits up to the first other character count and the rest is ignored, so "2x"
             // gives 10^2 = 100. The thread count is stricter: "-j4x" is among the invalid options
             // below.
             s.roundValues = true;
             s.roundDecimals = 2;
             s.roundFactor = 100.0;
         }},
        {{"-e"}, 2, [](Settings& s) { s.useEpsilon = true; }},
        {{"-e0.1", "-e"}, 3,
         [](Settings& s) {
             // As with -r, the bare option after one with a value keeps that value, here 0.1, and
             // just leaves the epsilon switched on.
             s.useEpsilon = true;
             s.epsilon = 0.1;
         }},
        {{"-e", "0.001"}, 2, [](Settings& s) { s.useEpsilon = true; }},
        {{"-e 1e-3"}, 2,
         [](Settings& s) {
             // Here the number is part of the same argument, and the blank before it is skipped.
             // In the case above, "0.001" is an argument of its own: it becomes the first operand,
             // index 2, and epsilon stays at its start value.
             s.useEpsilon = true;
             s.epsilon = 0.001;
         }},
        {{"-n"}, 2, [](Settings& s) { s.normalize = true; }},
        {{"-nabc"}, 2,
         [](Settings& s) {
             // Unlike a bare -n, which leaves the length at its start value, text that is no
             // number is stored as length 0.
             s.normalize = true;
             s.normalLength = 0.0;
         }},
        {{"-n2.5"}, 2,
         [](Settings& s) {
             s.normalize = true;
             s.normalLength = 2.5;
         }},
        {{"-o"}, 2, [](Settings& s) { s.optimizeNormals = true; }},
        {{"-o0.5x"}, 2,
         [](Settings& s) {
             // The tolerance follows the same rule as the other float values: the number ends at
             // the "x", which is dropped without a report.
             s.optimizeNormals = true;
             s.optimizeTolerance = 0.5;
         }},
        {{"-q", "in", "-Z"}, 2, [](Settings& s) { s.quiet = true; }},
        {{"-j"}, 2, [](Settings&) {}},
        {{"-j1"}, 2, [](Settings& s) { s.threads = 1; }},
        {{"-j8", "-j15"}, 3, [](Settings& s) { s.threads = 15; }},
    };
    for (const OptionCase& c : cases) {
        // Slot 0 holds the program name, as in argv, which is why the expected results start at 1.
        std::vector<std::string> args = {"tricrunch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Standard input is descriptor 0, so a start value of 0 could not show whether the parser
        // had chosen it; -1 can.
        int inputFd = -1;
        unsigned result = parseOptions(args, inputFd);
        // Built anew for each case, while the global settings still hold what the case before
        // left. The comparison therefore also fails if parsing does not start from the defaults.
        Settings expected;
        c.expect(expected);
        EXPECT_EQ(c.result, result) << describe(c.args);
        // None of these command lines has -i, so the descriptor must stay untouched, also for the
        // lone '-', which comes back as an operand.
        EXPECT_EQ(-1, inputFd) << describe(c.args);
        expectSameSettings(expected, settings, describe(c.args));
    }
}

TEST(OptionsTest, StartValuesReplaceWhatEarlierParsingLeft)
{
    ScopedSettings scope;
    // The last two members matter most here: no case in the table above sets them, so this is
    // where a forgotten reset of the limits flag or the transformation list would show.
    settings.quiet = true;
    settings.roundFactor = 7.0;
    settings.allSubObjectLimits = true;
    settings.transformations = {"-s2"};
    int inputFd = -1;
    EXPECT_EQ(1u, parseOptions({"tricrunch"}, inputFd));
    expectSameSettings(Settings{}, settings, "reset");
}

TEST(OptionsTest, DashIChoosesStandardInputAndEndsTheOptions)
{
    ScopedSettings scope;
    int inputFd = -1;
    // Index 3 is "-q", the argument right behind -i. Parsing stops there, so -q must not set quiet
    // and the invalid -Z must not be reported, which would give 0.
    EXPECT_EQ(3u, parseOptions({"tricrunch", "-y", "-i", "-q", "-Z"}, inputFd));
    EXPECT_EQ(0, inputFd);
    EXPECT_TRUE(settings.overwrite);
    EXPECT_FALSE(settings.quiet);
}

TEST(OptionsTest, LargestRoundCountGivesAFiniteFactor)
{
    ScopedSettings scope;
    int inputFd = -1;
    // 308 is the largest usable count: a double reaches about 1.8e308, so 10^308 is still finite
    // while 10^309 would overflow to infinity.
    ASSERT_EQ(2u, parseOptions({"tricrunch", "-r308"}, inputFd));
    EXPECT_EQ(308u, settings.roundDecimals);
    EXPECT_TRUE(std::isfinite(settings.roundFactor));
    // A lower bound instead of equality with 1e308 leaves room for a last-digit error in how the
    // power is computed.
    EXPECT_GT(settings.roundFactor, 9e307);
}

TEST(OptionsTest, InvalidOptionsAreReportedOnStandardErrorEvenWhenQuiet)
{
    ScopedSettings scope;
    struct InvalidCase {
        std::vector<std::string> args;
        // What follows "Invalid option: " in the report. For a round count out of range that is
        // the argument and a reason, otherwise the argument alone.
        std::string reported;
    };
    const std::vector<InvalidCase> cases = {
        {{"-Z"}, "-Z"},
        {{"-B", "in"}, "-B"},
        {{"-q", "-Z"}, "-Z"},  // quiet does not silence it
        {{"-c", "-?x", "-b"}, "-?x"},
        {{"-r-1"}, "-r-1 (the count of decimals is at most 308)"},
        {{"-r309"}, "-r309 (the count of decimals is at most 308)"},
        {{"-r99999999999"}, "-r99999999999 (the count of decimals is at most 308)"},
        {{"-r99999999999999999999999999"}, "-r99999999999999999999999999 (the count of decimals is at most 308)"},
        {{"-hx"}, "-hx"},
        {{"-10"}, "-10"},
        {{"-9x"}, "-9x"},
        {{"-Vq"}, "-Vq"},
        {{"-j0"}, "-j0"},
        {{"-j-2"}, "-j-2"},
        {{"-j 4"}, "-j 4"},
        {{"-j4x"}, "-j4x"},
        {{"-j99999999999999999999"}, "-j99999999999999999999"},
    };
    for (const InvalidCase& c : cases) {
        std::vector<std::string> args = {"tricrunch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int inputFd = -1;
        unsigned result = 0;
        // The helper's return value is the captured text, so the parser's own result leaves the
        // lambda through the captured variable.
        std::string err = stderrOf([&] { result = parseOptions(args, inputFd); });
        // Slot 0 is the program name and can never be the first operand, so 0 is free to mean
        // failure.
        EXPECT_EQ(0u, result) << describe(c.args);
        // The whole text is compared, so a second report or any extra output fails too. For "-c",
        // "-?x", "-b" just the middle argument may be named.
        EXPECT_EQ("Invalid option: " + c.reported + "\nTry 'tricrunch --help' for more information.\n", err)
            << describe(c.args);
    }
}

TEST(OptionsTest, UsageTextIsTheSeventySevenLines)
{
    ScopedSettings scope;
    static const char* const lines[] = {
        "tricrunch v2.1 by Gantry.",
        "",
        "Usage: tricrunch [<options>] <infile> [<outfile>] [<transformations>]",
        "",
        "Options:",
        "  -b    : Input is a Bicubic Patch instead of a triangle mesh",
        "  -c    : Assume that input file is a TZK file instead of a POV-Ray file",
        "  -y    : Overwrite destination file without confirmation",
        "  -i    : Read from stdin instead of <infile> (assume <infile>=stdin).",
        "          NOTE: This parameter MUST be the last option",
        "  -p    : Output ordinary POV-Ray file instead of TZK file",
        "  -p2   : Output in uv-pov mesh2 format (only if input is a mesh)",
        "  -r[n] : Round float values to the nth decimal. If n is not specified,",
        "          the default value of 5 is used",
        "  -d    : Try to remove degenerate triangles",
        "  -e[f] : Set epsilon value to f (by default no epsilon value is used).",
        "          Example: -e0.00001",
        "  -u    : Transform meshes independently",
        "  -m    : Ignore keyword 'mesh'",
        "  -x    : Use extra compression",
        "  -q    : Quiet mode. No status text is output to stderr.",
        "  -1..-9: Compression level of a .gz, .xz or .zst output, fastest to smallest",
        "  -k    : Keep the scene: with -p or -p2, the input's text with each block",
        "          replaced in place, uv, textures and statements kept",
        "  -j[n] : Use n threads (default: all hardware threads; -j1 is serial)",
        "  -h, --help    : Print this text to stdout",
        "  -V, --version : Print the version number to stdout",
        "  --            : End of the options: the next argument is <infile>",
        "",
        "These options work only with smooth triangles:",
        "",
        "  -n[f] : Normalize all normal vectors (make them equal in length) with",
        "          length 'f' (a float value). If 'f' is not specified, the default",
        "          value of 10 is used. (If '-r' option is specified, the values",
        "          are also rounded)",
        "  -o[f] : Try to optimize normal vectors (see documentation) with error",
        "          tolerance 'f'. If 'f' is not specified, the default value of",
        "          0.001 is used",
        "",
        "If <outfile> is not specified, the file is outputted to stdout.",
        "A - as <infile> reads stdin (as -i does), a - as <outfile> writes stdout.",
        "",
        "Transformations:",
        "  -s<float>   : Scale. Multiplies all points by <float>. Example: -s2.5",
        "  -t<x>,<y>,<z>",
        "              : Translate. Translates the mesh by (<x>,<y>,<z>) (float",
        "                values) from the current position. Example: -t1,-5,2.5",
        "  -c          : Center. Translates all points so that the mesh is centered",
        "                to <0,0,0>.",
        "  -cb         : Center Bottom. Translates all points so that the bottom of",
        "                the mesh is centered to <0,0,0> (the negative y coordinate",
        "                is considered the bottom).",
        "  -b[<float>] : scale to Bound. Centers the mesh and then scales all points",
        "                so that the mesh gets bounded by a box of size <float>. This",
        "                is equivalent to applying -c and then -s with an appropriate",
        "                value. If <float> is not specified, the default value of 2",
        "                is used (ie. the box extends from <-1,-1,-1> to <1,1,1>).",
        "  -b-         : outputs the minimum and maximum values (ie. Boundaries) of",
        "                the mesh to stderr (later transformations may change this)",
        "  -b+         : Like -b- but outputs also the boundaries of all the",
        "                submeshes (identical to -b- if option -u specified)",
        "  -swap(x|y|z)(x|y|z)",
        "              : Swap coordinates. For example, -swapxz swaps all x and z",
        "                coordinates. If you specify the same coordinate as both",
        "                parameters, that coordinate is negated, ie. -swapxx will",
        "                change the sign of all x coordinates (the mesh is mirrored",
        "                about the yz-plane).",
        "  -r<angle>,<x1>,<y1>,<z1>,<x2>,<y2>,<z2>",
        "              : Rotate. The parameter is followed by 7 float values separated",
        "                by commas. The first value is the rotation angle, and the next",
        "                6 values define two points. The points are rotated <angle>",
        "                radians around the axis defined by the two points. Example:",
        "                -r3.14,0,0,0,10,-5,2.5",
        "",
        "Example: tricrunch -r4 -o0.1 dolphin.inc dolphin.tzk -swapyz -b10 -cb",
        "",
        "Send comments, suggestions and bug reports to tricrunch@example.org",
    };
    // The array takes its size from the list, and neighbouring literals without a comma join into
    // one. A lost comma would merge two lines, and this count stops the build at 76.
    static_assert(std::size(lines) == 77);
    std::string expected;
    // The line feed is added to each line, the last one included, so the printed text must end
    // with one.
    for (const char* line : lines) expected += std::string(line) + "\n";

    settings.quiet = true;  // the usage text ignores quiet mode
    EXPECT_EQ(expected, stdoutOf([] { printUsage(); }));
}

}  // namespace
