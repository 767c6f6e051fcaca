// Fuzz target: TZK text of every variant (-c) under the reading options chosen
// by the first two bytes, then the round trip of what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/settings.h"
#include "fuzz/roundtrip.h"
#include "model/union.h"

// Byte 0: read options (see applyReadOptions; -d and -m do nothing here),
// 1 also pretends a transformation was given (normals are then separated),
// 64 writes meshes as TZK3, 128 also the scene writers. Byte 1: the numbers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    resetSettings();
    applyReadOptions(data[0] & ~1u, data[1]);
    settings.compressedInput = true;
    if (data[0] & 1) settings.transformations = {"-s1"};
    InputSource source(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
    {
        Union all;
        if (all.read(source, Format::Compressed)) {
            if (data[0] & 128) writeScenes(all);
            checkRoundTrip(all, (data[0] & 64) != 0);
        }
    }
    resetSettings();
    return 0;
}
