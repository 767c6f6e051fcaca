// gzip, xz and zstd streams end to end: compressed scene and TZK input read as
// the plain text, compressed output by name, broken streams refused cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <lzma.h>
#include <map>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include "harness.h"

namespace {

// The streams are made and read here with the libraries' own calls, apart
// from the tool's code, in shapes of their own: a gzip stream of two members,
// an xz stream of small blocks (which a multi-threaded decoder splits), a
// zstd frame that states its size and has a check sum.
enum class Format { Gzip, Xz, Zstd };

std::string gzipOf(const std::string& text)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, text.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string compress(Format format, const std::string& text)
{
    switch (format) {
    case Format::Gzip: {
        size_t half = text.size() / 2;
        return gzipOf(text.substr(0, half)) + gzipOf(text.substr(half));
    }
    case Format::Xz: {
        lzma_mt mt{};
        mt.threads = 2;
        mt.block_size = 1 << 16;
        mt.preset = 1;
        mt.check = LZMA_CHECK_CRC32;
        lzma_stream s = LZMA_STREAM_INIT;
        EXPECT_EQ(lzma_stream_encoder_mt(&s, &mt), LZMA_OK);
        std::string out(lzma_stream_buffer_bound(text.size()) + (1 << 16), '\0');
        s.next_in = reinterpret_cast<const uint8_t*>(text.data());
        s.avail_in = text.size();
        s.next_out = reinterpret_cast<uint8_t*>(out.data());
        s.avail_out = out.size();
        lzma_ret r;
        while ((r = lzma_code(&s, LZMA_FINISH)) == LZMA_OK) {}
        EXPECT_EQ(r, LZMA_STREAM_END);
        out.resize(s.total_out);
        lzma_end(&s);
        return out;
    }
    case Format::Zstd: {
        std::string out(ZSTD_compressBound(text.size()), '\0');
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
        size_t n = ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
        ZSTD_freeCCtx(context);
        EXPECT_FALSE(ZSTD_isError(n));
        out.resize(n);
        return out;
    }
    }
    return {};
}

// The text of a compressed file; "<broken>" when it does not decode whole.
std::string decompress(Format format, const std::string& data)
{
    std::string out;
    char piece[1 << 16];
    if (format == Format::Gzip) {
        z_stream s{};
        inflateInit2(&s, 16 + MAX_WBITS);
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
    if (format == Format::Xz) {
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return "<broken>";
        s.next_in = reinterpret_cast<const uint8_t*>(data.data());
        s.avail_in = data.size();
        lzma_ret r = LZMA_OK;
        while (r == LZMA_OK) {
            s.next_out = reinterpret_cast<uint8_t*>(piece);
            s.avail_out = sizeof piece;
            r = lzma_code(&s, LZMA_FINISH);
            out.append(piece, sizeof piece - s.avail_out);
        }
        lzma_end(&s);
        return r == LZMA_STREAM_END && s.avail_in == 0 ? out : "<broken>";
    }
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    size_t r = 1;
    while (in.pos < in.size || r != 0) {
        ZSTD_outBuffer o{piece, sizeof piece, 0};
        r = ZSTD_decompressStream(context, &o, &in);
        if (ZSTD_isError(r) || (o.pos == 0 && in.pos == in.size && r != 0)) break;
        out.append(piece, o.pos);
    }
    ZSTD_freeDCtx(context);
    return r == 0 ? out : "<broken>";
}

struct Case {
    Format format;
    const char* suffix;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.suffix;
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.suffix + 1;
}

// A generated smooth torus of some megabytes: many input and output buffers.
const std::string& model()
{
    static const std::string text = [] {
        TempDir dir;
        Launch l;
        l.program = MESHGEN_BIN;
        l.args = {"-t", "20000"};
        l.stdoutPath = dir.file("model.inc");
        EXPECT_EQ(launch(l).status, 0);
        return readFile(l.stdoutPath);
    }();
    return text;
}

struct Compressed : ::testing::TestWithParam<Case> {
    TempDir dir;
    std::string file(const std::string& name, const std::string& content)
    {
        std::string path = dir.file(name);
        writeFile(path, content);
        return path;
    }
    std::string compressedFile(const std::string& name, const std::string& text)
    {
        return file(name + GetParam().suffix, compress(GetParam().format, text));
    }
};

TEST_P(Compressed, SceneAndTzkInputReadAsThePlainText)
{
    std::string plain = file("model.inc", model());
    std::string packed = compressedFile("model.inc", model());
    // One thread reads in the reading thread; four decode ahead on a thread of
    // their own, xz blocks on several.
    for (const char* threads : {"-j1", "-j4"}) {
        for (const char* mode : {"-p2", "-x"}) {
            RunResult expected = runTool({"-q", mode, plain});
            ASSERT_EQ(expected.status, 0);
            RunResult r = runTool({"-q", threads, mode, packed});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == expected.out) << mode << " " << threads;
        }
        // TZK input.
        std::string tzk = runTool({"-q", "-x", plain}).out;
        std::string packedTzk = compressedFile("model.tzk", tzk);
        RunResult expected = runTool({"-q", "-c", "-p", file("model.tzk", tzk)});
        RunResult r = runTool({"-q", threads, "-c", "-p", packedTzk});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == expected.out) << threads;
        // Standard input, a file here: the zero bytes of a stream would cut stdinText.
        Launch l;
        l.args = {"-q", threads, "-c", "-p", "-i"};
        l.stdinPath = packedTzk;
        r = launch(l);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == expected.out) << "standard input " << threads;
    }
}

