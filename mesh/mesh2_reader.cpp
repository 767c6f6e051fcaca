// Reading a mesh2 block: its vertex, normal, face and normal-index lists, then
// the triangles they stand for, added as the same block written as triangles.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <deque>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "mesh/chunked_reading.h"
#include "mesh/mesh.h"
#include "mesh/mesh2_lists.h"
#include "mesh/parallel_sort.h"
#include "scene/quick_read.h"
#include "scene/parse.h"

namespace {

// A Number token's text names an index only without a fraction or exponent.
bool isIntegerText(const std::string& text)
{
    return text.find_first_of(".eE") == std::string::npos;
}

// What comes next in a list: '<' an entry, '}' the end (taken), 0 anything else
// (left for the caller's message), -1 the end of the input.
int nextInList(Tokenizer& tokenizer)
{
    int c = nextPlainChar(tokenizer);
    if (c == '<') return c;
    if (c == '}') {
        takeSymbolChar(tokenizer, '}');
        return c;
    }
    const Token& token = tokenizer.peek();
    if (token.kind == TokenKind::EndOfInput) return -1;
    if (isSymbol(token, '<')) return '<';
    if (isSymbol(token, '}')) {
        tokenizer.skip();
        return '}';
    }
    return 0;
}

// "{ N," opening a list: its count, which is only checked against the entries.
bool readListHead(Tokenizer& tokenizer, const char* name, long long& count)
{
    std::string context = std::string("after '") + name + "'";
    if (!takeSymbolChar(tokenizer, '{') && !expectToken(tokenizer, symbolToken("{"), context.c_str()))
        return false;
    Token token = tokenizer.next();
    if (token.kind != TokenKind::Number || !isIntegerText(token.text)) {
        printError("Error at line %u: the count of %s must be an integer number\n", tokenizer.source->line,
                   name);
        return false;
    }
    count = parseInteger(token.text);
    if (count < 0) {
        printError("Error at line %u: the count of %s is negative (%lld)\n", tokenizer.source->line, name,
                   count);
        return false;
    }
    if (takeSymbolChar(tokenizer, ',')) return true;
    const Token& next = tokenizer.peek();
    if (isSymbol(next, ',')) {
        tokenizer.skip();
        return true;
    }
    // An empty list may close right after its count, and POV-Ray takes a
    // first entry right after it too.
    if (count == 0 && isSymbol(next, '}')) return true;
    if (count > 0 && isSymbol(next, '<')) return true;
    context = std::string("after the count of ") + name;
    return expectToken(tokenizer, symbolToken(","), context.c_str());
}

bool reportListOpen(Tokenizer& tokenizer, const char* name)
{
    printError("Error at line %u: %s not closed at the end of the input\n", tokenizer.source->line, name);
    return false;
}

bool reportCountExceeded(Tokenizer& tokenizer, const char* name, long long count)
{
    printError("Error at line %u: %s holds more entries than its count of %lld\n", tokenizer.source->line,
               name, count);
    return false;
}

bool checkCountMet(Tokenizer& tokenizer, const char* name, size_t entries, long long count)
{
    if (entries == static_cast<unsigned long long>(count)) return true;
    printError("Error at line %u: %s holds %zu entries, but its count says %lld\n", tokenizer.source->line,
               name, entries, count);
    return false;
}

// The kinds of list a chunk is parsed as: vectors, index triples, and face
// triples, after which no texture index may follow.
enum class ListKind { Vectors, Indices, Faces };

// What one chunk of a list's text gave: its entries in order, where they end,
// and whether it ran on to where the next chunk begins.
struct ListChunk {
    const char* from = nullptr;   // where parsing began
    const char* first = nullptr;  // after the blanks at from
    const char* end = nullptr;    // after the last entry taken
    uint32_t lines = 0;           // line feeds in [from, end)
    bool reached = false;         // stopped at blanks that reach the bound
    const char* next = nullptr;   // when reached: the byte after those blanks
    std::vector<VectorEntry> vectors;
    std::vector<uint32_t> indices;  // three an entry
    uint64_t fullConversions = 0;
    // Index lists: the largest index, its entry here, and the line feeds
    // before the end of that entry.
    uint32_t largest = 0;
    size_t largestEntry = 0;
    uint32_t largestLines = 0;

