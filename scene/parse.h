// Small reading steps on a Tokenizer shared by every reader, with the error
// messages that name the input line, and the number-text conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scene/point.h"
#include "scene/quick_read.h"  // the quick readers the callers try first
#include "scene/tokenizer.h"

// Real value of the longest leading decimal floating-point literal; 0 without one.
// Out-of-range texts give what strtod gives: an infinity, zero or a subnormal.
double parseReal(std::string_view text);
// Value of the longest leading decimal integer (optional sign); 0 without one.
// Saturates at the range of long long, as strtoll does.
long long parseInteger(std::string_view text);

// A count of a TZK record as the readers keep it, 0 to 4294967295; otherwise
// prints "Error at line %u: <what> <value> is ..." and returns false.
bool countInRange(long long value, const char* what, unsigned line, uint32_t& count);

// Discards tokens up to and including target; false at the end of input.
bool skipTo(Tokenizer& tokenizer, const Token& target);
// Takes one token; on a mismatch prints "Error at line %u: '%s' expected %s\n".
bool expectToken(Tokenizer& tokenizer, const Token& expected, const char* context);
// Whether the token is the one-character symbol c.
bool isSymbol(const Token& token, char c);
// Takes a ',' when it is the next token; anything else stays for the next step.
void takeOptionalComma(Tokenizer& tokenizer);
// Takes one token that must be a Number; its text goes to text.
bool expectNumber(Tokenizer& tokenizer, const char* keyword, std::string& text);
// Reads x, y and z (commas optional); with allowShort a '>' may end it early.
bool readVector(Tokenizer& tokenizer, Point& out, bool allowShort);
// Consumes raw characters up to the close that brings depth to zero; in scene
// text (a tokenizer that skips strings) comments are passed over.
bool skipBlock(Tokenizer& tokenizer, int64_t depth, char open, char close);

// Notes what the tokenizer drops while a vector is read: a word or a stray
// character there is part of an expression or an identifier, which is not
// evaluated. report() names it in a warning, once per tokenizer, and ends
// the noting, as leaving the scope does without a warning.
class DroppedInVector {
public:
    explicit DroppedInVector(Tokenizer& tokenizer);
    ~DroppedInVector();
    DroppedInVector(const DroppedInVector&) = delete;
    DroppedInVector& operator=(const DroppedInVector&) = delete;
    void report();

private:
    Tokenizer& tokenizer_;
};

// The object modifiers a mesh, mesh2 or patch block may hold. They are not
// applied to the points, so the scene readers know them as keywords and warn.
void addModifierKeywords(Tokenizer& tokenizer);
// The words, sorted, with the modifier keywords among them (made once).
Tokenizer::Keywords withModifierKeywords(std::initializer_list<std::string_view> words);
class ModifierWarnings {
public:
    explicit ModifierWarnings(const char* block) : block_(block) {}
    // Whether token is a modifier keyword.
    static bool isModifier(const Token& token);
    // Warns about the modifier token unless its keyword has been warned
    // about in this block. Only modifiers of the block itself (depth 1)
    // count: a texture's own modifiers place no points.
    void warn(const Token& token, uint32_t line);

private:
    const char* block_;
    unsigned warned_ = 0;  // a bit a keyword
};

inline Token symbolToken(std::string_view text)
{
    return Token{TokenKind::Symbol, std::string(text)};
}
inline Token keywordToken(std::string_view text)
{
    return Token{TokenKind::Keyword, std::string(text)};
}
