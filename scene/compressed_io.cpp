// The gzip (zlib), xz (liblzma) and zstd (libzstd) decoders and encoders of
// the text input and output, streaming through fixed buffers.
#include "scene/compressed_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <lzma.h>
#include <new>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "base/parallel.h"

namespace {

constexpr size_t rawBufferSize = 1 << 18;
constexpr size_t encodedBufferSize = 1 << 18;

// The levels of each tool's default: gzip 6 and xz 6 are what gzip and xz
// use; zstd pays for a higher one than its 3 (see the README's figures).
constexpr int gzipLevel = 6;
constexpr uint32_t xzPreset = 6;
constexpr int zstdLevel = 6;

// The memory a multi-threaded xz stream may take, encoding or decoding: a
// quarter of the machine, as xz itself allows, and at least one thread's worth.
uint64_t xzMemoryBudget()
{
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return uint64_t{1} << 30;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
}

struct Magic {
    Compression format;
    std::string_view bytes;
};
constexpr Magic magics[] = {
    {Compression::Gzip, std::string_view("\x1f\x8b", 2)},
    {Compression::Xz, std::string_view("\xfd" "7zXZ\0", 6)},
    {Compression::Zstd, std::string_view("\x28\xb5\x2f\xfd", 4)},
};

}  // namespace

Compression detectCompression(const char* data, size_t n, bool* incomplete)
{
    if (incomplete) *incomplete = false;
    for (const Magic& magic : magics) {
        size_t common = std::min(n, magic.bytes.size());
        if (std::memcmp(data, magic.bytes.data(), common) != 0) continue;
        if (common == magic.bytes.size()) return magic.format;
        if (incomplete) *incomplete = true;
    }
    return Compression::None;
}

Compression compressionForName(std::string_view name)
{
    if (name.ends_with(".gz")) return Compression::Gzip;
    if (name.ends_with(".xz")) return Compression::Xz;
    if (name.ends_with(".zst")) return Compression::Zstd;
    return Compression::None;
}

Decoder::Decoder(RawRead raw, std::string_view start)
    : raw_(std::move(raw)), buffer_(new unsigned char[rawBufferSize])
{
    // The sniffed bytes are fewer than a buffer; they are decoded first.
    std::memcpy(buffer_.get(), start.data(), start.size());
    in_ = buffer_.get();
    inSize_ = start.size();
}

bool Decoder::fetch()
{
    if (inSize_ > 0) return true;
    if (rawEnded_) return false;
    inSize_ = raw_(reinterpret_cast<char*>(buffer_.get()), rawBufferSize);
    in_ = buffer_.get();
    if (inSize_ == 0) rawEnded_ = true;
    return inSize_ > 0;
}

Encoder::Encoder(int fd) : fd_(fd), out_(new unsigned char[encodedBufferSize]) {}

