// Building the parts of a model file read from another program: each part's
// lists made into a mesh as a mesh2 block's are, its uv and materials beside.
#include "mesh/model_builder.h"

#include <cassert>
#include <cmath>

#include "base/messages.h"
#include "base/parallel.h"
#include "base/settings.h"

// Gathers one part's points and faces in lists_, with the uv and material of each face beside
// them, and makes a mesh of them when the part ends. A part is opened by beginPart, or unnamed by
// the first vertex, normal or face; it ends at the next beginPart or at finish, both through
// finishPart. Vertex and normal indices count from 0 again in each part, while the uv table, the
// materials and the material in use run on across parts. Points must be added before the faces
// that name them.
void ModelBuilder::beginPart(std::string_view name, uint32_t line)
{
    finishPart();
    current_ = ModelPart{};
    current_.name = std::string(name);
    current_.line = line;
    current_.mesh = std::make_unique<Mesh>(Encoding::Indices);
    if (keep_) {
        current_.mesh->extras = std::make_unique<BlockExtras>(true);
        current_.mesh->extras->line = line;
    }
    lists_ = Mesh2Lists{};
    smoothFaces_ = flatFaces_ = 0;
    normals_ = Normals::None;
    faceUvs_.clear();
    faceMaterials_.clear();
    anyUv_ = anyMaterial_ = false;
    // A new stamp makes every uvPart_ slot stale at once, so the table needs no clearing between
    // parts.
    ++partStamp_;
    open_ = true;
}

void ModelBuilder::useMaterial(std::string_view name)
{
    if (name.empty()) {
        material_ = none;
        return;
    }
    // The size before the emplace is the index a new name gets; a known name keeps its old one.
    // Names a, b, a give 0, 1, 0 and leave two materials.
    auto [at, added] = materialIndex_.emplace(std::string(name), static_cast<uint32_t>(materials.size()));
    if (added) materials.emplace_back(name);
    material_ = at->second;
}

uint32_t ModelBuilder::addUv(double u, double v)
{
    uvs_.emplace_back(u, v);
    return static_cast<uint32_t>(uvs_.size() - 1);
}

namespace {

uint32_t addEntry(VectorList& list, Point p, const PointRules& rules)
{
    if (rules.rounding) rules.roundPoint(p);
    list.entries.push_back(VectorEntry{p.x, p.y, p.z});
    return static_cast<uint32_t>(list.entries.size() - 1);
}

void push3(std::deque<uint32_t>& list, const uint32_t v[3])
{
    list.push_back(v[0]);
    list.push_back(v[1]);
    list.push_back(v[2]);
}

}  // namespace

uint32_t ModelBuilder::addVertex(const Point& p)
{
    if (!open_) beginPart({}, 0);
    return addEntry(lists_.vertices, p, current_.mesh->rules());
}

uint32_t ModelBuilder::addNormal(const Point& p)
{
    if (!open_) beginPart({}, 0);
    return addEntry(lists_.normals, p, current_.mesh->rules());
}

// Gives the part's own number for a model uv, writing its text into the extras on first use. Uvs
// 7, 3, 7 in a new part give 0, 1, 0. It needs the extras, so addTriangle calls it only under
// keep_.
uint32_t ModelBuilder::localUv(uint32_t global)
{
    assert(global < uvs_.size());
    BlockExtras& e = *current_.mesh->extras;
    // The part's entry of each model entry, valid where the stamp is the part's.
    if (uvPart_.size() < uvs_.size()) {
        // New slots hold 0, which no part has as its stamp, since beginPart raises it to at least
        // 1 first.
        uvPart_.resize(uvs_.size(), 0);
        uvLocal_.resize(uvs_.size());
    }
    const bool added = uvPart_[global] != partStamp_;
    if (added) {
        uvPart_[global] = partStamp_;
        uvLocal_[global] = static_cast<uint32_t>(e.uvs.size());
        char text[80];
        char* p = text;
        *p++ = '<';
        p = formatNumber(p, uvs_[global].first);
        *p++ = ',';
        p = formatNumber(p, uvs_[global].second);
        *p++ = '>';
        e.uvs.emplace_back(text, static_cast<size_t>(p - text));
    }
    return uvLocal_[global];
}

