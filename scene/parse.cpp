// Reading steps shared by the scene and TZK readers, and the number-text
// conversions. Failures print their own line-numbered message and return false.
#include "scene/parse.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/messages.h"

bool isSymbol(const Token& token, char c)
{
    return token.kind == TokenKind::Symbol && token.text.size() == 1 && token.text[0] == c;
}

void takeOptionalComma(Tokenizer& tokenizer)
{
    // The usual neighbours need no token: a comma is taken, and a character
    // that starts some other token is left for the next step, which reads it
    // as it would a held one. What may start no token goes the token way.
    int c = nextPlainChar(tokenizer);
    if (c == ',') {
        takeSymbolChar(tokenizer, ',');
        return;
    }
    if (c == '<' || c == '>' || c == '{' || c == '}' || (c >= '0' && c <= '9')) return;
    if (isSymbol(tokenizer.peek(), ',')) tokenizer.skip();
}

namespace {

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
void skipLiteralCountingBraces(InputSource& in, int64_t& depth, int openChar, int closeChar)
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

bool countInRange(long long value, const char* what, unsigned line, uint32_t& count)
{
    if (value < 0) {
        printError("Error at line %u: %s %lld is negative\n", line, what, value);
        return false;
    }
    if (value > static_cast<long long>(UINT32_MAX)) {
        printError("Error at line %u: %s %lld is more than 4294967295\n", line, what, value);
        return false;
    }
    count = static_cast<uint32_t>(value);
    return true;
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

DroppedInVector::DroppedInVector(Tokenizer& tokenizer) : tokenizer_(tokenizer)
{
    tokenizer_.noteDrops = true;
    tokenizer_.dropped.clear();
}

DroppedInVector::~DroppedInVector()
{
    tokenizer_.noteDrops = false;
}

void DroppedInVector::report()
{
    tokenizer_.noteDrops = false;
    if (tokenizer_.dropped.empty() || tokenizer_.droppedReported) return;
    tokenizer_.droppedReported = true;
    std::string shown = tokenizer_.dropped;
    for (char& c : shown) {
        if (c < ' ' || c > '~') c = '?';
    }
    printStatus("Warning at line %u: '%s' found where a vector is read; expressions and identifiers "
                "are not evaluated, only numbers are read\n",
                tokenizer_.source->line, shown.c_str());
}

namespace {
constexpr std::string_view modifiers[] = {"rotate", "scale", "translate", "matrix", "transform"};
}

void addModifierKeywords(Tokenizer& tokenizer)
{
    for (std::string_view word : modifiers) tokenizer.addKeyword(word);
}

Tokenizer::Keywords withModifierKeywords(std::initializer_list<std::string_view> words)
{
    Tokenizer::Keywords keywords(words.begin(), words.end());
    keywords.insert(keywords.end(), std::begin(modifiers), std::end(modifiers));
    return Tokenizer::sortedKeywords(std::move(keywords));
}

namespace {
// The modifier's place in the list, or the list's size.
unsigned modifierIndex(const Token& token)
{
    unsigned k = 0;
    if (token.kind != TokenKind::Keyword) return std::size(modifiers);
    while (k < std::size(modifiers) && token.text != modifiers[k]) ++k;
    return k;
}
}  // namespace

bool ModifierWarnings::isModifier(const Token& token)
{
    return modifierIndex(token) < std::size(modifiers);
}

void ModifierWarnings::warn(const Token& token, uint32_t line)
{
    const unsigned k = modifierIndex(token);
    if (k >= std::size(modifiers) || (warned_ & (1u << k))) return;
    warned_ |= 1u << k;
    printStatus("Warning at line %u: '%s' in a %s block is not applied to the points; the "
                "command-line transformations can apply it\n",
                line, token.text.c_str(), block_);
}

bool skipBlock(Tokenizer& tokenizer, int64_t depth, char open, char close)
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
