// Files for tests: writing a small file, and reading one whole. (A folder for one test:
// temporary_folder.h.)
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace orrery::test {

// Writes `text` to `file`, creating its folders; then gives it `perms` when they are given.
inline void writeText(const std::filesystem::path& file, std::string_view text,
                      std::optional<std::filesystem::perms> perms = std::nullopt) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (perms) std::filesystem::permissions(file, *perms);
}

// The file's bytes; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's bytes; absent when it cannot be opened (a missing file, not an empty one).
inline std::optional<std::string> readTextIfPresent(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orrery::test
