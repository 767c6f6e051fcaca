// Buffered descriptor input and output for the readers and writers.
// Reads and writes retry on EINTR; a failed read ends the input and is remembered.
#include "scene/text_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "base/parallel.h"
#include "base/progress.h"

namespace {
constexpr size_t inputBufferSize = 1 << 18;
constexpr size_t outputBufferSize = 1 << 20;
}

// Inputs above this size show a progress line on a terminal.
constexpr uint64_t progressThreshold = 32u << 20;

InputSource::InputSource(int fd) : fd_(fd), buffer_(inputBufferSize + afterLimit)
{
    pos_ = buffer_.data();
    setEnd(0);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        size_ = static_cast<uint64_t>(info.st_size);
        regular_ = true;
    }
}

InputSource::~InputSource()
{
    if (showingProgress_) progressEnd();
}

void InputSource::counted(size_t n)
{
    bytesRead_ += n;
    if (!showingProgress_ && (size_ > progressThreshold || (size_ == 0 && bytesRead_ > progressThreshold))) {
        progressBegin("Reading", size_, true);
        showingProgress_ = true;
    }
    if (showingProgress_) progressUpdate(bytesRead_);
}

void InputSource::keepHead(const char* data, size_t n)
{
    if (head_.size() < headSize) head_.append(data, std::min(n, headSize - head_.size()));
}

void InputSource::drain()
{
    drained_ = true;
    if (showingProgress_) progressEnd();
    showingProgress_ = false;
}

InputSource::InputSource(std::string_view text) : buffer_(text.size() + afterLimit)
{
    std::memset(buffer_.data() + text.size(), sentinel, afterLimit);
    head_.assign(text.substr(0, headSize));
    if (!text.empty()) std::memcpy(buffer_.data(), text.data(), text.size());
    pos_ = buffer_.data();
    end_ = pos_ + text.size();
}

size_t InputSource::capacity() const
{
    return buffer_.size() - afterLimit;
}

void InputSource::setEnd(size_t have)
{
    end_ = pos_ + have;
    // The sentinel, and set bytes for the word loads that reach past it.
    assert(static_cast<size_t>(end_ - buffer_.data()) + afterLimit <= buffer_.size());
    std::memset(buffer_.data() + (end_ - buffer_.data()), sentinel, afterLimit);
}

// Reads more at the end of what is buffered; false when nothing came.
static ssize_t readSome(int fd, char* to, size_t room, int& error)
{
    for (;;) {
        ssize_t n = ::read(fd, to, room);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = errno;
        return 0;
    }
}

