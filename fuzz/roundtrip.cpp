// The geometry snapshot and TZK round trip used by the fuzz targets. A fault
// found here aborts, which libFuzzer records as a crash with its input.
#include "fuzz/roundtrip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "base/settings.h"
#include "mesh/mesh.h"
#include "model/union.h"
#include "patches/bpatches.h"
#include "scene/text_io.h"

namespace {

// Twelve digits fit the buffer with room to spare: the longest form, such as -1.23456789012e-308,
// has 19 characters.
std::string coordinate(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", v == 0 ? 0.0 : v);
    return text;
}

std::string pointText(const Point* p)
{
    // A null pointer gets a mark of its own, so that a missing point never compares equal to the
    // origin, which gives 0,0,0.
    if (!p) return "-";
    return coordinate(p->x) + "," + coordinate(p->y) + "," + coordinate(p->z);
}

Geometry meshGeometry(Mesh& mesh, bool unordered)
{
    Geometry g;
    g.kind = "mesh";
    // TZK1 keeps the flat triangles first, then the smooth ones, each in mesh order.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Triangle& t : mesh.triangles) {
            if (t.smooth != (pass == 1)) continue;
            std::vector<std::string> corners;
            // A vertex and its normal share one string, so the sort below moves them together. A
            // flat triangle has nothing after the slash.
            for (int c = 0; c < 3; ++c)
                corners.push_back(pointText(t.vertices[c]) + "/" +
                                  (t.smooth ? pointText(t.normals[c]) : std::string()));
            // Sorting also drops the winding: a b c and a c b give the same line. It has to come
            // before the item is joined, or equal triangles would give different lines.
            if (unordered) std::sort(corners.begin(), corners.end());
            std::string item = t.smooth ? "S" : "F";
            for (const std::string& c : corners) item += " " + c;
            g.items.push_back(item);
        }
    }
    // Duplicates stay in the sorted list, so a triangle written twice must also come back twice.
    if (unordered) std::sort(g.items.begin(), g.items.end());
    return g;
}

Geometry patchGeometry(BPatches& set, bool beforeWriting)
{
    Geometry g;
    g.kind = "patches";
    // The writer's and the reader's "previous parameters" start differently, so
    // a patch equal to the writer's start values reads back as the reader's.
    Patch written;
    written.type = -1;
    written.uSteps = 0;
    written.vSteps = 0;
    Patch read;  // type 0, flatness 0, 3 by 3 steps
    for (const Patch& p : set.patches) {
        // Two patches in a row with equal parameters count as a repeat. Normally that changes
        // nothing, since read then holds the same values. But if the first patch has type -1,
        // flatness 0 and 0 by 0 steps, it equals the writer's start and is expected back as type 0
        // with 3 by 3 steps; equal patches after it inherit that through read.
        bool repeat = p.type == written.type && p.flatness == written.flatness &&
                      p.uSteps == written.uSteps && p.vSteps == written.vSteps;
        Patch expected = repeat && beforeWriting ? read : p;
        written = p;
        read = expected;
        std::string item = std::to_string(expected.type) + " " + coordinate(expected.flatness) +
                           " " + std::to_string(expected.uSteps) + " " + std::to_string(expected.vSteps);
        // Taken from p, not from expected, whose control points belong to another patch when the
        // parameters repeat.
        for (const Point* c : p.controlPoints) item += " " + pointText(c);
        g.items.push_back(item);
    }
    return g;
}

[[noreturn]] void finding(const char* what, const std::string& text)
{
    std::fprintf(stderr, "round trip: %s\n--- TZK text ---\n%s\n---\n", what, text.c_str());
    std::abort();
}

}  // namespace

void resetSettings()
{
    settings = Settings{};
    settings.quiet = true;
}

std::vector<Geometry> snapshot(Union& all, bool unordered, bool beforeWriting)
{
    std::vector<Geometry> result;
    for (auto& member : all.members) {
        // A member of neither type is passed over, so it counts on neither side of a comparison.
        if (auto* mesh = dynamic_cast<Mesh*>(member.get())) result.push_back(meshGeometry(*mesh, unordered));
        else if (auto* set = dynamic_cast<BPatches*>(member.get())) result.push_back(patchGeometry(*set, beforeWriting));
    }
    return result;
}

