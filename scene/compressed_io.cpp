// The gzip (zlib), xz (liblzma) and zstd (libzstd) decoders and encoders of
// the text input and output, streaming through fixed buffers.
#include "scene/compressed_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <lzma.h>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "base/parallel.h"
#include "base/progress.h"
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

Encoder::~Encoder()
{
    progressBeneathEnd();
}

bool Encoder::write(const char* data, size_t n)
{
    handed_ += n;
    return take(data, n);
}

bool Encoder::finish()
{
    finishing_ = true;
    const bool ok = end();
    progressBeneathEnd();
    return ok;
}

void Encoder::showProgress()
{
    // A few megabytes of text: a moment at gzip's and zstd's levels, seconds
    // at xz's.
    constexpr uint64_t shownFrom = uint64_t{4} << 20;
    if (handed_ <= shownFrom) return;
    progressBeneath("Compressing", compressed(), finishing_ ? handed_ : 0, true);
}

bool Encoder::emit(const unsigned char* data, size_t n)
{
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

// A gzip output is one member whose deflate data is cut into blocks of a
// fixed size of text, each deflated apart with the 32 KiB of text before it
// as its dictionary and, but for the last, ended on a byte boundary (a sync
// flush): the blocks deflate on worker threads and join in order into a
// stream that every gunzip reads, and the file does not depend on how many
// threads made it. A text of one block is one deflate run, as zlib's own
// gzip stream of it. The member's check sum is put together from the blocks'.
constexpr size_t gzipBlockSize = size_t{256} << 10;
constexpr size_t gzipDictionarySize = size_t{32} << 10;

struct GzipBlock {
    // The text at gzipDictionarySize on, the dictionary just before it.
    std::unique_ptr<unsigned char[]> text{new unsigned char[gzipDictionarySize + gzipBlockSize]};
    size_t dictionary = 0;
    size_t size = 0;
    bool last = false;
    std::unique_ptr<unsigned char[]> deflated;
    size_t room = 0;
    size_t deflatedSize = 0;
    uLong crc = 0;
    bool done = false;  // deflated, not yet written (under the encoder's lock)
};

// A raw deflate stream at the output's level, reset for every block.
struct Deflater {
    Deflater()
    {
        if (deflateInit2(&stream, gzipLevel(), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The one rule for a block, on whichever thread.
    void deflateBlock(GzipBlock& b)
    {
        unsigned char* text = b.text.get() + gzipDictionarySize;
        if (deflateReset(&stream) != Z_OK) throw std::bad_alloc();
        if (b.dictionary > 0 && deflateSetDictionary(&stream, text - b.dictionary, static_cast<uInt>(b.dictionary)) != Z_OK)
            throw std::bad_alloc();
        b.crc = crc32(0, text, static_cast<uInt>(b.size));
        stream.next_in = text;
        stream.avail_in = static_cast<uInt>(b.size);
        b.deflatedSize = 0;
        for (;;) {
            if (b.deflatedSize == b.room) {
                // Room for any block at once: the bound is never reached, so
                // a sync flush always has the spare bytes zlib asks for and
                // ends the same way in every slot.
                size_t room = b.room == 0 ? deflateBound(&stream, gzipBlockSize) + 64 : 2 * b.room;
                std::unique_ptr<unsigned char[]> grown(new unsigned char[room]);
                if (b.deflatedSize > 0) std::memcpy(grown.get(), b.deflated.get(), b.deflatedSize);
                b.deflated = std::move(grown);
                b.room = room;
            }
            stream.next_out = b.deflated.get() + b.deflatedSize;
            stream.avail_out = static_cast<uInt>(b.room - b.deflatedSize);
            int result = deflate(&stream, b.last ? Z_FINISH : Z_SYNC_FLUSH);
            if (result == Z_STREAM_ERROR) throw std::bad_alloc();
            b.deflatedSize = b.room - stream.avail_out;
            if (b.last ? result == Z_STREAM_END : stream.avail_out != 0) return;
        }
    }

    z_stream stream{};
};

class GzipEncoder final : public Encoder {
public:
    explicit GzipEncoder(int fd) : Encoder(fd), blocks_(2) {}
    ~GzipEncoder() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

private:
    bool take(const char* data, size_t n) override
    {
        while (n > 0 && error_ == 0) {
            GzipBlock& b = current();
            // A full block goes once more text follows: the last one ends the stream.
            if (b.size == gzipBlockSize) {
                if (!hand(false)) return false;
                continue;
            }
            size_t piece = std::min(n, gzipBlockSize - b.size);
            std::memcpy(b.text.get() + gzipDictionarySize + b.size, data, piece);
            b.size += piece;
            data += piece;
            n -= piece;
        }
        showProgress();
        return error_ == 0;
    }

    bool end() override
    {
        if (error_ != 0 || !hand(true)) return false;
        while (written_ < blocksHanded_)
            if (!writeOldest()) return false;
        unsigned char trailer[8];
        for (int k = 0; k < 4; ++k) {
            trailer[k] = static_cast<unsigned char>(crc_ >> (8 * k));
            trailer[4 + k] = static_cast<unsigned char>(length_ >> (8 * k));
        }
        return emit(trailer, sizeof trailer);
    }

    uint64_t compressed() override { return deflatedText_.load(); }

    GzipBlock& current() { return blocks_[blocksHanded_ % blocks_.size()]; }

    // Hands the current block over and begins the next one.
    bool hand(bool last)
    {
        if (blocksHanded_ == 0 && !last) startWorkers();
        if (!last) {
            // The next block's slot must be written out before it is filled again.
            while (blocksHanded_ + 1 - written_ >= blocks_.size())
                if (!writeOldest()) return false;
            GzipBlock& b = current();
            GzipBlock& next = blocks_[(blocksHanded_ + 1) % blocks_.size()];
            next.dictionary = std::min(gzipDictionarySize, b.size);
            std::memcpy(next.text.get() + gzipDictionarySize - next.dictionary,
                        b.text.get() + gzipDictionarySize + b.size - next.dictionary, next.dictionary);
            next.size = 0;
        }
        GzipBlock& b = current();
        b.last = last;
        if (workers_.empty()) {
            if (!own_) own_ = std::make_unique<Deflater>();
            own_->deflateBlock(b);
            deflatedText_ += b.size;
            b.done = true;
            ++blocksHanded_;
            return writeOldest();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++blocksHanded_;
        }
        queued_.notify_one();
        // What is done already goes out now, the rest when its slot is needed.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (written_ == blocksHanded_ || !blocks_[written_ % blocks_.size()].done) return true;
            }
            if (!writeOldest()) return false;
        }
    }

    // Waits for the oldest block handed over and not yet written, and writes it.
    bool writeOldest()
    {
        GzipBlock& b = blocks_[written_ % blocks_.size()];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!b.done && !failure_) {
                // Woken as each block is done, or at least ten times a second.
                finished_.wait_for(lock, std::chrono::milliseconds(100));
                lock.unlock();
                showProgress();
                lock.lock();
            }
            if (failure_) std::rethrow_exception(failure_);
            b.done = false;
        }
        if (written_ == 0) {
            // As zlib writes it: no name nor time, the level's hint, Unix.
            const int level = gzipLevel();
            const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0,
                                              static_cast<unsigned char>(level == 9 ? 2 : level < 2 ? 4 : 0), 3};
            if (!emit(header, sizeof header)) return false;
        }
        crc_ = written_ == 0 ? b.crc : crc32_combine(crc_, b.crc, static_cast<z_off_t>(b.size));
        length_ += b.size;
        ++written_;
        return emit(b.deflated.get(), b.deflatedSize);
    }

    // Workers as the encoders of xz and zstd have them, started with the
    // second block (a short output never waits for one); without any, the
    // blocks deflate on this thread.
    void startWorkers()
    {
        const unsigned wanted = encoderWorkers();
        for (unsigned k = 0; k < wanted; ++k) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        // Enough blocks in flight to keep each worker busy while this thread
        // writes: a bounded amount of memory, about 0.6 MiB a block.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!workers_.empty()) blocks_.resize(2 * workers_.size() + 2);
    }

    void work()
    {
        std::unique_ptr<Deflater> deflater;
        size_t taken;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                queued_.wait(lock, [&] { return stopping_ || taken_ < blocksHanded_; });
                if (stopping_) return;
                taken = taken_++;
            }
            GzipBlock& b = blocks_[taken % blocks_.size()];
            try {
                if (!deflater) deflater = std::make_unique<Deflater>();
                deflater->deflateBlock(b);
                deflatedText_ += b.size;
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                b.done = true;
            }
            finished_.notify_one();
        }
    }

    std::vector<GzipBlock> blocks_;  // block i in slot i % size
    uint64_t blocksHanded_ = 0;   // blocks handed over; the one being filled is the next
    uint64_t taken_ = 0;    // of them, taken by a worker
    uint64_t written_ = 0;  // of them, written out
    std::unique_ptr<Deflater> own_;  // without workers
    std::atomic<uint64_t> deflatedText_{0};
    uLong crc_ = 0;
    uint64_t length_ = 0;
    std::mutex mutex_;
    std::condition_variable queued_, finished_;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;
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
        // A wait for the workers returns now and then, for the progress line.
        options.timeout = 100;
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

