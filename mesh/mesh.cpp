// Reading one mesh block of scene text into a Mesh, the degenerate test, the
// status report, and moving normal points into their own group.
#include "mesh/mesh.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/messages.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "mesh/chunked_reading.h"
#include "scene/quick_read.h"
#include "scene/parse.h"

Mesh::Mesh(Encoding encoding) : PointGroup(2, normalGroup), extraCompressed(encoding == Encoding::Strips) {}

bool isDegenerate(const PointRules& rules, const Point& a, const Point& b, const Point& c)
{
    return rules.pointsEqual(a, b) || rules.pointsEqual(a, c) || rules.pointsEqual(b, c);
}

namespace {

// Notes the words of other items the hints after a read that found nothing name.
void noteWord(const Token& token, SeenWords* seen)
{
    if (!seen || token.kind != TokenKind::Keyword) return;
    if (token.text == "triangle" || token.text == "smooth_triangle") seen->triangle = true;
    else if (token.text == "bicubic_patch") seen->patch = true;
    else if (token.text == "mesh" || token.text == "mesh2") seen->mesh = true;
}

// Discards tokens up to a mesh or mesh2 keyword; false at the end of input.
// at: where the keyword began.
bool skipToMeshKeyword(Tokenizer& tokenizer, bool& mesh2, uint64_t& at, SeenWords* seen)
{
    for (;;) {
        const Token& token = tokenizer.peek();
        if (token.kind == TokenKind::EndOfInput) return false;
        noteWord(token, seen);
        bool found = token.kind == TokenKind::Keyword && (token.text == "mesh" || token.text == "mesh2");
        mesh2 = found && token.text == "mesh2";
        at = token.at;
        tokenizer.skip();
        if (found) return true;
    }
}

}  // namespace

bool Mesh::readPov(InputSource& source)
{
    degenerateCount = 0;
    readEnd = ReadEnd::Error;
    // The object modifiers among them: warned about, as they are not applied.
    static const Tokenizer::Keywords keywords = withModifierKeywords(
        {"mesh", "mesh2", "triangle", "smooth_triangle", "vertex_vectors", "normal_vectors", "face_indices",
         "normal_indices", "uv_vectors", "uv_indices", "texture_list", "texture", "bicubic_patch"});
    Tokenizer tokenizer(source, {"{", "}", "<", ">", ","}, keywords);
    tokenizer.skipStrings = true;

    bool read;
    if (settings.ignoreMeshKeyword) {
        read = readMeshItems(tokenizer, 0);
        if (chunked) chunked->finishMesh(*this);
        if (read && triangles.empty()) {
            // -m: the input held no (further) triangle.
            readEnd = ReadEnd::NoMoreMeshes;
            return false;
        }
    } else {
        bool mesh2 = false;
        uint64_t at = 0;
        if (!skipToMeshKeyword(tokenizer, mesh2, at, seen)) {
            readEnd = ReadEnd::NoMoreMeshes;
            return false;
        }
        if (extras) {
            source.endCapture(at, extras->before, &extras->beforeCut);
            extras->line = source.line;
            source.beginCapture();
        }
        if (!expectToken(tokenizer, symbolToken("{"), mesh2 ? "after 'mesh2'" : "after 'mesh'")) return false;
        if (extras) {
            source.endCapture(source.position(), extras->head);
            extras->head.insert(0, mesh2 ? "mesh2" : "mesh");
            extras->body.begin(source);
        }
        read = mesh2 ? readMesh2Items(tokenizer) : readMeshItems(tokenizer, 1);
        if (chunked) chunked->finishMesh(*this);
        if (read && extras) {
            // The items of every branch are read: say so, it changes the model.
            if (!extras->body.directiveAmongItems.empty())
                printStatus("Warning: '%s' among the items of the %s block at line %u is not evaluated: the items "
                            "of every branch are read%s\n",
                            extras->body.directiveAmongItems.c_str(), mesh2 ? "mesh2" : "mesh", extras->line,
                            extras->keep ? ", and the directive is written after them" : "");
            extras->finish(triangles.size());
            extras->kinds |= statementKinds(extras->body.leading) | statementKinds(extras->body.statements);
            if (extras->body.truncated) extras->kinds |= keptStatements;
            // The text after the block, up to the next one, begins here.
            source.beginCapture(extras->keep ? SIZE_MAX : BlockExtras::sortedBytes);
        }
    }
    if (!read) {
        textCaches_.reset();
        return false;
    }
    return finishRead();
}

