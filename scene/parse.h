// Small reading steps on a Tokenizer shared by every reader, with the error
// messages that name the input line, and the number-text conversions.
#pragma once

#include <string>
#include <string_view>

#include "scene/number_scan.h"
#include "scene/point.h"
#include "scene/tokenizer.h"

// Real value of the longest leading decimal floating-point literal; 0 without one.
// Out-of-range texts give what strtod gives: an infinity, zero or a subnormal.
double parseReal(std::string_view text);
// Value of the longest leading decimal integer (optional sign); 0 without one.
// Saturates at the range of long long, as strtoll does.
long long parseInteger(std::string_view text);

// Discards tokens up to and including target; false at the end of input.
bool skipTo(Tokenizer& tokenizer, const Token& target);
// Takes one token; on a mismatch prints "Error at line %u: '%s' expected %s\n".
bool expectToken(Tokenizer& tokenizer, const Token& expected, const char* context);
// Takes one token that must be a Number; its text goes to text.
bool expectNumber(Tokenizer& tokenizer, const char* keyword, std::string& text);
// Reads x, y and z (commas optional); with allowShort a '>' may end it early.
bool readVector(Tokenizer& tokenizer, Point& out, bool allowShort);
// A whole "<x, y, z>" in its plain form (commas optional), as expectToken '<',
// readVector and expectToken '>' would read it; false, with nothing taken, for
// anything else, which the caller then reads with those steps.
bool readBracketedVector(Tokenizer& tokenizer, Point& out);
// Up to six such vectors in their commonest spelling ("<x, y, z>, <...") with
// the comma after each, ending before a '}' or after a comma; all or none:
// false, with nothing taken, otherwise.
bool readPlainVectors(Tokenizer& tokenizer, Point* out, int n);
// The same list walked with vector(i, text) reading vector i from just after
// its '<' and returning the position after its '>', or null to give up. Its
// results count only when the whole list is taken (true).
template <typename Vector>
bool readPlainList(Tokenizer& tokenizer, int n, Vector vector)
{
    if (tokenizer.lookahead.kind != TokenKind::None) return false;
    InputSource& in = *tokenizer.source;
    const size_t need = static_cast<size_t>(n + 1) * vectorWindow;
    if (in.ensure(need) < need) return false;
    const char* p = in.cursor();
    for (int i = 0; i < n; ++i) {
        // " <", then the vector, then an optional blank and comma.
        p += *p == ' ';
        if (*p != '<') return false;
        p = vector(i, p + 1);
        if (!p) return false;
        p += *p == ' ';
        if (*p == ',') {
            ++p;
        } else if (i == n - 1 && *p != '}') {
            // What follows the last vector decides how the item's rest is
            // read (a token may be taken first); that is left to the caller.
            return false;
        }
    }
    in.advance(p, 0);
    return true;
}
// The same for a point-list entry "x, y, z," (its comma included).
bool readPointEntry(Tokenizer& tokenizer, Point& out);
// Plain-form look at the next character: blanks are taken (they could start
// no token), then the character is shown, not taken; -1 when a token is held or
// nothing is buffered, and the caller then goes the ordinary way.
int nextPlainChar(Tokenizer& tokenizer);
// Takes the keyword word when it is the next token in plain form.
bool takeWord(Tokenizer& tokenizer, std::string_view word);
// Takes the one-character symbol when it is the next token in plain form.
bool takeSymbolChar(Tokenizer& tokenizer, char symbol);
// An integer field and its comma, "123," in plain form: what parseInteger of the
// next token's text and expectToken ',' would give; false, nothing taken, else.
bool readIntegerField(Tokenizer& tokenizer, long long& value);
// Consumes raw characters up to the close that brings depth to zero; in scene
// text (a tokenizer that skips strings) comments are passed over.
bool skipBlock(Tokenizer& tokenizer, int depth, char open, char close);

inline Token symbolToken(std::string_view text)
{
    return Token{TokenKind::Symbol, std::string(text)};
}
inline Token keywordToken(std::string_view text)
{
    return Token{TokenKind::Keyword, std::string(text)};
}
