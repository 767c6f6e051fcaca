// The abstract base of every geometry kind: limits, the nineteen operations the
// run and the container use, the format dispatch, centring and scaling to a bound.
#pragma once

#include <vector>

#include "base/parallel.h"
#include "scene/point.h"
#include "scene/text_io.h"

enum class Format { Pov = 0, Mesh2 = 1, Compressed = 2 };

class Object {
public:
    Object() = default;
    // Points and triangles refer to each other by address: a copy would point into the original.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;
    virtual const char* name() const = 0;
    virtual bool read(InputSource& source, Format format);
    virtual bool write(TextOutput& output, Format format);
    virtual void round() = 0;
    virtual bool scale(double factor, bool verbose) = 0;
    virtual bool translate(const Point& offset, bool verbose) = 0;
    virtual bool swap(char first, char second, bool verbose) = 0;
    virtual bool rotate(double angle, const Point& p1, const Point& p2, bool verbose) = 0;
    virtual bool center(bool bottom, bool verbose, Object* limitsOf = nullptr);
    virtual bool scaleToBound(double size, bool verbose, Object* limitsOf = nullptr);
    virtual bool printLimits(const char* label, Object* limitsOf = nullptr);
    virtual bool readPov(InputSource& source);
    virtual bool readMesh2(InputSource& source);
    virtual bool readCompressed(InputSource& source);
    virtual bool writePov(TextOutput& output);
    virtual bool writeMesh2(TextOutput& output);
    virtual bool writeCompressed(TextOutput& output);
    // The scene blocks the object was read from, in input order, and block k
    // written on its own (-k writes the text between them).
    virtual size_t blockCount() const { return 1; }
    virtual bool writeBlock(TextOutput& output, Format format, size_t k)
    {
        (void)k;
        return write(output, format);
    }
    virtual void updateLimits() = 0;
    // Adds the object's large blocks of plain data, none of which holds the
    // only pointer to other memory, to out (at the end of a run).
    virtual void listLargeBlocks(std::vector<SpentBlock>& out) { (void)out; }

    // Widens the limits by one point; the first point after invalidation sets both.
    void extendLimits(const Point& p);

    Point minCorner;
    Point maxCorner;
    bool limitsValid = false;
};
