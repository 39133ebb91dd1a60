/*
 * Looks a name up in the machine's sysctl map and answers only when the stored kind is the one
 * asked for.
 */
#include "platform/sim/kernel_values.h"

namespace orrery::sim {

std::optional<std::string> SimKernelValues::text(std::string_view name) const {
    auto it = machine_.sysctl.find(std::string(name));
    if (it == machine_.sysctl.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<std::int64_t> SimKernelValues::integer(std::string_view name) const {
    auto it = machine_.sysctl.find(std::string(name));
    if (it == machine_.sysctl.end()) return std::nullopt;
    // A number stored as a string, such as "8", is not converted.
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    return std::nullopt;
}

}  // namespace orrery::sim