size_t InputSource::readRaw(char* to, size_t room)
{
    ssize_t n = readSome(fd_, to, room, error_);
    if (n > 0) counted(static_cast<size_t>(n));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t InputSource::readText(char* to, size_t room)
{
    if (decoder_) {
        size_t n = decoder_->read(to, room);
        // The progress line counts the bytes of the file, not of the text.
        uint64_t raw = decoder_->rawTaken();
        if (raw > bytesRead_) counted(static_cast<size_t>(raw - bytesRead_));
        if (n == 0 && error_ == 0) {
            error_ = decoder_->rawError();
            if (error_ == 0 && !decoder_->error().empty()) error_ = EIO;
        }
        return n;
    }
    if (sniffed_) return readRaw(to, room);
    // The first read tells whether the input is a compressed stream; more
    // reads only while its bytes could still begin one's magic, so that a
    // terminal or a pipe is not waited on for more.
    sniffed_ = true;
    assert(room >= compressionMagicSize);
    size_t have = readRaw(to, room);
    bool incomplete = false;  // an empty input has ended: no second look
    Compression format = have > 0 ? detectCompression(to, have, &incomplete) : Compression::None;
    while (incomplete) {
        size_t n = readRaw(to + have, room - have);
        if (n == 0) break;
        have += n;
        format = detectCompression(to, have, &incomplete);
    }
    if (format == Compression::None) return have;
    // Decoding runs ahead on a thread of its own when the run has more than one.
    decoder_ = Decoder::create(format, fd_, std::string_view(to, have), threadCount() > 1);
    return readText(to, room);
}

void InputSource::skipCompressedRest(uint64_t most)
{
    if (!decoder_) return;
    const uint64_t stop = most > UINT64_MAX - position() ? UINT64_MAX : position() + most;
    pos_ = end_;
    while (position() < stop && fill()) pos_ = end_;
}

std::string InputSource::readErrorText() const
{
    if (decoder_ && !decoder_->error().empty()) return decoder_->error();
    return std::strerror(error_);
}

bool InputSource::fill()
{
    // A file's next large buffer is read as a window is, in pieces on the
    // threads: a list's last entries left to the token steps would read it
    // with one read on this thread.
    constexpr size_t piecesFrom = size_t{2} << 20;
    if (fd_ >= 0 && !drained_ && regular_ && sniffed_ && !decoder_ && capacity() >= piecesFrom &&
        threadCount() > 1 && pos_ == end_) {
        if (ensureWindowOnThreads(capacity()) > 0) return true;
        ended_ = true;
        return false;
    }
    if (fd_ >= 0 && !drained_) {
        // Every byte buffered has been taken: a capture keeps its part before
        // the read overwrites it.
        keepCaptured(end_);
        size_t n = readText(buffer_.data(), capacity());
        if (n > 0) {
            discarded_ += static_cast<uint64_t>(end_ - buffer_.data());
            pos_ = buffer_.data();
            if (capturing_) captureFrom_ = pos_;
            setEnd(n);
            keepHead(pos_, n);
            return true;
        }
        drain();
    }
    ended_ = true;
    return false;
}

size_t InputSource::refill(size_t n, size_t most)
{
    size_t have = static_cast<size_t>(end_ - pos_);
    if (have >= n || fd_ < 0 || drained_ || n > capacity()) return have;
    moveToFront();
    while (have < n) {
        size_t got = readText(buffer_.data() + have, std::min(capacity(), std::max(most, n)) - have);
        if (got == 0) {
            drain();
            break;
        }
        keepHead(buffer_.data() + have, got);
        have += got;
        setEnd(have);
    }
    return have;
}

void InputSource::beginCapture(size_t most)
{
    capturing_ = true;
    captureStart_ = position();
    captureMost_ = most;
    captureFrom_ = pos_;
    captured_.clear();
}

void InputSource::keepCaptured(const char* leaving)
{
    if (!capturing_) return;
    assert(captureFrom_ <= leaving);
    // Only what can still be kept: a capped capture stops copying.
    const size_t room = captureMost_ > captured_.size() ? captureMost_ - captured_.size() : 0;
    // One byte beyond the cap tells endCapture that the text was longer.
    const size_t allowed = room < SIZE_MAX ? room + 1 : room;
    captured_.append(captureFrom_, std::min(static_cast<size_t>(leaving - captureFrom_), allowed));
    captureFrom_ = leaving;
}

void InputSource::endCapture(uint64_t upto, std::string& out, bool* truncated)
{
    assert(capturing_ && upto <= position());
    if (upto < captureStart_) upto = captureStart_;
    keepCaptured(pos_);
    capturing_ = false;
    const uint64_t length = upto - captureStart_;
    const bool cut = length > captureMost_;
    if (truncated) *truncated = cut;
    captured_.resize(static_cast<size_t>(std::min<uint64_t>(length, std::min<uint64_t>(captureMost_, captured_.size()))));
    out.swap(captured_);
    captured_.clear();
}

void InputSource::moveToFront()
{
    const size_t have = static_cast<size_t>(end_ - pos_);
    keepCaptured(pos_);
    std::memmove(buffer_.data(), pos_, have);
    discarded_ += static_cast<uint64_t>(pos_ - buffer_.data());
    pos_ = buffer_.data();
    if (capturing_) captureFrom_ = pos_;
    setEnd(have);
}

void InputSource::moveToBuffer(size_t size)
{
    const size_t have = static_cast<size_t>(end_ - pos_);
    assert(have <= size);
    TextBuffer other(size + afterLimit);
    keepCaptured(pos_);
    std::memcpy(other.data(), pos_, have);
    discarded_ += static_cast<uint64_t>(pos_ - buffer_.data());
    buffer_.swap(other);
    pos_ = buffer_.data();
    if (capturing_) captureFrom_ = pos_;
    setEnd(have);
}

size_t InputSource::beginWindow(size_t n, size_t room)
{
    window_ = WindowRead{};
    window_.n = n;
    if (n > capacity() && fd_ >= 0 && !drained_) moveToBuffer(std::max(n, room));
    const size_t have = static_cast<size_t>(end_ - pos_);
    if (have >= n || fd_ < 0 || drained_) return 0;
    // Pieces of at least a megabyte; one, a plain read on one thread, where
    // the input cannot be read at offsets or is decoded.
    constexpr size_t minPiece = size_t{1} << 20;
    const off_t offset = regular_ && sniffed_ && !decoder_ && n <= capacity() ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    const size_t want = n - have;
    const size_t pieces = offset < 0 ? 1 : std::clamp<size_t>(want / minPiece, 1, threadCount());
    if (pieces == 1) {
        window_.whole = true;
        return 1;
    }
    moveToFront();
    window_.have = have;
    window_.offset = static_cast<uint64_t>(offset);
    window_.pieces.resize(pieces);
    for (size_t k = 0; k < pieces; ++k) {
        WindowPiece& piece = window_.pieces[k];
        piece.at = have + k * want / pieces;
        piece.length = have + (k + 1) * want / pieces - piece.at;
    }
    return pieces;
}

void InputSource::readPiece(size_t k)
{
    if (window_.whole) {
        assert(k == 0);
        const size_t have = static_cast<size_t>(end_ - pos_);
        if (have < window_.n) refill(window_.n, window_.n);
        return;
    }
    WindowPiece& piece = window_.pieces[k];
    const uint64_t at = window_.offset + (piece.at - window_.have);
    while (piece.got < piece.length) {
        const ssize_t r = ::pread(fd_, buffer_.data() + piece.at + piece.got, piece.length - piece.got,
                                  static_cast<off_t>(at + piece.got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) piece.error = errno;
        if (r <= 0) break;
        piece.got += static_cast<size_t>(r);
    }
}

size_t InputSource::endWindow()
{
    // Nothing read in pieces: what is buffered is all there is to have.
    if (window_.pieces.empty()) return static_cast<size_t>(end_ - pos_);
    // The bytes read, in order, up to the first piece that came short: what
    // a later piece read past a short one is not the input's next text.
    size_t have = window_.have;
    int error = 0;
    for (const WindowPiece& piece : window_.pieces) {
        have += piece.got;
        if (piece.got < piece.length) {
            error = piece.error;
            break;
        }
    }
    const size_t got = have - window_.have;
    window_.pieces.clear();
    setEnd(have);
    if (got > 0) {
        keepHead(buffer_.data() + window_.have, got);
        counted(got);
    }
    // The descriptor's offset goes on from there, as after a plain read.
    if (::lseek(fd_, static_cast<off_t>(window_.offset + got), SEEK_SET) < 0 && error == 0) error = errno;
    if (error != 0) {
        error_ = error;
        drain();
        return have;
    }
    // A short piece: the file ended (or changed); reading on finds out.
    return have >= window_.n ? have : refill(window_.n, window_.n);
}

size_t InputSource::ensureWindowOnThreads(size_t n, size_t room)
{
    runTasks(beginWindow(n, room), [this](size_t k) { readPiece(k); });
    return endWindow();
}

void InputSource::shrinkWindow()
{
    const size_t have = static_cast<size_t>(end_ - pos_);
    if (fd_ < 0 || capacity() <= inputBufferSize || have > inputBufferSize) return;
    moveToBuffer(inputBufferSize);
}

namespace {

// Writes n bytes to fd whatever the kernel takes at once: 0, or the error.
int writeAll(int fd, const char* data, size_t left)
{
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

// Writes the full buffers of a file output on a thread of its own, in order,
// so that the thread that fills them (appending the pieces the others
// format) does not wait for the kernel's copy of each: one buffer is filled
// while the one before is written. After a failed write nothing more is
// written.
class FileWriter {
public:
    explicit FileWriter(int fd) : fd_(fd)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~FileWriter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Takes the first n bytes of a full buffer to write and gives back an
    // empty one of the same size: the buffer handed before, once written.
    TextBuffer hand(TextBuffer full, size_t n)
    {
        const size_t size = full.size();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        std::swap(full, block_);
        size_ = n;
        busy_ = true;
        lock.unlock();
        changed_.notify_all();
        if (full.size() != size) full = TextBuffer(size);
        return full;
    }
    // Waits until everything handed is written: the first write error, or 0.
    int wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        return error_;
    }
    int error()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return busy_ || done_; });
            if (!busy_) return;
            const bool failed = error_ != 0;
            lock.unlock();
            // The block is this thread's until busy_ is cleared.
            const int error = failed ? 0 : writeAll(fd_, block_.data(), size_);
            lock.lock();
            busy_ = false;
            if (error != 0 && error_ == 0) error_ = error;
            changed_.notify_all();
        }
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    TextBuffer block_;  // handed, being written while busy_
    size_t size_ = 0;
    bool busy_ = false;
    bool done_ = false;
    int error_ = 0;
    std::thread thread_;
};

