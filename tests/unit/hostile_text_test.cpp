// Hostile input in process: every prefix of valid scene and TZK files must
// end the run with success or with a message, promptly; fuzzing findings.
#include <gtest/gtest.h>

#include <cstdio>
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
