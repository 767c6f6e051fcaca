// Tests of the parse helpers: number-text conversion against the C library,
// vectors, expected tokens with their exact messages, and block skipping.
#include "scene/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

// The scene reader's vocabulary, which the helpers are mostly used with.
struct SceneInput {
    explicit SceneInput(std::string_view text)
        : source(text), tokenizer(source, {"{", "}", "<", ">", ","}, {"mesh", "flatness"})
    {
        tokenizer.skipStrings = true;
    }
    InputSource source;
    Tokenizer tokenizer;
};

TEST(Parse, RealMatchesStrtod)
{
    const std::vector<std::string> texts = {
        "1e5.5", "1.2", "-.5", ".5", "1e-", "1e", "0e0", "-0", "1e999", "-1e999", "1e-999",
        "-1e-999", "1e-320", "4.9406564584124654e-324", "2.4703282292062328e-324",
        "2.2250738585072011e-308", "1.7976931348623157e308", "1.7976931348623159e308",
        "0.1000000000000000055511151231257827021181583404541015625",
        "123456789012345678901234567890123456789", "1.00000000000000011102230246251565404236316680908203125",
        "", "-", ".", "abc",
    };
    for (const std::string& text : texts) {
        double expected = std::strtod(text.c_str(), nullptr);
        double actual = parseReal(text);
        EXPECT_EQ(std::memcmp(&expected, &actual, sizeof(double)), 0)
            << "text: " << text << " strtod " << expected << " parseReal " << actual;
    }
    EXPECT_EQ(parseReal("1e999"), INFINITY);
    EXPECT_EQ(parseReal("-1e999"), -INFINITY);
    // Only the characters of the view count, even without a terminator after them.
    EXPECT_EQ(parseReal(std::string_view("1.5e3", 3)), 1.5);
}

TEST(Parse, IntegerMatchesStrtoll)
{
    const std::vector<std::string> texts = {
        "12", "-7", "+3", "  \t\n42", "1.7", "1e5", "007", "-0", "", "-", "+-5", "abc", ",",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "99999999999999999999999", "-99999999999999999999999x",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(parseInteger(text), std::strtoll(text.c_str(), nullptr, 10)) << "text: " << text;
    }
    EXPECT_EQ(parseInteger(std::string_view("123456", 3)), 123);
}

TEST(Parse, ReadVector)
{
    struct Case {
        const char* input;
        bool allowShort;
        bool ok;
        Point point;      // starts as (7, 8, 9)
        Token following;  // the next token afterwards
    };
    const Token end{TokenKind::EndOfInput, ""};
    const Token close = symbolToken(">");
    const std::vector<Case> cases = {
        {"1,2,3>", false, true, {1, 2, 3}, close},
        {"1 2 3 >", true, true, {1, 2, 3}, close},
        {"-1.5,2e1 ,.5", false, true, {-1.5, 20, 0.5}, end},
        {"1,2,3,>", true, true, {1, 2, 3}, symbolToken(",")},
        {"1>", true, true, {1, 0, 0}, close},
        {"1,>", true, true, {1, 0, 0}, close},
        {"1,2>", true, true, {1, 2, 0}, close},
        {"1,2,>", true, true, {1, 2, 0}, close},
        {"1>", false, false, {1, 8, 9}, close},
        {"1,2>", false, false, {1, 2, 9}, close},
        {">", true, false, {7, 8, 9}, close},  // nothing consumed
        {",1,2,3", true, false, {7, 8, 9}, symbolToken(",")},
        {"1,,2", true, false, {1, 8, 9}, symbolToken(",")},
        {"1 mesh 2", true, false, {1, 8, 9}, keywordToken("mesh")},
    };
    for (const Case& c : cases) {
        SceneInput in(c.input);
        Point point{7, 8, 9, 4};
        EXPECT_EQ(readVector(in.tokenizer, point, c.allowShort), c.ok) << "input: " << c.input;
        EXPECT_EQ(point.x, c.point.x) << "input: " << c.input;
        EXPECT_EQ(point.y, c.point.y) << "input: " << c.input;
        EXPECT_EQ(point.z, c.point.z) << "input: " << c.input;
        EXPECT_EQ(point.index, 4) << "input: " << c.input;
        EXPECT_EQ(in.tokenizer.next(), c.following) << "input: " << c.input;
    }
}

