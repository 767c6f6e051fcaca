// Scanner behind Tokenizer: one pass per candidate token over the raw characters,
// silently dropping what the reader did not ask for (unknown words, strays, strings,
// comments).
#include "scene/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

enum CharClass : uint8_t { Space = 1, Letter = 2, Digit = 4, Underscore = 8 };

// Plain ASCII classes, independent of the C locale. Indexed by character + 1 so
// that the end-of-input value -1 lands on an entry of no class.
constexpr std::array<uint8_t, 257> makeClasses()
{
    std::array<uint8_t, 257> table{};
    for (size_t c : {size_t{'\t'}, size_t{'\n'}, size_t{'\v'}, size_t{'\f'}, size_t{'\r'}, size_t{' '}}) table[c + 1] = Space;
    for (size_t c = 'A'; c <= 'Z'; ++c) table[c + 1] = Letter;
    for (size_t c = 'a'; c <= 'z'; ++c) table[c + 1] = Letter;
    for (size_t c = '0'; c <= '9'; ++c) table[c + 1] = Digit;
    table['_' + 1] = Underscore;
    return table;
}

constexpr std::array<uint8_t, 257> classes = makeClasses();

inline uint8_t classOf(int c)
{
    return classes[static_cast<unsigned>(c + 1)];
}

// Passes over a literal whose opening quote is taken. A quote ends it unless the
// last non-blank character before it was a backslash.
void skipString(InputSource& in)
{
    int previous = '"';
    for (;;) {
        int c = in.get();
        if (c < 0) return;
        if (c == '"' && previous != '\\') return;
        if (!(classOf(c) & Space)) previous = c;
    }
}

// Reads a literal whose opening quote is taken, in pieces ending at a quote; a
// piece whose quote follows a backslash is continued. False when the input ends.
bool readString(InputSource& in, std::string& text)
{
    for (;;) {
        size_t start = text.size();
        int c;
        do {
            c = in.get();
            if (c < 0) return false;
            text.push_back(static_cast<char>(c));
        } while (c != '"');
        if (text.size() - start > 1 && text[text.size() - 2] == '\\') continue;
        text.pop_back();
        return true;
    }
}

// Gathers token characters locally and hands them to the string in blocks:
// appending to a std::string one character at a time costs a call each.
class TextBuilder {
public:
    explicit TextBuilder(std::string& text) : text_(text) {}
    void add(int c)
    {
        if (size_ == sizeof buffer_) spill();
        buffer_[size_++] = static_cast<char>(c);
    }
    // The characters so far, as long as nothing has been spilled yet.
    bool whole() const { return text_.empty(); }
    std::string_view view() const { return {buffer_, size_}; }
    void finish() { spill(); }

private:
    void spill()
    {
        text_.append(buffer_, size_);
        size_ = 0;
    }

    std::string& text_;
    char buffer_[64];
    size_t size_ = 0;
};

}  // namespace

bool skipComment(InputSource& in)
{
    int c = in.peek();
    if (c == '/') {
        in.get();
        do c = in.get();
        while (c != '\n' && c >= 0);
        return true;
    }
    if (c != '*') return false;
    in.get();
    int64_t depth = 1;  // input is not bounded, so neither is nesting
    for (;;) {
        c = in.get();
        if (c < 0) return true;
        if (c == '*') {
            if (in.peek() == '/') {
                in.get();
                if (--depth == 0) return true;
            }
        } else if (c == '/' && in.peek() == '*') {
            in.get();
            ++depth;
        }
    }
}

