// Plain decimal numbers converted from a buffer: digits as one integer below
// 2^53 and one exact division by a power of ten, rounded as from_chars rounds.
#include "scene/number_scan.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "scene/parse.h"

namespace {

// Every power of ten up to 1e22 is a double without rounding.
constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr uint64_t tenTo[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Eight digit values, the first digit in the lowest byte, as one number.
inline uint64_t eightDigitValue(uint64_t v)
{
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

// Up to eight digits at p (eight readable bytes) into mantissa, at once:
// returns how many there were; 8 means the run may go on.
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

// Takes the run of digits at p into mantissa (mantissa * 10^k + run); returns
// k. The mantissa means something while the caller's count of digits stays
// within 19.
inline int takeDigits(const char*& p, const char* limit, uint64_t& mantissa)
{
    const char* start = p;
    while (limit - p >= 8) {
        if (takeEightDigits(p, mantissa) < 8) return static_cast<int>(p - start);
    }
    for (; p != limit && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    return static_cast<int>(p - start);
}

// The digits after a point into mantissa; returns their count, or -1 when
// there are more than fifteen.
inline int takeFraction(const char*& p, uint64_t& mantissa)
{
    for (int taken = 0; taken < 16; taken += 8) {
        int k = takeEightDigits(p, mantissa);
        if (k < 8) return taken + k;
    }
    return -1;
}

// The usual shape of a number: a sign, one to eight digits, then a point and
// up to fifteen digits. Null for anything else. Reads at most 27 bytes.
inline const char* leanNumber(const char* p, double& out)
{
    bool negative = *p == '-';
    p += negative;
    unsigned digit = static_cast<unsigned char>(*p) - '0';
    if (digit > 9) return nullptr;
    uint64_t mantissa = digit;
    const char* first = p++;
    while ((digit = static_cast<unsigned char>(*p) - '0') <= 9) {
        mantissa = mantissa * 10 + digit;
        if (++p - first > 8) return nullptr;
    }
    int fraction = 0;
    if (*p == '.') {
        ++p;
        fraction = takeFraction(p, mantissa);
        if (fraction < 0 || mantissa > (uint64_t{1} << 53)) return nullptr;
    }
    double value = static_cast<double>(mantissa) / powersOfTen[fraction];
    out = negative ? -value : value;
    return p;
}

}  // namespace

const char* readPlainNumber(const char* p, const char* limit, double& out)
{
    const char* start = p;
    if (!(isDigit(*p) || *p == '-' || *p == '.')) return nullptr;
    bool negative = *p == '-';
    p += negative;
    uint64_t mantissa = 0;
    int digits = takeDigits(p, limit, mantissa);
    int fraction = 0;
    if (p != limit && *p == '.') {
        ++p;
        fraction = takeDigits(p, limit, mantissa);
        digits += fraction;
    }
    if (digits == 0 || p == limit) return nullptr;
    if (digits <= 19 && mantissa <= (uint64_t{1} << 53) && fraction <= 22) {
        double v = static_cast<double>(mantissa) / powersOfTen[fraction];
        out = negative ? -v : v;
    } else {
        out = parseReal(std::string_view(start, static_cast<size_t>(p - start)));
    }
    return p;
}

const char* scanPlainVector(const char* p, char terminator, double value[3])
{
    // Most vectors are written one way: "<x, y, z>" or "<x,y,z>". Only that
    // is taken here, with as few steps as possible; all else goes elsewhere.
    double v[3];
    for (int k = 0; k < 3; ++k) {
        p += *p == ' ';
        p = leanNumber(p, v[k]);
        if (!p) return nullptr;
        char next = *p;
        if (k < 2) {
            if (next == ' ') next = *++p;
            if (next == ',') ++p;
            else if (*(p - 1) != ' ') return nullptr;
        } else {
            if (next == ' ') next = *++p;
            if (next != terminator) return nullptr;
        }
    }
    value[0] = v[0];
    value[1] = v[1];
    value[2] = v[2];
    return p + 1;
}