bool Mesh::finishRead()
{
    textCaches_.reset();
    if (settings.normalize) normalizeNormals();
    printReport();
    if (triangles.empty()) {
        readEnd = ReadEnd::EmptyBlock;
        return false;
    }
    if (settings.optimizeNormals) optimize();
    finishReading();
    readEnd = ReadEnd::Mesh;
    return true;
}

bool Mesh::readMeshItems(Tokenizer& tokenizer, int64_t depth)
{
    ModifierWarnings modifiers("mesh");
    InputSource& in = *tokenizer.source;
    BlockText* text = extras && !settings.ignoreMeshKeyword ? &extras->body : nullptr;
    // The item whose keyword ends at the cursor ends the text before it.
    auto itemBefore = [&](size_t keyword) {
        if (text) text->item(in, in.position() - keyword);
    };
    auto itemAfter = [&] {
        if (text) text->begin(in);
    };
    // An item inside a block nested in the mesh block (a clipped_by's own
    // mesh, say) is read as one of the mesh block's: say so, once.
    bool nestedWarned = false;
    auto checkNesting = [&](uint32_t line) {
        if (depth <= 1 || nestedWarned || settings.ignoreMeshKeyword) return;
        nestedWarned = true;
        printStatus("Warning at line %u: a triangle inside a block nested in the mesh block is read as an item "
                    "of the mesh block\n",
                    line);
    };
    for (;;) {
        // Where the parallel reader parsed the items ahead, they are taken whole.
        if (chunked && chunked->join(tokenizer, *this)) {
            checkNesting(chunked->joinedLine);
            continue;
        }
        // Most items are plain triangles: their keyword is taken without a token.
        if (takeWord(tokenizer, "smooth_triangle")) {
            checkNesting(in.line);
            itemBefore(std::strlen("smooth_triangle"));
            if (!readSmoothTriangle(tokenizer)) return false;
            itemAfter();
            continue;
        }
        if (takeWord(tokenizer, "triangle")) {
            checkNesting(in.line);
            itemBefore(std::strlen("triangle"));
            if (!readTriangle(tokenizer)) return false;
            itemAfter();
            continue;
        }
        Token token = tokenizer.next();
        if (token.kind == TokenKind::EndOfInput) {
            if (settings.ignoreMeshKeyword) return true;
            printError("Error at line %u: mesh block not closed at the end of the input\n",
                       tokenizer.source->line);
            return false;
        }
        if (token.kind == TokenKind::Symbol) {
            if (token.text == "{") {
                ++depth;
            } else if (token.text == "}") {
                if (depth == 0) {
                    printError("Error: Unmatched '}' found at line %u\n", tokenizer.source->line);
                    return false;
                }
                if (--depth == 0 && !settings.ignoreMeshKeyword) {
                    if (text) text->end(in, token.at);
                    return true;
                }
            }
        } else if (token.kind == TokenKind::Keyword) {
            noteWord(token, seen);
            if (token.text == "triangle") {
                checkNesting(in.line);
                if (text) text->item(in, token.at);
                if (!readTriangle(tokenizer)) return false;
                itemAfter();
            } else if (token.text == "smooth_triangle") {
                checkNesting(in.line);
                if (text) text->item(in, token.at);
                if (!readSmoothTriangle(tokenizer)) return false;
                itemAfter();
            } else if (depth == 1 && !settings.ignoreMeshKeyword) {
                modifiers.warn(token, tokenizer.source->line);
            }
        }
    }
}

bool Mesh::readTriangle(Tokenizer& tokenizer)
{
    return readCorners(tokenizer, 3, "after 'triangle'");
}

bool Mesh::readSmoothTriangle(Tokenizer& tokenizer)
{
    return readCorners(tokenizer, 6, "after 'smooth_triangle'");
}

