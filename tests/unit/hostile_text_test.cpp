// Hostile input in process: every prefix of valid scene and TZK files must
// end the run with success or with a message, promptly; fuzzing findings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "base/settings.h"
#include "app/transformations.h"
#include "mesh/mesh.h"
#include "model/union.h"
#include "scene/text_io.h"
#include "support.h"

namespace {

const std::string meshScene =
    "// two meshes\n"
    "mesh {\n"
    "  triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n"
    "  smooth_triangle { <1,0,0>, <0,0,1>, <0,1,0>, <0,0,1>, <1,1,0>, <0,0.5,1> texture { \"t\" } }\n"
    "  triangle { <1,1,0> <0,1,0> <0.5,2,-1e-3> }\n"
    "}\n"
    "mesh { smooth_triangle { <5,5,5>, <1,0,0>, <6,5,5>, <1,0,0>, <5,6,5>, <1,0,0> } }\n"
    "mesh {\n"
    "  triangle { <0.125,-2.5,3>, <1.75,-2.5,3>, <0.125,-1.25,3.5> }\n"
    "  triangle { <1.75,-2.5,3>, <1.75,-1.25,3.5>, <0.125,-1.25,3.5> }\n"
    "  triangle { <1.75,-1.25,3.5>, <3.375,-1.25,4>, <1.75,0.333333333333,4.5> }\n"
    "  triangle { <3.375,-1.25,4>, <3.375,0.333333333333,4.5>, <1.75,0.333333333333,4.5> }\n"
    "  smooth_triangle { <9,9,9>, <0,1,0>, <10,9,9>, <0,1,0>, <9,10,9>, <0.6,0.8,0> }\n"
    "}\n";

const std::string patchScene =
    "bicubic_patch { type 1 flatness 0.1 u_steps 4 v_steps 4\n"
    "  <0,0,0> <1,0,0> <2,0,0> <3,0,0> <0,1,0> <1,1,1> <2,1,1> <3,1,0>\n"
    "  <0,2,0> <1,2,1> <2,2,1> <3,2,0> <0,3,0> <1,3,0> <2,3,0> <3,3,0> }\n"
    "bicubic_patch { <3,0,0> <4,0,0> <5,0,0> <6,0,0> <3,1,0> <4,1,1> <5,1,1> <6,1,0>\n"
    "  <3,2,0> <4,2,1> <5,2,1> <6,2,0> <3,3,0> <4,3,0> <5,3,0> <6,3,0> }\n";

// Sets the options as the command line would; "-q" is always among them.
void setOptions(std::vector<std::string> options)
{
    options.insert(options.begin(), "tricrunch");
    options.push_back("-q");
    int fd = -1;
    ASSERT_NE(parseOptions(options, fd), 0u);
}

struct Outcome {
    bool ok;
    std::string out;
    std::string err;
};

Outcome runOn(const std::string& input, const std::vector<std::string>& options)
{
    ScopedSettings scope;
    setOptions(options);
    InputSource source{std::string_view(input)};
    TextOutput output;
    bool ok = false;
    std::string err = stderrOf([&] { ok = run(source, output); });
    return {ok, output.text(), err};
}

}  // namespace

// No cut may hang a reader: the ctest time limit of this test bounds them all.
TEST(Truncation, EveryPrefixSucceedsOrSaysWhy)
{
    struct File {
        const char* name;
        std::string text;
        std::vector<std::string> readOptions;
    };
    Outcome tzk1 = runOn(meshScene, {});
    Outcome tzk3 = runOn(meshScene, {"-x"});
    Outcome tzk2 = runOn(patchScene, {"-b"});
    ASSERT_TRUE(tzk1.ok && tzk3.ok && tzk2.ok);
    ASSERT_EQ(tzk3.out.rfind("\"TZK3\"", 0), 0u);
    const std::vector<File> files = {
        {"scene", meshScene, {}},
        {"scene with processing", meshScene, {"-d", "-e0.01", "-r3", "-o", "-n", "-x"}},
        {"scene without the mesh keyword", meshScene, {"-m", "-p2"}},
        {"patch scene", patchScene, {"-b", "-p"}},
        {"TZK1", tzk1.out, {"-c"}},
        {"TZK1 with processing", tzk1.out, {"-c", "-o", "-n", "-x"}},
        {"TZK3", tzk3.out, {"-c", "-p"}},
        {"TZK2", tzk2.out, {"-c", "-p"}},
    };
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_GT(file.text.size(), 250u);
        ASSERT_TRUE(runOn(file.text, file.readOptions).ok);
        for (size_t cut = 0; cut < file.text.size(); ++cut) {
            Outcome o = runOn(file.text.substr(0, cut), file.readOptions);
            if (!o.ok) {
                EXPECT_FALSE(o.err.empty()) << "cut at " << cut;
            }
        }
    }
}

