// PLY files through the built program: the same model in ascii and both binary
// byte orders, the elements in either order, and headers that lie or are unknown.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

#if defined(TRICRUNCH_ASAN) || defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a huge range of addresses for its shadow memory, so a run under a
// tight address space limit would fail at its start. LyingAndUnknownHeaders leaves its limit out
// when this is defined. The macros tested here are a build definition and the one GCC sets.
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature instead. The test for it needs an #if of its
// own, since a preprocessor without __has_feature cannot parse the call, even behind a defined()
// and &&.
#define UNDER_ASAN 1
#endif
#endif

namespace {

// An element, its properties as the header declares them ("float x", "list
// uchar int vertex_indices") and its entries; a list's values in an entry are
// its count, then its items.
struct Element {
    std::string name;
    // The order matters: plyFile takes an entry's values from left to right as these declarations
    // ask for them.
    std::vector<std::string> properties;
    // One flat row per entry, so rows may differ in length when lists do: {4, 1, 4, 5, 2} is a
    // list of four items. A double holds every 32-bit integer exactly, so one type serves all the
    // properties.
    std::vector<std::vector<double>> entries;
};

// Splits at runs of white space, so "list uchar int vertex_indices" gives four words and "float x"
// two; no word is empty.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The bytes of value as a binary PLY of the byte order stores a type.
std::string binaryValue(const std::string& type, double value, bool big)
{
    // Room for the widest type, a double; size tells how many of the bytes are in use.
    unsigned char b[8];
    size_t size = 0;
    auto integer = [&](int64_t v, size_t n) {
        // Shifting puts the lowest byte first whatever the byte order of the machine running the
        // test. The conversion to unsigned makes negative values two's complement: -2 in one byte
        // is fe, -32768 in two bytes is 00 80.
        for (size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * k));
        size = n;
    };
    // Signed and unsigned types of one width share a branch because their low bytes are the same.
    // Going through int64_t keeps both ranges intact: 4294967295 would not fit an int.
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") integer(static_cast<int64_t>(value), 1);
    else if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") integer(static_cast<int64_t>(value), 2);
    else if (type == "int" || type == "uint" || type == "int32" || type == "uint32") integer(static_cast<int64_t>(value), 4);
    else if (type == "float" || type == "float32") {
        // Rounded to a float first, so that the file holds the bits a float property has; memcpy
        // then takes these bits without breaking the aliasing rules.
        const float f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        integer(bits, 4);
    } else {
        // What is left is taken as a double, so a misspelt type in a test's table would silently
        // be written as eight bytes.
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        integer(static_cast<int64_t>(bits), 8);
    }
    std::string out(reinterpret_cast<const char*>(b), size);
    // The bytes were laid down lowest first, so big endian is their reverse. This is done per
    // value, after size is known: 1 as an int turns from 01 00 00 00 into 00 00 00 01.
    if (big) out = std::string(out.rbegin(), out.rend());
    return out;
}

std::string numberText(double v)
{
    std::ostringstream out;
    // Seventeen significant digits bring back any double exactly, where the stream's default of
    // six would turn 2147483647 into 2.14748e+09. The price is that 0.1 is written as
    // 0.10000000000000001, which the program is still expected to print as 0.1.
    out.precision(17);
    out << v;
    return out.str();
}

