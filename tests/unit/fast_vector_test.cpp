// The quick readers against the token steps: the same values bit for bit, the
// same position and line, or no effect at all; and proof that they ran.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>

#include "scene/number_scan.h"
#include "scene/parse.h"
#include "support.h"

namespace {

// The quick readers on or off for one scope, their counts from zero; the
// counts stay for a look afterwards.
class QuickReaders {
public:
    explicit QuickReaders(bool on)
    {
        quickReading = QuickReading{};
        quickReading.enabled = on;
    }
    ~QuickReaders() { quickReading.enabled = true; }
    QuickReaders(const QuickReaders&) = delete;
    QuickReaders& operator=(const QuickReaders&) = delete;
};

struct Outcome {
    bool ok;
    double x, y, z;
    uint32_t line;
    Token after;
    uint64_t taken;            // texts the quick readers took
    uint64_t fullConversions;  // numbers they handed to parseReal
};

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One "<x, y, z>" of scene text: the quick reader when on, else (or when it
// declines) expectToken '<', readVector and expectToken '>'.
Outcome readBracketed(const std::string& text, bool quick)
{
    QuickReaders readers(quick);
    InputSource source{std::string_view(text)};
    Tokenizer t(source, {"{", "}", "<", ">", ","}, {"triangle"});
    t.skipStrings = true;
    Point p{7, 7, 7, 0};
    bool ok = readBracketedVector(t, p) || (expectToken(t, symbolToken("<"), "") && readVector(t, p, true) &&
                                            expectToken(t, symbolToken(">"), ""));
    return {ok, p.x, p.y, p.z, source.line, t.next(), quickReading.taken, quickReading.fullConversions};
}

// One TZK point-list entry "x, y, z,": readPointEntry, else readVector and expectToken ','.
Outcome readEntry(const std::string& text, bool quick)
{
    QuickReaders readers(quick);
    InputSource source{std::string_view(text)};
    Tokenizer t(source, {","}, {});
    Point p{7, 7, 7, 0};
    bool ok = readPointEntry(t, p) || (readVector(t, p, false) && expectToken(t, symbolToken(","), ""));
    return {ok, p.x, p.y, p.z, source.line, t.next(), quickReading.taken, quickReading.fullConversions};
}

// The quick reading agrees with the token steps; returns whether it took the text.
template <typename Read>
bool expectSame(Read read, const std::string& text)
{
    Outcome slow = read(text, false), fast = read(text, true);
    EXPECT_EQ(slow.taken, 0u);
    EXPECT_EQ(slow.ok, fast.ok) << text;
    if (slow.ok && fast.ok) {
        EXPECT_TRUE(sameBits(slow.x, fast.x) && sameBits(slow.y, fast.y) && sameBits(slow.z, fast.z))
            << text << ": " << fast.x << " " << fast.y << " " << fast.z;
    }
    EXPECT_EQ(slow.line, fast.line) << text;
    EXPECT_EQ(slow.after, fast.after) << text;
    return fast.taken != 0;
}

TEST(DigitScan, FieldsOfEverySpelling)
{
    struct Case {
        const char* text;
        uint64_t mantissa;
        size_t digits, fractionDigits;
        int exponent;
        size_t length;  // bytes scanned
        bool negative, tooManyDigits;
    };
    const Case cases[] = {
        {"13.00844,", 1300844, 7, 5, 0, 8, false, false},
        {"-0.000189798>", 189798, 10, 9, 0, 12, true, false},
        {".5 ", 5, 1, 1, 0, 2, false, false},
        {"5.,", 5, 1, 0, 0, 2, false, false},
        {"-.5e3,", 5, 1, 1, 3, 5, true, false},
        {"1E-05>", 1, 1, 0, -5, 5, false, false},
        {"1e+5,", 1, 1, 0, 5, 4, false, false},
        {"1e,", 1, 1, 0, 0, 1, false, false},    // no exponent digit: the letter is left
        {"1e-x", 1, 1, 0, 0, 1, false, false},
        {"1.2.3", 12, 2, 1, 0, 3, false, false},  // the second point ends it
        {"00012 ", 12, 5, 0, 0, 5, false, false},
        {"-", 0, 0, 0, 0, 1, true, false},
        {".e5", 0, 0, 0, 0, 1, false, false},
        {"1e99999999999,", 1, 1, 0, 100000, 13, false, false},
        {"1e-99999999999,", 1, 1, 0, -100000, 14, false, false},
        {"1234567890123456789,", 1234567890123456789u, 19, 0, 0, 19, false, false},
        {"12345678901234567890,", 0, 20, 0, 0, 20, false, true},
        {"123456789.01234567890123,", 0, 23, 14, 0, 24, false, true},
    };
    for (const Case& c : cases) {
        // The scan loads eight bytes at a time: the input buffer has room after its end.
        const std::string text = c.text + std::string(InputSource::afterLimit, InputSource::sentinel);
        DigitScan s = scanDigits(text.c_str());
        if (!c.tooManyDigits) {
            EXPECT_EQ(s.mantissa, c.mantissa) << c.text;
        }
        EXPECT_EQ(s.digits, c.digits) << c.text;
        EXPECT_EQ(s.fractionDigits, c.fractionDigits) << c.text;
        EXPECT_EQ(s.exponent, c.exponent) << c.text;
        EXPECT_EQ(s.end - text.c_str(), static_cast<std::ptrdiff_t>(c.length)) << c.text;
        EXPECT_EQ(s.negative, c.negative) << c.text;
        EXPECT_EQ(s.tooManyDigits, c.tooManyDigits) << c.text;
    }
}

// Numbers at the edges of the exactness rule, each in a vector and in a point
// entry with 127, 128 and 512 bytes buffered from the cursor (the sizes the
// readers once needed ahead of them): the quick readers must take each one,
// give the token steps' value, and hand exactly the numbers the rule does not
// vouch for to parseReal.
TEST(QuickReading, BoundaryNumbersAgreeWithTheTokenSteps)
{
    struct Case {
        const char* number;
        bool direct;  // the digits give the value without parseReal
    };
    const Case cases[] = {
        {"1234567890123456789", false},     // 19 digits, above 2^53
        {"0.000000000000000001", true},     // 19 digits, mantissa 1
        {"0.0000000000000000001", false},   // 20 digits
        {"12345678901234567890", false},    // 20 digits
        {"1234567890.123456789", false},    // 19 digits with a point
        {"18446744.073709551616005", false},  // 8 + 15 digits; wraps 64 bits to 5
        {"12345678.123456789012345", false},  // 8 + 15 digits
        {"18446744073709551616", false},      // 2^64
        {"9007199254740991", true},           // 2^53 - 1
        {"9007199254740992", true},           // 2^53
        {"9007199254740993", false},          // 2^53 + 1
        {"-900719925474099.3", false},        // 2^53 + 1 with a point
        {"9007199254740.992", true},
        {"0.1234567890123456", true},
        {"1e22", true},
        {"1e23", false},
        {"4.5e-21", true},
        {"4.5e-22", false},
        {"1e-400", false},
        {"-0", true},
    };
    for (const Case& c : cases) {
        const double expected = std::strtod(c.number, nullptr);
        for (size_t buffered : {127u, 128u, 512u}) {
            std::string vector = std::string("<") + c.number + ", 1, " + c.number + ">";
            std::string entry = std::string(c.number) + ",1," + c.number + ",";
            vector.resize(std::max(buffered, vector.size()), ' ');
            entry.resize(std::max(buffered, entry.size()), ' ');
            for (bool bracketed : {true, false}) {
                const std::string& text = bracketed ? vector : entry;
                Outcome fast = bracketed ? readBracketed(text, true) : readEntry(text, true);
                EXPECT_EQ(fast.taken, 1u) << text;
                EXPECT_EQ(fast.fullConversions, c.direct ? 0u : 2u) << text;
                EXPECT_TRUE(fast.ok && sameBits(fast.x, expected) && sameBits(fast.z, expected)) << text;
                if (bracketed) expectSame(readBracketed, text);
                else expectSame(readEntry, text);
            }
        }
    }
}

TEST(QuickReading, VectorsAgreeWithTheTokenSteps)
{
    // Whether the quick reader takes the text, beside what it is.
    struct Case {
        const char* text;
        bool taken;
    };
    const Case cases[] = {
        {"<1,2,3> }", true}, {" \n <0.5 , -0.25,\n 7> , <", true}, {"<1 2 3>}", true},
        {"<-0,0.,.5>x", true}, {"<1e5,2,3>", true}, {"<1E+5,2e-3,3e0>", true}, {"<1,2,3>", true},
        {"<-.5,-1.,5>", true}, {"<0.0000000000000000000000001,1,2>", true},
        {"<1,2>", false}, {"<1>", false}, {"<1,,2,3>", false}, {"<1,2,3,>", false},
        {"<1.2.3,4,5>", false}, {"<1-2,3,4>", false}, {"< /* c */ 1,2,3>", false},
        {"<\"s\" 1,2,3>", false}, {"<1,2,3", false}, {"<1,2,3 ", false}, {"<a 1,2,3>", false},
        {"<-,1,2,3>", false}, {"<.,1,2,3>", false}, {"<1e,2,3>", false}, {"<1e5.5,2,3>", false},
        {"<1,2,3e>", false}, {"<1,2,3e", false}, {"", false}, {"1,2,3>", false},
    };
    CapturedStream quiet;  // the token steps' messages
    for (const Case& c : cases) EXPECT_EQ(expectSame(readBracketed, c.text), c.taken) << c.text;

    const char* numbers[] = {"0", "-0", "7", ".5", "5.", "-.5", "13.00844", "-0.000189798",
                             "12345678901234", "123456789012345", "1234.5678901", "0.00000000001234",
                             "9007199254740993", "900719925474099.3", "99999999999999", "1.2.3",
                             "00000000000001.5", "-99999.999999999", "2.5e-3", "-7E2"};
    for (const char* n : numbers) {
        for (const char* form : {"<%s,%s,%s>", "<%s %s %s>                  ", "<%s, 1, %s>,%s"}) {
            char text[256];
            std::snprintf(text, sizeof text, form, n, n, n);
            expectSame(readBracketed, text);
        }
    }
}

TEST(QuickReading, RandomNumbersConvertExactly)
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
        if (i % 4 == 0) {
            std::snprintf(text, sizeof text, "<%.*e, %.*g,%.*e>", precision, v[0], precision, v[1],
                          precision / 2, v[2]);
        } else {
            std::snprintf(text, sizeof text, "<%.*f, %.*f,%.*f>", precision, v[0], precision % 7, v[1],
                          precision / 2, v[2]);
        }
        ASSERT_TRUE(expectSame(readBracketed, text)) << text;
    }
}

