// Shared checks of the fuzz targets: the geometry of a container as text, and
// the write-to-TZK, read-back round trip that must preserve it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/object.h"

class Union;

// One object's geometry: triangles or patches, each as one line of text with
// every coordinate as "%.12g" prints it (-0 as 0: the point list merges them).
struct Geometry {
    std::string kind;                 // "mesh" or "patches"
    std::vector<std::string> items;   // one per triangle or patch
};

// Snapshot of every member. With unordered, the corners within a triangle and
// the triangles themselves are sorted (what a TZK3 record may reorder). With
// beforeWriting, patch parameters are given as a TZK2 reader will see them.
std::vector<Geometry> snapshot(Union& all, bool unordered, bool beforeWriting);

// Writes `all` as TZK into memory (TZK3 for meshes when strips), reads it back
// under default settings and aborts on a failed re-read or changed geometry.
// Geometry with non-finite coordinates has no TZK spelling that reads back:
// it is written and re-read for safety only, without the comparison.
void checkRoundTrip(Union& all, bool strips);

// Resets the settings to their start values, silencing the status channel.
void resetSettings();

// Read settings chosen by two input bytes. flags: 1 -d, 2 -e, 4 -m, 8 -r,
// 16 -o, 32 -n (the other bits are the target's); params picks the numbers.
void applyReadOptions(uint8_t flags, uint8_t params);

// Writes POV-Ray and mesh2 text into memory (exercising those writers only).
void writeScenes(Union& all);

// The settings of a target that compares two reads of one text: read options
// from flags (see applyReadOptions) and, in its top two bits, what is read:
// 0 scene text, 1 scene text written as TZK3, 2 TZK text, 3 patches. Status
// text is on, since the report is compared too.
void applyCompareOptions(uint8_t flags, uint8_t params);

// Reads text under the settings made now, and returns what reading and the
// writing printed on standard error, a line "---", "read" or "failed" with the
// last line read, what describe(all) gives of a good read, and all written as
// `format`. The settings are reset afterwards.
std::string readAndReport(std::string_view text, Format format, const std::function<std::string(Union&)>& describe);
