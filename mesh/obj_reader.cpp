// Wavefront OBJ in: v, vt, vn and f (polygons as fans), o and g parts, usemtl
// and mtllib; every other statement passed over with a warning. Large files
// are parsed in chunks of whole lines on the threads, then joined in order.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/parallel.h"
#include "mesh/chunked_reading.h"
#include "mesh/model_readers.h"
#include "scene/line_reader.h"

namespace {

// The three lists a face names, in the order of a corner's v/vt/vn.
enum List { vertexList = 0, uvList = 1, normalList = 2 };

// One corner as written: per list, the index as a position in the list
// (0 on), a relative one counted back from the chunk's end of that list so
// far, or none.
struct Corner {
    int64_t index[3];
    bool relative[3];
    bool given[3];
};

// A statement other than v, vt, vn and f, or an error, kept for the join in
// its place among the faces.
struct Marker {
    enum Kind { Part, Material, Library, PassOver, Colours, ShortFace, Error } kind;
    size_t face;    // the chunk's faces before it
    uint32_t line;  // in the chunk, from 1
    std::string text;
};

// What the lines of one chunk hold, parsed without what comes before them.
struct ObjChunk {
    std::vector<double> vertices, normals, uvs;  // three, three and two a line
    std::vector<Corner> corners;
    // Per face: where its corners begin, and how many of each list the
    // chunk had read before it (what "read so far" means for its indices).
    struct Face {
        uint32_t firstCorner;
        uint32_t seen[3];
        uint32_t line;
    };
    std::vector<Face> faces;
    std::vector<Marker> markers;
    uint32_t lines = 0;  // line feeds in the chunk
};

class ChunkParser {
public:
    explicit ChunkParser(ObjChunk& out) : out_(out) {}

    // Parses the whole lines of [begin, end); stops at the first error.
    void parse(const char* begin, const char* end)
    {
        // The line at p, without its line end; p moves past it.
        auto take = [&](const char*& p) {
            const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            std::string_view line(p, static_cast<size_t>((feed ? feed : end) - p));
            p = feed ? feed + 1 : end;
            if (feed) ++out_.lines;
            ++line_;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            return line;
        };
        auto continues = [](std::string_view line) { return !line.empty() && line.back() == '\\'; };
        std::string joined;
        for (const char* p = begin; p < end;) {
            const std::string_view line = take(p);
            if (!continues(line)) {
                if (!statement(line)) return;
                continue;
            }
            // A backslash at the end of a line continues the statement on the
            // next; the statement is named by its first line.
            const uint32_t first = line_;
            joined.assign(line.substr(0, line.size() - 1));
            while (p < end) {
                const std::string_view next = take(p);
                joined += ' ';
                joined.append(continues(next) ? next.substr(0, next.size() - 1) : next);
                if (!continues(next)) break;
            }
            const uint32_t last = line_;
            line_ = first;
            const bool ok = statement(joined);
            line_ = last;
            if (!ok) return;
        }
    }

private:
    void mark(Marker::Kind kind, std::string text)
    {
        out_.markers.push_back(Marker{kind, out_.faces.size(), line_, std::move(text)});
    }
    bool fail(const char* what, std::string_view text)
    {
        text = trimmedLine(text);
        char message[160];
        std::snprintf(message, sizeof message, "%s '%.*s'", what, static_cast<int>(std::min<size_t>(text.size(), 60)),
                      text.data());
        mark(Marker::Error, message);
        return false;
    }
    bool statement(std::string_view line);
    bool readNumbers(std::string_view line, size_t at, std::vector<double>& list, int n, const char* missing);
    bool readFace(std::string_view line, size_t at);

