// The fast "<x, y, z>" reader against the ordinary token-by-token steps: the
// same values bit for bit, the same position and line, or no effect at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <random>

#include "app/settings.h"
#include "scene/parse.h"

namespace {

struct Outcome {
    bool ok;
    double x, y, z;
    uint32_t line;
    Token after;
};

Outcome slow(const std::string& text)
{
    InputSource source{std::string_view(text)};
    Tokenizer t(source, {"{", "}", "<", ">", ","}, {"triangle"});
    t.skipStrings = true;
    Point p{7, 7, 7, 0};
    testing::internal::CaptureStderr();
    bool ok = expectToken(t, symbolToken("<"), "") && readVector(t, p, true) &&
              expectToken(t, symbolToken(">"), "");
    testing::internal::GetCapturedStderr();
    return {ok, p.x, p.y, p.z, source.line, t.next()};
}

Outcome fast(const std::string& text, bool& used)
{
    InputSource source{std::string_view(text)};
    Tokenizer t(source, {"{", "}", "<", ">", ","}, {"triangle"});
    t.skipStrings = true;
    Point p{7, 7, 7, 0};
    used = readBracketedVector(t, p);
    bool ok = used;
    if (!used) {
        testing::internal::CaptureStderr();
        ok = expectToken(t, symbolToken("<"), "") && readVector(t, p, true) &&
             expectToken(t, symbolToken(">"), "");
        testing::internal::GetCapturedStderr();
    }
    return {ok, p.x, p.y, p.z, source.line, t.next()};
}

void expectSame(const std::string& text)
{
    bool used = false;
    Outcome a = slow(text), b = fast(text, used);
    ASSERT_EQ(a.ok, b.ok) << text;
    if (a.ok) {
        EXPECT_EQ(std::memcmp(&a.x, &b.x, sizeof a.x), 0) << text;
        EXPECT_EQ(std::memcmp(&a.y, &b.y, sizeof a.y), 0) << text;
        EXPECT_EQ(std::memcmp(&a.z, &b.z, sizeof a.z), 0) << text;
    }
    EXPECT_EQ(a.line, b.line) << text;
    EXPECT_EQ(a.after, b.after) << text;
}

TEST(FastVector, AgreesWithTheOrdinarySteps)
{
    const char* cases[] = {
        "<1,2,3> }", " \n <0.5 , -0.25,\n 7> , <", "<1 2 3>}", "<-0,0.,.5>x", "<1,2>", "<1>",
        "<1e5,2,3>", "<1,,2,3>", "<1,2,3,>", "<1.2.3,4,5>", "<1-2,3,4>", "< /* c */ 1,2,3>",
        "<\"s\" 1,2,3>", "<1,2,3", "<a 1,2,3>", "<0.1234567890123456,1,2>", "<123456789012345678,1,2>",
        "<0.0000000000000000000000001,1,2>", "<-.5,-1.,5>", "<1,2,3>", "<-,1,2,3>", "<.,1,2,3>",
    };
    // Short inputs end inside the buffer; padded ones leave room for the
    // quick path, which needs a window of readable bytes.
    const std::string padding(160, ' ');
    for (const char* c : cases) {
        expectSame(c);
        expectSame(c + padding + "}");
    }
    const char* numbers[] = {"0", "-0", "7", ".5", "5.", "-.5", "13.00844", "-0.000189798",
                             "12345678901234", "123456789012345", "1234.5678901", "0.00000000001234",
                             "9007199254740993", "900719925474099.3", "99999999999999", "1.2.3",
                             "00000000000001.5", "-99999.999999999"};
    for (const char* n : numbers) {
        for (const char* form : {"<%s,%s,%s>", "<%s %s %s>                  ", "<%s, 1, %s>,%s"}) {
            char text[256];
            std::snprintf(text, sizeof text, form, n, n, n);
            expectSame(std::string(text) + padding);
        }
    }
}

TEST(FastVector, RandomNumbersConvertExactly)
{
    std::mt19937_64 random(12345);
    char text[256];
    for (int i = 0; i < 20000; ++i) {
        double v[3];
        for (double& d : v) {
            double scale = std::pow(10.0, static_cast<int>(random() % 30) - 15);
            d = std::uniform_real_distribution<double>(-1, 1)(random) * scale;
        }
        int precision = static_cast<int>(random() % 18) + 1;
        std::snprintf(text, sizeof text, "<%.*f, %.*f,%.*f>", precision, v[0], precision % 7, v[1],
                      precision / 2, v[2]);
        expectSame(text);
        expectSame(std::string(text) + std::string(160, ' ') + "}");
    }
}

}  // namespace

