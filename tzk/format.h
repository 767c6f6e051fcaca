// The fixed parts of the TZK text format: the magic string that opens each
// object record, and how many entries the writers put on one line.
#pragma once

#include <string_view>

namespace tzk {

inline constexpr std::string_view meshMagic = "TZK1";   // a mesh as index records
inline constexpr std::string_view patchMagic = "TZK2";  // a set of bicubic patches
inline constexpr std::string_view stripMagic = "TZK3";  // a mesh as triangle strips

inline constexpr unsigned pointsPerLine = 4;     // point-list entries
inline constexpr unsigned trianglesPerLine = 4;  // TZK1 records, counted by position in the mesh
inline constexpr unsigned codesPerLine = 16;     // TZK3 strip codes

}  // namespace tzk
