// Fuzzes the desktop-entry reader with any bytes: an entry is taken whole or refused, never read
// past its end. What is taken is read further the way the login items read it (booleans, lists,
// the Exec line), and an Exec line that is read is written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orrery::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entry = parseDesktopEntry(text);
    if (!entry) return 0;
    (void)entry->boolean("Hidden");
    (void)entry->stringList("OnlyShowIn");
    (void)entry->stringList("NotShowIn");
    const auto exec = entry->string("Exec");
    if (!exec) return 0;
    const auto arguments = parseExec(*exec);
    if (!arguments) return 0;
    // Quoting the program again gives a line that reads back as that program.
    if (const auto quoted = quoteExecArgument(arguments->front())) {
        const auto again = parseExec(*quoted);
        if (!again || again->size() != 1 || again->front() != arguments->front()) std::abort();
    }
    return 0;
}
