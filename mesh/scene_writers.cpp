// Writing a mesh as POV-Ray mesh source (-p) and as uv-pov mesh2 source (-p2):
// compact text, one triangle or four faces a line.
#include "mesh/mesh.h"

#include "base/parallel.h"
#include "points/piece_output.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// Entries of the mesh2 lists on one line.
constexpr unsigned entriesPerLine = 4;

// "<i,j,k>" entries, a line feed after every fourth of the block.
template <typename Indices>
void writeIndexList(TextOutput& output, const std::vector<Triangle>& triangles, bool smooth,
                    Indices indices)
{
    constexpr size_t perPiece = 8192;
    const size_t n = triangles.size();
    // Where a line ends depends on how many entries of the kind come before:
    // counted per piece first when the list is written in pieces.
    std::vector<uint32_t> before;
    if (writesInPieces(n, perPiece)) {
        before.assign((n + perPiece - 1) / perPiece + 1, 0);
        runTasks(before.size() - 1, [&](size_t k) {
            size_t end = std::min(n, (k + 1) * perPiece);
            uint32_t count = 0;
            for (size_t i = k * perPiece; i < end; ++i) count += triangles[i].smooth == smooth;
            before[k + 1] = count;
        });
        for (size_t k = 1; k < before.size(); ++k) before[k] += before[k - 1];
    }
    writeInPieces(output, n, perPiece, [&](TextOutput& out, size_t begin, size_t end) {
        uint32_t written = before.empty() ? 0 : before[begin / perPiece];
        for (size_t i = begin; i < end; ++i) {
            if (i + fetchAhead < end) fetchPoints(triangles[i + fetchAhead]);
            const Triangle& t = triangles[i];
            if (t.smooth != smooth) continue;
            Point* const* p = indices(t);
            out << '<' << static_cast<uint32_t>(p[0]->index) << ',' << static_cast<uint32_t>(p[1]->index)
                << ',' << static_cast<uint32_t>(p[2]->index) << '>';
            if (++written % entriesPerLine == 0) out << '\n';
        }
    });
}

// One -p line; put(before, point) writes the text before a point and the point.
template <typename Put>
void writeTriangle(TextOutput& out, const Triangle& t, Put& put)
{
    if (t.smooth) {
        put(" smooth_triangle{<", t.vertices[0]);
        put("><", t.normals[0]);
        put("><", t.vertices[1]);
        put("><", t.normals[1]);
        put("><", t.vertices[2]);
        put("><", t.normals[2]);
    } else {
        put(" triangle{<", t.vertices[0]);
        put("><", t.vertices[1]);
        put("><", t.vertices[2]);
    }
    out.literal(">}\n");
}

// -p of a large mesh: pieces of triangles (on the threads, when there are
// several), each formatting the points it names. A point named again (most are: neighbours share corners) takes its
// text from a small cache of the thread's, keyed by its address; an entry
// stays right for as long as the write lasts, as no point changes meanwhile.
void writeTrianglesInPieces(TextOutput& output, const std::vector<Triangle>& triangles)
{
    struct Entry {
        const Point* point = nullptr;
        uint8_t length = 0;
        char text[111];  // three numbers of up to 24 characters, room for 40 at the last
    };
    constexpr size_t cacheSize = 4096;
    constexpr size_t perPiece = 1024;  // some 200 kB of text
    const size_t slotCount = threadCount() + 4;
    std::vector<std::unique_ptr<Entry[]>> caches(slotCount);
    std::vector<std::mutex> claimed(slotCount);
    writeInPieces(output, triangles.size(), perPiece, [&](TextOutput& out, size_t begin, size_t end) {
        // Pieces run on several threads at once: each takes a cache no other
        // piece holds.
        size_t slot = 0;
        while (!claimed[slot].try_lock()) slot = (slot + 1) % slotCount;
        std::lock_guard<std::mutex> hold(claimed[slot], std::adopt_lock);
        if (!caches[slot]) caches[slot] = std::make_unique<Entry[]>(cacheSize);
        Entry* cache = caches[slot].get();
        auto put = [&](const auto& before, const Point* p) {
            uint64_t key = reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull;
            Entry& e = cache[key >> 52];  // the top 12 bits: 4096 entries
            if (e.point != p) {
                char* o = formatNumber(e.text, p->x);
                *o++ = ',';
                o = formatNumber(o, p->y);
                *o++ = ',';
                o = formatNumber(o, p->z);
                e.length = static_cast<uint8_t>(o - e.text);
                e.point = p;
            }
            out.literal(before);
            out << std::string_view(e.text, e.length);
        };
        for (size_t i = begin; i < end; ++i) {
            if (i + fetchAhead < end) fetchPoints(triangles[i + fetchAhead]);
            writeTriangle(out, triangles[i], put);
        }
    });
}

}  // namespace

