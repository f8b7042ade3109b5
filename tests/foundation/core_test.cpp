/*
 * Checks the core text helpers by feeding them literal inputs and comparing exact results: UUID
 * reading and printing, UTF-8 validity and repair, offsets between UTF-8 and UTF-16, white space,
 * and the two base64 alphabets. The tests share no state and can run in any order. Inputs are
 * often given as byte escapes, because the cases that matter are malformed or cut-short sequences.
 * Where a pair of functions undo each other, both directions are checked on the same data.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/uuid.hpp"

namespace {

TEST(UuidTest, FourTextFormsReadTheSameId) {
    const char* forms[] = {
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "urn:Uuid:67E55044-10b1-426f-9247-bb680e5fe0c8",
    };
    // Case may vary in the digits and in the URN prefix, yet the printed form must be lower case
    // with hyphens and no braces or prefix.
    for (const char* form : forms) {
        auto id = core::Uuid::parse(form);
        ASSERT_TRUE(id.has_value()) << form << ": " << id.error();
        EXPECT_EQ(id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << form;
    }
}

TEST(UuidTest, MalformedTextsFail) {
    const char* bad[] = {
        "",
        "67e55044-10b1-426f-9247-bb680e5fe0c",     // 35 characters
        "67e550441-0b1-426f-9247-bb680e5fe0c8",    // first hyphen one place late
        "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not a hex digit
        "(67e55044-10b1-426f-9247-bb680e5fe0c8)",  // wrong braces
        "urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e55044_10b1_426f_9247_bb680e5fe0c8",
        "67e5504410b1426f9247bb680e5fe0c+",
    };
    for (const char* text : bad) EXPECT_FALSE(core::Uuid::parse(text).has_value()) << text;
}

TEST(UuidTest, RandomIsVersionFourAndDistinct) {
    auto a = core::Uuid::random(), b = core::Uuid::random();
    EXPECT_NE(a, b);
    std::string s = a.to_string();
    EXPECT_EQ(s.size(), 36u);
    // The text groups are 8-4-4-4-12 digits, so the third group starts at 8+1+4+1 = 14 with the
    // version, and the fourth at 14+4+1 = 19 with the variant. The variant's top two bits are 10,
    // which leaves only 8, 9, a or b.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
    EXPECT_EQ(core::Uuid::parse(s).value(), a);
}

TEST(TextTest, Utf8ValidityAndTruncation) {
    EXPECT_TRUE(core::is_valid_utf8("登录已过期，请重新登录"));
    EXPECT_FALSE(core::is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(core::is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(core::is_valid_utf8("\xe4\xb8"));          // cut short
    // Each byte that starts no sequence becomes one U+FFFD; whole characters stay.
    EXPECT_EQ(core::to_valid_utf8("课\xe4\xb8件\xc0\xaf.pdf"), "课\xEF\xBF\xBD\xEF\xBF\xBD件\xEF\xBF\xBD\xEF\xBF\xBD.pdf");
    // The limit counts characters, not bytes: three of these characters take nine bytes.
    EXPECT_EQ(core::truncate_chars("没有此操作权限", 3), "没有此");
    EXPECT_EQ(core::truncate_chars("abc", 5), "abc");
}

// "a", "é" (2 bytes), "中" (3), "😀" (4 bytes, a surrogate pair), then a stray byte.
TEST(TextTest, Utf16OffsetsCountAFourByteCharacterAsTwoUnits) {
    const std::string_view text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xff";
    // Indexed by UTF-16 unit, with a last entry for the end. Units 3 and 4 are the two halves of
    // the four-byte character, so both give byte 6; the stray byte at 10 is one unit, and 11 is
    // the text's size.
    EXPECT_EQ(core::utf16_to_utf8_offsets(text), (std::vector<std::size_t>{0, 1, 3, 6, 6, 10, 11}));
    struct Case {
        std::size_t bytes, units;
    };
    // These pairs all lie on character boundaries, the only places where the two conversions are
    // exact inverses.
    for (auto [bytes, units] : {Case{0, 0}, Case{1, 1}, Case{3, 2}, Case{6, 3}, Case{10, 5}, Case{11, 6}}) {
        EXPECT_EQ(core::utf16_offset(text, bytes), units) << bytes;
        EXPECT_EQ(core::utf8_offset_of_utf16(text, units), bytes) << units;
    }
    // Inside a character: the character counts whole.
    EXPECT_EQ(core::utf16_offset(text, 7), 5u);
    EXPECT_EQ(core::utf8_offset_of_utf16(text, 4), 10u);
    // A unit offset past the end gives the text's size.
    EXPECT_EQ(core::utf8_offset_of_utf16(text, 99), text.size());
    // A character cut short at the end is one unit.
    EXPECT_EQ(core::utf16_to_utf8_offsets("\xf0\x9f"), (std::vector<std::size_t>{0, 2}));
}

TEST(TextTest, WhiteSpaceIsUnicodesAndTrimsBothEnds) {
    for (std::string_view space : {" ", "\t", "\n", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80",
                                   "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"}) {
        EXPECT_EQ(core::white_space_length(space, 0), space.size()) << space;
        EXPECT_EQ(core::trim_white_space(std::string(space) + "x" + std::string(space) + "y" + std::string(space)),
                  std::string("x") + std::string(space) + "y");
    }
    // Zero-width space, a CJK letter, a stray continuation byte and a cut-short space are not white space.
    for (std::string_view other : {"\xe2\x80\x8b", "\xe4\xb8\xad", "\x80", "\xe3\x80"})
        EXPECT_EQ(core::white_space_length(other, 0), 0u) << other;
    // The ideographic and plain spaces go; the cut-short sequence at the end stays, though it
    // begins like an ideographic space.
    EXPECT_EQ(core::trim_white_space("\xe3\x80\x80 \xe2\x80\x8b\xe3\x80"), "\xe2\x80\x8b\xe3\x80");
    EXPECT_EQ(core::trim_white_space(" \xe3\x80\x80 "), "");
}

}  // namespace

#include "core/base64.hpp"

namespace {

TEST(Base64Test, BothAlphabetsRoundTripAndRefuseNonCanonicalText) {
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                              std::string("\xfb\xff\x00", 3), std::string("登录")}) {
        // The padded decoder refuses empty text, so empty bytes fall back to "?"; the URL decoder
        // accepts it and returns empty bytes.
        EXPECT_EQ(core::base64_decode(core::base64_encode(bytes)).value_or("?"), bytes.empty() ? "?" : bytes);
        EXPECT_EQ(core::base64url_decode(core::base64url_encode(bytes)).value(), bytes);
    }
    EXPECT_EQ(core::base64_encode("fo"), "Zm8=");
    // The bits 11111011 11111111 split into 62, 63 and 60 (four bits plus two zero bits), which
    // are '+', '/' and '8'. The URL alphabet changes the first two and drops the padding.
    EXPECT_EQ(core::base64_encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(core::base64url_encode("\xfb\xff"), "-_8");
    // "Zm9=" has the right length and padding, but its '9' (61, binary 111101) leaves non-zero
    // bits after the second byte, so a second spelling of "fo" is refused.
    for (const char* bad : {"", "Zm8", "Zm9=", "Z===", "Zm=8", "Zm8=Zm8=", "-_8=", "Zm 8="})
        EXPECT_FALSE(core::base64_decode(bad).has_value()) << bad;
    // A single character carries six bits, too few for a byte.
    for (const char* bad : {"Q", "-_9", "+/8", "QQ=="}) EXPECT_FALSE(core::base64url_decode(bad).has_value()) << bad;
}

}  // namespace