void checkRoundTrip(Union& all, bool strips)
{
    settings.extraCompression = strips;
    TextOutput output;
    all.write(output, Format::Compressed);
    std::string text = output.text();
    // Taken after writing: the geometry is what was written, not what was read.
    std::vector<Geometry> before = snapshot(all, strips, true);
    // Points that no triangle uses are written too, so the text decides.
    bool finite = text.find("inf") == std::string::npos && text.find("nan") == std::string::npos;

    // The reading options must not act a second time on the written text. The caller's options are
    // gone from here on, so writeScenes has to run before this function.
    resetSettings();
    InputSource source(text);
    Union again;
    bool ok = again.read(source, Format::Compressed);
    if (!finite) return;
    if (!ok) finding("the written TZK text does not read back", text);
    std::vector<Geometry> after = snapshot(again, strips, false);
    // Checked first because the loop indexes after by the count of before.
    if (after.size() != before.size()) finding("a different number of objects", text);
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].kind != after[i].kind) finding("an object of another kind", text);
        if (before[i].items != after[i].items) {
            size_t n = std::min(before[i].items.size(), after[i].items.size());
            // Prints each differing pair in the common length. When one list is merely longer,
            // nothing is printed here, but the check still aborts.
            for (size_t k = 0; k < n; ++k)
                if (before[i].items[k] != after[i].items[k])
                    std::fprintf(stderr, "item %zu:\n  wrote %s\n  read  %s\n", k,
                                 before[i].items[k].c_str(), after[i].items[k].c_str());
            finding("the geometry changed", text);
        }
    }
}

// A clear flag leaves its setting as it was, so callers reset the settings first. Bits 0 to 2 of
// params pick the epsilon, bits 3 to 5 the decimals, and bits 6 and 7 both the tolerance and the
// length. For example, 170 gives 1e-4, 8 decimals, 0.5 and 1e-300.
void applyReadOptions(uint8_t flags, uint8_t params)
{
    static const double epsilons[8] = {0.0, 1e-9, 1e-4, 0.01, 0.5, 3.0, 1e300, INFINITY};
    static const uint32_t decimals[8] = {0, 1, 2, 3, 5, 8, 15, 308};
    static const double tolerances[4] = {0.001, 0.0, 0.5, 2.0};
    static const double lengths[4] = {10.0, 0.0, 1e-300, 1e300};
    if (flags & 1) settings.keepDegenerate = false;
    if (flags & 2) {
        settings.useEpsilon = true;
        settings.epsilon = epsilons[params & 7];
    }
    if (flags & 4) settings.ignoreMeshKeyword = true;
    if (flags & 8) {
        settings.roundValues = true;
        settings.roundDecimals = decimals[(params >> 3) & 7];
        double factor = 1.0;
        // The largest choice, 308 decimals, brings the factor to about 1e308, still finite in a
        // double; one more step would overflow.
        for (uint32_t k = 0; k < settings.roundDecimals; ++k) factor *= 10.0;
        settings.roundFactor = factor;
    }
    if (flags & 16) {
        settings.optimizeNormals = true;
        settings.optimizeTolerance = tolerances[(params >> 6) & 3];
    }
    if (flags & 32) {
        settings.normalize = true;
        settings.normalLength = lengths[(params >> 6) & 3];
    }
}

void writeScenes(Union& all)
{
    TextOutput pov;
    all.write(pov, Format::Pov);
    TextOutput mesh2;
    all.write(mesh2, Format::Mesh2);
}

void applyCompareOptions(uint8_t flags, uint8_t params)
{
    resetSettings();
    applyReadOptions(flags & 63, params);
    // Must follow resetSettings, which turns quiet on.
    settings.quiet = false;
    // For example, flags 133 gives kind 2, TZK text, and leaves 5 for the options: -d and -m.
    const int kind = flags >> 6;
    settings.extraCompression = kind == 1;
    settings.compressedInput = kind == 2;
    settings.bicubicInput = kind == 3;
    // Scene text written as POV-Ray text (the top bits of params) keeps the scene.
    settings.keepScene = (params & 192) == 192 && !settings.compressedInput && !settings.ignoreMeshKeyword;
    settings.povOutput = settings.keepScene;
}

std::string readAndReport(std::string_view text, Format format, const std::function<std::string(Union&)>& describe)
{
    // One memory file serves all calls. Truncating does not move the file offset, so each call
    // also rewinds it.
    static const int sink = memfd_create("fuzz_messages", 0);
    if (sink < 0) std::abort();
    if (ftruncate(sink, 0) != 0 || lseek(sink, 0, SEEK_SET) != 0) std::abort();
    // Text buffered before this call goes to the real standard error, not into the report.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(sink, 2);
    std::string result;
    {
        // The scope ends before standard error is restored and the settings are reset, so source
        // and all are destroyed under the same conditions they were used in.
        InputSource source(text);
        Union all;
        bool ok = all.read(source, settings.compressedInput ? Format::Compressed : Format::Pov);
        result = (ok ? "read, line " : "failed, line ") + std::to_string(source.line) + "\n";
        if (ok) {
            result += describe(all);
            TextOutput output;
            all.write(output, format);
            result += output.text();
        }
    }
    // Flushed before descriptor 2 is switched back, so that buffered messages still reach the
    // memory file.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    resetSettings();

    // After dup2 both descriptors share one offset, so the position of sink is the number of bytes
    // printed through descriptor 2.
    std::string messages(static_cast<size_t>(lseek(sink, 0, SEEK_CUR)), '\0');
    if (pread(sink, messages.data(), messages.size(), 0) != static_cast<ssize_t>(messages.size())) std::abort();
    return messages + "---\n" + result;
}
