// Parsing of the leading command-line options into the settings record, and
// the usage text printed when no input is named.
#include "app/options.h"

#include "base/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// Above this count 10 to that power no longer fits in a double.
constexpr long maxRoundDecimals = 308;
// More threads than this only cost memory.
constexpr unsigned long maxThreads = 1024;

// why: what is wrong with it, where the option alone does not say.
void reportInvalidOption(const std::string& argument, const char* why = nullptr)
{
    std::fputs("Invalid option: ", stderr);
    // Written by length, not through a format string, so a percent sign in the argument is printed
    // as it stands.
    std::fwrite(argument.data(), 1, argument.size(), stderr);
    if (why) std::fprintf(stderr, " (%s)", why);
    std::fputs("\nTry 'tricrunch --help' for more information.\n", stderr);
    std::fflush(stderr);
}

// The number attached behind the two option characters; 0.0 when there is none.
double attachedReal(const std::string& argument)
{
    // The offset skips the dash and the letter. Conversion stops at the first character that
    // cannot belong to the number, so -e0.5 gives 0.5 and text without a leading number gives 0.0.
    // The callers ask only when something is attached, so a bare option keeps the value already in
    // the settings.
    return std::strtod(argument.c_str() + 2, nullptr);
}

// -k writes the input's scene text back around the converted blocks: only
// scene output from scene input with blocks can do that.
bool checkKeepScene()
{
    // The conflicting options may stand before or after -k, so parseOptions runs this check where
    // it leaves off parsing, not in the -k case itself.
    if (!settings.keepScene) return true;
    const char* why = nullptr;
    // The first match gives the message: with -c and -m both set, only the reason for -c is
    // printed.
    if (settings.compressedInput)
        why = "-k keeps the scene text of the input, and TZK input (-c) holds geometry only";
    else if (settings.ignoreMeshKeyword)
        why = "-k replaces each block of the input in place, and with -m the input is read as bare triangles";
    else if (!settings.povOutput)
        why = "-k keeps the scene around and inside the blocks, which TZK output cannot hold (it holds geometry "
              "only): use it with -p or -p2; -p2 -k to a .xz name is the archive that keeps the scene";
    // Reached without a reason when povOutput is set, which both -p and -p2 do.
    if (!why) return true;
    std::fprintf(stderr, "Error: %s\n", why);
    return false;
}

}  // namespace

