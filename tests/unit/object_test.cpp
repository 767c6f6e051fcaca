// Centring, scaling to a bound and limits of single objects and of the
// container, with and without -u, and the forwarding of transformations.
#include <gtest/gtest.h>

#include "mesh/mesh.h"
#include "model/union.h"
#include "support.h"

namespace {

// Two opposite corners in group 0 and no triangles are enough here, since these tests look only at
// limits and messages. The mesh comes from new, so the caller must hand it to an owner.
Mesh* box(double x0, double y0, double z0, double x1, double y1, double z1)
{
    Mesh* m = new Mesh(Encoding::Indices);
    m->addPoint(Point{x0, y0, z0, 0}, 0);
    m->addPoint(Point{x1, y1, z1, 0}, 0);
    return m;
}

TEST(Objects, CenterBottom)
{
    std::unique_ptr<Mesh> m(box(-1, 2, -3, 3, 6, 5));
    // The box is centred in x and z, at 1 and 1, while y moves by its minimum, 2, so that the
    // bottom lands on 0.
    EXPECT_EQ(stderrOf([&] { m->center(true, true); }), "Translating mesh by <-1,-2,-1>\n");
    EXPECT_EQ(m->minCorner.y, 0);
}

TEST(Objects, ScaleToBound)
{
    std::unique_ptr<Mesh> m(box(0, 0, 0, 4, 8, 2));
    // The longest side decides the factor: y spans 8, so a bound of 2 gives 2 / 8 = 0.25. Centring
    // comes first, and y then runs from -4..4 to -1..1.
    EXPECT_EQ(stderrOf([&] { m->scaleToBound(2, true); }),
              "Translating mesh by <-2,-4,-1>\nScaling mesh by 0.25\n");
    EXPECT_EQ(m->maxCorner.y, 1);
    EXPECT_EQ(m->minCorner.y, -1);

    // All points in one place: centred, not scaled.
    std::unique_ptr<Mesh> p(box(3, 3, 3, 3, 3, 3));
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(p->scaleToBound(2, true)); }), "Translating mesh by <-3,-3,-3>\n");
    EXPECT_EQ(p->maxCorner.x, 0);
}

TEST(Objects, PrintLimitsAtTwelveDigits)
{
    ScopedSettings scope;
    std::unique_ptr<Mesh> m(box(0, 0, 0, 1.0 / 3, 2, 3));
    EXPECT_EQ(stderrOf([&] { m->printLimits("Limits"); }),
              "Limits:\n  Min = <0, 0, 0>\n  Max = <0.333333333333, 2, 3>\n");
    settings.quiet = true;
    EXPECT_EQ(stderrOf([&] { m->printLimits("Limits"); }), "");
}

TEST(Objects, UnionForwardsAndKeepsTheBox)
{
    Union u;
    u.members.emplace_back(box(0, 0, 0, 2, 2, 2));
    u.members.emplace_back(box(10, 10, 10, 12, 12, 12));
    u.updateLimits();
    EXPECT_EQ(u.maxCorner.x, 12);
    std::string err = stderrOf([&] {
        u.scale(0.5, true);
        u.translate(Point{1, 2, 3, 0}, true);
        u.swap('y', 'y', true);
        u.swap('x', 'y', true);
    });
    EXPECT_EQ(err,
              "Scaling objects by 0.5\nTranslating objects by <1,2,3>\n"
              "Mirroring y coordinate of objects\nSwapping x and y coordinates of objects\n");
    // In x and y the joint box starts at 0..12, is halved to 0..6 and moved to x 1..7, y 2..8.
    // Mirroring makes y -8..-2, and the swap then gives x -8..-2 and y 1..7. Another order of
    // calls would give other corners.
    EXPECT_EQ(u.minCorner.x, -8);
    EXPECT_EQ(u.maxCorner.y, 7);

    // A failing rotation stops at the first member; the box stays.
    Point before = u.maxCorner;
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(u.rotate(1, Point{}, Point{}, true)); }),
              "Rotating objects 1 radians around <0,0,0>-<0,0,0>\nPoints are equal. No rotation made.\n");
    EXPECT_EQ(u.maxCorner.x, before.x);
}

TEST(Objects, IndependentCentring)
{
    ScopedSettings scope;
    settings.independent = true;
    Union u;
    u.members.emplace_back(box(0, 0, 0, 2, 2, 2));
    u.members.emplace_back(box(10, 10, 10, 12, 12, 12));
    u.updateLimits();
    // Each member is centred on its own middle and scaled by 1 / 2, so both end up on the same
    // -0.5..0.5 box instead of keeping their distance.
    EXPECT_EQ(stderrOf([&] { u.scaleToBound(1, true); }),
              "Translating mesh by <-1,-1,-1>\nScaling mesh by 0.5\n"
              "Translating mesh by <-11,-11,-11>\nScaling mesh by 0.5\n");
    EXPECT_EQ(u.minCorner.x, -0.5);
    EXPECT_EQ(u.maxCorner.x, 0.5);
}

TEST(Objects, EmptyUnionKeepsZeroCorners)
{
    Union u;
    u.updateLimits();
    EXPECT_FALSE(u.limitsValid);
    // The corners stay zero, so the negated centre prints as -0. With no extent there is no
    // scaling line, yet the call still succeeds.
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(u.scaleToBound(2, true)); }), "Translating objects by <-0,-0,-0>\n");
}

}  // namespace
