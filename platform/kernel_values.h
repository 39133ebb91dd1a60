// Named values that the kernel reports about the machine: the model identifier ("hw.model"), the
// processor brand string ("machdep.cpu.brand_string") and the logical CPU counts of the performance
// ("hw.perflevel0.logicalcpu") and efficiency ("hw.perflevel1.logicalcpu") levels.
//
// A value that the machine does not have, or that cannot be read, is absent; callers pick their
// defaults. Text comes back as the kernel holds it: it may end with a zero byte and is not checked
// for valid UTF-8 (the caller cleans it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orrery::platform {

class KernelValues {
public:
    virtual ~KernelValues() = default;

    // A text value by name, as raw bytes.
    [[nodiscard]] virtual std::optional<std::string> text(std::string_view name) const = 0;
    // An integer value by name.
    [[nodiscard]] virtual std::optional<std::int64_t> integer(std::string_view name) const = 0;
};

// The kernel values of the platform the program was built with.
std::unique_ptr<KernelValues> makeKernelValues();

}  // namespace orrery::platform
