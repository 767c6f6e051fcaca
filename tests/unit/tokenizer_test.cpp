// Tests of the Tokenizer: what each character sequence turns into for the mesh
// and TZK vocabularies, the end of input, strings, line counting and look-ahead.
#include "scene/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Token kw(const char* text) { return {TokenKind::Keyword, text}; }
Token sym(const char* text) { return {TokenKind::Symbol, text}; }
Token num(const char* text) { return {TokenKind::Number, text}; }
Token str(const char* text) { return {TokenKind::String, text}; }
Token endToken() { return {TokenKind::EndOfInput, ""}; }

std::string describe(const Token& token)
{
    return std::to_string(static_cast<int>(token.kind)) + ":" + token.text;
}

std::vector<std::string> describeAll(const std::vector<Token>& tokens)
{
    std::vector<std::string> out;
    for (const Token& token : tokens) out.push_back(describe(token));
    return out;
}

// Everything before the first EndOfInput; a runaway scanner fails the test.
std::vector<Token> drain(Tokenizer& tokenizer)
{
    std::vector<Token> tokens;
    for (int i = 0; i < 1000; ++i) {
        Token token = tokenizer.next();
        if (token.kind == TokenKind::EndOfInput) {
            EXPECT_EQ(token.text, "");
            return tokens;
        }
        tokens.push_back(token);
    }
    ADD_FAILURE() << "no end of input";
    return tokens;
}

std::vector<Token> meshTokens(std::string_view input)
{
    InputSource source(input);
    Tokenizer tokenizer(source, {"{", "}", "<", ">", ","}, {"mesh", "triangle", "smooth_triangle"});
    tokenizer.skipStrings = true;
    return drain(tokenizer);
}

std::vector<Token> tzkTokens(std::string_view input)
{
    InputSource source(input);
    Tokenizer tokenizer(source, {","}, {});
    return drain(tokenizer);
}

struct Case {
    const char* input;
    std::vector<Token> tokens;
};

TEST(Tokenizer, MeshVocabulary)
{
    const std::vector<Case> cases = {
        {"mesh { texture { pigment { rgb 1 } } }",
         {kw("mesh"), sym("{"), sym("{"), sym("{"), num("1"), sym("}"), sym("}"), sym("}")}},
        {"smooth_triangle2", {}},
        {"Mesh", {}},
        {"-5", {num("-5")}},
        {"- 5", {num("5")}},
        {"--5", {num("-5")}},
        {"1-2", {num("1"), num("-2")}},
        {"1.2.3", {num("1.2"), num(".3")}},
        {"1e+5", {num("1e5")}},
        {"1e-5", {num("1e-5")}},
        {"1e5.5", {num("1e5.5")}},
        {".e5", {}},
        {"+5", {num("5")}},
        // Beyond the basic list.
        {"triangle{<1,-2.5,3E-2>}",
         {kw("triangle"), sym("{"), sym("<"), num("1"), sym(","), num("-2.5"), sym(","),
          num("3E-2"), sym(">"), sym("}")}},
        {"1e5e3 2", {num("1e5"), num("2")}},  // second exponent ends it; e3 is a word
        {"-.5 -. .", {num("-.5")}},
        {"_mesh mesh_ smooth_triangle", {kw("smooth_triangle")}},
        {"// mesh", {}},  // a comment produces no token
        {"\xe9mesh\xff", {kw("mesh")}},  // high bytes are strays, not letters
        {"\"mesh\" triangle", {kw("triangle")}},
        {"\"a \\\" mesh\" 7", {num("7")}},  // escaped quote keeps the literal open
        {"\"a\\ \" mesh\" 7", {num("7")}},  // blanks between backslash and quote too
        {"\"\" 7 \"{\"", {num("7")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeAll(meshTokens(c.input)), describeAll(c.tokens)) << "input: " << c.input;
    }
}

// Running out inside a token: a number cut after its exponent letter is lost,
// anything else that is complete is delivered.
TEST(Tokenizer, InputEndingInsideTokens)
{
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\r\n\v\f", {}},
        {"12", {num("12")}},
        {"1 2e", {num("1")}},
        {"1e-", {num("1e-")}},
        {"1e+", {num("1e")}},
        {"-", {}},
        {"mesh", {kw("mesh")}},
        {"{", {sym("{")}},
        {"\"unterminated mesh", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeAll(meshTokens(c.input)), describeAll(c.tokens)) << "input: " << c.input;
    }
}

TEST(Tokenizer, EndOfInputRepeats)
{
    InputSource source("  5");
    Tokenizer tokenizer(source, {","}, {});
    EXPECT_EQ(tokenizer.next(), num("5"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tokenizer.next(), endToken());
        EXPECT_EQ(tokenizer.peek(), endToken());
    }
}

