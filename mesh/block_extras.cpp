// The per-face lists of a block's extras made whole once its faces are known,
// and cut down to the faces -d keeps.
#include "mesh/block_extras.h"

#include <cassert>

void BlockExtras::finish(size_t n)
{
    for (std::vector<uint32_t>* list : {&faceUvs, &faceTextures})
        if (!list->empty()) list->resize(3 * n, none);
    std::unordered_map<std::string, uint32_t>().swap(uvIndexOf_);
    std::unordered_map<std::string, uint32_t>().swap(textureIndexOf_);
}

void BlockExtras::keepFaces(const std::vector<bool>& kept)
{
    for (std::vector<uint32_t>* list : {&faceUvs, &faceTextures}) {
        if (list->empty()) continue;
        list->resize(3 * kept.size(), none);
        size_t to = 0;
        for (size_t f = 0; f < kept.size(); ++f) {
            if (!kept[f]) continue;
            for (size_t k = 0; k < 3; ++k) (*list)[to + k] = (*list)[3 * f + k];
            to += 3;
        }
        list->resize(to);
    }
}