    size_t entries() const { return vectors.size() + indices.size() / 3; }
};

// Parses entries from `from` as the list steps read them at the top of their
// loop, for as long as each is spelt plainly and starts before bound. Every
// entry taken leaves the serial reader where its steps would leave it.
void parseListChunk(ListChunk& c, ListKind kind, const char* from, const char* bound, const PointRules& rules)
{
    c = ListChunk();
    c.from = from;
    c.end = from;
    const char* q = from;
    uint32_t lines = 0;
    for (;;) {
        uint32_t l = lines;
        const char* p = scanBlanks(q, l);
        if (!c.first) c.first = p;
        if (p >= bound) {
            c.reached = true;
            c.next = p;
            break;
        }
        if (*p != '<') break;
        const char* r;
        if (kind == ListKind::Vectors) {
            // readPlainVectors of one vector: a comma after it, or the '}'.
            double v[3];
            r = scanVector(p + 1, '>', v, l, c.fullConversions);
            if (!r) break;
            r = scanBlanks(r, l);
            if (*r == ',') ++r;
            else if (*r != '}') break;
            Point point{v[0], v[1], v[2], 0};
            if (rules.rounding) rules.roundPoint(point);
            c.vectors.push_back(VectorEntry{point.x, point.y, point.z});
        } else {
            uint32_t t[3];
            r = scanIndexTriple(p, t, l);
            if (!r) break;
            const uint32_t atEnd = l;
            // takeOptionalComma without a token; then no texture index.
            r = scanBlanks(r, l);
            if (*r == ',') ++r;
            else if (!(*r == '<' || *r == '>' || *r == '{' || *r == '}' || (*r >= '0' && *r <= '9'))) break;
            if (kind == ListKind::Faces) {
                uint32_t ignored = 0;
                const char* u = scanBlanks(r, ignored);
                if (*u != '<' && *u != '}') break;
            }
            const size_t entry = c.indices.size() / 3;
            for (int k = 0; k < 3; ++k) {
                if (t[k] > c.largest || (entry == 0 && k == 0)) {
                    c.largest = t[k];
                    c.largestEntry = entry;
                    c.largestLines = atEnd;
                }
            }
            c.indices.insert(c.indices.end(), t, t + 3);
        }
        q = r;
        lines = l;
        c.end = q;
        c.lines = lines;
    }
}

// A list's entries parsed ahead in chunks on all threads. A window of the
// input is cut at line feeds, or at a '<' where a line runs long, and every
// chunk is parsed as if it began between two entries. The chunks are joined
// in order, and a chunk counts only where the one before it ran on to it
// through blanks and its first entry is the one that one would read next;
// a chunk whose start fell inside an entry is parsed again from where the
// one before it ended. The join stops at the first text a chunk declined (a
// comment, a texture index, a spelling the quick steps leave, the closing
// brace) and before the chunk that would exceed the count: the serial steps
// read on from there, with their messages and line numbers. After such a
// stop the serial steps read to the end of the window, so no text is
// parsed more than twice.
class ChunkedList {
public:
    ChunkedList(bool enabled, ListKind kind) : enabled_(enabled), kind_(kind) {}

    // At the top of the list's loop: takes the entries parsed ahead, at
    // most `remaining`; how many it took.
    size_t take(Tokenizer& tokenizer, size_t remaining, const PointRules& rules, VectorList* vectors,
                IndexList* indices)
    {
        if (!enabled_ || remaining < std::max<size_t>(parallelReading.minListEntries, 1) || !quickReading.enabled ||
            tokenizer.lookahead.kind != TokenKind::None)
            return 0;
        InputSource& in = *tokenizer.source;
        if (in.position() < retryAt_) return 0;
        const size_t want = std::max<size_t>(parallelReading.blockBytes, 1);
        const size_t have = in.ensureWindowOnThreads(want);
        const char* start = in.cursor();
        const char* blockEnd = in.limit();
        if (have >= want) {
            blockEnd = start + want;
            const void* feed = memrchr(start, '\n', want);
            if (feed) blockEnd = static_cast<const char*>(feed) + 1;
        }
        retryAt_ = in.position() + static_cast<uint64_t>(blockEnd - start);
        const size_t span = static_cast<size_t>(blockEnd - start);
        const size_t chunk = std::max<size_t>(
            std::min(parallelReading.chunkBytes, std::max(span / (4 * threadCount()), parallelReading.minChunkBytes)), 1);
        std::vector<const char*> bounds{start};
        for (const char* p = start; static_cast<size_t>(blockEnd - p) > chunk;) {
            const char* cut = p + chunk;
            while (cut < blockEnd && *cut != '\n' && *cut != '<') ++cut;
            if (cut < blockEnd && *cut == '\n') ++cut;
            if (cut >= blockEnd) break;
            bounds.push_back(cut);
            p = cut;
        }
        bounds.push_back(blockEnd);
        const size_t chunks = bounds.size() - 1;
        std::vector<ListChunk> parsed(chunks);
        runTasks(chunks, [&](size_t i) { parseListChunk(parsed[i], kind_, bounds[i], bounds[i + 1], rules); });

        const uint32_t line = in.line;
        const char* at = start;
        uint32_t lines = 0;
        size_t taken = 0;
        for (size_t i = 0; i < chunks; ++i) {
            ListChunk& c = parsed[i];
            uint32_t gap = 0;  // line feeds between the chunk before and this one
            if (i > 0) {
                const ListChunk& before = parsed[i - 1];
                if (!before.reached) break;
                if (c.first != before.next || c.from < before.end)
                    parseListChunk(c, kind_, before.end, bounds[i + 1], rules);
                gap = static_cast<uint32_t>(std::count(before.end, c.from, '\n'));
            }
            if (taken + c.entries() > remaining) break;
            lines += gap;
            if (indices && c.entries() > 0 && (indices->entries == 0 || c.largest > indices->largest)) {
                indices->largest = c.largest;
                indices->largestEntry = indices->entries + c.largestEntry;
                indices->largestLine = line + lines + c.largestLines;
            }
            if (vectors) {
                if (vectors->entries.capacity() == vectors->entries.size()) reserveVectors(in, *vectors, remaining - taken);
                vectors->entries.insert(vectors->entries.end(), c.vectors.begin(), c.vectors.end());
            } else {
                indices->indices.insert(indices->indices.end(), c.indices.begin(), c.indices.end());
                indices->entries += c.entries();
            }
            quickReading.fullConversions += c.fullConversions;
            taken += c.entries();
            lines += c.lines;
            at = c.end;
            std::vector<VectorEntry>().swap(c.vectors);
            std::vector<uint32_t>().swap(c.indices);
            if (!c.reached) break;
        }
        in.advance(at, lines);
        parallelReading.mesh2ListEntries += taken;
        return taken;
    }

private:
    // Room for the entries still to come, so that the list is neither copied
    // as it grows nor when it is trimmed: as many as the count says, but no
    // more than the rest of a file could hold ("<0,0,0>," is the shortest).
    static void reserveVectors(const InputSource& in, VectorList& list, size_t remaining)
    {
        if (in.size() <= in.position()) return;
        const uint64_t fit = (in.size() - in.position()) / 8 + 1;
        list.entries.reserve(list.entries.size() + static_cast<size_t>(std::min<uint64_t>(remaining, fit)));
    }