// A point-list entry and an integer field, read quickly or token by token.
TEST(QuickReading, PointEntriesAndIntegerFieldsAgree)
{
    CapturedStream quiet;
    const std::pair<const char*, bool> entries[] = {
        {"1,2,3,", true},        {" 1 2 3 , x", true},  {"-0.5,\n.25,7,", true}, {"1e5,2,3,", true},
        {"0.1234567890123456,1,2,", true}, {"1,2,3", false}, {"1,2,3 4", false}, {"1,,2,3,", false},
        {"\"s\"1,2,3,", false},  {"1,2,3.5.5,", false}, {"1,2,3e,", false},
    };
    for (auto [text, taken] : entries) EXPECT_EQ(expectSame(readEntry, text), taken) << text;

    struct Field {
        const char* text;
        bool taken;
    };
    const Field fields[] = {
        {"12,", true},    {" \n -7 ,5", true},  {"9223372036854775807,", true}, {"-0,", true},
        {"3.7,", false},  {"12", false},        {"12 13,", false},  {"99999999999999999999999,", false},
        {"9223372036854775808,", false}, {",", false}, {"-,", false}, {"1e5,", false}, {"1e,", false},
    };
    for (const Field& f : fields) {
        auto read = [&](bool quick, long long& value, uint32_t& line, Token& after) {
            QuickReaders readers(quick);
            InputSource source{std::string_view(f.text)};
            Tokenizer t(source, {","}, {});
            bool ok = readIntegerField(t, value);
            if (!ok) {
                value = parseInteger(t.next().text);
                ok = expectToken(t, symbolToken(","), "");
            }
            line = source.line;
            after = t.next();
            return std::make_pair(ok, quickReading.taken);
        };
        long long slowValue = 0, fastValue = 0;
        uint32_t slowLine, fastLine;
        Token slowAfter, fastAfter;
        auto slow = read(false, slowValue, slowLine, slowAfter);
        auto fast = read(true, fastValue, fastLine, fastAfter);
        EXPECT_EQ(slow.first, fast.first) << f.text;
        EXPECT_EQ(fast.second != 0, f.taken) << f.text;
        EXPECT_EQ(slowValue, fastValue) << f.text;
        EXPECT_EQ(slowLine, fastLine) << f.text;
        EXPECT_EQ(slowAfter, fastAfter) << f.text;
    }
}

