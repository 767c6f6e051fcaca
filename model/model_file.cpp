// A model file of another program as the container's members: read by the
// reader of its format, and under -p or -p2 declared by name for a scene to use.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/messages.h"
#include "base/settings.h"
#include "mesh/materials.h"
#include "mesh/model_readers.h"
#include "model/union.h"

namespace {

ModelFile modelFileOf(const std::string& name)
{
    ModelFile file;
    if (name.empty()) {
        file.stem = "model";
        return file;
    }
    file.folder = folderOf(name);
    std::string base = name.substr(file.folder.size());
    // model.obj.gz is the model "model".
    for (int k = 0; k < 2; ++k) {
        const size_t dot = base.rfind('.');
        if (dot == std::string::npos || dot == 0) break;
        base.resize(dot);
    }
    file.stem = base;
    return file;
}

// POV-Ray identifiers hold letters, digits and underscores and begin with a
// letter; its own words are all lower case, so a name without a capital
// letter gets its first letter capitalised. Names are cut to 40 characters,
// and a name taken already gets _2, _3, ... after it.
class Identifiers {
public:
    // The valid form of a name, before it is made unique.
    static std::string valid(std::string_view name, const char* fallback)
    {
        std::string id;
        for (char c : name) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (std::isalnum(u) && u < 128) id += c;
            else if (!id.empty() && id.back() != '_') id += '_';
        }
        while (!id.empty() && id.back() == '_') id.pop_back();
        if (id.empty()) id = fallback;
        if (!std::isalpha(static_cast<unsigned char>(id[0]))) id = std::string(fallback) + "_" + id;
        if (std::none_of(id.begin(), id.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
            id[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(id[0])));
        if (id.size() > maxLength) id.resize(maxLength);
        return id;
    }
    std::string make(std::string_view name, const char* fallback)
    {
        const std::string id = valid(name, fallback);
        std::string unique = id;
        for (unsigned k = 2; taken_.count(unique); ++k) {
            const std::string suffix = "_" + std::to_string(k);
            unique = id.substr(0, std::min(id.size(), maxLength - suffix.size())) + suffix;
        }
        taken_.insert(unique);
        return unique;
    }

private:
    static constexpr size_t maxLength = 40;
    std::unordered_set<std::string> taken_;
};

// What -p and -p2 declare before the parts: a texture for each material,
// under identifiers unique in the file.
class Declarations {
public:
    // The whole model takes the file's name first: a part may be named so too.
    explicit Declarations(const std::string& stem) : model(ids.make(stem, "Model")) {}

    // A texture for each material the faces name: a defined one as its file
    // gives it, an undefined one plain grey (ten are named, the rest counted).
    void declareMaterials(const std::vector<std::string>& names, const std::vector<std::string>& mtlFiles)
    {
        std::vector<Material> defined;
        for (const std::string& path : mtlFiles) readMaterialFile(path, defined);
        std::unordered_map<std::string_view, const Material*> byName;
        for (const Material& d : defined)
            if (d.defined) byName.emplace(d.name, &d);
        size_t undefined = 0;
        for (const std::string& name : names) {
            auto found = byName.find(name);
            Material material;
            if (found != byName.end()) {
                material = *found->second;
            } else {
                material.name = name;
                if (++undefined <= 10)
                    printStatus("Warning: material '%s' is not defined%s; it is plain grey\n", name.c_str(),
                                mtlFiles.empty() ? " (the model names no material file)" : " in the material files");
            }
            textureIds_.push_back(declare(material, material.name));
        }
        if (undefined > 10)
            printStatus("Warning: %zu more materials are not defined; they are plain grey\n", undefined - 10);
    }

