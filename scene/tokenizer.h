// Turns the characters of an InputSource into keywords, symbols, numbers and
// strings, with one token of look-ahead. Used for scene text and TZK text alike.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "scene/text_io.h"

enum class TokenKind { None = 0, Keyword = 1, Symbol = 2, Number = 3, String = 4, EndOfInput = 5 };

struct Token {
    TokenKind kind = TokenKind::None;
    std::string text;
    // Where the token began in the input (bytes from its start); not part of
    // what a token is, so equality leaves it out.
    uint64_t at = 0;

    bool operator==(const Token& other) const { return kind == other.kind && text == other.text; }
};

// Called with the '/' just taken: passes over the line or (nested) block comment
// that the next character opens and returns true, or reads nothing and returns
// false when it opens none. A comment left open runs to the end of the input.
bool skipComment(InputSource& in);

class Tokenizer {
public:
    // Keywords sorted once, for a reader that makes a tokenizer for every
    // block it reads (a scene may hold thousands of small ones).
    using Keywords = std::vector<std::string>;
    static Keywords sortedKeywords(Keywords keywords);
    static Keywords sortedKeywords(std::initializer_list<std::string_view> keywords)
    {
        return sortedKeywords(Keywords(keywords.begin(), keywords.end()));
    }

    Tokenizer(InputSource& source, std::initializer_list<std::string_view> symbols,
              std::initializer_list<std::string_view> keywords);
    Tokenizer(InputSource& source, std::initializer_list<std::string_view> symbols, const Keywords& keywords);

    // The held token if there is one (emptying the slot), else a fresh scan.
    Token next();
    // Fills the look-ahead slot if it is empty and shows its token.
    const Token& peek();
    // Discards the next token like next() would, keeping the slot's text buffer.
    void skip();

    void addKeyword(std::string_view word);
    bool isKeyword(std::string_view word) const
    {
        return std::binary_search(keywords_.begin(), keywords_.end(), word, std::less<>());
    }

    InputSource* source;
    std::vector<std::string> symbols;  // sorted ascending
    // Scene text: string literals and comments give no token. TZK text (false)
    // has no comments and delivers its strings.
    bool skipStrings = false;
    Token lookahead;
    // While noteDrops is set, what a scan drops (a word that is no keyword, a
    // stray character, a sign or point without digits) is appended to
    // dropped, blank-separated: the vector readers name it in a warning.
    bool noteDrops = false;
    std::string dropped;
    bool droppedReported = false;  // the warning has been given

private:
    void noteDrop(std::string_view text);

    // Scans into out, reusing the capacity of its text.
    void scan(Token& out);

    bool symbolStart_[256] = {};
    // Sorted: a tokenizer is made for every block read, and a set of
    // strings cost a scene of thousands of small meshes a sixth of its time
    // (the words are short: kept inside the strings, not on the heap).
    std::vector<std::string> keywords_;
};
