#include "plugins_manager/copy_shipped_plugins.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

namespace orrery::plugins_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPluginSuffix = ".orybundle3";

bool endsWithSuffix(const std::string& s) {
    return s.size() >= kPluginSuffix.size() && s.compare(s.size() - kPluginSuffix.size(), kPluginSuffix.size(), kPluginSuffix) == 0;
}

// The names in `folder`, sorted; absent when the folder cannot be read.
std::optional<std::vector<std::string>> sortedNames(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

void walk(const fs::path& source, const std::string& relative, std::vector<fs::path>& found) {
    const fs::path folder = relative.empty() ? source : source / relative;
    const auto names = sortedNames(folder);
    if (!names) return;
    for (const auto& name : *names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        if (endsWithSuffix(child)) found.push_back(source / child);
        std::error_code ec;
        // symlink_status: a link to a folder is an entry, not a folder to walk into.
        if (fs::symlink_status(source / child, ec).type() == fs::file_type::directory) walk(source, child, found);
    }
}

// Copies the tree at `from` to `to`, which must not exist; links are recreated as links, files and
// folders keep their permissions, other kinds of entry (sockets, devices) are left out.
bool copyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return false;
    switch (status.type()) {
    case fs::file_type::symlink:
        fs::copy_symlink(from, to, ec);
        return !ec;
    case fs::file_type::regular:
        return fs::copy_file(from, to, fs::copy_options::none, ec) && !ec;
    case fs::file_type::directory: {
        if (!fs::create_directory(to, ec) || ec) return false;
        const auto names = sortedNames(from);
        if (!names) return false;
        for (const auto& name : *names)
            if (!copyTree(from / name, to / name)) return false;
        // Permissions last, so that a read-only folder can be filled first.
        fs::permissions(to, status.permissions(), ec);
        return true;
    }
    default:
        return true;
    }
}

}  // namespace

std::optional<fs::path> externalModulesPath(const std::optional<fs::path>& sharedContainer) {
    if (!sharedContainer) return std::nullopt;
    return *sharedContainer / kLibraryFolderName / kApplicationSupportFolderName / kExternalModulesFolderName;
}

std::optional<fs::path> ensureExternalModulesPath(const std::optional<fs::path>& sharedContainer) {
    auto folder = externalModulesPath(sharedContainer);
    if (!folder) return std::nullopt;
    std::error_code ec;
    if (fs::exists(*folder, ec)) return folder;
    fs::create_directories(*folder, ec);
    if (ec) return std::nullopt;
    return folder;
}

std::vector<fs::path> shippedPluginPaths(const std::optional<fs::path>& plugInsFolder) {
    std::vector<fs::path> found;
    if (!plugInsFolder) return found;
    walk(*plugInsFolder, "", found);
    return found;
}

void copyShippedPlugins(const std::optional<fs::path>& plugInsFolder, const std::optional<fs::path>& sharedContainer) {
    const auto dest = ensureExternalModulesPath(sharedContainer);
    const auto plugins = shippedPluginPaths(plugInsFolder);
    for (const auto& source : plugins) {
        if (!dest) continue;
        const fs::path target = *dest / source.filename();
        std::error_code ec;
        // remove_all removes a link itself and never descends through one.
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) fs::remove_all(target, ec);
        const bool targetFree = fs::symlink_status(target, ec).type() == fs::file_type::not_found;
        // A half-made copy would pass for a plug-in with whoever loads the folder: one that fails is
        // taken away again, when it is ours (the target was free before the copy).
        if (!copyTree(source, target) && targetFree) fs::remove_all(target, ec);
    }
}

}  // namespace orrery::plugins_manager