// Under -e, normal points in a chain of neighbours closer than the epsilon
// leave the ordered set unable to find some of its own points by value; the
// store must still take each one out without walking the whole set. Linear
// takes a fifth of a second (a second under the sanitizers), the walk took
// seven: the ctest time limit of this test is three.
TEST(Complexity, EpsilonChainOfNormalsIsNotQuadratic)
{
    ScopedSettings scope;
    const int n = 60000;
    std::string text = "\"TZK1\",\n" + std::to_string(2 * n) + ",\n";
    for (int i = 0; i < n; ++i) text += std::to_string(i) + ",1000,0,";
    char entry[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(entry, sizeof entry, "%.12g,0,0,", i * 0.3);
        text += entry;
    }
    text += "\n0," + std::to_string(n - 2) + ",\n";
    for (int i = 0; i < n - 2; ++i)
        for (int c = 0; c < 3; ++c) text += std::to_string(i + c) + "," + std::to_string(n + i + c) + ",";
    text += "\n";

    std::vector<std::string> arguments = {"tricrunch", "-q", "-c", "-e0.5", "in.tzk", "-s1"};
    int fd = -1;
    ASSERT_EQ(parseOptions(arguments, fd), 4u);
    ASSERT_TRUE(parseTransformations(arguments, 5));
    InputSource source{std::string_view(text)};
    TextOutput output;
    EXPECT_TRUE(run(source, output));
}

namespace {

// The lookups that reading `text` cost the point store of its first mesh.
uint64_t probesToRead(const std::string& text, Format format, const std::vector<std::string>& options)
{
    ScopedSettings scope;
    setOptions(options);
    InputSource source{std::string_view(text)};
    Union all;
    EXPECT_TRUE(all.read(source, format));
    if (all.members.empty()) return 0;
    Mesh& mesh = dynamic_cast<Mesh&>(*all.members.at(0));
    return mesh.groups[0].probeCount() + mesh.groups[1].probeCount();
}

uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

// A fixed, invertible hash lets a file choose coordinates that all land on one
// probe chain. These points do so under such a hash (multiply, shift and xor
// steps, the kind a store would use): x and y fixed, and z solved so that the
// low bits of every hash are zero. Read as a TZK point list they must cost
// about what random points cost.
TEST(Complexity, CollidingPointsCostWhatRandomOnesDo)
{
    const int n = 60000;
    auto inverse = [](uint64_t a) {
        uint64_t x = a;
        for (int i = 0; i < 6; ++i) x *= 2 - a * x;
        return x;
    };
    const uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xBF58476D1CE4E5B9ull, k3 = 0x94D049BB133111EBull;
    uint64_t h = bitsOf(1.0) * k1;
    h = (h ^ (h >> 29) ^ bitsOf(2.0)) * k2;
    const uint64_t prefix = h ^ (h >> 31);
    auto file = [&](auto zOf) {
        std::string text = "\"TZK1\",\n" + std::to_string(n) + ",\n";
        char entry[64];
        for (int i = 0; i < n; ++i) {
            std::snprintf(entry, sizeof entry, "1,2,%.17g,\n", zOf());
            text += entry;
        }
        return text + "1,0,\n0,1,2,\n";
    };
    uint64_t r = 1;
    const std::string colliding = file([&] {
        for (;;) {
            // (z-part * k3) ^ its high half has low 18 bits of zero.
            uint64_t t = ((r >> 14) << 50) | ((r & 0x3fff) << 18);
            ++r;
            uint64_t bits = (t * inverse(k3)) ^ prefix;
            double z;
            std::memcpy(&z, &bits, sizeof z);
            if (std::isfinite(z) && z != 0) return z;
        }
    });
    uint64_t state = 12345;
    const std::string random = file([&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    });
    const uint64_t crafted = probesToRead(colliding, Format::Compressed, {"-c"});
    const uint64_t plain = probesToRead(random, Format::Compressed, {"-c"});
    EXPECT_GT(plain, uint64_t{n});
    EXPECT_LE(crafted, 3 * plain);
}

// -n turns infinite normals into NaN ones: each is a new point, and none can
// be found again, so none may cost a lookup chain.
TEST(Complexity, NaNNormalsCostNoProbeChain)
{
    const int n = 40000;
    std::string text = "mesh {\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        text += "smooth_triangle { <" + k + ",0,0>, <1e999," + k + ",0>, <" + k + ",1,0>, <0,0,1>, <" + k +
                ",0,1>, <0,1,0> }\n";
    }
    text += "}\n";
    // Three vertices and three normals a triangle at most, a few probes each.
    EXPECT_LE(probesToRead(text, Format::Pov, {"-n"}), uint64_t{6 * 4} * n);
}

// Counts and depths are not bounded by 32 bits in the input: a count the
// reader cannot keep is refused, not cut (4294967296 once read as 0: an empty
// mesh), and a depth past 2^32 is not taken for the end of a block.
TEST(HostileInput, CountsAndDepthsPast32Bits)
{
    const std::string points = "3,\n0,0,0,1,0,0,0,1,0,\n";
    struct Case {
        std::string tzk;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"\"TZK1\",\n" + points + "4294967296,0,\n0,1,2,\n",
         "Error at line 4: triangle count 4294967296 is more than 4294967295\n"},
        {"\"TZK1\",\n" + points + "1,4294967297,\n0,1,2,\n",
         "Error at line 4: smooth triangle count 4294967297 is more than 4294967295\n"},
        {"\"TZK3\",\n" + points + "-1,0,\n1,2,3,\n", "Error at line 4: triangle count -1 is negative\n"},
        {"\"TZK1\",\n4294967299,\n0,0,0,\n", "Error at line 2: point count 4294967299 is more than 4294967295\n"},
        {"\"TZK2\",\n-3,\n", "Error at line 2: point count -3 is negative\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tzk);
        Outcome o = runOn(c.tzk, {"-c"});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.err, std::string(c.message) + "No objects found\n");
    }

