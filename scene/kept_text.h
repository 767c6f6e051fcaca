// The text of a scene besides the geometry read from it: around the blocks and
// inside them. Gathered as the readers read; -k writes it back, else it is named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/text_io.h"

// The kinds of such text, a bit each, in the order the warnings name them.
enum KeptKind : unsigned {
    keptAround = 1u << 0,        // names and objects around the blocks
    keptUv = 1u << 1,            // uv coordinates
    keptFaceTextures = 1u << 2,  // per-face textures
    keptInsideVector = 1u << 3,  // inside_vector
    keptStatements = 1u << 4,    // textures and other statements inside blocks
    keptMacroCalls = 1u << 5,    // macro calls inside blocks
};
constexpr unsigned keptKindCount = 6;

// One block as the container places it: the text between it and the block
// before (or the input's start), where it began, and the kinds it held.
struct BlockPlace {
    std::string before;
    bool placed = false;  // the text before holds more than blanks and comments
    uint32_t line = 0;
    unsigned kinds = 0;
};

// Whether the text holds anything but blanks and comments.
bool holdsContent(std::string_view text);
// The kinds that the statements of a block hold (object modifiers are
// warned about on their own, so they and their values count for none).
unsigned statementKinds(std::string_view text);
std::string_view trimBlanks(std::string_view text);
// The first directive word (#if, #local, ...) outside comments and strings; empty when none.
std::string_view firstDirective(std::string_view text);

// The identifier a `texture { T }` text names; empty when it is anything else.
std::string_view textureIdentifier(std::string_view text);

// The entries of a list's text from its '{' to its '}' (a uv_vectors or
// texture_list body): the count first, then each entry as written, a
// bracketed vector or a `texture { ... }` or a word. False when the text is
// not such a list.
bool splitListEntries(std::string_view text, long long& count, std::vector<std::string>& entries);

// What a triangle item holds after its corners: uv coordinates and a texture
// (one, or one a corner), as written.
struct TriangleTail {
    bool hasUv = false;
    std::string uv[3];
    int textures = 0;  // 0, 1 or 3
    std::string texture[3];  // one: the whole `texture { T }`; three: the identifiers
};
TriangleTail parseTriangleTail(std::string_view text);
// The kinds such a rest holds (keptUv, keptFaceTextures): every reader of
// triangle items asks this, so that they agree on any text.
unsigned tailKinds(std::string_view text);

// The statements of one block, gathered between and after its geometry
// items: every stretch of text that holds more than blanks, trimmed, one a
// line. What comes before the first item (directives such as a #local the
// items use) is kept apart, to be written before them again. The first
// stretch is also kept as written while no item has come, which is the whole
// body of a block without items.
class BlockText {
public:
    explicit BlockText(size_t most = SIZE_MAX) : most_(most) {}
    // A stretch begins at the input's position.
    void begin(InputSource& in)
    {
        in.beginCapture(most_);
    }
    // It ends where the next item (or the closing brace) begins.
    void end(InputSource& in, uint64_t upto, bool beforeItem = false);
    // An item begins at upto: the stretch before it ends there.
    void item(InputSource& in, uint64_t upto)
    {
        end(in, upto, true);
        items = true;
    }

    std::string leading;     // before the first item, trimmed
    std::string statements;  // after it
    std::string first;
    // A directive (#if, #else, #end, ...) between two items, which the
    // readers do not evaluate: its word, or empty.
    std::string directiveAmongItems;
    bool items = false;
    bool truncated = false;  // a stretch was longer than the cap

private:
    size_t most_;
    std::string piece_;
    bool started_ = false;
};