TextOutput::TextOutput(int fd, Compression compression)
    : fd_(fd), encoder_(Encoder::create(compression, fd)), buffer_(outputBufferSize)
{
}

TextOutput::TextOutput() : buffer_(outputBufferSize) {}

TextOutput::TextOutput(size_t bufferSize, bool inMemory) : buffer_(std::max<size_t>(bufferSize, 64))
{
    assert(inMemory);
    (void)inMemory;
}

void TextOutput::append(TextOutput& piece)
{
    assert(piece.fd_ < 0);
    *this << std::string_view(piece.memory_);
    *this << std::string_view(piece.buffer_.data(), piece.pos_);
    piece.memory_.clear();
    piece.pos_ = 0;
}

TextOutput::~TextOutput()
{
    // Normally finished already; an encoder that fails here has nothing to report to.
    try {
        finish();
    } catch (...) {
    }
}

TextOutput& TextOutput::operator<<(std::string_view text)
{
    while (!text.empty()) {
        if (pos_ == buffer_.size()) drain();
        size_t n = std::min(text.size(), buffer_.size() - pos_);
        std::memcpy(buffer_.data() + pos_, text.data(), n);
        pos_ += n;
        text.remove_prefix(n);
    }
    return *this;
}

namespace {

// "%.12g" of a value whose shortest round-trip form has at most 12 significant
// digits: that form lies within half an ulp (a 2^-53 fraction) of the value, far
// inside half a unit of the 12th digit, so it is exactly what rounding to 12
// digits gives and only the layout of %g remains. nullptr for other values.
char* formatShort(char* out, char* limit, double value)
{
    // Subnormals carry too few bits for the argument above; so do inf and nan.
    double magnitude = value < 0 ? -value : value;
    if (value != 0 && !(magnitude >= 2.2250738585072014e-308 && magnitude <= 1.7976931348623157e308))
        return nullptr;
    char digits[40];
    auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
    if (result.ec != std::errc()) return nullptr;
    const char* p = digits;
    const char* end = result.ptr;
    bool negative = *p == '-';
    if (negative) ++p;
    if (p == end || *p < '0' || *p > '9') return nullptr;  // inf, nan
    char mantissa[20];
    int count = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p == '.') continue;
        if (count == 17) return nullptr;
        mantissa[count++] = *p;
    }
    if (count > 12 || p == end) return nullptr;
    int exponent = 0;
    ++p;
    bool negativeExponent = *p == '-';
    for (++p; p != end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negativeExponent) exponent = -exponent;
    if (limit - out < 32) return nullptr;
    char* o = out;
    if (negative) *o++ = '-';
    if (mantissa[0] == '0') {  // zero
        *o++ = '0';
        return o;
    }
    if (exponent < -4 || exponent >= 12) {
        *o++ = mantissa[0];
        if (count > 1) {
            *o++ = '.';
            for (int i = 1; i < count; ++i) *o++ = mantissa[i];
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        int e = exponent < 0 ? -exponent : exponent;
        if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
        *o++ = static_cast<char>('0' + e / 10 % 10);
        *o++ = static_cast<char>('0' + e % 10);
        return o;
    }
    if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = -1; i > exponent; --i) *o++ = '0';
        for (int i = 0; i < count; ++i) *o++ = mantissa[i];
        return o;
    }
    for (int i = 0; i <= exponent; ++i) *o++ = i < count ? mantissa[i] : '0';
    if (count > exponent + 1) {
        *o++ = '.';
        for (int i = exponent + 1; i < count; ++i) *o++ = mantissa[i];
    }
    return o;
}