bool Encoder::emit(size_t n)
{
    const unsigned char* data = out_.get();
    while (n > 0 && error_ == 0) {
        ssize_t written = ::write(fd_, data, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        if (written == 0) {
            error_ = EIO;
            break;
        }
        data += written;
        n -= static_cast<size_t>(written);
    }
    return error_ == 0;
}

namespace {

class GzipDecoder final : public Decoder {
public:
    GzipDecoder(RawRead raw, std::string_view start) : Decoder(std::move(raw), start)
    {
        // 16 + the largest window: gzip wrapping only.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~GzipDecoder() override { inflateEnd(&stream_); }

    size_t read(char* to, size_t room) override
    {
        if (!error().empty() || ended_) return 0;
        stream_.next_out = reinterpret_cast<Bytef*>(to);
        stream_.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT32_MAX));
        const uInt wanted = stream_.avail_out;
        while (stream_.avail_out == wanted) {
            if (!fetch()) {
                // Within a member: the rest of it is missing.
                if (inMember_) fail("unexpected end of the compressed data");
                ended_ = true;
                break;
            }
            inMember_ = true;
            stream_.next_in = const_cast<Bytef*>(in_);
            stream_.avail_in = static_cast<uInt>(inSize_);
            int result = inflate(&stream_, Z_NO_FLUSH);
            size_t used = inSize_ - stream_.avail_in;
            in_ += used;
            inSize_ -= used;
            if (result == Z_STREAM_END) {
                // Another member may follow; it is read as part of the same text.
                inMember_ = false;
                inflateReset(&stream_);
            } else if (result == Z_MEM_ERROR) {
                throw std::bad_alloc();
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                fail(std::string("corrupt gzip data (") + (stream_.msg ? stream_.msg : "inflate failed") + ")");
                break;
            }
        }
        return wanted - stream_.avail_out;
    }

private:
    z_stream stream_{};
    bool inMember_ = false;
    bool ended_ = false;
};

class XzDecoder final : public Decoder {
public:
    XzDecoder(RawRead raw, std::string_view start) : Decoder(std::move(raw), start)
    {
        lzma_ret result;
        unsigned threads = threadCount();
        if (threads > 1) {
            // Blocks with their sizes in the headers (as multi-threaded encoders
            // write them) decode in parallel; others decode on one thread.
            lzma_mt options{};
            options.flags = LZMA_CONCATENATED;
            options.threads = threads;
            options.memlimit_threading = xzMemoryBudget();
            options.memlimit_stop = UINT64_MAX;
            result = lzma_stream_decoder_mt(&stream_, &options);
        } else {
            result = lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED);
        }
        if (result != LZMA_OK) throw std::bad_alloc();
    }
    ~XzDecoder() override { lzma_end(&stream_); }

    size_t read(char* to, size_t room) override
    {
        if (!error().empty() || ended_) return 0;
        stream_.next_out = reinterpret_cast<uint8_t*>(to);
        stream_.avail_out = room;
        while (stream_.avail_out == room) {
            bool more = fetch();
            stream_.next_in = in_;
            stream_.avail_in = inSize_;
            lzma_ret result = lzma_code(&stream_, more ? LZMA_RUN : LZMA_FINISH);
            size_t used = inSize_ - stream_.avail_in;
            in_ += used;
            inSize_ -= used;
            if (result == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (result == LZMA_OK) continue;
            if (result == LZMA_MEM_ERROR) throw std::bad_alloc();
            fail(result == LZMA_BUF_ERROR ? "unexpected end of the compressed data"
                 : result == LZMA_FORMAT_ERROR ? "corrupt xz data (not an xz stream)"
                 : result == LZMA_OPTIONS_ERROR ? "unsupported xz options"
                                                : "corrupt xz data");
            break;
        }
        return room - stream_.avail_out;
    }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ended_ = false;
};

class ZstdDecoder final : public Decoder {
public:
    ZstdDecoder(RawRead raw, std::string_view start) : Decoder(std::move(raw), start), context_(ZSTD_createDCtx())
    {
        if (!context_) throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

    size_t read(char* to, size_t room) override
    {
        if (!error().empty() || ended_) return 0;
        ZSTD_outBuffer out{to, room, 0};
        while (out.pos == 0) {
            bool more = fetch();
            ZSTD_inBuffer in{in_, inSize_, 0};
            size_t result = ZSTD_decompressStream(context_, &out, &in);
            in_ += in.pos;
            inSize_ -= in.pos;
            // A call without progress reports the next frame it waits for.
            bool progressed = in.pos > 0 || out.pos > 0;
            if (ZSTD_isError(result)) {
                if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw std::bad_alloc();
                fail(std::string("corrupt zstd data (") + ZSTD_getErrorName(result) + ")");
                break;
            }
            // 0: a frame is complete and flushed; the next may start a new one.
            if (progressed) frameOpen_ = result != 0;
            if (!more && !progressed) {
                if (frameOpen_) fail("unexpected end of the compressed data");
                ended_ = true;
                break;
            }
        }
        return out.pos;
    }

private:
    ZSTD_DCtx* context_;
    bool frameOpen_ = false;
    bool ended_ = false;
};

class GzipEncoder final : public Encoder {
public:
    explicit GzipEncoder(int fd) : Encoder(fd)
    {
        if (deflateInit2(&stream_, gzipLevel, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~GzipEncoder() override { deflateEnd(&stream_); }

    bool write(const char* data, size_t n) override
    {
        while (n > 0 && error_ == 0) {
            uInt piece = static_cast<uInt>(std::min<size_t>(n, UINT32_MAX));
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            stream_.avail_in = piece;
            if (!run(Z_NO_FLUSH)) return false;
            data += piece;
            n -= piece;
        }
        return error_ == 0;
    }
    bool finish() override { return error_ == 0 && run(Z_FINISH); }

private:
    // Deflates all of the pending input (and with Z_FINISH ends the stream).
    bool run(int flush)
    {
        for (;;) {
            stream_.next_out = out_.get();
            stream_.avail_out = encodedBufferSize;
            int result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR) throw std::bad_alloc();
            if (!emit(encodedBufferSize - stream_.avail_out)) return false;
            if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_out != 0) return true;
        }
    }

    z_stream stream_{};
};

class XzEncoder final : public Encoder {
public:
    explicit XzEncoder(int fd) : Encoder(fd)
    {
        // The multi-threaded encoder even on one thread: its blocks (of the
        // preset's size, sizes in their headers) make the same bytes on any
        // number of threads, and let a multi-threaded decoder split the file.
        lzma_mt options{};
        options.preset = xzPreset;
        options.check = LZMA_CHECK_CRC64;
        options.threads = threadCount();
        // Each thread holds a block and its encoder: fewer threads where
        // that would take more than the budget.
        uint64_t budget = xzMemoryBudget();
        while (options.threads > 1 && lzma_stream_encoder_mt_memusage(&options) > budget) --options.threads;
        if (lzma_stream_encoder_mt(&stream_, &options) != LZMA_OK) throw std::bad_alloc();
    }
    ~XzEncoder() override { lzma_end(&stream_); }

    bool write(const char* data, size_t n) override
    {
        stream_.next_in = reinterpret_cast<const uint8_t*>(data);
        stream_.avail_in = n;
        while (stream_.avail_in > 0 && error_ == 0)
            if (!run(LZMA_RUN)) return false;
        return error_ == 0;
    }
    bool finish() override { return error_ == 0 && run(LZMA_FINISH); }

private:
    // One step; with LZMA_FINISH all steps up to the end of the stream.
    bool run(lzma_action action)
    {
        for (;;) {
            stream_.next_out = out_.get();
            stream_.avail_out = encodedBufferSize;
            lzma_ret result = lzma_code(&stream_, action);
            if (result != LZMA_OK && result != LZMA_STREAM_END) throw std::bad_alloc();
            if (!emit(encodedBufferSize - stream_.avail_out)) return false;
            if (action != LZMA_FINISH || result == LZMA_STREAM_END) return true;
        }
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
};

class ZstdEncoder final : public Encoder {
public:
    explicit ZstdEncoder(int fd) : Encoder(fd), context_(ZSTD_createCCtx())
    {
        if (!context_) throw std::bad_alloc();
        ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, zstdLevel);
        ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1);
        // Worker threads compress while this one formats. At least one: any
        // number of them makes the same bytes, and none would make others.
        // A library built without them refuses the parameter and compresses here.
        ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, static_cast<int>(threadCount()));
    }
    ~ZstdEncoder() override { ZSTD_freeCCtx(context_); }

    bool write(const char* data, size_t n) override
    {
        ZSTD_inBuffer in{data, n, 0};
        while (in.pos < in.size && error_ == 0)
            if (!run(in, ZSTD_e_continue)) return false;
        return error_ == 0;
    }
    bool finish() override
    {
        ZSTD_inBuffer in{nullptr, 0, 0};
        return error_ == 0 && run(in, ZSTD_e_end);
    }

private:
    // One step; with ZSTD_e_end all steps up to the end of the frame.
    bool run(ZSTD_inBuffer& in, ZSTD_EndDirective directive)
    {
        for (;;) {
            ZSTD_outBuffer out{out_.get(), encodedBufferSize, 0};
            size_t left = ZSTD_compressStream2(context_, &out, &in, directive);
            if (ZSTD_isError(left)) throw std::bad_alloc();
            if (!emit(out.pos)) return false;
            if (directive != ZSTD_e_end || left == 0) return true;
        }
    }

    ZSTD_CCtx* context_;
};

}  // namespace

std::unique_ptr<Decoder> Decoder::create(Compression format, RawRead raw, std::string_view start)
{
    switch (format) {
    case Compression::Gzip: return std::make_unique<GzipDecoder>(std::move(raw), start);
    case Compression::Xz: return std::make_unique<XzDecoder>(std::move(raw), start);
    case Compression::Zstd: return std::make_unique<ZstdDecoder>(std::move(raw), start);
    case Compression::None: break;
    }
    return nullptr;
}

std::unique_ptr<Encoder> Encoder::create(Compression format, int fd)
{
    switch (format) {
    case Compression::Gzip: return std::make_unique<GzipEncoder>(fd);
    case Compression::Xz: return std::make_unique<XzEncoder>(fd);
    case Compression::Zstd: return std::make_unique<ZstdEncoder>(fd);
    case Compression::None: break;
    }
    return nullptr;
}
