// Buffered text input with a line counter, and buffered text output that formats
// numbers as "%.12g" does; both talk to file descriptors or to memory (tests).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/compressed_io.h"

// A byte buffer whose bytes are left unset when it is made, so that the
// kernel sets up its pages only where text goes (an 8 MB window read for a
// small file, or pieces made on other threads, would all be set up at once).
class TextBuffer {
public:
    TextBuffer() = default;
    explicit TextBuffer(size_t size) : bytes_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}
    TextBuffer(TextBuffer&& other) noexcept : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
    TextBuffer& operator=(TextBuffer&& other) noexcept
    {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    char& operator[](size_t i)
    {
        assert(i < size_);
        return bytes_[i];
    }
    void swap(TextBuffer& other) noexcept
    {
        bytes_.swap(other.bytes_);
        std::swap(size_, other.size_);
    }

private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
};

// The input of a run. `line` starts at 1 and grows with every line feed taken.
// "Good" means no read or look has met the end of input (or a read error) yet.
// A descriptor whose bytes begin as a gzip, xz or zstd stream is read decoded.
class InputSource {
public:
    explicit InputSource(int fd);
    explicit InputSource(std::string_view text);  // reads a copy of text
    ~InputSource();
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // Takes one character; -1 at the end of input.
    int get()
    {
        if (pos_ == end_ && !fill()) return -1;
        unsigned char c = static_cast<unsigned char>(*pos_++);
        if (c == '\n') ++line;
        return c;
    }
    // Looks at the next character without taking it; -1 at the end of input.
    int peek()
    {
        if (pos_ == end_ && !fill()) return -1;
        return static_cast<unsigned char>(*pos_);
    }
    bool good() const { return !ended_; }

    // Direct access for the quick readers: the buffered bytes [cursor(), limit()).
    // The byte at limit() is always sentinel, which no reader takes as part of
    // its text, so a scan stops there without comparing positions; the
    // afterLimit bytes from limit() on may be read, to load a word at a time.
    // ensure(n) tries to have n bytes buffered (fewer at the end of input);
    // it never ends the input itself, so good() is unaffected.
    static constexpr char sentinel = '\0';
    static constexpr size_t afterLimit = 16;
    // The digit scanner loads eight bytes at a time, the text cache whole words.
    static_assert(afterLimit >= 8);
    size_t ensure(size_t n)
    {
        size_t have = static_cast<size_t>(end_ - pos_);
        return have >= n ? have : refill(n);
    }
    const char* cursor() const { return pos_; }
    const char* limit() const { return end_; }
    // Takes the bytes up to p, which hold `lines` line feeds.
    void advance(const char* p, uint32_t lines)
    {
        // Within what is buffered, forward, and no more line feeds than bytes.
        assert(p >= pos_ && p <= end_);
        assert(lines <= static_cast<size_t>(p - pos_));
        pos_ = p;
        line += lines;
    }
    // A window of n bytes for the readers that parse a large stretch of the
    // input at once: ensure(n) that first grows the buffer when it holds
    // fewer than n bytes (to room bytes when that is more), reads no further
    // than n bytes ahead (a run's first, smaller windows set up no more of
    // the buffer's pages than they read), and reads a file in pieces on
    // several threads (one thread's copy of a large window from the page
    // cache took longer than parsing or merging it). beginWindow(n, room)
    // makes room and returns how many pieces to read (0: n bytes are
    // buffered; 1: the input is not a plain file, and the piece is a plain
    // read); readPiece(k) reads piece k, on any thread, each once, none of
    // them touching the rest; endWindow() then takes what they read, in
    // order up to the first piece that came short, and returns what is
    // buffered, as ensure(n) would.
    size_t beginWindow(size_t n, size_t room);
    void readPiece(size_t k);
    size_t endWindow();
    // All three, the pieces read on the worker threads.
    size_t ensureWindowOnThreads(size_t n, size_t room = 0);
    // Back to the usual buffer size once a large window is no longer needed
    // (what is buffered stays).
    void shrinkWindow();
    // Where the cursor stands in the whole input, in bytes from its start.
    uint64_t position() const { return discarded_ + static_cast<uint64_t>(pos_ - buffer_.data()); }
    // The size of a regular file read, 0 for other inputs.
    uint64_t size() const { return size_; }
    // errno of a failed read (EIO for broken compressed data), 0 when every
    // read succeeded; readErrorText() says what failed.
    int readError() const { return error_; }
    std::string readErrorText() const;
    // Decodes the rest of a compressed input, unread, up to `most` bytes: a
    // read is over only once the stream's last checks are passed, and a
    // reader that stopped on garbled text learns whether the stream itself
    // is broken without decoding all of a large input.
    void skipCompressedRest(uint64_t most = UINT64_MAX);
    // The first bytes of the input as read (up to headSize; decoded when it
    // is compressed), kept for the hints that follow a failed read: the
    // buffer itself has moved on by then.
    static constexpr size_t headSize = 4096;
    std::string_view head() const { return head_; }