// The '>' that closes a vector text short enough to be remembered, among the
// buffered bytes from p on; null when there is none.
static const char* findClose(const char* p, const char* limit)
{
    size_t reach = std::min(TextCache::maxText + 1, static_cast<size_t>(limit - p));
    return static_cast<const char*>(std::memchr(p, '>', reach));
}

bool Mesh::readCornersQuickly(Tokenizer& tokenizer, Corner* corners, int n)
{
    // The spelling readPlainVectors takes, with each text looked up first.
    const int step = n == 6 ? 2 : 1;
    const char* const limit = tokenizer.source->limit();
    return readPlainList(tokenizer, n, [&](int i, const char* text, uint32_t& lines) -> const char* {
        Corner& c = corners[i];
        const char* close = findClose(text, limit);
        c.known = nullptr;
        c.length = close ? static_cast<size_t>(close - text) : TextCache::maxText + 1;
        if (c.length <= TextCache::maxText) {
            c.hash = TextCache::hashOf(text, c.length);
            c.known = textCaches_[static_cast<size_t>(i % step)].find(text, c.length, c.hash);
        }
        if (c.known) {
            c.x = c.known->x;
            c.y = c.known->y;
            c.z = c.known->z;
            return close + 1;
        }
        double v[3];
        const uint32_t linesBefore = lines;
        const char* end = scanVector(text, '>', v, lines);
        if (!end) return nullptr;
        c.x = v[0];
        c.y = v[1];
        c.z = v[2];
        c.text = text;
        // A remembered text is taken without a scan, so it must be the whole
        // vector and hold no line feed.
        if (end - 1 != close || lines != linesBefore) c.length = TextCache::maxText + 1;
        return end;
    });
}

bool Mesh::readCorners(Tokenizer& tokenizer, int n, const char* context)
{
    static const Token open = symbolToken("{");
    if (!takeSymbolChar(tokenizer, '{') && !expectToken(tokenizer, open, context)) return false;
    Point entries[6];
    Corner corners[6];
    bool quick = textCaches_ && readCornersQuickly(tokenizer, corners, n);
    if (quick) {
        for (int i = 0; i < n; ++i) entries[i] = Point{corners[i].x, corners[i].y, corners[i].z, 0};
    } else if (!readVectorList(tokenizer, entries, n)) {
        return false;
    }
    const size_t face = storeTriangle(entries, n, quick ? corners : nullptr);
    if (takeSymbolChar(tokenizer, '}')) return true;
    if (extras && !settings.ignoreMeshKeyword) return readTail(tokenizer, face);
    if (!skipBlock(tokenizer, 1, '{', '}')) {
        printError("Missing '}'\n");
        return false;
    }
    return true;
}

size_t Mesh::addTriangle(const Point* entries, int n)
{
    assert(n == 3 || n == 6);
    Point rounded[6];
    for (int i = 0; i < n; ++i) {
        rounded[i] = entries[i];
        if (rules().rounding) rules().roundPoint(rounded[i]);
    }
    return storeTriangle(rounded, n, nullptr);
}

