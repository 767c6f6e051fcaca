// The vector-text cache: direct-mapped by a hash of the text, each entry
// holding the text itself, so that only an exact repeat ever matches.
#include "points/text_cache.h"

#include <cstring>

namespace {

constexpr size_t entryCount = 2048;

inline uint64_t word(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The bytes of the word at i that belong to a text of the given length.
inline uint64_t wordOf(const char* text, size_t i, size_t length)
{
    uint64_t w = word(text + i);
    size_t left = length - i;
    return left >= 8 ? w : w & ((uint64_t{1} << (8 * left)) - 1);
}

}  // namespace

TextCache::TextCache() : entries_(entryCount) {}

uint64_t TextCache::hashOf(const char* text, size_t length)
{
    uint64_t h = length * 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < length; i += 8) {
        h = (h ^ wordOf(text, i, length)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return h;
}

bool TextCache::sameText(const char* stored, const char* text, size_t length)
{
    uint64_t differ = 0;
    for (size_t i = 0; i < length; i += 8) differ |= wordOf(stored, i, length) ^ wordOf(text, i, length);
    return differ == 0;
}

void TextCache::remember(const char* text, size_t length, uint64_t hash, Point* point)
{
    if (length > maxText) return;
    Entry& e = entries_[hash & (entries_.size() - 1)];
    e.hash = hash;
    e.point = point;
    e.length = static_cast<uint32_t>(length);
    std::memcpy(e.text, text, length);
}
