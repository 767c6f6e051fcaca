// Fuzz target: the option and transformation parsers on an argument vector
// made from the bytes (NUL separates arguments), then the transformations
// applied to a small mesh or patch set and the result written in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "base/settings.h"
#include "app/transformations.h"
#include "fuzz/roundtrip.h"
#include "model/union.h"

namespace {

const char meshScene[] =
    "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> }\n"
    "  smooth_triangle { <1,0,0>, <0,0,1>, <0,1,0>, <0,0,1>, <1,1,0>, <0,0.5,1> }\n"
    "  triangle { <1,1,0>, <0,1,0>, <0.5,2,-1> texture { T } } }\n"
    "mesh { smooth_triangle { <5,5,5>, <1,0,0>, <6,5,5>, <1,0,0>, <5,6,5>, <1,0,0> } }\n";

const char patchScene[] =
    "bicubic_patch { type 1 flatness 0.1 u_steps 4 v_steps 4\n"
    "  <0,0,0> <1,0,0> <2,0,0> <3,0,0> <0,1,0> <1,1,1> <2,1,1> <3,1,0>\n"
    "  <0,2,0> <1,2,1> <2,2,1> <3,2,0> <0,3,0> <1,3,0> <2,3,0> <3,3,0> }\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments{"tricrunch"};
    std::string current;
    for (size_t i = 0; i < size && arguments.size() < 64; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) arguments.push_back(current);

    int inputFd = -1;
    unsigned first = parseOptions(arguments, inputFd);
    if (first != 0) {
        // The operands as the run driver takes them: the input, then an output
        // name unless the argument starts with '-'.
        if (first < arguments.size() && inputFd < 0) ++first;
        if (first < arguments.size() && arguments[first][0] != '-') ++first;
        if (parseTransformations(arguments, first)) {
            settings.quiet = true;
            InputSource source(settings.bicubicInput ? patchScene : meshScene);
            Union all;
            if (all.read(source, Format::Pov)) {
                applyTransformations(all, settings.transformations);
                Format format = settings.mesh2Output ? Format::Mesh2
                                : settings.povOutput ? Format::Pov
                                                     : Format::Compressed;
                TextOutput output;
                all.write(output, format);
            }
        }
    }
    resetSettings();
    return 0;
}
