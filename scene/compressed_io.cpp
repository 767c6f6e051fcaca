// The gzip (zlib), xz (liblzma) and zstd (libzstd) decoders and encoders of
// the text input and output, streaming through fixed buffers.
#include "scene/compressed_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <lzma.h>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "base/parallel.h"
#include "base/settings.h"

namespace {

constexpr size_t rawBufferSize = 1 << 18;
constexpr size_t encodedBufferSize = 1 << 18;

// -1 (fastest) to -9 (smallest) on each library's range. Without one: gzip 6
// and xz 6, the tools' own defaults, and zstd 6 rather than its 3: on TZK3 8%
// smaller, in about the same time on the worker threads.
int gzipLevel()
{
    return settings.compressionLevel == 0 ? 6 : static_cast<int>(settings.compressionLevel);
}
uint32_t xzPreset()
{
    // Presets 0 to 9.
    return settings.compressionLevel == 0 ? 6 : (settings.compressionLevel - 1) * 9 / 8;
}
// An encoder's workers are threads of their own, beside the one that formats
// the text: under a limit on threads only those that can be had, maybe none.
unsigned encoderWorkers()
{
    return std::min(threadCount(), threadsToBeHad(threadCount() + 1) - 1);
}

int zstdLevel()
{
    // Levels 1 to 19 (the ones above need far more memory).
    return settings.compressionLevel == 0 ? 6 : 1 + static_cast<int>((settings.compressionLevel - 1) * 18 / 8);
}

// The memory the threads of an xz stream may take, encoding or decoding: a
// quarter of the machine as xz allows, but at most 1 GiB, some times what the
// rest of a run takes; beyond it fewer threads work (at least one).
uint64_t xzMemoryBudget()
{
    constexpr uint64_t cap = uint64_t{1} << 30;
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return cap;
    return std::min(cap, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4);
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

// What the three decoders share: the descriptor and its raw bytes.
class StreamDecoder : public Decoder {
public:
    const std::string& error() const override { return error_; }
    int rawError() const override { return rawError_; }
    uint64_t rawTaken() const override { return rawTaken_; }

protected:
    StreamDecoder(int fd, std::string_view start)
        : fd_(fd), bufferSize_(std::max(rawBufferSize, start.size())), buffer_(new unsigned char[bufferSize_])
    {
        // The bytes read to tell the format are decoded first.
        std::memcpy(buffer_.get(), start.data(), start.size());
        in_ = buffer_.get();
        inSize_ = start.size();
        rawTaken_ = start.size();
    }
    // Raw bytes in [in_, in_ + inSize_); false when none are left.
    bool fetch()
    {
        if (inSize_ > 0) return true;
        while (!rawEnded_) {
            ssize_t n = ::read(fd_, buffer_.get(), bufferSize_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) rawError_ = errno;
            if (n <= 0) {
                rawEnded_ = true;
                break;
            }
            in_ = buffer_.get();
            inSize_ = static_cast<size_t>(n);
            rawTaken_ += inSize_;
            return true;
        }
        return false;
    }
    // A failed raw read ends the stream quietly: the reader reports it.
    void fail(std::string message)
    {
        if (rawError_ == 0) error_ = std::move(message);
        broken_ = true;
    }
    bool broken() const { return broken_; }

    const unsigned char* in_ = nullptr;
    size_t inSize_ = 0;

private:
    int fd_;
    size_t bufferSize_;
    std::unique_ptr<unsigned char[]> buffer_;
    bool rawEnded_ = false;
    bool broken_ = false;
    int rawError_ = 0;
    uint64_t rawTaken_ = 0;
    std::string error_;
};

class GzipDecoder final : public StreamDecoder {
public:
    GzipDecoder(int fd, std::string_view start) : StreamDecoder(fd, start)
    {
        // 16 + the largest window: gzip wrapping only.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~GzipDecoder() override { inflateEnd(&stream_); }

    size_t read(char* to, size_t room) override
    {
        if (broken() || ended_) return 0;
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

class XzDecoder final : public StreamDecoder {
public:
    XzDecoder(int fd, std::string_view start) : StreamDecoder(fd, start)
    {
        lzma_ret result;
        // The library starts its threads as it goes and fails as a whole when
        // one is refused: only as many as a limit on threads lets us have.
        unsigned threads = threadsToBeHad(threadCount());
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
        if (broken() || ended_) return 0;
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

class ZstdDecoder final : public StreamDecoder {
public:
    ZstdDecoder(int fd, std::string_view start) : StreamDecoder(fd, start), context_(ZSTD_createDCtx())
    {
        if (!context_) throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

    size_t read(char* to, size_t room) override
    {
        if (broken() || ended_) return 0;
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
        if (deflateInit2(&stream_, gzipLevel(), Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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
        options.preset = xzPreset();
        options.check = LZMA_CHECK_CRC64;
        const unsigned workers = encoderWorkers();
        options.threads = std::max(workers, 1u);
        // Each thread holds a block and its encoder: fewer threads where
        // that would take more than the budget.
        uint64_t budget = xzMemoryBudget();
        while (options.threads > 1 && lzma_stream_encoder_mt_memusage(&options) > budget) --options.threads;
        // No worker to be had: the single-threaded encoder, on this thread (a
        // valid stream of one block, which only a single thread decodes).
        lzma_ret result = workers > 0 ? lzma_stream_encoder_mt(&stream_, &options)
                                      : lzma_easy_encoder(&stream_, xzPreset(), LZMA_CHECK_CRC64);
        if (result != LZMA_OK) throw std::bad_alloc();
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
        ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, zstdLevel());
        ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1);
        // Worker threads compress while this one formats. At least one: any
        // number of them makes the same bytes, and none would make others.
        // A library built without them refuses the parameter and compresses here.
        // Without a worker to be had, none compresses here.
        ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, static_cast<int>(encoderWorkers()));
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

namespace {

// Runs a decoder on a thread of its own, a few chunks ahead of the reader, so
// that decoding and reading overlap. The reader takes the chunks in order.
class ThreadedDecoder final : public Decoder {
public:
    explicit ThreadedDecoder(std::unique_ptr<Decoder> inner) : inner_(std::move(inner))
    {
        for (Chunk& chunk : chunks_) chunk.data.reset(new char[chunkSize]);
    }
    ~ThreadedDecoder() override
    {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Starts the decoding thread; false when the system refuses it (a limit
    // on threads), and the inner decoder is then taken back by release().
    bool start()
    {
        try {
            thread_ = std::thread([this] { produce(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    std::unique_ptr<Decoder> release() { return std::move(inner_); }

    size_t read(char* to, size_t room) override
    {
        if (taken_ == available_) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (reading_) {  // the chunk just emptied goes back to the thread
                reading_ = false;
                head_ = (head_ + 1) % chunkCount;
                --filled_;
                changed_.notify_all();
            }
            changed_.wait(lock, [this] { return filled_ > 0 || finished_; });
            if (filled_ == 0) {
                if (failure_) std::rethrow_exception(failure_);
                return 0;
            }
            reading_ = true;
            taken_ = 0;
            available_ = chunks_[head_].size;
            rawTaken_ = chunks_[head_].rawTaken;
        }
        size_t n = std::min(room, available_ - taken_);
        std::memcpy(to, chunks_[head_].data.get() + taken_, n);
        taken_ += n;
        return n;
    }
    // Read only after read() has returned 0, when the thread has finished.
    const std::string& error() const override { return inner_->error(); }
    int rawError() const override { return inner_->rawError(); }
    uint64_t rawTaken() const override { return rawTaken_; }

private:
    static constexpr size_t chunkSize = 1 << 20;
    static constexpr size_t chunkCount = 4;
    struct Chunk {
        std::unique_ptr<char[]> data;
        size_t size = 0;
        uint64_t rawTaken = 0;
    };

    void produce()
    {
        try {
            for (size_t next = 0;; next = (next + 1) % chunkCount) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [this] { return filled_ < chunkCount || stopping_; });
                    if (stopping_) break;
                }
                // The chunk at next is the thread's alone until it is counted in filled_.
                Chunk& chunk = chunks_[next];
                chunk.size = 0;
                while (chunk.size < chunkSize) {
                    size_t n = inner_->read(chunk.data.get() + chunk.size, chunkSize - chunk.size);
                    if (n == 0) break;
                    chunk.size += n;
                }
                chunk.rawTaken = inner_->rawTaken();
                std::lock_guard<std::mutex> lock(mutex_);
                if (chunk.size == 0) break;
                ++filled_;
                changed_.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    std::unique_ptr<Decoder> inner_;
    Chunk chunks_[chunkCount];
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t filled_ = 0;      // chunks decoded and not yet given back, from head_ on
    size_t head_ = 0;        // the chunk the reader takes from
    bool reading_ = false;   // the reader holds chunk head_
    size_t taken_ = 0;       // of chunk head_, which holds available_ bytes
    size_t available_ = 0;
    bool finished_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    uint64_t rawTaken_ = 0;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Decoder> Decoder::create(Compression format, int fd, std::string_view start, bool threaded)
{
    std::unique_ptr<Decoder> decoder;
    switch (format) {
    case Compression::Gzip: decoder = std::make_unique<GzipDecoder>(fd, start); break;
    case Compression::Xz: decoder = std::make_unique<XzDecoder>(fd, start); break;
    case Compression::Zstd: decoder = std::make_unique<ZstdDecoder>(fd, start); break;
    case Compression::None: break;
    }
    if (decoder && threaded) {
        auto ahead = std::make_unique<ThreadedDecoder>(std::move(decoder));
        // Without a thread of its own it decodes on the reader's.
        decoder = ahead->start() ? std::move(ahead) : ahead->release();
    }
    return decoder;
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
