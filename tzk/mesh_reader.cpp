// Reading one TZK1 (index records) or TZK3 (strip codes) mesh record into a
// Mesh. Counts in the file are never trusted for allocation.
#include <cstdint>

#include <algorithm>

#include "base/messages.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "base/unset.h"
#include "mesh/mesh.h"
#include "points/text_pieces.h"
#include "scene/number_scan.h"
#include "scene/parse.h"

namespace {

const Token comma = symbolToken(",");

class RecordReader {
public:
    RecordReader(Tokenizer& tokenizer, PointGroup& points) : tokenizer_(tokenizer), points_(points)
    {
    }

    // An integer field and the comma behind it.
    bool field(long long& value)
    {
        if (readIntegerField(tokenizer_, value)) return true;
        value = parseInteger(tokenizer_.next().text);
        return expectToken(tokenizer_, comma, "");
    }
    // A point index (TZK1), or a strip code c >= 1 standing for index c - 1.
    bool point(Point*& p, long long offset, const char* what)
    {
        long long value;
        return field(value) && lookup(value, offset, what, p);
    }
    // A triangle count: the reader keeps them in 32 bits.
    bool count(uint32_t& n, const char* what)
    {
        long long value;
        if (!field(value)) return false;
        return countInRange(value, what, tokenizer_.source->line, n);
    }
    bool index(Point*& p) { return point(p, 0, "point index"); }
    bool code(Point*& p) { return point(p, 1, "strip code"); }
    // A strip code where the separator 0 may stand; p is null for it.
    bool codeOrSeparator(Point*& p)
    {
        long long value;
        if (!field(value)) return false;
        p = nullptr;
        return value == 0 || lookup(value, 1, "strip code", p);
    }

private:
    bool lookup(long long value, long long offset, const char* what, Point*& p)
    {
        // Compared before subtracting: a saturated -9223372036854775808 has no
        // value one below it.
        if (value < offset || static_cast<unsigned long long>(value - offset) >= points_.pointTable.size()) {
            printError("Error at line %u: %s %lld refers to no entry of the point list\n",
                       tokenizer_.source->line, what, value);
            return false;
        }
        p = points_.tableEntry(static_cast<size_t>(value - offset));
        return true;
    }

    Tokenizer& tokenizer_;
    PointGroup& points_;
};

// A point index as readIntegerField takes it (digits, blanks, a comma), and
// only below `entries`: any other text, a sign or an index out of range is
// left to the record steps, which read it or report it.
const char* scanIndex(const char* p, uint32_t& value, size_t entries)
{
    DigitScan s = scanDigits(p);
    if (s.negative || s.digits == 0 || s.digits > 10 || s.end - p != static_cast<std::ptrdiff_t>(s.digits) ||
        s.mantissa >= entries)
        return nullptr;
    if (!(isBlankByte(*s.end) || *s.end == ',')) return nullptr;
    uint32_t lines = 0;
    const char* q = scanBlanks(s.end, lines);
    if (*q != ',') return nullptr;
    value = static_cast<uint32_t>(s.mantissa);
    return q + 1;
}

}  // namespace

uint32_t Mesh::readRecordsInPieces(Tokenizer& tokenizer, uint32_t count, bool smooth, size_t& window)
{
    if (count == 0 || threadCount() <= 1 || !quickReading.enabled) return 0;
    const size_t fields = smooth ? 6 : 3;
    const size_t entries = pointTable.size();
    InputSource& in = *tokenizer.source;
    UnsetVector<uint32_t> values;
    uint32_t done = 0;
    while (done < count && tokenizer.lookahead.kind == TokenKind::None) {
        const size_t buffered = std::min(in.ensureWindowOnThreads(window), window);
        const char* from = in.cursor();
        const size_t have = toLastLine(from, buffered, window);
        PieceScan scan = scanInPieces(from, from + have, (count - done) * fields, fields, values,
                                      [entries](const char* p, uint32_t& v) { return scanIndex(p, v, entries); });
        const size_t records = scan.fields / fields;
        // Room from what has been read: doubled when it runs out, never from a count.
        const size_t first = triangles.size();
        if (triangles.capacity() < first + records)
            triangles.reserve(std::max(first + records, 2 * triangles.capacity()));
        // Their pages set up on the threads: on this thread alone, that was
        // a third of reading the records.
        growTriangles(triangles, first + records);
        runTasks((records + 8191) / 8192, [&](size_t k) {
            size_t end = std::min(records, (k + 1) * 8192);
            for (size_t r = k * 8192; r < end; ++r) {
                Triangle& t = triangles[first + r];
                const uint32_t* v = &values[r * fields];
                t.smooth = smooth;
                for (int c = 0; c < 3; ++c) {
                    if (smooth) {
                        t.vertices[c] = tableEntry(v[2 * c]);
                        t.normals[c] = tableEntry(v[2 * c + 1]);
                    } else {
                        t.vertices[c] = tableEntry(v[c]);
                    }
                }
            }
        });
        if (smooth) smoothCount += static_cast<uint32_t>(records);
        in.advance(scan.end, scan.lines);
        quickReading.taken += scan.fields;
        done += static_cast<uint32_t>(records);
        window = nextPieceWindow(window, static_cast<size_t>(scan.end - from), scan.complete);
        if (!scan.complete || records == 0) break;  // the record steps take the next record
    }
    return done;
}

