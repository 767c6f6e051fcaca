// gzip, xz and zstd streams beneath the text input and output: recognising a
// compressed input by its first bytes, decoding it and encoding an output.
#pragma once

#include <cstddef>
#include <functional>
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

// Reads raw bytes into to (at most room); 0 at the end of the input or on a
// read error, which the caller keeps.
using RawRead = std::function<size_t(char* to, size_t room)>;

// Decodes one compressed input; concatenated streams (gzip members, xz
// streams, zstd frames) read as one.
class Decoder {
public:
    // start holds the raw bytes already read (the magic among them).
    static std::unique_ptr<Decoder> create(Compression format, RawRead raw, std::string_view start);
    virtual ~Decoder() = default;
    // Decoded bytes into to, at least one unless the stream has ended or is
    // broken; 0 then, with error() telling which.
    virtual size_t read(char* to, size_t room) = 0;
    // Empty, or what is wrong with the compressed data.
    const std::string& error() const { return error_; }

protected:
    explicit Decoder(RawRead raw, std::string_view start);
    // Raw bytes in [in_, in_ + inSize_); false when none are left.
    bool fetch();
    bool rawEnded() const { return rawEnded_; }
    void fail(std::string message) { error_ = std::move(message); }

    RawRead raw_;
    std::unique_ptr<unsigned char[]> buffer_;
    const unsigned char* in_ = nullptr;
    size_t inSize_ = 0;

private:
    bool rawEnded_ = false;
    std::string error_;
};

// Compresses the text of an output into a descriptor.
class Encoder {
public:
    static std::unique_ptr<Encoder> create(Compression format, int fd);
    virtual ~Encoder() = default;
    // false once any write has failed (error() holds its errno).
    virtual bool write(const char* data, size_t n) = 0;
    // Ends the stream and writes what the encoder still holds.
    virtual bool finish() = 0;
    int error() const { return error_; }

protected:
    explicit Encoder(int fd);
    // Writes the n bytes at out_ to the descriptor.
    bool emit(size_t n);

    int fd_;
    std::unique_ptr<unsigned char[]> out_;
    int error_ = 0;
};
