/*
 * Reads string values from an application bundle's Info.plist and converts between a bundle's
 * directory and the executable inside it. Every lookup goes through infoString, which reads and
 * parses the whole file again, so a changed file shows at the next call. Failures at any stage
 * come back as an empty optional.
 */
#include "platform/bundle.h"

#include <plist/plist.h>

#include "platform/files.h"
#include "platform/linux/system/plist_text.h"

#include <system_error>

namespace orrery::platform {

// An Info.plist is a few hundred bytes; anything past this is not one.
constexpr std::size_t kInfoPlistMaxBytes = 1 << 20;

std::optional<std::map<std::string, std::string>> parseInfoPlist(std::string_view bytes) {
    // The upper bound keeps the cast to uint32_t below exact.
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) return std::nullopt;
    // XML allows no NUL character, and libplist aborts on a key that holds one.
    if (bytes.substr(0, 6) != "bplist" && bytes.find('\0') != std::string_view::npos) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr) return std::nullopt;
    // Stays empty for a root that is not a dictionary; an empty dictionary gives an empty map
    // instead.
    std::optional<std::map<std::string, std::string>> result;
    if (plist_get_node_type(root) == PLIST_DICT) {
        result.emplace();
        forEachPlistMember(root, [&result](const std::string& key, plist_t value) {
            // emplace keeps the first value if a key comes twice.
            if (auto text = plistString(value)) result->emplace(key, std::move(*text));
        });
    }
    plist_free(root);
    return result;
}

Bundle::Bundle(std::filesystem::path bundlePath) : path_(std::move(bundlePath)) {}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    auto text = readFile(path_ / "Contents" / "Info.plist", kInfoPlistMaxBytes);
    if (!text) return std::nullopt;
    auto info = parseInfoPlist(*text);
    if (!info) return std::nullopt;
    auto it = info->find(key);
    if (it == info->end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const { return infoString("CFBundleIdentifier"); }

std::optional<std::filesystem::path> Bundle::executablePath() const {
    auto name = infoString("CFBundleExecutable");
    // The name must be a single path component: appending "/bin/x" would replace the whole bundle
    // path, and ".." would leave MacOS.
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
        return std::nullopt;
    return path_ / "Contents" / "MacOS" / *name;
}

// Works on the path's text alone: /opt/A.app/Contents/MacOS/a gives /opt/A.app, while
// /opt/A/Contents/MacOS/a is refused for want of an extension.
std::optional<std::filesystem::path> bundlePathOfExecutable(const std::filesystem::path& executable) {
    const std::filesystem::path macos = executable.parent_path();
    const std::filesystem::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    const std::filesystem::path bundle = contents.parent_path();
    if (bundle.empty() || bundle.extension().empty()) return std::nullopt;
    return bundle;
}

std::optional<Bundle> mainBundle() {
    std::error_code ec;
    // The error code overload reports an unreadable link through ec instead of throwing.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    auto path = bundlePathOfExecutable(exe);
    if (!path) return std::nullopt;
    return Bundle(*path);
}

}  // namespace orrery::platform
