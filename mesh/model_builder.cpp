// Building the parts of a model file read from another program: faces into
// meshes as scene items go in, their uv and materials beside, the warnings after.
#include "mesh/model_builder.h"

#include <cassert>

#include "base/messages.h"
#include "base/settings.h"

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
    anyMaterial_ = false;
    partUv_.clear();
    open_ = true;
}

void ModelBuilder::useMaterial(std::string_view name)
{
    if (name.empty()) {
        material_ = none;
        return;
    }
    auto [at, added] = materialIndex_.emplace(std::string(name), static_cast<uint32_t>(materials.size()));
    if (added) materials.emplace_back(name);
    material_ = at->second;
}

uint32_t ModelBuilder::addUv(double u, double v)
{
    uvs_.emplace_back(u, v);
    return static_cast<uint32_t>(uvs_.size() - 1);
}

uint32_t ModelBuilder::localUv(uint32_t global)
{
    assert(global < uvs_.size());
    BlockExtras& e = *current_.mesh->extras;
    auto [at, added] = partUv_.emplace(global, static_cast<uint32_t>(e.uvs.size()));
    if (added) {
        char text[80];
        char* p = text;
        *p++ = '<';
        p = formatNumber(p, uvs_[global].first);
        *p++ = ',';
        p = formatNumber(p, uvs_[global].second);
        *p++ = '>';
        e.uvs.emplace_back(text, static_cast<size_t>(p - text));
    }
    return at->second;
}

void ModelBuilder::addTriangle(const Point vertices[3], const Point* normals, const uint32_t* uv)
{
    if (!open_) beginPart({}, 0);
    Point entries[6];
    int n = 3;
    if (normals) {
        for (int k = 0; k < 3; ++k) {
            entries[2 * k] = vertices[k];
            entries[2 * k + 1] = normals[k];
        }
        n = 6;
    } else {
        for (int k = 0; k < 3; ++k) entries[k] = vertices[k];
    }
    Mesh& mesh = *current_.mesh;
    const size_t face = mesh.addTriangle(entries, n);
    if (face == BlockExtras::none) return;
    ++triangles_;
    if (uv) ++uvFaces;
    if (!keep_) return;
    if (uv) {
        const uint32_t local[3] = {localUv(uv[0]), localUv(uv[1]), localUv(uv[2])};
        mesh.extras->setFaceUvs(face, local);
    }
    if (material_ != none && !anyMaterial_) {
        anyMaterial_ = true;
        current_.faceMaterials.assign(face, none);
    }
    if (anyMaterial_) current_.faceMaterials.push_back(material_);
}

void ModelBuilder::addPolygon(const Point* vertices, const Point* normals, const uint32_t* uv, size_t n)
{
    for (size_t k = 1; k + 1 < n; ++k) {
        const Point v[3] = {vertices[0], vertices[k], vertices[k + 1]};
        Point nv[3];
        if (normals) {
            nv[0] = normals[0];
            nv[1] = normals[k];
            nv[2] = normals[k + 1];
        }
        const uint32_t u[3] = {uv ? uv[0] : 0, uv ? uv[k] : 0, uv ? uv[k + 1] : 0};
        addTriangle(v, normals ? nv : nullptr, uv ? u : nullptr);
    }
}

void ModelBuilder::passOver(const std::string& kind, uint32_t line, uint64_t times)
{
    for (PassedOver& p : passed_) {
        if (p.kind != kind) continue;
        p.times += times;
        return;
    }
    passed_.push_back(PassedOver{kind, line, times});
}

void ModelBuilder::finishPart()
{
    if (!open_) return;
    open_ = false;
    Mesh& mesh = *current_.mesh;
    // A part without faces (a group name and nothing after it) is no mesh.
    if (mesh.facesRead == 0 && mesh.degenerateCount == 0) return;
    if (mesh.extras) mesh.extras->finish(mesh.triangles.size());
    if (!mesh.finishRead()) return;
    parts_.push_back(std::move(current_));
}

std::vector<ModelPart> ModelBuilder::finish()
{
    finishPart();
    for (const PassedOver& p : passed_) {
        if (p.line == 0)
            printStatus("Warning: %s (%llu) not kept\n", p.kind.c_str(), static_cast<unsigned long long>(p.times));
        else
            printStatus("Warning: %s (%llu line%s, the first at line %u) not kept\n", p.kind.c_str(),
                        static_cast<unsigned long long>(p.times), p.times == 1 ? "" : "s", p.line);
    }
    return std::move(parts_);
}
