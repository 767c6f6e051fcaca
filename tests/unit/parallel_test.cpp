// The worker threads: every task runs once, ordered pieces are handed over in
// order with no more than their slots in flight, a step inside a step runs,
// and text scanned in pieces gives what one scan gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <string>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/parallel.h"
#include "base/settings.h"
#include "points/text_pieces.h"
#include "scene/text_io.h"
#include "support.h"

namespace {

TEST(Parallel, TasksAndOrderedPieces)
{
    for (uint32_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        ScopedSettings scope;
        settings.threads = threads;
        std::vector<std::atomic<int>> runs(1000);
        runTasks(runs.size(), [&](size_t i) {
            // A step started inside a task runs on that thread.
            runTasks(3, [&](size_t) { ++runs[i]; });
        });
        for (auto& r : runs) EXPECT_EQ(r.load(), 3);

        constexpr size_t slots = 3;
        std::vector<size_t> slotHolds(slots, SIZE_MAX);
        std::vector<size_t> consumed;
        std::mutex mutex;
        bool clash = false;
        runInOrder(
            500, slots,
            [&](size_t i, size_t slot) {
                std::lock_guard lock(mutex);
                // A slot is free again only once its last piece is consumed.
                if (slot != i % slots || (slotHolds[slot] != SIZE_MAX)) clash = true;
                slotHolds[slot] = i;
            },
            [&](size_t i, size_t slot) {
                std::lock_guard lock(mutex);
                if (slotHolds[slot] != i) clash = true;
                slotHolds[slot] = SIZE_MAX;
                consumed.push_back(i);
            });
        EXPECT_FALSE(clash);
        ASSERT_EQ(consumed.size(), 500u);
        for (size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
    }
}

// A piece that throws, made or consumed, ends the run with its exception on
// any thread count and however few slots (nobody is left asleep), and what
// was consumed before it came in order.
TEST(Parallel, OrderedPiecesStopAtAThrow)
{
    for (uint32_t threads : {1u, 2u, 8u}) {
        for (size_t slots : {size_t{2}, size_t{5}}) {
            for (bool inConsume : {false, true}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << slots << " slots, "
                                                << (inConsume ? "consume" : "produce"));
                ScopedSettings scope;
                settings.threads = threads;
                std::vector<size_t> consumed;
                auto failAt = [](size_t i) {
                    if (i == 37) throw std::runtime_error("piece 37");
                };
                EXPECT_THROW(runInOrder(
                                 200, slots, [&](size_t i, size_t) { if (!inConsume) failAt(i); },
                                 [&](size_t i, size_t) {
                                     if (inConsume) failAt(i);
                                     consumed.push_back(i);
                                 }),
                             std::runtime_error);
                ASSERT_LE(consumed.size(), 37u);
                for (size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
            }
        }
    }
}

// A long file output goes to its file on a thread of its own: the file holds
// the text written on one thread, and a failed write fails the output.
TEST(Parallel, FileOutputWrittenBehind)
{
    ScopedSettings scope;
    auto writeNumbers = [](TextOutput& out) {
        for (uint32_t i = 0; i < 600000; ++i) {
            out << i << ',';
            if (i % 7 == 0) out << '\n';
        }
    };
    std::string inLine;
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        settings.threads = threads;
        char path[] = "/tmp/file_output_testXXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const uint64_t before = outputsWrittenBehind;
        {
            TextOutput out(fd);
            writeNumbers(out);
            EXPECT_TRUE(out.finish());
        }
        EXPECT_EQ(outputsWrittenBehind - before, threads > 1 ? 1u : 0u);
        std::ifstream file(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        close(fd);
        unlink(path);
        if (threads == 1) inLine = text;
        EXPECT_EQ(text, inLine);
        EXPECT_GT(text.size(), size_t{3} << 20);  // several buffers
    }
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    TextOutput out(full);
    writeNumbers(out);
    EXPECT_FALSE(out.finish());
    EXPECT_EQ(out.error(), ENOSPC);
    close(full);
}

// A file's windows read in pieces on the threads hold the file's bytes, in
// order, to its end (the last window comes short), and reading on one byte at
// a time after them goes on where they stopped.
TEST(Parallel, WindowsReadInPieces)
{
    ScopedSettings scope;
    settings.threads = 4;
    std::string text;
    for (uint32_t i = 0; text.size() < (size_t{15} << 19); ++i) text += "line " + std::to_string(i * 7919u) + "\n";
    char path[] = "/tmp/window_read_testXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    {
        InputSource in(fd);
        std::string read;
        for (int i = 0; i < 10; ++i) read += static_cast<char>(in.get());  // the input is sniffed
        size_t inPieces = 0;
        auto readWindow = [&](size_t window) {
            const size_t pieces = in.beginWindow(window, size_t{4} << 20);
            inPieces += pieces > 1;
            runTasks(pieces, [&](size_t k) { in.readPiece(k); });
            const size_t have = in.endWindow();
            EXPECT_EQ(have, std::min(window, text.size() - read.size()));
            EXPECT_EQ(in.position(), read.size());
            const std::string_view got(in.cursor(), have);
            read += got;
            in.advance(in.cursor() + have, static_cast<uint32_t>(std::count(got.begin(), got.end(), '\n')));
        };
        readWindow(size_t{3} << 20);
        readWindow(size_t{3} << 20);
        for (int i = 0; i < 100000; ++i) read += static_cast<char>(in.get());
        // The bytes taken one by one refilled the buffer in pieces too, from
        // the offset the windows left, up to the end: the last window finds
        // the rest buffered.
        readWindow(size_t{4} << 20);  // past the end
        EXPECT_EQ(inPieces, 2u);
        EXPECT_EQ(in.get(), -1);
        EXPECT_TRUE(read == text);
        EXPECT_EQ(in.readError(), 0);
    }
    close(fd);
    unlink(path);
}

}  // namespace

