// Fuzz target: bytes read through a descriptor, decoded when they begin as a
// gzip, xz or zstd stream, and text encoded in each format and read back.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "base/settings.h"
#include "fuzz/roundtrip.h"
#include "scene/text_io.h"

namespace {

// A descriptor at the start of a memory file holding the bytes.
int memoryFile(const char* data, size_t size)
{
    int fd = ::memfd_create("fuzz", 0);
    assert(fd >= 0);
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        assert(n > 0);
        done += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Everything the input yields, taken through both ways of reading.
std::string readAll(InputSource& in)
{
    std::string text;
    for (;;) {
        size_t have = in.ensure(text.size() % 7 + 1);
        if (have == 0) break;
        if (text.size() % 2) {
            text.push_back(static_cast<char>(in.get()));
        } else {
            text.append(in.cursor(), have);
            in.advance(in.limit(), 0);
        }
    }
    return text;
}

}  // namespace

// Byte 0: 1 and 2 pick the output format (none, gzip, xz, zstd), 4 runs two
// threads instead of one, 8 encodes the text and reads it back (an encoder,
// xz's above all, costs far more to set up than a decoder: most inputs only
// decode). All bytes are the input, and after byte 0 the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    resetSettings();
    settings.threads = data[0] & 4 ? 2 : 1;
    const char* bytes = reinterpret_cast<const char*>(data);

    // Any bytes: broken streams end with an error, plain ones read unchanged.
    int fd = memoryFile(bytes, size);
    {
        InputSource in(fd);
        std::string text = readAll(in);
        if (detectCompression(bytes, size) == Compression::None) {
            assert(text == std::string(bytes, size));
            assert(in.readError() == 0);
        }
    }
    ::close(fd);

    if (!(data[0] & 8)) {
        resetSettings();
        return 0;
    }
    // Encoded and decoded again, the text comes back byte for byte.
    std::string text(bytes + 1, size - 1);
    static const Compression formats[] = {Compression::None, Compression::Gzip, Compression::Xz,
                                          Compression::Zstd};
    Compression format = formats[data[0] & 3];
    int out = ::memfd_create("fuzz-out", 0);
    {
        TextOutput output(out, format);
        output << std::string_view(text);
        bool written = output.finish();
        assert(written);
    }
    ::lseek(out, 0, SEEK_SET);
    {
        InputSource in(out);
        std::string back = readAll(in);
        // Plain text that begins like a stream's magic is decoded: not comparable.
        if (format != Compression::None || detectCompression(text.data(), text.size()) == Compression::None) {
            assert(in.readError() == 0);
            assert(back == text);
        }
    }
    ::close(out);
    resetSettings();
    return 0;
}
