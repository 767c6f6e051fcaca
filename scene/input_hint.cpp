// Telling apart from the first bytes of an input why it gave no object:
// compressed data, TZK without -c, patches without -b, triangles without a mesh.
#include "scene/input_hint.h"

#include "scene/model_format.h"

#include <cstdint>

namespace {

struct Magic {
    std::string_view bytes;
    const char* name;
};

// Formats the input is not decoded from. The input decodes one layer of gzip,
// xz or zstd and shows its contents here, so their magic bytes here are those
// of a stream compressed twice.
constexpr Magic unreadFormats[] = {
    {std::string_view("\x1f\x8b", 2), "gzip"},
    {std::string_view("\xfd" "7zXZ\0", 6), "xz"},
    {std::string_view("\x28\xb5\x2f\xfd", 4), "zstd"},
    {std::string_view("PK\x03\x04", 4), "zip"},
    {std::string_view("PK\x05\x06", 4), "zip"},
    {std::string_view("7z\xbc\xaf\x27\x1c", 6), "7z"},
    {std::string_view("\x04\x22\x4d\x18", 4), "lz4"},
    {"LZIP", "lzip"},
    {std::string_view("\x1f\x9d", 2), "compress"},
    {std::string_view("Rar!\x1a\x07", 6), "rar"},
};

bool isWordStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isWordByte(char c)
{
    return isWordStart(c) || (c >= '0' && c <= '9');
}

bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Which of the words that matter occur in scene text, comments and string
// literals passed over as the scene readers pass over them.
using Words = SeenWords;

Words wordsOf(std::string_view text, bool whole)
{
    Words words;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (c == '"') {
            for (++i; i < n && !(text[i] == '"' && text[i - 1] != '\\'); ++i) {}
            ++i;
        } else if (isWordStart(c)) {
            size_t start = i;
            while (i < n && isWordByte(text[i])) ++i;
            // A word the head cuts off may be longer than it shows.
            if (i == n && !whole) break;
            std::string_view word = text.substr(start, i - start);
            if (word == "mesh" || word == "mesh2") words.mesh = true;
            else if (word == "triangle" || word == "smooth_triangle") words.triangle = true;
            else if (word == "bicubic_patch") words.patch = true;
        } else {
            ++i;
        }
    }
    return words;
}

// A TZK file begins with the quoted magic string of its first record.
bool looksLikeTzk(std::string_view head)
{
    size_t i = 0;
    while (i < head.size() && isBlank(head[i])) ++i;
    std::string_view rest = head.substr(i);
    return rest.size() >= 6 && rest.substr(0, 4) == "\"TZK" && rest[4] >= '1' && rest[4] <= '3' &&
           rest[5] == '"';
}

// Scene text read as TZK: mesh or triangle words where TZK has none.
bool looksLikeScene(std::string_view head, bool whole)
{
    const Words words = wordsOf(head, whole);
    return words.mesh || words.triangle || words.patch;
}

}  // namespace

const char* unreadCompression(std::string_view head)
{
    // bzip2: "BZh" and the block size digit.
    if (head.size() >= 4 && head.substr(0, 3) == "BZh" && head[3] >= '1' && head[3] <= '9') return "bzip2";
    for (const Magic& magic : unreadFormats) {
        if (head.substr(0, magic.bytes.size()) == magic.bytes) return magic.name;
    }
    return nullptr;
}

std::string inputHint(std::string_view head, const HintContext& context)
{
    if (const char* format = unreadCompression(head))
        return std::string("the input looks like ") + format + " compressed data, which is not read; decompress it first";
    // After an error its message has said what was wrong.
    if (context.readFailed) return {};
    if (!context.compressedInput && looksLikeTzk(head)) return "this looks like a TZK file; read it with -c";
    if (const char* format = modelFormatName(detectModelFormat(head, context.inputSize, context.wholeInput)))
        return std::string("the input looks like ") + format + " file, which is read without -c, -b and -m";
    if (context.compressedInput)
        return looksLikeScene(head, context.wholeInput) ? "this looks like POV-Ray scene text; read it without -c"
                                                         : std::string();
    Words words = wordsOf(head, context.wholeInput);
    words.mesh = words.mesh || context.seen.mesh;
    words.triangle = words.triangle || context.seen.triangle;
    words.patch = words.patch || context.seen.patch;
    if (!context.bicubicInput && words.patch) return "the input holds bicubic_patch blocks; read them with -b";
    if (!context.ignoreMeshKeyword && words.triangle && !words.mesh)
        return "the input holds triangle items outside any mesh block; read them with -m";
    return {};
}