    ObjChunk& out_;
    uint32_t line_ = 0;
};

bool ChunkParser::statement(std::string_view line)
{
    size_t at = 0;
    const std::string_view word = nextWord(line, at);
    if (word.empty() || word[0] == '#') return true;
    if (word == "v") return readNumbers(line, at, out_.vertices, 3, "a vertex needs three numbers:");
    if (word == "vn") return readNumbers(line, at, out_.normals, 3, "a normal needs three numbers:");
    if (word == "vt") return readNumbers(line, at, out_.uvs, -2, "a texture coordinate needs a number:");
    if (word == "f" || word == "fo") return readFace(line, at);
    const std::string_view rest = trimmedLine(line.substr(at));
    if (word == "o" || word == "g") mark(Marker::Part, std::string(rest));
    else if (word == "usemtl") mark(Marker::Material, std::string(rest));
    else if (word == "mtllib") mark(Marker::Library, std::string(rest));
    else mark(Marker::PassOver, "OBJ '" + std::string(word.substr(0, 40)) + "' statements");
    return true;
}

// n numbers (-n: one to n, the rest 0) into the list; what follows them is
// passed over (a vertex's w and colours, a third uv coordinate).
bool ChunkParser::readNumbers(std::string_view line, size_t at, std::vector<double>& list, int n, const char* missing)
{
    const int most = n < 0 ? -n : n;
    for (int k = 0; k < most; ++k) {
        const std::string_view number = nextWord(line, at);
        if (number.empty()) {
            if (n > 0 || k == 0) {
                list.resize(list.size() - static_cast<size_t>(k));
                return fail(missing, line);
            }
            list.push_back(0.0);
            continue;
        }
        double v;
        if (!wordToReal(number, v)) {
            list.resize(list.size() - static_cast<size_t>(k));
            return fail("invalid number", number);
        }
        list.push_back(v);
    }
    if (n == 3 && &list == &out_.vertices && !nextWord(line, at).empty()) mark(Marker::Colours, {});
    return true;
}

bool ChunkParser::readFace(std::string_view line, size_t at)
{
    const size_t first = out_.corners.size();
    for (std::string_view word = nextWord(line, at); !word.empty(); word = nextWord(line, at)) {
        Corner c{};
        // v, v/vt, v//vn or v/vt/vn
        size_t from = 0;
        for (int k = 0; k < 3; ++k) {
            const size_t slash = word.find('/', from);
            const std::string_view part = word.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
            if (!part.empty() || k == 0) {
                long long index = 0;
                if (!wordToInteger(part, index)) {
                    out_.corners.resize(first);
                    return fail("invalid face corner", word);
                }
                c.given[k] = true;
                // 1 on names from the list's start; -1 the last entry so far;
                // 0 names nothing (held as -1 from the start, which fails).
                c.relative[k] = index < 0;
                c.index[k] = index > 0 ? index - 1 : index == 0 ? -1 : index;
            }
            if (slash == std::string_view::npos) break;
            from = slash + 1;
        }
        out_.corners.push_back(c);
    }
    if (out_.corners.size() - first < 3) {
        out_.corners.resize(first);
        mark(Marker::ShortFace, {});
        return true;
    }
    const uint32_t seen[3] = {static_cast<uint32_t>(out_.vertices.size() / 3), static_cast<uint32_t>(out_.uvs.size() / 2),
                              static_cast<uint32_t>(out_.normals.size() / 3)};
    out_.faces.push_back(ObjChunk::Face{static_cast<uint32_t>(first), {seen[0], seen[1], seen[2]}, line_});
    return true;
}

// The current part's own entry for each of the file's entries it uses: OBJ
// numbers vertices across the whole file, each part lists those it names.
class PartEntries {
public:
    // The part's index of entry i, made by add(i) on the part's first use.
    template <typename Add>
    uint32_t of(size_t i, Add add)
    {
        if (i >= part_.size()) {
            part_.resize(i + 1, 0);
            local_.resize(i + 1);
        }
        if (part_[i] != stamp_) {
            part_[i] = stamp_;
            local_[i] = add(i);
        }
        return local_[i];
    }
    // A new part: no entry is its own yet.
    void nextPart() { ++stamp_; }

private:
    std::vector<uint32_t> part_, local_;
    uint32_t stamp_ = 1;
};

// The chunks taken in file order: the lists grow, the faces' indices are
// resolved and checked against what was read before them, and the parts,
// materials and passed-over statements follow.
class ObjJoin {
public:
    ObjJoin(ModelBuilder& model, const ModelFile& file, std::vector<std::string>& mtlFiles)
        : model_(model), file_(file), mtlFiles_(mtlFiles)
    {
    }
    // False after a reported error.
    bool take(const ObjChunk& chunk);

private:
    bool face(const ObjChunk& chunk, const ObjChunk::Face& f, size_t corners);
    bool marker(const Marker& m);
    uint32_t lineOf(uint32_t local) const { return baseLine_ + local; }

