// The hint that the first bytes of an input give: which compressed formats are
// told by their magic bytes, and what keeps each scene hint from misleading.
#include <gtest/gtest.h>

#include "scene/input_hint.h"

namespace {

TEST(InputHint, CompressedFormatsByMagicBytes)
{
    struct Case {
        std::string head;
        const char* format;  // null: not compressed data
    };
    const Case cases[] = {
        {std::string("\x1f\x8b\x08\0", 4), "gzip"},
        {std::string("\xfd" "7zXZ\0\0", 7), "xz"},
        {std::string("\x28\xb5\x2f\xfd\x04", 5), "zstd"},
        {"BZh91AY&SY", "bzip2"},
        {std::string("PK\x03\x04", 4), "zip"},
        {std::string("PK\x05\x06", 4), "zip"},
        {std::string("7z\xbc\xaf\x27\x1c", 6), "7z"},
        {std::string("\x04\x22\x4d\x18", 4), "lz4"},
        {"LZIP\x01", "lzip"},
        {std::string("\x1f\x9d\x90", 3), "compress"},
        {std::string("Rar!\x1a\x07\x00", 7), "rar"},
        {"BZh0", nullptr},
        {"BZh", nullptr},
        {std::string("\xfd" "7zXZ", 5), nullptr},  // cut short
        {"PK", nullptr},
        {" \x1f\x8b", nullptr},  // only at the very start
        {"mesh { }", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* format = unreadCompression(c.head);
        if (c.format) {
            ASSERT_NE(format, nullptr) << c.head;
            EXPECT_STREQ(format, c.format);
        } else {
            EXPECT_EQ(format, nullptr) << c.head;
        }
    }
}

TEST(InputHint, SceneHintsNeedTheWholeWordAndNoError)
{
    HintContext whole;
    whole.wholeInput = true;
    const std::string triangles = "triangle { <0,0,0> <1,0,0> <0,1,0> }";
    EXPECT_NE(inputHint(triangles, whole), "");
    // A head that ends inside a word does not show the word.
    HintContext cut;
    EXPECT_EQ(inputHint("// x\ntriang", cut), "");
    EXPECT_EQ(inputHint("triangle", cut), "");
    EXPECT_NE(inputHint("triangle", whole), "");
    // Words in comments and string literals do not count, nor longer words.
    EXPECT_EQ(inputHint("/* triangle */ \"triangle\" triangles my_triangle", whole), "");
    // A mesh block in view means the triangles belong to it.
    EXPECT_EQ(inputHint("mesh2 " + triangles, whole), "");
    // After an error, and with the option already given, nothing is hinted.
    HintContext failed = whole;
    failed.readFailed = true;
    EXPECT_EQ(inputHint(triangles, failed), "");
    HintContext withM = whole;
    withM.ignoreMeshKeyword = true;
    EXPECT_EQ(inputHint(triangles, withM), "");
    // Compressed data is named even after an error its bytes caused.
    EXPECT_NE(inputHint("BZh9", failed), "");
}

}  // namespace