    bool enabled_;
    ListKind kind_;
    uint64_t retryAt_ = 0;  // no new window is parsed before this input position
};

// The entries of a list after its head, up to its closing brace: readEntry()
// reads one from its '<' on, and returns false after a message; chunks, when
// given, take what they parsed ahead (at most the count allows).
template <typename ReadEntry, typename TakeChunks>
bool readList(Tokenizer& tokenizer, const char* name, ReadEntry readEntry, TakeChunks takeChunks)
{
    long long count = 0;
    if (!readListHead(tokenizer, name, count)) return false;
    for (size_t read = 0;; ++read) {
        if (read < static_cast<unsigned long long>(count))
            read += takeChunks(static_cast<size_t>(static_cast<unsigned long long>(count) - read));
        int next = nextInList(tokenizer);
        if (next == '}') return checkCountMet(tokenizer, name, read, count);
        if (next < 0) return reportListOpen(tokenizer, name);
        if (next != '<') {
            std::string context = std::string("in ") + name;
            return expectToken(tokenizer, symbolToken("<"), context.c_str());
        }
        if (read == static_cast<unsigned long long>(count)) return reportCountExceeded(tokenizer, name, count);
        if (!readEntry()) return false;
    }
}

bool readVectors(PointGroup& group, Tokenizer& tokenizer, VectorList& list, bool parallel)
{
    ChunkedList chunks(parallel, ListKind::Vectors);
    auto take = [&](size_t remaining) { return chunks.take(tokenizer, remaining, group.rules(), &list, nullptr); };
    bool read = readList(tokenizer, list.name, [&] {
        // One vector with the comma after it, read and rounded as a triangle's.
        Point p;
        if (!group.readVectorList(tokenizer, &p, 1)) return false;
        assert(!std::isnan(p.y));  // decimal text has no spelling of a NaN
        list.entries.push_back(VectorEntry{p.x, p.y, p.z});
        return true;
    }, take);
    // The list stays while the faces are added: without the slack of its growth.
    list.entries.shrink_to_fit();
    return read;
}

// One index through the tokenizer: a Number without fraction or exponent.
bool readIndexToken(Tokenizer& tokenizer, const IndexList& list, long long& value)
{
    const Token& token = tokenizer.peek();
    if (token.kind != TokenKind::Number) {
        printError("Error at line %u: three indices expected in entry %zu of %s\n", tokenizer.source->line,
                   list.entries, list.name);
        return false;
    }
    if (!isIntegerText(token.text)) {
        printError("Error at line %u: index %s in entry %zu of %s is not an integer\n", tokenizer.source->line,
                   token.text.c_str(), list.entries, list.name);
        return false;
    }
    value = parseInteger(token.text);
    tokenizer.skip();
    return true;
}

bool readIndicesByTokens(Tokenizer& tokenizer, IndexList& list, uint32_t out[3])
{
    std::string context = std::string("in ") + list.name;
    if (!expectToken(tokenizer, symbolToken("<"), context.c_str())) return false;
    DroppedInVector dropped(tokenizer);
    for (int k = 0; k < 3; ++k) {
        long long value = 0;
        if (tokenizer.peek().kind != TokenKind::Number) dropped.report();
        if (!readIndexToken(tokenizer, list, value)) return false;
        if (value < 0 || value >= UINT32_MAX) {
            printError("Error at line %u: index %lld in entry %zu of %s is outside its list\n",
                       tokenizer.source->line, value, list.entries, list.name);
            return false;
        }
        out[k] = static_cast<uint32_t>(value);
        if (k < 2 && isSymbol(tokenizer.peek(), ',')) tokenizer.skip();
    }
    tokenizer.peek();
    dropped.report();
    context = std::string("after the indices of entry ") + std::to_string(list.entries) + " of " + list.name;
    return expectToken(tokenizer, symbolToken(">"), context.c_str());
}

// The texture indices that may follow a face (one, or one a corner): how
// many there were, their values in t.
int readTextureIndices(Tokenizer& tokenizer, uint32_t t[3])
{
    for (int k = 0; k < 3; ++k) {
        int c = nextPlainChar(tokenizer);
        if (c == '<' || c == '}') return k;
        const Token& token = tokenizer.peek();
        if (token.kind != TokenKind::Number) return k;
        const long long value = parseInteger(token.text);
        t[k] = value < 0 || value >= UINT32_MAX ? UINT32_MAX - 1 : static_cast<uint32_t>(value);
        tokenizer.skip();
        takeOptionalComma(tokenizer);
    }
    return 3;
}

bool readIndices(Tokenizer& tokenizer, IndexList& list, bool faces, bool parallel, BlockExtras* extras = nullptr)
{
    ChunkedList chunks(parallel, faces ? ListKind::Faces : ListKind::Indices);
    const PointRules rules = runRules();
    auto take = [&](size_t remaining) { return chunks.take(tokenizer, remaining, rules, nullptr, &list); };
    return readList(tokenizer, list.name, [&] {
        uint32_t entry[3];
        if (!readIndexTriple(tokenizer, entry) && !readIndicesByTokens(tokenizer, list, entry)) return false;
        for (int k = 0; k < 3; ++k) {
            uint32_t index = entry[k];
            if (index > list.largest || (list.entries == 0 && k == 0)) {
                list.largest = index;
                list.largestEntry = list.entries;
                list.largestLine = tokenizer.source->line;
            }
        }
        list.indices.insert(list.indices.end(), entry, entry + 3);
        ++list.entries;
        takeOptionalComma(tokenizer);
        uint32_t t[3] = {BlockExtras::none, BlockExtras::none, BlockExtras::none};
        if (faces && readTextureIndices(tokenizer, t) > 0 && extras) {
            extras->kinds |= keptFaceTextures;
            if (extras->keep) extras->setFaceTextures(list.entries - 1, t);
        }
        return true;
    }, take);
}

// Every index of the list names an entry of target.
bool checkIndexRange(const IndexList& indices, const VectorList& target)
{
    if (indices.entries == 0 || indices.largest < target.entries.size()) return true;
    printError("Error at line %u: entry %zu of %s names %s %u, but %s holds %zu entries\n", indices.largestLine,
               indices.largestEntry, indices.name, target.entryName, indices.largest, target.name,
               target.entries.size());
    return false;
}

// The lists fit together; line is where the block closed.
bool checkLists(const Mesh2Lists& l, uint32_t line)
{
    if (l.faces.given && !l.vertices.given) {
        printError("Error at line %u: mesh2 block with face_indices but without vertex_vectors\n", line);
        return false;
    }
    if (!checkIndexRange(l.faces, l.vertices)) return false;
    if (l.normalIndices.given) {
        if (l.normalIndices.entries != l.faces.entries) {
            printError("Error at line %u: normal_indices holds %zu entries, but face_indices %zu\n", line,
                       l.normalIndices.entries, l.faces.entries);
            return false;
        }
        if (!checkIndexRange(l.normalIndices, l.normals)) return false;
    } else if (l.normals.given && l.faces.entries > 0 && l.normals.entries.size() != l.vertices.entries.size()) {
        printError("Error at line %u: normal_vectors holds %zu entries and vertex_vectors %zu; without "
                   "normal_indices the face indices name the normals, so the counts must be equal\n",
                   line, l.normals.entries.size(), l.vertices.entries.size());
        return false;
    }
    return true;
}

// Marks a face that -d drops (no index reaches this value: lists are far shorter).
constexpr uint32_t droppedFace = UINT32_MAX;

// The triangles, as the block's expansion into triangle items adds them:
// corner by corner, vertex then normal, each corner through addPoint. An
// exact point is looked up once an entry: a repeated corner would find the
// point its first use stored, and adding it again would change nothing.
void addFaces(Mesh& mesh, Mesh2Lists& lists)
{
    const bool smooth = lists.normals.given;
    const bool exact = mesh.rules().exact();
    std::deque<uint32_t>& faces = lists.faces.indices;
    std::deque<uint32_t>& normals = lists.normalIndices.indices;
    const size_t count = lists.faces.entries;
    size_t kept = count;
    // The degenerate test needs every entry's coordinates, which storing
    // replaces: it runs first, marking the faces it drops.
    if (!settings.keepDegenerate) {
        for (auto v = faces.begin(); v != faces.end(); v += 3) {
            if (isDegenerateFace(mesh.rules(), lists.vertices, v)) {
                *v = droppedFace;
                ++mesh.degenerateCount;
                --kept;
            }
        }
    }
    auto stored = [&](VectorList& list, uint32_t i, int group) {
        VectorEntry& e = list.entries[i];
        if (!exact) return mesh.addPoint(pointOf(e), group);
        if (Point* p = e.stored()) return p;
        Point* p = mesh.addPoint(pointOf(e), group);
        e.store(p);
        return p;
    };
    // The entry at the front, taken off.
    auto take = [](std::deque<uint32_t>& indices, uint32_t entry[3]) {
        for (int k = 0; k < 3; ++k) {
            entry[k] = indices.front();
            indices.pop_front();
        }
    };
    mesh.triangles.reserve(mesh.triangles.size() + kept);
    // At most every entry becomes a point (the faces name no more).
    if (exact && mesh.pointCount == 0) {
        mesh.groups[Mesh::vertexGroup].reserve(lists.vertices.entries.size());
        if (smooth) mesh.groups[Mesh::normalGroup].reserve(lists.normals.entries.size());
    }
    for (size_t f = 0; f < count; ++f) {
        uint32_t v[3], n[3];
        take(faces, v);
        if (lists.normalIndices.given) take(normals, n);
        else std::memcpy(n, v, sizeof n);
        if (v[0] == droppedFace) continue;
        Triangle t;
        t.smooth = smooth;
        for (int k = 0; k < 3; ++k) {
            t.vertices[k] = stored(lists.vertices, v[k], Mesh::vertexGroup);
            if (smooth) t.normals[k] = stored(lists.normals, n[k], Mesh::normalGroup);
        }
        mesh.triangles.push_back(t);
        if (smooth) ++mesh.smoothCount;
    }
}

// The same faces on all threads, for a mesh that holds nothing yet and whose
// points are exact. Which point stands for a value, and the limits, depend
// only on where each entry is first used in the expansion's order, so that
// is what is computed: the used entries of a list are sorted by their value
// as stored (ties by first use), each run of equal values becomes one point
// made from its first-used entry, exactly as the serial addPoint makes it
// from the first corner naming that value, and the sorted runs are the
// store order the serial store would sort its points into. The limits are
// the first least and first greatest value per coordinate among the new
// vertex points in order of first use, which is what extendLimits leaves.
class ParallelFaces {
public:
    ParallelFaces(Mesh& mesh, Mesh2Lists& lists)
        : mesh_(mesh), lists_(lists), count_(lists.faces.entries), smooth_(lists.normals.given),
          pieces_(std::max<size_t>(1, std::min<size_t>(4 * threadCount(), count_ / 1024 + 1)))
    {
    }

