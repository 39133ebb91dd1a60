// Outside text: which strings are well-formed, how ill-formed ones are repaired (one U+FFFD per
// maximal ill-formed subpart), and which characters a D-Bus string cannot carry.
#include <gtest/gtest.h>

#include "common/utf8.h"

namespace orrery::test {
namespace {

constexpr std::string_view R = utf8::kReplacement;

// Joins pieces so that an expected text can name R between ordinary characters.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) s += p;
    return s;
}

// A subpart is as long as the bytes could still begin a valid character. E2 82 could, so the pair
// gives one R; E0 must be followed by A0 to BF, so in E0 80 AF no byte joins the next and three
// come out.
TEST(Utf8, RepairReplacesEachMaximalIllFormedSubpartAndKeepsTheRest) {
    struct Case {
        const char* what;
        std::string in;
        std::string repaired;
    };
    // A \x escape takes in every hex digit after it, so a literal is split where the text goes on
    // with one, as before the A of the truncated case.
    const Case cases[] = {
        {"ASCII", "Fan 1", "Fan 1"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA7", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA7"},
        {"a lone continuation byte", "a\x80z", cat({"a", R, "z"})},
        {"an overlong slash", "\xC0\xAF", cat({R, R})},
        {"an overlong three-byte form", "\xE0\x80\xAF", cat({R, R, R})},
        {"a surrogate", "\xED\xA0\x80", cat({R, R, R})},
        {"above U+10FFFF", "\xF4\x90\x80\x80", cat({R, R, R, R})},
        {"a truncated sequence is one subpart", "x\xE2\x82", cat({"x", R})},
        {"a truncated sequence before a valid one", "\xF0\x9F\x8E" "A", cat({R, "A"})},
        {"0xFF and 0xFE never occur", "\xFF\xFE", cat({R, R})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::repaired(c.in), c.repaired) << c.what;
        // Repair must leave valid text untouched and change ill-formed text, so comparing input
        // with expected output also tells what isValid has to answer.
        EXPECT_EQ(utf8::isValid(c.in), c.in == c.repaired) << c.what;
        EXPECT_TRUE(utf8::isValid(utf8::repaired(c.in))) << c.what;
    }
}

// The noncharacters tested are in U+FDD0 to U+FDEF and at the end of a plane; U+FDCF and U+FDF0
// lie just outside that block and must survive. The NUL case passes a length because a plain
// literal would end at the NUL.
TEST(Utf8, DbusFormReplacesNulAndNoncharactersButKeepsOtherCharacters) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"U+FFFE", "Bob\xEF\xBF\xBE" "s phone", cat({"Bob", R, "s phone"})},
        {"U+FFFF", "\xEF\xBF\xBF", std::string(R)},
        {"U+FDD0 and U+FDEF", "\xEF\xB7\x90\xEF\xB7\xAF", cat({R, R})},
        {"U+1FFFE", "\xF0\x9F\xBF\xBE", std::string(R)},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", std::string(R)},
        {"a lone surrogate", "a\xED\xB0\x80", cat({"a", R, R, R})},
        {"NUL", std::string("a\0b", 3), cat({"a", R, "b"})},
        {"U+FDCF and U+FDF0 are characters", "\xEF\xB7\x8F\xEF\xB7\xB0", "\xEF\xB7\x8F\xEF\xB7\xB0"},
        {"U+FFFD itself", std::string(R), std::string(R)},
        {"right-to-left mark", "\xE2\x80\x8F" "AirPods", "\xE2\x80\x8F" "AirPods"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::forDbus(c.in), c.out) << c.what;
        EXPECT_EQ(utf8::forDbus(c.out), c.out) << c.what << ": what it gives is left as it is";
    }
}

}  // namespace
}  // namespace orrery::test
