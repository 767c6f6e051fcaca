// STL in: text STL (solid, facet, outer loop, vertex) and binary STL (an
// 80-byte header, a count, 50 bytes a triangle); facet normals are not used.
#include <charconv>
#include <cstring>

#include "base/messages.h"
#include "mesh/model_readers.h"
#include "scene/line_reader.h"

double floatValue(float f)
{
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, f);
    double value = 0.0;
    std::from_chars(text, written.ptr, value);
    return value;
}

bool readTextStl(InputSource& in, ModelBuilder& model)
{
    LineReader lines(in);
    std::string_view line;
    Point corners[16];
    size_t count = 0;
    bool inSolid = false;
    while (lines.next(line)) {
        size_t at = 0;
        const std::string_view word = nextWord(line, at);
        if (word.empty()) continue;
        if (word == "vertex") {
            Point p;
            double* xyz[3] = {&p.x, &p.y, &p.z};
            for (double* v : xyz) {
                if (!wordToReal(nextWord(line, at), *v)) {
                    printError("Error at line %u: invalid vertex in the STL\n", lines.number());
                    return false;
                }
            }
            if (count == std::size(corners)) {
                printError("Error at line %u: a facet of more than %zu vertices in the STL\n", lines.number(),
                           std::size(corners));
                return false;
            }
            corners[count++] = p;
        } else if (word == "endloop" || word == "endfacet") {
            if (count >= 3) model.addPolygon(corners, nullptr, nullptr, count);
            else if (count > 0) model.passOver("STL facets of fewer than three vertices", lines.number());
            count = 0;
        } else if (word == "solid") {
            while (at < line.size() && isLineBlank(line[at])) ++at;
            std::string_view name = line.substr(at);
            while (!name.empty() && isLineBlank(name.back())) name.remove_suffix(1);
            model.beginPart(name, lines.number());
            inSolid = true;
        } else if (word == "endsolid") {
            inSolid = false;
        } else if (word == "facet" || word == "outer") {
            count = 0;  // the facet normal is the triangle's own, not a vertex normal
        } else {
            model.passOver("STL lines of '" + std::string(word) + "'", lines.number());
        }
    }
    (void)inSolid;
    return true;
}

namespace {

float floatAt(const char* p)
{
    uint32_t bits = 0;
    for (int k = 3; k >= 0; --k) bits = bits << 8 | static_cast<unsigned char>(p[k]);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

bool readBinaryStl(InputSource& in, ModelBuilder& model)
{
    constexpr size_t header = 80, record = 50;
    if (in.ensure(header + 4) < header + 4) {
        printError("Error: the binary STL ends within its header\n");
        return false;
    }
    const char* p = in.cursor();
    uint32_t count = 0;
    for (int k = 3; k >= 0; --k) count = count << 8 | static_cast<unsigned char>(p[header + static_cast<size_t>(k)]);
    in.advance(p + header + 4, 0);
    model.beginPart({}, 0);
    for (uint32_t t = 0; t < count; ++t) {
        if (in.ensure(record) < record) {
            printError("Error: the binary STL ends after %u of its %u triangles\n", t, count);
            return false;
        }
        const char* r = in.cursor();
        Point v[3];
        for (size_t k = 0; k < 3; ++k) {
            const char* c = r + 12 + 12 * k;  // after the facet normal
            v[k] = Point{floatValue(floatAt(c)), floatValue(floatAt(c + 4)), floatValue(floatAt(c + 8)), 0};
        }
        model.addTriangle(v, nullptr, nullptr);
        in.advance(r + record, 0);  // the attribute bytes are passed over
    }
    if (in.ensure(1) > 0) model.passOver("bytes after the last triangle of the binary STL", 0, 1);
    return true;
}
