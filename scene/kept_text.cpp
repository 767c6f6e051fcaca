// Sorting and splitting the scene text kept around and inside the blocks: its
// kinds for the warnings, list entries, a triangle's uv and texture, stretches.
#include "scene/kept_text.h"

#include <cctype>
#include <cstring>

namespace {

// Sorts raw scene text without a full parser: a small forward cursor, Scan, steps over blanks,
// comments, strings and bracketed bodies, and the free functions read words through it and decide
// what they mean. Views they return point into the caller's text, which must outlive them, while a
// TriangleTail, a list's entries and a BlockText hold copies. BlockText::end() takes one captured
// stretch at a time, trims it and files it by whether an item has come yet, so stretches must
// arrive in input order.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isWordStart(char c)
{
    // The cast is needed because isalpha() is undefined for negative values, which a plain char
    // may hold. '#' can begin a word but not continue one, so #if is one word and a#b is two.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '#';
}

bool isWordByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A scanner over scene text that passes blanks, comments and strings as
// POV-Ray does: comments nest, strings take backslash escapes.
struct Scan {
    std::string_view text;
    size_t at = 0;

    // The test is >= and not ==, since skipString() can step over an escape whose second byte lies
    // past the end.
    bool done() const { return at >= text.size(); }
    char peek() const { return done() ? '\0' : text[at]; }

    // Passes a comment starting at `at`, if one does; true when it did.
    bool skipComment()
    {
        if (at + 1 >= text.size() || text[at] != '/') return false;
        if (text[at + 1] == '/') {
            size_t end = text.find('\n', at);
            at = end == std::string_view::npos ? text.size() : end + 1;
            return true;
        }
        if (text[at + 1] != '*') return false;
        int depth = 0;
        while (at < text.size()) {
            if (text.compare(at, 2, "/*") == 0) {
                ++depth;
                at += 2;
            } else if (text.compare(at, 2, "*/") == 0) {
                at += 2;
                if (--depth == 0) break;
            } else {
                ++at;
            }
        }
        return true;
    }
    void skipString()
    {
        ++at;  // the opening quote
        while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? size_t{2} : size_t{1};
        if (at < text.size()) ++at;
    }
    // Blanks and comments, and commas when asked.
    void skipSpace(bool commas = false)
    {
        while (!done()) {
            if (isBlank(text[at]) || (commas && text[at] == ',')) ++at;
            else if (!skipComment()) break;
        }
    }
    std::string_view word()
    {
        size_t from = at;
        // The first byte is taken untested, which lets in the '#' of a directive; callers look at
        // peek() first.
        ++at;
        while (!done() && isWordByte(text[at])) ++at;
        return text.substr(from, at - from);
    }
    // From an opening character to the one that balances it, comments and
    // strings passed over; the text taken, brackets included.
    std::string_view balanced(char open, char close)
    {
        // Strings and comments are passed before a byte is compared, so a bracket inside them
        // leaves depth alone. Without a balancing bracket the rest of the text is taken.
        size_t from = at;
        int depth = 0;
        while (!done()) {
            char c = text[at];
            if (c == '"') {
                skipString();
                continue;
            }
            if (skipComment()) continue;
            ++at;
            if (c == open) ++depth;
            else if (c == close && --depth == 0) break;
        }
        return text.substr(from, at - from);
    }
    // One entry of a list or one value: a bracketed vector, a word with a
    // braced body (`texture { ... }`), or the text up to a blank or comma.
    std::string_view entry()
    {
        if (peek() == '<') return balanced('<', '>');
        size_t from = at;
        if (isWordStart(peek())) {
            word();
            // Looking for a brace beyond blanks and comments is a trial: in "A , B" none follows
            // A, so at goes back to just after the word and the gap stays out of the entry.
            size_t afterWord = at;
            skipSpace();
            if (peek() == '{') {
                balanced('{', '}');
                return text.substr(from, at - from);
            }
            at = afterWord;
            return text.substr(from, at - from);
        }
        while (!done() && !isBlank(text[at]) && text[at] != ',' && text[at] != '}') ++at;
        // Empty, with at unmoved, when the scan stands at a comma, a '}' or the end;
        // parseTriangleTail() relies on this for missing values.
        return text.substr(from, at - from);
    }
};

bool isModifier(std::string_view word)
{
    return word == "rotate" || word == "scale" || word == "translate" || word == "matrix" || word == "transform";
}

}  // namespace

std::string_view trimBlanks(std::string_view text)
{
    size_t from = 0, to = text.size();
    while (from < to && isBlank(text[from])) ++from;
    while (to > from && isBlank(text[to - 1])) --to;
    return text.substr(from, to - from);
}

bool holdsContent(std::string_view text)
{
    Scan s{text};
    s.skipSpace();
    return !s.done();
}

std::string_view firstDirective(std::string_view text)
{
    Scan s{text};
    for (;;) {
        s.skipSpace();
        if (s.done()) return {};
        if (s.peek() == '"') {
            // Passing the string whole keeps a '#' inside it from being taken for a directive.
            s.skipString();
        } else if (s.peek() == '#') {
            return s.word();
        } else {
            ++s.at;
        }
    }
}

