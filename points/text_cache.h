// Which stored point the text of a recently read vector stands for: a mesh
// names each vertex about six times, and a repeat found by its text is free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/point.h"

class TextCache {
public:
    // Texts longer than this are not remembered. hashOf and find load whole
    // words, so up to 7 bytes after a text are read (the input buffer has them).
    static constexpr size_t maxText = 44;

    TextCache();

    static uint64_t hashOf(const char* text, size_t length);
    // The point remembered for the text, or null.
    Point* find(const char* text, size_t length, uint64_t hash) const
    {
        const Entry& e = entries_[hash & (entries_.size() - 1)];
        if (e.hash != hash || e.length != length || !e.point) return nullptr;
        return sameText(e.text, text, length) ? e.point : nullptr;
    }
    void remember(const char* text, size_t length, uint64_t hash, Point* point);

private:
    // One cache line; the length comes last so that a word read at the end
    // of the text stays inside the entry.
    struct Entry {
        uint64_t hash = 0;
        Point* point = nullptr;
        char text[maxText] = {};
        uint32_t length = 0;
    };
    static bool sameText(const char* stored, const char* text, size_t length);
    static_assert(sizeof(Entry) == 64, "one entry, one cache line");
    // A word read from the end of a remembered text stays inside its entry.
    static_assert(offsetof(Entry, text) + (maxText + 7) / 8 * 8 <= sizeof(Entry));

    std::vector<Entry> entries_;
};