private:
    bool take(const char* data, size_t n) override
    {
        stream_.next_in = reinterpret_cast<const uint8_t*>(data);
        stream_.avail_in = n;
        while (stream_.avail_in > 0 && error_ == 0)
            if (!run(LZMA_RUN)) return false;
        return error_ == 0;
    }
    bool end() override { return error_ == 0 && run(LZMA_FINISH); }
    uint64_t compressed() override
    {
        uint64_t in = 0, out = 0;
        lzma_get_progress(&stream_, &in, &out);
        return in;
    }

    // One step; with LZMA_FINISH all steps up to the end of the stream.
    bool run(lzma_action action)
    {
        for (;;) {
            stream_.next_out = out_.get();
            stream_.avail_out = encodedBufferSize;
            lzma_ret result = lzma_code(&stream_, action);
            if (result != LZMA_OK && result != LZMA_STREAM_END) throw std::bad_alloc();
            if (!emit(encodedBufferSize - stream_.avail_out)) return false;
            showProgress();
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

private:
    bool take(const char* data, size_t n) override
    {
        ZSTD_inBuffer in{data, n, 0};
        while (in.pos < in.size && error_ == 0)
            if (!run(in, ZSTD_e_continue)) return false;
        return error_ == 0;
    }
    bool end() override
    {
        ZSTD_inBuffer in{nullptr, 0, 0};
        return error_ == 0 && run(in, ZSTD_e_end);
    }
    // What the library has taken (how far its workers are is told only by
    // its experimental calls): it keeps up with the text at every level.
    uint64_t compressed() override { return handed(); }

    // One step; with ZSTD_e_end all steps up to the end of the frame.
    bool run(ZSTD_inBuffer& in, ZSTD_EndDirective directive)
    {
        for (;;) {
            ZSTD_outBuffer out{out_.get(), encodedBufferSize, 0};
            size_t left = ZSTD_compressStream2(context_, &out, &in, directive);
            if (ZSTD_isError(left)) throw std::bad_alloc();
            if (!emit(out.pos)) return false;
            showProgress();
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