namespace {

// A point-list entry and an integer field, read plainly or token by token.
TEST(FastVector, PointEntriesAndIntegerFieldsAgree)
{
    const char* entries[] = {"1,2,3,", " 1 2 3 , x", "-0.5,\n.25,7,", "1,2,3", "1,2,3 4", "1,,2,3,",
                             "1e5,2,3,", "\"s\"1,2,3,", "1,2,3.5.5,", "0.1234567890123456,1,2,"};
    for (const char* text : entries) {
        auto read = [&](bool plain, bool& ok, uint32_t& line, Token& after) {
            InputSource source{std::string_view(text)};
            Tokenizer t(source, {","}, {});
            Point p{};
            testing::internal::CaptureStderr();
            ok = (plain && readPointEntry(t, p)) ||
                 (readVector(t, p, false) && expectToken(t, symbolToken(","), ""));
            testing::internal::GetCapturedStderr();
            line = source.line;
            after = t.next();
            return p;
        };
        bool okA, okB;
        uint32_t lineA, lineB;
        Token afterA, afterB;
        Point a = read(false, okA, lineA, afterA), b = read(true, okB, lineB, afterB);
        EXPECT_EQ(okA, okB) << text;
        if (okA) {
            EXPECT_EQ(std::memcmp(&a, &b, 3 * sizeof(double)), 0) << text;
            EXPECT_EQ(lineA, lineB) << text;
            EXPECT_EQ(afterA, afterB) << text;
        }
    }
    const char* fields[] = {"12,", " \n -7 ,5", "3.7,", "12", "12 13,", "99999999999999999999999,", ",", "-,"};
    for (const char* text : fields) {
        auto read = [&](bool plain, long long& value, uint32_t& line, Token& after) {
            InputSource source{std::string_view(text)};
            Tokenizer t(source, {","}, {});
            testing::internal::CaptureStderr();
            bool ok = plain && readIntegerField(t, value);
            if (!ok) {
                value = parseInteger(t.next().text);
                ok = expectToken(t, symbolToken(","), "");
            }
            testing::internal::GetCapturedStderr();
            line = source.line;
            after = t.next();
            return ok;
        };
        long long va = 0, vb = 0;
        uint32_t la, lb;
        Token aa, ab;
        EXPECT_EQ(read(false, va, la, aa), read(true, vb, lb, ab)) << text;
        EXPECT_EQ(va, vb) << text;
        EXPECT_EQ(la, lb) << text;
        EXPECT_EQ(aa, ab) << text;
    }
}

}  // namespace

#include "model/union.h"

