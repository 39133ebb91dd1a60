// Kernel strings: cut at the first zero byte, invalid UTF-8 replaced, unreadable values empty.
#include <gtest/gtest.h>

#include "helper/smc/system_info.h"
#include "platform/sim/kernel_values.h"

namespace orrery::helper::system_info {
namespace {

TEST(KernelString, CleansTheKernelText) {
    // The UTF-8 form of U+FFFD. A well begun but cut sequence gives one of them, so E2 80 becomes
    // one, while ED A0 80 gives three, because A0 may not follow ED and each byte is then replaced
    // on its own.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        // Built with an explicit length where a zero byte matters, because a plain literal would
        // end there. Literals are split after an escape such as \x80 when a hex digit follows, or
        // the B would join the escape.
        std::string raw;
        std::string expected;
    } cases[] = {
        {"terminated", std::string("MacBookPro17,1\0", 15), "MacBookPro17,1"},
        {"no zero byte", "Apple M1", "Apple M1"},
        {"text after the zero byte", std::string("Mac14,6\0junk", 12), "Mac14,6"},
        {"only a zero byte", std::string("\0", 1), ""},
        {"empty", "", ""},
        {"valid multi-byte", "Anna\xE2\x80\x99s \xF0\x9F\x8D\x8E", "Anna\xE2\x80\x99s \xF0\x9F\x8D\x8E"},
        {"lone continuation byte", "A\x80" "B", "A" + fffd + "B"},
        {"truncated sequence at the end", "Apple \xE2\x80", "Apple " + fffd},
        {"truncated sequence before ASCII", "\xE2\x80" "A", fffd + "A"},
        {"overlong two-byte form", "\xC0\x80", fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid byte", "\xFF", fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(kernelString(c.raw), c.expected) << c.name;
}

TEST(SystemInfo, ReadsModelAndBrandAndGivesEmptyWhenUnreadable) {
    sim::Machine machine;
    machine.sysctl = {{"hw.model", std::string("MacBookAir10,1")},
                      {"machdep.cpu.brand_string", std::int64_t{7}}};  // the wrong kind: unreadable
    sim::SimKernelValues kernel(machine);
    EXPECT_EQ(model(kernel), "MacBookAir10,1");
    EXPECT_EQ(cpuBrand(kernel), "");
    // A value that is not there at all reads the same as one of the wrong kind.
    sim::Machine empty;
    sim::SimKernelValues none(empty);
    EXPECT_EQ(model(none), "");
    EXPECT_EQ(cpuBrand(none), "");
}

}  // namespace
}  // namespace orrery::helper::system_info
