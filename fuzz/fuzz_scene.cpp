// Fuzz target: mesh and mesh2 blocks of scene text under the reading options
// chosen by the first two bytes, then the TZK1 or TZK3 round trip of the result.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/roundtrip.h"
#include "model/union.h"

// Byte 0: read options (see applyReadOptions), 64 writes TZK3, 128 also the
// scene writers first. Byte 1: the option numbers. The rest: the scene text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    resetSettings();
    applyReadOptions(data[0], data[1]);
    InputSource source(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
    {
        Union all;
        if (all.read(source, Format::Pov)) {
            if (data[0] & 128) writeScenes(all);
            checkRoundTrip(all, (data[0] & 64) != 0);
        }
    }
    resetSettings();
    return 0;
}