// "00" to "99".
constexpr auto digitPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// v < 10^8 as exactly eight digits.
inline void writeEightDigits(char* out, uint32_t v)
{
    uint32_t high = v / 10000, low = v % 10000;
    std::memcpy(out, &digitPairs[2 * (high / 100)], 2);
    std::memcpy(out + 2, &digitPairs[2 * (high % 100)], 2);
    std::memcpy(out + 4, &digitPairs[2 * (low / 100)], 2);
    std::memcpy(out + 6, &digitPairs[2 * (low % 100)], 2);
}

constexpr double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr double lowerBounds[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2,  1e3,
                                  1e4,  1e5,  1e6,  1e7,  1e8, 1e9, 1e10, 1e11};

// The same for the common case without converting to shortest digits: a value
// printed in fixed notation whose 12-digit form D is exact. D is then the only
// decimal of at most 12 digits that reads back as the value, so scaling by the
// power of ten that leaves 12 digits, rounding to an integer m and checking
// that m / 10^s (one correctly rounded division) gives the value back finds it.
// nullptr when the check fails; formatShort decides those.
char* formatFixed(char* out, double value)
{
    double magnitude = value < 0 ? -value : value;
    if (!(magnitude >= 1e-4 && magnitude < 1e12)) return nullptr;
    // The decimal exponent from the binary one (floor(e * log10 2), never
    // too large) and one comparison; a wrong guess only makes the check fail.
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    int binary = static_cast<int>(bits >> 52) - 1023;
    int exponent = ((binary * 1233) >> 12) + 4;  // index into lowerBounds
    if (exponent < 0) exponent = 0;
    if (exponent < 15 && magnitude >= lowerBounds[exponent + 1]) ++exponent;
    int places = 15 - exponent;  // 12 significant digits
    uint64_t m = static_cast<uint64_t>(magnitude * powersOfTen[places] + 0.5);
    if (m >= 1000000000000ull || static_cast<double>(m) / powersOfTen[places] != magnitude) return nullptr;
    // m as sixteen digits with leading zeros: two halves of eight, each as
    // pairs from a table, so that the steps do not wait on one another.
    char digits[32] = {};  // the pieces below are copied sixteen bytes at a time
    writeEightDigits(digits, static_cast<uint32_t>(m / 100000000));
    writeEightDigits(digits + 8, static_cast<uint32_t>(m % 100000000));
    // Which bytes are not '0': the first and last of them bound the text.
    uint64_t low, high;
    std::memcpy(&low, digits, 8);
    std::memcpy(&high, digits + 8, 8);
    constexpr uint64_t zeros = 0x3030303030303030ull, highBits = 0x8080808080808080ull;
    uint64_t lowSet = ((low ^ zeros) + 0x7F7F7F7F7F7F7F7Full) & highBits;
    uint64_t highSet = ((high ^ zeros) + 0x7F7F7F7F7F7F7F7Full) & highBits;
    if ((lowSet | highSet) == 0) return nullptr;  // only a zero value scales to 0
    int first = lowSet ? __builtin_ctzll(lowSet) >> 3 : 8 + (__builtin_ctzll(highSet) >> 3);
    int last = highSet ? 15 - (__builtin_clzll(highSet) >> 3) : 7 - (__builtin_clzll(lowSet) >> 3);
    int point = 16 - places;  // digits before it form the integer part
    char* o = out;
    *o = '-';
    o += value < 0;
    if (first >= point) {
        *o++ = '0';
    } else {
        std::memcpy(o, digits + first, 16);  // the caller leaves room for it
        o += point - first;
    }
    if (last >= point) {
        *o++ = '.';
        std::memcpy(o, digits + point, 16);
        o += last + 1 - point;
    }
    return o;
}

}  // namespace

