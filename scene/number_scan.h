// The one digit scanner of the readers that convert numbers straight from the
// input buffer, and the one rule for when its digits give the value directly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A number in the tokenizer's spelling: an optional '-', digits with at most
// one point among them, then an optional exponent ('e' or 'E', an optional
// sign, at least one digit; without a digit after it the letter is not part
// of the scan). Where the tokenizer would read on past the end (a point or an
// exponent letter there) is for the caller to check.
struct DigitScan {
    uint64_t mantissa = 0;      // the digits as one integer, the point left out
    size_t digits = 0;          // before and after the point; 0: no number here
    size_t fractionDigits = 0;  // after the point
    int exponent = 0;           // as written, held at +-100000 beyond that
    const char* end = nullptr;  // the first byte after the number
    bool negative = false;
    bool tooManyDigits = false;  // more than 19 digits: mantissa has wrapped
};

namespace digit_scan_detail {

// Every power of ten up to 1e22 is a double without rounding.
inline constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr uint64_t tenTo[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Eight digit values, the first digit in the lowest byte, as one number.
inline uint64_t eightDigitValue(uint64_t v)
{
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

// Up to eight digits at p into mantissa (mantissa * 10^k + their value, k
// their count), p moved past them; returns k. Loads the eight bytes at p.
inline int takeEightDigits(const char*& p, uint64_t& mantissa)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    uint64_t d = v ^ 0x3030303030303030ull;
    // High bit of a byte set where it is no digit; a carry only reaches
    // bytes after the first such byte, which are not used.
    uint64_t stop = ((d + 0x7676767676767676ull) | d) & 0x8080808080808080ull;
    int k = stop == 0 ? 8 : __builtin_ctzll(stop) >> 3;
    if (k == 8) {
        mantissa = mantissa * 100000000 + eightDigitValue(d);
    } else if (k != 0) {
        mantissa = mantissa * tenTo[k] + eightDigitValue(d << (64 - 8 * k));
    }
    p += k;
    return k;
}

// A whole run of digits; returns its length.
inline size_t takeDigitRun(const char*& p, uint64_t& mantissa)
{
    const char* start = p;
    while (takeEightDigits(p, mantissa) == 8) {
    }
    return static_cast<size_t>(p - start);
}

}  // namespace digit_scan_detail

// Scans the number at p. The text must end in a byte that is no digit, point,
// sign or exponent letter (the input buffer's sentinel), with 7 more readable
// bytes after it: the scan loads eight bytes at a time and stops there.
[[gnu::always_inline]] inline DigitScan scanDigits(const char* p)
{
    using namespace digit_scan_detail;
    DigitScan s;
    s.negative = *p == '-';
    p += s.negative;
    // Whole parts are mostly a digit or two: taken a byte at a time.
    const char* first = p;
    for (unsigned digit; (digit = static_cast<unsigned char>(*p) - '0') <= 9; ++p)
        s.mantissa = s.mantissa * 10 + digit;
    s.digits = static_cast<size_t>(p - first);
    if (*p == '.') {
        ++p;
        s.fractionDigits = takeDigitRun(p, s.mantissa);
        s.digits += s.fractionDigits;
    }
    if ((*p | 0x20) == 'e' && s.digits != 0) {
        const char* q = p + 1;
        bool negativeExponent = *q == '-';
        q += *q == '-' || *q == '+';
        unsigned digit = static_cast<unsigned char>(*q) - '0';
        if (digit <= 9) {
            int exponent = 0;
            do {
                exponent = std::min(exponent * 10 + static_cast<int>(digit), 100000);
                digit = static_cast<unsigned char>(*++q) - '0';
            } while (digit <= 9);
            s.exponent = negativeExponent ? -exponent : exponent;
            p = q;
        }
    }
    s.end = p;
    s.tooManyDigits = s.digits > 19;
    return s;
}

// The value of a scan when it takes one correctly rounded operation on exact
// doubles: a mantissa of at most 2^53 (and at most 19 digits, so that it has
// not wrapped) scaled by a power of ten within 10^+-22. That is the value the
// full conversion gives; false otherwise, and the caller then uses that.
inline bool exactValue(const DigitScan& s, double& out)
{
    using digit_scan_detail::powersOfTen;
    if (s.tooManyDigits || s.mantissa > (uint64_t{1} << 53)) return false;
    const int64_t scale = s.exponent - static_cast<int64_t>(s.fractionDigits);
    if (scale < -22 || scale > 22) return false;
    double m = static_cast<double>(s.mantissa);
    double v = scale < 0 ? m / powersOfTen[-scale] : m * powersOfTen[scale];
    out = s.negative ? -v : v;
    return true;
}
