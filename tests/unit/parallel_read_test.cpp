// The parallel scene reader against the serial one: scenes cut into chunks of
// a few bytes, every message, line number and written byte compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "mesh/chunked_reading.h"
#include "support.h"

namespace {

// Chunk sizes for the length of a scope; small inputs are read in parallel too.
class Chunking {
public:
    Chunking(size_t chunk, size_t block) : saved_(parallelReading)
    {
        parallelReading.chunkBytes = chunk;
        parallelReading.minChunkBytes = 1;
        parallelReading.blockBytes = block;
        parallelReading.minBytes = 0;
        parallelReading.minMergePoints = 0;
        parallelReading.segmentsTaken = 0;
        parallelReading.trianglesTaken = 0;
    }
    ~Chunking() { parallelReading = saved_; }

private:
    ParallelReading saved_;
};

// Messages, result, final line and the TZK text of one read on `threads` threads.
std::string convert(std::string_view text, unsigned threads, const Settings& options)
{
    ScopedSettings scoped(options);
    settings.threads = threads;
    Union all;
    bool ok = false;
    uint32_t line = 0;
    std::string err = readWith(text, [&](InputSource& source) {
        ok = all.read(source, Format::Pov);
        line = source.line;
        return ok;
    });
    std::string result = err + "---\n" + (ok ? "read" : "failed") + " at line " + std::to_string(line) + "\n";
    if (ok) {
        // The limits in full, the sign of a zero included: no output shows them so.
        char box[256];
        for (const auto& member : all.members) {
            const Point &lo = member->minCorner, &hi = member->maxCorner;
            std::snprintf(box, sizeof box, "%d %a %a %a %a %a %a\n", member->limitsValid, lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
            result += box;
        }
        TextOutput output;
        all.write(output, Format::Compressed);
        result += output.text();
    }
    return result;
}

std::string plainMesh(int triangles, bool smooth, unsigned seed, const char* between = "\n", bool zeros = false)
{
    std::mt19937 random(seed);
    const char* numbers[] = {"0", "-0", "1", "2.5", "-3.25", "0.1", "1e-3", "13.00844", "0.30000000000000004"};
    // Only zeros of both signs and ones: which zero a point and the limits keep is the first one read.
    const unsigned kinds = zeros ? 3 : 9;
    auto vector = [&] {
        return std::string("<") + numbers[random() % kinds] + ", " + numbers[random() % kinds] + ", " +
               numbers[random() % kinds] + ">";
    };
    std::string scene = "mesh {\n";
    for (int t = 0; t < triangles; ++t) {
        scene += smooth && t % 3 != 0 ? "  smooth_triangle { " : "  triangle { ";
        const int n = smooth && t % 3 != 0 ? 6 : 3;
        for (int k = 0; k < n; ++k) scene += (k ? ", " : "") + vector();
        scene += std::string(" }") + between;
    }
    return scene + "}\n";
}

struct Case {
    const char* name;
    std::string scene;
    bool taken;  // the parallel reader must have taken triangles
};

std::vector<Case> cases()
{
    const std::string flat = plainMesh(60, false, 1);
    const std::string smooth = plainMesh(60, true, 2);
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
         true},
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
        {"no line feed at all", "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } triangle { <2,0,0>, <1,0,0>, <0,1,0> } }",
         true},
    };
}

TEST(ParallelReading, AgreesWithTheSerialReaderInEveryChunking)
{
    Settings options[5];
    options[1].keepDegenerate = false;
    options[2].roundValues = true;
    options[2].roundDecimals = 1;
    options[2].roundFactor = 10;
    options[3].keepDegenerate = false;
    options[3].roundValues = true;
    options[3].roundDecimals = 0;
    options[3].roundFactor = 1;
    options[4].ignoreMeshKeyword = true;
    for (const Case& c : cases()) {
        for (const Settings& o : options) {
            const std::string serial = convert(c.scene, 1, o);
            for (size_t chunk : {1, 7, 40, 1000}) {
                for (size_t block : {64, 1 << 20}) {
                    Chunking chunking(chunk, block);
                    EXPECT_EQ(serial, convert(c.scene, 8, o)) << c.name << ", chunks of " << chunk << ", blocks of " << block;
                    if (c.taken && chunk == 40 && block > 64 && !o.ignoreMeshKeyword) {
                        EXPECT_GT(parallelReading.trianglesTaken, 0u) << c.name;
                    }
                }
            }
        }
    }
}

TEST(ParallelReading, TakesNearlyEverythingOfAPlainMesh)
{
    const std::string scene = plainMesh(3000, true, 7);
    const std::string serial = convert(scene, 1, Settings{});
    Chunking chunking(4096, 1 << 16);
    EXPECT_EQ(serial, convert(scene, 8, Settings{}));
    EXPECT_GE(parallelReading.trianglesTaken, 2990u);
    EXPECT_GT(parallelReading.segmentsTaken, 10u);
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
    EXPECT_EQ(parallelReading.trianglesTaken, 0u);
}

}  // namespace
