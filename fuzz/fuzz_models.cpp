// Fuzz target: the model files of other programs (OBJ, STL, PLY), read under
// the reading options of the first two bytes, written as scene text and as TZK.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/settings.h"
#include "fuzz/roundtrip.h"
#include "model/union.h"

// Byte 0: read options (see applyReadOptions, without -m, which reads no
// model file), 64 writes TZK3, 128 reads for -p2 (uv and materials kept) and
// writes the scenes. Byte 1: the option numbers, and in its low two bits the
// file name's extension, which settles what the content leaves open.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    resetSettings();
    applyReadOptions(data[0] & ~4, data[1]);
    settings.mesh2Output = (data[0] & 128) != 0;
    static const char* const names[4] = {"", "fuzz.obj", "fuzz.stl", "fuzz.ply"};
    InputSource source(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
    {
        Union all;
        all.inputName = names[data[1] & 3];
        if (all.read(source, Format::Pov)) {
            if (data[0] & 128) writeScenes(all);
            checkRoundTrip(all, (data[0] & 64) != 0);
        }
    }
    resetSettings();
    return 0;
}
