// Fuzz target: every input read and written on one thread and on eight, the
// parallel reader cutting it into chunks of a few bytes, the strip encoder
// guessing in pieces of a few triangles and TZK point lists taken in pieces of
// a few entries; any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "fuzz/roundtrip.h"
#include "mesh/chunked_reading.h"
#include "model/union.h"
#include "points/point_group.h"
#include "tzk/strips.h"

namespace {

// What the read and the write print on standard error, the limits in full and
// the written text.
std::string readAndWrite(uint8_t flags, uint8_t params, std::string_view text, unsigned threads)
{
    applyCompareOptions(flags, params);
    settings.threads = threads;
    return readAndReport(text, params & 128 ? Format::Pov : Format::Compressed, [](Union& all) {
        std::string limits;
        char box[256];
        for (const auto& member : all.members) {
            const Point &lo = member->minCorner, &hi = member->maxCorner;
            std::snprintf(box, sizeof box, "%d %a %a %a %a %a %a\n", member->limitsValid, lo.x, lo.y, lo.z,
                          hi.x, hi.y, hi.z);
            limits += box;
        }
        return limits;
    });
}

}  // namespace

// Byte 0: read options (see applyReadOptions) and, in its top two bits, what is
// read: 0 scene text, 1 scene text written as TZK3, 2 TZK text, 3 patches.
// Byte 1: the option numbers; its top bit writes POV-Ray text instead of TZK,
// and with the bit below it too, scene text keeps the scene (-k).
// Byte 2: the chunking: chunks of 1 to 94 bytes, windows of 32 to 4096 bytes,
// the first of them an eighth to the whole of that; with bit 2, meshes of
// fewer than 64 points read whole skip the partitions.
// The rest: the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::string serial = readAndWrite(data[0], data[1], text, 1);
    const ParallelReading saved = parallelReading;
    parallelReading.chunkBytes = 1 + (data[2] & 31) * 3;
    parallelReading.minChunkBytes = 1;
    parallelReading.blockBytes = size_t{32} << (data[2] >> 5);
    parallelReading.firstBlockBytes = parallelReading.blockBytes >> (data[2] & 3);
    parallelReading.minBytes = 0;
    // Small meshes read whole go in value by value, or through the partitions.
    parallelReading.minMergePoints = (data[2] & 4) ? 64 : 0;
    parallelReading.minSortPoints = 0;
    parallelReading.minMesh2Faces = 1;
    parallelReading.minListEntries = 1;
    // Strips guessed ahead in pieces of one to five start positions.
    const StripBuilding savedStrips = stripBuilding;
    stripBuilding.minParallel = 1;
    stripBuilding.guessedPositions = 1 + data[2] % 5;
    // TZK point lists in store order taken in bulk in pieces of one to four entries.
    const BulkTaking savedBulk = bulkTaking;
    bulkTaking.from = 1;
    bulkTaking.piece = 1 + (data[2] >> 3) % 4;
    const std::string parallel = readAndWrite(data[0], data[1], text, 8);
    parallelReading = saved;
    stripBuilding = savedStrips;
    bulkTaking = savedBulk;
    if (parallel != serial) {
        std::fprintf(stderr, "eight threads give another result\n--- one ---\n%s\n--- eight ---\n%s\n",
                     serial.c_str(), parallel.c_str());
        std::abort();
    }
    return 0;
}