    // A copy of the text taken from here on, for the readers that keep what
    // lies around the geometry they read. endCapture(upto) ends it and gives
    // the bytes up to input position upto, which lies between where the
    // capture began and position(), into out (whose room the next capture
    // reuses); at most `most` bytes are kept, and truncated tells whether
    // more were there. An upto before the capture's start (a token that a
    // reader held when the capture began) gives no bytes.
    void beginCapture(size_t most = SIZE_MAX);
    void endCapture(uint64_t upto, std::string& out, bool* truncated = nullptr);
    bool capturing() const { return capturing_; }
    // Ends the capture when its bytes up to upto are all blanks still in the
    // buffer, which is the usual text between two items: true then, and
    // nothing is copied. False leaves the capture as it was.
    bool endBlankCapture(uint64_t upto)
    {
        assert(capturing_ && upto <= position());
        if (!captured_.empty()) return false;
        if (upto < captureStart_) upto = captureStart_;
        const char* end = captureFrom_ + (upto - captureStart_);
        for (const char* p = captureFrom_; p < end; ++p)
            if (!(*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) return false;
        capturing_ = false;
        return true;
    }
    // Ends a capture whose text is not wanted (a failed read).
    void dropCapture()
    {
        capturing_ = false;
        std::string().swap(captured_);
    }

    uint32_t line = 1;

private:
    bool fill();
    // Reads until n bytes are buffered, most bytes at the most.
    size_t refill(size_t n, size_t most = SIZE_MAX);
    // Bytes the buffer holds for input; the sentinel and the bytes after it follow.
    size_t capacity() const;
    // have bytes buffered from pos_ on, and the sentinel after them.
    void setEnd(size_t have);
    // What is buffered moves to the buffer's front, or to the front of a
    // new buffer for size bytes.
    void moveToFront();
    void moveToBuffer(size_t size);

    // Up to room bytes of text from the descriptor, decoded when it is
    // compressed; 0 at the end or on an error.
    size_t readText(char* to, size_t room);
    size_t readRaw(char* to, size_t room);

    int fd_ = -1;
    bool regular_ = false;  // a regular file: may be read at offsets
    bool sniffed_ = false;  // the first bytes have told whether to decode
    std::unique_ptr<Decoder> decoder_;
    TextBuffer buffer_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    bool ended_ = false;
    bool drained_ = false;  // the descriptor has nothing more
    int error_ = 0;
    uint64_t size_ = 0;       // of a regular file, else 0
    uint64_t bytesRead_ = 0;
    uint64_t discarded_ = 0;  // input bytes that have left the front of the buffer
    bool showingProgress_ = false;
    std::string head_;
    // The capture: captured_ holds the input's bytes from captureStart_ on,
    // up to captureFrom_ in the buffer; the bytes after it are still there.
    bool capturing_ = false;
    uint64_t captureStart_ = 0;
    size_t captureMost_ = 0;
    const char* captureFrom_ = nullptr;
    std::string captured_;
    // The buffered bytes before `leaving` are about to leave the buffer.
    void keepCaptured(const char* leaving);
    // The window being read in pieces.
    struct WindowPiece {
        size_t at = 0, length = 0;  // in the buffer
        size_t got = 0;
        int error = 0;
    };
    struct WindowRead {
        size_t n = 0;
        bool whole = false;   // one piece: a plain read
        size_t have = 0;      // buffered before it, from the buffer's start
        uint64_t offset = 0;  // of the file, where the pieces begin
        std::vector<WindowPiece> pieces;
    } window_;
    void counted(size_t n);
    void keepHead(const char* data, size_t n);
    void drain();
};

// Writes v as "%.12g" writes it into out, which must have room for 40 bytes
// (at most 24 are text); returns the end.
char* formatNumber(char* out, double v);

// Output text: a large buffer written to a descriptor when full and on flush(),
// or kept in memory. Doubles print as "%.12g" prints them. Written compressed,
// the text goes through an encoder whose stream finish() ends.
// Outputs whose buffers went to their file on a thread of its own, in this
// process (tests check the path ran).
inline uint64_t outputsWrittenBehind = 0;

class TextOutput {
public:
    explicit TextOutput(int fd, Compression compression = Compression::None);
    TextOutput();  // collects the text in memory
    // Collects the text in memory through a buffer of the given size (pieces
    // formatted apart and then appended to another output).
    explicit TextOutput(size_t bufferSize, bool inMemory);
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    ~TextOutput();

