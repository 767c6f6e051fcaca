// Writing a patch set as a TZK2 object record and reading one back. Counts and
// indices in the file are checked against the data, never trusted.
#include <cstdlib>
#include <string>

#include "base/messages.h"
#include "patches/bpatches.h"
#include "scene/parse.h"
#include "tzk/format.h"

namespace {

const Token comma = symbolToken(",");

bool sameParameters(const Patch& a, const Patch& b)
{
    return a.type == b.type && a.flatness == b.flatness && a.uSteps == b.uSteps &&
           a.vSteps == b.vSteps;
}

// Reads the fields of one record, each followed by its comma.
class FieldReader {
public:
    explicit FieldReader(Tokenizer& tokenizer) : tokenizer_(tokenizer) {}

    bool integer(long long& value)
    {
        value = parseInteger(tokenizer_.next().text);
        return expectToken(tokenizer_, comma, "");
    }
    // Wrapped to 32 bits: the writer puts negative values out unsigned.
    bool integer32(int32_t& value)
    {
        long long wide;
        if (!integer(wide)) return false;
        value = static_cast<int32_t>(wide);
        return true;
    }
    // Whatever the token is, its text counts as strtod reads it: a quoted
    // " 0.5" or "+0.5" gives 0.5, which a Number-only conversion would not.
    bool real(double& value)
    {
        std::string text = tokenizer_.next().text;
        value = std::strtod(text.c_str(), nullptr);
        return expectToken(tokenizer_, comma, "");
    }
    bool point(const std::vector<Point*>& table, Point*& p)
    {
        long long i;
        if (!integer(i)) return false;
        if (i < 0 || static_cast<unsigned long long>(i) >= table.size()) {
            printError("Error at line %u: control point index %lld refers to no entry of the point list\n",
                       tokenizer_.source->line, i);
            return false;
        }
        p = table[static_cast<size_t>(i)];
        return true;
    }
    unsigned line() const { return tokenizer_.source->line; }

private:
    Tokenizer& tokenizer_;
};

}  // namespace

bool BPatches::writeCompressed(TextOutput& output)
{
    output << '"' << tzk::patchMagic << "\",\n";
    writePointList(output, nullptr, -1, tzk::pointsPerLine);
    output << static_cast<int32_t>(patches.size()) << ",\n";

    // No real patch has these values, so the first one is normally written in full.
    Patch previous;
    previous.type = -1;
    previous.uSteps = 0;
    previous.vSteps = 0;
    previous.flatness = 0.0;
    for (const Patch& patch : patches) {
        if (sameParameters(patch, previous)) {
            output << "-1,";
        } else {
            output << static_cast<uint32_t>(patch.type) << ',' << patch.flatness << ','
                   << static_cast<uint32_t>(patch.uSteps) << ',' << static_cast<uint32_t>(patch.vSteps)
                   << ",\n";
        }
        for (const Point* p : patch.controlPoints) output << static_cast<uint32_t>(p->index) << ',';
        output << '\n';
        previous = patch;
    }
    return true;
}

bool BPatches::readCompressed(InputSource& source)
{
    Tokenizer tokenizer(source, {","}, {});
    if (!readPointList(tokenizer, 0)) return false;
    FieldReader in(tokenizer);

    long long count;
    if (!in.integer(count)) return false;
    if (count < 0) {
        printError("Error at line %u: patch count %lld is negative\n", in.line(), count);
        return false;
    }

    // Patches are appended as their data arrives; a count the data does not
    // meet ends at the input's end with the comma message.
    Patch previous;  // the reader's starting values: type 0, flatness 0, 3 by 3 steps
    for (long long i = 0; i < count; ++i) {
        Patch patch;
        long long first = parseInteger(tokenizer.next().text);
        if (!expectToken(tokenizer, comma, "")) return false;
        // The raw value decides: a type of -1 is written unsigned, never as -1.
        if (first == -1) {
            patch.type = previous.type;
            patch.flatness = previous.flatness;
            patch.uSteps = previous.uSteps;
            patch.vSteps = previous.vSteps;
        } else {
            patch.type = static_cast<int32_t>(first);
            if (!in.real(patch.flatness) || !in.integer32(patch.uSteps) || !in.integer32(patch.vSteps))
                return false;
        }
        for (Point*& p : patch.controlPoints)
            if (!in.point(pointTable, p)) return false;
        patches.push_back(patch);
        previous = patch;
    }
    printReport();
    finishReading();
    return true;
}