    ScopedSettings scope;
    settings.quiet = true;
    const std::string items = "triangle { <0,0,0>, <1,0,0>, <0,1,0> } }";
    InputSource source{std::string_view(items)};
    Tokenizer tokenizer(source, {"{", "}", "<", ">", ","}, {"mesh", "triangle", "smooth_triangle"});
    tokenizer.skipStrings = true;
    Mesh mesh(Encoding::Indices);
    std::string err = stderrOf([&] { EXPECT_FALSE(mesh.readMeshItems(tokenizer, int64_t{1} << 32)); });
    EXPECT_EQ(err, "Error at line 1: mesh block not closed at the end of the input\n");
}

// Found by fuzzing: under -e, separating the normals of a TZK mesh could merge
// a normal point into an equal one of the normal group and leave the other
// triangles naming it with a point that is in no group, so the writers gave
// them a stale index.
TEST(FuzzFindings, SeparatedNormalsAreAllStored)
{
    const std::string tzk =
        "\"TZK1\",\n5,\n0.6,-0.4,0,0.3,1,0,0,0,0,0,0.6,0,-0.4,-0.4,0,\n0,3,\n"
        "0,3,2,2,3,1,4,4,2,1,0,3,0,1,4,1,3,3,\n";
    ScopedSettings scope;
    settings.quiet = true;
    settings.useEpsilon = true;
    settings.epsilon = 0.5;
    settings.transformations = {"-s1"};  // a transformation makes the reader separate normals
    InputSource source{std::string_view(tzk)};
    Union all;
    ASSERT_TRUE(all.read(source, Format::Compressed));
    Mesh& mesh = dynamic_cast<Mesh&>(*all.members.at(0));
    auto stored = [&](Point* p) { return mesh.groups[0].contains(p) || mesh.groups[1].contains(p); };
    for (const Triangle& t : mesh.triangles) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_TRUE(stored(t.vertices[c]));
            EXPECT_TRUE(stored(t.normals[c]));
            EXPECT_TRUE(mesh.groups[1].contains(t.normals[c]));
        }
    }
}

// Found by fuzzing: a strip code below the range of long long saturates to its
// minimum, and turning it into an index overflowed (caught by the undefined
// behaviour sanitizer). It must be refused like any code outside the list.
TEST(FuzzFindings, HugeNegativeStripCode)
{
    for (const char* code : {"-99999999999999999999", "-9223372036854775808", "0", "2"}) {
        SCOPED_TRACE(code);
        const std::string tzk = std::string("\"TZK3\",\n1,\n0,0,0,\n1,0,\n1,") + code + ",1,\n";
        Outcome o = runOn(tzk, {"-c"});
        EXPECT_FALSE(o.ok);
        EXPECT_NE(o.err.find("refers to no entry of the point list"), std::string::npos) << o.err;
    }
}