char* formatNumber(char* out, double value)
{
    if (char* end = formatFixed(out, value)) return end;
    char* end = formatShort(out, out + 32, value);
    // The general format at precision 12 prints exactly what "%.12g" prints.
    if (!end) end = std::to_chars(out, out + 32, value, std::chars_format::general, 12).ptr;
    return end;
}

TextOutput& TextOutput::operator<<(double value)
{
    reserve(40);
    char* out = buffer_.data() + pos_;
    pos_ = static_cast<size_t>(formatNumber(out, value) - buffer_.data());
    return *this;
}

TextOutput& TextOutput::writeUnsigned(uint64_t value)
{
    reserve(24);
    char* out = buffer_.data() + pos_;
    if (value >= 100000000) {
        auto result = std::to_chars(out, buffer_.data() + buffer_.size(), value);
        pos_ = static_cast<size_t>(result.ptr - buffer_.data());
        return *this;
    }
    // Indices and counts are mostly below 10^8: eight digits from the pair
    // table, then the leading zeros dropped.
    char digits[16] = {};  // copied eight bytes at a time from any start
    writeEightDigits(digits, static_cast<uint32_t>(value));
    int skip = value >= 10000000 ? 0 : value >= 1000000 ? 1 : value >= 100000 ? 2 : value >= 10000 ? 3
             : value >= 1000    ? 4 : value >= 100     ? 5 : value >= 10     ? 6 : 7;
    std::memcpy(out, digits + skip, 8);
    pos_ += static_cast<size_t>(8 - skip);
    return *this;
}

