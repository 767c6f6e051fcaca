// Which kind of model file an input is: POV-Ray scene text, or the model file
// of another program (Wavefront OBJ, STL, PLY), told by its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class ModelFormat { Scene, Obj, TextStl, BinaryStl, Ply };

// A binary STL: a header of 80 bytes, a 32-bit triangle count, 50 bytes a
// triangle (normal, three corners, two attribute bytes).
constexpr size_t binaryStlHeader = 80;
constexpr size_t binaryStlRecord = 50;

// head: the input's first bytes; size: a plain file's size (0 when unknown);
// whole: head holds all of the input; name: the file's name (empty for
// standard input), whose extension (.obj, .stl, .ply, any case) settles what
// the content leaves open.
ModelFormat detectModelFormat(std::string_view head, uint64_t size, bool whole, std::string_view name = {});

// "a Wavefront OBJ", "an STL", "a binary STL", "a PLY"; null for scene text.
const char* modelFormatName(ModelFormat format);
// The same without the article.
const char* modelFormatNoun(ModelFormat format);
