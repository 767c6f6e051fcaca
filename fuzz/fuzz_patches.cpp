// Fuzz target: bicubic_patch blocks of scene text (-b) under -e and -r as the
// first two bytes choose, then the TZK2 round trip of what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/settings.h"
#include "fuzz/roundtrip.h"
#include "model/union.h"

// Byte 0: 2 -e, 8 -r, 128 also the scene writers. Byte 1: the option numbers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    resetSettings();
    applyReadOptions(data[0] & (2 | 8), data[1]);
    settings.bicubicInput = true;
    InputSource source(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
    {
        Union all;
        if (all.read(source, Format::Pov)) {
            if (data[0] & 128) writeScenes(all);
            checkRoundTrip(all, false);
        }
    }
    resetSettings();
    return 0;
}