    TextOutput& operator<<(char c)
    {
        if (pos_ == buffer_.size()) drain();
        buffer_[pos_++] = c;
        return *this;
    }
    TextOutput& operator<<(std::string_view text);
    TextOutput& operator<<(const char* text) { return *this << std::string_view(text); }
    TextOutput& operator<<(const std::string& text) { return *this << std::string_view(text); }
    TextOutput& operator<<(double value);
    TextOutput& operator<<(uint32_t value) { return writeUnsigned(value); }
    TextOutput& operator<<(uint64_t value) { return writeUnsigned(value); }
    TextOutput& operator<<(int32_t value) { return writeSigned(value); }
    TextOutput& operator<<(int64_t value) { return writeSigned(value); }

    // Appends n characters from text, which must be readable for 32 bytes: a
    // short piece is then copied in one fixed-size move instead of a call.
    void appendPadded(const char* text, size_t n)
    {
        if (n > 32) {
            *this << std::string_view(text, n);
            return;
        }
        reserve(32);
        std::memcpy(buffer_.data() + pos_, text, 32);
        pos_ += n;
    }

    // A string literal: its length is known here, so the copy is inlined.
    template <size_t N>
    void literal(const char (&text)[N])
    {
        reserve(N);
        std::memcpy(buffer_.data() + pos_, text, N - 1);
        pos_ += N - 1;
    }

    // Writes the text a memory output has collected here, and empties it.
    void append(TextOutput& piece);

    // Writes everything buffered; false once any write has failed.
    bool flush();
    // The last flush: also ends a compressed stream. Nothing may follow it.
    bool finish();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    // The text written so far (memory output only; flushes the buffer into it).
    const std::string& text();

private:
    TextOutput& writeUnsigned(uint64_t value);
    TextOutput& writeSigned(int64_t value);
    void reserve(size_t n)
    {
        if (buffer_.size() - pos_ < n) drain();
    }
    void drain();

    int fd_ = -1;
    std::unique_ptr<Encoder> encoder_;
    bool finished_ = false;
    TextBuffer buffer_;
    size_t pos_ = 0;
    int error_ = 0;
    std::string memory_;
    size_t drains_ = 0;
    std::unique_ptr<class FileWriter> writer_;  // from the second full buffer on, with threads
};