// Appends one face to the lists but leaves lists_.faces.entries to addFace: in here the count is
// still that of the earlier faces, and all the filling up below relies on it.
void ModelBuilder::addTriangle(const uint32_t v[3], const uint32_t* n, const uint32_t* uv)
{
    assert(v[0] < lists_.vertices.entries.size() && v[1] < lists_.vertices.entries.size() &&
           v[2] < lists_.vertices.entries.size());
    // A NaN y marks an entry the lists have stored as a point: faces name
    // only entries of numbers (a reader checks those it cannot rule out).
    assert(!std::isnan(lists_.vertices.entries[v[0]].y) && !std::isnan(lists_.vertices.entries[v[1]].y) &&
           !std::isnan(lists_.vertices.entries[v[2]].y));
    static const uint32_t flat[3] = {none, none, none};
    // Each face's normal indices are kept only once the faces need them:
    // while all are flat none are (an STL's), and while all are smooth with
    // the normals of their vertices' numbers (a PLY's, an OBJ's v//v) the
    // face indices name them, as in a mesh2 block without normal_indices.
    // The first face that breaks the pattern writes out the ones before it.
    const bool follows = n && n[0] == v[0] && n[1] == v[1] && n[2] == v[2];
    const size_t before = lists_.faces.entries;
    if (normals_ == Normals::None && n && before > 0) {
        // Two flat faces before the first smooth one get six none entries here, so that face f's
        // normals stay at 3 * f.
        for (size_t f = 0; f < before; ++f) push3(lists_.normalIndices.indices, flat);
        normals_ = Normals::Own;
    } else if (normals_ == Normals::Follow && !follows && before > 0) {
        // Copied before this face's vertices are appended, so the copy covers just the earlier
        // faces.
        lists_.normalIndices.indices = lists_.faces.indices;
        normals_ = Normals::Own;
    } else if (before == 0) {
        normals_ = !n ? Normals::None : follows ? Normals::Follow : Normals::Own;
    }
    push3(lists_.faces.indices, v);
    if (normals_ == Normals::Own) push3(lists_.normalIndices.indices, n ? n : flat);
    ++(n ? smoothFaces_ : flatFaces_);
    if (uv) ++uvFaces;
    if (!keep_) return;
    const size_t face = lists_.faces.entries;
    if (uv && !anyUv_) {
        anyUv_ = true;
        // Earlier faces had no uv: if the third face is the first with one, face is 2 and six none
        // entries go before its own.
        faceUvs_.assign(3 * face, none);
    }
    if (anyUv_) {
        for (int k = 0; k < 3; ++k) faceUvs_.push_back(uv ? localUv(uv[k]) : none);
    }
    if (material_ != none && !anyMaterial_) {
        anyMaterial_ = true;
        faceMaterials_.assign(face, none);
    }
    if (anyMaterial_) faceMaterials_.push_back(material_);
}

void ModelBuilder::addFace(const uint32_t* v, const uint32_t* n, const uint32_t* uv, size_t corners)
{
    if (!open_) beginPart({}, 0);
    // Five corners give (0,1,2), (0,2,3) and (0,3,4). Fewer than three give no triangle, and k + 1
    // < corners holds for 0 corners too, where corners - 1 would wrap.
    for (size_t k = 1; k + 1 < corners; ++k) {
        const uint32_t tv[3] = {v[0], v[k], v[k + 1]};
        const uint32_t tn[3] = {n ? n[0] : 0, n ? n[k] : 0, n ? n[k + 1] : 0};
        const uint32_t tu[3] = {uv ? uv[0] : 0, uv ? uv[k] : 0, uv ? uv[k + 1] : 0};
        addTriangle(tv, n ? tn : nullptr, uv ? tu : nullptr);
        ++lists_.faces.entries;
    }
}

void PassedKinds::add(const std::string& kind, uint32_t line, uint64_t times, const char* further)
{
    auto found = index_.find(kind);
    if (found == index_.end()) {
        const std::string& named = kinds_.size() < mostKinds ? kind : std::string(further);
        // Once the kinds are full, the first new one adds `further` to kinds_; later ones find
        // that name in the index and get its position, so nothing is appended.
        found = index_.emplace(named, kinds_.size()).first;
        if (found->second == kinds_.size()) kinds_.push_back(Kind{named, line, 0});
        if (named != kind) index_.emplace(kind, found->second);
    }
    kinds_[found->second].times += times;
}

