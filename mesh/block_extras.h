// What a mesh or mesh2 block held besides its geometry, face by face and as
// statements, and the text before it: kept for -k, counted for the warnings.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "scene/kept_text.h"

struct BlockExtras {
    static constexpr uint32_t none = UINT32_MAX;
    // Without -k a stretch of text is only sorted into kinds: its first
    // bytes tell (a longer one holds content anyway).
    static constexpr size_t sortedBytes = size_t{64} << 10;

    // keep: the text is written back (-k); else it is only sorted into kinds.
    explicit BlockExtras(bool keepText) : keep(keepText), body(keepText ? SIZE_MAX : sortedBytes) {}

    const bool keep;
    uint32_t line = 0;    // of the keyword
    std::string before;   // from the end of the block before (or the input's start) to the keyword
    bool beforeCut = false;
    std::string head;     // the keyword to the '{', as written
    BlockText body;       // the statements between and after the items
    unsigned kinds = 0;   // KeptKind bits

    // uv and texture texts, and per face (in the mesh's triangle order) three
    // indices into them; none where a face has none. A face's one texture is
    // its first index, the other two none.
    std::vector<std::string> uvs;
    std::vector<uint32_t> faceUvs;
    std::vector<std::string> textures;
    std::vector<uint32_t> faceTextures;

    bool perFace() const { return !faceUvs.empty() || !faceTextures.empty(); }
    // The faces' lists set for face f (the faces before it get none).
    void setFaceUvs(size_t f, const uint32_t uv[3]) { set(faceUvs, f, uv); }
    void setFaceTextures(size_t f, const uint32_t t[3]) { set(faceTextures, f, t); }
    // A text's index in a table, each distinct text once (mesh items).
    uint32_t uvIndex(const std::string& text) { return indexIn(uvs, uvIndexOf_, text); }
    uint32_t textureIndex(const std::string& text) { return indexIn(textures, textureIndexOf_, text); }
    // The lists made as long as the faces (n of them), and the tables' indexes freed.
    void finish(size_t n);
    // -d: only the faces with kept[f] stay.
    void keepFaces(const std::vector<bool>& kept);

private:
    static void set(std::vector<uint32_t>& list, size_t f, const uint32_t v[3])
    {
        if (list.size() < 3 * f + 3) list.resize(3 * f + 3, none);
        for (int k = 0; k < 3; ++k) list[3 * f + static_cast<size_t>(k)] = v[k];
    }
    static uint32_t indexIn(std::vector<std::string>& table, std::unordered_map<std::string, uint32_t>& index,
                            const std::string& text)
    {
        auto [at, added] = index.emplace(text, static_cast<uint32_t>(table.size()));
        if (added) table.push_back(text);
        return at->second;
    }
    std::unordered_map<std::string, uint32_t> uvIndexOf_, textureIndexOf_;
};
