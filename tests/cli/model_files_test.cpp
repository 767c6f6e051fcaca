// Model files of other programs read as meshes: the OBJ statement forms, STL
// in both encodings, errors that name the line, materials and the names declared.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Feeds the model through standard input, so there is no file name to go by: the format must be
// told from the content alone, and the mesh is declared under the plain name Model.
RunResult runOn(std::vector<std::string> args, const std::string& input)
{
    Launch l;
    l.args = std::move(args);
    l.stdinText = input;
    return launch(l);
}

// A unit square in the x-y plane as two triangles, as -p writes it for a
// model read from standard input.
const std::string squareMesh =
    "#declare Model = mesh{\n"
    " triangle{<0,0,0><1,0,0><1,1,0>}\n"
    " triangle{<0,0,0><1,1,0><0,1,0>}\n"
    "}\n";

// Writes the binary STL layout: an 80-byte header, a 4-byte triangle count, then 50 bytes per
// triangle (twelve floats and two attribute bytes). Two triangles make 84 + 2 * 50 = 184 bytes.
// The count is written as given and not compared with the triangles, so a caller can declare more
// than it supplies.
std::string binaryStl(const std::vector<std::vector<float>>& triangles, uint32_t count, size_t extra = 0)
{
    std::string out(80, ' ');
    // Replaces as many characters as it inserts, so the header stays 80 bytes long.
    // ErrorsNameTheLine recognises its binary inputs by these same 12 characters; change both
    // together.
    out.replace(0, 12, "solid header");  // binary files may begin so too
    // Shifting puts the low byte first whatever the byte order of the host, as the format wants: a
    // count of 2 becomes 02 00 00 00.
    for (int k = 0; k < 4; ++k) out += static_cast<char>((count >> (8 * k)) & 0xff);
    for (const std::vector<float>& t : triangles) {
        // Each record starts with the facet normal, the same for all triangles here. The tests
        // expect flat triangles without normals, so it must leave no trace in the output.
        std::vector<float> record = {0, 0, 1};
        record.insert(record.end(), t.begin(), t.end());
        for (float f : record) {
            uint32_t bits;
            // Copies the bit pattern, since a cast would convert the value and lose the encoding:
            // 1.0f is 0x3f800000 and goes out as 00 00 80 3f.
            std::memcpy(&bits, &f, 4);
            for (int k = 0; k < 4; ++k) out += static_cast<char>((bits >> (8 * k)) & 0xff);
        }
        // The length has to be given, because the second byte is zero and would end the literal
        // early, leaving a record of 49 bytes. The nonzero first byte checks that a reader steps
        // over the attribute.
        out += std::string("\x07\x00", 2);  // attribute bytes
    }
    return out + std::string(extra, '\0');
}

// Nine floats per triangle, three corners of x, y, z. The diagonal runs from the first corner to
// the third, as in a fan of the quad 1 2 3 4, so these give squareMesh too.
const std::vector<std::vector<float>> squareTriangles = {{0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 0, 1, 1, 0, 0, 1, 0}};

}  // namespace

