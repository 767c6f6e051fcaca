// The unit tests' shared kit: settings reset for the length of a scope, capture
// of standard error (or output), reading a text in memory, and mesh builders.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "base/settings.h"
#include "mesh/mesh.h"
#include "model/union.h"

// The settings are process-wide: a test that changes them holds one of these,
// which sets the start values (or the given ones) now and the start values
// again when the scope ends, also when a failed assertion ends it early.
class ScopedSettings {
public:
    ScopedSettings() { settings = Settings{}; }
    explicit ScopedSettings(const Settings& start) { settings = start; }
    ~ScopedSettings() { settings = Settings{}; }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;
};

// Collects what the process writes to standard error (or to the stream given)
// from construction until text() or the end of the scope. The descriptor is
// redirected, so writes that bypass the C stream are caught as well.
class CapturedStream {
public:
    explicit CapturedStream(std::FILE* stream = stderr);
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    // Ends the capture; everything written while it lasted.
    std::string text();

private:
    void restore();

    std::FILE* stream_;
    std::FILE* file_;
    int saved_ = -1;
};

// What run() wrote to standard error.
template <typename Run>
std::string stderrOf(Run&& run)
{
    CapturedStream captured;
    std::forward<Run>(run)();
    return captured.text();
}

// What run() wrote to standard output.
template <typename Run>
std::string stdoutOf(Run&& run)
{
    CapturedStream captured(stdout);
    std::forward<Run>(run)();
    return captured.text();
}

// Runs read on an input holding text; returns what it wrote to standard error
// and stores its result in *ok when ok is given.
template <typename Read>
std::string readWith(std::string_view text, Read&& read, bool* ok = nullptr)
{
    InputSource source{text};
    bool result = false;
    std::string err = stderrOf([&] { result = read(source); });
    if (ok) *ok = result;
    return err;
}

// Reads text into u as the run does: scene text for Pov, TZK text for Compressed.
inline std::string readInto(Union& u, std::string_view text, Format format = Format::Pov, bool* ok = nullptr)
{
    return readWith(text, [&](InputSource& source) { return u.read(source, format); }, ok);
}

inline Point pt(double x, double y, double z)
{
    return Point{x, y, z, 0};
}

inline Triangle flatTriangle(Point* a, Point* b, Point* c)
{
    Triangle t;
    t.vertices[0] = a;
    t.vertices[1] = b;
    t.vertices[2] = c;
    return t;
}

// Corners a, b, c with the normal vectors na, nb, nc.
inline Triangle smoothTriangle(Point* a, Point* b, Point* c, Point* na, Point* nb, Point* nc)
{
    Triangle t = flatTriangle(a, b, c);
    t.smooth = true;
    t.normals[0] = na;
    t.normals[1] = nb;
    t.normals[2] = nc;
    return t;
}

// Appends t to the mesh; the smooth count follows, as the readers keep it.
inline void addTriangle(Mesh& m, const Triangle& t)
{
    m.triangles.push_back(t);
    if (t.smooth) ++m.smoothCount;
}
