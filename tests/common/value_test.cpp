// Values keep their kind on every path, and print as JSON with their kind visible.
#include <gtest/gtest.h>

#include "common/device_key.h"
#include "common/value.h"

namespace orrery {
namespace {

TEST(Value, EveryConstructionKeepsItsKind) {
    EXPECT_TRUE(Value(1200).isInteger());
    EXPECT_TRUE(Value(1200LL).isInteger());
    EXPECT_TRUE(Value(48.0).isDouble());
    EXPECT_TRUE(Value(true).isBoolean());
    // A literal decays to a pointer, and C++ prefers pointer to bool over a conversion to a string
    // class, so without care this text would become true.
    EXPECT_TRUE(Value("celcius").isString());
    EXPECT_TRUE(Value(std::string_view("x")).isString());
    EXPECT_NE(Value(1), Value(1.0)) << "an integer never equals a double";
    EXPECT_NE(Value(1), Value(true)) << "nor a boolean";
    // Without these exclusions a char could pass as an integer and a pointer as a boolean.
    static_assert(!std::is_constructible_v<Value, char>);
    static_assert(!std::is_constructible_v<Value, unsigned long>);
    static_assert(!std::is_constructible_v<Value, const int*>);
}

// A whole double keeps its ".0", so 48.0 cannot be read as the integer 48, and quotes set text
// apart from numbers and booleans.
TEST(Value, DisplayTextShowsTheKind) {
    const std::pair<Value, const char*> cases[] = {
        {Value(1200), "1200"},       {Value(48.0), "48.0"},   {Value(30.0), "30.0"},
        {Value(32.09765625), "32.09765625"}, {Value(0.1), "0.1"}, {Value(1e300), "1e+300"},
        {Value(-127), "-127"},       {Value(false), "false"}, {Value("a\"b\n"), "\"a\\\"b\\n\""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(toDisplayString(value), text);
}

// Text that is no address goes through the same two replacements, and a finished key comes out
// unchanged.
TEST(DeviceKey, LowerCaseWithHyphens) {
    EXPECT_EQ(deviceKey("5C:1D:D9:3A:7B:20"), "5c-1d-d9-3a-7b-20");
    EXPECT_EQ(deviceKey("aa-bb"), "aa-bb");
    EXPECT_EQ(deviceKey("REDACTED"), "redacted");
    EXPECT_EQ(deviceKey(""), "");
}

}  // namespace
}  // namespace orrery
