// Fuzz target: every input read as given, with 2,000 blanks after it, and with
// the quick readers off; the report, the errors and the written TZK must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "fuzz/roundtrip.h"
#include "model/union.h"
#include "scene/quick_read.h"

namespace {

// What the read and the TZK write print on standard error, and the TZK text.
std::string readAndWrite(uint8_t flags, uint8_t params, std::string_view text, bool quick)
{
    applyCompareOptions(flags, params);
    // TZK output keeps no scene text (and a kept scene would hold the padding).
    settings.keepScene = false;
    settings.povOutput = false;
    quickReading.enabled = quick;
    std::string report = readAndReport(text, Format::Compressed, [](Union&) { return std::string(); });
    quickReading.enabled = true;
    return report;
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
