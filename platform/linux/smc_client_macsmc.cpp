// The macsmc_hwmon driver of Apple-silicon Macs. Its channels carry only a label; the SMC key of a
// channel is the `apple,key-id` of the device-tree node with that label. Mainline kernels put those
// nodes directly below the hwmon node (`temperature-*`, `fan-*`); Asahi's kernel groups them below
// `hwmon/apple,temp-keys`, `apple,fan-keys`, ... of the SMC node. Both are found by walking a few
// levels below the device's `of_node`, or below its parent's when the device has none (an Asahi
// revision reads the SMC node through its parent).
//
// A node is named by its `label`, or by `apple,key-desc` where it has no `label` (the earliest
// Asahi revision). The driver keeps 31 bytes of a label, so labels are matched on those. A label
// that no node carries, or that two nodes with different keys carry, gives no key.
//
// Mainline gives a node without a label a channel without a `*_label` file. The driver numbers
// channels in device-tree order, skipping nodes whose key it could not read, and that order cannot
// be seen from user space (sysfs lists nodes in its own order). So an unlabelled channel is given a
// node only by elimination: when it is the one unlabelled channel of its kind and exactly one node
// of that kind could have given it. Otherwise it gives no key.
#include <set>
#include <system_error>

#include "platform/linux/smc_client.h"

