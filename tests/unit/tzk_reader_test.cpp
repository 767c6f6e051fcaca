// Reading TZK1 and TZK3 mesh records through the container: strip decoding
// with its window and parity, mixed records, and every kind of bad input.
#include <gtest/gtest.h>

#include <cstdio>

#include "mesh/mesh.h"
#include "model/union.h"
#include "points/text_pieces.h"
#include "scene/quick_read.h"
#include "support.h"

namespace {

// The triangle as "x-y-z" corner labels (the x coordinate of each point names it).
std::string corners(const Triangle& t)
{
    std::string s;
    for (int i = 0; i < 3; ++i) {
        if (i) s += ' ';
        s += std::to_string(static_cast<int>(t.vertices[i]->x));
        if (t.smooth) {
            s += '/';
            s += std::to_string(static_cast<int>(t.normals[i]->x));
        }
    }
    return s;
}

// The limits the read left, exactly.
std::string limitsOf(const Object& o)
{
    char text[200];
    std::snprintf(text, sizeof text, "%d %.17g %.17g %.17g %.17g %.17g %.17g\n", o.limitsValid ? 1 : 0,
                  o.minCorner.x, o.minCorner.y, o.minCorner.z, o.maxCorner.x, o.maxCorner.y, o.maxCorner.z);
    return text;
}

std::string pointList(int n)
{
    std::string s = std::to_string(n) + ",\n";
    for (int i = 0; i < n; ++i) s += std::to_string(i) + ",0,0,";
    return s + "\n";
}

TEST(TzkReading, StripDecoding)
{
    struct Case {
        const char* counts;
        const char* codes;
        std::vector<std::string> triangles;
    };
    const Case cases[] = {
        {"3,0,", "1,2,3,4,5,", {"0 1 2", "2 1 3", "2 3 4"}},
        {"2,0,", "0,1,2,3,0,0,4,5,6,", {"0 1 2", "3 4 5"}},
        {"0,2,", "1,2,3,4,5,6,7,8,", {"0/3 1/4 2/5", "2/5 1/4 6/7"}},
        // The change to the smooth phase starts a new strip, with or without a 0.
        {"1,1,", "1,2,3,0,4,5,6,7,8,9,", {"0 1 2", "3/6 4/7 5/8"}},
        {"1,1,", "1,2,3,4,5,6,7,8,9,", {"0 1 2", "3/6 4/7 5/8"}},
    };
    for (const Case& c : cases) {
        Union u;
        bool ok = false;
        readInto(u, std::string("\"TZK3\",\n") + pointList(10) + c.counts + "\n" + c.codes, Format::Compressed,
                 &ok);
        ASSERT_TRUE(ok) << c.codes;
        const Mesh& m = *static_cast<Mesh*>(u.members.at(0).get());
        ASSERT_EQ(m.triangles.size(), c.triangles.size()) << c.codes;
        for (size_t i = 0; i < c.triangles.size(); ++i)
            EXPECT_EQ(corners(m.triangles[i]), c.triangles[i]) << c.codes;
    }
}

TEST(TzkReading, IndexRecordsAndReport)
{
    ScopedSettings scope;
    Union u;
    bool ok = false;
    // The same coordinates listed twice are one point.
    std::string err = readInto(u, "\"TZK1\",\n5,\n0,0,0,1,0,0,2,0,0,3,0,0,\n1,0,0,\n2,1,\n0,1,2,1,2,3,0,4,1,3,2,1,\n",
                               Format::Compressed, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(err, "Found mesh with 2 triangles, 1 smooth triangles and 4 points.\n");
    const Mesh& m = *static_cast<Mesh*>(u.members.at(0).get());
    EXPECT_EQ(corners(m.triangles[2]), "0/1 1/3 2/1");
    EXPECT_EQ(m.triangles[2].normals[0], m.triangles[0].vertices[1]);

    // With -n (or -o, or a transformation) normals get their own group first,
    // so a point used as vertex and normal counts twice.
    settings.normalize = true;
    settings.normalLength = 1;
    Union n;
    err = readInto(n, "\"TZK1\",\n3,\n0,0,0,1,0,0,0,1,0,\n0,1,\n0,1,1,1,2,1,\n", Format::Compressed);
    EXPECT_EQ(err, "Found mesh with 1 smooth triangles and 4 points.\n");
}

TEST(TzkReading, RecordsAndTextBetweenThem)
{
    Union u;
    bool ok = false;
    std::string err = readInto(u,
                               "junk \"hello\", 12 <>{} \"TZK10\",\n"
                               "\"TZK1\",\n3,\n0,0,0,1,0,0,0,1,0,\n1,0,\n0,1,2,\n"
                               "\"TZK3\",\n3,\n0,0,0,1,0,0,0,1,0,\n1,0,\n1,2,3,"
                               "\"TZK1\",\n0,\n0,0,\n\n",
                               Format::Compressed, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(err,
              "Found mesh with 1 triangles and 3 points.\nFound mesh with 1 triangles and 3 points.\n"
              "Empty mesh block found\n");
    ASSERT_EQ(u.members.size(), 3u);
    EXPECT_TRUE(static_cast<Mesh*>(u.members[1].get())->extraCompressed);
}

TEST(TzkReading, BadInputFailsTheRead)
{
    const std::string good = "\"TZK1\",\n3,\n0,0,0,1,0,0,0,1,0,\n1,0,\n0,1,2,\n";
    const std::string found = "Found mesh with 1 triangles and 3 points.\n";
    struct Case {
        const char* record;
        const char* err;
    };
    const Case cases[] = {
        {"\"TZK1\",\n3,\n0,0,0,1,0,0,0,1,0,\n1,0,\n0,1,3,\n",
         "Error at line 10: point index 3 refers to no entry of the point list\n"},
        {"\"TZK1\",\n3,\n0,0,0,1,0,0,0,1,0,\n1,0,\n0,-1,2,\n",
         "Error at line 10: point index -1 refers to no entry of the point list\n"},
        {"\"TZK3\",\n3,\n0,0,0,1,0,0,0,1,0,\n1,0,\n1,2,4,",
         "Error at line 10: strip code 4 refers to no entry of the point list\n"},
        // Counts the data does not meet fail where the input ends.
        {"\"TZK1\",\n3,\n0,0,0,1,0,0,0,1,0,\n2,0,\n0,1,2,\n", "Error at line 11: ',' expected \n"},
        {"\"TZK3\",\n3,\n0,0,0,1,0,0,0,1,0,\n1000000,0,\n1,2,3,", "Error at line 10: ',' expected \n"},
        {"\"TZK1\",\n4294967295,\n0,0,0,", "Invalid vector at line 8\n"},
        {"\"TZK1\",\n2,\n0,0,0,1,0,", "Invalid vector at line 8\n"},
        {"\"TZK1\",\n2,\n0,0,0,1,x,0,", "Invalid vector at line 8\n"},
        {"\"TZK1\",\n2,\n0,0,0 1,0,0,", "Error at line 8: ',' expected \n"},
    };
    // A broken record fails the whole read, whatever came before it.
    for (const Case& c : cases) {
        Union u;
        bool ok = true;
        EXPECT_EQ(readInto(u, good + c.record, Format::Compressed, &ok), found + c.err) << c.record;
        EXPECT_FALSE(ok) << c.record;
    }
    // Records behind a failed one are not read.
    Union u;
    readInto(u, good + cases[0].record + good, Format::Compressed);
    EXPECT_EQ(u.members.size(), 1u);

    Union alone;
    bool ok = true;
    EXPECT_EQ(readInto(alone, "\"TZK1\",\n4294967295,", Format::Compressed, &ok),
              "Invalid vector at line 2\nNo objects found\n");
    EXPECT_FALSE(ok);
}

}  // namespace

// A point list in store order, or two such runs (vertices, then normals), is
// taken as it comes; any other list (three runs, an epsilon store) goes
// through the lookup. Either way the read must be the one the lookup alone
// gives (quick readers off).
TEST(TzkReading, PointListInStoreOrderIsTakenAsItComes)
{
    struct Case {
        const char* name;
        std::string record;
        bool epsilon;
        bool quick;  // expected to be taken in order
        bool rounded = false;  // to one decimal
    };
    const std::string records = "1,1,\n0,1,2,2,0,1,3,4,5,4,5,3,\n";
    const Case cases[] = {
        {"as written", "\"TZK1\",\n6,\n0,0,0,0,0,1,0,1,0,1,0,0,1,1,0,2,0,0,\n" + records, false, true},
        {"strip codes", "\"TZK3\",\n6,\n0,0,0,0,0,1,0,1,0,1,0,0,1,1,0,2,0,0,\n1,1,\n1,2,3,0,3,1,2,5,6,4,\n",
         false, true},
        {"two runs", "\"TZK1\",\n6,\n0,0,0,0,0,1,0,1,0,1,0,0,2,0,0,1,1,0,\n" + records, false, true},
        {"a second run repeating the first", "\"TZK1\",\n6,\n0,0,1,0,1,0,1,1,0,0,0,0,0,1,0,1,1,0,\n" + records,
         false, true},
        {"zero and minus zero", "\"TZK1\",\n6,\n-1,0,0,0,0,0,-0,0,0,1,0,0,1,1,0,2,0,0,\n" + records, false, true},
        {"three runs", "\"TZK1\",\n6,\n0,0,0,1,0,0,0,0,1,2,0,0,0,1,0,3,0,0,\n" + records, false, false},
        {"three runs, one repeating", "\"TZK1\",\n6,\n0,0,1,1,0,0,0,0,1,2,0,0,0,0,1,3,0,0,\n" + records, false,
         false},
        {"under -e", "\"TZK1\",\n6,\n0,0,0,0,0,1,0,1,0,1,0,0,1,1,0,2,0,0,\n" + records, true, false},
        // Rounded, the second run's first two entries equal the first run's:
        // they are matched as rounded.
        {"a second run equal once rounded", "\"TZK1\",\n6,\n0,0,0,0,1,0,1,0,0,0,0,0.01,0,1.04,0,2.04,0,0,\n" + records,
         false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On eight threads the list's windows are taken in bulk, in pieces
        // of `piece` entries.
        auto readAndWrite = [&](bool quickReaders, uint64_t& taken, size_t piece = 0) {
            ScopedSettings scope;
            settings.useEpsilon = c.epsilon;
            settings.epsilon = 0.001;
            settings.roundValues = c.rounded;
            settings.roundDecimals = 1;
            settings.roundFactor = 10;
            settings.threads = piece > 0 ? 8 : 1;
            const BulkTaking saved = bulkTaking;
            bulkTaking.from = piece > 0 ? 1 : saved.from;
            bulkTaking.piece = piece;
            quickReading.enabled = quickReaders;
            uint64_t before = PointGroup::listsTakenInOrder;
            uint64_t bulkBefore = bulkTaking.entries;
            Union u;
            bool ok = false;
            std::string err = readInto(u, c.record, Format::Compressed, &ok);
            quickReading.enabled = true;
            taken = PointGroup::listsTakenInOrder - before;
            if (piece > 0) {
                EXPECT_EQ(bulkTaking.entries > bulkBefore, !c.epsilon) << "in pieces of " << piece;
            }
            bulkTaking = saved;
            EXPECT_TRUE(ok) << err;
            TextOutput out;
            u.write(out, Format::Compressed);
            std::string text = out.text();
            TextOutput pov;
            u.write(pov, Format::Pov);
            return err + limitsOf(u) + text + pov.text();
        };
        uint64_t quickTaken = 0, plainTaken = 0;
        std::string quick = readAndWrite(true, quickTaken);
        std::string plain = readAndWrite(false, plainTaken);
        EXPECT_EQ(quickTaken, c.quick ? 1u : 0u);
        EXPECT_EQ(plainTaken, 0u);
        EXPECT_EQ(quick, plain);
        for (size_t piece : {1, 2, 4}) {
            uint64_t bulkTaken = 0;
            EXPECT_EQ(readAndWrite(true, bulkTaken, piece), plain) << "in pieces of " << piece;
            EXPECT_EQ(bulkTaken, c.quick ? 1u : 0u);
        }
    }
}

// With several threads a large record is read a window at a time in pieces;
// the result is that of one thread, entry by entry, and the pieces did run.
TEST(TzkReading, ARecordReadInPiecesIsReadAsByOneThread)
{
    std::string record = "\"TZK1\",\n60000,\n";
    for (int i = 0; i < 60000; ++i)
        record += std::to_string(i) + ".5,1,2," + (i % 4 == 3 ? "\n" : "");
    record += "\n20000,10000,\n";
    for (int i = 0; i < 20000; ++i) record += std::to_string(i) + "," + std::to_string(i + 1) + ",7,";
    for (int i = 0; i < 10000; ++i) record += std::to_string(i) + ",1,2,3,4,5,\n";
    auto readAt = [&](uint32_t threads, uint64_t& taken) {
        ScopedSettings scope;
        settings.threads = threads;
        quickReading = QuickReading{};
        Union u;
        bool ok = false;
        std::string err = readInto(u, record, Format::Compressed, &ok);
        taken = quickReading.taken;
        EXPECT_TRUE(ok) << err;
        TextOutput out;
        u.write(out, Format::Pov);
        return err + out.text();
    };
    uint64_t serial = 0, pieces = 0;
    uint64_t windows = windowsInPieces;
    std::string one = readAt(1, serial);
    EXPECT_EQ(windowsInPieces, windows);
    std::string eight = readAt(8, pieces);
    EXPECT_GT(windowsInPieces, windows + 1);
    EXPECT_TRUE(one == eight);
    // Each entry and field taken once by the quick readers either way, and
    // with eight threads in pieces (the counts of a serial read are the same).
    EXPECT_EQ(pieces, serial);
    EXPECT_GT(PointGroup::listsTakenInOrder, 0u);
}

// A list of two runs longer than a window: the first window's entries are
// taken in bulk on the threads, the second run going on into the next window,
// which is taken entry by entry (it is below the bulk's size), walking on from
// where the bulk left its match; the two runs are then merged in pieces.
TEST(TzkReading, ABulkTakenWindowHandsOnToTheEntryByEntryRead)
{
    constexpr int firstRun = 80000;
    std::string record = "\"TZK1\",\n" + std::to_string(2 * firstRun) + ",\n";
    for (int i = 0; i < firstRun; ++i) record += std::to_string(i) + ".5,1,-" + std::to_string(i % 7) + ",\n";
    // Every other entry of the second run is one of the first run's points.
    for (int i = 0; i < firstRun; i += 2) {
        record += std::to_string(i) + ".5,1,-" + std::to_string(i % 7) + ",\n";
        record += std::to_string(i) + ".5,2,0,\n";
    }
    record += "0,2,\n";
    for (int i = 0; i < 2; ++i) record += std::to_string(i) + ",1,2,3,4,5,";
    record += "\n";
    auto readAt = [&](uint32_t threads) {
        ScopedSettings scope;
        settings.threads = threads;
        const BulkTaking saved = bulkTaking;
        bulkTaking.from = firstRun;
        bulkTaking.piece = 1024;  // the runs merged in seven pieces
        uint64_t before = bulkTaking.entries;
        Union u;
        bool ok = false;
        std::string err = readInto(u, record, Format::Compressed, &ok);
        EXPECT_TRUE(ok) << err;
        const uint64_t bulk = bulkTaking.entries - before;
        bulkTaking = saved;
        // Taken in bulk: the first run and some of the second, not all.
        if (threads > 1) {
            EXPECT_GT(bulk, uint64_t{firstRun});
            EXPECT_LT(bulk, uint64_t{2 * firstRun});
        }
        TextOutput out;
        u.write(out, Format::Compressed);
        return err + limitsOf(u) + out.text();
    };
    const uint64_t taken = PointGroup::listsTakenInOrder;
    std::string one = readAt(1);
    std::string eight = readAt(8);
    EXPECT_EQ(PointGroup::listsTakenInOrder, taken + 2);
    EXPECT_TRUE(one == eight);
}
