// Plain decimal numbers ("-12.5": digits with at most one point, no exponent)
// converted straight from a text buffer, one at a time or a vector at once.
#pragma once

#include <cstdint>

// The number at p as the tokenizer would read it and parseReal convert it, in
// its plain form. Returns its end, or null when the text there is no plain
// number; p < limit.
const char* readPlainNumber(const char* p, const char* limit, double& out);

// Bytes that scanPlainVector may look at from p on.
constexpr long vectorWindow = 128;

// "x, y, z" and the terminator ('>' for "<x, y, z>" after its '<', ',' for a
// point entry) in their most common spelling: plain numbers, at most one blank
// before each and after each, a comma between. Returns the position after the
// terminator; null, with nothing changed, for any other text (the caller then
// reads it the ordinary way). Needs vectorWindow readable bytes.
const char* scanPlainVector(const char* p, char terminator, double value[3]);