    void run()
    {
        dropDegenerate();
        makePoints(lists_.vertices, lists_.faces, Mesh::vertexGroup);
        if (smooth_)
            makePoints(lists_.normals, lists_.normalIndices.given ? lists_.normalIndices : lists_.faces,
                       Mesh::normalGroup);
        makeTriangles();
    }

private:
    static constexpr uint32_t unused = UINT32_MAX;

    std::pair<size_t, size_t> range(size_t piece, size_t n) const
    {
        return {piece * n / pieces_, (piece + 1) * n / pieces_};
    }
    bool dropped(size_t f) const { return lists_.faces.indices[3 * f] == droppedFace; }

    // -d: the faces dropped are marked before any entry holds a point.
    void dropDegenerate()
    {
        faceStart_.assign(pieces_ + 1, 0);
        std::vector<size_t> kept(pieces_, 0);
        const PointRules& rules = mesh_.rules();
        runTasks(pieces_, [&](size_t k) {
            auto [from, to] = range(k, count_);
            std::deque<uint32_t>& faces = lists_.faces.indices;
            for (size_t f = from; f < to; ++f) {
                auto v = faces.begin() + static_cast<std::ptrdiff_t>(3 * f);
                if (!settings.keepDegenerate && isDegenerateFace(rules, lists_.vertices, v)) *v = droppedFace;
                else ++kept[k];
            }
        });
        for (size_t k = 0; k < pieces_; ++k) faceStart_[k + 1] = faceStart_[k] + kept[k];
        mesh_.degenerateCount += static_cast<uint32_t>(count_ - faceStart_[pieces_]);
    }