    ModelBuilder& model_;
    const ModelFile& file_;
    std::vector<std::string>& mtlFiles_;
    std::vector<Point> vertices_, normals_;
    size_t uvs_ = 0;
    PartEntries partVertices_, partNormals_;
    std::vector<uint32_t> v_, n_, t_;
    uint32_t baseLine_ = 0;  // lines before the chunk
    // The lists' lengths before the chunk.
    size_t before_[3] = {0, 0, 0};
};

bool ObjJoin::take(const ObjChunk& chunk)
{
    before_[vertexList] = vertices_.size();
    before_[uvList] = uvs_;
    before_[normalList] = normals_.size();
    for (size_t k = 0; k + 2 < chunk.vertices.size(); k += 3)
        vertices_.push_back(Point{chunk.vertices[k], chunk.vertices[k + 1], chunk.vertices[k + 2], 0});
    for (size_t k = 0; k + 2 < chunk.normals.size(); k += 3)
        normals_.push_back(Point{chunk.normals[k], chunk.normals[k + 1], chunk.normals[k + 2], 0});
    for (size_t k = 0; k + 1 < chunk.uvs.size(); k += 2) model_.addUv(chunk.uvs[k], chunk.uvs[k + 1]);
    uvs_ += chunk.uvs.size() / 2;
    model_.points += chunk.vertices.size() / 3;
    size_t m = 0;
    for (size_t f = 0; f <= chunk.faces.size(); ++f) {
        for (; m < chunk.markers.size() && chunk.markers[m].face == f; ++m)
            if (!marker(chunk.markers[m])) return false;
        if (f == chunk.faces.size()) break;
        const size_t end = f + 1 < chunk.faces.size() ? chunk.faces[f + 1].firstCorner : chunk.corners.size();
        if (!face(chunk, chunk.faces[f], end)) return false;
    }
    baseLine_ += chunk.lines;
    return true;
}

bool ObjJoin::face(const ObjChunk& chunk, const ObjChunk::Face& f, size_t end)
{
    static const char* const names[3] = {"vertex", "texture coordinate", "normal"};
    static const char* const plural[3] = {"vertices", "texture coordinates", "normals"};
    v_.clear();
    n_.clear();
    t_.clear();
    bool allUv = true, allNormals = true;
    for (size_t c = f.firstCorner; c < end; ++c) {
        const Corner& corner = chunk.corners[c];
        for (int k = 0; k < 3; ++k) {
            if (!corner.given[k]) {
                if (k == uvList) allUv = false;
                if (k == normalList) allNormals = false;
                continue;
            }
            const size_t count = before_[k] + f.seen[k];
            int64_t index = corner.index[k];
            if (corner.relative[k]) index += static_cast<int64_t>(count);
            if (index < 0 || static_cast<uint64_t>(index) >= count || (!corner.relative[k] && corner.index[k] < 0)) {
                const long long written = corner.relative[k] ? corner.index[k] : corner.index[k] + 1;
                printError("Error at line %u: %s index %lld is outside the %zu %s read so far\n", lineOf(f.line),
                           names[k], written, count, plural[k]);
                return false;
            }
            const size_t i = static_cast<size_t>(index);
            if (k == vertexList) v_.push_back(partVertices_.of(i, [&](size_t j) { return model_.addVertex(vertices_[j]); }));
            else if (k == normalList) n_.push_back(partNormals_.of(i, [&](size_t j) { return model_.addNormal(normals_[j]); }));
            else t_.push_back(static_cast<uint32_t>(i));
        }
    }
    model_.addFace(v_.data(), allNormals ? n_.data() : nullptr, allUv ? t_.data() : nullptr, v_.size());
    return true;
}

bool ObjJoin::marker(const Marker& m)
{
    const uint32_t line = lineOf(m.line);
    switch (m.kind) {
    case Marker::Part:
        model_.beginPart(m.text, line);
        partVertices_.nextPart();
        partNormals_.nextPart();
        break;
    case Marker::Material: model_.useMaterial(m.text); break;
    case Marker::Library:
        // One file name with blanks, or several names.
        if (isRegularFile(file_.folder + m.text)) {
            mtlFiles_.push_back(file_.folder + m.text);
        } else {
            size_t at = 0;
            for (std::string_view name = nextWord(m.text, at); !name.empty(); name = nextWord(m.text, at))
                mtlFiles_.push_back(file_.folder + std::string(name));
        }
        break;
    case Marker::PassOver: model_.passOver(m.text, line); break;
    case Marker::Colours: model_.passOver("OBJ vertex weights and colours after x, y and z", line); break;
    case Marker::ShortFace: model_.passOver("OBJ faces of fewer than three corners", line); break;
    case Marker::Error: printError("Error at line %u: %s\n", line, m.text.c_str()); return false;
    }
    return true;
}

// Where chunk boundaries may fall in [begin, end): after a line feed that
// ends a line no backslash continues, about `size` bytes apart. Such a line
// feed always ends a statement, so every chunk parses as the one-thread read
// would parse that stretch: unlike the pieces of scene text, no chunk needs
// a second parse from where the one before ended, and the join only adds
// what came before (lines, list lengths) to what each chunk found.
std::vector<const char*> chunkBounds(const char* begin, const char* end, size_t size)
{
    std::vector<const char*> bounds{begin};
    for (const char* p = begin; static_cast<size_t>(end - p) > size;) {
        const char* cut = p + size;
        for (;;) {
            cut = static_cast<const char*>(std::memchr(cut, '\n', static_cast<size_t>(end - cut)));
            if (!cut) break;
            const char* before = cut > begin && cut[-1] == '\r' ? cut - 1 : cut;
            ++cut;
            if (before == begin || before[-1] != '\\') break;
        }
        if (!cut || cut >= end) break;
        bounds.push_back(cut);
        p = cut;
    }
    bounds.push_back(end);
    return bounds;
}

}  // namespace

