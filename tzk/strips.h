// The TZK3 strip encoder: turns one mesh's triangles into strip codes (point
// index + 1, 0 between strips), flat strips first, then smooth strips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "mesh/mesh.h"

// Passes of at least minParallel triangles are collected and indexed on all
// threads, and their strips guessed ahead there, guessedPositions start
// positions a piece (the strips themselves are taken in order); tests lower
// both.
struct StripBuilding {
    size_t minParallel = 16384;
    size_t guessedPositions = 1024;
    uint64_t parallelPasses = 0;  // passes built that way
    uint64_t guessedStrips = 0;   // strips of those passes taken from a guess
    uint64_t walkedStrips = 0;    // and walked
    uint64_t wavesCut = 0;        // guessed again after a walked strip ran past its wave
};
extern StripBuilding stripBuilding;

// Points are compared by their `index` (set by the last point-list write).
// Appends to nothing: codes is cleared first. Keeps every code in memory, so
// only tests use it; the writer takes them as they are made (below).
void encodeStripCodes(const std::vector<Triangle>& triangles, std::deque<uint32_t>& codes);

// The same codes handed over in order as they are made, so a writer need not
// keep them all in memory.
class StripSink {
public:
    virtual void put(uint32_t code) = 0;
    // Several in order: the encoder hands them over in runs.
    virtual void put(const uint32_t* codes, size_t n)
    {
        for (size_t i = 0; i < n; ++i) put(codes[i]);
    }

protected:
    ~StripSink() = default;
};
void encodeStripCodes(const std::vector<Triangle>& triangles, StripSink& sink);