// Spent blocks give back only the whole pages inside them: a byte on a page
// they share with other data keeps its value, whatever the block's edges.
TEST(Parallel, DiscardedBlocksKeepTheirEdges)
{
    ScopedSettings scope;
    settings.threads = 4;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<char> memory(64 * page, 'x');
    // An aligned start, so that the page bounds below are those of the memory.
    char* base = memory.data() + (page - reinterpret_cast<uintptr_t>(memory.data()) % page) % page;
    const size_t begin = 100, end = 40 * page + 7;  // neither on a page bound
    discardPages({{base + begin, end - begin}, {base + 45 * page, 10}, {base + 50 * page, 0}});
    for (size_t i = 0; base + i < memory.data() + memory.size(); ++i) {
        const bool inside = i >= page && i < 40 * page;
#ifdef __linux__
        ASSERT_EQ(base[i], inside ? '\0' : 'x') << i;
#else
        ASSERT_EQ(base[i], 'x') << i;
#endif
    }
}

// A window scanned in pieces takes the start of the fields one scan from its
// start takes, whatever the cuts between pieces fall on; all of them when the
// cuts fall between fields.
TEST(Parallel, PiecesTakeWhatOneScanTakes)
{
    // Integer fields "digits," with blanks between; anything else stops a scan.
    auto field = [](const char* p, uint32_t& v) -> const char* {
        if (*p < '0' || *p > '9') return nullptr;
        v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
        uint32_t lines = 0;
        p = scanBlanks(p, lines);
        return *p == ',' ? p + 1 : nullptr;
    };
    struct Case {
        const char* name;
        std::string text;
        size_t maxFields, group;
        bool all;  // every field one scan takes is taken
    };
    auto repeat = [](const std::string& s, size_t n) {
        std::string r;
        for (size_t i = 0; i < n; ++i) r += s;
        return r;
    };
    const Case cases[] = {
        {"plain lines", repeat("12,345,6,7890,\n", 60000), SIZE_MAX, 1, true},
        {"every field across lines", repeat("12\n,345\n\n,6 ,\n", 60000), SIZE_MAX, 1, false},
        {"long blank runs", repeat("1,2,3," + std::string(300, '\n') + "4,", 3000), SIZE_MAX, 1, true},
        {"a stop far in", repeat("1,2,3,\n", 100000) + "x," + repeat("1,2,\n", 1000), SIZE_MAX, 1, true},
        {"fewer wanted", repeat("1,2,3,\n", 100000), 123457, 1, true},
        {"whole groups", repeat("1,2,3,\n", 100000) + "4,5,x", SIZE_MAX, 3, true},
        {"a field cut by the end", repeat("1,2,3,\n", 100000) + "45", SIZE_MAX, 1, true},
    };
    for (uint32_t threads : {1u, 8u}) {
        ScopedSettings scope;
        settings.threads = threads;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            // The text as a buffer ending in the sentinel, as an input buffer does.
            std::string buffer = c.text + std::string(InputSource::afterLimit + 1, InputSource::sentinel);
            const char* begin = buffer.data();
            const char* limit = begin + c.text.size();
            std::vector<uint32_t> values;
            PieceScan scan = scanInPieces(begin, limit, c.maxFields, c.group, values, field);
            // The same by one scan.
            std::vector<uint32_t> expected;
            const char* p = begin;
            const char* end = begin;
            uint32_t ignored = 0;
            bool stopped = false;
            for (p = scanBlanks(p, ignored); p < limit && expected.size() < c.maxFields;) {
                uint32_t v;
                const char* after = field(p, v);
                stopped = !after;
                if (stopped) break;
                expected.push_back(v);
                end = after;
                p = scanBlanks(after, ignored);
            }
            size_t whole = expected.size() - expected.size() % c.group;
            if (!c.all) {
                // Some start of it, in whole groups.
                EXPECT_GT(scan.fields, 0u);
                EXPECT_LT(scan.fields, whole);
                EXPECT_FALSE(scan.complete);
                whole = scan.fields;
            } else {
                EXPECT_EQ(scan.complete, !stopped);
            }
            if (whole < expected.size()) {
                expected.resize(whole);
                end = begin;
                p = scanBlanks(begin, ignored);
                for (size_t i = 0; i < whole; ++i) {
                    uint32_t v;
                    end = field(p, v);
                    p = scanBlanks(end, ignored);
                }
            }
            ASSERT_EQ(scan.fields, expected.size());
            EXPECT_TRUE(values == expected);
            EXPECT_EQ(scan.end, end);
            EXPECT_EQ(scan.lines, static_cast<uint32_t>(std::count(begin, end, '\n')));
        }
    }
}
