// Integers of binary model files in either byte order: one reading for the
// format detection and for the readers of binary STL and PLY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The size bytes at p (at most 8) as an unsigned integer, the first byte the
// most significant one when bigEndian, else the least.
inline uint64_t integerBits(const char* p, size_t size, bool bigEndian)
{
    unsigned char b[8];
    std::memcpy(b, p, size);
    uint64_t v = 0;
    if (bigEndian)
        for (size_t k = 0; k < size; ++k) v = v << 8 | b[k];
    else
        for (size_t k = size; k-- > 0;) v = v << 8 | b[k];
    return v;
}

inline uint32_t littleEndian32(const char* p)
{
    return static_cast<uint32_t>(integerBits(p, 4, false));
}
