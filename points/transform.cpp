// Scale, translate, swap/mirror and rotate of the stored points in place, with
// the limits kept current. Points are not re-sorted and never merged here.
#include <cmath>

#include "base/messages.h"
#include "points/point_group.h"

namespace {

// An axis other than 'x' or 'y' selects z. The result is a reference, so swap() can negate or
// exchange coordinates and limits through it.
double& coordinate(Point& p, char axis)
{
    if (axis == 'x') return p.x;
    if (axis == 'y') return p.y;
    return p.z;
}

// The last rotation computed, shared by every object of the process so that a
// rotation of many members derives its matrix once.
struct RotationState {
    bool valid = false;
    double angle = 0.0;
    Point p1, p2;
    double centre[3] = {};
    double matrix[3][3] = {};
};
RotationState rotation;
unsigned computations = 0;

// Leaves the matrix and centre for rotatePoint() in the shared state, and returns at once when
// angle and axis match the last call. The angle must match exactly, the points as the rules judge
// equality.
void prepareRotation(double angle, const Point& p1, const Point& p2, const PointRules& rules)
{
    if (rotation.valid && rotation.angle == angle && rules.pointsEqual(rotation.p1, p1) &&
        rules.pointsEqual(rotation.p2, p2))
        return;
    double dx = p2.x - p1.x, dy = p2.y - p1.y, dz = p2.z - p1.z;
    double l = dx * dx + dy * dy + dz * dz;
    // The centre is the point of the axis nearest the origin. For p1 = (1,0,1) and p2 = (1,0,3), d
    // = (0,0,2), l = 4 and t = -2/4 = -0.5, which gives (1,0,0). l must not be zero; rotate()
    // turns equal points away first.
    double t = -(p1.x * dx + p1.y * dy + p1.z * dz) / l;
    rotation.centre[0] = p1.x + t * dx;
    rotation.centre[1] = p1.y + t * dy;
    rotation.centre[2] = p1.z + t * dz;
    double length = std::sqrt(l);
    double ux = dx / length, uy = dy / length, uz = dz / length;
    // Rotation by angle about the unit vector u, right-handed from p1 towards p2. For u = (0,0,1)
    // and a quarter turn, c = 0, s = 1 and k = 1, so (1,0,0) goes to (0,1,0).
    double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    double (&r)[3][3] = rotation.matrix;
    r[0][0] = c + k * (ux * ux);
    r[0][1] = k * ux * uy - s * uz;
    r[0][2] = k * ux * uz + s * uy;
    r[1][0] = k * ux * uy + s * uz;
    r[1][1] = c + k * (uy * uy);
    r[1][2] = k * uy * uz - s * ux;
    r[2][0] = k * ux * uz - s * uy;
    r[2][1] = k * uy * uz + s * ux;
    r[2][2] = c + k * (uz * uz);
    ++computations;
    rotation.valid = true;
    rotation.angle = angle;
    rotation.p1 = p1;
    rotation.p2 = p2;
}

// Without shift, q turns about the parallel axis through the origin, so the axis position has no
// effect on it.
void rotatePoint(Point& q, bool shift)
{
    const double (&r)[3][3] = rotation.matrix;
    const double* m = rotation.centre;
    double x = q.x, y = q.y, z = q.z;
    if (shift) {
        x = x - m[0];
        y = y - m[1];
        z = z - m[2];
    }
    double nx = r[0][0] * x + r[0][1] * y + r[0][2] * z;
    double ny = r[1][0] * x + r[1][1] * y + r[1][2] * z;
    double nz = r[2][0] * x + r[2][1] * y + r[2][2] * z;
    if (shift) {
        nx = nx + m[0];
        ny = ny + m[1];
        nz = nz + m[2];
    }
    q.x = nx;
    q.y = ny;
    q.z = nz;
}

}  // namespace

unsigned rotationMatrixComputations()
{
    return computations;
}

// Each transform calls this before it writes the first coordinate.
void PointGroup::freezeOrder()
{
    for (PointSet& set : groups) set.freeze();
}

bool PointGroup::scale(double f, bool verbose)
{
    if (verbose) printStatus("Scaling %s by %g\n", name(), f);
    freezeOrder();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (static_cast<int>(g) == excludedGroup) continue;
        for (Point* p : groups[g]) {
            p->x *= f;
            p->y *= f;
            p->z *= f;
        }
    }
    Point low = minCorner, high = maxCorner;
    // A negative factor reverses the order on each axis: limits -1 and 3 scaled by -2 become -6
    // (from 3) and 2 (from -1).
    if (f < 0) std::swap(low, high);
    minCorner.x = low.x * f;
    minCorner.y = low.y * f;
    minCorner.z = low.z * f;
    maxCorner.x = high.x * f;
    maxCorner.y = high.y * f;
    maxCorner.z = high.z * f;
    return true;
}

bool PointGroup::translate(const Point& v, bool verbose)
{
    if (verbose) printStatus("Translating %s by <%g,%g,%g>\n", name(), v.x, v.y, v.z);
    freezeOrder();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (static_cast<int>(g) == excludedGroup) continue;
        for (Point* p : groups[g]) {
            p->x += v.x;
            p->y += v.y;
            p->z += v.z;
        }
    }
    minCorner.x += v.x;
    minCorner.y += v.y;
    minCorner.z += v.z;
    maxCorner.x += v.x;
    maxCorner.y += v.y;
    maxCorner.z += v.z;
    return true;
}

bool PointGroup::swap(char a, char b, bool verbose)
{
    freezeOrder();
    // The same axis twice means mirroring. Unlike scale() and translate(), both forms of swap()
    // also change the excluded group.
    if (a == b) {
        if (verbose) printStatus("Mirroring %c coordinate\n", a);
        for (PointSet& set : groups)
            for (Point* p : set) coordinate(*p, a) = -coordinate(*p, a);
        // Negation exchanges the limits: 1 and 4 become -4 and -1. The old minimum is kept because
        // the next line overwrites it.
        double low = coordinate(minCorner, a);
        coordinate(minCorner, a) = -coordinate(maxCorner, a);
        coordinate(maxCorner, a) = -low;
        return true;
    }
    if (verbose) printStatus("Swapping %c and %c coordinates\n", a, b);
    for (PointSet& set : groups)
        for (Point* p : set) std::swap(coordinate(*p, a), coordinate(*p, b));
    std::swap(coordinate(minCorner, a), coordinate(minCorner, b));
    std::swap(coordinate(maxCorner, a), coordinate(maxCorner, b));
    return true;
}

bool PointGroup::rotate(double angle, const Point& p1, const Point& p2, bool verbose)
{
    // Told even when not verbose; nothing has been changed at this point.
    if (rules_.pointsEqual(p1, p2)) {
        printStatus("Points are equal. No rotation made.\n");
        return false;
    }
    if (verbose)
        printStatus("Rotating %s %g radians around <%g,%g,%g>-<%g,%g,%g>\n", name(), angle, p1.x,
                    p1.y, p1.z, p2.x, p2.y, p2.z);
    prepareRotation(angle, p1, p2, rules_);
    freezeOrder();
    for (size_t g = 0; g < groups.size(); ++g) {
        bool shift = static_cast<int>(g) != excludedGroup;
        for (Point* p : groups[g]) rotatePoint(*p, shift);
    }
    // The old corners do not give the new limits, since a turned box is no longer aligned with the
    // axes.
    updateLimits();
    return true;
}
