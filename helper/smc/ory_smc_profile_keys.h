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

namespace orrery {

// SMC key to display name.
using SMCKeyTable = std::map<std::string, std::string, std::less<>>;

struct ORY_SMCProfileKeys {
    // Every Apple-silicon machine: battery, palm rest, charger, power supply, wireless, SSD, airflow
    // and Thunderbolt sensors (36 keys).
    static const SMCKeyTable& appleSiliconCommonTable();
    // Apple-silicon machines after the first generation: cores, GPU, memory, SoC (111 keys).
    static const SMCKeyTable& appleSiliconSoCTable();
    // Intel machines (147 keys).
    static const SMCKeyTable& intelTable();
};

// A table as the collectors take it: an operation returning it.
using SMCKeyTableSource = const SMCKeyTable& (*)();

// The efficiency-core ("Core Efficiency n") keys of appleSiliconSoCTable.
[[nodiscard]] bool isEfficiencyCoreKey(std::string_view key);
// The performance-core ("Core Performance n") keys of appleSiliconSoCTable.
[[nodiscard]] bool isPerformanceCoreKey(std::string_view key);

}  // namespace orrery
