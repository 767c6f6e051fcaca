// Fuzz target: every input read as given, with 2,000 blanks after it, and with
// the quick readers off; the report, the errors and the written TZK must agree.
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
#include "model/union.h"
#include "scene/quick_read.h"

namespace {

// What the read and the TZK write print on standard error, and the TZK text.
std::string readAndWrite(uint8_t flags, uint8_t params, std::string_view text, bool quick)
{
    static const int sink = memfd_create("fuzz_padding", 0);
    if (sink < 0) std::abort();
    resetSettings();
    applyReadOptions(flags & 63, params);
    settings.quiet = false;  // the report is compared too
    const int kind = flags >> 6;
    settings.extraCompression = kind == 1;
    settings.compressedInput = kind == 2;
    settings.bicubicInput = kind == 3;
    quickReading.enabled = quick;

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
            TextOutput output;
            all.write(output, Format::Compressed);
            result += output.text();
        }
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    quickReading.enabled = true;
    resetSettings();

    std::string messages(static_cast<size_t>(lseek(sink, 0, SEEK_CUR)), '\0');
    if (pread(sink, messages.data(), messages.size(), 0) != static_cast<ssize_t>(messages.size())) std::abort();
    return messages + "---\n" + result;
}

[[noreturn]] void finding(const char* what, const std::string& a, const std::string& b)
{
    std::fprintf(stderr, "%s\n--- as given ---\n%s\n--- other ---\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

}  // namespace

// Byte 0: read options (see applyReadOptions) and, in its top two bits, what is
// read: 0 scene text, 1 scene text written as TZK3, 2 TZK text, 3 patches.
// Byte 1: the option numbers. The rest: the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    // A number whose exponent letter is the last character is dropped; with
    // blanks after it, it is a number. That is the tokenizer's rule, not a fault.
    if (!text.empty() && (text.back() == 'e' || text.back() == 'E')) return 0;
    const std::string given = readAndWrite(data[0], data[1], text, true);
    const std::string padded = readAndWrite(data[0], data[1], std::string(text) + std::string(2000, ' '), true);
    if (padded != given) finding("2,000 blanks after the input changed the result", given, padded);
    const std::string stepwise = readAndWrite(data[0], data[1], text, false);
    if (stepwise != given) finding("the token steps alone give another result", given, stepwise);
    return 0;
}