namespace orrery::platform::smc_linux {

namespace fs = std::filesystem;

namespace {

// The driver's label buffer is 32 bytes, its terminator included.
constexpr std::size_t kKeptLabelBytes = 31;

enum class SensorKind : std::uint8_t { other, temperature, fan };

struct KeyNode {
    std::optional<std::string> key;  // a readable four-character `apple,key-id`
    std::optional<std::string> name;  // `label`, else `apple,key-desc`
    std::optional<std::string> fanMinimum;
    std::optional<std::string> fanMaximum;
    SensorKind kind = SensorKind::other;
    bool hasKeyProperty = false;  // `apple,key-id` is there, whatever it holds
    bool hasLabel = false;        // a `label` mainline would show
};

struct NodeIndex {
    std::vector<KeyNode> nodes;
    std::map<std::string, std::vector<std::size_t>> byKeptLabel;  // first 31 bytes -> nodes
};

// The first of the named properties of `node` that `parse` accepts.
std::optional<std::string> stringProperty(SysfsAccess& files, const fs::path& node,
                                          std::initializer_list<const char*> names,
                                          std::optional<std::string> (*parse)(std::string_view)) {
    for (const char* name : names)
        if (auto bytes = files.read(node / name))
            if (auto value = parse(*bytes)) return value;
    return std::nullopt;
}

// The kind of sensor a node is, from its name or its group: mainline prefixes the names of the
// nodes below the hwmon node, Asahi groups them.
SensorKind kindOf(const fs::path& node) {
    const std::string name = node.filename().string();
    const std::string group = node.parent_path().filename().string();
    if (name.starts_with("temperature-") || group == "apple,temp-keys") return SensorKind::temperature;
    if (name.starts_with("fan-") || group == "apple,fan-keys") return SensorKind::fan;
    return SensorKind::other;
}

void collectNodes(SysfsAccess& files, const fs::path& dir, int depth, std::vector<KeyNode>& nodes) {
    if (depth == 0) return;
    for (const std::string& name : sysfs::listDirectory(dir)) {
        const fs::path node = dir / name;
        std::error_code ec;
        // Nodes are directories; properties are files. Links are not followed.
        if (!fs::is_directory(fs::symlink_status(node, ec))) continue;
        KeyNode found;
        found.key = stringProperty(files, node, {"apple,key-id"}, parseDeviceTreeKey);
        found.hasKeyProperty = found.key || files.read(node / "apple,key-id").has_value();
        const auto label = stringProperty(files, node, {"label"}, sysfs::parseDeviceTreeString);
        found.hasLabel = label.has_value();
        found.name = label ? label : stringProperty(files, node, {"apple,key-desc"}, sysfs::parseDeviceTreeString);
        found.kind = kindOf(node);
        if (found.key) {
            found.fanMinimum = stringProperty(files, node, {"apple,fan-minimum", "fan-minimum"}, parseDeviceTreeKey);
            found.fanMaximum = stringProperty(files, node, {"apple,fan-maximum", "fan-maximum"}, parseDeviceTreeKey);
        }
        if (found.hasKeyProperty) nodes.push_back(std::move(found));
        collectNodes(files, node, depth - 1, nodes);
    }
}

NodeIndex indexNodes(SysfsAccess& files, const fs::path& ofNode) {
    NodeIndex index;
    collectNodes(files, ofNode, 3, index.nodes);
    for (std::size_t i = 0; i < index.nodes.size(); ++i) {
        const KeyNode& node = index.nodes[i];
        if (node.key && node.name) index.byKeptLabel[node.name->substr(0, kKeptLabelBytes)].push_back(i);
    }
    return index;
}

// The node a channel label names: the one key that every node showing this label carries. A label
// longer than the driver keeps was not cut by it, and must then be a node's label in full.
const KeyNode* nodeNamed(const NodeIndex& index, const std::string& label) {
    const auto found = index.byKeptLabel.find(label.substr(0, kKeptLabelBytes));
    if (found == index.byKeptLabel.end()) return nullptr;
    const KeyNode* chosen = nullptr;
    for (std::size_t i : found->second) {
        const KeyNode& node = index.nodes[i];
        if (label.size() > kKeptLabelBytes && node.name != label) continue;
        if (chosen && chosen->key != node.key) return nullptr;
        if (!chosen) chosen = &node;
    }
    return chosen;
}

// The node of the one unlabelled channel of a kind. Every node of that kind without a `label` that
// the driver may have read could be it, whatever name `apple,key-desc` gives it.
const KeyNode* onlyUnlabelledNode(const NodeIndex& index, SensorKind kind) {
    const KeyNode* only = nullptr;
    for (const KeyNode& node : index.nodes) {
        if (node.kind != kind || node.hasLabel) continue;
        if (only) return nullptr;
        only = &node;
    }
    return only && only->key ? only : nullptr;
}

fs::path deviceTreeNode(const fs::path& device) {
    std::error_code ec;
    fs::path node = fs::canonical(device / "of_node", ec);
    if (!ec) return node;
    const fs::path resolved = fs::canonical(device, ec);
    if (ec) return {};
    node = fs::canonical(resolved.parent_path() / "of_node", ec);
    return ec ? fs::path() : node;
}

}  // namespace

std::vector<ViewKey> macsmcHwmonKeys(SysfsAccess& files, const fs::path& hwmon, const fs::path& device) {
    const fs::path ofNode = deviceTreeNode(device);
    if (ofNode.empty()) return {};
    const NodeIndex index = indexNodes(files, ofNode);

    auto present = [&](const fs::path& file) {
        std::error_code missing;
        return fs::exists(file, missing);
    };
    std::vector<ViewKey> keys;
    auto addChannel = [&](SensorKind kind, int channel, const KeyNode& node) {
        if (kind == SensorKind::temperature) {
            const fs::path input = hwmon / ("temp" + std::to_string(channel) + "_input");
            if (present(input)) keys.push_back({*node.key, input, Encoding::fltFromMillidegrees});
            return;
        }
        const std::string prefix = "fan" + std::to_string(channel);
        if (present(hwmon / (prefix + "_input")))
            keys.push_back({*node.key, hwmon / (prefix + "_input"), Encoding::fltFromRpm});
        if (node.fanMinimum && present(hwmon / (prefix + "_min")))
            keys.push_back({*node.fanMinimum, hwmon / (prefix + "_min"), Encoding::fltFromRpm});
        if (node.fanMaximum && present(hwmon / (prefix + "_max")))
            keys.push_back({*node.fanMaximum, hwmon / (prefix + "_max"), Encoding::fltFromRpm});
    };

    const std::pair<SensorKind, const char*> kinds[] = {{SensorKind::temperature, "temp"}, {SensorKind::fan, "fan"}};
    for (const auto& [kind, prefix] : kinds) {
        std::set<int> channels;
        for (const std::string& name : sysfs::listDirectory(hwmon))
            for (const char* suffix : {"_label", "_input"})
                if (const auto channel = parseChannelFileName(name, prefix, suffix)) channels.insert(*channel);
        std::vector<int> unlabelled;
        for (int channel : channels) {
            const fs::path labelFile = hwmon / (prefix + std::to_string(channel) + "_label");
            if (!present(labelFile)) {
                unlabelled.push_back(channel);
                continue;
            }
            const auto text = files.read(labelFile);
            const auto label = text ? sysfs::parseLine(*text) : std::nullopt;
            if (const KeyNode* node = label ? nodeNamed(index, *label) : nullptr) addChannel(kind, channel, *node);
        }
        if (unlabelled.size() == 1)
            if (const KeyNode* node = onlyUnlabelledNode(index, kind)) addChannel(kind, unlabelled.front(), *node);
    }
    return keys;
}

}  // namespace orrery::platform::smc_linux