unsigned statementKinds(std::string_view text)
{
    unsigned kinds = 0;
    Scan s{text};
    int depth = 0;
    for (;;) {
        s.skipSpace();
        if (s.done()) break;
        char c = s.peek();
        if (c == '"') {
            s.skipString();
            continue;
        }
        if (c == '{' || c == '}') {
            depth += c == '{' ? 1 : -1;
            ++s.at;
            continue;
        }
        if (!isWordStart(c)) {
            ++s.at;
            continue;
        }
        std::string_view word = s.word();
        // Words inside braces belong to the statement that opened them: texture { pigment { P } }
        // counts through texture alone.
        if (depth != 0) continue;
        const bool modifier = isModifier(word);
        if (modifier || word == "inside_vector") {
            if (!modifier) kinds |= keptInsideVector;
            // The value that follows: a vector, a braced transform, or one
            // term such as x or -2*y.
            s.skipSpace();
            // A bare brace needs its own case: entry() would take it only up to the next blank,
            // and the closing brace would later bring depth to -1, hiding the statements after it.
            if (s.peek() == '<') s.balanced('<', '>');
            else if (s.peek() == '{') s.balanced('{', '}');
            else s.entry();
            continue;
        }
        size_t after = s.at;
        s.skipSpace();
        // A directive such as #if (A) is no macro call, though a parenthesis follows it.
        if (word[0] != '#' && s.peek() == '(') {
            kinds |= keptMacroCalls;
            s.balanced('(', ')');
            continue;
        }
        s.at = after;
        kinds |= keptStatements;
    }
    return kinds;
}

std::string_view textureIdentifier(std::string_view text)
{
    Scan s{text};
    s.skipSpace();
    if (!isWordStart(s.peek()) || s.word() != "texture") return {};
    s.skipSpace();
    if (s.peek() != '{') return {};
    ++s.at;
    s.skipSpace();
    if (!isWordStart(s.peek()) || s.peek() == '#') return {};
    std::string_view name = s.word();
    s.skipSpace();
    // Anything after the name, as in texture { T scale 2 } or texture { pigment { P } }, makes
    // this more than a plain reference, and the result is empty.
    if (s.peek() != '}') return {};
    ++s.at;
    s.skipSpace();
    return s.done() ? name : std::string_view();
}

// The count is read but not compared with the entries found: { 2, <0,0>, <1,0> } gives 2 and two
// entries. Entries are appended, and those found before a failure stay in the vector.
bool splitListEntries(std::string_view text, long long& count, std::vector<std::string>& entries)
{
    Scan s{text};
    s.skipSpace();
    if (s.peek() != '{') return false;
    ++s.at;
    s.skipSpace();
    size_t from = s.at;
    while (!s.done() && std::isdigit(static_cast<unsigned char>(s.peek()))) ++s.at;
    if (s.at == from) return false;
    count = std::stoll(std::string(text.substr(from, s.at - from)));
    for (;;) {
        s.skipSpace(true);
        if (s.done()) return false;
        if (s.peek() == '}') return true;
        size_t before = s.at;
        entries.emplace_back(s.entry());
        if (s.at == before) return false;
    }
}

TriangleTail parseTriangleTail(std::string_view text)
{
    TriangleTail tail;
    Scan s{text};
    for (;;) {
        s.skipSpace(true);
        if (s.done()) break;
        if (!isWordStart(s.peek())) {
            ++s.at;
            continue;
        }
        size_t from = s.at;
        std::string_view word = s.word();
        if (word == "uv_vectors") {
            tail.hasUv = true;
            // Three values are asked for whatever follows; at a '}' or the end the remaining ones
            // become empty.
            for (std::string& uv : tail.uv) {
                s.skipSpace(true);
                uv = s.entry();
            }
        } else if (word == "texture") {
            s.skipSpace();
            if (s.peek() != '{') continue;
            s.balanced('{', '}');
            tail.textures = 1;
            // Taken from the word itself, so the keyword and braces are included, as
            // textureIdentifier() expects.
            tail.texture[0] = text.substr(from, s.at - from);
        } else if (word == "texture_list") {
            s.skipSpace();
            if (s.peek() != '{') continue;
            ++s.at;
            for (std::string& name : tail.texture) {
                s.skipSpace(true);
                name = s.entry();
            }
            s.skipSpace(true);
            if (s.peek() == '}') ++s.at;
            // Set even when names are missing: texture_list { A B } gives 3 with an empty third
            // name.
            tail.textures = 3;
        }
    }
    return tail;
}

unsigned tailKinds(std::string_view text)
{
    const TriangleTail tail = parseTriangleTail(text);
    return (tail.hasUv ? keptUv : 0u) | (tail.textures > 0 ? keptFaceTextures : 0u);
}

void BlockText::end(InputSource& in, uint64_t upto, bool beforeItem)
{
    // Blanks between items are dropped anyway: uncopied, once the first is kept.
    if (started_ && in.endBlankCapture(upto)) return;
    bool cut = false;
    in.endCapture(upto, piece_, &cut);
    truncated = truncated || cut;
    // Stored before the test for blanks below, so a first stretch of nothing but blanks is still
    // kept as written.
    if (!items && !started_) first = piece_;
    started_ = true;
    std::string_view trimmed = trimBlanks(piece_);
    if (trimmed.empty()) return;
    // item() sets items only after this call, so a directive before the first item is not recorded
    // here; it goes to leading with its text.
    if (beforeItem && items && directiveAmongItems.empty()) directiveAmongItems = firstDirective(trimmed);
    // With items A and B, text before A goes to leading, and text between them or after B to
    // statements. A block without items ends with beforeItem false, so its text goes to
    // statements.
    std::string& to = beforeItem && !items ? leading : statements;
    if (!to.empty()) to.push_back('\n');
    if (to.size() < most_) to.append(trimmed);
}
