// The POV-Ray and mesh2 writers: exact text, line rules, the two mesh2
// blocks, and normals that share a vertex point.
#include <gtest/gtest.h>

#include "mesh/mesh.h"
#include "support.h"

namespace {

// googletest builds a new fixture for each test, so every test starts from an empty mesh. Helper
// calls nested as arguments may run in any order; the expected texts hold regardless, since mesh2
// lists vertices by x, then y, then z.
class SceneWriters : public ::testing::Test {
protected:
    Point* v(double x, double y, double z) { return mesh.addPoint(pt(x, y, z), 0); }
    // Differs from v only in the second argument, 1 instead of 0.
    Point* n(double x, double y, double z) { return mesh.addPoint(pt(x, y, z), 1); }
    void flat(Point* a, Point* b, Point* c) { addTriangle(mesh, flatTriangle(a, b, c)); }
    void smooth(Point* a, Point* b, Point* c, Point* na, Point* nb, Point* nc)
    {
        addTriangle(mesh, smoothTriangle(a, b, c, na, nb, nc));
    }
    std::string pov()
    {
        TextOutput out;
        mesh.writePov(out);
        return out.text();
    }
    std::string mesh2()
    {
        TextOutput out;
        mesh.writeMesh2(out);
        return out.text();
    }

    Mesh mesh{Encoding::Indices};
};

TEST_F(SceneWriters, OneFlatTriangle)
{
    flat(v(0, 0, 0), v(1, 0, 0), v(0, 1, 0));
    EXPECT_EQ(pov(), "mesh{\n triangle{<0,0,0><1,0,0><0,1,0>}\n}\n");
    // Sorting puts (0,1,0) before (1,0,0), so the corners as given become 0, 2, 1.
    EXPECT_EQ(mesh2(), "mesh2{\nvertex_vectors{3,\n<0,0,0><0,1,0><1,0,0>\n}\nface_indices{1,\n<0,2,1>}}\n");
}

TEST_F(SceneWriters, FaceLines)
{
    for (int i = 0; i < 4; ++i) flat(v(i, 0, 0), v(i, 1, 0), v(i, 0, 1));
    EXPECT_EQ(mesh2(),
              "mesh2{\nvertex_vectors{12,\n<0,0,0><0,0,1><0,1,0><1,0,0>\n<1,0,1><1,1,0><2,0,0><2,0,1>\n"
              "<2,1,0><3,0,0><3,0,1><3,1,0>\n}\nface_indices{4,\n<0,2,1><3,5,4><6,8,7><9,11,10>\n}}\n");
    // These corners are already in the mesh, at sorted positions 0, 3 and 6. The fifth face opens
    // a second line, and the closing braces follow it directly, whereas a full line of four ends
    // with a newline first.
    flat(v(0, 0, 0), v(1, 0, 0), v(2, 0, 0));
    std::string text = mesh2();
    // The tail is 31 characters for the full line with its newline, plus 10 for the last.
    EXPECT_EQ(text.substr(text.size() - 41), "<0,2,1><3,5,4><6,8,7><9,11,10>\n<0,3,6>}}\n");
}

TEST_F(SceneWriters, NumbersAtTwelveDigits)
{
    // Covers both sides of the switch to exponents: 0.0001 stays plain, 0.00001 does not. Negative
    // zero keeps its sign.
    flat(v(2.5, -0.125, 100000000000000), v(1.0 / 3, 0.00001, 0.0001), v(-0.0, 1e-300, 123456789012345));
    EXPECT_EQ(pov(),
              "mesh{\n triangle{<2.5,-0.125,1e+14><0.333333333333,1e-05,0.0001>"
              "<-0,1e-300,1.23456789012e+14>}\n}\n");
}

TEST_F(SceneWriters, MixedMeshWritesTwoBlocks)
{
    Point* a = v(0, 0, 0);
    Point* b = v(1, 0, 0);
    Point* c = v(0, 1, 0);
    Point* up = n(0, 0, 1);
    // Added before the flat triangle on purpose: pov keeps this order, while mesh2 writes the flat
    // block first. Both blocks list all four vertices, even (1,1,0), which the flat triangle does
    // not use.
    smooth(b, c, v(1, 1, 0), up, up, up);
    flat(a, b, c);
    EXPECT_EQ(pov(),
              "mesh{\n smooth_triangle{<1,0,0><0,0,1><0,1,0><0,0,1><1,1,0><0,0,1>}\n"
              " triangle{<0,0,0><1,0,0><0,1,0>}\n}\n");
    EXPECT_EQ(mesh2(),
              "mesh2{\nvertex_vectors{4,\n<0,0,0><0,1,0><1,0,0><1,1,0>\n}\nface_indices{1,\n<0,2,1>}}\n"
              "mesh2{\nvertex_vectors{4,\n<0,0,0><0,1,0><1,0,0><1,1,0>\n}\nnormal_vectors{1,\n<0,0,1>\n}\n"
              "face_indices{1,\n<2,1,3>}\nnormal_indices{1,\n<0,0,0>}}\n");
}

TEST_F(SceneWriters, NormalSharingAVertexPointGetsANormalIndex)
{
    // As after reading TZK or optimising: one point serves as vertex and normal.
    Point* a = v(0, 0, 1);
    Point* b = v(1, 0, 0);
    Point* c = v(0, 1, 0);
    // The point a takes index 0 in the vertex list and, separately, index 0 in the normal list.
    smooth(a, b, c, a, a, a);
    EXPECT_EQ(pov(), "mesh{\n smooth_triangle{<0,0,1><0,0,1><1,0,0><0,0,1><0,1,0><0,0,1>}\n}\n");
    EXPECT_EQ(mesh2(),
              "mesh2{\nvertex_vectors{3,\n<0,0,1><0,1,0><1,0,0>\n}\nnormal_vectors{1,\n<0,0,1>\n}\n"
              "face_indices{1,\n<0,2,1>}\nnormal_indices{1,\n<0,0,0>}}\n");
}

TEST_F(SceneWriters, EmptyMesh)
{
    EXPECT_EQ(pov(), "mesh{\n}\n");
    // A mesh2 block appears only for a kind of triangle that is present, so nothing is written
    // here.
    EXPECT_EQ(mesh2(), "");
}

}  // namespace