bool Mesh::readCompressed(InputSource& source)
{
    degenerateCount = 0;
    Tokenizer tokenizer(source, {","}, {});
    // One list for vertices and normals alike; separateNormals parts them when needed.
    if (!readPointList(tokenizer, vertexGroup)) return false;
    RecordReader in(tokenizer, *this);

    uint32_t flat, smooth;
    if (!in.count(flat, "triangle count") || !in.count(smooth, "smooth triangle count")) return false;

    // Triangles are appended as their records arrive, never sized from a
    // count. Room for two a point-list entry read (about what a closed mesh
    // has, flat or smooth) saves the copies of growing: pages not used are
    // never touched, and the entries read bound it.
    triangles.reserve(triangles.size() + 2 * pointTable.size());
    if (!extraCompressed) {
        // Records spelt plainly are read a window at a time in pieces when
        // there are several threads; the rest, and every error, record by
        // record below, at the line where it stands.
        size_t window = firstPieceWindow;
        uint32_t flatDone = readRecordsInPieces(tokenizer, flat, false, window);
        for (uint32_t i = flatDone; i < flat; ++i) {
            Triangle t;
            for (Point*& v : t.vertices)
                if (!in.index(v)) return false;
            triangles.push_back(t);
            if (i + 1 < flat) i += readRecordsInPieces(tokenizer, flat - i - 1, false, window);
        }
        uint32_t smoothDone = readRecordsInPieces(tokenizer, smooth, true, window);
        for (uint32_t i = smoothDone; i < smooth; ++i) {
            Triangle t;
            t.smooth = true;
            for (int corner = 0; corner < 3; ++corner)
                if (!in.index(t.vertices[corner]) || !in.index(t.normals[corner])) return false;
            triangles.push_back(t);
            ++smoothCount;
            if (i + 1 < smooth) i += readRecordsInPieces(tokenizer, smooth - i - 1, true, window);
        }
    } else {
        // The window (a, b, c) of the current strip, normals alongside.
        Point* w[3] = {};
        Point* n[3] = {};
        for (int phase = 0; phase < 2; ++phase) {
            bool isSmooth = phase == 1;
            uint32_t count = isSmooth ? smooth : flat;
            bool inStrip = false, odd = false;
            for (uint32_t done = 0; done < count;) {
                Point* v;
                if (!in.codeOrSeparator(v)) return false;
                if (!v) {
                    inStrip = odd = false;
                    continue;
                }
                if (inStrip) {
                    Point* nv = nullptr;
                    if (isSmooth && !in.code(nv)) return false;
                    w[0] = w[1];
                    w[1] = w[2];
                    w[2] = v;
                    n[0] = n[1];
                    n[1] = n[2];
                    n[2] = nv;
                    odd = !odd;
                } else {
                    w[0] = v;
                    if (!in.code(w[1]) || !in.code(w[2])) return false;
                    if (isSmooth && (!in.code(n[0]) || !in.code(n[1]) || !in.code(n[2]))) return false;
                }
                int first = inStrip && odd ? 1 : 0;
                Triangle t;
                t.smooth = isSmooth;
                int order[3] = {first, 1 - first, 2};
                for (int corner = 0; corner < 3; ++corner) {
                    t.vertices[corner] = w[order[corner]];
                    if (isSmooth) t.normals[corner] = n[order[corner]];
                }
                triangles.push_back(t);
                if (isSmooth) ++smoothCount;
                inStrip = true;
                ++done;
            }
        }
    }

    // The windows of the parallel steps are not needed for what follows.
    source.shrinkWindow();

    // One list holds vertices and normals alike; some steps need them apart.
    if (smooth != 0 &&
        (!settings.transformations.empty() || settings.optimizeNormals || settings.normalize))
        separateNormals();
    if (settings.normalize) normalizeNormals();
    printReport();
    if (settings.optimizeNormals) optimize();
    finishReading();
    return true;
}
