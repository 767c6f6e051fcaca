// Doubles written by the output buffer against "%.12g" from printf, on values
// of every magnitude and length, since the fast layout must match it exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "scene/text_io.h"

namespace {

std::string printed(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", v);
    return text;
}

std::string written(double v)
{
    char text[64];
    return std::string(text, formatNumber(text, v));
}

TEST(NumberFormat, MatchesPrintf)
{
    TextOutput out;  // the stream operator goes through the same function
    out << 0.1 << ' ' << -2.5e-300;
    EXPECT_EQ(out.text(), "0.1 -2.5e-300");

    const double fixed[] = {0.0, -0.0, 1, -1, 10, 0.1, 0.0001, 0.00001, 1e-5, 123456789012.0,
                            1234567890123.0, 999999999999.0, 999999999999.5, 0.000123456789012,
                            1.0 / 3, 2.0 / 3, 1e300, -1e-300, 5e-324, 1.7976931348623157e308,
                            1e100, 1e21, 1e22, 100000000000000, 6.123233995736766e-17,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::nan(""), 2.5, -0.125, 0.30000000000000004, 12.5, 1e11, 1e12};
    for (double v : fixed) EXPECT_EQ(written(v), printed(v)) << v;
    // Around the powers of ten, where the decimal exponent, the notation and
    // the number of digits change.
    for (int e = -6; e <= 13; ++e) {
        for (double base : {1.0, 9.99999999999, 9.999999999995, 9.9999999999949, 5.0, 1.00000000001}) {
            double v = base * std::pow(10.0, e);
            for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 1e300), -v})
                EXPECT_EQ(written(w), printed(w)) << w;
        }
    }

    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        double v;
        if (i % 3 == 0) {
            uint64_t bits = random();
            std::memcpy(&v, &bits, sizeof v);
            if (std::isnan(v)) continue;
        } else {
            // Short decimals, as models hold them, at every magnitude.
            int digits = static_cast<int>(random() % 12) + 1;
            char text[64];
            std::snprintf(text, sizeof text, "%.*e", digits - 1,
                          std::uniform_real_distribution<double>(-10, 10)(random) *
                              std::pow(10.0, static_cast<int>(random() % 40) - 20));
            v = std::strtod(text, nullptr);
        }
        ASSERT_EQ(written(v), printed(v)) << v;
    }
}

TEST(NumberFormat, IntegersAtEveryLength)
{
    TextOutput out;
    std::string expected;
    for (uint64_t v = 1, i = 0; i < 20; ++i, v *= 10) {
        for (uint64_t w : {v - 1, v, v + 1, 2 * v - 1}) {
            out << w << ' ';
            expected += std::to_string(w) + ' ';
        }
    }
    out << std::numeric_limits<uint64_t>::max() << ' ' << std::numeric_limits<uint32_t>::max();
    expected += std::to_string(std::numeric_limits<uint64_t>::max()) + ' ' +
                std::to_string(std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(out.text(), expected);
}

}  // namespace