size_t Mesh::storeTriangle(const Point* entries, int n, const Corner* quick)
{
    bool smooth = n == 6;
    int step = smooth ? 2 : 1;
    // A smooth item's entries alternate vertex and normal.
    auto groupOf = [&](int i) { return i % step == 0 ? vertexGroup : normalGroup; };
    for (int i = 0; i < n; ++i) {
        if (!quick || !quick[i].known) groups[static_cast<size_t>(groupOf(i))].prefetch(entries[i]);
    }
    const bool degenerate = !settings.keepDegenerate && isDegenerate(rules(), entries[0], entries[step], entries[2 * step]);
    const size_t face = degenerate ? BlockExtras::none : facesRead++;
    if (degenerate) {
        ++degenerateCount;
    } else if (chunked) {
        chunked->addTriangle(*this, entries, n);
    } else {
        Triangle t;
        t.smooth = smooth;
        Point** slots[6] = {&t.vertices[0], &t.normals[0], &t.vertices[1], &t.normals[1], &t.vertices[2], &t.normals[2]};
        // Under an epsilon the corners' tree searches go side by side; each
        // serves unless an earlier corner changed its group.
        PointSet::Search ahead[6];
        const bool searched = !rules().exact();
        if (searched) {
            int groupIds[6];
            for (int i = 0; i < n; ++i) groupIds[i] = groupOf(i);
            searchAhead(entries, groupIds, static_cast<size_t>(n), ahead);
        }
        for (int i = 0; i < n; ++i) {
            const int group = groupOf(i);
            Point*& slot = *slots[smooth ? i : 2 * i];
            if (quick && quick[i].known) {
                slot = quick[i].known;
                continue;
            }
            slot = addPoint(entries[i], group, searched ? &ahead[i] : nullptr);
            if (quick) textCaches_[static_cast<size_t>(group)].remember(quick[i].text, quick[i].length, quick[i].hash, slot);
        }
        triangles.push_back(t);
        if (smooth) ++smoothCount;
        // Repeated corners are found by their text once a block is large
        // enough to repay the cache; exact points only, as read.
        if (!textCaches_ && triangles.size() == 256 && !rules().rounding && rules().exact())
            textCaches_ = std::make_unique<TextCache[]>(2);
    }
    return face;
}

bool Mesh::readTail(Tokenizer& tokenizer, size_t face)
{
    InputSource& in = *tokenizer.source;
    // The item's closing brace already held: nothing follows the corners.
    if (isSymbol(tokenizer.lookahead, '}')) {
        tokenizer.skip();
        return true;
    }
    // A held token has left the stream: its text goes first, and the capture
    // begins right after it.
    std::string text = tokenizer.lookahead.kind != TokenKind::None ? tokenizer.lookahead.text : std::string();
    std::string rest;
    in.beginCapture(extras->keep ? SIZE_MAX : BlockExtras::sortedBytes);
    if (!skipBlock(tokenizer, 1, '{', '}')) {
        in.endCapture(in.position(), rest);
        printError("Missing '}'\n");
        return false;
    }
    in.endCapture(in.position() - 1, rest);  // without the closing brace
    text += rest;
    extras->kinds |= tailKinds(text);
    if (!extras->keep || face == BlockExtras::none) return true;
    const TriangleTail tail = parseTriangleTail(text);
    if (tail.hasUv) {
        uint32_t uv[3];
        for (int k = 0; k < 3; ++k) uv[k] = extras->uvIndex(tail.uv[k]);
        extras->setFaceUvs(face, uv);
    }
    if (tail.textures > 0) {
        uint32_t t[3] = {BlockExtras::none, BlockExtras::none, BlockExtras::none};
        if (tail.textures == 1) t[0] = extras->textureIndex(tail.texture[0]);
        else
            for (int k = 0; k < 3; ++k) t[k] = extras->textureIndex("texture{" + tail.texture[k] + "}");
        extras->setFaceTextures(face, t);
    }
    return true;
}

void Mesh::printReport()
{
    if (triangles.empty()) {
        printStatus("Empty mesh block found\n");
        return;
    }
    printStatus("Found mesh with ");
    uint32_t flat = flatCount();
    if (flat > 0) printStatus("%u triangles", flat);
    if (smoothCount > 0) {
        if (flat > 0) printStatus(", ");
        printStatus("%u smooth triangles", smoothCount);
    }
    printStatus(" and %u points.\n", pointCount);
    if (degenerateCount > 0) printStatus("%u degenerate triangles ignored.\n", degenerateCount);
}

