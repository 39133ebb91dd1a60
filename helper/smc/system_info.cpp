// Kernel strings to clean text; an unreadable value is the empty string, never an error.
#include "helper/smc/system_info.h"

#include "common/utf8.h"

namespace orrery::helper::system_info {

namespace {

std::string kernelText(const std::optional<std::string>& raw) {
    return raw ? kernelString(*raw) : std::string();
}

}  // namespace

std::string kernelString(std::string_view raw) {
    if (const auto zero = raw.find('\0'); zero != std::string_view::npos) raw = raw.substr(0, zero);
    return utf8::repaired(raw);
}

std::string model(const platform::KernelValues& kernel) { return kernelText(kernel.text("hw.model")); }

std::string cpuBrand(const platform::KernelValues& kernel) {
    return kernelText(kernel.text("machdep.cpu.brand_string"));
}

}  // namespace orrery::helper::system_info