    // A coordinate's first least or first greatest value so far.
    struct Extreme {
        double value;
        uint32_t use;
    };
    struct Limits {
        bool valid = false;
        Extreme min[3], max[3];

        void extend(const double v[3], uint32_t use)
        {
            for (int c = 0; c < 3; ++c) {
                if (!valid || v[c] < min[c].value || (v[c] == min[c].value && use < min[c].use)) min[c] = {v[c], use};
                if (!valid || v[c] > max[c].value || (v[c] == max[c].value && use < max[c].use)) max[c] = {v[c], use};
            }
            valid = true;
        }
        void extend(const Limits& other)
        {
            if (!other.valid) return;
            for (int c = 0; c < 3; ++c) {
                const Extreme& a = other.min[c];
                if (!valid || a.value < min[c].value || (a.value == min[c].value && a.use < min[c].use)) min[c] = a;
                const Extreme& b = other.max[c];
                if (!valid || b.value > max[c].value || (b.value == max[c].value && b.use < max[c].use)) max[c] = b;
            }
            valid = true;
        }
    };

    void makePoints(VectorList& list, const IndexList& indices, int group)
    {
        const size_t entries = list.entries.size();
        if (entries == 0) return;
        // Where each entry is first used: a corner's place in the expansion.
        std::vector<uint32_t> firstUse(entries, unused);
        runTasks(pieces_, [&](size_t k) {
            auto [from, to] = range(k, count_);
            auto at = indices.indices.begin() + static_cast<std::ptrdiff_t>(3 * from);
            for (size_t f = from; f < to; ++f, at += 3) {
                if (dropped(f)) continue;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t use = static_cast<uint32_t>(3 * f) + static_cast<uint32_t>(c);
                    std::atomic_ref<uint32_t> first(firstUse[at[c]]);
                    uint32_t seen = first.load(std::memory_order_relaxed);
                    while (use < seen && !first.compare_exchange_weak(seen, use, std::memory_order_relaxed)) {
                    }
                }
            }
        });
        // The values as stored: rounded again under -r, as addPoint rounds.
        const PointRules& rules = mesh_.rules();
        std::vector<Point> rounded;
        if (rules.rounding) {
            rounded.resize(entries);
            runTasks(pieces_, [&](size_t k) {
                auto [from, to] = range(k, entries);
                for (size_t e = from; e < to; ++e) {
                    rounded[e] = pointOf(list.entries[e]);
                    rules.roundPoint(rounded[e]);
                }
            });
        }
        auto key = [&](uint32_t e) -> const double* {
            return rules.rounding ? &rounded[e].x : &list.entries[e].x;
        };
        std::vector<size_t> usedStart(pieces_ + 1, 0);
        runTasks(pieces_, [&](size_t k) {
            auto [from, to] = range(k, entries);
            for (size_t e = from; e < to; ++e) usedStart[k + 1] += firstUse[e] != unused;
        });
        for (size_t k = 0; k < pieces_; ++k) usedStart[k + 1] += usedStart[k];
        std::vector<uint32_t> used(usedStart[pieces_]);
        runTasks(pieces_, [&](size_t k) {
            auto [from, to] = range(k, entries);
            size_t at = usedStart[k];
            for (size_t e = from; e < to; ++e)
                if (firstUse[e] != unused) used[at++] = static_cast<uint32_t>(e);
        });
        sortInParallel(used, [&](uint32_t a, uint32_t b) {
            const double* p = key(a);
            const double* q = key(b);
            if (p[0] != q[0]) return p[0] < q[0];
            if (p[1] != q[1]) return p[1] < q[1];
            if (p[2] != q[2]) return p[2] < q[2];
            return firstUse[a] < firstUse[b];
        });
        auto sameValue = [&](uint32_t a, uint32_t b) {
            const double* p = key(a);
            const double* q = key(b);
            return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
        };
        // A run of equal values starts where the value changes; each piece
        // takes the runs that start in it, to their ends.
        const size_t n = used.size();
        std::vector<uint8_t> head(n, 0);
        std::vector<Point*>& map = maps_[group];
        map.assign(entries, nullptr);
        std::vector<size_t> pointStart(pieces_ + 1, 0);
        std::vector<Limits> limits(pieces_);
        const bool vertices = group != mesh_.excludedGroup;
        runTasks(pieces_, [&](size_t k) {
            auto [from, to] = range(k, n);
            for (size_t i = from; i < to; ++i) {
                if (i > 0 && sameValue(used[i - 1], used[i])) continue;
                head[i] = 1;
                ++pointStart[k + 1];
                // The limits follow the entry as read, as extendLimits is given it.
                if (vertices) limits[k].extend(&list.entries[used[i]].x, firstUse[used[i]]);
            }
        });
        std::vector<uint32_t>().swap(firstUse);
        for (size_t k = 0; k < pieces_; ++k) pointStart[k + 1] += pointStart[k];
        std::vector<Point*> ordered(pointStart[pieces_]);
        std::vector<PointStorage> storage(pieces_);
        runTasks(pieces_, [&](size_t k) {
            auto [from, to] = range(k, n);
            size_t at = pointStart[k];
            Point* point = nullptr;
            size_t i = from;
            while (i < n && !head[i]) ++i;
            for (; i < n && (i < to || !head[i]); ++i) {
                const uint32_t e = used[i];
                if (head[i]) {
                    Point p = rules.rounding ? rounded[e] : pointOf(list.entries[e]);
                    p.index = 0;
                    point = &storage[k].push_back(p);
                    ordered[at++] = point;
                }
                map[e] = point;
            }
        });
        // Only which point each entry stands for is still needed: the
        // coordinates go before the triangles come.
        std::vector<VectorEntry>().swap(list.entries);
        std::vector<Point>().swap(rounded);
        std::vector<uint32_t>().swap(used);
        std::vector<uint8_t>().swap(head);
        Limits all;
        for (const Limits& l : limits) all.extend(l);
        if (all.valid) {
            mesh_.minCorner = Point{all.min[0].value, all.min[1].value, all.min[2].value, 0};
            mesh_.maxCorner = Point{all.max[0].value, all.max[1].value, all.max[2].value, 0};
            mesh_.limitsValid = true;
        }
        std::vector<PointStorage> filled;
        for (PointStorage& d : storage)
            if (d.size() > 0) filled.push_back(std::move(d));
        mesh_.adoptPoints(group, std::move(ordered), std::move(filled));
    }

