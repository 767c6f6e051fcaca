// The meshes of another program's model file as its reader builds them: one
// Mesh a named part, made from lists as a mesh2 block's, the faces' uv and materials.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/mesh2_lists.h"

// What a reader passes over, a kind each in the order they first came, with
// how often and the first line; beyond 32 kinds the rest are counted under
// one name, so that a file of thousands of unknown words gets a line for them.
class PassedKinds {
public:
    struct Kind {
        std::string name;
        uint32_t line;  // 0: no lines
        uint64_t times;
    };
    void add(const std::string& kind, uint32_t line, uint64_t times, const char* further);
    const std::vector<Kind>& kinds() const { return kinds_; }

private:
    static constexpr size_t mostKinds = 32;
    std::vector<Kind> kinds_;
    std::unordered_map<std::string, size_t> index_;
};

// One part of the model: a mesh and what its faces carry besides geometry.
struct ModelPart {
    std::string name;  // as the file names it; empty: the file's own name
    uint32_t line = 0;  // where the part began (0 in a binary file)
    std::unique_ptr<Mesh> mesh;
    // Per kept face, its material (an index into ModelBuilder::materials),
    // when any face of the part has one; none for a face without.
    std::vector<uint32_t> faceMaterials;
};

class ModelBuilder {
public:
    static constexpr uint32_t none = UINT32_MAX;

    // keepExtras: the faces' uv and materials are kept (the output writes them).
    explicit ModelBuilder(bool keepExtras) : keep_(keepExtras) {}

    // The faces from here on belong to a new part (an empty one is dropped).
    void beginPart(std::string_view name, uint32_t line);
    // The material of the faces from here on, by name; empty: no material.
    void useMaterial(std::string_view name);
    // A uv pair of the model's table, which faces name by its index.
    uint32_t addUv(double u, double v);
    uint32_t uvCount() const { return static_cast<uint32_t>(uvs_.size()); }
    // An entry of the current part's vertex or normal list, as read (rounded
    // under -r as a block's entries are); faces name it by the index returned.
    uint32_t addVertex(const Point& p);
    uint32_t addNormal(const Point& p);
    uint32_t vertexCount() const { return static_cast<uint32_t>(lists_.vertices.entries.size()); }
    // A polygon of n corners of the current part, as a fan of triangles from
    // its first corner: vertex indices, and the normal and uv indices where
    // given (null otherwise).
    void addFace(const uint32_t* v, const uint32_t* n, const uint32_t* uv, size_t corners);
    // A statement or element the reader does not keep: one warning per kind
    // after the read, with how often and where it first came (line 0: no
    // lines). Beyond 32 kinds the rest are counted together, as `further`.
    void passOver(const std::string& kind, uint32_t line, uint64_t times = 1,
                  const char* further = "further kinds of statements");

    // Ends the read: the last part finished, the warnings printed. The parts
    // in file order, each with at least one triangle.
    std::vector<ModelPart> finish();

    std::vector<std::string> materials;  // in the order the faces first named them
    uint64_t uvFaces = 0;     // faces given uv coordinates
    uint64_t points = 0;      // vertices the file gave, faces or not (the readers count them)

private:
    void finishPart();
    void addTriangle(const uint32_t v[3], const uint32_t* n, const uint32_t* uv);
    // The triangles of a part that mixes smooth and flat faces, one by one.
    void addMixed(Mesh& mesh);
    uint32_t localUv(uint32_t global);

    bool keep_;
    std::vector<ModelPart> parts_;
    ModelPart current_;
    bool open_ = false;
    Mesh2Lists lists_;
    // Per face of the part as given: whether smooth (mixed parts only need
    // it), its uv entries of the part's table and its material.
    uint64_t smoothFaces_ = 0, flatFaces_ = 0;
    // What the faces so far need of normal indices: none (all flat), none of
    // their own (all smooth, the normals numbered as their vertices), their own.
    enum class Normals { None, Follow, Own } normals_ = Normals::None;
    std::vector<uint32_t> faceUvs_;
    std::vector<uint32_t> faceMaterials_;
    bool anyUv_ = false, anyMaterial_ = false;
    uint32_t material_ = none;
    std::unordered_map<std::string, uint32_t> materialIndex_;
    std::vector<std::pair<double, double>> uvs_;
    // The current part's uv entries: model index to the part's own, where
    // uvPart_ holds the part's stamp (a map cost five times the room).
    std::vector<uint32_t> uvPart_, uvLocal_;
    uint32_t partStamp_ = 0;
    PassedKinds passed_;
};