// A PLY file of the elements: format "ascii", "binary_little_endian" or
// "binary_big_endian"; lineEnd ends the header's lines (and ascii entries).
std::string plyFile(const std::string& format, const std::vector<Element>& elements, const std::string& lineEnd = "\n")
{
    // These three lines come before the first element, and the line numbers in the expected
    // messages count them: a line added here moves them all.
    std::string text = "ply" + lineEnd + "format " + format + " 1.0" + lineEnd + "comment made by hand" + lineEnd;
    for (const Element& e : elements) {
        // The count is that of the entries given, so a header made here agrees with its data.
        // Tests that need a false count write or splice the header text themselves.
        text += "element " + e.name + " " + std::to_string(e.entries.size()) + lineEnd;
        for (const std::string& p : e.properties) text += "property " + p + lineEnd;
    }
    text += "end_header" + lineEnd;
    const bool ascii = format == "ascii", big = format == "binary_big_endian";
    for (const Element& e : elements) {
        for (const std::vector<double>& entry : e.entries) {
            // Runs on over all properties of the entry, because a list takes as many values as its
            // count says and later properties have no fixed position.
            size_t at = 0;
            std::string line;
            auto put = [&](const std::string& type) {
                // The checked at() throws when a row is shorter than its properties ask for, so a
                // slip in a test's table is not written as stray memory. Surplus values at the end
                // of a row go unnoticed.
                const double v = entry.at(at++);
                // The blank goes between values, not before the first, so an ascii line neither
                // starts nor ends with one.
                if (ascii && !line.empty()) line += ' ';
                if (ascii) line += numberText(v);
                else line += binaryValue(type, v, big);
                return v;
            };
            for (const std::string& p : e.properties) {
                // The words of a plain property are its type and name; those of a list are "list",
                // the count's type, the items' type and the name.
                const std::vector<std::string> w = words(p);
                if (w[0] != "list") {
                    put(w[0]);
                    continue;
                }
                // The count is written like any other value, in its own type, and then steers the
                // loop. With "uchar int", {3, 0, 1, 2} becomes 1 + 3 * 4 = 13 bytes.
                const double n = put(w[1]);
                for (int k = 0; k < static_cast<int>(n); ++k) put(w[2]);
            }
            // Binary entries follow each other with nothing between them, so a reader that
            // misjudges the size of one entry misreads all that follow.
            text += ascii ? line + lineEnd : line;
        }
    }
    return text;
}

const char* const formats[] = {"ascii", "binary_little_endian", "binary_big_endian"};

// A unit square of two triangles and a quad beside it, with normals, uv, a
// colour that is not kept and an element of edges that is passed over.
std::vector<Element> square(const std::string& coordinate = "float", const std::string& list = "uchar int")
{
    // The coordinate type is used for positions, normals and uv alike, while red stays a uchar.
    // With "float" a vertex therefore takes 8 * 4 + 1 = 33 bytes, which leaves the values of the
    // next one unaligned.
    const std::string c = coordinate + " ";
    return {
        {"vertex",
         {c + "x", c + "y", c + "z", c + "nx", c + "ny", c + "nz", c + "s", c + "t", "uchar red"},
         {{0, 0, 0, 0, 0, 1, 0, 0, 255},
          {1, 0, 0, 0, 0, 1, 1, 0, 255},
          {1, 1, 0, 0, 0, 1, 1, 1, 255},
          {0, 1, 0.1, 0, 0.6, 0.8, 0, 1, 255},
          {2, 0, 0, 0, 0, 1, 0.5, 0, 0},
          {2, 1, 0, 0, 0, 1, 0.5, 1, 0}}},
        {"face", {"list " + list + " vertex_indices"}, {{3, 0, 1, 2}, {3, 0, 2, 3}, {4, 1, 4, 5, 2}}},
        {"edge", {"int vertex1", "int vertex2"}, {{0, 1}, {1, 2}}},
    };
}

// What -p makes of it: the quad as a fan from its first corner.
const char* const squareOutput =
    "#declare Square = mesh{\n"
    " smooth_triangle{<0,0,0><0,0,1><1,0,0><0,0,1><1,1,0><0,0,1> uv_vectors <0,0>,<1,0>,<1,1>}\n"
    " smooth_triangle{<0,0,0><0,0,1><1,1,0><0,0,1><0,1,0.1><0,0.6,0.8> uv_vectors <0,0>,<1,1>,<0,1>}\n"
    " smooth_triangle{<1,0,0><0,0,1><2,0,0><0,0,1><2,1,0><0,0,1> uv_vectors <1,0>,<0.5,0>,<0.5,1>}\n"
    " smooth_triangle{<1,0,0><0,0,1><2,1,0><0,0,1><1,1,0><0,0,1> uv_vectors <1,0>,<0.5,1>,<1,1>}\n"
    "}\n";

// The path is added after the options, which are taken by value for that. The expected outputs
// declare the mesh as Square, in step with the fixed file name, so a change of one needs a look at
// the other.
RunResult runOnPly(const std::string& content, std::vector<std::string> options = {"-p"})
{
    TempDir dir;
    writeFile(dir.file("square.ply"), content);
    options.push_back(dir.file("square.ply"));
    return runTool(options);
}

bool contains(const std::string& text, const std::string& part)
{
    // Finds the part anywhere, since a run may print several warnings; their order is not checked
    // by this.
    return text.find(part) != std::string::npos;
}

