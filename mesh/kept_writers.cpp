// -k: a block written back in place of the one read, as mesh or as mesh2, with
// its uv, its per-face textures and its other statements after the geometry.
#include "base/messages.h"
#include "mesh/mesh.h"

#include <string>
#include <string_view>

namespace {

// Sets how many entries stand on a line in the point lists, the uv list and the index lists alike;
// it shapes the text only, not the model.
constexpr unsigned entriesPerLine = 4;

// Whether every texture the faces use can stand in a mesh triangle, which
// takes `texture { T }` of a texture identifier T only.
bool meshCanName(const BlockExtras& e)
{
    // Goes by the faces, not the texture list: a texture that no face uses may have no identifier
    // and does not force mesh2.
    for (uint32_t t : e.faceTextures)
        if (t != BlockExtras::none && textureIdentifier(e.textures[t]).empty()) return false;
    return true;
}

// The text passed as before closes the previous vector and opens this one ("><"), so the caller
// writes the last '>' itself.
void writeCorner(TextOutput& out, const char* before, const Point* p)
{
    out << before << p->x << ',' << p->y << ',' << p->z;
}

// "<i,j,k>" for each face, texture indices after it where it has them, four a line.
template <typename Entry>
void writeEntries(TextOutput& out, size_t n, Entry entry)
{
    for (size_t f = 0; f < n; ++f) {
        entry(f);
        // With six entries the line feed comes after the fourth, and the closing brace the caller
        // writes follows the sixth on its line.
        if ((f + 1) % entriesPerLine == 0) out << '\n';
    }
}

void writeTriple(TextOutput& out, uint32_t a, uint32_t b, uint32_t c)
{
    out << '<' << a << ',' << b << ',' << c << '>';
}

}  // namespace

