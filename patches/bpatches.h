// Sets of bicubic patches: sixteen control points each, shared through the
// point store; scene reading, POV-Ray and TZK2 writing, TZK2 reading.
#pragma once

#include <cstdint>
#include <vector>

#include "points/point_group.h"
#include "scene/kept_text.h"

struct Patch {
    int32_t type = 0;
    int32_t uSteps = 3;
    int32_t vSteps = 3;
    double flatness = 0.0;
    Point* controlPoints[16] = {};
};

class BPatches : public PointGroup {
public:
    BPatches() : PointGroup(1, -1) {}

    const char* name() const override { return "bicubic patch"; }
    bool readPov(InputSource& source) override;         // patches/patch_reader.cpp
    bool readCompressed(InputSource& source) override;  // patches/patch_tzk.cpp
    bool writePov(TextOutput& output) override;         // patches/patch_writers.cpp
    bool writeMesh2(TextOutput& output) override;       // the same text as writePov
    bool writeCompressed(TextOutput& output) override;  // patches/patch_tzk.cpp
    size_t blockCount() const override { return patches.size(); }
    bool writeBlock(TextOutput& output, Format format, size_t k) override;  // patches/patch_writers.cpp
    void printReport();

    std::vector<Patch> patches;
    // Set by the container: the text around the blocks and after their
    // control points is gathered; places get each block's, and under -k
    // statements hold each block's text after its points.
    bool gather = false;
    std::vector<BlockPlace> places;
    std::vector<std::string> statements;
    std::vector<std::string> uvs;  // each block's uv_vectors as written, or empty
};
