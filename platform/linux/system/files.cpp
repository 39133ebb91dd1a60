#include "platform/files.h"

#include <fstream>

namespace orrery::platform {

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        if (bytes.size() + n > maxBytes) return std::nullopt;
        bytes.append(chunk, n);
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace orrery::platform
