// The parallel scene reader against the serial one: scenes cut into chunks of
// a few bytes, every message, line number and written byte compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <cstdio>
#include <random>
#include <string>

#include "mesh/chunked_reading.h"
#include "support.h"

namespace {

// Chunk sizes for the length of a scope; small inputs are read in parallel too.
class Chunking {
public:
    // The initializer copies the global tuning record before the body changes it. The counters are
    // zeroed here, so a read made inside the scope is counted from nothing and not on top of
    // earlier reads.
    Chunking(size_t chunk, size_t block, size_t mergeFrom = 0) : saved_(parallelReading)
    {
        parallelReading.chunkBytes = chunk;
        parallelReading.minChunkBytes = 1;
        // The first window is a quarter of this, but at least one byte: 64 gives 16, and 1 << 20
        // gives 262144.
        parallelReading.blockBytes = block;
        // The first windows grow to the block size.
        parallelReading.firstBlockBytes = std::max<size_t>(block / 4, 1);
        parallelReading.minBytes = 0;
        // Meshes with fewer points, read whole before a merge, go in value by value.
        parallelReading.minMergePoints = mergeFrom;
        // These thresholds go as low as they can, so that scenes of a few dozen triangles are not
        // kept from the threaded paths by their size.
        parallelReading.minSortPoints = 0;
        parallelReading.minMesh2Faces = 1;
        parallelReading.minListEntries = 1;
        parallelReading.meshesInOrder = 0;
        parallelReading.segmentsTaken = 0;
        parallelReading.trianglesTaken = 0;
        parallelReading.mesh2Blocks = 0;
        parallelReading.mesh2ListEntries = 0;
        parallelReading.ordersOnThreads = 0;
    }
    // The whole record goes back, counters included. A test must therefore look at the counters
    // while the object is still alive; after the scope they show the earlier values.
    ~Chunking() { parallelReading = saved_; }

private:
    ParallelReading saved_;
};

// Messages, result, final line and the TZK text of one read on `threads` threads.
std::string convert(std::string_view text, unsigned threads, const Settings& options)
{
    // The options go in first and the thread count after them, so one option set serves both the
    // serial and the threaded read.
    ScopedSettings scoped(options);
    settings.threads = threads;
    Union all;
    bool ok = false;
    uint32_t line = 0;
    std::string err = readWith(text, [&](InputSource& source) {
        ok = all.read(source, Format::Pov);
        // Taken inside the callback, while the source is at hand; a failed read records its line
        // as well.
        line = source.line;
        return ok;
    });
    // Message, outcome and line go into one text, so for a failing scene a single comparison
    // checks that both readers stop at the same place with the same words.
    std::string result = err + "---\n" + (ok ? "read" : "failed") + " at line " + std::to_string(line) + "\n";
    if (ok) {
        // The limits in full, the sign of a zero included: no output shows them so.
        char box[256];
        // %a prints a double in hexadecimal without rounding, so two limits that differ in the
        // last bit, or 0 and -0, give different texts. Six such values take at most 24 characters
        // each, well within the buffer.
        for (const auto& member : all.members) {
            const Point &lo = member->minCorner, &hi = member->maxCorner;
            std::snprintf(box, sizeof box, "%d %a %a %a %a %a %a\n", member->limitsValid, lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
            result += box;
        }
        TextOutput output;
        // -k: the scene text around the blocks and inside them, written back.
        const Format format = !options.keepScene ? Format::Compressed : options.mesh2Output ? Format::Mesh2 : Format::Pov;
        // Reached after a successful read alone: a failed one is compared by its message and line,
        // not by what it left in memory.
        all.write(output, format);
        result += output.text();
    }
    return result;
}

std::string plainMesh(int triangles, bool smooth, unsigned seed, const char* between = "\n", bool zeros = false)
{
    std::mt19937 random(seed);
    // The order matters: the first three entries are the two zeros and one, and the zeros mode
    // draws from just those. The last entry needs all its 17 digits, so a shortened conversion
    // would show.
    const char* numbers[] = {"0", "-0", "1", "2.5", "-3.25", "0.1", "1e-3", "13.00844", "0.30000000000000004"};
    // Only zeros of both signs and ones: which zero a point and the limits keep is the first one read.
    const unsigned kinds = zeros ? 3 : 9;
    auto vector = [&] {
        return std::string("<") + numbers[random() % kinds] + ", " + numbers[random() % kinds] + ", " +
               numbers[random() % kinds] + ">";
    };
    std::string scene = "mesh {\n";
    for (int t = 0; t < triangles; ++t) {
        // Every third triangle, starting with the first, is flat even in smooth mode: 60 triangles
        // give 20 flat ones with three vectors and 40 smooth ones with six, a normal behind each
        // corner.
        scene += smooth && t % 3 != 0 ? "  smooth_triangle { " : "  triangle { ";
        const int n = smooth && t % 3 != 0 ? 6 : 3;
        for (int k = 0; k < n; ++k) scene += (k ? ", " : "") + vector();
        scene += std::string(" }") + between;
    }
    // The cases cut this text by byte counts: the opening line is 7 bytes long and this closing
    // one 2. substr(7, size - 9) is thus the bare list of items; changing either line breaks those
    // cuts.
    return scene + "}\n";
}

struct Case {
    const char* name;
    std::string scene;
    bool taken;  // the parallel reader must have taken triangles
    bool takenKept = true;  // also under -k, where an item with more than corners is the serial reader's
};

// Scenes for the places where a cut can mislead a reader: item text inside comments and strings,
// braces in odd places, unusual spellings, and errors after many good items. A chunk that starts
// inside the commented-out block sees a complete triangle that must not count.
std::vector<Case> cases()
{
    const std::string flat = plainMesh(60, false, 1);
    const std::string smooth = plainMesh(60, true, 2);
    // Split in the middle or shortened at the end below, to put an error behind items that were
    // already read well or to leave a brace open.
    std::string cut = plainMesh(40, true, 3);
    return {
        {"flat", flat, true},
        {"smooth and flat", smooth, true},
        {"signed zeros", plainMesh(80, true, 9, "\n", true), true},
        {"one line", plainMesh(40, true, 4, " "), true},
        {"crlf", plainMesh(30, false, 5, "\r\n"), true},
        {"comments between items", plainMesh(30, true, 6, "\n// a line comment { \" \n/* a /* nested\n */ block */\n"), true},
        {"commented-out items",
         "mesh {\n triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n/*\n triangle { <5,5,5>, <6,5,5>, <5,6,5> }\n"
         " triangle { <7,5,5>, <6,5,5>, <5,6,5> }\n*/\n triangle { <0,0,1>, <1,0,1>, <0,1,1> }\n"
         "// triangle { <9,9,9>, <8,8,8>, <7,7,7> }\n triangle { <2,0,0>, <1,0,0>, <0,1,0> }\n}\n",
         true},
        {"items in a string",
         "mesh {\n triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n\"\n triangle { <5,5,5>, <6,5,5>, <5,6,5> }\n\"\n"
         " triangle { <0,0,1>, <1,0,1>, <0,1,1> }\n}\n",
         true},
        {"textures and the rest of items",
         "mesh {\n triangle { <0,0,0>, <1,0,0>, <0,1,0> texture { T { 1 } } }\n"
         " smooth_triangle { <0,0,0>,<0,0,1>, <1,0,0>,<0,0,1>, <0,1,0>,<0,0,1>, 7 foo }\n"
         " triangle { <0,0,1> <1,0,1> <0,1,1> texture { \"}\" } }\n"
         " triangle { <0,0,2>, <1,0,2>, <0,1,2> /* } */ }\n triangle { <0,0,3>, <1,0,3>, <0,1,3>, }\n"
         " triangle\n{\n<0,0,4>,\n<1,0,4>,\n<0,1,4>\n}\n}\n",
         true, false},
        {"spellings the chunks leave",
         "mesh {\n triangle { <1>, <1,2>, <0,1,0> }\n mytriangle { <0,0,0>, <1,0,0>, <0,1,0> }\n"
         " triangle /* c */ { <0,0,0>, <1,0,0>, <0,1,0> }\n smooth_triangles triangle_x { }\n"
         " triangle { <1e400, -1e400, 1e-400>, <123456789012345678901234567890, 1, 2>, <0,1,0> }\n"
         " triangle { <0,0,0>, <1,0,0>, <0,1,0> } triangle { <0,0,9>, <1,0,0>, <0,1,0> }\n"
         " { triangle { <0,0,8>, <1,0,0>, <0,1,0> } }\n 12triangle { <0,0,7>, <1,0,0>, <0,1,0> }\n"
         " triangle { <0,0,6>, <1,0,0>, <0,1,0> }" + std::string("\0 \0", 3) + "\n}\n",
         true},
        {"modifiers and expressions",
         flat.substr(0, flat.size() - 2) + " rotate <1,2,3>\n triangle { <0,0,0>, <1+2,0,0>, <0,1,0> }\n" +
             " triangle { <0,0,0>, <1,0,0>, <0,1,0> texture { T translate 1 } }\n scale 2 rotate 3\n" +
             smooth.substr(7),
         true},
        {"two meshes and an empty one", flat + "mesh { }\n" + smooth, true},
        {"mesh2 between meshes",
         flat + "mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> } face_indices { 1, <0,1,2> } }\n" + smooth,
         true},
        {"error deep inside", cut.substr(0, cut.size() / 2) + "\n triangle { <1,2,3>, <a> }\n" + cut.substr(cut.size() / 2), true},
        {"missing brace of an item", cut.substr(0, cut.size() - 4) + "\n triangle { <1,2,3>, <4,5,6>, <7,8,9>\n", true},
        {"mesh left open", cut.substr(0, cut.size() - 2), true},
        {"unmatched brace", cut + "}\n" + flat, true},
        {"tiny mesh", "mesh{triangle{<0,0,0>,<1,0,0>,<0,1,0>}}", false},
        {"declared, uv and textures among plain items",
         "// scene\n#declare A = mesh {\n triangle { <0,0,0>, <1,0,0>, <0,1,0> uv_vectors <0,0>,<1,0>,<0,1> texture { T } }\n" +
             smooth.substr(7, smooth.size() - 9) +
             " triangle { <0,0,0>, <1,0,0>, <0,1,0> texture_list { T1 T2 T3 } }\n inside_vector <0,0,1>\n" +
             flat.substr(7, flat.size() - 9) + " texture { T2 } Seam()\n}\nunion { object { A } }\n",
         true},
        {"no line feed at all", "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } triangle { <2,0,0>, <1,0,0>, <0,1,0> } }",
         true},
    };
}

TEST(ParallelReading, AgreesWithTheSerialReaderInEveryChunking)
{
    // Index 0 keeps the defaults. The others drop degenerate triangles, round, do both, ignore the
    // mesh keyword, and keep the scene text in two output formats.
    Settings options[7];
    options[1].keepDegenerate = false;
    options[2].roundValues = true;
    options[2].roundDecimals = 1;
    options[2].roundFactor = 10;
    options[3].keepDegenerate = false;
    options[3].roundValues = true;
    // No decimals makes different corners meet: 0.1 and 1e-3 both round to 0. Triangles become
    // degenerate only through the rounding, and this set also drops them.
    options[3].roundDecimals = 0;
    options[3].roundFactor = 1;
    options[4].ignoreMeshKeyword = true;
    for (int k : {5, 6}) {
        options[k].keepScene = true;
        options[k].povOutput = true;
        // Set 5 keeps degenerate triangles and set 6 drops them, so the kept scene text is written
        // back both with and without items taken out.
        options[k].keepDegenerate = k == 5;
    }
    options[6].mesh2Output = true;
    // Each Chunking starts its counter at zero and restores it at its end, so the sum over all
    // runs has to be kept outside.
    uint64_t inOrder = 0;
    for (const Case& c : cases()) {
        for (const Settings& o : options) {
            // Read once for each scene and option set, before any Chunking exists, so the
            // reference does not depend on the chunk sizes under test.
            const std::string serial = convert(c.scene, 1, o);
            // A triangle from plainMesh takes at least 46 bytes, so the chunks of 1, 7 and 40
            // bytes are all shorter than one item, while 1000 bytes can hold several.
            for (size_t chunk : {1, 7, 40, 1000}) {
                // Windows of 64 bytes make an item run over a window's end; those of 1 << 20 are
                // larger than any scene here.
                for (size_t block : {64, 1 << 20}) {
                    // 0 sends each mesh through the merge; 150 leaves the meshes with fewer points
                    // to the other way, value by value.
                    for (size_t mergeFrom : {0, 150}) {
                        Chunking chunking(chunk, block, mergeFrom);
                        EXPECT_EQ(serial, convert(c.scene, 8, o))
                            << c.name << ", chunks of " << chunk << ", blocks of " << block << ", merged from " << mergeFrom;
                        // Equal output alone would also pass if the parallel reader declined
                        // everything. One setting, 40-byte chunks in large windows, must therefore
                        // show that it took triangles, except where a case or option set leaves
                        // the work to the serial reader.
                        if (c.taken && (c.takenKept || !o.keepScene) && chunk == 40 && block > 64 &&
                            !o.ignoreMeshKeyword) {
                            EXPECT_GT(parallelReading.trianglesTaken, 0u) << c.name;
                        }
                        inOrder += parallelReading.meshesInOrder;
                    }
                }
            }
        }
    }
    EXPECT_GT(inOrder, 0u);  // the small meshes' way ran
}

TEST(ParallelReading, TakesNearlyEverythingOfAPlainMesh)
{
    const std::string scene = plainMesh(3000, true, 7);
    const std::string serial = convert(scene, 1, Settings{});
    // Unlike the tiny sizes above, chunks of 4096 bytes hold many whole items, so few of them are
    // cut.
    Chunking chunking(4096, 1 << 16);
    EXPECT_EQ(serial, convert(scene, 8, Settings{}));
    // Up to ten of the 3000 triangles may be left to the serial reader; a larger loss fails even
    // though the output is right.
    EXPECT_GE(parallelReading.trianglesTaken, 2990u);
    EXPECT_GT(parallelReading.segmentsTaken, 10u);
    EXPECT_EQ(parallelReading.ordersOnThreads, 1u);
}

TEST(ParallelReading, EpsilonReadsSerially)
{
    Settings options;
    options.useEpsilon = true;
    options.epsilon = 0.01;
    const std::string scene = plainMesh(200, true, 8);
    const std::string serial = convert(scene, 1, options);
    Chunking chunking(100, 1 << 20);
    EXPECT_EQ(serial, convert(scene, 8, options));
    // With an epsilon the threaded path must take nothing, although eight threads are allowed and
    // the size thresholds are at their lowest.
    EXPECT_EQ(parallelReading.trianglesTaken, 0u);
}

// A mesh2 block of random entries: repeated values and zeros of both signs
// among the vectors, so that which entry makes a point matters; `spacing`
// goes between entries, `faceTail` after every face.
struct Mesh2Style {
    bool normals = true;
    bool normalIndices = false;
    bool uv = false;
    const char* spacing = ",\n";
    const char* faceTail = "";
    bool zeros = false;  // only zeros of both signs and ones: the limits keep the first zero
};

std::string mesh2Block(int vertices, int faces, unsigned seed, const Mesh2Style& style)
{
    std::mt19937 random(seed);
    const char* numbers[] = {"0", "-0", "1", "2.5", "-3.25", "0.1", "1e-3", "13.00844"};
    auto vector = [&] {
        const unsigned kinds = style.zeros ? 3 : 8;
        return std::string("<") + numbers[random() % kinds] + ", " + numbers[random() % kinds] + ", " +
               numbers[random() % kinds] + ">";
    };
    auto vectors = [&](const char* name, int n) {
        std::string list = std::string("  ") + name + " {\n    " + std::to_string(n);
        // The first entry follows the count, and the separator there is a comma and line feed
        // whatever the style says; the style's spacing starts between the first and second
        // entries.
        for (int i = 0; i < n; ++i) list += (i ? style.spacing : ",\n") + vector();
        return list + "\n  }\n";
    };
    // Indices run from 0 to range - 1, so a generated block has none out of range; the cases that
    // need one edit the text afterwards.
    auto indices = [&](const char* name, int n, int range, const char* tail) {
        std::string list = std::string("  ") + name + " {\n    " + std::to_string(n);
        for (int i = 0; i < n; ++i) {
            list += (i ? style.spacing : ",\n") + std::string("<") + std::to_string(random() % range) + ", " +
                    std::to_string(random() % range) + "," + std::to_string(random() % range) + ">" + tail;
        }
        return list + "\n  }\n";
    };
    std::string block = "mesh2 {\n" + vectors("vertex_vectors", vertices);
    // With indices of their own the normals need not match the vertices in number: 3000 vertices
    // get 3000 / 2 + 1 = 1501 normals. Without them there is one normal for each vertex.
    const int normals = style.normalIndices ? vertices / 2 + 1 : vertices;
    if (style.normals) block += vectors("normal_vectors", normals);
    if (style.uv) block += "  uv_vectors { 2, <0,0>, <1,1> }\n";
    block += indices("face_indices", faces, vertices, style.faceTail);
    // One entry for each face, drawn from the normals instead of the vertices; this list gets no
    // tail.
    if (style.normalIndices) block += indices("normal_indices", faces, normals, "");
    if (style.uv) block += "  uv_indices { 1, <0,1,1> }\n";
    return block + "  texture { T }\n}\n";
}

// Replaces the first occurrence of what after the byte at `from`.
std::string edited(std::string text, size_t from, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what, from);
    // A missing pattern is reported as a test failure. Without that, the unchanged text would
    // agree between both readers and the case would pass without testing its edit.
    if (at == std::string::npos) ADD_FAILURE() << "no " << what;
    else text.replace(at, what.size(), with);
    return text;
}

std::vector<Case> mesh2Cases()
{
    const std::string smooth = mesh2Block(60, 120, 11, {});
    Mesh2Style indexed;
    indexed.normalIndices = true;
    indexed.uv = true;
    const std::string withIndices = mesh2Block(50, 100, 12, indexed);
    Mesh2Style flat;
    flat.normals = false;
    Mesh2Style oneLine;
    oneLine.spacing = ", ";
    Mesh2Style zeros;
    zeros.zeros = true;
    zeros.normalIndices = true;
    Mesh2Style textured;
    textured.faceTail = ", 1";
    // Offsets into the default block. The edits below add some hundred bytes to them, so that an
    // error lies behind many good entries. Putting a 6 before an index makes it too large for the
    // 60 vertices: 0 becomes 60, 12 becomes 612.
    const size_t faces = smooth.find("face_indices");
    const size_t normals = smooth.find("normal_vectors");
    return {
        {"smooth", smooth, true},
        {"normal_indices and uv lists", withIndices, true},
        {"flat", mesh2Block(40, 90, 13, flat), true},
        {"signed zeros", mesh2Block(40, 90, 20, zeros), true},
        {"one line a list", mesh2Block(40, 70, 14, oneLine), true},
        {"crlf", mesh2Block(30, 50, 15, Mesh2Style{true, false, false, ",\r\n", ""}), true},
        {"entries across lines", mesh2Block(30, 50, 16, Mesh2Style{true, true, false, ",\n<\n", ""}) , false},
        {"texture indices after faces", mesh2Block(30, 60, 17, textured), true},
        {"comments in lists",
         edited(edited(smooth, normals, ",\n", ", // <9,9,9>, { \"\n/* <1,2,3>,\n <4,5,6>, */\n"), faces + 40, ",\n",
                ",\n/* <0,1,2>,\n<1,2,3>, */ // <7,7,7>\n"),
         true},
        {"an entry with a line feed inside", edited(smooth, normals + 200, ", ", ",\n "), true},
        {"more vertices than the count", edited(smooth, 0, "60,", "58,"), true},
        {"fewer faces than the count", edited(smooth, faces, "120,", "121,"), true},
        {"more faces than the count", edited(smooth, faces, "120,", "100,"), true},
        {"an index out of range deep inside", edited(smooth, faces + 1200, "<", "<6"), true},
        {"four indices in an entry", edited(smooth, faces + 1000, "<", "<1,"), true},
        {"an index that is no integer", edited(smooth, faces + 900, ",", ".5,"), true},
        {"a vector that does not scan", edited(smooth, normals + 500, ",", ",,"), true},
        {"a list not closed", smooth.substr(0, faces + 1000), true},
        {"two blocks and a mesh", withIndices + smooth + plainMesh(20, true, 18), true},
    };
}

TEST(ParallelReading, ReadsMesh2BlocksAsTheSerialReaderDoes)
{
    Settings options[4];
    options[1].keepDegenerate = false;
    options[2].roundValues = true;
    options[2].roundDecimals = 0;
    options[2].roundFactor = 1;
    // Copied after the rounding is set, so this set rounds as well and then also drops the faces
    // that rounding makes degenerate.
    options[3] = options[2];
    options[3].keepDegenerate = false;
    for (const Case& c : mesh2Cases()) {
        for (const Settings& o : options) {
            const std::string serial = convert(c.scene, 1, o);
            for (size_t chunk : {1, 5, 33, 1000}) {
                for (size_t block : {64, 1 << 20}) {
                    Chunking chunking(chunk, block);
                    EXPECT_EQ(serial, convert(c.scene, 8, o)) << c.name << ", chunks of " << chunk << ", blocks of " << block;
                    // As for plain meshes, one setting must show that list entries were really
                    // taken on threads; the smallest chunks and windows are checked for equal
                    // results alone.
                    if (c.taken && chunk == 33 && block > 64) {
                        EXPECT_GT(parallelReading.mesh2ListEntries, 0u) << c.name;
                    }
                }
            }
        }
    }
}

TEST(ParallelReading, TakesTheListsAndFacesOfAPlainMesh2)
{
    Mesh2Style style;
    style.normalIndices = true;
    const std::string scene = mesh2Block(3000, 6000, 19, style);
    // True means that degenerate faces are dropped, the opposite of the settings member, hence the
    // negation below.
    for (bool degenerate : {false, true}) {
        Settings options;
        options.keepDegenerate = !degenerate;
        const std::string serial = convert(scene, 1, options);
        Chunking chunking(4096, 1 << 16);
        EXPECT_EQ(serial, convert(scene, 8, options));
        EXPECT_EQ(parallelReading.mesh2Blocks, 1u);
        // Every entry of the four lists, but the first of each list's windows at most.
        EXPECT_GE(parallelReading.mesh2ListEntries, 3000u + 1501u + 2 * 6000u - 100u);
    }
}

}  // namespace