TEST(Tokenizer, TzkVocabulary)
{
    EXPECT_EQ(describeAll(tzkTokens("\"TZK3\",\n2,<1,2>{3}-4,mesh,")),
              describeAll({str("TZK3"), sym(","), num("2"), sym(","), num("1"), sym(","),
                           num("2"), num("3"), num("-4"), sym(","), sym(",")}));
    // A string being read that the input cuts off is abandoned.
    EXPECT_EQ(describeAll(tzkTokens("1,\"abc,")), describeAll({num("1"), sym(",")}));
}

// The list's first characters decide, before numbers, strings or words are tried.
TEST(Tokenizer, SymbolsComeFirst)
{
    InputSource source("-5 \"a\" x1 <=");
    Tokenizer tokenizer(source, {"x", "<=", "\"", "->"}, {"a"});
    EXPECT_EQ(tokenizer.symbols, (std::vector<std::string>{"\"", "->", "<=", "x"}));
    EXPECT_EQ(describeAll(drain(tokenizer)),
              describeAll({sym("-"), num("5"), sym("\""), kw("a"), sym("\""), sym("x"), num("1"),
                           sym("<")}));
}

// Words and numbers longer than any internal buffer arrive whole, and a word
// is matched against the keywords in full, not by a prefix.
TEST(Tokenizer, LongTokens)
{
    const std::string keyword(64, 'k');
    const std::string longer = keyword + "k";
    const std::string number = "-" + std::string(150, '9') + ".25e-" + std::string(70, '1');
    const std::string input = keyword + " " + longer + " " + longer + "k_" + " " + number + "x";
    InputSource source(input);
    Tokenizer tokenizer(source, {","}, {keyword, longer + "k_"});
    EXPECT_EQ(describeAll(drain(tokenizer)),
              describeAll({kw(keyword.c_str()), kw((longer + "k_").c_str()), num(number.c_str())}));
}

TEST(Tokenizer, StringTokensKeepBackslashes)
{
    struct StringCase {
        const char* input;
        const char* text;
        uint32_t line;
    };
    const std::vector<StringCase> cases = {
        {"\"\"", "", 1},
        {"\"a\nb\n\" ", "a\nb\n", 3},
        {"\"say \\\"hi\\\"\"", "say \\\"hi\\\"", 1},
        {"\"\\\"\"", "\\\"", 1},
        {"\"a\\\\\"b\"", "a\\\\\"b", 1},  // a backslash before a quote escapes it regardless
        {"\"a\\ \"", "a\\ ", 1},          // only a directly preceding backslash counts here
    };
    for (const StringCase& c : cases) {
        InputSource source(c.input);
        Tokenizer tokenizer(source, {","}, {});
        EXPECT_EQ(tokenizer.next(), str(c.text)) << "input: " << c.input;
        EXPECT_EQ(source.line, c.line) << "input: " << c.input;
        EXPECT_EQ(tokenizer.next().kind, TokenKind::EndOfInput) << "input: " << c.input;
    }
}

TEST(Tokenizer, LineCounter)
{
    InputSource source("\n{\nmesh\n12\n\"a\nb\" x\n");
    Tokenizer tokenizer(source, {"{"}, {"mesh"});
    tokenizer.skipStrings = true;
    const std::vector<std::pair<Token, uint32_t>> expected = {
        {sym("{"), 2},     // the line feed after a symbol is not touched
        {kw("mesh"), 3},   // the one after a word is only looked at
        {num("12"), 4},    // likewise after a number
        {endToken(), 7},  // skipped strings and strays still count
    };
    for (const auto& [token, line] : expected) {
        EXPECT_EQ(tokenizer.next(), token);
        EXPECT_EQ(source.line, line) << describe(token);
    }
}

TEST(Tokenizer, PeekThenNextScansOnce)
{
    InputSource source("1 2");
    Tokenizer tokenizer(source, {","}, {});
    EXPECT_EQ(tokenizer.peek(), num("1"));
    EXPECT_EQ(tokenizer.peek(), num("1"));
    EXPECT_EQ(tokenizer.lookahead, num("1"));
    EXPECT_EQ(tokenizer.next(), num("1"));
    EXPECT_EQ(tokenizer.lookahead, Token{});
    EXPECT_EQ(source.peek(), ' ');  // nothing scanned beyond the first number
    EXPECT_EQ(tokenizer.next(), num("2"));
}

TEST(Tokenizer, SkipDiscardsOneToken)
{
    InputSource source("1 2 3");
    Tokenizer tokenizer(source, {","}, {});
    tokenizer.peek();
    tokenizer.skip();  // the held token
    tokenizer.skip();  // a fresh one
    EXPECT_EQ(tokenizer.lookahead, Token{});
    EXPECT_EQ(tokenizer.next(), num("3"));
}

}  // namespace