    // The part's textures into its extras: one as the mesh's texture, several
    // as a texture_list with each face's index. (A map: a model of many parts
    // and many materials would make a table of all materials for each part.)
    void texturesOf(ModelPart& part)
    {
        if (part.faceMaterials.empty()) return;
        Mesh& mesh = *part.mesh;
        BlockExtras& e = *mesh.extras;
        std::unordered_map<uint32_t, uint32_t> local;
        for (uint32_t m : part.faceMaterials) {
            auto [at, added] = local.emplace(m, static_cast<uint32_t>(e.textures.size()));
            if (added) e.textures.push_back("texture{" + textureOf(m) + "}");
        }
        if (e.textures.size() == 1) {
            e.body.statements = e.textures[0];
            e.textures.clear();
        } else {
            for (size_t f = 0; f < part.faceMaterials.size(); ++f) {
                const uint32_t t[3] = {local[part.faceMaterials[f]], BlockExtras::none, BlockExtras::none};
                e.setFaceTextures(f, t);
            }
            e.finish(mesh.triangles.size());
        }
        std::vector<uint32_t>().swap(part.faceMaterials);
    }

    Identifiers ids;
    const std::string model;  // the whole model's identifier
    std::string text;         // the texture declarations

private:
    std::string declare(const Material& material, std::string_view name)
    {
        std::string id = ids.make(name, "Texture");
        text += "#declare " + id + " = " + materialTexture(material) + "\n";
        return id;
    }
    // A face without a material, among faces with one, takes a plain grey.
    const std::string& textureOf(uint32_t m)
    {
        if (m != ModelBuilder::none) return textureIds_[m];
        if (plainId_.empty()) plainId_ = declare(Material{}, "Plain_grey");
        return plainId_;
    }

    std::vector<std::string> textureIds_;
    std::string plainId_;
};

}  // namespace

bool Union::readModelFile(InputSource& source, ModelFormat format)
{
    const bool pov = settings.povOutput || settings.mesh2Output;
    ModelBuilder model(pov);
    const ModelFile file = modelFileOf(inputName);
    std::vector<std::string> mtlFiles;
    bool read = false;
    switch (format) {
    case ModelFormat::Obj: read = readObj(source, model, file, mtlFiles); break;
    case ModelFormat::TextStl: read = readTextStl(source, model); break;
    case ModelFormat::BinaryStl: read = readBinaryStl(source, model); break;
    case ModelFormat::Ply: read = readPly(source, model); break;
    case ModelFormat::Scene: break;
    }
    // After an error its message is the last word: the part it cut short
    // gets no report, and what was passed over no warning.
    if (!read) return false;
    std::vector<ModelPart> parts = model.finish();
    if (parts.empty()) {
        if (source.readError() != 0) return false;
        printError("No objects found\n");
        if (model.points > 0)
            printStatus("Hint: the %s file holds %llu points and no faces\n", modelFormatNoun(format),
                        static_cast<unsigned long long>(model.points));
        return false;
    }
    modelFile_ = true;

    if (!pov) {
        if (model.uvFaces > 0 || !model.materials.empty())
            printStatus("Warning: %s not kept; -p or -p2 keeps them\n",
                        model.uvFaces == 0 ? "materials" : model.materials.empty() ? "uv coordinates"
                                                                                  : "uv coordinates and materials");
        for (ModelPart& part : parts) members.push_back(std::move(part.mesh));
        updateLimits();
        return true;
    }

    Declarations declarations(file.stem);
    declarations.declareMaterials(model.materials, mtlFiles);
    const std::string& whole = declarations.model;
    // A model of one part is that part, declared by the file's name unless
    // it has a name of its own.
    const bool single =
        parts.size() == 1 && (parts[0].name.empty() || Identifiers::valid(parts[0].name, "Mesh") == whole);
    std::vector<std::string> meshIds;
    for (ModelPart& part : parts) {
        meshIds.push_back(single ? whole : declarations.ids.make(part.name.empty() ? file.stem : part.name, "Mesh"));
        declarations.texturesOf(part);
    }
    for (size_t p = 0; p < parts.size(); ++p) {
        BlockPlace place;
        place.before = (p == 0 ? declarations.text : std::string("\n")) + "#declare " + meshIds[p] + " = ";
        place.line = parts[p].line;
        places.push_back(std::move(place));
        members.push_back(std::move(parts[p].mesh));
    }
    after = "\n";
    if (single) {
        // The part is the model.
    } else if (meshIds.size() == 1) {
        after += "#declare " + whole + " = object { " + meshIds[0] + " }\n";
    } else {
        after += "#declare " + whole + " = union {\n";
        for (const std::string& id : meshIds) after += "  object { " + id + " }\n";
        after += "}\n";
    }
    updateLimits();
    return true;
}
