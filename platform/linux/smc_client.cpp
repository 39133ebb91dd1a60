// The controller on Linux: finding the driver, the file readers, the hwmon-view client and the
// client the helper uses. A missing driver makes `open` fail; a file that cannot be read or parsed
// fails the one exchange that needed it.
#include "platform/linux/smc_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace orrery::platform::smc_linux {

namespace fs = std::filesystem;

// Both exchange clients run this before they look at the command. The open state is tested first,
// so a wrong selector on a closed client gives notOpen rather than badArgument.
SMCResult checkExchange(std::uint32_t selector, std::size_t outputSize, bool open) {
    if (!open) return SMCResult::notOpen;
    if (selector != kSMCUserClientSelector || outputSize != sizeof(SMCParamBlock)) return SMCResult::badArgument;
    return SMCResult::success;
}

// Names are read through a FileSysfs of its own, not through the SysfsAccess a client was given,
// so a substitute reader does not change which driver is found.
std::optional<SMCDriver> findSMCDriver(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    // The error_code forms keep a missing or unreadable directory from throwing; the list then
    // stays as it is, and an empty one ends in nullopt.
    for (fs::directory_iterator it(root / "sys/class/hwmon", ec), end; !ec && it != end; it.increment(ec))
        candidates.push_back(it->path());
    // Directory order is unspecified, so sorting makes the choice repeatable. Paths compare as
    // text: hwmon10 comes before hwmon2.
    std::sort(candidates.begin(), candidates.end());
    FileSysfs files;
    for (const fs::path& hwmon : candidates) {
        std::optional<std::string> name;
        if (auto text = files.read(hwmon / "name")) name = sysfs::parseLine(*text);
        // The fallback also runs when `name` was read but did not parse as a line.
        if (!name)
            if (auto text = files.read(hwmon / "device/name")) name = sysfs::parseLine(*text);
        if (!name) continue;
        std::optional<SMCDriver::Kind> kind;
        if (*name == "applesmc") kind = SMCDriver::Kind::applesmc;
        else if (*name == "macsmc_hwmon") kind = SMCDriver::Kind::macsmc;
        if (!kind) continue;
        std::error_code resolved;
        fs::path device = fs::canonical(hwmon / "device", resolved);
        // A link that cannot be resolved does not rule the driver out; the unresolved path is used
        // instead.
        if (resolved) device = hwmon / "device";
        return SMCDriver{*kind, hwmon, device};
    }
    return std::nullopt;
}

HwmonViewClient::HwmonViewClient(std::shared_ptr<SysfsAccess> files, std::vector<ViewKey> keys)
    : files_(std::move(files)) {
    // "#KEY" is answered from the list itself; its file and encoding are not used.
    keys.erase(std::remove_if(keys.begin(), keys.end(), [](const ViewKey& k) { return k.key == "#KEY"; }), keys.end());
    // The count key joins the list before sorting, so it has an index like the others. Given TC0P
    // and F0Ac, the list becomes #KEY, F0Ac, TC0P and the count is 3.
    keys.push_back(ViewKey{"#KEY", {}, Encoding::fltFromRpm});
    // `unique` drops only neighbours and `call` searches by bisection, so both need this order.
    // Being stable, the sort leaves the first supplied of two equal keys in front, and that one
    // survives.
    std::stable_sort(keys.begin(), keys.end(), [](const ViewKey& a, const ViewKey& b) { return a.key < b.key; });
    keys.erase(std::unique(keys.begin(), keys.end(), [](const ViewKey& a, const ViewKey& b) { return a.key == b.key; }),
               keys.end());
    keys_ = std::move(keys);
}

// No file is touched here, so a driver that has gone shows up only when a reading is asked for.
std::uint32_t HwmonViewClient::open() {
    open_ = true;
    return 1;
}

void HwmonViewClient::close() { open_ = false; }

