// Reading .mtl material files and writing each material as a POV-Ray
// texture: diffuse colour, transparency, highlight, and an image where it exists.
#include "mesh/materials.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "base/messages.h"
#include "mesh/model_readers.h"
#include "scene/line_reader.h"
#include "scene/text_io.h"

namespace {

// The image file of a map statement: its last word (options such as -bm 1
// come before it), or the whole rest when that names a file with blanks.
std::string mapFile(std::string_view rest, const std::string& folder)
{
    rest = trimmedLine(rest);
    if (isRegularFile(folder + std::string(rest))) return folder + std::string(rest);
    // From "-bm 1 wood.png" this leaves "wood.png"; a rest without blanks is taken whole.
    const size_t blank = rest.find_last_of(" \t");
    std::string last(blank == std::string_view::npos ? rest : rest.substr(blank + 1));
    // Files written on other systems name folders with backslashes.
    std::replace(last.begin(), last.end(), '\\', '/');
    if (isRegularFile(folder + last)) return folder + last;
    // An empty result tells the caller that neither spelling names a regular file in the folder.
    return {};
}

// The POV-Ray image type of a file, by its extension; null when none reads it.
const char* imageType(const std::string& path)
{
    // A dot in a folder name does no harm: "a.b/wood" gives "b/wood", which matches no type.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return nullptr;
    std::string ext = path.substr(dot + 1);
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127; hence the cast. "WOOD.JPG" comes out as jpeg.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return "png";
    if (ext == "jpg" || ext == "jpeg") return "jpeg";
    if (ext == "tga") return "tga";
    if (ext == "gif") return "gif";
    if (ext == "bmp") return "bmp";
    if (ext == "ppm" || ext == "pgm") return ext == "ppm" ? "ppm" : "pgm";
    if (ext == "tif" || ext == "tiff") return "tiff";
    if (ext == "exr") return "exr";
    if (ext == "hdr") return "hdr";
    return nullptr;
}

// formatNumber returns the end of what it wrote, so the length comes from the pointers and no
// terminator is needed.
void appendNumber(std::string& out, double v)
{
    char text[40];
    out.append(text, static_cast<size_t>(formatNumber(text, v) - text));
}

}  // namespace