// A whole run's result: the report and errors, the TZK text, the last line.
std::string readAndWrite(InputSource& source, Format format, const Settings& with)
{
    ScopedSettings scoped(with);
    Union u;
    bool ok = false;
    TextOutput out;
    std::string err = stderrOf([&] {
        ok = u.read(source, format);
        if (ok) u.write(out, Format::Compressed);
    });
    return (ok ? "ok\n" : "failed\n") + err + out.text() + "line " + std::to_string(source.line);
}

std::string readAndWrite(const std::string& text, bool quick, Format format = Format::Pov,
                         const Settings& with = Settings{})
{
    QuickReaders readers(quick);
    InputSource source{std::string_view(text)};
    return readAndWrite(source, format, with);
}

// Whole scenes read with the quick readers and without, and with room behind
// them: the same report, errors and file, and the quick readers took part.
TEST(QuickReading, WholeTrianglesAgreeWithTheTokenSteps)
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
        "triangle { <18446744.073709551616005, 0, 0>, <4, 5, 6>, <7, 8, 9> }",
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
            const std::string scene = text;
            const std::string slow = readAndWrite(scene, false);
            EXPECT_EQ(slow, readAndWrite(scene, true)) << scene;
            EXPECT_EQ(slow, readAndWrite(scene + room, true)) << scene;
            if (slow.find("Found mesh") != std::string::npos) {
                EXPECT_NE(quickReading.taken, 0u) << scene;
            }
        }
    }
}