// OBJ files cut into chunks of whole lines: every message, line number and
// written byte as the one-thread read gives them, lines continued across a
// cut, relative indices into earlier chunks and errors in late ones among them.
TEST(ParallelReading, ReadsObjFilesAsTheSerialReaderDoes)
{
    std::string big;
    for (int k = 0; k < 300; ++k) {
        // Vertex lines end in CRLF and the others in a plain line feed, so both endings occur in
        // one file. For k = 20 the line is "v 3 0.5 20e-2".
        big += "v " + std::to_string(k % 17) + " " + std::to_string(k % 5) + ".5 " + std::to_string(k) + "e-2\r\n";
        big += "vn 0 0 1\nvt 0." + std::to_string(k % 10) + " 1\n";
        if (k % 50 == 7) big += "g part" + std::to_string(k) + "\nusemtl m" + std::to_string(k % 3) + "\n";
        // From k = 3 on there are at least four vertices, so each index exists. Multiples of 7
        // count backwards and continue on a second line; the others have four corners, the last
        // always vertex 1 from the start of the file. For k = 3 these are 3, 2, 1 and 1, a
        // repeated corner.
        if (k >= 3) big += k % 7 == 0 ? "f -1/-1/-1 -2/-2/-2 \\\n -3/-3/-3\n" : "f " + std::to_string(k) + "//1 " + std::to_string(k - 1) + "//1 " + std::to_string(k - 2) + "//1 1//1\n";
        if (k % 97 == 5) big += "s 1\n# a comment\nl 1 2\n";
    }
    const struct {
        const char* name;
        std::string text;
        // Whether the serial read should succeed. The index 999 fails because 300 vertices have
        // been read by then, and "x" because it is no number.
        bool reads;
    } cases[] = {
        {"parts, materials, continued lines", big, true},
        {"an index error late", big + "f 1 2 999\n" + big, false},
        {"a number error late", big + "v 1 x 2\n" + big, false},
        {"no last line end", big + "f 1 2 3", true},
    };
    Settings options[2];
    options[1].mesh2Output = true;
    for (const auto& c : cases) {
        for (const Settings& o : options) {
            auto read = [&](unsigned threads) {
                ScopedSettings scoped(o);
                settings.threads = threads;
                Union all;
                bool ok = false;
                std::string err = readWith(c.text, [&](InputSource& source) { return ok = all.read(source, Format::Pov); });
                TextOutput output;
                if (ok) all.write(output, o.mesh2Output ? Format::Mesh2 : Format::Compressed);
                return err + (ok ? "read\n" : "failed\n") + output.text();
            };
            const std::string serial = read(1);
            // The reference itself is checked first: if the serial read failed where it should
            // succeed, the threaded one could fail the same way and still compare equal.
            EXPECT_EQ(serial.find("failed\n") == std::string::npos, c.reads) << c.name << "\n" << serial.substr(0, 300);
            for (size_t chunk : {1, 40, 1000}) {
                for (size_t block : {64, 4096, 1 << 20}) {
                    Chunking chunking(chunk, block);
                    EXPECT_EQ(serial, read(8)) << c.name << ", chunks of " << chunk << ", blocks of " << block;
                    // Equal text does not prove that chunks were used, so the counter must have
                    // moved, for the failing files too.
                    EXPECT_GT(parallelReading.modelChunks, 0u) << c.name;
                    parallelReading.modelChunks = 0;
                }
            }
        }
    }
}

