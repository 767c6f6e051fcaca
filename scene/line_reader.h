// The line-oriented text of other programs' model files (OBJ, text STL, PLY
// headers and ASCII bodies): lines from the input buffer, words and numbers in them.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scene/number_scan.h"
#include "scene/parse.h"
#include "scene/text_io.h"

class LineReader {
public:
    explicit LineReader(InputSource& in) : in_(in) {}

    // The next line without its line end (LF or CRLF); false at the end of
    // the input. The text lies in the input buffer up to the next call, and
    // the byte after it is no digit (the scanners below may stop there).
    bool next(std::string_view& line)
    {
        if (pending_) in_.advance(pending_, pendingLines_);
        pending_ = nullptr;
        size_t have = in_.ensure(1);
        if (have == 0) return false;
        size_t searched = 0;
        const char* end;
        for (;;) {
            const char* from = in_.cursor();
            end = static_cast<const char*>(std::memchr(from + searched, '\n', have - searched));
            if (end) break;
            searched = have;
            const size_t want = have * 2 > have + 65536 ? have * 2 : have + 65536;
            size_t more = in_.ensure(want);
            // A line longer than the buffer takes a larger one (ensure only fills it).
            if (more == have) more = in_.ensureWindowOnThreads(want);
            if (more == have) {
                end = in_.cursor() + have;  // the last line has no line end
                break;
            }
            have = more;
        }
        const char* from = in_.cursor();
        ++number_;
        pending_ = end < in_.limit() ? end + 1 : end;
        pendingLines_ = end < in_.limit() ? 1 : 0;
        if (end > from && end[-1] == '\r') --end;
        line = std::string_view(from, static_cast<size_t>(end - from));
        return true;
    }
    // The number of the line next() gave last (the first is 1).
    uint32_t number() const { return number_; }
    // Takes the line next() gave last, line end and all: the input goes on
    // right after it (binary data after a text header).
    void release()
    {
        if (pending_) in_.advance(pending_, pendingLines_);
        pending_ = nullptr;
    }

private:
    InputSource& in_;
    const char* pending_ = nullptr;
    uint32_t pendingLines_ = 0;
    uint32_t number_ = 0;
};

inline bool isLineBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The text without the blanks at either end.
inline std::string_view trimmedLine(std::string_view text)
{
    while (!text.empty() && isLineBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isLineBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The next blank-separated word of text from at on (at moves past it); empty at the end.
inline std::string_view nextWord(std::string_view text, size_t& at)
{
    while (at < text.size() && isLineBlank(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !isLineBlank(text[at])) ++at;
    return text.substr(start, at - start);
}

// A word as a real number, read as scene numbers are (a leading '+' allowed);
// false when the whole word is no number.
inline bool wordToReal(std::string_view word, double& value)
{
    const std::string_view text = word.substr(!word.empty() && word[0] == '+' ? 1 : 0);
    // Digits or a point first: no "inf" or "nan", which scene text has not.
    const size_t lead = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= lead || !((text[lead] >= '0' && text[lead] <= '9') || text[lead] == '.')) return false;
    // The digit scanner loads eight bytes at a time: only inside the input
    // buffer, where the byte after a word is no digit, is that safe, so the
    // word is copied when it is short and the scanner takes it only whole.
    char copy[40];
    if (text.size() < sizeof copy - 8) {
        std::memcpy(copy, text.data(), text.size());
        std::memset(copy + text.size(), 0, 8);
        DigitScan scan = scanDigits(copy);
        if (scan.digits != 0 && scan.end == copy + text.size() && exactValue(scan, value)) return true;
    }
    // Everything else takes the full conversion, which must use the whole word.
    const char* begin = text.data();
    auto result = std::from_chars(begin, begin + text.size(), value, std::chars_format::general);
    if (result.ptr != begin + text.size()) return false;
    if (result.ec == std::errc::result_out_of_range) value = parseReal(text);
    else if (result.ec != std::errc()) return false;
    return true;
}

// A word as an integer (optional sign); false when it is none or beyond the range of long long.
inline bool wordToInteger(std::string_view word, long long& value)
{
    size_t skip = !word.empty() && word[0] == '+' ? 1 : 0;
    const char* begin = word.data() + skip;
    const char* end = word.data() + word.size();
    if (begin == end) return false;
    auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
}
