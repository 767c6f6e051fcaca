// The gzip encoder's blocks: texts around the block size, written in pieces of
// any size on any number of threads, make one file that zlib reads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "scene/compressed_io.h"
#include "support.h"

namespace {

constexpr size_t block = size_t{256} << 10;  // the encoder's block of text

// Number lines as the writers make them: compressible, but no run of repeats.
std::string textOf(size_t n)
{
    std::string text;
    text.reserve(n + 32);
    uint32_t x = 12345;
    while (text.size() < n) {
        x = x * 1103515245u + 12345u;
        text += std::to_string(x >> 20) + " " + std::to_string((x >> 8) & 1023) + "\n";
    }
    text.resize(n);
    return text;
}

// The file the encoder makes of text handed over in pieces of `piece` bytes.
std::string encode(const std::string& text, size_t piece)
{
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    const int fd = fileno(file);
    {
        auto encoder = Encoder::create(Compression::Gzip, fd);
        for (size_t at = 0; at < text.size(); at += piece)
            EXPECT_TRUE(encoder->write(text.data() + at, std::min(piece, text.size() - at)));
        EXPECT_TRUE(encoder->finish());
    }
    std::string out(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    std::fclose(file);
    return out;
}

// The text of a gzip file of one member; "<broken>" when it does not decode whole.
std::string inflated(const std::string& data)
{
    z_stream s{};
    inflateInit2(&s, 16 + MAX_WBITS);
    std::string out;
    char piece[1 << 16];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    int r = Z_OK;
    while (r == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(piece);
        s.avail_out = sizeof piece;
        r = inflate(&s, Z_NO_FLUSH);
        out.append(piece, sizeof piece - s.avail_out);
    }
    inflateEnd(&s);
    return r == Z_STREAM_END && s.avail_in == 0 ? out : "<broken>";
}

// zlib's own gzip stream of the text in one call.
std::string zlibGzip(const std::string& text, int level)
{
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, text.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

TEST(GzipOutput, SameFileOnAnyThreadsAndPieces)
{
    // Around the block's edges (a full block alone is the last one, not
    // followed by an empty one) and more blocks than are ever in flight.
    for (size_t size : {size_t{0}, size_t{1}, block - 1, block, block + 1, 2 * block, 41 * block + 777}) {
        const std::string text = textOf(size);
        std::string first;
        for (uint32_t threads : {1u, 8u}) {
            for (size_t piece : {size_t{1} << 20, size_t{4097}}) {
                ScopedSettings scoped;
                settings.threads = threads;
                const std::string file = encode(text, piece);
                if (first.empty()) {
                    first = file;
                    EXPECT_TRUE(inflated(file) == text) << size;
                } else {
                    EXPECT_TRUE(file == first) << size << " bytes, -j" << threads << ", pieces of " << piece;
                }
            }
        }
    }
}

TEST(GzipOutput, OneBlockIsZlibsOwnStream)
{
    // A short output stays as zlib writes it, header and level hint included.
    const std::string text = textOf(block);
    for (uint32_t level : {1u, 6u, 9u}) {
        ScopedSettings scoped;
        settings.compressionLevel = level;
        settings.threads = 4;
        EXPECT_TRUE(encode(text, 1 << 20) == zlibGzip(text, static_cast<int>(level))) << level;
    }
}

}  // namespace