    void makeTriangles()
    {
        const size_t kept = faceStart_[pieces_];
        // The coordinate lists and sort arrays freed lie among the heap's
        // pages, where the triangle list could not use them.
        malloc_trim(0);
        growTriangles(mesh_.triangles, kept);
        const bool normalIndices = lists_.normalIndices.given;
        runTasks(pieces_, [&](size_t k) {
            auto [from, to] = range(k, count_);
            Triangle* out = mesh_.triangles.data() + faceStart_[k];
            auto v = lists_.faces.indices.begin() + static_cast<std::ptrdiff_t>(3 * from);
            auto n = normalIndices ? lists_.normalIndices.indices.begin() + static_cast<std::ptrdiff_t>(3 * from) : v;
            for (size_t f = from; f < to; ++f, v += 3, n += 3) {
                if (v[0] == droppedFace) continue;
                Triangle& t = *out++;
                t.smooth = smooth_;
                for (int c = 0; c < 3; ++c) {
                    t.vertices[c] = maps_[Mesh::vertexGroup][v[c]];
                    if (smooth_) t.normals[c] = maps_[Mesh::normalGroup][n[c]];
                }
            }
        });
        if (smooth_) mesh_.smoothCount += static_cast<uint32_t>(kept);
        std::deque<uint32_t>().swap(lists_.faces.indices);
        std::deque<uint32_t>().swap(lists_.normalIndices.indices);
        // The index blocks are small and lie in the heap; the writers' large
        // arrays are mapped apart and would not reuse them.
        malloc_trim(0);
    }

