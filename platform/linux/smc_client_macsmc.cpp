// The macsmc_hwmon driver of Apple-silicon Macs. Its channels carry only a label; the SMC key of a
// channel is the `apple,key-id` of the device-tree node with that label. Mainline kernels put those
// nodes directly below the hwmon node; Asahi's kernel groups them below `hwmon/apple,temp-keys`,
// `apple,fan-keys`, ... of the SMC node. Both are found by walking a few levels below `of_node`.
// A label that no node carries, or that two nodes with different keys carry, gives no key.
#include <system_error>

#include "platform/linux/smc_client.h"

namespace orrery::platform::smc_linux {

namespace fs = std::filesystem;

namespace {

struct KeyNode {
    std::string key;
    std::optional<std::string> fanMinimum;
    std::optional<std::string> fanMaximum;
    bool ambiguous = false;
};

std::optional<std::string> keyProperty(SysfsAccess& files, const fs::path& node, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto bytes = files.read(node / name))
            if (auto key = parseDeviceTreeKey(*bytes)) return key;
    return std::nullopt;
}

void collectNodes(SysfsAccess& files, const fs::path& dir, int depth, std::map<std::string, KeyNode>& byLabel) {
    if (depth == 0) return;
    for (const std::string& name : listDirectory(dir)) {
        const fs::path node = dir / name;
        std::error_code ec;
        // Nodes are directories; properties are files. Links are not followed.
        if (!fs::is_directory(fs::symlink_status(node, ec))) continue;
        const auto labelBytes = files.read(node / "label");
        const auto label = labelBytes ? parseDeviceTreeString(*labelBytes) : std::nullopt;
        const auto key = keyProperty(files, node, {"apple,key-id"});
        if (label && key) {
            KeyNode found{*key, keyProperty(files, node, {"apple,fan-minimum", "fan-minimum"}),
                          keyProperty(files, node, {"apple,fan-maximum", "fan-maximum"})};
            const auto [it, inserted] = byLabel.emplace(*label, found);
            if (!inserted && it->second.key != found.key) it->second.ambiguous = true;
        }
        collectNodes(files, node, depth - 1, byLabel);
    }
}

}  // namespace

std::vector<ViewKey> macsmcHwmonKeys(SysfsAccess& files, const fs::path& hwmon, const fs::path& device) {
    std::error_code ec;
    const fs::path ofNode = fs::canonical(device / "of_node", ec);
    if (ec) return {};
    std::map<std::string, KeyNode> byLabel;
    collectNodes(files, ofNode, 3, byLabel);

    std::vector<ViewKey> keys;
    auto nodeFor = [&](const fs::path& labelFile) -> const KeyNode* {
        const auto text = files.read(labelFile);
        const auto label = text ? parseLine(*text) : std::nullopt;
        if (!label) return nullptr;
        const auto it = byLabel.find(*label);
        return it == byLabel.end() || it->second.ambiguous ? nullptr : &it->second;
    };
    auto present = [&](const fs::path& file) {
        std::error_code missing;
        return fs::exists(file, missing);
    };
    for (const std::string& name : listDirectory(hwmon)) {
        if (const auto channel = parseChannelFileName(name, "temp", "_label")) {
            const fs::path input = hwmon / ("temp" + std::to_string(*channel) + "_input");
            if (const KeyNode* node = nodeFor(hwmon / name); node && present(input))
                keys.push_back({node->key, input, Encoding::fltFromMillidegrees});
        } else if (const auto fan = parseChannelFileName(name, "fan", "_label")) {
            const KeyNode* node = nodeFor(hwmon / name);
            if (!node) continue;
            const std::string prefix = "fan" + std::to_string(*fan);
            if (present(hwmon / (prefix + "_input")))
                keys.push_back({node->key, hwmon / (prefix + "_input"), Encoding::fltFromRpm});
            if (node->fanMinimum && present(hwmon / (prefix + "_min")))
                keys.push_back({*node->fanMinimum, hwmon / (prefix + "_min"), Encoding::fltFromRpm});
            if (node->fanMaximum && present(hwmon / (prefix + "_max")))
                keys.push_back({*node->fanMaximum, hwmon / (prefix + "_max"), Encoding::fltFromRpm});
        }
    }
    return keys;
}

}  // namespace orrery::platform::smc_linux
