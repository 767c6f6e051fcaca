// Writing a mesh as a TZK object record: "TZK1" index records, or with -x
// "TZK3" strip codes from the strip encoder.
#include <deque>

#include "base/messages.h"
#include "base/settings.h"
#include "mesh/mesh.h"
#include "points/piece_output.h"
#include "tzk/format.h"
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

    output << '"' << tzk::meshMagic << "\",\n";
    writePointList(output, nullptr, -1, tzk::pointsPerLine);
    output << flatCount() << ',' << smoothCount << ",\n";

    // Line breaks follow the position in the whole sequence, so lines of a
    // mixed mesh are uneven; both kinds are walked with the same numbering.
    const size_t n = triangles.size();
    auto flat = [&](TextOutput& out, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const Triangle& t = triangles[i];
            if (t.smooth) continue;
            for (const Point* v : t.vertices) out << indexOf(v) << ',';
            if (i % tzk::trianglesPerLine == tzk::trianglesPerLine - 1) out << '\n';
        }
    };
    auto smooth = [&](TextOutput& out, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const Triangle& t = triangles[i];
            if (!t.smooth) continue;
            for (int c = 0; c < 3; ++c) out << indexOf(t.vertices[c]) << ',' << indexOf(t.normals[c]) << ',';
            if (i % tzk::trianglesPerLine == tzk::trianglesPerLine - 1) out << '\n';
        }
    };
    // Pieces of some 4096 records (up to about 200 kB of text).
    if (flatCount() > 0) writeInPieces(output, n, 4096, flat);
    if (smoothCount > 0) writeInPieces(output, n, 4096, smooth);
    output << '\n';
    return true;
}

bool Mesh::writeCompressedStrips(TextOutput& output)
{
    output << '"' << tzk::stripMagic << "\",\n";
    writePointList(output, nullptr, -1, tzk::pointsPerLine);
    // The status line must not overtake the point list on a shared terminal.
    if (!settings.quiet) output.flush();
    printStatus("Calculating extra compression...\n");

    // The counts come first in the record, so the codes can go straight to the
    // output as the encoder makes them instead of being kept in stripCodes.
    output << flatCount() << ',' << smoothCount << ",\n";
    struct Write final : StripSink {
        TextOutput& output;
        size_t position = 0;
        explicit Write(TextOutput& o) : output(o) {}
        void put(uint32_t code) override
        {
            output << code << ',';
            if (position++ % tzk::codesPerLine == tzk::codesPerLine - 1) output << '\n';
        }
    } write(output);
    stripCodes.clear();
    encodeStripCodes(triangles, write);
    return true;
}

void Mesh::encodeStrips()
{
    std::deque<uint32_t> codes;
    encodeStripCodes(triangles, codes);
    stripCodes.assign(codes.begin(), codes.end());
}
