// The fixed tables that name SMC temperature keys, one per kind of machine, and the per-core key
// lists of Apple-silicon processors.
//
// Lookups are exact and case-sensitive; a key of any length other than four is in no table. Each
// table is built once, on first use, and never changes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orrery::helper {

// SMC key (or HID code) to display name.
using SmcKeyTable = std::map<std::string, std::string, std::less<>>;

namespace smc_key_tables {

// Every Apple-silicon machine: battery, palm rest, charger, power supply, wireless, SSD, airflow
// and Thunderbolt sensors (36 keys).
[[nodiscard]] const SmcKeyTable& appleSiliconCommonTable();
// Apple-silicon machines after the first generation: cores, GPU, memory, SoC (111 keys).
[[nodiscard]] const SmcKeyTable& appleSiliconSoCTable();
// Intel machines (147 keys).
[[nodiscard]] const SmcKeyTable& intelTable();

// The efficiency-core ("Core Efficiency n") keys of appleSiliconSoCTable.
[[nodiscard]] bool isEfficiencyCoreKey(std::string_view key);
// The performance-core ("Core Performance n") keys of appleSiliconSoCTable.
[[nodiscard]] bool isPerformanceCoreKey(std::string_view key);

}  // namespace smc_key_tables

}  // namespace orrery::helper