// A binary STL read in pieces of a few records: the corners two pieces share
// become one point as on one thread, and an error names the same triangle.
TEST(ParallelReading, ReadsBinaryStlAsTheSerialReaderDoes)
{
    // Builds the binary layout by hand: 80 bytes of header, a 4-byte count, then 50 bytes for each
    // triangle. SIZE_MAX as the second argument matches no triangle, so no NaN is written.
    auto stl = [](size_t triangles, size_t nanAt) {
        std::string out(80, ' ');
        const uint32_t count = static_cast<uint32_t>(triangles);
        out.append(reinterpret_cast<const char*>(&count), 4);
        // Seven triangles make a row. For t = 9 the second corner is (3, 1, -0) and for t = 10 the
        // first is (3, 1, 0), so neighbours meet in a corner whose zeros differ in sign.
        for (size_t t = 0; t < triangles; ++t) {
            // A strip: each triangle shares two corners with the one before.
            float f[12] = {0, 0, 1, float(t % 7), float(t / 7), 0, float(t % 7 + 1), float(t / 7), -0.0f,
                           float(t % 7), float(t / 7 + 1), 0.1f};
            // Elements 0 to 2 are the normal, so this is the y coordinate of the first corner.
            if (t == nanAt) f[4] = std::numeric_limits<float>::quiet_NaN();
            out.append(reinterpret_cast<const char*>(f), sizeof f);
            // The length is given because a C string would end at the first zero byte and add
            // nothing; without these two bytes each following record would be shifted.
            out.append("\0\0", 2);
        }
        return out;
    };
    // A good file, one with a NaN in triangle 333, and one cut off: 84 bytes of header and count,
    // 420 whole records and 7 bytes of the next, while the count still says 500.
    const std::string inputs[] = {stl(500, SIZE_MAX), stl(500, 333), stl(500, SIZE_MAX).substr(0, 84 + 50 * 420 + 7)};
    for (const std::string& text : inputs) {
        auto read = [&](unsigned threads) {
            ScopedSettings scoped;
            settings.threads = threads;
            settings.mesh2Output = true;
            Union all;
            all.inputName = "strip.stl";  // a text of unknown size: the name tells
            bool ok = false;
            std::string err = readWith(text, [&](InputSource& source) { return ok = all.read(source, Format::Pov); });
            TextOutput output;
            if (ok) all.write(output, Format::Mesh2);
            return err + (ok ? "read\n" : "failed\n") + output.text();
        };
        const std::string serial = read(1);
        // The loop variable is a reference, so comparing addresses tells which input this is. Just
        // the first one may read; the other two must fail.
        EXPECT_EQ(serial.find("failed\n") == std::string::npos, &text == &inputs[0]) << serial;
        // A record has 50 bytes, so the pieces hold one, ten or a hundred triangles.
        for (size_t piece : {50, 500, 5000}) {
            // 1000 bytes are 20 records, so the file of 25084 bytes needs many windows; the large
            // one holds it whole.
            for (size_t block : {1000, 1 << 20}) {
                Chunking chunking(piece, block);
                EXPECT_EQ(serial, read(8)) << "pieces of " << piece << " bytes, windows of " << block;
            }
        }
        // One more read for the counter alone, its text discarded: pieces of a single record in
        // one large window must go through the threaded path, also when the file ends in an error.
        Chunking chunking(50, 1 << 20);
        read(8);
        EXPECT_GT(parallelReading.modelChunks, 0u);
    }
}