TEST(Parse, ExpectToken)
{
    struct Case {
        const char* input;
        Token expected;
        const char* context;
        const char* message;  // empty when the token matches
        Token following;
    };
    const Token end{TokenKind::EndOfInput, ""};
    const std::vector<Case> cases = {
        {"{ 5", symbolToken("{"), "after 'mesh'", "", Token{TokenKind::Number, "5"}},
        {"\n\n5 }", symbolToken("{"), "after 'mesh'",
         "Error at line 3: '{' expected after 'mesh'\n", symbolToken("}")},
        {"1,2,3", symbolToken("<"), "", "Error at line 1: '<' expected \n", symbolToken(",")},
        // What is left of <1,2,3,> after its vector: the comma is taken, > remains.
        {",>", symbolToken(">"), "", "Error at line 1: '>' expected \n", symbolToken(">")},
        {"", symbolToken(","), "", "Error at line 1: ',' expected \n", end},
        // Kind matters, not only text.
        {"mesh", symbolToken("mesh"), "", "Error at line 1: 'mesh' expected \n", end},
    };
    for (const Case& c : cases) {
        SceneInput in(c.input);
        bool ok = false;
        std::string message = stderrOf([&] { ok = expectToken(in.tokenizer, c.expected, c.context); });
        EXPECT_EQ(ok, *c.message == '\0') << "input: " << c.input;
        EXPECT_EQ(message, c.message) << "input: " << c.input;
        EXPECT_EQ(in.tokenizer.next(), c.following) << "input: " << c.input;
    }
}

TEST(Parse, ExpectNumber)
{
    SceneInput good("0.01 7");
    std::string text = "old";
    EXPECT_TRUE(expectNumber(good.tokenizer, "flatness", text));
    EXPECT_EQ(text, "0.01");

    SceneInput bad("\n{ 7");
    bool ok = true;
    EXPECT_EQ(stderrOf([&] { ok = expectNumber(bad.tokenizer, "flatness", text); }),
              "Error at line 2: Float number expected after flatness\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "0.01");
    EXPECT_EQ(bad.tokenizer.next(), (Token{TokenKind::Number, "7"}));  // the { is consumed
}

TEST(Parse, SkipTo)
{
    {
        InputSource source("\"mesh\" x mesh, mesh 7");
        Tokenizer tokenizer(source, {","}, {"mesh"});  // strings are tokens here
        EXPECT_TRUE(skipTo(tokenizer, keywordToken("mesh")));
        EXPECT_EQ(tokenizer.next(), symbolToken(","));
    }
    {
        SceneInput in("triangle { <1,2,3> }\n");
        bool found = true;
        EXPECT_EQ(stderrOf([&] { found = skipTo(in.tokenizer, keywordToken("mesh")); }), "");
        EXPECT_FALSE(found);
        EXPECT_EQ(in.source.line, 2u);
        EXPECT_EQ(in.tokenizer.next().kind, TokenKind::EndOfInput);
    }
}

TEST(Parse, SkipBlock)
{
    struct Case {
        const char* input;
        bool peekFirst;  // hold the first token in the look-ahead slot
        int64_t depth;
        bool ok;
        int nextChar;    // the raw character left on the stream
        uint32_t line;
    };
    const std::vector<Case> cases = {
        // A held } closes at once without reading a character.
        {"}x}", true, 1, true, 'x', 1},
        // A held { (texture keyword dropped) nests one deeper.
        {"{ pigment { rgb 1 } } }x", true, 1, true, 'x', 1},
        // Another held token changes nothing but is dropped.
        {"5 }x", true, 1, true, 'x', 1},
        // Raw characters: braces in strings count, line feeds are counted.
        {"\"{\"\n}\n}x", false, 1, true, 'x', 3},
        {"{\n}", false, 1, false, -1, 2},
        {"x", false, 0, true, 'x', 1},
        // Nesting is not bounded by 32 bits: this depth is far from closed.
        {"}}", false, int64_t{1} << 32, false, -1, 1},
    };
    for (const Case& c : cases) {
        SceneInput in(c.input);
        if (c.peekFirst) in.tokenizer.peek();
        EXPECT_EQ(skipBlock(in.tokenizer, c.depth, '{', '}'), c.ok) << "input: " << c.input;
        EXPECT_EQ(in.tokenizer.lookahead, Token{}) << "input: " << c.input;
        EXPECT_EQ(in.source.peek(), c.nextChar) << "input: " << c.input;
        EXPECT_EQ(in.source.line, c.line) << "input: " << c.input;
    }
}

}  // namespace
