#include "platform/process_platform.h"

namespace orrery::platform {

// The real machine needs no preparation: each service opens what it needs when it is used.
std::optional<std::string> preparePlatform() { return std::nullopt; }

}  // namespace orrery::platform