bool Mesh::separateNormalsQuickly()
{
    if (!partsGroup(vertexGroup, normalGroup)) return false;
    // Marks: 1 = serves as a vertex, 2 = only a normal (moves), 5 = both
    // (copied). A normal with a NaN coordinate equals no other point, not even
    // itself: the step-by-step path deals with it. Triangles share points, so
    // the marks are stored atomically; every store to a point in a pass
    // writes the same value, so the marks do not depend on the threads.
    constexpr int32_t vertexMark = 1, moveMark = 2, copyMark = 5;
    auto mark = [](Point* p, int32_t value) { std::atomic_ref<int32_t>(p->index).store(value, std::memory_order_relaxed); };
    auto markOf = [](Point* p) { return std::atomic_ref<int32_t>(p->index).load(std::memory_order_relaxed); };
    setGroupIndices(vertexGroup, 0);
    std::atomic<bool> nanNormal = false;
    overPieces(triangles.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const Triangle& t = triangles[i];
            for (Point* v : t.vertices) mark(v, vertexMark);
            if (!t.smooth) continue;
            for (const Point* n : t.normals)
                if (hasNaN(*n)) nanNormal = true;
        }
    });
    if (nanNormal) {
        setGroupIndices(vertexGroup, 0);
        return false;
    }
    overPieces(triangles.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const Triangle& t = triangles[i];
            if (!t.smooth) continue;
            for (Point* n : t.normals) {
                int32_t was = markOf(n);
                mark(n, was == vertexMark || was == copyMark ? copyMark : moveMark);
            }
        }
    });
    std::vector<Point*> copies;
    partGroup(vertexGroup, normalGroup, moveMark, copyMark, copies);
    overPieces(triangles.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            Triangle& t = triangles[i];
            if (!t.smooth) continue;
            for (Point*& n : t.normals)
                if (n->index < 0) n = copies[static_cast<size_t>(-1 - n->index)];
        }
    });
    // The marks the step-by-step path leaves, copies included.
    for (Point* p : groups[vertexGroup])
        if (p->index < 0) p->index = vertexMark;
    for (Point* p : copies) p->index = vertexMark;
    ++normalsSeparatedQuickly;
    updateLimits();
    return true;
}

void Mesh::separateNormals()
{
    if (separatesQuickly && separateNormalsQuickly()) return;
    // Marks: 2 = already a normal point (group 1), 1 = serves as a vertex,
    // 3 = left group 0 for an equal point of group 1 (possible under -e): it is
    // in no group any more, so every triangle naming it must take that point.
    // Vertices always lie in group 0, so the marks never meet on one point.
    for (Point* p : groups[normalGroup]) p->index = 2;
    for (const Triangle& t : triangles)
        for (Point* v : t.vertices) v->index = 1;
    std::unordered_map<Point*, Point*> replaced;
    for (Triangle& t : triangles) {
        if (!t.smooth) continue;
        for (Point*& normal : t.normals) {
            if (normal->index == 1) {
                normal = addPoint(*normal, normalGroup);
            } else if (normal->index == 3) {
                normal = replaced.at(normal);
            } else if (normal->index != 2) {
                Point* placed = movePoint(normal, vertexGroup, normalGroup);
                if (placed != normal) {
                    normal->index = 3;
                    replaced.emplace(normal, placed);
                }
                placed->index = 2;
                normal = placed;
            }
        }
    }
    updateLimits();
}

FreshPages::FreshPages(std::vector<Triangle>& triangles, size_t n)
    : begin_(reinterpret_cast<char*>(triangles.data() + triangles.size())),
      bytes_(n > triangles.size() ? (n - triangles.size()) * sizeof(Triangle) : 0)
{
    assert(triangles.capacity() >= n);
}

void FreshPages::touch(size_t k) const
{
    constexpr size_t page = 4096;
    char* end = begin_ + std::min(bytes_, (k + 1) * piece);
    for (char* b = begin_ + k * piece; b < end; b += page) *b = 0;
}

void growTriangles(std::vector<Triangle>& triangles, size_t n)
{
    if (n > triangles.size() && threadCount() > 1) {
        if (triangles.capacity() < n) triangles.reserve(n);
        const FreshPages fresh(triangles, n);
        if (fresh.pieces() >= 4) runTasks(fresh.pieces(), [&](size_t k) { fresh.touch(k); });
    }
    triangles.resize(n);
}

void Mesh::listLargeBlocks(std::vector<SpentBlock>& out)
{
    PointGroup::listLargeBlocks(out);
    addSpentBlock(out, triangles.data(), triangles.capacity() * sizeof(Triangle));
}