TextOutput& TextOutput::writeSigned(int64_t value)
{
    reserve(24);
    auto result = std::to_chars(buffer_.data() + pos_, buffer_.data() + buffer_.size(), value);
    pos_ = static_cast<size_t>(result.ptr - buffer_.data());
    return *this;
}

void TextOutput::drain()
{
    if (fd_ < 0) {
        memory_.append(buffer_.data(), pos_);
        pos_ = 0;
        return;
    }
    const char* data = buffer_.data();
    size_t left = pos_;
    pos_ = 0;
    if (encoder_) {
        if (error_ == 0 && !encoder_->write(data, left)) error_ = encoder_->error();
        return;
    }
    // A long output goes to the file on a thread of its own from its second
    // buffer on; a short one never starts it.
    if (!writer_ && ++drains_ == 2 && threadCount() > 1) {
        try {
            writer_ = std::make_unique<FileWriter>(fd_);
            ++outputsWrittenBehind;
        } catch (const std::system_error&) {
        }
    }
    // After a failure nothing more is written; the run reports it at the end.
    if (writer_) {
        if (error_ == 0) buffer_ = writer_->hand(std::move(buffer_), left);
        if (error_ == 0) error_ = writer_->error();
        return;
    }
    if (error_ == 0) error_ = writeAll(fd_, data, left);
}

bool TextOutput::flush()
{
    if (pos_ > 0) drain();
    if (writer_ && error_ == 0) error_ = writer_->wait();
    return error_ == 0;
}

bool TextOutput::finish()
{
    flush();
    if (encoder_ && !finished_ && error_ == 0 && !encoder_->finish()) error_ = encoder_->error();
    finished_ = true;
    return error_ == 0;
}

const std::string& TextOutput::text()
{
    flush();
    return memory_;
}