unsigned parseOptions(const std::vector<std::string>& arguments, int& inputFd)
{
    // Starts from the defaults, so nothing set by an earlier call survives. Options given without
    // a value rely on these defaults too.
    settings = Settings{};

    // Index 0 is the program name. Starting behind it also keeps 0 free as the error result, since
    // no successful return can be below 1.
    unsigned i = 1;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The size test comes first because the switch below reads the second character. A lone
        // dash or an empty argument ends the options as well, and a lone dash is then taken by
        // runCommandLine as standard input.
        if (argument.size() < 2 || argument[0] != '-') break;
        const bool attached = argument.size() > 2;
        // The two long options every tool answers; they end the options. Any
        // other word after "--" is an invalid option like any unknown letter.
        if (argument == "--help" || argument == "--version" || argument == "-h" || argument == "-V") {
            (argument == "--help" || argument == "-h" ? settings.showHelp : settings.showVersion) = true;
            // Returns without checkKeepScene, so -k --help still prints the help text although -k
            // without -p would otherwise be refused. An invalid option placed earlier has already
            // returned 0.
            return i + 1;
        }
        // The end of the options: the next argument is the input, whatever it begins with.
        if (argument == "--") return checkKeepScene() ? i + 1 : 0;

        switch (argument[1]) {
        case 'b': settings.bicubicInput = true; break;
        case 'c': settings.compressedInput = true; break;
        case 'd': settings.keepDegenerate = false; break;
        case 'm': settings.ignoreMeshKeyword = true; break;
        case 'q': settings.quiet = true; break;
        case 'u': settings.independent = true; break;
        case 'x': settings.extraCompression = true; break;
        case 'y': settings.overwrite = true; break;
        case 'e':
            settings.useEpsilon = true;
            // Without an attached number the option is still switched on and epsilon stays as it
            // was; -n and -o work the same way.
            if (attached) settings.epsilon = attachedReal(argument);
            break;
        case 'n':
            settings.normalize = true;
            if (attached) settings.normalLength = attachedReal(argument);
            break;
        case 'o':
            settings.optimizeNormals = true;
            if (attached) settings.optimizeTolerance = attachedReal(argument);
            break;
        case 'p':
            settings.povOutput = true;
            // mesh2Output is set in addition to povOutput, never instead of it: run() tests
            // mesh2Output first, while checkKeepScene looks at povOutput alone. A later plain -p
            // does not clear it, so -p2 -p still gives mesh2.
            if (attached && argument[2] == '2') settings.mesh2Output = true;
            break;
        case 'r': {
            settings.roundValues = true;
            if (attached) {
                // strtol saturates, so a huge count cannot wrap into range.
                long decimals = std::strtol(argument.c_str() + 2, nullptr, 10);
                // Tested while the value is still a signed long: -r-1 would turn into a huge count
                // once cast to uint32_t, and the loop below would run that many times.
                if (decimals < 0 || decimals > maxRoundDecimals) {
                    reportInvalidOption(argument, "the count of decimals is at most 308");
                    return 0;
                }
                settings.roundDecimals = static_cast<uint32_t>(decimals);
            }
            // Repeated multiplication, not pow(), so every count gives the same
            // factor on every platform.
            double factor = 1.0;
            // Also runs for a bare -r, with the count already in the settings. For -r3 the factor
            // goes 1, 10, 100, 1000; for -r0 the loop does not run and it stays 1. Starting from
            // 1.0 each time lets a later -r4 replace an earlier -r2 instead of multiplying onto
            // it.
            for (uint32_t k = 0; k < settings.roundDecimals; ++k) factor *= 10.0;
            settings.roundFactor = factor;
            break;
        }
        case 'j': {
            // -j alone keeps the default; a count must be a whole number from 1 on.
            if (!attached) break;
            // Receives the place where strtoul stopped, which must be the end of the argument:
            // -j4x stops at the x and is refused.
            char* end = nullptr;
            unsigned long count = std::strtoul(argument.c_str() + 2, &end, 10);
            // The digit test refuses what strtoul would accept in front of a number, a sign or
            // blanks: -j-1 would otherwise be converted by wrapping around. A count too large for
            // the type comes back as ULONG_MAX and fails the upper limit.
            if (!std::isdigit(static_cast<unsigned char>(argument[2])) || *end != '\0' || count == 0 ||
                count > maxThreads) {
                reportInvalidOption(argument);
                return 0;
            }
            // A count stored here is never 0, and serialForSmallInput changes the thread count
            // only while it is 0, so an explicit -j holds for small inputs too.
            settings.threads = static_cast<uint32_t>(count);
            break;
        }
        case 'k': settings.keepScene = true; break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            // The compression level of a compressed output, fastest to smallest.
            if (attached) {
                // A level is a single digit: -12 is refused, not read as level 1 or as level 12.
                reportInvalidOption(argument);
                return 0;
            }
            // The case labels limit the character to 1 through 9, so the subtraction gives the
            // level itself: '7' - '0' is 7.
            settings.compressionLevel = static_cast<uint32_t>(argument[1] - '0');
            break;
        case 'i':
            // With the descriptor set, runCommandLine takes no input name from the operands, so
            // the argument behind -i can name the output. If -i is the last argument, the returned
            // index equals the argument count and the output goes to standard output.
            inputFd = 0;
            return checkKeepScene() ? i + 1 : 0;

        default:
            // Long options not matched above end here too, because their second character is a
            // dash.
            reportInvalidOption(argument);
            return 0;
        }
    }
    // The loop stopped at the first operand or ran out of arguments; in the second case i equals
    // the argument count, and the caller prints the usage text.
    return checkKeepScene() ? i : 0;
}