TEST(Ply, SameModelInEveryFormatAndType)
{
    struct Case {
        const char* format;
        const char* coordinate;
        const char* list;
        // In a binary file this ends the header's lines alone. After "\r\n" the data starts right
        // behind the line feed, so a reader that stopped at the carriage return would be one byte
        // off for every value.
        const char* lineEnd;
    };
    // Each format comes twice, with other widths, other line ends and, for big endian, the type
    // names that carry their size. A triangle's index list takes 13 bytes as "uchar int", 14 as
    // "ushort uint" and 8 as "int16 ushort".
    const Case cases[] = {
        {"ascii", "float", "uchar int", "\n"},
        {"ascii", "double", "int uint", "\r\n"},
        {"binary_little_endian", "float", "uchar int", "\n"},
        {"binary_little_endian", "double", "ushort uint", "\r\n"},
        {"binary_big_endian", "float32", "uint8 int32", "\n"},
        {"binary_big_endian", "float64", "int16 ushort", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.coordinate + " " + c.list + (c.lineEnd[0] == '\r' ? " CRLF" : ""));
        RunResult r = runOnPly(plyFile(c.format, square(c.coordinate, c.list), c.lineEnd));
        EXPECT_EQ(r.status, 0) << r.err;
        // One text serves float and double: 0.1, 0.6 and 0.8 have no exact float, yet must come
        // out as the same short decimals as from doubles.
        EXPECT_EQ(r.out, squareOutput);
        const bool ascii = std::string(c.format) == "ascii";
        EXPECT_TRUE(contains(r.err, ascii ? "Warning: PLY vertex property 'red' (6 lines, the first at line 20) not kept\n"
                                          : "Warning: PLY vertex property 'red' (6) not kept\n"))
            << r.err;
        EXPECT_TRUE(contains(r.err, ascii ? "Warning: PLY element 'edge' (2 lines, the first at line 29) not kept\n"
                                          : "Warning: PLY element 'edge' (2) not kept\n"))
            << r.err;
    }
}

// Every integer type at the ends of its range, as its value; floats as their
// shortest text (0.1f is 0.1, not 0.100000001490116).
TEST(Ply, IntegerTypesAndFloatsTakeTheirValues)
{
    // The uv pair is named u and v here and the list vertex_index, where square() has s, t and
    // vertex_indices; both spellings have to work. The lowest int is written as a difference
    // because 2147483648 is no int literal. 16777216 is 2^24, up to which a float holds every
    // integer.
    const std::vector<Element> model = {
        {"vertex",
         {"char x", "uchar y", "short z", "ushort nx", "int ny", "uint nz", "float u", "double v"},
         {{-128, 255, -32768, 65535, -2147483647 - 1, 4294967295.0, 0.1, 0.1},
          {127, 0, 32767, 0, 2147483647, 0, 0.3, 1e-300},
          {0, 1, 0, 1, 0, 1, 16777216, -2.5}}},
        {"face", {"list char short vertex_index"}, {{3, 0, 1, 2}}},
    };
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        RunResult r = runOnPly(plyFile(format, model));
        EXPECT_EQ(r.status, 0) << r.err;
        // Large integers must appear with all their digits, not with an exponent, and the unsigned
        // ones without turning negative: 65535 read as a short would be -1.
        EXPECT_EQ(r.out, "#declare Square = mesh{\n"
                         " smooth_triangle{<-128,255,-32768><65535,-2147483648,4294967295><127,0,32767>"
                         "<0,2147483647,0><0,1,0><1,0,1> uv_vectors <0.1,0.1>,<0.3,1e-300>,<16777216,-2.5>}\n"
                         "}\n");
    }
}

// The format lets the faces come first: they are resolved once the vertices are read.
TEST(Ply, FacesBeforeVertices)
{
    std::vector<Element> model = square();
    // Swaps the header's declarations together with the data, as plyFile writes both from this
    // list. From here on model[0] is the face element.
    std::swap(model[0], model[1]);
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        RunResult r = runOnPly(plyFile(format, model));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, squareOutput);
    }
    // A face that names no vertex is found only then, and named with its line.
    model[0].entries[1] = {3, 0, 6, 1};
    RunResult r = runOnPly(plyFile("ascii", model));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error at line 21: face 2 names vertex 6, outside the 6 vertices\n")) << r.err;
    r = runOnPly(plyFile("binary_big_endian", model));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: face 2 names vertex 6, outside the 6 vertices\n")) << r.err;
}