// mesh2 index entries and passed-over uv lists, quick and by tokens: the same
// report, errors and file, and the quick readers took part in the good ones.
TEST(QuickReading, Mesh2ListsAgreeWithTheTokenSteps)
{
    struct Faces {
        const char* text;
        bool quick;  // the quick reader takes the first entry
    };
    const Faces faces[] = {
        {"<0,1,2>, <1,3,2>", true},
        {"<0 1 2><1 3 2>", true},
        {"< 0 , 1 , 2 >,\n<1,\n3,2>", true},
        {"<0,1,2>, 0, <1,3,2>, 1, 0, 1", true},
        {"<00,1,2>, <1,3,2>", true},
        {"<0,1,2,>, <1,3,2>", false},
        {"<0,1,2.>, <1,3,2>", false},
        {"<0,1,2e0>, <1,3,2>", false},
        {"<0,-1,2>, <1,3,2>", false},
        {"<0,1,4294967295>, <1,3,2>", false},
        {"<0,1,99999999999>, <1,3,2>", false},
        {"<0,1/**/,2>, <1,3,2>", false},
        {"<0,1>, <1,3,2>", false},
    };
    struct Uv {
        const char* text;
        bool quick;  // the quick skip reaches the closing brace
    };
    const Uv uv[] = {
        {"uv_vectors { 4, <0,0>, <1,0>, <0,1>, <1,1> }", true},
        {"uv_vectors {\n 4,\n <0, 0>,\n <1, 0>\n <0, 1>\n <1, 1>\n }", true},
        {"uv_vectors { 1, <0,0> /* } */ }", false},
        {"uv_vectors { 1, <0,0> \"}\" }", false},
        {"uv_vectors { 1, { <0,0> } }", false},
        {"uv_vectors { 1, <0,0>", false},
    };
    auto quickly = [](const std::string& text, auto read) {
        QuickReaders readers(true);
        InputSource source{std::string_view(text)};
        Tokenizer tokenizer(source, {"{", "}", "<", ">", ","}, {});
        return read(tokenizer);
    };
    const std::string room(2000, ' ');
    for (const Faces& f : faces) {
        uint32_t entry[3];
        EXPECT_EQ(quickly(f.text, [&](Tokenizer& t) { return readIndexTriple(t, entry); }), f.quick) << f.text;
        for (const Uv& u : uv) {
            const std::string list = std::string(u.text).substr(std::string(u.text).find('{') + 1);
            EXPECT_EQ(quickly(list, [](Tokenizer& t) { return skipPlainBlock(t); }), u.quick) << u.text;
            const std::string scene = std::string("mesh2 { vertex_vectors { 4, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0> } ") +
                                      u.text + " face_indices { 2, " + f.text + " } }";
            const std::string slow = readAndWrite(scene, false);
            EXPECT_EQ(slow, readAndWrite(scene, true)) << scene;
            EXPECT_EQ(slow, readAndWrite(scene + room, true)) << scene;
        }
    }
}

