// Fuzzes SMC value decoding and the parsers of the SMC drivers' sysfs and device-tree files. The
// first byte picks the target. Besides the sanitizers, it checks that a reading the hwmon view
// accepts decodes back to exactly what the driver showed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "helper/smc/smc.h"
#include "platform/linux/smc_client.h"
#include "platform/linux/sysfs.h"

using namespace orrery;
using namespace orrery::platform::smc_linux;
namespace sysfs = orrery::platform::sysfs;

namespace {

// Four-character type codes, padded with a space where shorter, as in "flt ". The padding belongs
// to the code, and fuzzDecoding compares against it.
constexpr const char* kTypes[] = {"ui8 ", "ui16", "ui32", "flt ", "fp1f", "fp4c", "fp5b", "fp6a", "fp79", "fp88",
                                  "fpa6", "fpc4", "fpe2", "sp1e", "sp3c", "sp4b", "sp5a", "sp69", "sp78", "sp87",
                                  "sp96", "spb4", "spf0", "si16", "ch8*", "{jst", "hex_", "ioft"};

// Traps on a broken expectation, so the fuzzer records a crash. Unlike assert, it stays active in
// builds that define NDEBUG.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Input layout: a selector, four type characters when the selector is 0xC0 or more, a size byte,
// then the value's bytes. Selector 30 gives 30 % 28 = 2, so "ui32".
void fuzzDecoding(std::string_view in) {
    if (in.size() < 2) return;
    helper::SmcValue value;
    value.key = "TC0P";
    const auto selector = static_cast<std::uint8_t>(in[0]);
    if (selector < 0xC0) {
        value.dataType = kTypes[selector % std::size(kTypes)];
        in.remove_prefix(1);
    } else {
        // The selector and four type characters must be present, so substr yields a full code.
        if (in.size() < 5) return;
        value.dataType = std::string(in.substr(1, 4));
        in.remove_prefix(5);
    }
    if (in.empty()) return;
    value.dataSize = static_cast<std::uint8_t>(in[0]);  // any size 0-255; only 32 bytes exist
    in.remove_prefix(1);
    // The copy stops at the shorter of input and array, so the claimed size may exceed the bytes
    // supplied.
    std::memcpy(value.bytes.data(), in.data(), std::min(in.size(), value.bytes.size()));
    const auto decoded = value.decodedValue();
    // "flt " is exempt because its bits can spell NaN, infinity or a negative number. Other types
    // must decode to a finite, non-negative value or to nothing.
    if (decoded && value.dataType != "flt ") check(std::isfinite(*decoded) && *decoded >= 0);
    if (value.dataSize == 0) check(!decoded);
}

void fuzzEncoding(std::string_view in) {
    if (in.empty()) return;
    const auto encoding = static_cast<Encoding>(static_cast<std::uint8_t>(in[0]) % 4);
    in.remove_prefix(1);
    const auto bytes = encodeReading(encoding, in);
    // Refusing a text is a valid outcome; only accepted readings are checked further.
    if (!bytes) return;
    check(bytes->size() == encodedSize(encoding));
    helper::SmcValue value;
    value.dataType = std::string(encodedType(encoding));
    value.dataSize = static_cast<std::uint32_t>(bytes->size());
    // Relies on encodedSize fitting within value.bytes.
    std::copy(bytes->begin(), bytes->end(), value.bytes.begin());
    // Parses the same text again as the reference, so whatever encodeReading accepts must also be
    // an integer here.
    const auto shown = sysfs::parseInteger(in);
    check(shown.has_value());
    const auto decoded = value.decodedValue();
    switch (encoding) {
    case Encoding::sp78FromMillidegrees:
        // Negative readings decode to nothing, as the controller's would.
        if (*shown < 0) check(!decoded);
        else check(decoded && *decoded * 1000.0 == static_cast<double>(*shown));
        break;
    case Encoding::fpe2FromRpm:
        check(decoded && *decoded == static_cast<double>(*shown));
        break;
    case Encoding::fltFromMillidegrees: {
        // 2^31 to 2^32 - 1 is a negative reading that the driver printed unsigned.
        const bool wrapped = *shown >= 2147483648LL && *shown <= 4294967295LL;
        // Undoes the wrap: 4294962296 - 4294967296 = -5000, or -5 degrees.
        const double millidegrees = static_cast<double>(wrapped ? *shown - 4294967296LL : *shown);
        // Both sides are rounded to float, since a quotient such as 45300 / 1000 has no exact
        // binary form.
        check(decoded && static_cast<float>(*decoded) == static_cast<float>(millidegrees / 1000.0));
        break;
    }
    case Encoding::fltFromRpm:
        // Above 2^24 a float skips integers: 16777217 becomes 16777216, so the expected value is
        // rounded alike.
        check(decoded && *decoded == static_cast<double>(static_cast<float>(*shown)));
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
    case 0: fuzzDecoding(in); break;
    case 1: fuzzEncoding(in); break;
    case 2: if (auto v = sysfs::parseInteger(in)) check(!in.empty()); break;
    case 3: if (auto s = parseFourCharacters(in)) check(s->size() == 4); break;
    case 4: if (auto s = sysfs::parseLine(in)) check(!s->empty() && s->size() <= in.size()); break;
    // Exactly one byte, the terminator, may be dropped: five bytes give four characters.
    case 5: if (auto s = sysfs::parseDeviceTreeString(in)) check(s->size() + 1 == in.size()); break;
    case 6: if (auto s = parseDeviceTreeKey(in)) check(s->size() == 4 && helper::keyCode(*s).has_value()); break;
    // Two parsers share this input. A key that converts to a code must convert back to the
    // identical text.
    case 7: {
        if (auto n = parseChannelFileName(in, "temp", "_label")) check(*n >= 1 && *n <= 9999);
        if (auto code = helper::keyCode(in)) check(helper::keyString(*code) == in);
        break;
    }
    }
    return 0;
}
