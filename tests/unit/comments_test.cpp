// Comments in scene text: what the scanner and the block skipper pass over, and
// what mesh and bicubic_patch reading make of keywords, braces and line feeds
// inside them. TZK text has no comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "model/union.h"
#include "patches/bpatches.h"
#include "scene/parse.h"
#include "scene/tokenizer.h"
#include "support.h"

namespace {

// Drains the tokenizer into "kind:text" strings, so a failed comparison prints the whole token
// list. The kind goes in as its enumerator's number, which means that reordering TokenKind changes
// the expected strings in the tests below.
std::vector<std::string> tokens(Tokenizer& tokenizer)
{
    std::vector<std::string> out;
    for (int i = 0; i < 100; ++i) {
        Token token = tokenizer.next();
        if (token.kind == TokenKind::EndOfInput) return out;
        out.push_back(std::to_string(static_cast<int>(token.kind)) + ":" + token.text);
    }
    // Reached only after 100 tokens without an end of input, so a scanner that stops advancing
    // fails the test instead of hanging it. An input with 100 or more real tokens would fail here
    // too.
    ADD_FAILURE() << "no end of input";
    return out;
}

struct TokenCase {
    const char* input;
    std::vector<std::string> tokens;  // kind:text, 1 Keyword, 2 Symbol, 3 Number
};

TEST(Comments, SceneScanner)
{
    const std::vector<TokenCase> cases = {
        {"// mesh", {}},
        {"// mesh {\ntriangle", {"1:triangle"}},
        {"/* mesh { */ smooth_triangle", {"1:smooth_triangle"}},
        {"mesh/**/triangle", {"1:mesh", "1:triangle"}},  // a comment ends a word
        {"1//2\n3", {"3:1", "3:3"}},                      // and a number
        {"1/*2*/3", {"3:1", "3:3"}},
        {"/* a /* mesh */ triangle */ smooth_triangle", {"1:smooth_triangle"}},
        {"/* // */ mesh", {"1:mesh"}},       // no line comment inside a block comment
        {"// /* \nmesh */ 5", {"1:mesh", "3:5"}},  // no block comment inside a line one
        {"/* **/ mesh", {"1:mesh"}},
        {"/*/ mesh */ triangle", {"1:triangle"}},  // the opening '*' does not close
        {"/* \" */ mesh \"", {"1:mesh"}},          // a quote in a comment is nothing
        {"\"// x\" mesh \"/*\" triangle", {"1:mesh", "1:triangle"}},  // markers in strings
        {"*/ mesh", {"1:mesh"}},
        // A lone '/' is a stray; the character after it is scanned anew.
        {"/5", {"3:5"}},
        {"1/2", {"3:1", "3:2"}},
        {"/{/mesh", {"2:{", "1:mesh"}},
        {"/", {}},
        {"5/", {"3:5"}},
        // Left open, a comment ends the input.
        {"5 /* mesh", {"3:5"}},
        {"/* /* */ mesh", {}},
        {"/*", {}},
        {"//", {}},
    };
    for (const TokenCase& c : cases) {
        // A new source and tokenizer for each case keep a comment left open in one input from
        // swallowing the next.
        InputSource source(c.input);
        Tokenizer tokenizer(source, {"{", "}", "<", ">", ","}, {"mesh", "triangle", "smooth_triangle"});
        // Must be set before the first next(). It drops quoted strings and also turns on comment
        // recognition; the TZK test below leaves it at its default and gets both the string and
        // the text between comment markers as tokens.
        tokenizer.skipStrings = true;
        EXPECT_EQ(tokens(tokenizer), c.tokens) << "input: " << c.input;
    }
}

TEST(Comments, TzkTextHasNone)
{
    // The slashes and stars are not among the symbols given to the tokenizer, so they yield
    // nothing, while the 2 and 3 behind them come out as numbers. The quoted "//" arrives as kind
    // 4, without its quotes.
    InputSource source("1,//2\n/*3*/\"//\"");
    Tokenizer tokenizer(source, {","}, {});
    EXPECT_EQ(tokens(tokenizer), (std::vector<std::string>{"3:1", "2:,", "3:2", "3:3", "4://"}));
}

TEST(Comments, LineFeedsInsideCount)
{
    struct Case {
        const char* input;
        uint32_t line;  // when the keyword has been read
    };
    const Case cases[] = {
        {"// a\nmesh", 2},
        {"/* a\nb\n\n*/mesh", 4},
        {"/* a /* b\n */\n c */ mesh", 3},
        {"// /*\n// */\nmesh", 3},
    };
    for (const Case& c : cases) {
        InputSource source(c.input);
        Tokenizer tokenizer(source, {"{"}, {"mesh"});
        tokenizer.skipStrings = true;
        EXPECT_EQ(tokenizer.next(), keywordToken("mesh")) << "input: " << c.input;
        // The tokenizer advances the source it was given, so the line can be read from the source
        // itself.
        EXPECT_EQ(source.line, c.line) << "input: " << c.input;
    }
}

TEST(Comments, SkipBlock)
{
    struct Case {
        const char* input;
        bool sceneText;
        bool ok;
        // An int, because peek() gives -1 at the end of input.
        int nextChar;  // the raw character left on the stream
        uint32_t line;
    };
    const std::vector<Case> cases = {
        {"/* } */ }x", true, true, 'x', 1},
        {"/* { */ }x", true, true, 'x', 1},
        {"// }\n}x", true, true, 'x', 2},
        {"/* /* } */ } */ }x", true, true, 'x', 1},
        {"/}x", true, true, 'x', 1},  // a lone '/' leaves the brace after it
        {"{ /* \n } */ } }x", true, true, 'x', 2},
        // Braces in strings still count, but comment markers there are text.
        {"\"//\" }x", true, true, 'x', 1},
        {"\"/*\" }x", true, true, 'x', 1},
        {"\"}\"x", true, true, '"', 1},  // a brace closing in a string stops there
        {"\"a\\\"//\" }x", true, true, 'x', 1},
        // Left open at the end of input.
        {"/* }", true, false, -1, 1},
        {"// }", true, false, -1, 1},
        // TZK text: a brace in a comment counts.
        {"/* } */ }x", false, true, ' ', 1},
    };
    for (const Case& c : cases) {
        InputSource source(c.input);
        Tokenizer tokenizer(source, {"{", "}", "<", ">", ","}, {});
        tokenizer.skipStrings = c.sceneText;
        EXPECT_EQ(skipBlock(tokenizer, 1, '{', '}'), c.ok) << "input: " << c.input;
        // Callers go on reading right behind the block, so skipBlock may not consume a character
        // past the closing brace.
        EXPECT_EQ(source.peek(), c.nextChar) << "input: " << c.input;
        EXPECT_EQ(source.line, c.line) << "input: " << c.input;
    }
}

// One count per mesh in reading order, flat and smooth triangles together. The cast is unchecked:
// use this only where each member is a Mesh, not on a Union read with bicubicInput set.
std::vector<size_t> triangleCounts(const Union& u)
{
    std::vector<size_t> counts;
    for (auto& member : u.members) counts.push_back(static_cast<Mesh*>(member.get())->triangles.size());
    return counts;
}

const char* const flat = "triangle { <0,0,0> <1,0,0> <0,1,0> }";
// Corners and normals alternate. All three normals are <0,0,1>, and two corners are also corners
// of the flat triangle, which matters for the point counts expected below.
const char* const smooth = "smooth_triangle { <0,0,0> <0,0,1> <1,0,0> <0,0,1> <0,1,1> <0,0,1> }";

TEST(CommentedScene, MeshKeywordsInComments)
{
    struct Case {
        std::string text;
        std::vector<size_t> triangles;  // per mesh read
    };
    const std::string t = flat;
    const std::string s = smooth;
    const std::vector<Case> cases = {
        {"// triangle or smooth-triangle mesh\nmesh { " + t + " }", {1}},
        {"/* mesh { " + t + " } */ mesh { " + t + " " + s + " }", {2}},
        {"mesh /* { */ { " + t + " }", {1}},
        {"mesh { /* mesh { */ " + t + " }", {1}},
        {"mesh { // " + t + "\n " + s + " }", {1}},
        {"mesh { /* " + t + " " + s + " */ " + t + " }", {1}},
        {"mesh { " + t + " /* } */ " + s + " }", {2}},
        {"mesh { " + t + " } // mesh\n", {1}},
        {"mesh { " + t + " } /* mesh { " + t + " } */ mesh { " + s + " }", {1, 1}},
        // Braces inside comments inside a triangle block.
        {"mesh { triangle { <0,0,0> <1,0,0> <0,1,0> /* { */ } " + s + " }", {2}},
        {"mesh { triangle { <0,0,0> <1,0,0> <0,1,0> // }\n } " + s + " }", {2}},
        {"mesh { triangle { <0,0,0> /* > } */ <1,0,0> <0,1,0> } }", {1}},
        {"mesh { smooth_triangle { <0,0,0> <0,0,1> <1,0,0> <0,0,1> <0,1,1> <0,0,1>\n"
         "  texture { /* } */ pigment { rgb 1 } } } " + t + " }", {2}},
    };
    for (const Case& c : cases) {
        Union u;
        // Starts as the opposite of the expected result, so a readInto that never sets it fails
        // the test.
        bool ok = false;
        std::string errors = readInto(u, c.text, Format::Pov, &ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(triangleCounts(u), c.triangles) << c.text;
        // "rror" matches both "Error" and "error". The search for "Missing" is needed as well,
        // because the message "Missing '}'" contains neither.
        EXPECT_EQ(errors.find("rror"), std::string::npos) << c.text << "\n" << errors;
        EXPECT_EQ(errors.find("Missing"), std::string::npos) << c.text << "\n" << errors;
    }
}

// With the keyword ignored, bare triangles are gathered into one mesh. Normals count as points:
// the two triangles have four distinct corners, and the shared normal <0,0,1> makes five. The last
// triangle lies in a comment that is never closed and adds nothing.
TEST(CommentedScene, IgnoringTheMeshKeyword)
{
    ScopedSettings scope;
    settings.ignoreMeshKeyword = true;
    Union u;
    EXPECT_EQ(readInto(u, std::string("// }\n") + flat + " /* } */ " + smooth + " /* " + flat),
              "Found mesh with 1 triangles, 1 smooth triangles and 5 points.\n");
    EXPECT_EQ(triangleCounts(u), std::vector<size_t>{2});
}

TEST(CommentedScene, CommentsLeftOpen)
{
    struct Case {
        std::string text;
        const char* errors;
    };
    // The message depends on which block is left open. If the triangle is complete, the mesh block
    // is reported with its line; if the triangle's own brace is swallowed, the result is "Missing
    // '}'" without a line. In both cases no object is kept, even when a whole triangle was read.
    const std::vector<Case> cases = {
        // The mesh block is never closed: the brace is inside the comment.
        {std::string("mesh { ") + flat + " /* } ",
         "Error at line 1: mesh block not closed at the end of the input\nNo objects found\n"},
        {std::string("mesh { ") + flat + " // }",
         "Error at line 1: mesh block not closed at the end of the input\nNo objects found\n"},
        {"mesh { triangle { <0,0,0> <1,0,0> <0,1,0> /* } } ", "Missing '}'\nNo objects found\n"},
    };
    for (const Case& c : cases) {
        Union u;
        bool ok = true;
        EXPECT_EQ(readInto(u, c.text, Format::Pov, &ok), c.errors) << c.text;
        EXPECT_FALSE(ok) << c.text;
    }
}

TEST(CommentedScene, ErrorLinesAfterMultiLineComments)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"/* one\ntwo */ mesh /* three\n\nfive */ triangle", "Error at line 4: '{' expected after 'mesh'\n"},
        {"mesh {\n// two\n/* three\n four */ triangle // five\n <0,0,0> }",
         "Error at line 5: '{' expected after 'triangle'\n"},
        {"mesh { triangle {\n/* {\n} */ <0,0,0> <1,0,0> <0,1,0> // }\n } /* \n */ smooth_triangle <",
         "Error at line 5: '{' expected after 'smooth_triangle'\n"},
        {"mesh { triangle { /* a\n b */ < // c\n > } }", "Invalid vector at line 3\n"},
    };
    for (const Case& c : cases) {
        Union u;
        std::string errors = readInto(u, c.text);
        // Only the first message is compared; later ones may follow from it. If there is no line
        // feed at all, npos + 1 wraps to 0 and the empty string fails the comparison.
        EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), c.message) << c.text;
    }
}

