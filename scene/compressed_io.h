// gzip, xz and zstd streams beneath the text input and output: recognising a
// compressed input by its first bytes, decoding it and encoding an output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum class Compression { None, Gzip, Xz, Zstd };

// The longest magic: whether a stream is compressed needs at most this many bytes.
constexpr size_t compressionMagicSize = 6;

// The stream format whose magic the n bytes at data begin with (None for
// plain text). Incomplete reports whether more bytes could still make one.
Compression detectCompression(const char* data, size_t n, bool* incomplete = nullptr);

// The output format an output file name asks for: by its .gz, .xz or .zst ending.
Compression compressionForName(std::string_view name);

// Decodes one compressed input from a descriptor; concatenated streams (gzip
// members, xz streams, zstd frames) read as one.
class Decoder {
public:
    // start holds the raw bytes already read (the magic among them). With
    // threaded, decoding runs on a thread of its own, ahead of the reader.
    static std::unique_ptr<Decoder> create(Compression format, int fd, std::string_view start, bool threaded);
    virtual ~Decoder() = default;
    // Decoded bytes into to, at least one unless the stream has ended or is
    // broken; 0 then, and error() or rawError() tells which.
    virtual size_t read(char* to, size_t room) = 0;
    // Empty, or what is wrong with the compressed data.
    virtual const std::string& error() const = 0;
    // errno of a failed read of the descriptor, else 0.
    virtual int rawError() const = 0;
    // Bytes read from the descriptor for the text handed out so far.
    virtual uint64_t rawTaken() const = 0;
};

// Compresses the text of an output into a descriptor. A long output shows a
// progress line on a terminal while it is compressed (see progressBeneath).
class Encoder {
public:
    static std::unique_ptr<Encoder> create(Compression format, int fd);
    virtual ~Encoder();
    // false once any write has failed (error() holds its errno).
    bool write(const char* data, size_t n);
    // Ends the stream and writes what the encoder still holds.
    bool finish();
    int error() const { return error_; }

protected:
    explicit Encoder(int fd);
    // write() and finish() of each format.
    virtual bool take(const char* data, size_t n) = 0;
    virtual bool end() = 0;
    // The bytes of text compressed so far, of those handed over.
    virtual uint64_t compressed() = 0;
    // Draws the progress line (redrawn at most ten times a second): the
    // text compressed while it is handed over, then the share of it done
    // while finish() compresses the rest. Called from the encoders' loops.
    void showProgress();
    // The bytes of text handed over so far.
    uint64_t handed() const { return handed_; }
    // Writes the n bytes at out_, or at data, to the descriptor.
    bool emit(size_t n) { return emit(out_.get(), n); }
    bool emit(const unsigned char* data, size_t n);

    int fd_;
    std::unique_ptr<unsigned char[]> out_;
    int error_ = 0;

private:
    uint64_t handed_ = 0;
    bool finishing_ = false;
};
