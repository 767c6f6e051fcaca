// Format dispatch, centring, scaling to a bound and limits printing, built on
// the operations each geometry kind provides.
#include "model/object.h"

#include <cassert>

#include "base/messages.h"

// Which reader runs is settled twice: the format picks the method here, and the virtual call picks
// the geometry kind's override of it.
bool Object::read(InputSource& source, Format format)
{
    switch (format) {
    case Format::Pov: return readPov(source);
    case Format::Mesh2: return readMesh2(source);
    case Format::Compressed: return readCompressed(source);
    }
    // With asserts compiled out, a value outside the enumeration fails like an unsupported format.
    assert(false && "a format outside the enumeration");
    return false;
}

bool Object::write(TextOutput& output, Format format)
{
    switch (format) {
    case Format::Pov: return writePov(output);
    case Format::Mesh2: return writeMesh2(output);
    case Format::Compressed: return writeCompressed(output);
    }
    assert(false && "a format outside the enumeration");
    return false;
}

// Moves the middle of the box to the origin; with bottom set, the lowest y goes to 0 instead. For
// y from 2 to 6 the offset is -4, or -2 with bottom. The box may belong to another object, but it
// is this one that moves.
bool Object::center(bool bottom, bool verbose, Object* limitsOf)
{
    const Object& l = limitsOf ? *limitsOf : *this;
    Point offset;
    offset.x = -(l.maxCorner.x + l.minCorner.x) * 0.5;
    offset.y = bottom ? -l.minCorner.y : -(l.maxCorner.y + l.minCorner.y) * 0.5;
    offset.z = -(l.maxCorner.z + l.minCorner.z) * 0.5;
    offset.index = 0;
    return translate(offset, verbose);
}

bool Object::scaleToBound(double size, bool verbose, Object* limitsOf)
{
    Object* l = limitsOf ? limitsOf : this;
    if (!center(false, verbose, l)) return false;
    // Read after centring, yet only as differences, so it does not matter whether the box of l
    // moved along. Edges of 2, 5 and 4 with a size of 10 give m = 5 and a factor of 2.
    double ex = l->maxCorner.x - l->minCorner.x;
    double ey = l->maxCorner.y - l->minCorner.y;
    double ez = l->maxCorner.z - l->minCorner.z;
    double m = ex > ey ? ex : ey;
    if (ez >= m) m = ez;
    // All points coincide (or there are none): centred, nothing to scale.
    if (m == 0.0) return true;
    return scale(size / m, verbose);
}

bool Object::printLimits(const char* label, Object* limitsOf)
{
    const Object& l = limitsOf ? *limitsOf : *this;
    printStatus("%s:\n  Min = <%.12g, %.12g, %.12g>\n  Max = <%.12g, %.12g, %.12g>\n", label,
                l.minCorner.x, l.minCorner.y, l.minCorner.z, l.maxCorner.x, l.maxCorner.y,
                l.maxCorner.z);
    return true;
}

// A kind overrides the formats it supports and the others fail here without a message: Union has
// no readMesh2, so reading that format into it returns false.
bool Object::readPov(InputSource&) { return false; }
bool Object::readMesh2(InputSource&) { return false; }
bool Object::readCompressed(InputSource&) { return false; }
bool Object::writePov(TextOutput&) { return false; }
bool Object::writeMesh2(TextOutput&) { return false; }
bool Object::writeCompressed(TextOutput&) { return false; }

// To rebuild a box, clear limitsValid first, or it can only grow. Since the first point sets both
// corners, no later point can lie below the minimum and above the maximum of one axis, which is
// why else if is enough.
void Object::extendLimits(const Point& p)
{
    if (!limitsValid) {
        minCorner = p;
        maxCorner = p;
        limitsValid = true;
        return;
    }
    if (p.x < minCorner.x) minCorner.x = p.x;
    else if (p.x > maxCorner.x) maxCorner.x = p.x;
    if (p.y < minCorner.y) minCorner.y = p.y;
    else if (p.y > maxCorner.y) maxCorner.y = p.y;
    if (p.z < minCorner.z) minCorner.z = p.z;
    else if (p.z > maxCorner.z) maxCorner.z = p.z;
}