// Sixteen distinct control points, in the block syntax.
std::string controlPoints()
{
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Column and row of a 4 by 4 grid: i = 6 gives <2,1,0>. The leading space lets the text
        // follow a word or number directly, as in "type 1" + points.
        text += " <" + std::to_string(i % 4) + "," + std::to_string(i / 4) + ",0>";
    }
    return text;
}

// Patch reading through the container, as under -b.
class CommentedPatches : public ::testing::Test {
protected:
    CommentedPatches() { settings.bicubicInput = true; }
    // All patches of an input share the first member. The cast holds only because the fixture sets
    // bicubicInput; at() throws if nothing was read.
    static const BPatches& patches(const Union& u) { return *static_cast<BPatches*>(u.members.at(0).get()); }

    // As a member it is constructed before the constructor's body runs, so it already exists when
    // bicubicInput is changed.
    ScopedSettings scope_;
};

TEST_F(CommentedPatches, KeywordsAndBracesInComments)
{
    // A keyword absent or commented out leaves its field at 0, so the non-zero values inside
    // comments, such as type 7 or u_steps 9, would show up if they were read.
    struct Case {
        std::string text;
        size_t patches;
        int type;         // of the last patch
        double flatness;  // of the last patch
        int uSteps;
    };
    const std::string points = controlPoints();
    const std::vector<Case> cases = {
        {"// one bicubic_patch\nbicubic_patch { type 1" + points + " }", 1, 1, 0.0, 0},
        {"bicubic_patch { type 1 /* type 7 */ flatness 0.5" + points + " }", 1, 1, 0.5, 0},
        {"bicubic_patch { // type 7 flatness\n" + points + " u_steps 4 }", 1, 0, 0.0, 4},
        {"bicubic_patch { /* /* u_steps 9 */ flatness */" + points + " }", 1, 0, 0.0, 0},
        {"/* bicubic_patch { type 2" + points + " } */ bicubic_patch {" + points + " }", 1, 0, 0.0, 0},
        {"bicubic_patch {" + points + " } // bicubic_patch\n", 1, 0, 0.0, 0},
        {"bicubic_patch {" + points + " } /* bicubic_patch { */ bicubic_patch { type 3" + points +
             " }",
         2, 3, 0.0, 0},
        // A brace in a comment does not close the block early, nor open one.
        {"bicubic_patch { /* } */ type 2 //}\n" + points + " }", 1, 2, 0.0, 0},
        {"bicubic_patch { /* { */" + points + " } bicubic_patch { type 5" + points + " }", 2, 5, 0.0,
         0},
        // Control points commented out leave the later ones to count.
        {"bicubic_patch { /* <9,9,9> */ // <8,8,8>\n" + points + " }", 1, 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        Union u;
        bool ok = false;
        std::string errors = readInto(u, c.text, Format::Pov, &ok);
        // Fatal, unlike the checks further down, because patches() and back() need at least one
        // patch to look at.
        ASSERT_TRUE(ok) << c.text << "\n" << errors;
        const BPatches& set = patches(u);
        ASSERT_EQ(set.patches.size(), c.patches) << c.text;
        const Patch& last = set.patches.back();
        EXPECT_EQ(last.type, c.type) << c.text;
        // Exact comparison works because 0.5 and 0 have exact binary representations.
        EXPECT_EQ(last.flatness, c.flatness) << c.text;
        EXPECT_EQ(last.uSteps, c.uSteps) << c.text;
        // Equal points are stored once, so two patches over the same grid still give 16. A
        // commented <9,9,9> would make it 17.
        EXPECT_EQ(set.pointCount, 16u) << c.text;  // no commented point was stored
        EXPECT_EQ(errors, "Found " + std::to_string(c.patches) + " bicubic patches and 16 points.\n")
            << c.text;
    }
}

TEST_F(CommentedPatches, ErrorsAfterComments)
{
    struct Case {
        std::string text;
        const char* message;
    };
    const std::string points = controlPoints();
    const std::vector<Case> cases = {
        {"bicubic_patch {\n/* one\n\n*/ type } ", "Error at line 4: Float number expected after type\n"},
        {"/* a\n*/ bicubic_patch // {\n\n flatness", "Error at line 4: '{' expected after bicubic_patch\n"},
        {"bicubic_patch {\n//\n<\n/* > */ }", "Invalid vector at line 4\n"},
        {"bicubic_patch {" + points + " /* } ", "Missing '}'\n"},
        {"// bicubic_patch {" + points + " }", "No bicubic patches found\n"},
    };
    for (const Case& c : cases) {
        Union u;
        bool ok = true;
        std::string errors = readInto(u, c.text, Format::Pov, &ok);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), c.message) << c.text;
    }
}

}  // namespace
