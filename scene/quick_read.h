// Readers that take text straight from the input buffer instead of through the
// tokenizer, for the spellings nearly all input uses; the token steps do the rest.
#pragma once

#include <cstdint>
#include <string_view>

#include "scene/point.h"
#include "scene/tokenizer.h"

// Every reader here works under one precondition and keeps one promise.
//
// Precondition: the tokenizer holds no token (readBracketedVector also takes a
// held '<'), so the next token starts at the source's cursor. The buffer ends
// in InputSource::sentinel, which no reader accepts anywhere, so every scan
// stops at the end of what is buffered without comparing positions.
//
// Promise: a reader takes text only when it has seen all of it and the byte
// after it, and then leaves what the token steps leave on that text: the same
// values bit for bit, the same line count, the same next token. Otherwise it
// takes nothing and says so (false, null or -1), and the caller reads the text
// with the token steps. Digits that do not give their value exactly (see
// exactValue) are converted by parseReal, as a Number token's text is.
//
// Names: scan... works on bytes from p and returns the end or null, never
// touching the source; the others work on a tokenizer, all or nothing.

// What the readers did, and a switch that makes each of them decline, so that
// tests and fuzz targets can compare them with the token steps.
struct QuickReading {
    bool enabled = true;
    uint64_t taken = 0;            // texts taken
    uint64_t fullConversions = 0;  // numbers scanned whose value parseReal gave
};
extern QuickReading quickReading;

inline bool isBlankByte(char c)
{
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// Past the blanks at p, adding their line feeds to lines.
inline const char* scanBlanks(const char* p, uint32_t& lines)
{
    // Mostly one space or none: settled with two tests, as no blank is
    // above the space.
    p += *p == ' ';
    if (static_cast<unsigned char>(*p) > ' ') return p;
    while (isBlankByte(*p)) lines += *p++ == '\n';
    return p;
}

// One number and its value. The tokenizer ends it here only before a byte that
// cannot go on with it (a blank, a comma, a bracket): the caller checks that.
const char* scanReal(const char* p, double& value);
// "x, y, z" and the terminator ('>' for a vector after its '<', ',' for a
// point-list entry): three numbers, blanks around each, a comma or nothing
// between them. Returns the position after the terminator.
const char* scanVector(const char* p, char terminator, double value[3], uint32_t& lines);
// The same for readers on other threads, which count their full conversions
// in their own counter.
const char* scanVector(const char* p, char terminator, double value[3], uint32_t& lines,
                       uint64_t& fullConversions);

// A whole "<x, y, z>", as expectToken '<', readVector and expectToken '>' read it.
bool readBracketedVector(Tokenizer& tokenizer, Point& out);
// A point-list entry "x, y, z," (its comma included), as readVector and
// expectToken ',' read it.
bool readPointEntry(Tokenizer& tokenizer, Point& out);
// n vectors "<x, y, z>", each with an optional comma after it, the last
// followed by that comma or by a '}' (left in place), as the vector-list steps
// read them; n is at most 6.
bool readPlainVectors(Tokenizer& tokenizer, Point* out, int n);
// The same list walked with vector(i, text, lines) reading vector i from just
// after its '<' and returning the position after its '>', or null to give up.
// Its results count only when the whole list is taken (true).
template <typename Vector>
bool readPlainList(Tokenizer& tokenizer, int n, Vector vector)
{
    if (!quickReading.enabled || tokenizer.lookahead.kind != TokenKind::None) return false;
    InputSource& in = *tokenizer.source;
    const char* p = in.cursor();
    uint32_t lines = 0;
    for (int i = 0; i < n; ++i) {
        if (*p != '<') {
            p = scanBlanks(p, lines);
            if (*p != '<') return false;
        }
        p = vector(i, p + 1, lines);
        if (!p) return false;
        if (*p != ',') p = scanBlanks(p, lines);
        if (*p == ',') {
            ++p;
        } else if (i == n - 1 && *p != '}') {
            // What follows the last vector decides how the item's rest is
            // read (a token may be taken first); that is left to the caller.
            return false;
        }
    }
    in.advance(p, lines);
    ++quickReading.taken;
    return true;
}
// The next character after the blanks, which are taken (they could start no
// token); shown, not taken. -1 when the readers may not run or nothing more is
// buffered, and the caller then goes the ordinary way.
int nextPlainChar(Tokenizer& tokenizer);
// Takes the keyword word when it is the next token.
bool takeWord(Tokenizer& tokenizer, std::string_view word);
// Takes the one-character symbol when it is the next token.
bool takeSymbolChar(Tokenizer& tokenizer, char symbol);
// An integer field and its comma, "123,": what parseInteger of the next
// token's text and expectToken ',' give.
bool readIntegerField(Tokenizer& tokenizer, long long& value);
// "<i, j, k>" of three indices, digits alone (no sign, point or exponent),
// blanks and commas between them as the vector steps allow: what an index
// entry's token steps read. Values from 2^32 - 1 on are the token steps' too.
bool readIndexTriple(Tokenizer& tokenizer, uint32_t out[3]);
// The same from its '<' at p, for readers on other threads; the end or null.
const char* scanIndexTriple(const char* p, uint32_t out[3], uint32_t& lines);
// Passes over the rest of a block whose '{' is taken, as skipBlock does, up to
// the first byte that is a brace, a '/' or a quote: true after a '}' there.
// Unlike the others it keeps what it passed when it returns false, and
// skipBlock at depth 1 then goes on from there as it would have.
bool skipPlainBlock(Tokenizer& tokenizer);