void ModelBuilder::passOver(const std::string& kind, uint32_t line, uint64_t times, const char* further)
{
    passed_.add(kind, line, times, further);
}

// A part with both sorts of faces has always reached Normals::Own, so normalIndices holds three
// entries for every face, all none for a flat one; testing the first is enough.
void ModelBuilder::addMixed(Mesh& mesh)
{
    std::deque<uint32_t>& faces = lists_.faces.indices;
    std::deque<uint32_t>& normals = lists_.normalIndices.indices;
    for (size_t f = 0; f < lists_.faces.entries; ++f) {
        Point entries[6];
        const bool smooth = normals[3 * f] != none;
        for (size_t k = 0; k < 3; ++k) {
            const Point vertex = pointOf(lists_.vertices.entries[faces[3 * f + k]]);
            if (smooth) {
                entries[2 * k] = vertex;
                entries[2 * k + 1] = pointOf(lists_.normals.entries[normals[3 * f + k]]);
            } else {
                entries[k] = vertex;
            }
        }
        mesh.addTriangle(entries, smooth ? 6 : 3);
    }
}

void ModelBuilder::finishPart()
{
    // A part already closed is left alone, so finish may follow with no part open.
    if (!open_) return;
    open_ = false;
    const size_t faces = lists_.faces.entries;
    // A part without faces (a group name and nothing after it) is no mesh.
    if (faces == 0) return;
    Mesh& mesh = *current_.mesh;
    // The faces -d drops, before the lists' entries become points.
    std::vector<bool> kept;
    // Left empty when no uv or material list has to be thinned; the tests of kept.empty() below
    // rely on that.
    if (!settings.keepDegenerate && (anyUv_ || anyMaterial_)) {
        kept.resize(faces);
        auto v = lists_.faces.indices.begin();
        for (size_t f = 0; f < faces; ++f, v += 3) kept[f] = !isDegenerateFace(mesh.rules(), lists_.vertices, v);
    }
    if (smoothFaces_ > 0 && flatFaces_ > 0) {
        addMixed(mesh);
    } else {
        lists_.vertices.given = true;
        lists_.faces.given = true;
        lists_.normals.given = smoothFaces_ > 0;
        lists_.normalIndices.given = smoothFaces_ > 0 && normals_ == Normals::Own;
        lists_.normalIndices.entries = lists_.normalIndices.given ? faces : 0;
        if (!lists_.normalIndices.given) std::deque<uint32_t>().swap(lists_.normalIndices.indices);
        addListedFaces(mesh, lists_, threadCount() > 1);
    }
    lists_ = Mesh2Lists{};
    if (mesh.extras) {
        BlockExtras& e = *mesh.extras;
        if (anyUv_) e.faceUvs = std::move(faceUvs_);
        // The uv indices must be in the extras by now, to be thinned with the faces.
        if (!kept.empty()) e.keepFaces(kept);
        e.finish(mesh.triangles.size());
    }
    if (anyMaterial_) {
        current_.faceMaterials = std::move(faceMaterials_);
        if (!kept.empty()) {
            size_t to = 0;
            for (size_t f = 0; f < faces; ++f)
                if (kept[f]) current_.faceMaterials[to++] = current_.faceMaterials[f];
            current_.faceMaterials.resize(to);
        }
    }
    // A mesh for which finishRead returns false never reaches parts_.
    if (!mesh.finishRead()) return;
    parts_.push_back(std::move(current_));
}

// The last part has no beginPart after it to close it, so it is finished here. The parts are moved
// out, so this is called once, at the end of the read.
std::vector<ModelPart> ModelBuilder::finish()
{
    finishPart();
    for (const PassedKinds::Kind& p : passed_.kinds()) {
        if (p.line == 0)
            printStatus("Warning: %s (%llu) not kept\n", p.name.c_str(), static_cast<unsigned long long>(p.times));
        else
            printStatus("Warning: %s (%llu line%s, the first at line %u) not kept\n", p.name.c_str(),
                        static_cast<unsigned long long>(p.times), p.times == 1 ? "" : "s", p.line);
    }
    return std::move(parts_);
}
