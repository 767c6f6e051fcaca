// Buffered descriptor input and output for the readers and writers.
// Reads and writes retry on EINTR; a failed read ends the input and is remembered.
#include "scene/text_io.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace {
constexpr size_t inputBufferSize = 1 << 18;
constexpr size_t outputBufferSize = 1 << 20;
}

InputSource::InputSource(int fd) : fd_(fd), buffer_(inputBufferSize)
{
    pos_ = end_ = buffer_.data();
}

InputSource::InputSource(std::string_view text) : buffer_(text.begin(), text.end())
{
    pos_ = buffer_.data();
    end_ = pos_ + buffer_.size();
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

bool InputSource::fill()
{
    if (fd_ >= 0 && !drained_) {
        ssize_t n = readSome(fd_, buffer_.data(), buffer_.size(), error_);
        if (n > 0) {
            pos_ = buffer_.data();
            end_ = pos_ + n;
            return true;
        }
        drained_ = true;
    }
    ended_ = true;
    return false;
}

size_t InputSource::ensure(size_t n)
{
    size_t have = static_cast<size_t>(end_ - pos_);
    if (have >= n || fd_ < 0 || drained_ || n > buffer_.size()) return have;
    std::memmove(buffer_.data(), pos_, have);
    pos_ = buffer_.data();
    end_ = pos_ + have;
    while (have < n) {
        ssize_t got = readSome(fd_, buffer_.data() + have, buffer_.size() - have, error_);
        if (got <= 0) {
            drained_ = true;
            break;
        }
        have += static_cast<size_t>(got);
        end_ = pos_ + have;
    }
    return have;
}

TextOutput::TextOutput(int fd) : fd_(fd), buffer_(outputBufferSize) {}

TextOutput::TextOutput() : buffer_(outputBufferSize) {}

TextOutput::~TextOutput()
{
    flush();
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

TextOutput& TextOutput::operator<<(double value)
{
    // The general format at precision 12 prints exactly what "%.12g" prints.
    reserve(32);
    auto result = std::to_chars(buffer_.data() + pos_, buffer_.data() + buffer_.size(), value,
                                std::chars_format::general, 12);
    pos_ = static_cast<size_t>(result.ptr - buffer_.data());
    return *this;
}

TextOutput& TextOutput::writeUnsigned(uint64_t value)
{
    reserve(24);
    auto result = std::to_chars(buffer_.data() + pos_, buffer_.data() + buffer_.size(), value);
    pos_ = static_cast<size_t>(result.ptr - buffer_.data());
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
    // After a failure nothing more is written; the run reports it at the end.
    while (left > 0 && error_ == 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        if (n == 0) {
            error_ = EIO;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

bool TextOutput::flush()
{
    if (pos_ > 0) drain();
    return error_ == 0;
}

const std::string& TextOutput::text()
{
    flush();
    return memory_;
}