bool Mesh::writePov(TextOutput& out)
{
    if (extras && extras->keep) return writeKept(out, false);
    out << "mesh{\n";
    writeTriangles(out);
    out << "}\n";
    return true;
}

void Mesh::writeTriangles(TextOutput& out)
{
    // A large mesh through the small caches of the pieces' writer, on one
    // thread as well: as quick as a text for every point, which took a fifth
    // of a large mesh's memory at -j1.
    if (triangles.size() > 1024) {
        writeTrianglesInPieces(out, triangles);
        return;
    }
    // Every point stands in up to six triangles: its "x,y,z" is formatted
    // once, when a triangle first names it. The texts then lie in the order in
    // which the triangles use them, close together, and a corner costs one
    // load from the store (the point), not a second one far off for its text.
    // Each text is a length byte and the characters, padded to 16 bytes; the
    // point's index is where it starts in 16-byte steps (-1: not yet written).
    for (size_t g = 0; g < groups.size(); ++g) setGroupIndices(static_cast<int>(g), -1);
    std::string texts;
    // Room for the usual text lengths at once: growing by copies would hold
    // two copies at the peak. Pages not written take no memory.
    texts.reserve(static_cast<size_t>(pointCount) * 48 + 64);
    constexpr size_t tail = 32;  // zero bytes kept at the end: texts are read 32 bytes at a time
    texts.assign(tail, '\0');
    char buffer[100];
    auto textOf = [&](Point* p) {
        if (p->index < 0) {
            char* end = formatNumber(buffer, p->x);
            *end++ = ',';
            end = formatNumber(end, p->y);
            *end++ = ',';
            end = formatNumber(end, p->z);
            size_t at = texts.size() - tail;
            texts.resize(at);
            p->index = static_cast<int32_t>(at / 16);
            texts.push_back(static_cast<char>(end - buffer));
            texts.append(buffer, end);
            texts.append((16 - texts.size() % 16) % 16 + tail, '\0');
        }
        return texts.data() + 16 * static_cast<size_t>(p->index);
    };
    auto put = [&](const auto& before, Point* p) {
        const char* t = textOf(p);
        out.literal(before);
        out.appendPadded(t + 1, static_cast<unsigned char>(t[0]));
    };
    // The points of the triangles a little ahead are loaded in advance.
    auto ahead = [&](size_t i, auto start) {
        if (i >= triangles.size()) return;
        const Triangle& t = triangles[i];
        for (int k = 0; k < 3; ++k) {
            start(t.vertices[k]);
            if (t.smooth) start(t.normals[k]);
        }
    };
    for (size_t i = 0; i < triangles.size(); ++i) {
        ahead(i + 8, [](const Point* p) { __builtin_prefetch(p); });
        writeTriangle(out, triangles[i], put);
    }
}

void Mesh::writeFaceList(TextOutput& out, bool normals)
{
    if (normals) writeIndexList(out, triangles, true, [](const Triangle& t) { return t.normals; });
    else writeIndexList(out, triangles, smoothCount > 0, [](const Triangle& t) { return t.vertices; });
}

bool Mesh::writeMesh2(TextOutput& out)
{
    if (extras && extras->keep) return writeKept(out, true);
    auto vertices = [](const Triangle& t) { return t.vertices; };
    auto normals = [](const Triangle& t) { return t.normals; };
    if (flatCount() > 0) {
        out << "mesh2{\nvertex_vectors{";
        writePointList(out, "<>", vertexGroup, entriesPerLine);
        out << "}\nface_indices{" << flatCount() << ",\n";
        writeIndexList(out, triangles, false, vertices);
        out << "}}\n";
    }
    if (smoothCount > 0) {
        // The normal list must hold every normal, so normals that share a vertex
        // point get a copy of their own first.
        setGroupIndices(vertexGroup, 0);
        setGroupIndices(normalGroup, 0);
        separateNormals();
        out << "mesh2{\nvertex_vectors{";
        writePointList(out, "<>", vertexGroup, entriesPerLine);
        out << "}\nnormal_vectors{";
        writePointList(out, "<>", normalGroup, entriesPerLine);
        out << "}\nface_indices{" << smoothCount << ",\n";
        writeIndexList(out, triangles, true, vertices);
        out << "}\nnormal_indices{" << smoothCount << ",\n";
        writeIndexList(out, triangles, true, normals);
        out << "}}\n";
    }
    return true;
}
