// Files for tests: the whole text of a small file. (A folder for one test: temporary_folder.h.)
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orrery::test {

// The file's bytes; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace orrery::test
