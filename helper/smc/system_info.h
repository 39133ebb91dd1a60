// The machine's model identifier and processor brand string, as the kernel reports them.
//
// A value that cannot be read is the empty string; the text is cut at its first zero byte and any
// byte sequence that is not valid UTF-8 becomes U+FFFD, so the result is always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel_values.h"

namespace orrery::helper::system_info {

// "hw.model", for example "MacBookPro17,1".
[[nodiscard]] std::string model(const platform::KernelValues& kernel);
// "machdep.cpu.brand_string", for example "Apple M1 Pro".
[[nodiscard]] std::string cpuBrand(const platform::KernelValues& kernel);

// A kernel text value as a string: up to the first zero byte (all of it when there is none),
// decoded as UTF-8 with each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string kernelString(std::string_view raw);

}  // namespace orrery::helper::system_info