// The reported number in a TZK point list, with any amount of text after it.
TEST(QuickReading, LongNumbersReadTheSameWhateverFollows)
{
    for (size_t after : {0u, 100u, 127u, 128u, 512u, 600u}) {
        const std::string tzk = "\"TZK1\",\n2,\n1,0,0,18446744.073709551616005,0,0," + std::string(after, ' ') +
                                "\n0,1,\n0,1,0,1,0,1,\n";
        const std::string written = readAndWrite(tzk, true, Format::Compressed, Settings{});
        EXPECT_NE(written.find("18446744.0737,0,0,"), std::string::npos) << written;
        EXPECT_NE(quickReading.taken, 0u);
        EXPECT_EQ(written, readAndWrite(tzk, false, Format::Compressed, Settings{}));
    }
}

// A large block whose corners repeat under several spellings, some with line
// feeds inside, so that the text cache takes part: with the quick readers and
// without, from memory and from a file (read in blocks, so that vectors fall
// across the ends of the buffer), the points, triangles and report agree.
TEST(QuickReading, LargeBlocksAgreeWithTheTokenSteps)
{
    std::mt19937 random(11);
    const char* numbers[] = {"0", "-0", "1", "1.0", "1.50", "1.5", "-2.25", "13.00844", "-0.000189798", "7", "1e1"};
    std::string scene = "mesh {\n";
    while (scene.size() < 600000) {
        bool smooth = random() % 3 == 0;
        scene += smooth ? " smooth_triangle { " : " triangle { ";
        for (int k = 0; k < (smooth ? 6 : 3); ++k) {
            if (k > 0) scene += ", ";
            const char* sep = random() % 2 ? ", " : random() % 8 ? "," : ",\n";
            scene += std::string("<") + numbers[random() % 11] + sep + numbers[random() % 11] + sep +
                     numbers[random() % 11] + ">";
        }
        scene += " }\n";
    }
    scene += "}\n";
    char path[] = "/tmp/quick_read_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, scene.data(), scene.size()), static_cast<ssize_t>(scene.size()));
    for (bool degenerate : {false, true}) {
        Settings with;
        with.keepDegenerate = !degenerate;
        with.threads = 1;  // the serial quick readers are the ones compared here
        const std::string slow = readAndWrite(scene, false, Format::Pov, with);
        EXPECT_NE(slow.find("Found mesh with"), std::string::npos);
        EXPECT_EQ(slow, readAndWrite(scene, true, Format::Pov, with));
        EXPECT_GT(quickReading.taken, 1000u);
        QuickReaders readers(true);
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        InputSource file(fd);
        EXPECT_EQ(slow, readAndWrite(file, Format::Pov, with));
        EXPECT_GT(quickReading.taken, 1000u);
    }
    close(fd);
    unlink(path);
}

}  // namespace
