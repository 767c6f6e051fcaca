// Reading mesh blocks from scene text into the container: reports, errors,
// degenerate triangles, -m, and moving normal points into their own group.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/mesh.h"
#include "model/union.h"
#include "support.h"

namespace {

// The cast is unchecked, so call this only for a member known to be a Mesh. An index past the end
// throws from at() instead of reading beyond the list. The union still owns the mesh, so the
// reference must not outlive u.
Mesh& mesh(Union& u, size_t i)
{
    return *static_cast<Mesh*>(u.members.at(i).get());
}

TEST(MeshReading, Reports)
{
    struct Case {
        const char* text;
        const char* report;
    };
    // The point figure counts normals as well as vertices, each distinct one once. In the third
    // case the corners give <0,0,0>, <1,0,0>, <0,1,0> and <0,1,1>, and the normal <0,0,1> used six
    // ways adds one more, hence 5.
    const Case cases[] = {
        {"mesh{triangle{<0,0,0><1,0,0><0,1,0>}}", "Found mesh with 1 triangles and 3 points.\n"},
        {"mesh{smooth_triangle{<0,0,0><0,0,1><1,0,0><0,0,1><0,1,0><0,0,1>}}",
         "Found mesh with 1 smooth triangles and 4 points.\n"},
        {"mesh{triangle{<0,0,0><1,0,0><0,1,0>} smooth_triangle{<0,0,0><0,0,1><1,0,0><0,0,1><0,1,1><0,0,1>}}",
         "Found mesh with 1 triangles, 1 smooth triangles and 5 points.\n"},
        // A triangle with two equal corners stays without -d; they share a point.
        {"mesh{triangle{<0,0,0><0,0,0><0,1,0>}}", "Found mesh with 1 triangles and 2 points.\n"},
    };
    for (const Case& c : cases) {
        Union u;
        EXPECT_EQ(readInto(u, c.text), c.report) << c.text;
        ASSERT_EQ(u.members.size(), 1u);
    }
}

TEST(MeshReading, SharedCornersAreOnePoint)
{
    Union u;
    readInto(u, "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } triangle { <1,0,0> <0,1,0> <1,1,0> } }");
    Mesh& m = mesh(u, 0);
    ASSERT_EQ(m.triangles.size(), 2u);
    // Identity is compared, not coordinates: the second triangle must hold the very pointers of
    // the first. Six corners with two shared leave the 4 points counted below.
    EXPECT_EQ(m.triangles[0].vertices[1], m.triangles[1].vertices[0]);
    EXPECT_EQ(m.triangles[0].vertices[2], m.triangles[1].vertices[1]);
    EXPECT_EQ(m.pointCount, 4u);
    // A plain triangle keeps null normals, so code that walks normals has to look at smooth first.
    EXPECT_EQ(m.triangles[0].normals[0], nullptr);
    EXPECT_FALSE(m.triangles[0].smooth);
}

TEST(MeshReading, BlockStructure)
{
    // A declaration before the keyword, a texture with nested braces after the
    // triangles, an inner mesh keyword and items after the corners.
    Union u;
    bool ok = false;
    EXPECT_EQ(readInto(u,
                       "#declare M = mesh { mesh { triangle { <0,0,0> <1,0,0> <0,1,0> texture { T { } } } }\n"
                       "  texture { pigment { rgb 1 } } \"}\" }\n"
                       "mesh { triangle { <5,0,0> <1,0,0> <0,1,0> } }",
                       Format::Pov, &ok),
              "Warning at line 1: a triangle inside a block nested in the mesh block is read as an item of the "
              "mesh block\n"
              "Found mesh with 1 triangles and 3 points.\nFound mesh with 1 triangles and 3 points.\n"
              "Warning: names and objects around the blocks (1 block, the first at line 1) not kept; -k with -p or "
              "-p2 keeps them\n"
              "Warning: per-face textures (1 block, the first at line 1) not kept; -k with -p or -p2 keeps them\n"
              "Warning: textures and other statements inside blocks (1 block, the first at line 1) not kept; -k "
              "with -p or -p2 keeps them\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(u.members.size(), 2u);
}

TEST(MeshReading, EmptyBlockIsPassedOver)
{
    // settings is shared by the whole process, so a test that changes it opens a ScopedSettings
    // first.
    ScopedSettings scope;
    Union u;
    bool ok = false;
    EXPECT_EQ(readInto(u, "mesh { triangle { <0,0,0> <1,0,0> <0,1,0> } }\nmesh { }\nmesh { triangle { <0,0,0> <1,0,0> <0,1,0> } }", Format::Pov, &ok),
              "Found mesh with 1 triangles and 3 points.\nEmpty mesh block found\nFound mesh with 1 triangles and 3 points.\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(u.members.size(), 2u);

    // Emptied by -d, the same: the mesh after it is still read.
    settings.keepDegenerate = false;
    // A fresh union, so that the count below covers this input alone. The first block loses its
    // only triangle, whose first two corners are equal, and adds no member.
    Union d;
    EXPECT_EQ(readInto(d, "mesh { triangle { <0,0,0> <0,0,0> <0,1,0> } } mesh { triangle { <0,0,0> <1,0,0> <0,1,0> } }", Format::Pov, &ok),
              "Empty mesh block found\nFound mesh with 1 triangles and 3 points.\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(d.members.size(), 1u);
}

TEST(MeshReading, DegenerateTriangles)
{
    ScopedSettings scope;
    settings.keepDegenerate = false;
    Union u;
    // The second triangle is dropped because its first and third corners are equal. Its normals
    // <0,0,2> and <0,0,3> must leave no trace in the store: the 4 points are three vertices and
    // the one normal <0,0,1>.
    EXPECT_EQ(readInto(u, "mesh { smooth_triangle { <0,0,0> <0,0,1> <1,0,0> <0,0,1> <0,1,0> <0,0,1> }"
                      " smooth_triangle { <0,0,0> <0,0,1> <0,1,0> <0,0,2> <0,0,0> <0,0,3> } }"),
              "Found mesh with 1 smooth triangles and 4 points.\n1 degenerate triangles ignored.\n");

    // keepDegenerate is still false here. Corners 0.005 apart are within the epsilon of 0.01 and
    // count as equal, so the first triangle goes although its coordinates differ.
    settings.useEpsilon = true;
    settings.epsilon = 0.01;
    Union e;
    EXPECT_EQ(readInto(e, "mesh { triangle { <0,0,0> <0.005,0,0> <0,1,0> } triangle { <0,0,0> <1,0,0> <0,1,0> } }"),
              "Found mesh with 1 triangles and 3 points.\n1 degenerate triangles ignored.\n");
}

TEST(MeshReading, IgnoringTheMeshKeyword)
{
    ScopedSettings scope;
    settings.ignoreMeshKeyword = true;
    Union u;
    bool ok = false;
    // Neither the empty braces nor the stray keyword splits the mesh: both triangles land in one
    // member. They share <1,0,0> and <0,1,0>, which makes 4 points out of six corners.
    EXPECT_EQ(readInto(u, "triangle { <0,0,0> <1,0,0> <0,1,0> }\n{ } mesh\ntriangle { <0,0,1> <1,0,0> <0,1,0> }", Format::Pov, &ok),
              "Found mesh with 2 triangles and 4 points.\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(u.members.size(), 1u);

    Union none;
    // ok is still true from the read above, so the check after this one proves that finding
    // nothing sets it to false.
    EXPECT_EQ(readInto(none, "nothing here", Format::Pov, &ok), "No objects found\n");
    EXPECT_FALSE(ok);
}

TEST(MeshReading, ErrorsNameTheLine)
{
    struct Case {
        const char* text;
        const char* err;
    };
    const Case cases[] = {
        {"mesh\n\n<", "Error at line 3: '{' expected after 'mesh'\nNo objects found\n"},
        {"mesh {\nsmooth_triangle\n}", "Error at line 3: '{' expected after 'smooth_triangle'\nNo objects found\n"},
        {"mesh {\ntriangle { <0,0,0>\n<1,0,0> 5 }", "Error at line 3: '<' expected \nNo objects found\n"},
        {"mesh { triangle { <0,0,0> <1,0,0> <0,1,0> { }", "Missing '}'\nNo objects found\n"},
        {"mesh { triangle { <0,0,0> <1,0,0> <0,1,0> }",
         "Error at line 1: mesh block not closed at the end of the input\nNo objects found\n"},
        {"mesh {\n}\n}", "Empty mesh block found\nNo objects found\n"},
    };
    for (const Case& c : cases) {
        Union u;
        // Starts as true so that a reader which forgot to report failure would be noticed.
        bool ok = true;
        EXPECT_EQ(readInto(u, c.text, Format::Pov, &ok), c.err) << c.text;
        EXPECT_FALSE(ok);
    }
}

TEST(MeshReading, SeparateNormals)
{
    // Read from scene text, the groups are already separate.
    Union u;
    readInto(u, "mesh { smooth_triangle { <0,0,0> <0,0,1> <1,0,0> <0,0,1> <0,1,0> <0,0,1> } }");
    Mesh& m = mesh(u, 0);
    for (Point* p : m.groups[0]) p->index = 0;
    // With the groups already apart this must change nothing: three vertices stay in group 0 and
    // the one shared normal in group 1.
    m.separateNormals();
    EXPECT_EQ(m.groups[0].size(), 3u);
    EXPECT_EQ(m.groups[1].size(), 1u);

    // One point as vertex and normal, another only as normal, all in group 0.
    Mesh t(Encoding::Indices);
    Point* a = t.addPoint(Point{0, 0, 1, 0}, 0);
    Point* b = t.addPoint(Point{1, 0, 0, 0}, 0);
    Point* c = t.addPoint(Point{0, 1, 0, 0}, 0);
    Point* onlyNormal = t.addPoint(Point{0, 0, 5, 0}, 0);
    // Vertices come first, then normals: a serves as both the first corner and the first normal,
    // while onlyNormal is used twice and never as a corner.
    addTriangle(t, smoothTriangle(a, b, c, a, onlyNormal, onlyNormal));
    t.separateNormals();
    const Triangle& s = t.triangles[0];
    // A point still needed as a vertex cannot leave group 0, so the normal gets its own copy in
    // group 1. That copy raises the total from 4 points to 5.
    EXPECT_NE(s.normals[0], a);
    EXPECT_EQ(s.normals[0]->z, 1);
    EXPECT_EQ(s.normals[1], onlyNormal);  // moved, not copied
    EXPECT_EQ(s.normals[2], onlyNormal);
    EXPECT_EQ(t.groups[0].size(), 3u);
    EXPECT_EQ(t.groups[1].size(), 2u);
    EXPECT_TRUE(t.groups[1].contains(onlyNormal));
    EXPECT_EQ(t.pointCount, 5u);
    EXPECT_EQ(t.maxCorner.z, 1);  // limits now from the vertices only
}

// The one-walk separation against the step-by-step one, on meshes whose only
// list holds vertices, normals that are vertices too, normals only, unused
// points, and a NaN normal (which must go the step-by-step way).
TEST(MeshReading, SeparatingNormalsQuicklyMatchesStepByStep)
{
    struct Case {
        const char* name;
        int points;
        bool nanNormal;
        // Whether the one-walk path is expected to handle the case; checked through a counter,
        // since both paths should give the same mesh.
        bool quick;
    };
    const Case cases[] = {
        {"small", 12, false, true},
        {"many, added out of order", 600, false, true},
        {"a NaN normal", 40, true, false},
    };
    // Uses no random numbers, so two calls give equal meshes. Coordinates recur in the large case:
    // i = 1 and i = 221 both give <7,1,-1>. Zero z comes with both signs, as -0.0 for i = 0 and as
    // 0.0 for i = 4.
    auto build = [](const Case& c, Mesh& m) {
        std::vector<Point*> p;
        // Added in no particular order, so the store's walk sorts them.
        for (int i = 0; i < c.points; ++i)
            p.push_back(m.addPoint(pt((i * 7) % 11, i % 5, i % 3 == 0 ? -0.0 : -(i % 4)), 0));
        Point* nan = c.nanNormal ? m.addPoint(pt(std::nan(""), 0, 1), 0) : nullptr;
        // Corners are taken only from the first two thirds: with 12 points, from indices 0 to 7.
        const int used = c.points * 2 / 3;  // the rest: normals only or unused
        for (int i = 0; i + 2 < used; ++i) {
            Point* a = p[static_cast<size_t>(i)];
            Point* b = p[static_cast<size_t>(i + 1)];
            Point* d = p[static_cast<size_t>(i + 2)];
            if (i % 5 == 4) {
                addTriangle(m, flatTriangle(a, b, d));
                continue;
            }
            // The modulus keeps the last two points from ever being normals, so they stay unused.
            // With 12 points, triangle 0 takes normals 0, 7 and 4, the first being its own corner,
            // and triangle 3 takes 9, which is no corner.
            auto normal = [&](int k) { return p[static_cast<size_t>((i * 13 + k * 7) % (c.points - 2))]; };
            // The NaN goes into one triangle, which must not be a flat one. With 40 points used is
            // 26 and i is 13, and 13 % 5 is 3, so it is placed; another point count could skip it.
            Point* last = c.nanNormal && i == used / 2 ? nan : normal(2);
            addTriangle(m, smoothTriangle(a, b, d, normal(0), normal(1), last));
        }
    };
    auto mesh2 = [](Mesh& m) {
        TextOutput out;
        m.writeMesh2(out);
        return out.text();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh quick(Encoding::Indices), stepwise(Encoding::Indices);
        build(c, quick);
        build(c, stepwise);
        // The counter is static and carries over from earlier separations, so only the difference
        // means anything.
        const uint64_t before = Mesh::normalsSeparatedQuickly;
        quick.separateNormals();
        EXPECT_EQ(Mesh::normalsSeparatedQuickly - before, c.quick ? 1u : 0u);
        // A static switch, not a member of one mesh. It has to be back on before the next case, or
        // the quick path would not run there and the counter check would fail.
        Mesh::separatesQuickly = false;
        stepwise.separateNormals();
        Mesh::separatesQuickly = true;
        // The two meshes own different points, so sizes, limits and coordinates are compared,
        // never pointers.
        EXPECT_EQ(quick.pointCount, stepwise.pointCount);
        EXPECT_EQ(quick.groups[1].size(), stepwise.groups[1].size());
        EXPECT_EQ(quick.minCorner.x, stepwise.minCorner.x);
        EXPECT_EQ(quick.maxCorner.y, stepwise.maxCorner.y);
        for (size_t i = 0; i < quick.triangles.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (quick.triangles[i].smooth) {
                    // A normal that is a vertex got a copy of its own.
                    EXPECT_NE(quick.triangles[i].normals[k], quick.triangles[i].vertices[k]);
                    // Only y is compared, which also works for the NaN normal: its NaN is in x,
                    // and a NaN never equals itself.
                    EXPECT_EQ(quick.triangles[i].normals[k]->y, stepwise.triangles[i].normals[k]->y);
                }
        // Separating again (the writer does) changes nothing.
        std::string text = mesh2(quick);
        EXPECT_EQ(text, mesh2(stepwise));
        // Guards against both texts agreeing merely because neither contains normals.
        EXPECT_NE(text.find("normal_vectors"), std::string::npos);
    }
}

}  // namespace
