// Any bytes given to the report parser must give a device map without crashing, hanging or
// tripping a sanitizer, and every entry it returns must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper/bluetooth/profiler_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const orrery::DeviceMap devices = orrery::helper::ProfilerReport::parse(bytes);
    for (const auto& [key, entry] : devices) {
        // A device is only reported with at least one level, each an integer.
        if (entry.empty() || entry.size() > 4) std::abort();
        for (const auto& [field, value] : entry)
            if (!value.isInteger()) std::abort();
        for (char c : key)
            if (c == ':' || (c >= 'A' && c <= 'Z')) std::abort();
    }
    return 0;
}