TEST(Ply, PassedOverWithAWarning)
{
    // Faces of fewer than three corners, a list property of the vertices,
    // half a normal and a second uv pair, and an element with lists.
    const std::vector<Element> model = {
        {"vertex",
         {"float x", "float y", "float z", "float nx", "list uchar float weights", "float u", "float v", "float s",
          "float t"},
         {{0, 0, 0, 1, 2, 7, 7, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 0, 1, 1, 7, 0, 0, 0, 1}}},
        {"face", {"uchar flags", "list uchar uint vertex_indices", "list uchar float texcoord"},
         {{9, 3, 0, 1, 2, 0}, {9, 2, 0, 1, 0}, {9, 0, 0}}},
        {"material", {"list uchar uchar name"}, {{3, 'a', 'b', 'c'}}},
    };
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        RunResult r = runOnPly(plyFile(format, model));
        EXPECT_EQ(r.status, 0) << r.err;
        // The uv values are those of s and t; had u and v been used, all three would be <0,0>. The
        // normal lacks ny and nz, so the triangle is a plain one. The weights lists hold 2, 0 and
        // 1 items, so the uv values behind them come out right only if each list is stepped over
        // by its own count.
        EXPECT_EQ(r.out, "#declare Square = mesh{\n"
                         " triangle{<0,0,0><1,0,0><0,1,0> uv_vectors <0,0>,<1,0>,<0,1>}\n"
                         "}\n");
        if (std::string(format) == "ascii") {
            EXPECT_TRUE(contains(r.err, "Warning: PLY faces of fewer than three corners (2 lines, the first at line "
                                        "25) not kept\n"))
                << r.err;
        } else {
            EXPECT_TRUE(contains(r.err, "Warning: PLY faces of fewer than three corners (2) not kept\n")) << r.err;
        }
        // The text sought ends at the opening bracket, so it fits both the ascii form with line
        // numbers and the binary form with a bare count.
        for (const char* kind : {"vertex property 'nx'", "vertex property 'weights'", "vertex property 'u'",
                                 "vertex property 'v'", "face property 'flags'", "face property 'texcoord'",
                                 "element 'material'"})
            EXPECT_TRUE(contains(r.err, std::string("Warning: PLY ") + kind + " (")) << kind << "\n" << r.err;
    }
}

// The header and data of a small binary file, as text to splice.
const std::string triangleHeader =
    "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
// The corners <0,0,0>, <1,0,0> and <0,1,0>, 36 bytes in little endian to match triangleHeader.
const std::string triangleVertices = binaryValue("float", 0, false) + binaryValue("float", 0, false) +
                                     binaryValue("float", 0, false) + binaryValue("float", 1, false) +
                                     binaryValue("float", 0, false) + binaryValue("float", 0, false) +
                                     binaryValue("float", 0, false) + binaryValue("float", 1, false) +
                                     binaryValue("float", 0, false);
// A count byte of 3 and the indices 0, 1, 2 as ints: 13 bytes, fitting "list uchar int".
const std::string oneFace = std::string("\3", 1) + binaryValue("int", 0, false) + binaryValue("int", 1, false) +
                            binaryValue("int", 2, false);