namespace {

// Whole scenes read with and without room behind them: a text that ends close
// by is read step by step, one with blanks after it may take the quick paths
// for whole triangles, so the two must give the same report, errors and file.
std::string readAndWrite(const std::string& text, const Settings& with = Settings{})
{
    settings = with;
    InputSource source{std::string_view(text)};
    Union u;
    testing::internal::CaptureStderr();
    bool ok = u.read(source, Format::Pov);
    TextOutput out;
    if (ok) u.write(out, Format::Compressed);
    std::string err = testing::internal::GetCapturedStderr();
    return (ok ? "ok\n" : "failed\n") + err + out.text() + "line " + std::to_string(source.line);
}

TEST(FastVector, WholeTrianglesAgreeWithTheStepByStepReading)
{
    const char* bodies[] = {
        "triangle { <1, 2, 3>, <4, 5, 6>, <7, 8, 9> }",
        "triangle{<1,2,3><4,5,6><7,8,9>}",
        "triangle { <1, 2, 3> , <4, 5, 6> ,<7, 8, 9>, }",
        "triangle {\n<1, 2, 3>,\n<4, 5, 6>,\n<7, 8, 9>\n}",
        "triangle { <1, 2, 3>, <4, 5, 6>, <7, 8, 9> texture { T } }",
        "triangle { <1, 2, 3>, <4, 5, 6>, <7, 8, 9> \"}\" }",
        "triangle { <1, 2, 3>, <4, 5, 6>, <7, 8, 9> // }\n }",
        "triangle { <1, 2, 3>, <4, 5, 6> }",
        "triangle { <1, 2, 3>, <4, 5, 6>, <7, 8 }",
        "triangle { <1, 2, 3>,, <4, 5, 6>, <7, 8, 9> }",
        "triangle { <1e1, 2, 3>, <4, 5, 6>, <7, 8, 9> }",
        "triangle { <1, 2, 3>  , <4, 5, 6>, <7, 8, 9>  }",
        "smooth_triangle { <0, 0, 0>, <0, 0, 1>, <1, 0, 0>, <0, 0, 1>, <0, 1, 0>, <0, 0, 1> }",
        "smooth_triangle { <0, 0, 0>, <0, 0, 1>, <1, 0, 0>, <0, 0, 1>, <0, 1, 0> }",
        "smooth_triangle{<-0.5,.25,7.><0,0,1><1,0,0><0,0,1><0,1,0><0,0,1>}",
        "triangle { <1, 2, 3>, <1, 2, 3>, <7, 8, 9> }",
        "triangle /* c */ { <1, 2, 3>, <4, 5, 6>, <7, 8, 9> }",
        "triangles { <1, 2, 3>, <4, 5, 6>, <7, 8, 9> }",
        "triangle { <1, 2, 3>, <4, 5, 6>, <7, 8, 9> } }",
    };
    const std::string room(2000, ' ');
    for (const char* body : bodies) {
        for (const char* frame : {"mesh { %s\n %s }", "mesh{%s%s}"}) {
            char text[1024];
            std::snprintf(text, sizeof text, frame, body, body);
            std::string scene = text;
            EXPECT_EQ(readAndWrite(scene), readAndWrite(scene + room)) << scene;
        }
    }
}

}  // namespace

namespace {

// A large block whose corners repeat under several spellings, against the
// same block with a line feed in every vector, which keeps every corner on the
// step-by-step path: the points, triangles and report must be the same.
TEST(FastVector, RepeatedCornersFoundByTheirTextAgree)
{
    std::mt19937 random(11);
    const char* numbers[] = {"0", "-0", "1", "1.0", "1.50", "1.5", "-2.25", "13.00844", "-0.000189798", "7"};
    std::string quick = "mesh {\n", slow = "mesh {\n";
    auto vector = [&](std::string& a, std::string& b) {
        std::string n[3];
        for (std::string& s : n) s = numbers[random() % 10];
        const char* sep = random() % 2 ? ", " : ",";
        std::string body = n[0] + sep + n[1] + sep + n[2];
        a += "<" + body + ">";
        b += "<\n" + body + ">";
    };
    for (int i = 0; i < 3000; ++i) {
        bool smooth = random() % 3 == 0;
        const char* keyword = smooth ? " smooth_triangle { " : " triangle { ";
        quick += keyword;
        slow += keyword;
        for (int k = 0; k < (smooth ? 6 : 3); ++k) {
            if (k > 0) {
                quick += ", ";
                slow += ", ";
            }
            vector(quick, slow);
        }
        quick += " }\n";
        slow += " }\n";
    }
    quick += "}\n";
    slow += "}\n";
    for (bool degenerate : {false, true}) {
        Settings with;
        with.keepDegenerate = !degenerate;
        // The line counts differ (the line feeds): the rest must not.
        auto withoutLine = [](std::string text) { return text.substr(0, text.rfind("line ")); };
        std::string a = withoutLine(readAndWrite(quick, with));
        std::string b = withoutLine(readAndWrite(slow, with));
        EXPECT_EQ(a, b);
        EXPECT_NE(a.find("Found mesh with"), std::string::npos);
    }
    settings = Settings{};
}

}  // namespace
