// Writing a mesh as a TZK object record: "TZK1" index records, or with -x
// "TZK3" strip codes from the strip encoder.
#include "app/settings.h"
#include "mesh/mesh.h"
#include "tzk/strips.h"

namespace {

uint32_t indexOf(const Point* p)
{
    return static_cast<uint32_t>(p->index);
}

}  // namespace

bool Mesh::writeCompressed(TextOutput& output)
{
    if (settings.extraCompression) return writeCompressedStrips(output);

    output << "\"TZK1\",\n";
    writePointList(output, nullptr, -1);
    output << flatCount() << ',' << smoothCount << ",\n";

    // Line breaks follow the position in the whole sequence, so lines of a
    // mixed mesh are uneven; both kinds are walked with the same numbering.
    const size_t n = triangles.size();
    for (size_t i = 0; i < n; ++i) {
        const Triangle& t = triangles[i];
        if (t.smooth) continue;
        for (const Point* v : t.vertices) output << indexOf(v) << ',';
        if (i % 4 == 3) output << '\n';
    }
    for (size_t i = 0; i < n; ++i) {
        const Triangle& t = triangles[i];
        if (!t.smooth) continue;
        for (int c = 0; c < 3; ++c) output << indexOf(t.vertices[c]) << ',' << indexOf(t.normals[c]) << ',';
        if (i % 4 == 3) output << '\n';
    }
    output << '\n';
    return true;
}

bool Mesh::writeCompressedStrips(TextOutput& output)
{
    output << "\"TZK3\",\n";
    writePointList(output, nullptr, -1);
    // The status line must not overtake the point list on a shared terminal.
    if (!settings.quiet) output.flush();
    printStatus("Calculating extra compression...\n");

    encodeStrips();
    output << flatCount() << ',' << smoothCount << ",\n";
    const size_t count = stripCodes.size();
    for (size_t p = 0; p < count; ++p) {
        output << stripCodes[p] << ',';
        if (p % 16 == 15) output << '\n';
    }
    return true;
}

void Mesh::encodeStrips()
{
    encodeStripCodes(triangles, stripCodes);
}
