// Writing a patch set as POV-Ray scene text: one bicubic_patch block of five
// lines per patch. The mesh2 dialect has no patches, so it gets the same text.
#include "patches/bpatches.h"

#include <string_view>

namespace {

// The block up to its control points' end; the closing brace is the caller's.
// uv: its uv_vectors as written, or empty.
void writePatch(TextOutput& output, const Patch& patch, std::string_view uv = {})
{
    output << "bicubic_patch{type " << static_cast<uint32_t>(patch.type) << " flatness " << patch.flatness
           << " u_steps " << static_cast<uint32_t>(patch.uSteps) << " v_steps "
           << static_cast<uint32_t>(patch.vSteps);
    if (!uv.empty()) output << "\n " << uv;
    for (int k = 0; k < 16; ++k) {
        if (k % 4 == 0) output << "\n ";
        const Point& p = *patch.controlPoints[k];
        output << '<' << p.x << ',' << p.y << ',' << p.z << '>';
    }
}

}  // namespace

bool BPatches::writePov(TextOutput& output)
{
    for (const Patch& patch : patches) {
        writePatch(output, patch);
        output << "}\n";
    }
    return true;
}

bool BPatches::writeBlock(TextOutput& output, Format format, size_t k)
{
    (void)format;  // patches are written the same in both dialects
    writePatch(output, patches[k], k < uvs.size() ? std::string_view(uvs[k]) : std::string_view());
    // -k: what the block held after its points, then its brace.
    if (k < statements.size() && !statements[k].empty()) output << '\n' << statements[k] << '\n';
    output << '}';
    return true;
}

bool BPatches::writeMesh2(TextOutput& output)
{
    return writePov(output);
}
