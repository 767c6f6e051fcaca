// Reading steps shared by the scene and TZK readers, and the number-text
// conversions. Failures print their own line-numbered message and return false.
#include "scene/parse.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <system_error>

#include "app/settings.h"
#include "scene/number_scan.h"

namespace {

bool isSymbol(const Token& token, char c)
{
    return token.kind == TokenKind::Symbol && token.text.size() == 1 && token.text[0] == c;
}

// Converts the Number held in the look-ahead slot and discards it.
double takeReal(Tokenizer& tokenizer)
{
    double value = parseReal(tokenizer.peek().text);
    tokenizer.skip();
    return value;
}

// Inside a block being skipped: braces in a string literal still count, but a
// "//" or "/*" there is text, not a comment. The literal ends as the tokenizer
// ends a skipped one; a depth of zero stops at once, wherever it falls.
void skipLiteralCountingBraces(InputSource& in, int& depth, int openChar, int closeChar)
{
    int previous = '"';
    while (depth != 0) {
        int c = in.get();
        if (c < 0) return;
        if (c == openChar) {
            ++depth;
        } else if (c == closeChar) {
            --depth;
        } else if (c == '"' && previous != '\\') {
            return;
        }
        if (!(c == ' ' || (c >= '\t' && c <= '\r'))) previous = c;
    }
}

}  // namespace

double parseReal(std::string_view text)
{
    double value = 0.0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value,
                                  std::chars_format::general);
    if (result.ec == std::errc()) return value;
    // from_chars leaves the value alone when out of range; strtod saturates to an
    // infinity or rounds to zero or a subnormal, which is what the readers want.
    if (result.ec == std::errc::result_out_of_range) {
        std::string terminated(text);
        return std::strtod(terminated.c_str(), nullptr);
    }
    return 0.0;
}

