// The meshes of another program's model file as its reader builds them: one
// Mesh a named part, the faces' uv and materials, and what the reader passed over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mesh/mesh.h"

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
    // The material of the faces from here on, by name; none for no material.
    void useMaterial(std::string_view name);
    // A uv pair of the model's table, which faces name by its index.
    uint32_t addUv(double u, double v);
    uint32_t uvCount() const { return static_cast<uint32_t>(uvs_.size()); }
    // A triangle of the current part: three vertices, and the three normals
    // (a smooth triangle) and uv indices where given (null otherwise).
    void addTriangle(const Point vertices[3], const Point* normals, const uint32_t* uv);
    // A polygon of n corners as a fan of triangles from its first corner.
    void addPolygon(const Point* vertices, const Point* normals, const uint32_t* uv, size_t n);
    // A statement or element the reader does not keep: one warning per kind
    // after the read, with how often and where it first came (line 0: no lines).
    void passOver(const std::string& kind, uint32_t line, uint64_t times = 1);

    // Ends the read: the last part finished, the warnings printed. The parts
    // in file order, each with at least one triangle.
    std::vector<ModelPart> finish();

    std::vector<std::string> materials;  // in the order the faces first named them
    size_t triangleCount() const { return triangles_; }
    uint64_t uvFaces = 0;  // kept faces given uv coordinates

private:
    void finishPart();
    uint32_t localUv(uint32_t global);

    bool keep_;
    std::vector<ModelPart> parts_;
    ModelPart current_;
    bool open_ = false;
    uint32_t material_ = none;
    bool anyMaterial_ = false;  // a face of the current part has a material
    std::unordered_map<std::string, uint32_t> materialIndex_;
    std::vector<std::pair<double, double>> uvs_;
    // The current part's uv entries: model index to the part's own.
    std::unordered_map<uint32_t, uint32_t> partUv_;
    size_t triangles_ = 0;
    struct PassedOver {
        std::string kind;
        uint32_t line;
        uint64_t times;
    };
    std::vector<PassedOver> passed_;
};
