// Writing meshes as TZK1 and TZK3 records: the exact text, its line breaks,
// and the status line that -x prints after the point list.
#include <gtest/gtest.h>

#include <string>

#include "mesh/mesh.h"
#include "support.h"

namespace {

Point* vertex(Mesh& m, double x, double y, double z)
{
    return m.addPoint(pt(x, y, z), 0);
}

Point* normal(Mesh& m, double x, double y, double z)
{
    return m.addPoint(pt(x, y, z), 1);
}

void addFlat(Mesh& m, Point* a, Point* b, Point* c)
{
    addTriangle(m, flatTriangle(a, b, c));
}

// One normal vector at all three corners.
void addSmooth(Mesh& m, Point* a, Point* b, Point* c, Point* n)
{
    addTriangle(m, smoothTriangle(a, b, c, n, n, n));
}

// Writes the mesh into memory; the captured standard error goes to status.
std::string write(Mesh& m, std::string* status = nullptr)
{
    TextOutput out;
    std::string err = stderrOf([&] { EXPECT_TRUE(m.writeCompressed(out)); });
    if (status) *status = err;
    return out.text();
}

// The four corner points of the worked examples, indexed in point-list order:
// (0,0,0)=0, (0,1,0)=1, (1,0,0)=2, (1,1,0)=3, and the normal (0,0,1)=4.
struct Square {
    explicit Square(Mesh& m, bool withNormal)
        : o(vertex(m, 0, 0, 0)), x(vertex(m, 1, 0, 0)), y(vertex(m, 0, 1, 0)), xy(vertex(m, 1, 1, 0)),
          n(withNormal ? normal(m, 0, 0, 1) : nullptr)
    {
    }
    Point *o, *x, *y, *xy, *n;
};

const char* squarePoints = "0,0,0,0,1,0,1,0,0,1,1,0,\n0,0,1,\n";

TEST(TzkWriter, WorkedExampleIndexRecords)
{
    Mesh m(Encoding::Indices);
    Square s(m, true);
    addFlat(m, s.o, s.x, s.y);
    addSmooth(m, s.x, s.y, s.xy, s.n);
    std::string status;
    EXPECT_EQ(write(m, &status), "\"TZK1\",\n5,\n0,0,0,0,1,0,1,0,0,1,1,0,\n0,0,1,\n1,1,\n0,2,1,2,4,1,4,3,4,\n");
    EXPECT_EQ(status, "");
}

TEST(TzkWriter, WorkedExampleStrips)
{
    ScopedSettings scope;
    settings.extraCompression = true;
    Mesh m(Encoding::Indices);
    Square s(m, false);
    addFlat(m, s.o, s.x, s.y);
    addFlat(m, s.x, s.xy, s.y);
    std::string status;
    EXPECT_EQ(write(m, &status), "\"TZK3\",\n4,\n0,0,0,0,1,0,1,0,0,1,1,0,\n2,0,\n1,3,2,4,");
    EXPECT_EQ(status, "Calculating extra compression...\n");
    m.encodeStrips();  // the same codes, kept in the mesh
    EXPECT_EQ(std::vector<uint32_t>(m.stripCodes.begin(), m.stripCodes.end()), (std::vector<uint32_t>{1, 3, 2, 4}));

    // Written again, the codes are encoded afresh, not appended.
    EXPECT_EQ(write(m), "\"TZK3\",\n4,\n0,0,0,0,1,0,1,0,0,1,1,0,\n2,0,\n1,3,2,4,");

    settings.quiet = true;
    write(m, &status);
    EXPECT_EQ(status, "");
}

TEST(TzkWriter, IndexRecordLineBreaks)
{
    struct Case {
        const char* kinds;  // f flat, s smooth, in mesh order
        const char* body;   // after the point list
    };
    // Triangle k uses corner triple k of this list, written as its indices.
    const Case cases[] = {
        {"ffff", "4,0,\n0,2,1,2,3,1,0,1,3,0,2,3,\n\n"},
        {"fsffs", "3,2,\n0,2,1,0,1,3,0,2,3,\n2,4,3,4,1,4,2,4,3,4,1,4,\n"},
        {"fffs", "3,1,\n0,2,1,2,3,1,0,1,3,0,4,2,4,3,4,\n\n"},
        {"sfffff", "5,1,\n2,3,1,0,1,3,0,2,3,\n2,3,1,0,2,1,0,4,2,4,1,4,\n"},
    };
    for (const Case& c : cases) {
        Mesh m(Encoding::Indices);
        Square s(m, true);
        Point* corners[5][3] = {{s.o, s.x, s.y}, {s.x, s.xy, s.y}, {s.o, s.y, s.xy}, {s.o, s.x, s.xy}, {s.x, s.xy, s.y}};
        std::string kinds = c.kinds;
        for (size_t k = 0; k < kinds.size(); ++k) {
            Point** t = corners[k % 5];
            if (kinds[k] == 's') addSmooth(m, t[0], t[1], t[2], s.n);
            else addFlat(m, t[0], t[1], t[2]);
        }
        EXPECT_EQ(write(m), std::string("\"TZK1\",\n5,\n") + squarePoints + c.body) << c.kinds;
    }
}

TEST(TzkWriter, EmptyMesh)
{
    ScopedSettings scope;
    Mesh m(Encoding::Indices);
    EXPECT_EQ(write(m), "\"TZK1\",\n0,\n0,0,\n\n");
    settings.extraCompression = true;
    std::string status;
    EXPECT_EQ(write(m, &status), "\"TZK3\",\n0,\n0,0,\n");
    EXPECT_EQ(status, "Calculating extra compression...\n");
}

// One flat strip over the points (i,0,0), so code i+1 stands for point i.
TEST(TzkWriter, StripCodesBreakAfterEverySixteenth)
{
    ScopedSettings scope;
    settings.extraCompression = true;
    struct Case {
        size_t triangles;
        const char* codes;
    };
    const Case cases[] = {
        {13, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,"},
        {14, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,\n"},
        {15, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,\n17,"},
    };
    for (const Case& c : cases) {
        Mesh m(Encoding::Indices);
        std::vector<Point*> p;
        for (size_t i = 0; i < c.triangles + 2; ++i) p.push_back(vertex(m, static_cast<double>(i), 0, 0));
        for (size_t i = 0; i < c.triangles; ++i) addFlat(m, p[i], p[i + 1], p[i + 2]);
        std::string text = write(m);
        std::string tail = std::to_string(c.triangles) + ",0,\n" + c.codes;
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.triangles;
    }
}

// Output and status text share one descriptor here, as they do on a terminal,
// so their order shows: the status line comes after the point list.
TEST(TzkWriter, StatusLineFollowsThePointList)
{
    ScopedSettings scope;
    settings.extraCompression = true;
    Mesh m(Encoding::Indices);
    Square s(m, false);
    addFlat(m, s.o, s.x, s.y);
    std::string shared = stderrOf([&] {
        TextOutput out(2);
        m.writeCompressed(out);
    });
    EXPECT_EQ(shared,
              "\"TZK3\",\n4,\n0,0,0,0,1,0,1,0,0,1,1,0,\nCalculating extra compression...\n1,0,\n1,3,2,");
}

}  // namespace

// Many blocks of codes, written on a thread of their own while the encoder
// runs: the text written in line.
TEST(TzkWriter, StripCodesWrittenBehindMatchThoseWrittenInLine)
{
    ScopedSettings scope;
    settings.extraCompression = true;
    Mesh m(Encoding::Indices);
    std::vector<Point*> p;
    for (size_t i = 0; i < 202; ++i) p.push_back(vertex(m, static_cast<double>(i % 101), i < 101 ? 0.0 : 1.0, 0));
    // A strip over 200 triangles, repeated with shifted corners: short strips,
    // separators and long runs of codes.
    for (size_t round = 0; round < 300; ++round)
        for (size_t i = 0; i + 1 < 101; ++i) {
            size_t a = (i + round) % 100;
            addFlat(m, p[a], p[a + 1], p[a + 101]);
            addFlat(m, p[a + 1], p[a + 102], p[a + 101]);
        }
    settings.threads = 1;
    const std::string inLine = write(m);
    settings.threads = 4;
    EXPECT_EQ(write(m), inLine);
    EXPECT_GT(inLine.size(), size_t{200000});
}