SMCResult HwmonViewClient::call(std::uint32_t selector, const SMCParamBlock& input, SMCParamBlock& output,
                                std::size_t& outputSize) {
    if (const SMCResult checked = checkExchange(selector, outputSize, open_); checked != SMCResult::success)
        return checked;
    // The answer is built aside and copied out at the end, so a failed exchange leaves the
    // caller's `output` unchanged.
    SMCParamBlock reply{};
    const auto command = static_cast<SMCCommand>(input.command);
    if (command == SMCCommand::keyAtIndex) {
        if (input.index >= keys_.size()) return SMCResult::notFound;
        reply.key = fourCharacterCode(keys_[input.index].key);
    } else if (command == SMCCommand::readKeyInfo || command == SMCCommand::readBytes) {
        const std::string key = fourCharacterString(input.key);
        const auto found = std::lower_bound(keys_.begin(), keys_.end(), key,
                                            [](const ViewKey& k, const std::string& v) { return k.key < v; });
        // lower_bound gives the first key not below the wanted one, which may be a different key,
        // hence the comparison.
        if (found == keys_.end() || found->key != key) return SMCResult::notFound;
        reply.key = input.key;
        const bool isCount = found->key == "#KEY";
        if (command == SMCCommand::readKeyInfo) {
            reply.dataSize = isCount ? 4 : encodedSize(found->encoding);
            reply.dataType = fourCharacterCode(isCount ? "ui32" : encodedType(found->encoding));
        } else if (isCount) {
            const auto n = static_cast<std::uint32_t>(keys_.size());
            // The count goes out most significant byte first, matching its `ui32` type: 300 keys
            // give 00 00 01 2C.
            reply.bytes[0] = static_cast<std::uint8_t>(n >> 24);
            reply.bytes[1] = static_cast<std::uint8_t>(n >> 16 & 0xFF);
            reply.bytes[2] = static_cast<std::uint8_t>(n >> 8 & 0xFF);
            reply.bytes[3] = static_cast<std::uint8_t>(n & 0xFF);
        } else {
            const std::optional<std::string> text = files_->read(found->file);
            if (!text) return SMCResult::ioError;
            // Text that is no integer, or a value the encoding cannot hold exactly, fails like an
            // unreadable file instead of being rounded.
            const auto bytes = encodeReading(found->encoding, *text);
            if (!bytes) return SMCResult::ioError;
            std::copy_n(bytes->begin(), std::min(bytes->size(), sizeof reply.bytes), reply.bytes);
        }
    } else {
        return SMCResult::badArgument;
    }
    output = reply;
    return SMCResult::success;
}

LinuxSMCUserClient::LinuxSMCUserClient(fs::path root, std::shared_ptr<SysfsAccess> files)
    : root_(std::move(root)), files_(std::move(files)) {}

std::uint32_t LinuxSMCUserClient::open() {
    // The client found first is kept across close and open: the cursor keeps the key indices it
    // has learnt, and the driver's channels are fixed while it is loaded.
    if (active_ && active_->open() != 0) return 1;
    // Reached when there is no earlier client or it would not reopen. Clearing the mode as well
    // keeps `mode()` from naming a client that is gone if no driver is found.
    active_.reset();
    mode_ = Mode::none;
    const std::optional<SMCDriver> driver = findSMCDriver(root_);
    if (!driver) return 0;
    if (driver->kind == SMCDriver::Kind::applesmc) {
        // Only root may move the cursor; everyone else gets the driver's hwmon view.
        const fs::path cursor = driver->device / "key_at_index";
        // AT_EACCESS tests the effective user, whose rights decide a later write; plain access
        // would test the real one. If the cursor client then fails to open, control falls through
        // to the hwmon view.
        if (::faccessat(AT_FDCWD, cursor.c_str(), W_OK, AT_EACCESS) == 0) {
            auto client = std::make_unique<AppleSMCCursorClient>(files_, driver->device);
            if (client->open() != 0) {
                active_ = std::move(client);
                mode_ = Mode::applesmcCursor;
                return 1;
            }
        }
        // The key list is built once, here; reopening the kept client does not scan the directory
        // again.
        active_ = std::make_unique<HwmonViewClient>(files_, applesmcHwmonKeys(*files_, driver->device));
        mode_ = Mode::applesmcHwmon;
    } else {
        active_ = std::make_unique<HwmonViewClient>(files_, macsmcHwmonKeys(*files_, driver->hwmon, driver->device));
        mode_ = Mode::macsmcHwmon;
    }
    if (active_->open() == 0) {
        active_.reset();
        mode_ = Mode::none;
        return 0;
    }
    return 1;
}

// The client and the mode stay in place, so the next `open` can resume with the same one.
void LinuxSMCUserClient::close() {
    if (active_) active_->close();
}

SMCResult LinuxSMCUserClient::call(std::uint32_t selector, const SMCParamBlock& input, SMCParamBlock& output,
                                   std::size_t& outputSize) {
    if (!active_) return SMCResult::notOpen;  // a closed active client fails the exchange itself
    return active_->call(selector, input, output, outputSize);
}

}  // namespace orrery::platform::smc_linux