Tokenizer::Keywords Tokenizer::sortedKeywords(Keywords sorted)
{
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

Tokenizer::Tokenizer(InputSource& input, std::initializer_list<std::string_view> symbolList,
                     std::initializer_list<std::string_view> keywordList)
    : Tokenizer(input, symbolList, sortedKeywords(keywordList))
{
}

Tokenizer::Tokenizer(InputSource& input, std::initializer_list<std::string_view> symbolList, const Keywords& keywords)
    : source(&input), symbols(symbolList.begin(), symbolList.end()), keywords_(keywords)
{
    std::sort(symbols.begin(), symbols.end());
    // Only the first character of a symbol is ever matched, and the token text is
    // that character, so a table gives what trying the sorted list would give.
    for (const std::string& symbol : symbols) {
        if (!symbol.empty()) symbolStart_[static_cast<unsigned char>(symbol[0])] = true;
    }
}

void Tokenizer::addKeyword(std::string_view word)
{
    auto at = std::lower_bound(keywords_.begin(), keywords_.end(), word, std::less<>());
    if (at == keywords_.end() || *at != word) keywords_.insert(at, std::string(word));
}

Token Tokenizer::next()
{
    if (lookahead.kind != TokenKind::None) {
        Token held = std::move(lookahead);
        lookahead.kind = TokenKind::None;
        lookahead.text.clear();
        return held;
    }
    Token token;
    scan(token);
    return token;
}

const Token& Tokenizer::peek()
{
    if (lookahead.kind == TokenKind::None) scan(lookahead);
    return lookahead;
}

void Tokenizer::skip()
{
    if (lookahead.kind == TokenKind::None) scan(lookahead);
    lookahead.kind = TokenKind::None;
    lookahead.text.clear();
}

void Tokenizer::noteDrop(std::string_view text)
{
    // Enough to name it; an endless expression must not grow the text.
    constexpr size_t enough = 40;
    if (dropped.size() >= enough) return;
    if (!dropped.empty()) dropped.push_back(' ');
    dropped.append(text.substr(0, enough));
}

void Tokenizer::scan(Token& out)
{
    InputSource& in = *source;
    std::string& text = out.text;
    for (;;) {
        text.clear();
        if (!in.good()) {
            out.kind = TokenKind::EndOfInput;
            out.at = in.position();
            return;
        }
        int c;
        do c = in.get();
        while (classOf(c) & Space);
        if (c < 0) continue;  // the next pass reports the end
        out.at = in.position() - 1;

        if (symbolStart_[c]) {
            out.kind = TokenKind::Symbol;
            text.push_back(static_cast<char>(c));
            return;
        }

        if (c == '"') {
            if (skipStrings) {
                skipString(in);
            } else if (readString(in, text)) {
                out.kind = TokenKind::String;
                return;
            }
            continue;
        }

        uint8_t cls = classOf(c);
        if (cls & (Letter | Underscore)) {
            TextBuilder word(text);
            word.add(c);
            while (classOf(in.peek()) & (Letter | Digit | Underscore)) word.add(in.get());
            // Most words are short: look them up before copying them anywhere.
            bool keyword;
            if (word.whole()) {
                keyword = isKeyword(word.view());
                if (keyword) word.finish();
            } else {
                word.finish();
                keyword = isKeyword(text);
            }
            if (keyword) {
                out.kind = TokenKind::Keyword;
                return;
            }
            if (noteDrops) noteDrop(word.whole() ? word.view() : std::string_view(text));
            continue;
        }

        if ((cls & Digit) || c == '-' || c == '.') {
            bool digit = (cls & Digit) != 0;
            bool point = c == '.';
            bool exponent = false;
            bool complete = true;
            TextBuilder number(text);
            number.add(c);
            for (;;) {
                // Running out inside a number loses it; the caller then sees the end.
                if (!in.good()) {
                    complete = false;
                    break;
                }
                int n = in.peek();
                if (classOf(n) & Digit) {
                    digit = true;
                } else if (n == '.' && !point) {
                    point = true;
                } else if ((n == 'e' || n == 'E') && digit && !exponent) {
                    exponent = true;
                    number.add(in.get());
                    int sign = in.peek();
                    if (sign == '-') {
                        number.add(in.get());
                    } else if (sign == '+') {
                        in.get();
                    }
                    continue;
                } else {
                    break;
                }
                number.add(in.get());
            }
            if (complete && digit) {
                number.finish();
                out.kind = TokenKind::Number;
                return;
            }
            if (noteDrops && complete) noteDrop(number.view());
            continue;
        }
        // Checked only here, so that no other character pays for comments. A '/'
        // opening none is a stray and the character after it is scanned anew.
        if (c == '/' && skipStrings && skipComment(in)) continue;
        // Anything else is a stray character.
        if (noteDrops) {
            char stray = static_cast<char>(c);
            noteDrop(std::string_view(&stray, 1));
        }
    }
}
