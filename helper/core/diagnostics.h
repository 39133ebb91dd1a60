// The helper's account of where its data come from: one fact per source (SMC driver, HID source,
// BlueZ, AAP sockets, usbmuxd), said on standard error when first known and again only when it
// changes, never per refresh; and the same facts as a dictionary for the diagnostics request,
// answered from the bus thread.
//
// The dictionary, by source name: "found" (boolean), "detail" (string: what was found, or what was
// looked for) and, for a missing source only, "fix" (string: what it means and what to do).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/data_sources.h"
#include "platform/ipc.h"

namespace orrery::helper {

inline constexpr const char* kSourceFoundKey = "found";
inline constexpr const char* kSourceDetailKey = "detail";
inline constexpr const char* kSourceFixKey = "fix";

// Pure: the line said for one source, without the program's name and the newline.
// "smc: found: applesmc driver…", or "aap: not found (looked for…): fix text".
[[nodiscard]] std::string sourceLine(const std::string& source, const platform::SourceFact& fact);
// Pure: the facts as the diagnostics request answers them.
[[nodiscard]] platform::ReplyDictionary sourcesDictionary(const platform::SourceFacts& facts);

class SourceDiagnostics {
public:
    using Say = std::function<void(const std::string& line)>;
    // `say` is given each line to write (the program writes it to standard error).
    explicit SourceDiagnostics(Say say);
    SourceDiagnostics(const SourceDiagnostics&) = delete;
    SourceDiagnostics& operator=(const SourceDiagnostics&) = delete;

    // Takes the facts of the sources given (others keep theirs) and says each one that is new or
    // differs from what was said. Call on the main thread.
    void update(const platform::SourceFacts& facts);

    // Thread-safe: the facts as a dictionary, as they stand.
    [[nodiscard]] std::shared_ptr<const platform::ReplyDictionary> dictionary() const;

private:
    Say say_;
    platform::SourceFacts facts_;
    mutable std::mutex mutex_;
    std::shared_ptr<const platform::ReplyDictionary> dictionary_;
};

}  // namespace orrery::helper
