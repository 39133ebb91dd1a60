// Fuzzes the parsers of the small files the programs read: the watch battery file the helper
// reads back, a bundle's Info.plist, and the simulated machine file. The first byte picks the
// parser; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/bluetooth/watch_file_parse.h"
#include "platform/bundle.h"
#include "platform/sim/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        if (auto devices = orrery::helper::parseWatchFile(text)) {
            for (const auto& [key, entry] : *devices) (void)entry.size();
        }
        break;
    }
    case 1: (void)orrery::platform::parseInfoPlist(text); break;
    case 2: (void)orrery::sim::parseMachine(text, "fuzz.json"); break;
    }
    return 0;
}
