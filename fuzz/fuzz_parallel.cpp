// Fuzz target: every input read and written on one thread and on eight, the
// parallel reader cutting it into chunks of a few bytes; any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "base/settings.h"
#include "fuzz/roundtrip.h"
#include "mesh/chunked_reading.h"
#include "model/union.h"

namespace {

// What the read and the write print on standard error, the limits in full and
// the written text.
std::string readAndWrite(uint8_t flags, uint8_t params, std::string_view text, unsigned threads)
{
    static const int sink = memfd_create("fuzz_parallel", 0);
    if (sink < 0) std::abort();
    resetSettings();
    applyReadOptions(flags & 63, params);
    settings.quiet = false;  // the report is compared too
    settings.threads = threads;
    const int kind = flags >> 6;
    settings.extraCompression = kind == 1;
    settings.compressedInput = kind == 2;
    settings.bicubicInput = kind == 3;

    if (ftruncate(sink, 0) != 0 || lseek(sink, 0, SEEK_SET) != 0) std::abort();
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(sink, 2);
    std::string result;
    {
        InputSource source(text);
        Union all;
        bool ok = all.read(source, settings.compressedInput ? Format::Compressed : Format::Pov);
        result = (ok ? "read, line " : "failed, line ") + std::to_string(source.line) + "\n";
        if (ok) {
            char box[256];
            for (const auto& member : all.members) {
                const Point &lo = member->minCorner, &hi = member->maxCorner;
                std::snprintf(box, sizeof box, "%d %a %a %a %a %a %a\n", member->limitsValid, lo.x, lo.y, lo.z,
                              hi.x, hi.y, hi.z);
                result += box;
            }
            TextOutput output;
            all.write(output, params & 128 ? Format::Pov : Format::Compressed);
            result += output.text();
        }
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    resetSettings();

    std::string messages(static_cast<size_t>(lseek(sink, 0, SEEK_CUR)), '\0');
    if (pread(sink, messages.data(), messages.size(), 0) != static_cast<ssize_t>(messages.size())) std::abort();
    return messages + "---\n" + result;
}

}  // namespace

// Byte 0: read options (see applyReadOptions) and, in its top two bits, what is
// read: 0 scene text, 1 scene text written as TZK3, 2 TZK text, 3 patches.
// Byte 1: the option numbers; its top bit writes POV-Ray text instead of TZK.
// Byte 2: the chunking: chunks of 1 to 94 bytes, windows of 32 to 4096 bytes.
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
    parallelReading.minBytes = 0;
    parallelReading.minMergePoints = 0;
    parallelReading.minMesh2Faces = 1;
    parallelReading.minListEntries = 1;
    const std::string parallel = readAndWrite(data[0], data[1], text, 8);
    parallelReading = saved;
    if (parallel != serial) {
        std::fprintf(stderr, "eight threads give another result\n--- one ---\n%s\n--- eight ---\n%s\n",
                     serial.c_str(), parallel.c_str());
        std::abort();
    }
    return 0;
}