    Mesh& mesh_;
    Mesh2Lists& lists_;
    const size_t count_;
    const bool smooth_;
    const size_t pieces_;
    std::vector<size_t> faceStart_;  // the first triangle of each piece's faces
    std::vector<Point*> maps_[2];    // per group: the point each entry stands for
};

bool reportGivenTwice(Tokenizer& tokenizer, const std::string& name)
{
    printError("Error at line %u: %s given twice in one mesh2 block\n", tokenizer.source->line, name.c_str());
    return false;
}

// A kept uv_vectors or texture_list: its entries as written, which must meet its count.
bool keepList(Tokenizer& tokenizer, const char* name, const std::string& raw, long long& count,
              std::vector<std::string>& entries)
{
    if (count >= 0) return reportGivenTwice(tokenizer, name);
    entries.clear();
    if (!splitListEntries(raw, count, entries)) {
        printError("Error at line %u: %s is not a list of a count and entries\n", tokenizer.source->line, name);
        return false;
    }
    return checkCountMet(tokenizer, name, entries.size(), count);
}

// Each face's uv (uv_indices, or without them the face indices) and
// textures, checked against their lists and cut down to the faces -d keeps.
bool keepFaceLists(Mesh& mesh, Mesh2Lists& lists, uint32_t line)
{
    BlockExtras& extras = *mesh.extras;
    const size_t faces = lists.faces.entries;
    if (lists.uvCount >= 0 && faces > 0) {
        const IndexList& uv = lists.uvIndices.given ? lists.uvIndices : lists.faces;
        if (uv.entries != faces) {
            printError("Error at line %u: uv_indices holds %zu entries, but face_indices %zu\n", line, uv.entries,
                       faces);
            return false;
        }
        if (uv.largest >= extras.uvs.size()) {
            printError("Error at line %u: entry %zu of %s names uv %u, but uv_vectors holds %zu entries\n",
                       uv.largestLine, uv.largestEntry, uv.name, uv.largest, extras.uvs.size());
            return false;
        }
        extras.faceUvs.assign(uv.indices.begin(), uv.indices.end());
    }
    for (uint32_t t : extras.faceTextures) {
        if (t == BlockExtras::none || t < extras.textures.size()) continue;
        printError("Error at line %u: a face of face_indices names texture %u, but texture_list holds %zu entries\n",
                   line, t, extras.textures.size());
        return false;
    }
    if (extras.perFace() && !settings.keepDegenerate) {
        std::vector<bool> kept(faces);
        auto v = lists.faces.indices.begin();
        for (size_t f = 0; f < faces; ++f, v += 3) kept[f] = !isDegenerateFace(mesh.rules(), lists.vertices, v);
        extras.keepFaces(kept);
    }
    return true;
}