// Headers that lie about the data, or that are not read: an error naming
// the place, exit status 1, and never a read past the data (nor an
// allocation that a count alone asks for: the run's memory is limited).
TEST(Ply, LyingAndUnknownHeaders)
{
    const std::string faceHeader = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string asciiTriangle =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    struct Case {
        const char* name;
        // A std::string and not a char pointer, because binary data contains zero bytes that would
        // end a C string.
        std::string file;
        const char* error;
    };
    // The entry named is the first one not complete. Vertices of three floats take 12 bytes, so 17
    // bytes end in entry 2; of three doubles 24, so 30 bytes end in entry 2 as well; edges of two
    // ints take 8, so 100 bytes hold 12 and end in entry 13. There, 2^64-1 entries times 8 would
    // overflow 64 bits. The list of 3000000 corners has no indices behind it, so the limit must be
    // checked before the items are looked for.
    const Case cases[] = {
        {"more vertices than the data",
         "ply\nformat binary_big_endian 1.0\nelement vertex 7\nproperty float x\nproperty float y\n"
         "property float z\nend_header\n" + std::string(17, '\0'),
         "Error: the PLY file ends within element 'vertex' (entry 2 of 7)\n"},
        {"more faces than the data",
         triangleHeader + "element face 100\nproperty list uchar int vertex_indices\nend_header\n" + triangleVertices +
             oneFace + oneFace,
         "Error: the PLY file ends within element 'face' (entry 3 of 100)\n"},
        {"a count of 2^63 in a tiny file",
         "ply\nformat binary_little_endian 1.0\nelement vertex 9223372036854775808\nproperty double x\n"
         "property double y\nproperty double z\nend_header\n" + std::string(30, '\0'),
         "Error: the PLY file ends within element 'vertex' (entry 2 of 9223372036854775808)\n"},
        {"an element passed over whole, of 2^64-1 entries",
         triangleHeader + "element edge 18446744073709551615\nproperty int a\nproperty int b\n" + faceHeader +
             triangleVertices + std::string(100, '\0'),
         "Error: the PLY file ends within element 'edge' (entry 13 of 18446744073709551615)\n"},
        {"a list beyond the data",
         triangleHeader + faceHeader + triangleVertices + std::string("\xff", 1) + binaryValue("int", 0, false),
         "Error: the PLY file ends within element 'face' (entry 1 of 1)\n"},
        {"a list of too many corners",
         triangleHeader + "element face 1\nproperty list uint int vertex_indices\nend_header\n" + triangleVertices +
             binaryValue("uint", 3000000, false),
         "Error: face 1 has 3000000 corners (at most 1048576 are read)\n"},
        {"a negative list count",
         triangleHeader + "element face 1\nproperty list char int vertex_indices\nend_header\n" + triangleVertices +
             std::string("\xfe", 1),
         "Error: element 'face' entry 1: list 'vertex_indices' of -2 items\n"},
        {"a corner outside the vertices",
         triangleHeader + faceHeader + triangleVertices + std::string("\3", 1) + binaryValue("int", 0, false) +
             binaryValue("int", -1, false) + binaryValue("int", 2, false),
         "Error: face 1 names vertex -1, outside the 3 vertices\n"},
        {"ascii: a count beyond the lines", asciiTriangle + "0 0 0\n1 0 0\n", "Error: the PLY file ends within element 'vertex' (entry 3 of 3)\n"},
        {"ascii: a list count beyond the line", asciiTriangle + "0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n",
         "Error at line 13: fewer values than the properties of element 'face' take\n"},
        {"ascii: too few values", asciiTriangle + "0 0 0\n1 0\n0 1 0\n3 0 1 2\n",
         "Error at line 11: fewer values than the properties of element 'vertex' take\n"},
        {"ascii: too many values", asciiTriangle + "0 0 0\n1 0 0 1\n0 1 0\n3 0 1 2\n",
         "Error at line 11: more values than the properties of element 'vertex' take\n"},
        {"ascii: no number", asciiTriangle + "0 0 0\n1 0 x\n0 1 0\n3 0 1 2\n",
         "Error at line 11: invalid number 'x' in element 'vertex'\n"},
        {"ascii: a corner outside the vertices", asciiTriangle + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
         "Error at line 13: face 1 names vertex 3, outside the 3 vertices\n"},
        {"ascii: a negative list count", asciiTriangle + "0 0 0\n1 0 0\n0 1 0\n-3 0 1 3\n",
         "Error at line 13: element 'face' entry 1: list 'vertex_indices' of -3 items\n"},
        {"an unknown property type", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float16 x\nend_header\n",
         "Error at line 4: unknown property type 'float16'\n"},
        {"an unknown list type", "ply\nformat ascii 1.0\nelement face 3\nproperty list uchar int64 vertex_indices\nend_header\n",
         "Error at line 4: unknown property type 'int64'\n"},
        {"a list counted by floats", "ply\nformat ascii 1.0\nelement face 3\nproperty list float int vertex_indices\nend_header\n",
         "Error at line 4: a list count must be of an integer type\n"},
        {"an unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n",
         "Error at line 2: unknown PLY format 'binary_middle_endian' (ascii, binary_little_endian or "
         "binary_big_endian are read)\n"},
        {"another version", "ply\nformat ascii 2.0\nend_header\n", "Error at line 2: only PLY version 1.0 is read\n"},
        {"no format", "ply\nelement vertex 0\nend_header\n", "Error at line 3: the PLY header has no format line\n"},
        {"a property before any element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
         "Error at line 3: a property before any element\n"},
        {"no end_header", "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n",
         "Error at line 4: the PLY header ends without 'end_header'\n"},
        {"a negative element count", "ply\nformat ascii 1.0\nelement vertex -1\nend_header\n",
         "Error at line 3: an element line is 'element <name> <count>'\n"},
        // A note without the comment word, as some exporters write one, is passed over.
        {"an unknown header line", "ply\nformat ascii 1.0\nelements vertex 1\nend_header\n",
         "Warning: PLY header lines that are no PLY statement (1 line, the first at line 3) not kept\n"},
        {"a vertex without z", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n",
         "Error at line 3: the vertex element has no property 'z'\n"},
        {"faces without index lists", "ply\nformat ascii 1.0\nelement face 1\nproperty int vertex_indices\nend_header\n",
         "Error at line 4: the face property 'vertex_indices' is no list\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("bad.ply"), c.file);
        Launch l;
        l.args = {"-p", dir.file("bad.ply")};
#ifndef UNDER_ASAN
        // 256 MiB of address space: room for these small files, but not for an array sized by a
        // count such as 2^63.
        l.addressSpace = 256u << 20;
#endif
        RunResult r = launch(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.empty());
        // Compares the first line of the messages, line feed included; without a line feed, npos +
        // 1 is 0 and the comparison fails on an empty text. What follows is left open: the unknown
        // header line gives a warning first, and the run fails afterwards.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.error) << r.err;
    }
}

// Cut anywhere, a file fails with an error; cut within binary data, it says
// which element ended where, and an ascii line cut short is named. Only the
// last line feed of an ascii file may go.
TEST(Ply, EveryPrefixFails)
{
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        const bool ascii = std::string(format) == "ascii";
        const std::string file = plyFile(format, square());
        // The 11 is the length of "end_header\n", so data is the offset of the first byte behind
        // the header.
        const size_t data = file.find("end_header\n") + 11;
        // Starts at the empty file and runs the program once per prefix, so square() should stay
        // small. For ascii the last value of the model must have a single digit: the final line is
        // "1 2", and were it "1 23", the cut after "1 2" would leave a complete file that
        // succeeds.
        for (size_t n = 0; n < file.size() - (ascii ? 1 : 0); ++n) {
            SCOPED_TRACE(n);
            RunResult r = runOnPly(file.substr(0, n));
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.out.empty());
            // Position 0 asks that the error come first, before any warning.
            const bool ended = r.err.find("Error: the PLY file ends within element '") == 0;
            if (n >= data && !ascii) {
                EXPECT_TRUE(ended) << r.err;
            } else if (n >= data) {
                // An ascii cut between two lines leaves whole entries and gives the message about
                // the element's end; a cut inside a line can leave too few values, which is
                // reported with the line.
                EXPECT_TRUE(ended || r.err.find("Error at line ") == 0) << r.err;
            } else {
                // Within the header the message depends on which statement was cut, so it is
                // enough that there is one.
                EXPECT_FALSE(r.err.empty());
            }
        }
    }
}

