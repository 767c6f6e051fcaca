// The TZK3 strip encoder: turns one mesh's triangles into strip codes (point
// index + 1, 0 between strips), flat strips first, then smooth strips.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/mesh.h"

// Points are compared by their `index` (set by the last point-list write).
// Appends to nothing: codes is cleared first.
void encodeStripCodes(const std::vector<Triangle>& triangles, std::vector<uint32_t>& codes);
