// STL in: text STL (solid, facet, outer loop, vertex) and binary STL (an
// 80-byte header, a count, 50 bytes a triangle); facet normals are not used.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/messages.h"
#include "base/parallel.h"
#include "mesh/chunked_reading.h"
#include "mesh/model_readers.h"
#include "scene/byte_order.h"
#include "scene/line_reader.h"
#include "scene/model_format.h"
#include "scene/number_scan.h"

double floatValue(float f)
{
    // The shortest text, then its value as scene numbers are read: nine
    // digits at most, so mostly one exact operation.
    char text[48] = {};
    auto written = std::to_chars(text, text + 32, f);
    const DigitScan scan = scanDigits(text);
    double value = 0.0;
    if (scan.end == written.ptr && exactValue(scan, value)) return value;
    std::from_chars(text, written.ptr, value);
    return value;
}

bool readTextStl(InputSource& in, ModelBuilder& model)
{
    LineReader lines(in);
    std::string_view line;
    uint32_t corners[16];
    size_t count = 0;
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
            corners[count++] = model.addVertex(p);
        } else if (word == "endloop" || word == "endfacet") {
            if (count >= 3) model.addFace(corners, nullptr, nullptr, count);
            else if (count > 0) model.passOver("STL facets of fewer than three vertices", lines.number());
            count = 0;
        } else if (word == "solid") {
            while (at < line.size() && isLineBlank(line[at])) ++at;
            std::string_view name = line.substr(at);
            while (!name.empty() && isLineBlank(name.back())) name.remove_suffix(1);
            model.beginPart(name, lines.number());
            count = 0;  // corners before name the part before
        } else if (word == "facet" || word == "outer") {
            count = 0;  // the facet normal is the triangle's own, not a vertex normal
        } else if (word != "endsolid") {
            model.passOver("STL lines of '" + std::string(word.substr(0, 40)) + "'", lines.number());
        }
    }
    return true;
}

namespace {

double floatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return floatValue(f);
}

// The vertices of a binary STL by their twelve bytes: each facet repeats
// its corners, and a corner seen before is the same list entry again, which
// spares its conversion and the point store's search.
class CornerTable {
public:
    static constexpr uint32_t empty = UINT32_MAX;
    // The index stored for the bytes, or the index `fresh` gives, stored.
    template <typename Fresh>
    uint32_t find(const uint32_t key[3], Fresh fresh)
    {
        if (2 * (used_ + 1) > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.index == empty) {
                s = Slot{{key[0], key[1], key[2]}, fresh()};
                ++used_;
                return s.index;
            }
            if (s.key[0] == key[0] && s.key[1] == key[1] && s.key[2] == key[2]) return s.index;
        }
    }

private:
    struct Slot {
        uint32_t key[3];
        uint32_t index = empty;
    };
    static size_t hashOf(const uint32_t key[3])
    {
        uint64_t h = (uint64_t{key[0]} << 32 | key[1]) * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) + key[2] * 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(h ^ (h >> 32));
    }
    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
        const size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.index == empty) continue;
            size_t i = hashOf(s.key) & mask;
            while (slots_[i].index != empty) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// The triangles of one piece of a window of records: each distinct corner
// once, as the value its bytes give, and three indices into those a triangle.
struct StlPiece {
    std::vector<Point> corners;
    std::vector<uint32_t> faces;
    uint32_t notNumbers = UINT32_MAX;  // the first triangle (of the piece) with a NaN
};

void readStlPiece(const char* records, size_t count, StlPiece& out)
{
    constexpr size_t record = binaryStlRecord;
    CornerTable table;
    out.faces.resize(3 * count);
    for (size_t t = 0; t < count; ++t) {
        const char* r = records + t * record;
        for (size_t k = 0; k < 3; ++k) {
            const char* c = r + 12 + 12 * k;  // after the facet normal
            const uint32_t key[3] = {littleEndian32(c), littleEndian32(c + 4), littleEndian32(c + 8)};
            out.faces[3 * t + k] = table.find(key, [&] {
                out.corners.push_back(Point{floatOf(key[0]), floatOf(key[1]), floatOf(key[2]), 0});
                if (hasNaN(out.corners.back()) && out.notNumbers == UINT32_MAX) out.notNumbers = static_cast<uint32_t>(t);
                return static_cast<uint32_t>(out.corners.size() - 1);
            });
        }
        if (out.notNumbers != UINT32_MAX) return;
    }
}

}  // namespace

bool readBinaryStl(InputSource& in, ModelBuilder& model)
{
    constexpr size_t header = binaryStlHeader, record = binaryStlRecord;
    if (in.ensure(header + 4) < header + 4) {
        printError("Error: the binary STL ends within its header\n");
        return false;
    }
    const char* p = in.cursor();
    const uint32_t count = littleEndian32(p + header);
    in.advance(p + header + 4, 0);
    model.beginPart({}, 0);
    // Windows of whole records, cut into pieces read on the threads; each
    // piece lists its own corners, and the join appends them in order. A
    // corner two pieces share is two entries of one value, which become one
    // point as equal entries of a mesh2 list do.
    const size_t window = std::max<size_t>(parallelReading.blockBytes / record, 1) * record;
    const size_t piece = std::max<size_t>(parallelReading.chunkBytes / record, 1);
    std::vector<StlPiece> pieces;
    for (uint32_t done = 0; done < count;) {
        const size_t want = std::min<size_t>(count - done, window / record);
        const size_t have = std::min(in.ensureWindowOnThreads(want * record), want * record) / record;
        if (have == 0) {
            printError("Error: the binary STL ends after %u of its %u triangles\n", done, count);
            return false;
        }
        const char* records = in.cursor();
        const size_t n = threadCount() > 1 && parallelReading.enabled ? (have + piece - 1) / piece : 1;
        pieces.assign(n, StlPiece{});
        if (n > 1) parallelReading.modelChunks += n;
        runTasks(n, [&](size_t k) {
            const size_t from = k * have / n, to = (k + 1) * have / n;
            readStlPiece(records + from * record, to - from, pieces[k]);
        });
        for (size_t k = 0; k < n; ++k) {
            const StlPiece& s = pieces[k];
            const size_t from = k * have / n;
            if (s.notNumbers != UINT32_MAX) {
                printError("Error: triangle %zu of the binary STL has a coordinate that is not a number\n",
                           done + from + s.notNumbers + 1);
                return false;
            }
            const uint32_t base = model.vertexCount();
            for (const Point& c : s.corners) model.addVertex(c);
            for (size_t f = 0; f < s.faces.size(); f += 3) {
                const uint32_t v[3] = {base + s.faces[f], base + s.faces[f + 1], base + s.faces[f + 2]};
                model.addFace(v, nullptr, nullptr, 3);
            }
        }
        in.advance(records + have * record, 0);  // the attribute bytes are passed over
        done += static_cast<uint32_t>(have);
    }
    in.shrinkWindow();
    if (restHoldsMore(in)) model.passOver("bytes after the last triangle of the binary STL", 0, 1);
    return true;
}