// Counts of 2^63 for elements without properties, which take no bytes and no
// lines: nothing to read, and no time spent on the entries.
TEST(Ply, HugeElementsWithoutProperties)
{
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        std::string file = plyFile(format, square());
        // Put right before the face element, so no property line follows that would belong to it,
        // and the faces behind it must still be found. A loop over the entries, even an empty one,
        // would not end in any useful time.
        file.insert(file.find("element face"), "element nothing 9223372036854775807\n");
        RunResult r = runOnPly(file);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, squareOutput);
        // Both kinds of file give the bare count here, since the entries take no line that an
        // ascii warning could name.
        EXPECT_TRUE(contains(r.err, "Warning: PLY element 'nothing' (9223372036854775807) not kept\n")) << r.err;
    }
}

// An ascii line longer than the input buffer is still one line.
TEST(Ply, AsciiLineLongerThanTheBuffer)
{
    // The 1048576 blanks stand before the z of the third vertex. If the line were split at a
    // buffer's end, that vertex would have two values and the run would fail.
    const std::string file = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                             "0 0 0\n1 0 0\n0 1 " + std::string(1 << 20, ' ') + "0\n3 0 1 2\n";
    RunResult r = runOnPly(file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "#declare Square = mesh{\n triangle{<0,0,0><1,0,0><0,1,0>}\n}\n");
}

}  // namespace
