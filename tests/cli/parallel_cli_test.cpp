// The program on one thread and on eight: generated models of a few megabytes
// in every mode, through files and pipes, with an error deep inside; byte for byte.
#include <gtest/gtest.h>


#include "harness.h"

namespace {

std::string generate(const TempDir& dir, const std::string& name, const std::string& flags)
{
    const std::string path = dir.file(name);
    generateModel(flags, path);
    return path;
}

void expectSameRuns(const std::vector<std::string>& args, const std::string& what)
{
    std::vector<std::string> serial = {"-j1"}, parallel = {"-j8"};
    serial.insert(serial.end(), args.begin(), args.end());
    parallel.insert(parallel.end(), args.begin(), args.end());
    const RunResult a = runTool(serial), b = runTool(parallel);
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_EQ(a.err, b.err) << what;
    EXPECT_TRUE(a.out == b.out) << what << ": the outputs differ";
}

TEST(ParallelRuns, EveryModeGivesTheSerialBytes)
{
    TempDir dir;
    const std::string models[] = {
        generate(dir, "smooth.inc", "-t 20000 -k smooth"),
        generate(dir, "mixed.inc", "-t 12000 -k mixed -m 3"),
        generate(dir, "flat.inc", "-t 15000 -k flat"),
        generate(dir, "mesh2.inc", "-t 20000 -k smooth -f mesh2 -n 1"),
        generate(dir, "mesh2-flat.inc", "-t 15000 -k flat -f mesh2 -l 1"),
    };
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-x"}, {"-p"}, {"-p2"}, {"-d"}, {"-r3"}, {"-d", "-r1"}, {"-o"}, {"-n"}, {"-m"}, {"-e0.001"},
    };
    for (const std::string& model : models) {
        for (const auto& mode : modes) {
            std::vector<std::string> args = mode;
            args.push_back(model);
            expectSameRuns(args, model + " " + (mode.empty() ? "" : mode[0]));
        }
        expectSameRuns({"-u", model, "-swapxz", "-cb", "-b10", "-r0.5,0,0,0,0,1,0"}, model + " transformed");
    }
}

// A mesh2 block's uv lists are passed over in pieces on the threads: what
// ends the plain text (a comment, a brace, a zero byte) may fall in any
// piece, and the lines counted up to it still name the error after the block.
TEST(ParallelRuns, LongSkippedListsKeepTheLineCount)
{
    TempDir dir;
    std::string uv;
    for (int i = 0; i < 200000; ++i) uv += "    <0." + std::to_string(i % 997) + ", 0.25>,\n";
    const std::string head = "mesh2 {\n vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> }\n uv_vectors { 200000,\n";
    const std::string tail = " }\n face_indices { 1, <0,1,2> }\n}\nmesh { triangle { <1,2,3>, <4,5> } }\n";
    const std::string inserts[] = {"", "/* a } comment */\n", std::string("\0\n", 2), "{ 1, 2 }\n", "\"}\"\n"};
    for (const std::string& insert : inserts) {
        for (size_t at : {uv.size() / 7, uv.size() / 2, uv.size() - 30}) {
            const size_t cut = uv.find('\n', at) + 1;
            const std::string path = dir.file("uv.inc");
            writeFile(path, head + uv.substr(0, cut) + insert + uv.substr(cut) + tail);
            expectSameRuns({path}, "insert " + std::to_string(insert.size()) + " bytes at " + std::to_string(cut));
        }
    }
}

TEST(ParallelRuns, PipesAndErrorsDeepInside)
{
    TempDir dir;
    const std::string model = generate(dir, "smooth.inc", "-t 20000 -k smooth");
    // Through a pipe, read in pieces as they come.
    auto piped = [&](const char* threads) {
        Launch l;
        l.program = "/bin/sh";
        l.args = {"-c", std::string("cat '") + model + "' | '" + TRICRUNCH_BIN + "' " + threads + " -i"};
        return launch(l);
    };
    const RunResult a = piped("-j1"), b = piped("-j8");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err, b.err);
    EXPECT_TRUE(a.out == b.out);
    EXPECT_TRUE(a.out == runTool({"-j1", model}).out);

    // An error on a line far into the file: the same message, the same line.
    std::string text = readFile(model);
    for (const char* broken : {" triangle { <1,2,3>, <4,5> }\n", " smooth_triangle <1,2,3> }\n", " triangle { <1,2,3>, <4,5,6> <1,2,3,> }\n"}) {
        size_t at = text.find('\n', text.size() * 2 / 3) + 1;
        writeFile(dir.file("broken.inc"), text.substr(0, at) + broken + text.substr(at));
        expectSameRuns({"-y", dir.file("broken.inc"), dir.file("out.tzk")}, broken);
        const RunResult r = runTool({"-j8", "-y", dir.file("broken.inc"), dir.file("out.tzk")});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("line "), std::string::npos) << r.err;
    }

    // mesh2 lists broken far inside: an index out of range, a count too small.
    const std::string mesh2 = readFile(generate(dir, "mesh2.inc", "-t 20000 -k smooth -f mesh2 -n 1"));
    const size_t faces = mesh2.find("face_indices"), normals = mesh2.find("normal_indices");
    for (auto [at, broken] : {std::pair{faces, std::string("<99999")}, std::pair{normals, std::string("<1,2,3,4>,\n<")},
                              std::pair{mesh2.find("normal_vectors"), std::string("<1,2,3>, 5\n<")}}) {
        const size_t cut = mesh2.find('<', at + (mesh2.size() - at) / 3);
        writeFile(dir.file("broken2.inc"), mesh2.substr(0, cut) + broken + mesh2.substr(cut + 1));
        expectSameRuns({"-y", dir.file("broken2.inc"), dir.file("out.tzk")}, broken);
        const RunResult r = runTool({"-j8", "-y", dir.file("broken2.inc"), dir.file("out.tzk")});
        EXPECT_NE(r.status, 0) << broken;
        EXPECT_NE(r.err.find("line "), std::string::npos) << r.err;
    }
}

// Texts on which a chunk's attempts could each run to the end of the window:
// blocks never closed, comments never ended, a stray word after every item.
// Every attempt resumes after what a failed one passed over, so the work stays
// linear (the test's time limit); the stray words end segments, whose number
// is held down, so memory stays near the serial reader's.
TEST(ParallelRuns, HostileChunksStayLinear)
{
    TempDir dir;
    struct Text {
        const char* name;
        std::string repeated;
    };
    const Text texts[] = {
        {"open.inc", "triangle{<0,0,0>,<1,0,0>,<0,1,0> {\n"},
        {"comments.inc", "triangle{<0,0,0>,<1,0,0>,<0,1,0>} /* triangle{<0,0,0>,<1,0,0>,<0,1,0>}\n"},
        {"strays.inc", "triangle{<0,0,0>,<1,0,0>,<0,1,0>} x\n"},
    };
    for (const Text& t : texts) {
        std::string scene = "mesh {\n";
        while (scene.size() < (size_t{6} << 20)) scene += t.repeated;
        writeFile(dir.file(t.name), scene + "}\n");
        expectSameRuns({dir.file(t.name)}, t.name);
    }
}

}  // namespace