bool readMaterialFile(const std::string& path, std::vector<Material>& materials)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        printStatus("Warning: can't open the material file %s; its materials are plain grey\n", path.c_str());
        return false;
    }
    // Image names in map statements are looked up from the material file's own folder.
    const std::string folder = folderOf(path);
    {
        // The reader lives in this inner block so that it is gone before the descriptor is closed.
        InputSource in(fd);
        LineReader lines(in);
        std::string_view line;
        Material* current = nullptr;
        std::unordered_map<std::string, size_t> known;
        PassedKinds passed;
        for (size_t m = 0; m < materials.size(); ++m) known.emplace(materials[m].name, m);
        while (lines.next(line)) {
            size_t at = 0;
            const std::string_view word = nextWord(line, at);
            if (word.empty() || word[0] == '#') continue;
            const std::string_view rest = trimmedLine(line.substr(at));
            if (word == "newmtl") {
                // The first definition of a name holds.
                auto [slot, added] = known.emplace(std::string(rest), materials.size());
                if (!added) {
                    current = nullptr;
                    continue;
                }
                materials.push_back(Material{});
                // The pointer holds until the list next grows. That happens only at the push_back
                // above, after which it is set anew.
                current = &materials.back();
                current->name = std::string(rest);
                current->defined = true;
                continue;
            }
            // Statements before the first newmtl, or under one that was passed over, belong to no
            // material and are dropped without a warning.
            if (!current) continue;
            bool usedWord = false;
            double values[3];
            size_t n = 0;
            // Reads up to three leading numbers and stops at the first word that is not one. Only
            // values[0] to values[n - 1] are set, so each use below checks n first.
            for (size_t k = at; n < 3;) {
                std::string_view w = nextWord(line, k);
                if (!wordToReal(w, values[n])) break;
                ++n;
            }
            // A known statement without a leading number, such as "Kd spectral x", stays unused
            // and is counted among those not kept.
            usedWord = n >= 1 && (word == "Kd" || word == "Ks" || word == "Ns" || word == "d" || word == "Tr");
            if (word == "Kd" && n >= 1) {
                // Three numbers are red, green and blue; with one or two, the first serves for all
                // three, a grey.
                for (size_t k = 0; k < 3; ++k) current->diffuse[k] = values[n == 3 ? k : 0];
            } else if (word == "Ks" && n >= 1) {
                // "Ks 0.2 0.4 0.6" gives 0.4; with fewer than three numbers the first is taken.
                current->specular = n == 3 ? (values[0] + values[1] + values[2]) / 3 : values[0];
            } else if (word == "Ns" && n >= 1) {
                current->shininess = values[0];
            } else if (word == "d" && n >= 1) {
                // d is opacity and Tr its opposite, so "d 0.3" and "Tr 0.7" both store 0.7. If a
                // material has both, the later line holds. Values are clamped only when the
                // texture is written.
                current->transmit = 1.0 - values[0];
            } else if (word == "Tr" && n >= 1) {
                current->transmit = values[0];
            } else if (word == "map_Kd") {
                // Set even when the image is then refused, as that has a warning of its own.
                usedWord = true;
                current->image = mapFile(rest, folder);
                if (current->image.empty())
                    printStatus("Warning at line %u of %s: the image %s of material '%s' is not found; its colour "
                                "is used\n",
                                lines.number(), path.c_str(), std::string(rest).c_str(), current->name.c_str());
                else if (!imageType(current->image) || current->image.find('"') != std::string::npos) {
                    printStatus("Warning at line %u of %s: POV-Ray reads no image of the kind of %s; the colour "
                                "of material '%s' is used\n",
                                lines.number(), path.c_str(), current->image.c_str(), current->name.c_str());
                    // An empty path makes materialTexture write the colour. A path with a double
                    // quote is refused as well, since the quote would end the string in the scene
                    // text.
                    current->image.clear();
                }
            }
            if (!usedWord) {
                // What a POV-Ray texture here has no place for (Ka, illum, Ni, bump maps, ...).
                passed.add("material statements '" + std::string(word) + "'", lines.number(), 1,
                           "further kinds of material statements");
            }
        }
        // Printed after the whole file is read, so that each kind gets one line with its count and
        // first place.
        for (const PassedKinds::Kind& p : passed.kinds())
            printStatus("Warning: %s (%llu line%s, the first at line %u of %s) not kept\n", p.name.c_str(),
                        static_cast<unsigned long long>(p.times), p.times == 1 ? "" : "s", p.line, path.c_str());
    }
    ::close(fd);
    return true;
}

// Needs an image path, where there is one, whose extension imageType knows, because its result is
// appended unchecked. readMaterialFile keeps no other.
std::string materialTexture(const Material& m)
{
    auto clamp01 = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
    std::string out = "texture {\n  pigment { ";
    const double transmit = clamp01(m.transmit);
    if (!m.image.empty()) {
        out += "uv_mapping image_map { ";
        out += imageType(m.image);
        out += " \"";
        // The string is a POV-Ray literal: its backslashes would be escapes.
        for (char c : m.image) {
            if (c == '\\') out += '\\';
            out += c;
        }
        out += "\" interpolate 2";
        // An opaque image needs no transmit clause, so zero writes none.
        if (transmit > 0) {
            out += " transmit all ";
            appendNumber(out, transmit);
        }
        out += " }";
    } else {
        out += "color rgbt <";
        for (double v : m.diffuse) {
            appendNumber(out, clamp01(v));
            out += ',';
        }
        // The fourth component of rgbt. A material with only the defaults gets 0.7 three times,
        // then 0.
        appendNumber(out, transmit);
        out += '>';
    }
    out += " }\n";
    // Without a highlight the finish is left out, and the shininess then has no effect.
    if (m.specular > 0) {
        out += "  finish { specular ";
        appendNumber(out, clamp01(m.specular));
        // Ns (0 to 1000) is the highlight's sharpness; roughness its inverse.
        const double roughness = m.shininess > 1 ? std::max(1.0 / m.shininess, 0.0005) : 1.0;
        out += " roughness ";
        // Ns 50 gives 0.02. Ns of 1 or less, or none given, gives 1, which also avoids dividing by
        // zero; from 2000 on the value stays at 0.0005.
        appendNumber(out, roughness);
        out += " }\n";
    }
    out += '}';
    return out;
}