TEST_P(Compressed, OutputNamedByItsEnding)
{
    std::string plain = file("model.inc", model());
    std::map<std::string, std::string> serial;  // the bytes of -j1 for each mode
    for (const char* threads : {"-j1", "-j4"}) {
        for (const char* mode : {"-p", "-x"}) {
            RunResult expected = runTool({"-q", mode, plain});
            std::string out = dir.file(std::string("out") + GetParam().suffix);
            RunResult r = runTool({"-q", "-y", threads, mode, plain, out});
            EXPECT_EQ(r.status, 0) << r.err;
            // The same file on any number of threads.
            auto [first, fresh] = serial.emplace(mode, readFile(out));
            EXPECT_TRUE(fresh || readFile(out) == first->second) << mode << " " << threads;
            std::string text = decompress(GetParam().format, readFile(out));
            EXPECT_TRUE(text == expected.out) << mode << " " << threads << ": " << text.size() << " bytes";
            // Read back through the tool itself.
            if (std::string(mode) == "-x") {
                RunResult back = runTool({"-q", "-c", out});
                EXPECT_EQ(back.status, 0) << back.err;
                EXPECT_EQ(back.out, runTool({"-q", "-c", file("out.tzk", expected.out)}).out);
            }
        }
    }
    // Standard output stays plain whatever the input was.
    RunResult r = runTool({"-q", compressedFile("model.inc", model())});
    EXPECT_TRUE(r.out == runTool({"-q", plain}).out);
}

TEST_P(Compressed, LevelsFromFastestToSmallest)
{
    // -1 to -9 change the size, never the text; without one the default
    // stays (the same bytes as -6 gives for gzip, whose levels are the tool's).
    std::string plain = file("model.inc", model());
    const std::string expected = runTool({"-q", "-x", plain}).out;
    std::map<std::string, size_t> sizes;
    for (const char* level : {"-1", "-9", ""}) {
        std::string out = dir.file(std::string("level") + level + GetParam().suffix);
        std::vector<std::string> args = {"-q", "-y", "-x"};
        if (*level) args.push_back(level);
        args.push_back(plain);
        args.push_back(out);
        RunResult r = runTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(decompress(GetParam().format, readFile(out)) == expected) << level;
        sizes[level] = readFile(out).size();
    }
    EXPECT_LT(sizes["-9"], sizes["-1"]);
    EXPECT_LE(sizes["-9"], sizes[""]);
}

