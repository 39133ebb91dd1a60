// Application bundles laid out as on macOS: X.app/Contents/{Info.plist,MacOS,Resources,PlugIns,
// Library/LoginItems}. The main bundle is the one whose Contents/MacOS holds the running program.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orrery::platform {

class Bundle {
public:
    explicit Bundle(std::filesystem::path bundlePath);

    [[nodiscard]] const std::filesystem::path& bundlePath() const { return path_; }
    // CFBundleIdentifier of Contents/Info.plist; absent when the file or the member is missing.
    [[nodiscard]] std::optional<std::string> bundleIdentifier() const;
    // Contents/MacOS/<CFBundleExecutable>; absent when Info.plist names none.
    [[nodiscard]] std::optional<std::filesystem::path> executablePath() const;
    [[nodiscard]] std::filesystem::path resourcesPath() const { return path_ / "Contents" / "Resources"; }
    [[nodiscard]] std::filesystem::path builtInPlugInsPath() const { return path_ / "Contents" / "PlugIns"; }

private:
    [[nodiscard]] std::optional<std::string> infoString(const std::string& key) const;
    std::filesystem::path path_;
};

// The bundle that holds the running executable (found from /proc/self/exe), or absent when the
// program does not run from inside a bundle.
std::optional<Bundle> mainBundle();

// The bundle enclosing an executable at `executable` (…/X.app/Contents/MacOS/name), if any.
std::optional<std::filesystem::path> bundlePathOfExecutable(const std::filesystem::path& executable);

// The top-level string members of an Info.plist (XML or binary). Absent when the text is not a
// property list whose root is a dictionary.
std::optional<std::map<std::string, std::string>> parseInfoPlist(std::string_view bytes);

}  // namespace orrery::platform