// Every input describes the same two triangles with corners in the same order, so one expected
// text serves all of them. A reader that splits the quad along the other diagonal or starts a
// triangle at another corner fails here.
TEST(ModelFiles, OneSquareInEveryFormat)
{
    struct Case {
        const char* name;
        std::string input;
    };
    const std::string textStl =
        "solid\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 1 1 0\n"
        "  endloop\n endfacet\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 1 0\n"
        "   vertex 0 1 0\n  endloop\n endfacet\nendsolid\n";
    // Relative indices count back from the vertices read when the face is met, not from the end of
    // the file. With three vertices read, -3 -2 -1 means 1 2 3; after the fourth, -4 -2 -1 means 1
    // 3 4. Resolving them later would give other triangles.
    const Case cases[] = {
        {"OBJ quad as a fan", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"},
        {"OBJ triangles", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n"},
        {"OBJ relative indices", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -3 -2 -1\nv 0 1 0\nf -4 -2 -1\n"},
        {"OBJ CRLF, tabs, comments, no last line end",
         "# square\r\nv\t0 0  0\r\nv 1 0 0 # x\r\n\r\nv 1 1 0\r\nv 0 1 0\r\nf\t1 2 3 4"},
        {"OBJ line continued", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 \\\n 3 4\n"},
        {"OBJ numbers spelt otherwise", "v 0.0 +0 0e0\nv 1. 0 0\nv 1e0 10E-1 0\nv .0 1 0\nf 1 2 3 4\n"},
        {"text STL", textStl},
        {"text STL CRLF", [&] {
             // Both arms are made std::string because a string literal and a char have no common
             // type that would append correctly.
             std::string s;
             for (char c : textStl) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }()},
        {"binary STL", binaryStl(squareTriangles, 2)},
    };
    for (const Case& c : cases) {
        RunResult r = runOn({"-q", "-p", "-"}, c.input);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, squareMesh) << c.name;
    }
    // A file named .stl is read as binary STL even where its size is not
    // known to match (here: the size is known and matches anyway).
    TempDir dir;
    writeFile(dir.file("sq.stl"), binaryStl(squareTriangles, 2));
    RunResult r = runTool({"-q", "-p", dir.file("sq.stl"), "-"});
    // The declared name comes from the file name, without its extension and with a capital first
    // letter: sq.stl gives Sq.
    EXPECT_EQ(r.out, "#declare Sq = mesh{\n triangle{<0,0,0><1,0,0><1,1,0>}\n triangle{<0,0,0><1,1,0><0,1,0>}\n}\n");
}

TEST(ModelFiles, CornersWithNormalsAndUv)
{
    // Corners are written vertex/uv/normal, and an empty middle field means no uv. The four faces
    // cover normals with and without uv, uv without normals, and a mix within one face.
    const std::string obj =
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n"
        "f 1/1/1 2/2/1 3/3/1\n"  // smooth, with uv
        "f 1//1 2//1 3//1\n"     // smooth
        "f 1/1 2/2 3/3\n"        // flat, with uv
        "f 1/1/1 2//1 3/3/1\n";  // a corner without uv: no uv for the face
    RunResult r = runOn({"-q", "-p", "-"}, obj);
    EXPECT_EQ(r.status, 0) << r.err;
    // Triangles come out in face order. The fourth equals the second: its middle corner has no uv,
    // so the uv of the other two is dropped while the normals stay.
    EXPECT_EQ(r.out,
              "#declare Model = mesh{\n"
              " smooth_triangle{<0,0,0><0,0,1><1,0,0><0,0,1><1,1,0><0,0,1> uv_vectors <0,0>,<1,0>,<1,1>}\n"
              " smooth_triangle{<0,0,0><0,0,1><1,0,0><0,0,1><1,1,0><0,0,1>}\n"
              " triangle{<0,0,0><1,0,0><1,1,0> uv_vectors <0,0>,<1,0>,<1,1>}\n"
              " smooth_triangle{<0,0,0><0,0,1><1,0,0><0,0,1><1,1,0><0,0,1>}\n"
              "}\n");
    // TZK keeps the geometry and says what it does not keep.
    r = runOn({"-"}, obj);
    // Losing the uv coordinates is a warning and not a failure, so the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Warning: uv coordinates not kept; -p or -p2 keeps them\n"), std::string::npos) << r.err;
}

TEST(ModelFiles, ErrorsNameTheLine)
{
    struct Case {
        const char* name;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {"vertex index beyond", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
         "Error at line 4: vertex index 4 is outside the 3 vertices read so far\n"},
        {"relative index beyond", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4\n",
         "Error at line 4: vertex index -4 is outside the 3 vertices read so far\n"},
        {"index 0", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n",
         "Error at line 4: vertex index 0 is outside the 3 vertices read so far\n"},
        {"normal index beyond", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n",
         "Error at line 5: normal index 2 is outside the 1 normals read so far\n"},
        {"uv index beyond", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n",
         "Error at line 4: texture coordinate index 1 is outside the 0 texture coordinates read so far\n"},
        {"a bad number", "v 0 0 0\nv 1 x 0\nv 0 1 0\nf 1 2 3\n", "Error at line 2: invalid number 'x'\n"},
        {"a sign alone", "v 0 0 0\nv 1 + 0\nv 0 1 0\nf 1 2 3\n", "Error at line 2: invalid number '+'\n"},
        {"a short vertex", "v 0 0 0\nv 1 0\nf 1 2 3\n", "Error at line 2: a vertex needs three numbers: 'v 1 0'\n"},
        {"a bad corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 a/1\n", "Error at line 4: invalid face corner 'a/1'\n"},
        {"UTF-16", std::string("\xff\xfev\0 \0", 6), "Error at line 1: the OBJ file is UTF-16 text; convert it to UTF-8 first\n"},
        {"STL vertex", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n", "Error at line 4: invalid vertex in the STL\n"},
        {"binary STL cut short", binaryStl(squareTriangles, 3).substr(0, 84 + 2 * 50 + 20),
         "Error: the binary STL ends after 2 of its 3 triangles\n"},
        {"binary STL of no triangles", binaryStl({}, 0), "No objects found\n"},
        {"binary STL of a NaN", binaryStl({{0, 0, 0, 1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0}}, 1),
         "Error: triangle 1 of the binary STL has a coordinate that is not a number\n"},
    };
    for (const Case& c : cases) {
        // Binary STL by its name: from a pipe its size is unknown.
        TempDir dir;
        // 84 bytes is header plus count, the exact size of the STL without triangles, so the test
        // must be >= and not >. The text STL case begins "solid x" and is therefore stored as
        // m.obj: its content must win over that name.
        const bool binary = c.input.size() >= 84 && c.input.compare(0, 12, "solid header") == 0;
        const std::string path = dir.file(binary ? "m.stl" : "m.obj");
        writeFile(path, c.input);
        // -q keeps other messages off standard error, which allows the exact comparison below.
        // Standard output must stay empty, so that a failed run leaves no partial mesh.
        RunResult r = runTool({"-q", "-p2", path, "-"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(ModelFiles, BinaryFloatsAreWrittenAsTheyReadBack)
{
    // 0.1f is 0.100000001490116...: written back as the text it came from.
    const std::vector<std::vector<float>> t = {{0.1f, 0.2f, 0.3f, 1e-7f, 3.4028235e38f, -2.5f, 0.7f, 0.1f, 1.1f}};
    // The values must be printed with the fewest digits that read back to the same float; going
    // through double would show 0.10000000149011612 for 0.1f. The set includes the largest finite
    // float, a small exponent and a negative number.
    TempDir dir;
    writeFile(dir.file("t.stl"), binaryStl(t, 1));
    RunResult r = runTool({"-q", "-p", dir.file("t.stl"), "-"});
    EXPECT_EQ(r.out, "#declare T = mesh{\n triangle{<0.1,0.2,0.3><1e-07,3.4028235e+38,-2.5><0.7,0.1,1.1>}\n}\n");
}

TEST(ModelFiles, PartsMaterialsAndNames)
{
    TempDir dir;
    writeFile(dir.file("car.mtl"),
              "newmtl red paint\nKa 0.1 0 0\nKd 1 0 0\nKs 0.5 0.5 0.5\nNs 100\nillum 2\n"
              "newmtl glass\nKd 0.5 0.5 0.5\nd 0.25\n"
              "newmtl chrome\nKd 1 1 1\nmap_Kd chrome.png\n");
    // The run must succeed although this is no valid PNG, so the conversion may use the picture's
    // name but not depend on its content.
    writeFile(dir.file("chrome.png"), "not really a picture");
    writeFile(dir.file("car.obj"),
              "mtllib car.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nvt 1 0\nvt 0 1\n"
              "o body\nusemtl red paint\nf 1 2 3\nusemtl glass\nf 1 2 4\n"
              "g body\nusemtl chrome\nf 1/1 2/2 3/3\n"   // a second part named body
              "g 2 wheels\nusemtl tyre\nf 1 3 4\n"       // a material no file defines
              "g car\nf 2 3 4\n");                       // named as the file
    RunResult r = runTool({"-q", "-p2", dir.file("car.obj"), "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string chrome = dir.file("chrome.png");
    // Blanks in names become underscores. Ns 100 gives roughness 0.01, and d 0.25 gives transmit 1
    // - 0.25 = 0.75. A second body becomes Body_2, a name starting with a digit gets Mesh_ in
    // front, and the part car yields to the union of the whole file. That part has no usemtl and
    // keeps tyre from the group before. Vertices are sorted by coordinates, so face 1 2 3 becomes
    // <0,3,2>.
    EXPECT_EQ(r.out,
              "#declare Red_paint = texture {\n  pigment { color rgbt <1,0,0,0> }\n"
              "  finish { specular 0.5 roughness 0.01 }\n}\n"
              "#declare Glass = texture {\n  pigment { color rgbt <0.5,0.5,0.5,0.75> }\n}\n"
              "#declare Chrome = texture {\n  pigment { uv_mapping image_map { png \"" + chrome +
                  "\" interpolate 2 } }\n}\n"
              "#declare Tyre = texture {\n  pigment { color rgbt <0.7,0.7,0.7,0> }\n}\n"
              "#declare Body = mesh2{\nvertex_vectors{4,\n<0,0,0><0,0,1><0,1,0><1,0,0>\n}\n"
              "texture_list{2,\ntexture{Red_paint}\ntexture{Glass}\n}\n"
              "face_indices{2,\n<0,3,2>,0<0,3,1>,1}\n}\n"
              "#declare Body_2 = mesh2{\nvertex_vectors{3,\n<0,0,0><0,1,0><1,0,0>\n}\n"
              "uv_vectors{3,\n<0,0>,<1,0>,<0,1>}\n"
              "face_indices{1,\n<0,2,1>}\nuv_indices{1,\n<0,1,2>}\ntexture{Chrome}\n}\n"
              "#declare Mesh_2_wheels = mesh2{\nvertex_vectors{3,\n<0,0,0><0,0,1><0,1,0>\n}\n"
              "face_indices{1,\n<0,2,1>}\ntexture{Tyre}\n}\n"
              "#declare Car_2 = mesh2{\nvertex_vectors{3,\n<0,0,1><0,1,0><1,0,0>\n}\n"
              "face_indices{1,\n<2,1,0>}\ntexture{Tyre}\n}\n"
              "#declare Car = union {\n  object { Body }\n  object { Body_2 }\n  object { Mesh_2_wheels }\n"
              "  object { Car_2 }\n}\n");
    // Without -q, the undefined material is named.
    r = runTool({"-p2", dir.file("car.obj"), "-"});
    EXPECT_NE(r.err.find("Warning: material 'tyre' is not defined in the material files; it is plain grey\n"),
              std::string::npos)
        << r.err;
    // What a texture has no place for is named, per kind.
    EXPECT_NE(r.err.find("Warning: material statements 'Ka' (1 line, the first at line 2 of " + dir.file("car.mtl") +
                         ") not kept\n"),
              std::string::npos)
        << r.err;
    // Without a material file every material is plain grey, each by its name.
    writeFile(dir.file("bare.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl steel\nf 1 2 3\n");
    r = runTool({"-p2", dir.file("bare.obj"), "-"});
    EXPECT_EQ(r.status, 0);
    // The text spans both declarations, so it also checks that the texture comes directly before
    // the mesh using it. A single part takes the file's name, with no union around it.
    EXPECT_NE(r.out.find("#declare Steel = texture {\n  pigment { color rgbt <0.7,0.7,0.7,0> }\n}\n"
                         "#declare Bare = mesh2{"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Warning: material 'steel' is not defined (the model names no material file); it is plain grey\n"),
              std::string::npos)
        << r.err;
}

// The model files of Debian's assimp-testmodels package, as other programs
// wrote them (UTF-16, long lines, no last line end, blanks in material
// names, vertex colours, point clouds): each converts with its triangles, or
// fails with a message that says why.
TEST(ModelFiles, ThirdPartyModels)
{
    const std::string root = "/usr/share/assimp/models/";
    if (!fileExists(root + "OBJ/box.obj")) GTEST_SKIP() << "assimp-testmodels is not installed";
    // lastLine is null for files that convert, so it may be read only in the branch for triangles
    // == 0.
    struct Case {
        const char* file;
        unsigned triangles;  // 0: the run fails
        const char* lastLine;  // of standard error, when it fails
    };
    const Case cases[] = {
        {"OBJ/WusonOBJ.obj", 3732, nullptr},
        {"OBJ/box.obj", 12, nullptr},
        {"OBJ/box_UTF16BE.obj", 0, "Error at line 1: the OBJ file is UTF-16 text; convert it to UTF-8 first"},
        {"OBJ/box_longline.obj", 944, nullptr},
        {"OBJ/box_mat_with_spaces.obj", 12, nullptr},
        {"OBJ/box_without_lineending.obj", 12, nullptr},
        {"OBJ/concave_polygon.obj", 64, nullptr},
        {"OBJ/cube_mtllib_after_g.obj", 12, nullptr},
        {"OBJ/cube_usemtl.obj", 12, nullptr},
        {"OBJ/cube_with_vertexcolors.obj", 12, nullptr},
        {"OBJ/cube_with_vertexcolors_uni.obj", 12, nullptr},
        {"OBJ/empty_mat.obj", 256, nullptr},
        {"OBJ/multiple_spaces.obj", 1, nullptr},
        {"OBJ/number_formats.obj", 0, "Error at line 11: invalid number '3.1+e2'"},
        {"OBJ/point_cloud.obj", 0, "Hint: the Wavefront OBJ file holds 3 points and no faces"},
        {"OBJ/regr01.obj", 2710, nullptr},
        {"OBJ/regr_3429812.obj", 4, nullptr},
        {"OBJ/space_in_material_name.obj", 64, nullptr},
        {"OBJ/spider.obj", 1368, nullptr},
        {"OBJ/testline.obj", 0, "Hint: the Wavefront OBJ file holds 8 points and no faces"},
        {"OBJ/testmixed.obj", 12, nullptr},
        {"OBJ/testpoints.obj", 0, "Hint: the Wavefront OBJ file holds 8 points and no faces"},
        {"PLY/Wuson.ply", 3732, nullptr},
        {"PLY/cube.ply", 12, nullptr},
        {"PLY/cube_binary.ply", 12, nullptr},
        {"PLY/cube_uv.ply", 12, nullptr},
        {"PLY/float-color.ply", 1, nullptr},
        {"PLY/issue623.ply", 0, "Error at line 13: fewer values than the properties of element 'vertex' take"},
        {"PLY/points.ply", 0, "Hint: the PLY file holds 4 points and no faces"},
        {"PLY/pond.0.ply", 0, "Error: the PLY file ends within element 'vertex' (entry 70049 of 70051)"},
        {"invalid/empty.ply", 0, "Error at line 1: a PLY file begins with the line 'ply'"},
        {"STL/3DSMaxExport.STL", 2000, nullptr},
        {"STL/Spider_ascii.stl", 1368, nullptr},
        {"STL/Spider_binary.stl", 1368, nullptr},
        {"STL/Wuson.stl", 3732, nullptr},
        {"STL/sphereWithHole.stl", 285, nullptr},
        {"STL/triangle.stl", 1, nullptr},
        {"STL/triangle_with_empty_solid.stl", 1, nullptr},
        {"STL/triangle_with_two_solids.stl", 2, nullptr},
        {"invalid/empty.obj", 0, "No objects found"},
        {"invalid/malformed.obj", 0, "Error at line 23: vertex index 12 is outside the 8 vertices read so far"},
        {"invalid/malformed2.obj", 10, nullptr},
    };
    for (const Case& c : cases) {
        RunResult r = runTool({"-p2", root + c.file, "-"});
        std::string err = r.err;
        if (c.triangles == 0) {
            EXPECT_EQ(r.status, 1) << c.file;
            EXPECT_EQ(r.out, "") << c.file;
            while (!err.empty() && err.back() == '\n') err.pop_back();
            // Without -q other messages may come first, so just the last line is compared. For a
            // single line rfind returns npos, and npos + 1 wraps to 0, which takes the whole text.
            EXPECT_EQ(err.substr(err.rfind('\n') + 1), c.lastLine) << c.file;
            continue;
        }
        EXPECT_EQ(r.status, 0) << c.file << "\n" << r.err;
        // A file of several parts reports one mesh for each, so the counts are added up over all
        // messages, flat and smooth triangles together.
        unsigned found = 0;
        for (size_t at = err.find("Found mesh with "); at != std::string::npos; at = err.find("Found mesh with ", at + 1)) {
            // "Found mesh with N triangles, M smooth triangles and P points."
            const size_t end = err.find(" and ", at);
            // 16 is the length of "Found mesh with ", and stopping at " and " leaves the number of
            // points out of the sum.
            std::string counts = err.substr(at + 16, end - at - 16);
            for (size_t k = 0; k < counts.size();) {
                // stoul stops at the blank after the digits. In "2 triangles, 5 smooth triangles"
                // it reads 2 at position 0, finds the comma at 11, goes on at 13 and adds 5.
                found += static_cast<unsigned>(std::stoul(counts.substr(k)));
                k = counts.find(", ", k);
                if (k == std::string::npos) break;
                k += 2;
            }
        }
        EXPECT_EQ(found, c.triangles) << c.file;
    }
}

// A file of many parts, materials and unknown statements: each kind of
// warning stays a few lines, the rest counted.
TEST(ModelFiles, ManyKindsOfWarningsAreCounted)
{
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int k = 0; k < 100; ++k)
        obj += "g p" + std::to_string(k) + "\nusemtl m" + std::to_string(k) + "\nf 1 2 3\nxx" + std::to_string(k) + " 1\n";
    // A line in four is no OBJ statement: the name tells what the content leaves open.
    TempDir dir;
    writeFile(dir.file("many.obj"), obj);
    RunResult r = runTool({"-p2", dir.file("many.obj"), "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto count = [](const std::string& in, const std::string& text) {
        size_t n = 0;
        for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(r.err, "statements (1 line, the first at line"), 32u);
    EXPECT_NE(r.err.find("Warning: further kinds of statements (68 lines, the first at line 135) not kept\n"),
              std::string::npos);
    // Undefined materials have a smaller limit of their own: 10 named, 90 counted.
    EXPECT_EQ(count(r.err, "is not defined (the model names no material file); it is plain grey\n"), 10u);
    EXPECT_NE(r.err.find("Warning: 90 more materials are not defined; they are plain grey\n"), std::string::npos);
    // The limits apply to warnings, not to output: all 100 parts are still declared. Only the
    // parts start with P, as the materials are named M0, M1 and so on, and the file gives Many.
    EXPECT_EQ(count(r.out, "#declare P"), 100u);
}