long long parseInteger(std::string_view text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    unsigned long long magnitude = 0;
    for (; p != end && static_cast<unsigned>(*p - '0') < 10; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;  // saturate like strtoll
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<long long>(magnitude);
    return magnitude == 0 ? 0 : -static_cast<long long>(magnitude - 1) - 1;
}

bool skipTo(Tokenizer& tokenizer, const Token& target)
{
    for (;;) {
        const Token& token = tokenizer.peek();
        bool end = token.kind == TokenKind::EndOfInput;
        bool found = !end && token == target;
        tokenizer.skip();
        if (end) return false;
        if (found) return true;
    }
}

bool expectToken(Tokenizer& tokenizer, const Token& expected, const char* context)
{
    bool match = tokenizer.peek() == expected;
    tokenizer.skip();
    if (match) return true;
    printError("Error at line %u: '%s' expected %s\n", tokenizer.source->line,
               expected.text.c_str(), context ? context : "");
    return false;
}

bool expectNumber(Tokenizer& tokenizer, const char* keyword, std::string& text)
{
    Token token = tokenizer.next();
    if (token.kind != TokenKind::Number) {
        printError("Error at line %u: Float number expected after %s\n", tokenizer.source->line,
                   keyword);
        return false;
    }
    text = std::move(token.text);
    return true;
}

bool readVector(Tokenizer& tokenizer, Point& out, bool allowShort)
{
    if (tokenizer.peek().kind != TokenKind::Number) return false;
    out.x = takeReal(tokenizer);
    if (isSymbol(tokenizer.peek(), ',')) tokenizer.skip();
    if (tokenizer.peek().kind == TokenKind::Number) {
        out.y = takeReal(tokenizer);
        if (isSymbol(tokenizer.peek(), ',')) tokenizer.skip();
        if (tokenizer.peek().kind == TokenKind::Number) {
            out.z = takeReal(tokenizer);
            return true;
        }
        if (allowShort && isSymbol(tokenizer.peek(), '>')) {
            out.z = 0.0;
            return true;
        }
        return false;
    }
    if (allowShort && isSymbol(tokenizer.peek(), '>')) {
        out.y = 0.0;
        out.z = 0.0;
        return true;
    }
    return false;
}

bool skipBlock(Tokenizer& tokenizer, int depth, char open, char close)
{
    // The held token's characters are already off the stream, so count it first.
    Token& held = tokenizer.lookahead;
    if (held.kind != TokenKind::None) {
        if (!held.text.empty()) {
            if (held.text[0] == open) {
                ++depth;
            } else if (held.text[0] == close) {
                --depth;
            }
        }
        held.kind = TokenKind::None;
        held.text.clear();
    }
    InputSource& in = *tokenizer.source;
    const int openChar = static_cast<unsigned char>(open);
    const int closeChar = static_cast<unsigned char>(close);
    const bool sceneText = tokenizer.skipStrings;
    while (depth != 0) {
        if (!in.good()) return false;
        int c = in.get();
        if (c == openChar) {
            ++depth;
        } else if (c == closeChar) {
            --depth;
        } else if (sceneText) {
            if (c == '/') {
                skipComment(in);
            } else if (c == '"') {
                skipLiteralCountingBraces(in, depth, openChar, closeChar);
            }
        }
    }
    return true;
}

namespace {

inline bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The numbers of a plain vector taken one by one, for what the window scan
// does not take (long numbers, the end of the input); null when not plain.
const char* scanVectorByNumbers(const char* p, const char* limit, char terminator, double value[3],
                                uint32_t& lines)
{
    auto skipBlanks = [&] {
        while (p != limit && isBlank(*p)) lines += *p++ == '\n';
    };
    for (int k = 0; k < 3; ++k) {
        skipBlanks();
        // A number as the tokenizer reads it: digits, one point, and only the
        // plain forms here (an exponent or odd neighbours go the ordinary way).
        if (p == limit) return nullptr;
        p = readPlainNumber(p, limit, value[k]);
        if (!p) return nullptr;
        char next = *p;
        if (!(isBlank(next) || next == ',' || next == terminator)) return nullptr;
        skipBlanks();
        if (p == limit) return nullptr;
        if (k < 2) {
            if (*p == ',') ++p;
        } else if (*p != terminator) {
            return nullptr;
        }
    }
    return p + 1;
}

// The plain forms "<x, y, z>" (bracketed) and "x, y, z," (a point-list entry),
// read straight from the input buffer; false, with nothing taken, otherwise.
bool readPlainVector(Tokenizer& tokenizer, Point& out, bool bracketed)
{
    bool opened = false;
    if (tokenizer.lookahead.kind != TokenKind::None) {
        if (!bracketed || !isSymbol(tokenizer.lookahead, '<')) return false;
        opened = true;
    }
    InputSource& in = *tokenizer.source;
    // A vector is short; one that does not fit is read the ordinary way.
    in.ensure(256);
    const char* p = in.cursor();
    const char* const limit = in.limit();
    uint32_t lines = 0;
    if (bracketed && !opened) {
        while (p != limit && isBlank(*p)) lines += *p++ == '\n';
        if (p == limit || *p != '<') return false;
        ++p;
    }
    const char terminator = bracketed ? '>' : ',';
    double value[3];
    const char* end = nullptr;
    if (limit - p >= vectorWindow) end = scanPlainVector(p, terminator, value);
    if (!end) end = scanVectorByNumbers(p, limit, terminator, value, lines);
    if (!end) return false;
    if (opened) {
        tokenizer.lookahead.kind = TokenKind::None;
        tokenizer.lookahead.text.clear();
    }
    in.advance(end, lines);
    out.x = value[0];
    out.y = value[1];
    out.z = value[2];
    return true;
}

}  // namespace

namespace {

// The buffered text from the cursor on (want bytes buffered if the input has
// them), past any blanks, whose line feeds are added to lines; nothing taken.
const char* pastBlanks(InputSource& in, size_t want, uint32_t& lines)
{
    in.ensure(want);
    const char* p = in.cursor();
    const char* const limit = in.limit();
    while (p != limit && isBlank(*p)) lines += *p++ == '\n';
    return p;
}

}  // namespace

int nextPlainChar(Tokenizer& tokenizer)
{
    if (tokenizer.lookahead.kind != TokenKind::None) return -1;
    InputSource& in = *tokenizer.source;
    uint32_t lines = 0;
    const char* p = pastBlanks(in, 64, lines);
    in.advance(p, lines);
    return p == in.limit() ? -1 : static_cast<unsigned char>(*p);
}

bool takeWord(Tokenizer& tokenizer, std::string_view word)
{
    int c = nextPlainChar(tokenizer);
    if (c != static_cast<unsigned char>(word[0])) return false;
    InputSource& in = *tokenizer.source;
    if (in.ensure(word.size() + 1) <= word.size()) return false;
    const char* p = in.cursor();
    if (std::memcmp(p, word.data(), word.size()) != 0) return false;
    char after = p[word.size()];
    if (isDigit(after) || after == '_' || (after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z'))
        return false;
    in.advance(p + word.size(), 0);
    return true;
}

bool takeSymbolChar(Tokenizer& tokenizer, char symbol)
{
    if (nextPlainChar(tokenizer) != static_cast<unsigned char>(symbol)) return false;
    InputSource& in = *tokenizer.source;
    in.advance(in.cursor() + 1, 0);
    return true;
}

bool readPlainVectors(Tokenizer& tokenizer, Point* out, int n)
{
    double value[6][3];
    bool taken = readPlainList(tokenizer, n, [&](int i, const char* text) { return scanPlainVector(text, '>', value[i]); });
    if (!taken) return false;
    for (int i = 0; i < n; ++i) out[i] = Point{value[i][0], value[i][1], value[i][2], out[i].index};
    return true;
}

bool readBracketedVector(Tokenizer& tokenizer, Point& out)
{
    return readPlainVector(tokenizer, out, true);
}

bool readPointEntry(Tokenizer& tokenizer, Point& out)
{
    return readPlainVector(tokenizer, out, false);
}

bool readIntegerField(Tokenizer& tokenizer, long long& value)
{
    if (tokenizer.lookahead.kind != TokenKind::None) return false;
    InputSource& in = *tokenizer.source;
    uint32_t lines = 0;
    const char* p = pastBlanks(in, 64, lines);
    const char* const limit = in.limit();
    const char* start = p;
    if (p != limit && *p == '-') ++p;
    const char* digits = p;
    while (p != limit && isDigit(*p) && p - digits < 18) ++p;
    if (p == digits || p == limit) return false;
    const char* end = p;
    while (p != limit && isBlank(*p)) lines += *p++ == '\n';
    if (p == limit || *p != ',' || !(isBlank(*end) || *end == ',')) return false;
    value = parseInteger(std::string_view(start, static_cast<size_t>(end - start)));
    in.advance(p + 1, lines);
    return true;
}