// The parallel way is taken for blocks large enough, read in exact mode into
// an empty mesh, with positions that fit the first-use numbers.
bool addFacesInParallel(Mesh& mesh, Mesh2Lists& lists, bool onThreads)
{
    const size_t count = lists.faces.entries;
    if (!onThreads || !parallelReading.enabled || threadCount() <= 1 || !mesh.rules().exact() ||
        count < std::max<size_t>(parallelReading.minMesh2Faces, 1) || count >= UINT32_MAX / 3 ||
        mesh.pointCount != 0 || !mesh.triangles.empty() || mesh.limitsValid)
        return false;
    ParallelFaces(mesh, lists).run();
    ++parallelReading.mesh2Blocks;
    parallelReading.mesh2Faces += count;
    return true;
}

}  // namespace

bool Mesh::readMesh2Items(Tokenizer& tokenizer)
{
    Mesh2Lists lists;
    ModifierWarnings modifiers("mesh2");
    InputSource& in = *tokenizer.source;
    BlockText* text = extras ? &extras->body : nullptr;
    const bool keep = extras && extras->keep;
    int64_t depth = 1;
    // A texture_list is read as tokens, as the block's other statements are
    // (its textures may hold strings with braces): it ends where the depth
    // comes back to where it began.
    int64_t textureListAt = 0;
    for (;;) {
        Token token = tokenizer.next();
        if (token.kind == TokenKind::EndOfInput) {
            printError("Error at line %u: mesh2 block not closed at the end of the input\n",
                       tokenizer.source->line);
            return false;
        }
        if (token.kind == TokenKind::Symbol) {
            if (token.text == "{") {
                ++depth;
            } else if (token.text == "}" && --depth == 0) {
                if (text) text->end(in, token.at);
                break;
            } else if (token.text == "}" && depth == textureListAt) {
                textureListAt = 0;
                if (keep) {
                    std::string raw;
                    in.endCapture(in.position(), raw);
                    if (!keepList(tokenizer, "texture_list", raw, lists.textureCount, extras->textures)) return false;
                }
                if (text) text->begin(in);
            }
            continue;
        }
        if (textureListAt > 0) continue;
        if (token.kind != TokenKind::Keyword) continue;
        // Long lists are parsed ahead in chunks where the scene is read in parallel.
        const bool parallel = chunked && parallelReading.enabled && threadCount() > 1;
        if (token.text == "texture_list") {
            if (extras) extras->kinds |= keptFaceTextures;
            if (text) text->item(in, token.at);
            if (keep) in.beginCapture();
            if (!isSymbol(tokenizer.peek(), '{')) return expectToken(tokenizer, symbolToken("{"), "after 'texture_list'");
            textureListAt = depth;
            continue;
        }
        if (token.text == "uv_vectors" || token.text == "uv_indices") {
            if (extras) extras->kinds |= keptUv;
            if (text) text->item(in, token.at);
            if (keep && token.text == "uv_indices") {
                if (lists.uvIndices.given) return reportGivenTwice(tokenizer, token.text);
                lists.uvIndices.given = true;
                if (!readIndices(tokenizer, lists.uvIndices, false, parallel)) return false;
                if (text) text->begin(in);
                continue;
            }
            // Passed over as raw text, which is far quicker than as tokens;
            // a kept list is split into its entries from that text.
            std::string raw;
            if (keep) in.beginCapture();
            bool skipped = true;
            if (takeSymbolChar(tokenizer, '{')) {
                skipped = skipPlainBlock(tokenizer) || skipBlock(tokenizer, 1, '{', '}');
            } else if (isSymbol(tokenizer.peek(), '{')) {
                skipped = skipBlock(tokenizer, 0, '{', '}');  // counts the held '{'
            }
            if (keep) in.endCapture(in.position(), raw);
            if (!skipped) return reportListOpen(tokenizer, token.text.c_str());
            if (keep && !keepList(tokenizer, token.text.c_str(), raw, lists.uvCount, extras->uvs)) return false;
            if (text) text->begin(in);
            continue;
        }
        VectorList* vectors = token.text == "vertex_vectors"   ? &lists.vertices
                              : token.text == "normal_vectors" ? &lists.normals
                                                               : nullptr;
        IndexList* indices = token.text == "face_indices"     ? &lists.faces
                             : token.text == "normal_indices" ? &lists.normalIndices
                                                              : nullptr;
        if (!vectors && !indices) {
            // A triangle or mesh keyword is not an item here; a modifier is warned about.
            if (depth == 1) modifiers.warn(token, tokenizer.source->line);
            continue;
        }
        bool& given = vectors ? vectors->given : indices->given;
        if (given) return reportGivenTwice(tokenizer, token.text);
        given = true;
        if (text) text->item(in, token.at);
        bool read = vectors ? readVectors(*this, tokenizer, *vectors, parallel)
                            : readIndices(tokenizer, *indices, indices == &lists.faces, parallel, extras.get());
        if (!read) return false;
        if (text) text->begin(in);
    }
    if (!checkLists(lists, tokenizer.source->line)) return false;
    if (keep && !keepFaceLists(*this, lists, tokenizer.source->line)) return false;

    addListedFaces(*this, lists, chunked != nullptr);
    return true;
}

void addListedFaces(Mesh& mesh, Mesh2Lists& lists, bool onThreads)
{
    if (!addFacesInParallel(mesh, lists, onThreads)) addFaces(mesh, lists);
}