TEST_P(Compressed, ReadAndWrittenWithoutThreadsUnderALimit)
{
    // A limit on threads (RLIMIT_NPROC of 1, which root is exempt from: the
    // child then runs as a user of its own, whose one process it is, since
    // execve fails when the user has more) leaves no thread to start:
    // decoding and encoding happen on the calling thread, with the same text.
    std::string plain = file("model.inc", model());
    std::string packed = compressedFile("model.inc", model());
    chmod(dir.path().c_str(), 0777);
    const std::string out = dir.file(std::string("out") + GetParam().suffix);
    const std::string expected = runTool({"-q", plain}).out;
    Launch l;
    l.processes = 1;
#ifdef TRICRUNCH_ASAN
    // The leak check at the exit stops the process from a thread of its own.
    l.env = {"ASAN_OPTIONS=detect_leaks=0"};
#endif
    if (geteuid() == 0) l.asUser = static_cast<uid_t>(61000 + static_cast<int>(GetParam().format) * 1000 + getpid() % 1000);
    l.args = {"-q", packed};
    RunResult r = launch(l);
    // 125: the user cannot be taken; 127: it cannot run the program (a folder
    // on the program's path closed to others, as root's home is).
    if (r.status >= 125) GTEST_SKIP() << "another user cannot run the program here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected) << r.err;
    l.args = {"-q", "-y", plain, out};
    r = launch(l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(decompress(GetParam().format, readFile(out)) == expected);
}

TEST_P(Compressed, BrokenStreamIsAReadErrorAndLeavesTheOutput)
{
    std::string packed = compress(GetParam().format, model());
    std::string flipped = packed;
    for (size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    std::string trailer = packed;
    trailer[trailer.size() - 2] = static_cast<char>(trailer[trailer.size() - 2] ^ 1);  // the check sum
    struct Broken {
        const char* name;
        std::string data;
    } broken[] = {
        {"flipped", flipped},
        {"truncated", packed.substr(0, packed.size() / 2)},
        {"cut-in-trailer", packed.substr(0, packed.size() - 1)},
        {"bad-check", trailer},
        {"magic-only", packed.substr(0, 6)},
    };
    std::string out = file("out.tzk", "old text\n");
    std::string packedOut = file(std::string("out.tzk") + GetParam().suffix, "old text\n");
    for (const Broken& b : broken) {
        std::string input = file(std::string(b.name) + GetParam().suffix, b.data);
        // Plain output on one thread, compressed output on several.
        for (bool packedTarget : {false, true}) {
            const std::string& target = packedTarget ? packedOut : out;
            const char* threads = packedTarget ? "-j4" : "-j1";
            RunResult r = runTool({"-q", "-y", threads, input, target});
            EXPECT_EQ(r.status, 1) << b.name << " " << threads;
            // The stream's error alone, not the text errors its garbage caused.
            std::string last = "Can't read " + input + ": ";
            EXPECT_EQ(r.err.rfind(last, 0), 0u) << b.name << " " << threads << ": " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_EQ(readFile(target), "old text\n") << b.name;
        }
        // Standard output gets nothing either: the stream's end is checked
        // before the first byte is written.
        for (const char* threads : {"-j1", "-j8"}) {
            RunResult r = runTool({"-q", threads, "-p", input});
            EXPECT_EQ(r.status, 1) << b.name;
            EXPECT_EQ(r.out, "") << b.name << " " << threads;
            EXPECT_EQ(r.err.rfind("Can't read ", 0), 0u) << r.err;
        }
    }
    EXPECT_EQ(listFolder(dir.path()).size(), 2u + std::size(broken));
    // Bytes after the last stream that are no stream: the same.
    std::string garbage = file(std::string("garbage") + GetParam().suffix, packed + "not a stream\n");
    RunResult r = runTool({"-q", "-p", garbage});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Can't read " + garbage + ": ", 0), 0u) << r.err;
}

TEST_P(Compressed, AnErrorAtTheStartStopsTheDecoding)
{
    // A text error on line 1 of a large stream whose end is broken: decoding
    // stops a few megabytes after the error, so the broken end, 64 MB on, is
    // never reached and the text error is what is reported.
    std::string text = "mesh { triangle { <1,2>, <a> } }\n" + std::string(64 << 20, ' ') + "\n";
    std::string packed = compress(GetParam().format, text);
    packed[packed.size() - 2] = static_cast<char>(packed[packed.size() - 2] ^ 1);
    std::string input = compressedFile("early", "");
    writeFile(input, packed);
    RunResult r = runTool({"-q", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("Can't read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, Compressed,
                         ::testing::Values(Case{Format::Gzip, ".gz"}, Case{Format::Xz, ".xz"},
                                           Case{Format::Zstd, ".zst"}),
                         caseName);

// A .tzk.gz of many blocks, deflated on eight threads: the gunzip programs
// read it as the plain output, and it is the file that one thread makes.
TEST(GzipOutput, ReadByTheGunzipPrograms)
{
    TempDir dir;
    const std::string plain = dir.file("model.inc");
    writeFile(plain, model());
    const std::string expected = runTool({"-q", "-p", plain}).out;
    ASSERT_GT(expected.size(), size_t{3} << 20);  // some fifteen blocks
    for (const char* threads : {"-j1", "-j8"}) {
        RunResult r = runTool({"-q", "-y", threads, "-p", plain, dir.file(std::string("out") + threads + ".tzk.gz")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string out = dir.file("out-j8.tzk.gz");
    EXPECT_TRUE(readFile(out) == readFile(dir.file("out-j1.tzk.gz")));
    for (const char* program : {"gzip", "pigz"}) {
        Launch l;
        l.program = program;
        l.args = {"-dc", out};
        RunResult r = launch(l);
        if (r.status == 127 && std::string(program) == "pigz") continue;  // not installed
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        EXPECT_TRUE(r.out == expected) << program << ": " << r.out.size() << " bytes";
    }
    // A write that fails while the workers deflate: the error, and no hang.
    ASSERT_EQ(symlink("/dev/full", dir.file("full.tzk.gz").c_str()), 0);
    RunResult r = runTool({"-q", "-y", "-j8", "-p", plain, dir.file("full.tzk.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write " + dir.file("full.tzk.gz") + ": No space left on device\n");
}

// Detection is by the first bytes, never by the name: plain text under a
// compressed name, text that begins like a magic, inputs shorter than one.
TEST(CompressedDetection, PlainInputIsReadAsItIs)
{
    TempDir dir;
    std::string scene = "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n";
    for (const char* text : {"mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n",
                             "(\nmesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n"}) {
        for (const char* name : {"plain.inc.gz", "plain.xz", "plain.zst"}) {
            writeFile(dir.file(name), text);
            RunResult r = runTool({"-q", dir.file(name)});
            EXPECT_EQ(r.status, 0) << name << r.err;
            EXPECT_EQ(r.out, runTool({"-q", "-i"}, scene.c_str()).out) << name;
        }
    }
    // Fewer bytes than a magic, and the first bytes of one: no objects, no read error.
    for (const char* text : {"(", "\x1f", "\xfd" "7zX"}) {
        writeFile(dir.file("short"), text);
        RunResult r = runTool({"-q", dir.file("short")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("Can't read"), std::string::npos) << r.err;
    }
}

// A pipe may hand over a magic in pieces: the first byte alone, the rest later.
TEST(CompressedDetection, MagicSplitAcrossReadsOfAPipe)
{
    signal(SIGPIPE, SIG_IGN);
    std::string scene = "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } }\n";
    std::string expected = runTool({"-q", "-i"}, scene.c_str()).out;
    for (Format format : {Format::Gzip, Format::Xz, Format::Zstd}) {
        std::string packed = compress(format, scene);
        int ends[2];
        // The child must not hold the writing end, or its input never ends.
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        Launch l;
        l.args = {"-q", "-i"};
        l.stdinFd = ends[0];
        Child child(l);
        close(ends[0]);
        EXPECT_EQ(write(ends[1], packed.data(), 1), 1);
        // Time for the child to read the byte alone; the result is the same either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(ends[1], packed.data() + 1, packed.size() - 1), static_cast<ssize_t>(packed.size() - 1));
        close(ends[1]);
        RunResult r = child.wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

// Memory running out while the text comes from a decoder (on its own thread
// or not): the usual message, and no output file. One endless word, which
// the reader must hold whole, as a gzip stream of 256 MiB of text.
TEST(CompressedFaults, OutOfMemoryWhileDecoding)
{
#if defined(TRICRUNCH_ASAN) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#else
    TempDir dir;
    std::string word = "mesh { " + std::string((1 << 20) - 7, 'a');
    std::string packed;
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string piece(1 << 16, '\0');
    std::string run((1 << 20), 'a');
    for (int i = 0; i < 256; ++i) {
        const std::string& text = i == 0 ? word : run;
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        s.avail_in = static_cast<uInt>(text.size());
        int flush = i == 255 ? Z_FINISH : Z_NO_FLUSH;
        do {
            s.next_out = reinterpret_cast<Bytef*>(piece.data());
            s.avail_out = static_cast<uInt>(piece.size());
            deflate(&s, flush);
            packed.append(piece.data(), piece.size() - s.avail_out);
        } while (s.avail_out == 0);
    }
    deflateEnd(&s);
    writeFile(dir.file("word.gz"), packed);
    for (const char* threads : {"-j1", "-j4"}) {
        Launch l;
        l.cwd = dir.path();
        l.args = {"-q", threads, "word.gz", "out.tzk.gz"};
        l.addressSpace = 96u << 20;
        RunResult r = launch(l);
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err, "out of memory\n") << threads;
        EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"word.gz"}) << threads;
    }
#endif
}

}  // namespace