bool readObj(InputSource& in, ModelBuilder& model, const ModelFile& file, std::vector<std::string>& mtlFiles)
{
    // A file of another encoding would fail on its first line anyway: say why.
    if (in.ensure(3) >= 2) {
        const char* p = in.cursor();
        if ((p[0] == '\xff' && p[1] == '\xfe') || (p[0] == '\xfe' && p[1] == '\xff')) {
            printError("Error at line 1: the OBJ file is UTF-16 text; convert it to UTF-8 first\n");
            return false;
        }
        if (in.ensure(3) >= 3 && std::memcmp(p, "\xef\xbb\xbf", 3) == 0) in.advance(p + 3, 0);
    }
    ObjJoin join(model, file, mtlFiles);
    const bool parallel = parallelReading.enabled && threadCount() > 1;
    size_t window = std::max<size_t>(parallelReading.blockBytes, 1);
    std::vector<ObjChunk> chunks;
    for (;;) {
        const size_t have = in.ensureWindowOnThreads(window);
        if (have == 0) break;
        const char* start = in.cursor();
        const char* end = in.limit();
        // A window ends after its last line feed, unless the input ends in it;
        // a line longer than the window is taken whole.
        if (have >= window) {
            const char* last = static_cast<const char*>(memrchr(start, '\n', have));
            while (last && last > start && (last[-1] == '\\' || (last[-1] == '\r' && last - 1 > start && last[-2] == '\\')))
                last = static_cast<const char*>(memrchr(start, '\n', static_cast<size_t>(last - start)));
            if (!last) {
                // A line longer than the window: the window grows to hold it.
                window *= 2;
                continue;
            }
            end = last + 1;
        }
        const size_t span = static_cast<size_t>(end - start);
        const size_t chunk = parallel ? std::max(std::min(parallelReading.chunkBytes, span / (4 * threadCount()) + 1),
                                                 parallelReading.minChunkBytes)
                                      : span;
        const std::vector<const char*> bounds = chunkBounds(start, end, std::max<size_t>(chunk, 1));
        const size_t count = bounds.size() - 1;
        chunks.assign(count, ObjChunk{});
        if (count > 1) parallelReading.modelChunks += count;
        runTasks(count, [&](size_t k) { ChunkParser(chunks[k]).parse(bounds[k], bounds[k + 1]); });
        uint32_t lines = 0;
        for (const ObjChunk& c : chunks) {
            if (!join.take(c)) return false;
            lines += c.lines;
        }
        in.advance(end, lines);
        if (have < window) break;  // the input ended in this window
    }
    in.shrinkWindow();
    return true;
}