// Needs extras to be set. Per-face data is found at 3 * face in faceUvs and faceTextures, so both
// must run parallel to triangles whenever they are not empty.
bool Mesh::writeKept(TextOutput& out, bool mesh2)
{
    BlockExtras& e = *extras;
    if (!mesh2 && !meshCanName(e)) {
        printStatus("The block at line %u is written as mesh2: its texture_list holds textures that a mesh "
                    "triangle cannot name\n",
                    e.line);
        // Only the local argument changes, so everything below, the leading text included, takes
        // the mesh2 path for this block.
        mesh2 = true;
    }
    const bool uv = !e.faceUvs.empty();
    const bool textured = !e.faceTextures.empty();
    // What stood before the first item (a #local the items use) stays before them.
    auto leading = [&] {
        if (!e.body.leading.empty()) out << e.body.leading << '\n';
    };
    if (!mesh2) {
        out << "mesh{\n";
        leading();
        // Without uv or textures on the faces, the ordinary triangle writer serves.
        if (!e.perFace()) {
            writeTriangles(out);
        } else {
            for (size_t i = 0; i < triangles.size(); ++i) {
                const Triangle& t = triangles[i];
                writeCorner(out, t.smooth ? " smooth_triangle{<" : " triangle{<", t.vertices[0]);
                // Corner 0 went out with the keyword, so the loop adds only its normal. A smooth
                // item comes out as v0, n0, v1, n1, v2, n2, a flat one as v0, v1, v2.
                for (int k = 0; k < 3; ++k) {
                    if (k > 0) writeCorner(out, "><", t.vertices[k]);
                    if (t.smooth) writeCorner(out, "><", t.normals[k]);
                }
                out << '>';
                // The first of the three indices speaks for the face: none there means that the
                // face has no uv at all.
                const uint32_t* u = uv ? &e.faceUvs[3 * i] : nullptr;
                if (u && u[0] != BlockExtras::none)
                    out << " uv_vectors " << e.uvs[u[0]] << ',' << e.uvs[u[1]] << ',' << e.uvs[u[2]];
                const uint32_t* x = textured ? &e.faceTextures[3 * i] : nullptr;
                if (x && x[0] != BlockExtras::none) {
                    // One texture for the whole face is stored as {i, none, none} and written in
                    // full. Three indices are one texture per corner, written as bare identifiers;
                    // meshCanName has made sure that none of these is empty.
                    if (x[1] == BlockExtras::none) {
                        out << ' ' << e.textures[x[0]];
                    } else {
                        out << " texture_list{" << textureIdentifier(e.textures[x[0]]) << ' '
                            << textureIdentifier(e.textures[x[1]]) << ' ' << textureIdentifier(e.textures[x[2]])
                            << '}';
                    }
                }
                out << "}\n";
            }
        }
    } else {
        const bool smooth = smoothCount > 0;
        const bool mixed = smooth && flatCount() > 0;
        const size_t n = triangles.size();
        if (smooth) {
            // Every normal needs a point of the normal list.
            setGroupIndices(vertexGroup, 0);
            // separateNormals uses the index field for its marks. A 3 left over from earlier use
            // would look like a point already replaced, and the lookup for it would fail, so both
            // groups start from 0.
            setGroupIndices(normalGroup, 0);
            separateNormals();
        }
        out << "mesh2{\n";
        leading();
        out << "vertex_vectors{";
        writePointList(out, "<>", vertexGroup, entriesPerLine);
        out << "}\n";
        if (smooth) {
            out << "normal_vectors{";
            writePointList(out, "<>", normalGroup, entriesPerLine);
            out << "}\n";
        }
        // A face without uv takes <0,0> at each corner, as POV-Ray gives a mesh
        // triangle without uv_vectors.
        uint32_t noUv = static_cast<uint32_t>(e.uvs.size());
        if (uv) {
            bool missing = false;
            // One face without uv is enough to need the extra entry, so the scan stops at the
            // first.
            for (size_t f = 0; f < n && !missing; ++f) missing = e.faceUvs[3 * f] == BlockExtras::none;
            // The bool adds 0 or 1. With 5 uv values and a face without any, 6 are written, and
            // noUv (5) is the index of the <0,0> at the end.
            const size_t count = e.uvs.size() + missing;
            out << "uv_vectors{" << static_cast<uint64_t>(count) << ",\n";
            for (size_t k = 0; k < count; ++k) {
                out << (k < e.uvs.size() ? std::string_view(e.uvs[k]) : std::string_view("<0,0>"));
                if (k + 1 < count) out << ',';
                if ((k + 1) % entriesPerLine == 0) out << '\n';
            }
            out << "}\n";
        }
        if (textured) {
            out << "texture_list{" << static_cast<uint64_t>(e.textures.size()) << ",\n";
            // The list is written whole and in order, unused textures too, because the faces name
            // textures by their position in it.
            for (const std::string& t : e.textures) out << t << '\n';
            out << "}\n";
        }
        out << "face_indices{" << static_cast<uint64_t>(n) << ",\n";
        // Texture indices, or flat faces among smooth ones, take the loop over triangles. The
        // normal and uv entries below belong to faces by position, so those loops keep the same
        // order.
        if (!textured && !mixed) {
            writeFaceList(out, false);
        } else {
            writeEntries(out, n, [&](size_t f) {
                const Triangle& t = triangles[f];
                writeTriple(out, static_cast<uint32_t>(t.vertices[0]->index),
                            static_cast<uint32_t>(t.vertices[1]->index), static_cast<uint32_t>(t.vertices[2]->index));
                const uint32_t* x = textured ? &e.faceTextures[3 * f] : nullptr;
                // A face without a texture ends after its triple. Otherwise {4, none, none} gives
                // "<a,b,c>,4", and {4, 5, 6} gives "<a,b,c>,4,5,6".
                if (!x || x[0] == BlockExtras::none) return;
                out << ',' << x[0];
                if (x[1] != BlockExtras::none) out << ',' << x[1] << ',' << x[2];
            });
        }
        out << "}\n";
        if (smooth) {
            out << "normal_indices{" << static_cast<uint64_t>(n) << ",\n";
            if (!mixed) {
                writeFaceList(out, true);
            } else {
                // A face whose three normal indices are one is flat to POV-Ray.
                writeEntries(out, n, [&](size_t f) {
                    const Triangle& t = triangles[f];
                    // Index 0 exists, since this branch needs at least one smooth triangle and so
                    // a normal. The entry cannot be left out: the count is n, and later entries
                    // would move to the wrong faces.
                    if (!t.smooth) writeTriple(out, 0, 0, 0);
                    else
                        writeTriple(out, static_cast<uint32_t>(t.normals[0]->index),
                                    static_cast<uint32_t>(t.normals[1]->index),
                                    static_cast<uint32_t>(t.normals[2]->index));
                });
            }
            out << "}\n";
        }
        if (uv) {
            out << "uv_indices{" << static_cast<uint64_t>(n) << ",\n";
            writeEntries(out, n, [&](size_t f) {
                const uint32_t* u = &e.faceUvs[3 * f];
                // Reaching noUv means that the scan above found a missing uv, so the list holds
                // its extra entry.
                if (u[0] == BlockExtras::none) writeTriple(out, noUv, noUv, noUv);
                else writeTriple(out, u[0], u[1], u[2]);
            });
            out << "}\n";
        }
    }
    if (!e.body.statements.empty()) out << e.body.statements << '\n';
    // No line feed follows the brace; whatever is written next starts right after it.
    out << '}';
    return true;
}
