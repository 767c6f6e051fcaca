// Telling the model files of other programs from scene text by their first
// bytes: PLY by its first line, STL by its header or "solid" and "facet", OBJ by its statements.
#include "scene/model_format.h"

#include <array>
#include <cctype>
#include <string>

#include "scene/byte_order.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The words OBJ lines begin with (geometry, grouping, materials, free-form
// curves and surfaces and their attributes).
constexpr std::array<std::string_view, 35> objStatements = {
    "bevel", "bmat",   "c_interp", "call",  "con",  "cstype", "ctech", "curv", "curv2",
    "d_interp", "deg", "end",      "f",     "fo",   "g",      "hole",  "l",    "lod",
    "maplib", "mg",    "mtllib",   "o",     "p",    "parm",   "s",     "scrv", "sp",
    "surf",  "trim",   "usemap",   "usemtl", "v",   "vn",     "vp",    "vt",
};

bool isObjStatement(std::string_view word)
{
    for (std::string_view w : objStatements)
        if (w == word) return true;
    return false;
}

// OBJ: the lines of the head that hold anything are comments or begin with an
// OBJ statement word followed by a blank (or the line's end), all but one in
// five at most, the first among them; and one gives vertices or faces. Scene
// text has braces and its own words.
bool looksLikeObj(std::string_view head, bool whole)
{
    bool geometry = false, continued = false;
    size_t statements = 0, others = 0;
    for (size_t at = 0; at < head.size();) {
        size_t end = head.find('\n', at);
        // A line the head cuts off may go on with anything.
        if (end == std::string_view::npos && !whole) break;
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        at = end + 1;
        // A line a backslash continues goes on with the rest of its statement.
        const bool wasContinued = continued;
        std::string_view bare = line;
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        continued = !bare.empty() && bare.back() == '\\';
        if (wasContinued) continue;
        size_t i = 0;
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') continue;
        size_t w = i;
        while (w < line.size() && !isBlank(line[w])) ++w;
        std::string_view word = line.substr(i, w - i);
        // Exporters write statements of their own too: most lines, and the
        // first, must be OBJ's.
        if (isObjStatement(word)) ++statements;
        else if (statements == 0 || ++others * 4 > statements) return false;
        geometry = geometry || word == "v" || word == "f";
    }
    return geometry && others * 4 <= statements;
}

std::string lowerExtension(std::string_view name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Binary data holds control bytes that text has not.
bool holdsBinary(std::string_view head)
{
    for (char c : head) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 9 || (u > 13 && u < 32)) return true;
    }
    return false;
}

bool startsTextStl(std::string_view head)
{
    size_t i = 0;
    while (i < head.size() && (isBlank(head[i]) || head[i] == '\n')) ++i;
    return head.compare(i, 5, "solid") == 0;
}

}  // namespace

ModelFormat detectModelFormat(std::string_view head, uint64_t size, bool whole, std::string_view name)
{
    if (head.rfind("ply\n", 0) == 0 || head.rfind("ply\r\n", 0) == 0) return ModelFormat::Ply;
    // Binary STL: an 80-byte header, then the triangle count, 50 bytes each.
    // Only where the size is known; its header may begin with "solid" too.
    constexpr size_t counted = binaryStlHeader + 4;
    if (size >= counted && head.size() >= counted &&
        counted + binaryStlRecord * uint64_t{littleEndian32(head.data() + binaryStlHeader)} == size)
        return ModelFormat::BinaryStl;
    if (startsTextStl(head) && head.find("facet") != std::string_view::npos) return ModelFormat::TextStl;
    if (head.find('{') == std::string_view::npos && looksLikeObj(head, whole)) return ModelFormat::Obj;
    const std::string ext = lowerExtension(name);
    if (ext == "obj") return ModelFormat::Obj;
    if (ext == "ply") return ModelFormat::Ply;
    if (ext == "stl") return startsTextStl(head) && !holdsBinary(head) ? ModelFormat::TextStl : ModelFormat::BinaryStl;
    return ModelFormat::Scene;
}

const char* modelFormatName(ModelFormat format)
{
    switch (format) {
    case ModelFormat::Obj: return "a Wavefront OBJ";
    case ModelFormat::TextStl: return "an STL";
    case ModelFormat::BinaryStl: return "a binary STL";
    case ModelFormat::Ply: return "a PLY";
    case ModelFormat::Scene: break;
    }
    return nullptr;
}

const char* modelFormatNoun(ModelFormat format)
{
    const char* name = modelFormatName(format);
    if (!name) return nullptr;
    return name + (name[1] == 'n' ? 3 : 2);
}
