// The quick readers: numbers through the one digit scanner, vectors, lists,
// keywords, symbols and integer fields taken from the buffer in one step.
#include "scene/quick_read.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/parallel.h"
#include "scene/number_scan.h"
#include "scene/parse.h"

QuickReading quickReading;

namespace {

bool mayRun(const Tokenizer& tokenizer)
{
    return quickReading.enabled && tokenizer.lookahead.kind == TokenKind::None;
}

bool isWordByte(char c)
{
    return (c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The vector at p (after its '<' when bracketed) into out, the source moved past it.
bool readVectorAt(Tokenizer& tokenizer, const char* p, char terminator, uint32_t lines, Point& out)
{
    double value[3];
    p = scanVector(p, terminator, value, lines);
    if (!p) return false;
    tokenizer.source->advance(p, lines);
    out.x = value[0];
    out.y = value[1];
    out.z = value[2];
    ++quickReading.taken;
    return true;
}

}  // namespace

namespace {

// Inlined into the vector scan: a call per number costs a tenth of the read.
[[gnu::always_inline]] inline const char* scanRealCounted(const char* p, double& value, uint64_t& fullConversions)
{
    DigitScan s = scanDigits(p);
    if (s.digits == 0) return nullptr;
    if (!exactValue(s, value)) {
        // The bytes scanned are the token's text but for a '+' in the
        // exponent, which does not change what parseReal reads.
        value = parseReal(std::string_view(p, static_cast<size_t>(s.end - p)));
        ++fullConversions;
    }
    return s.end;
}

}  // namespace

const char* scanReal(const char* p, double& value)
{
    return scanRealCounted(p, value, quickReading.fullConversions);
}

const char* scanVector(const char* p, char terminator, double value[3], uint32_t& lines)
{
    return scanVector(p, terminator, value, lines, quickReading.fullConversions);
}

const char* scanVector(const char* p, char terminator, double value[3], uint32_t& lines,
                       uint64_t& fullConversions)
{
    for (int k = 0; k < 3; ++k) {
        p = scanRealCounted(scanBlanks(p, lines), value[k], fullConversions);
        if (!p) return nullptr;
        char next = *p;
        if (next != ',' && next != terminator) {
            // A point or an exponent letter here would go on with the number.
            if (!isBlankByte(next)) return nullptr;
            p = scanBlanks(p, lines);
            next = *p;
        }
        if (k < 2) {
            p += next == ',';
        } else if (next != terminator) {
            return nullptr;
        }
    }
    return p + 1;
}

bool readBracketedVector(Tokenizer& tokenizer, Point& out)
{
    if (!quickReading.enabled) return false;
    Token& held = tokenizer.lookahead;
    const bool opened = held.kind == TokenKind::Symbol && held.text == "<";
    if (held.kind != TokenKind::None && !opened) return false;
    const char* p = tokenizer.source->cursor();
    uint32_t lines = 0;
    if (!opened) {
        p = scanBlanks(p, lines);
        if (*p != '<') return false;
        ++p;
    }
    if (!readVectorAt(tokenizer, p, '>', lines, out)) return false;
    if (opened) {
        held.kind = TokenKind::None;
        held.text.clear();
    }
    return true;
}

bool readPointEntry(Tokenizer& tokenizer, Point& out)
{
    return mayRun(tokenizer) && readVectorAt(tokenizer, tokenizer.source->cursor(), ',', 0, out);
}

bool readPlainVectors(Tokenizer& tokenizer, Point* out, int n)
{
    double value[6][3];
    bool taken = readPlainList(tokenizer, n, [&](int i, const char* text, uint32_t& lines) {
        return scanVector(text, '>', value[i], lines);
    });
    if (!taken) return false;
    for (int i = 0; i < n; ++i) out[i] = Point{value[i][0], value[i][1], value[i][2], out[i].index};
    return true;
}

int nextPlainChar(Tokenizer& tokenizer)
{
    if (!mayRun(tokenizer)) return -1;
    InputSource& in = *tokenizer.source;
    uint32_t lines = 0;
    const char* p = scanBlanks(in.cursor(), lines);
    in.advance(p, lines);
    return p == in.limit() ? -1 : static_cast<unsigned char>(*p);
}

bool takeWord(Tokenizer& tokenizer, std::string_view word)
{
    if (nextPlainChar(tokenizer) != static_cast<unsigned char>(word[0])) return false;
    InputSource& in = *tokenizer.source;
    const char* p = in.cursor();
    // The byte after the word must be buffered too: it decides where the word ends.
    if (static_cast<size_t>(in.limit() - p) <= word.size()) return false;
    if (std::memcmp(p, word.data(), word.size()) != 0 || isWordByte(p[word.size()])) return false;
    in.advance(p + word.size(), 0);
    ++quickReading.taken;
    return true;
}

bool takeSymbolChar(Tokenizer& tokenizer, char symbol)
{
    if (nextPlainChar(tokenizer) != static_cast<unsigned char>(symbol)) return false;
    InputSource& in = *tokenizer.source;
    in.advance(in.cursor() + 1, 0);
    ++quickReading.taken;
    return true;
}

bool readIntegerField(Tokenizer& tokenizer, long long& value)
{
    if (!mayRun(tokenizer)) return false;
    InputSource& in = *tokenizer.source;
    uint32_t lines = 0;
    const char* p = scanBlanks(in.cursor(), lines);
    DigitScan s = scanDigits(p);
    // Digits alone: parseInteger stops at a point or an exponent, so those
    // texts are the token steps' to read.
    if (s.digits == 0 || s.tooManyDigits || s.end - p != static_cast<std::ptrdiff_t>(s.negative + s.digits) ||
        s.mantissa > static_cast<uint64_t>(LLONG_MAX))
        return false;
    if (!(isBlankByte(*s.end) || *s.end == ',')) return false;
    p = scanBlanks(s.end, lines);
    if (*p != ',') return false;
    const long long magnitude = static_cast<long long>(s.mantissa);
    value = s.negative ? -magnitude : magnitude;
    in.advance(p + 1, lines);
    ++quickReading.taken;
    return true;
}

const char* scanIndexTriple(const char* p, uint32_t out[3], uint32_t& lines)
{
    if (*p != '<') return nullptr;
    p = scanBlanks(p + 1, lines);
    for (int k = 0; k < 3; ++k) {
        DigitScan s = scanDigits(p);
        if (s.digits == 0 || s.end - p != static_cast<std::ptrdiff_t>(s.digits) || s.digits > 10 ||
            s.mantissa >= UINT32_MAX)
            return nullptr;
        // The tokenizer ends the number here only before such a byte.
        if (!(isBlankByte(*s.end) || *s.end == ',' || *s.end == '>')) return nullptr;
        out[k] = static_cast<uint32_t>(s.mantissa);
        p = scanBlanks(s.end, lines);
        if (k < 2) {
            if (*p == ',') p = scanBlanks(p + 1, lines);
        } else {
            if (*p != '>') return nullptr;
            ++p;
        }
    }
    return p;
}

bool readIndexTriple(Tokenizer& tokenizer, uint32_t out[3])
{
    if (!mayRun(tokenizer)) return false;
    InputSource& in = *tokenizer.source;
    uint32_t lines = 0;
    const char* p = scanIndexTriple(scanBlanks(in.cursor(), lines), out, lines);
    if (!p) return false;
    in.advance(p, lines);
    ++quickReading.taken;
    return true;
}

namespace {

bool endsPlainText(char c)
{
    return c == '{' || c == '}' || c == '/' || c == '"' || c == InputSource::sentinel;
}

// Where the plain text from p on ends (the first byte endsPlainText takes; the
// limit's sentinel at the latest), and the line feeds before it. A long span
// is scanned in pieces on the threads, each to its first such byte; the
// first piece that has one decides, so the result is that of one scan.
const char* scanPlainText(const char* p, const char* limit, uint32_t& lines)
{
    constexpr size_t piece = size_t{256} << 10;
    const size_t span = static_cast<size_t>(limit - p);
    if (span < 2 * piece || threadCount() <= 1) {
        while (!endsPlainText(*p)) lines += *p++ == '\n';
        return p;
    }
    const size_t pieces = std::min<size_t>(span / piece, 4 * size_t{threadCount()});
    struct Found {
        const char* end;
        uint32_t lines = 0;
    };
    std::vector<Found> found(pieces);
    runTasks(pieces, [&](size_t k) {
        const char* q = p + k * span / pieces;
        const char* end = p + (k + 1) * span / pieces;
        uint32_t n = 0;
        while (q < end && !endsPlainText(*q)) n += *q++ == '\n';
        found[k] = {q, n};
    });
    for (size_t k = 0; k < pieces; ++k) {
        lines += found[k].lines;
        if (found[k].end < p + (k + 1) * span / pieces) return found[k].end;
    }
    return limit;
}

}  // namespace

bool skipPlainBlock(Tokenizer& tokenizer)
{
    if (!mayRun(tokenizer)) return false;
    InputSource& in = *tokenizer.source;
    // A file is read in large windows, on the threads; other input, or on
    // one thread, as it comes (a window there is only memory).
    constexpr size_t window = size_t{8} << 20;
    const bool windows = in.size() > 0 && threadCount() > 1;
    for (;;) {
        if (in.cursor() == in.limit() && (windows ? in.ensureWindowOnThreads(window) : in.ensure(1)) == 0)
            return false;
        const char* p = in.cursor();
        uint32_t lines = 0;
        p = scanPlainText(p, in.limit(), lines);
        // A zero byte before the end is text like any other.
        const bool inText = *p == InputSource::sentinel && p != in.limit();
        in.advance(p + inText, lines);
        if (inText || p == in.limit()) continue;
        if (*p != '}') return false;
        in.advance(p + 1, 0);
        ++quickReading.taken;
        return true;
    }
}