void printUsage()
{
    // The defaults and limits are repeated here as plain text, so a change to them in the parser
    // or the settings has to be made here as well. Letters such as -c, -b and -r appear twice
    // because parsing stops at the first operand: in the example at the end, parseOptions takes
    // -r4 and -o0.1 and returns 3, the index of dolphin.inc, and the arguments behind the file
    // names go to parseTransformations.
    static const char text[] =
        "tricrunch v2.1 by Gantry.\n"
        "\n"
        "Usage: tricrunch [<options>] <infile> [<outfile>] [<transformations>]\n"
        "\n"
        "Options:\n"
        "  -b    : Input is a Bicubic Patch instead of a triangle mesh\n"
        "  -c    : Assume that input file is a TZK file instead of a POV-Ray file\n"
        "  -y    : Overwrite destination file without confirmation\n"
        "  -i    : Read from stdin instead of <infile> (assume <infile>=stdin).\n"
        "          NOTE: This parameter MUST be the last option\n"
        "  -p    : Output ordinary POV-Ray file instead of TZK file\n"
        "  -p2   : Output in uv-pov mesh2 format (only if input is a mesh)\n"
        "  -r[n] : Round float values to the nth decimal. If n is not specified,\n"
        "          the default value of 5 is used\n"
        "  -d    : Try to remove degenerate triangles\n"
        "  -e[f] : Set epsilon value to f (by default no epsilon value is used).\n"
        "          Example: -e0.00001\n"
        "  -u    : Transform meshes independently\n"
        "  -m    : Ignore keyword 'mesh'\n"
        "  -x    : Use extra compression\n"
        "  -q    : Quiet mode. No status text is output to stderr.\n"
        "  -1..-9: Compression level of a .gz, .xz or .zst output, fastest to smallest\n"
        "  -k    : Keep the scene: with -p or -p2, the input's text with each block\n"
        "          replaced in place, uv, textures and statements kept\n"
        "  -j[n] : Use n threads (default: all hardware threads; -j1 is serial)\n"
        "  -h, --help    : Print this text to stdout\n"
        "  -V, --version : Print the version number to stdout\n"
        "  --            : End of the options: the next argument is <infile>\n"
        "\n"
        "These options work only with smooth triangles:\n"
        "\n"
        "  -n[f] : Normalize all normal vectors (make them equal in length) with\n"
        "          length 'f' (a float value). If 'f' is not specified, the default\n"
        "          value of 10 is used. (If '-r' option is specified, the values\n"
        "          are also rounded)\n"
        "  -o[f] : Try to optimize normal vectors (see documentation) with error\n"
        "          tolerance 'f'. If 'f' is not specified, the default value of\n"
        "          0.001 is used\n"
        "\n"
        "If <outfile> is not specified, the file is outputted to stdout.\n"
        "A - as <infile> reads stdin (as -i does), a - as <outfile> writes stdout.\n"
        "\n"
        "Transformations:\n"
        "  -s<float>   : Scale. Multiplies all points by <float>. Example: -s2.5\n"
        "  -t<x>,<y>,<z>\n"
        "              : Translate. Translates the mesh by (<x>,<y>,<z>) (float\n"
        "                values) from the current position. Example: -t1,-5,2.5\n"
        "  -c          : Center. Translates all points so that the mesh is centered\n"
        "                to <0,0,0>.\n"
        "  -cb         : Center Bottom. Translates all points so that the bottom of\n"
        "                the mesh is centered to <0,0,0> (the negative y coordinate\n"
        "                is considered the bottom).\n"
        "  -b[<float>] : scale to Bound. Centers the mesh and then scales all points\n"
        "                so that the mesh gets bounded by a box of size <float>. This\n"
        "                is equivalent to applying -c and then -s with an appropriate\n"
        "                value. If <float> is not specified, the default value of 2\n"
        "                is used (ie. the box extends from <-1,-1,-1> to <1,1,1>).\n"
        "  -b-         : outputs the minimum and maximum values (ie. Boundaries) of\n"
        "                the mesh to stderr (later transformations may change this)\n"
        "  -b+         : Like -b- but outputs also the boundaries of all the\n"
        "                submeshes (identical to -b- if option -u specified)\n"
        "  -swap(x|y|z)(x|y|z)\n"
        "              : Swap coordinates. For example, -swapxz swaps all x and z\n"
        "                coordinates. If you specify the same coordinate as both\n"
        "                parameters, that coordinate is negated, ie. -swapxx will\n"
        "                change the sign of all x coordinates (the mesh is mirrored\n"
        "                about the yz-plane).\n"
        "  -r<angle>,<x1>,<y1>,<z1>,<x2>,<y2>,<z2>\n"
        "              : Rotate. The parameter is followed by 7 float values separated\n"
        "                by commas. The first value is the rotation angle, and the next\n"
        "                6 values define two points. The points are rotated <angle>\n"
        "                radians around the axis defined by the two points. Example:\n"
        "                -r3.14,0,0,0,10,-5,2.5\n"
        "\n"
        "Example: tricrunch -r4 -o0.1 dolphin.inc dolphin.tzk -swapyz -b10 -cb\n"
        "\n"
        "Send comments, suggestions and bug reports to tricrunch@example.org\n";
    std::fputs(text, stdout);
}

void printVersion()
{
    // The usage text carries the version number in a string of its own, so both have to change
    // together.
    std::fputs("tricrunch 2.1\n", stdout);
}
