// The controller on Linux, through the kernel drivers that show it in sysfs.
//
//  - applesmc (Intel Macs), cursor mode: with write access to `key_at_index` (root), every key of
//    the controller is reached by writing its index and reading `key_at_index_name`, `_type`,
//    `_data_length` and `_data`; a key is found by binary search over the index, whose keys the
//    controller keeps in ascending order.
//  - applesmc, hwmon mode (the helper runs as the user): only what the driver shows to everyone,
//    the `sp78` temperature keys named by `temp*_label` and the fan keys behind `fan*_input`,
//    `_min` and `_max`, re-encoded without loss (millidegrees in quarter steps as `sp78`, whole rpm
//    as `fpe2`).
//  - macsmc_hwmon (Apple silicon): the driver never shows the key; it is the `apple,key-id` of the
//    device-tree node whose `label` (or `apple,key-desc`) is the channel's label, as far as the
//    driver keeps it (31 bytes). A channel without a label gets a node only by elimination.
//    Readings are answered as `flt `.
//
// Every file is read whole by the sysfs reader (sysfs.h) and interpreted by a pure parser, which
// refuses anything short, non-numeric or out of range; a refused or vanished file fails that
// exchange only (SMCResult::ioError). Without a driver `open` fails and every exchange fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/sysfs.h"
#include "platform/smc_client.h"

namespace orrery::platform::smc_linux {

using sysfs::FileSysfs;
using sysfs::SysfsAccess;

// ---- Pure parsers of driver files -------------------------------------------------------------

// A key or type as the applesmc driver prints it: exactly four bytes, an optional final newline.
std::optional<std::string> parseFourCharacters(std::string_view text);
// A device-tree key property (`apple,key-id`, `apple,fan-minimum`, ...): a four-character string.
std::optional<std::string> parseDeviceTreeKey(std::string_view bytes);
// The channel number N of an hwmon file name "<prefix>N<suffix>" ("temp12_label"): 1 to 9999,
// no leading zero.
std::optional<int> parseChannelFileName(std::string_view name, std::string_view prefix, std::string_view suffix);

// How a driver reading becomes SMC value bytes.
enum class Encoding : std::uint8_t {
    sp78FromMillidegrees,  // applesmc temp*_input; quarter-degree steps, fits sp78
    fpe2FromRpm,           // applesmc fan*_*; whole rpm below 16384
    fltFromMillidegrees,   // macsmc_hwmon temp*_input; 2^31 to 2^32 - 1 is a negative printed unsigned
    fltFromRpm,            // macsmc_hwmon fan*_*
};
// Data type and size of the bytes an encoding gives.
std::string_view encodedType(Encoding encoding);
std::uint32_t encodedSize(Encoding encoding);
// Parses the text of a reading file and encodes it; absent when the text is not an integer or the
// value does not fit the encoding exactly.
std::optional<std::vector<std::uint8_t>> encodeReading(Encoding encoding, std::string_view text);

// ---- Readers ----------------------------------------------------------------------------------

// The controller's driver as found below a root directory ("/" on the real machine).
struct SMCDriver {
    enum class Kind : std::uint8_t { applesmc, macsmc };
    Kind kind;
    std::filesystem::path hwmon;   // /sys/class/hwmon/hwmonN
    std::filesystem::path device;  // the driver's device directory (`hwmonN/device`, resolved)
};
// The first hwmon device named "applesmc" or "macsmc_hwmon" (its `name` or `device/name`).
std::optional<SMCDriver> findSMCDriver(const std::filesystem::path& root);

// One key of an hwmon view: the file that holds its reading and how that reading is encoded.
struct ViewKey {
    std::string key;
    std::filesystem::path file;
    Encoding encoding;
};
// The keys applesmc shows to everyone: temp*_label/temp*_input and fan<n+1>_input/_min/_max as
// F<n>Ac/F<n>Mn/F<n>Mx. `device` is the applesmc device directory.
std::vector<ViewKey> applesmcHwmonKeys(SysfsAccess& files, const std::filesystem::path& device);
// The temperature and fan keys of a macsmc_hwmon device: each channel's label is looked up among
// the device-tree nodes below the device's `of_node`, or its parent's when it has none (depth 3),
// holding `apple,key-id` and `label` or `apple,key-desc`, compared on the 31 bytes the driver keeps.
// The one unlabelled channel of a kind is given the one node of that kind without `label`.
std::vector<ViewKey> macsmcHwmonKeys(SysfsAccess& files, const std::filesystem::path& hwmon,
                                     const std::filesystem::path& device);

// ---- Clients ----------------------------------------------------------------------------------

// applesmc through its index cursor. `device` is the applesmc device directory.
class AppleSMCCursorClient : public SMCUserClient {
public:
    AppleSMCCursorClient(std::shared_ptr<SysfsAccess> files, std::filesystem::path device);
    std::uint32_t open() override;
    SMCResult call(std::uint32_t selector, const SMCParamBlock& input, SMCParamBlock& output,
                   std::size_t& outputSize) override;
    void close() override;

private:
    struct Entry {
        std::string name;
        std::string type;
        std::uint32_t size;
    };
    std::optional<Entry> entryAt(std::uint32_t index, bool withInfo);
    // The index of `key` in `index`; notFound when the controller has no such key, ioError when the
    // search could not read its way there.
    SMCResult indexOf(const std::string& key, std::uint32_t& index);
    std::optional<std::uint32_t> keyCount();

    std::shared_ptr<SysfsAccess> files_;
    std::filesystem::path device_;
    std::map<std::string, std::uint32_t> indexCache_;
    bool open_ = false;
};

// A fixed list of keys answered from their files; "#KEY" is added and counts every key, itself
// included. Keys are listed in ascending order, as a controller lists them.
class HwmonViewClient : public SMCUserClient {
public:
    HwmonViewClient(std::shared_ptr<SysfsAccess> files, std::vector<ViewKey> keys);
    std::uint32_t open() override;
    SMCResult call(std::uint32_t selector, const SMCParamBlock& input, SMCParamBlock& output,
                   std::size_t& outputSize) override;
    void close() override;

    [[nodiscard]] const std::vector<ViewKey>& keys() const { return keys_; }

private:
    std::shared_ptr<SysfsAccess> files_;
    std::vector<ViewKey> keys_;  // sorted, "#KEY" included
    bool open_ = false;
};

// The client the helper uses: on `open` it finds the driver below `root` and answers through the
// cursor when `key_at_index` may be written, else through the driver's hwmon view.
class LinuxSMCUserClient : public SMCUserClient {
public:
    explicit LinuxSMCUserClient(std::filesystem::path root = "/",
                                std::shared_ptr<SysfsAccess> files = std::make_shared<FileSysfs>());
    std::uint32_t open() override;
    SMCResult call(std::uint32_t selector, const SMCParamBlock& input, SMCParamBlock& output,
                   std::size_t& outputSize) override;
    void close() override;

    // Which way the open connection goes (for tests).
    enum class Mode : std::uint8_t { none, applesmcCursor, applesmcHwmon, macsmcHwmon };
    [[nodiscard]] Mode mode() const { return mode_; }

private:
    std::filesystem::path root_;
    std::shared_ptr<SysfsAccess> files_;
    std::unique_ptr<SMCUserClient> active_;
    Mode mode_ = Mode::none;
};

// Whether a client in the state `open` may answer an exchange with this selector and output size:
// success, notOpen or badArgument.
SMCResult checkExchange(std::uint32_t selector, std::size_t outputSize, bool open);

}  // namespace orrery::platform::smc_linux
