// The applesmc driver of Intel Macs: the index cursor (root only) and the hwmon view everyone may
// read. The cursor is shared by every process on the machine, so after a read the key at the cursor
// is read again and the exchange fails if another writer moved it meanwhile.
#include <algorithm>
#include <system_error>

#include "platform/linux/smc_client.h"

namespace orrery::platform::smc_linux {

namespace fs = std::filesystem;


// One pass over the directory collects both kinds of key. Order and duplicates need no care here,
// because HwmonViewClient sorts the list and keeps the first of equal keys.
std::vector<ViewKey> applesmcHwmonKeys(SysfsAccess& files, const fs::path& device) {
    std::vector<ViewKey> keys;
    std::vector<std::pair<int, std::string>> fans;
    for (const std::string& name : sysfs::listDirectory(device)) {
        // Temperatures are found by their label files because the label's text is the key itself.
        // If temp3_label holds TC0P, that key reads temp3_input; a label that is not four
        // characters gives no key.
        if (const auto channel = parseChannelFileName(name, "temp", "_label")) {
            const auto text = files.read(device / name);
            const auto key = text ? parseFourCharacters(*text) : std::nullopt;
            if (!key) continue;
            keys.push_back({*key, device / ("temp" + std::to_string(*channel) + "_input"),
                            Encoding::sp78FromMillidegrees});
        } else if (const auto fan = parseChannelFileName(name, "fan", "_input")) {
            // fan<n+1> is the controller's fan n, a single hexadecimal digit in its keys.
            if (*fan < 1 || *fan > 16) continue;
            // The subtraction turns the driver's count from 1 into the controller's count from 0:
            // fan1 gives F0Ac, and fan11 gives FAAc.
            const char digit = "0123456789ABCDEF"[*fan - 1];
            const std::string prefix = "fan" + std::to_string(*fan);
            const std::pair<const char*, const char*> parts[] = {{"Ac", "_input"}, {"Mn", "_min"}, {"Mx", "_max"}};
            for (const auto& [suffix, file] : parts) {
                std::error_code ec;
                // A fan may lack a minimum or maximum file, and then only that key is left out.
                // With the error_code form, a path that cannot be examined counts as absent
                // instead of throwing.
                if (!fs::exists(device / (prefix + file), ec)) continue;
                keys.push_back({std::string("F") + digit + suffix, device / (prefix + file), Encoding::fpe2FromRpm});
            }
        }
    }
    return keys;
}

AppleSMCCursorClient::AppleSMCCursorClient(std::shared_ptr<SysfsAccess> files, fs::path device)
    : files_(std::move(files)), device_(std::move(device)) {}

// Reading the count proves that the driver answers without moving the shared cursor. Indices
// learnt before a close are kept.
std::uint32_t AppleSMCCursorClient::open() {
    open_ = keyCount().has_value();
    return open_ ? 1 : 0;
}

void AppleSMCCursorClient::close() { open_ = false; }

std::optional<std::uint32_t> AppleSMCCursorClient::keyCount() {
    const auto text = files_->read(device_ / "key_count");
    const auto count = text ? sysfs::parseInteger(*text) : std::nullopt;
    // The range is checked before narrowing to 32 bits; otherwise 4294967296 would turn into a
    // count of 0.
    if (!count || *count < 0 || *count > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(*count);
}

// Moves the cursor to `index` and reads what stands there. Without `withInfo` the type stays empty
// and the size 0, so callers that need them must ask for them.
std::optional<AppleSMCCursorClient::Entry> AppleSMCCursorClient::entryAt(std::uint32_t index, bool withInfo) {
    // The write has to come first: the other key_at_index files describe whatever key the cursor
    // is on.
    if (!files_->write(device_ / "key_at_index", std::to_string(index))) return std::nullopt;
    const auto nameText = files_->read(device_ / "key_at_index_name");
    auto name = nameText ? parseFourCharacters(*nameText) : std::nullopt;
    if (!name) return std::nullopt;
    Entry entry{std::move(*name), {}, 0};
    if (withInfo) {
        const auto typeText = files_->read(device_ / "key_at_index_type");
        auto type = typeText ? parseFourCharacters(*typeText) : std::nullopt;
        const auto sizeText = files_->read(device_ / "key_at_index_data_length");
        const auto size = sizeText ? sysfs::parseInteger(*sizeText) : std::nullopt;
        if (!type || !size || *size < 0 || *size > 255) return std::nullopt;
        entry.type = std::move(*type);
        entry.size = static_cast<std::uint32_t>(*size);
        // The cursor must not have moved while the description was read.
        const auto again = files_->read(device_ / "key_at_index_name");
        // A name that no longer parses compares unequal too, so it is refused like a changed one.
        if (!again || parseFourCharacters(*again) != entry.name) return std::nullopt;
    }
    // Each probe of a binary search passes through here as well, so one lookup also teaches the
    // cache the keys it met on the way.
    indexCache_.emplace(entry.name, index);
    return entry;
}

// A cached index is returned without a look at the controller, so callers compare the name again
// once the cursor is there.
SMCResult AppleSMCCursorClient::indexOf(const std::string& key, std::uint32_t& index) {
    if (const auto cached = indexCache_.find(key); cached != indexCache_.end()) {
        index = cached->second;
        return SMCResult::success;
    }
    const auto count = keyCount();
    if (!count) return SMCResult::ioError;
    // The controller keeps its keys in ascending byte order.
    std::uint32_t low = 0;
    // The range is half open, `high` excluded. With 8 keys the first probe is 4, the next 2 or 6;
    // with 0 keys the loop is skipped and the result is notFound.
    std::uint32_t high = *count;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const auto entry = entryAt(middle, false);
        // Without a name there is no telling which half to keep, so the search stops. notFound is
        // left for a search that ran to its end.
        if (!entry) return SMCResult::ioError;
        if (entry->name == key) {
            index = middle;
            return SMCResult::success;
        }
        // std::string compares its characters as unsigned bytes, which agrees with the
        // controller's order even for bytes above 0x7F.
        if (entry->name < key) low = middle + 1;
        else high = middle;
    }
    return SMCResult::notFound;
}

SMCResult AppleSMCCursorClient::call(std::uint32_t selector, const SMCParamBlock& input, SMCParamBlock& output,
                                     std::size_t& outputSize) {
    if (const SMCResult checked = checkExchange(selector, outputSize, open_); checked != SMCResult::success)
        return checked;
    SMCParamBlock reply{};
    const auto command = static_cast<SMCCommand>(input.command);
    const std::string key = fourCharacterString(input.key);
    if (command == SMCCommand::keyAtIndex) {
        const auto entry = entryAt(input.index, false);
        if (!entry) {
            // The driver refuses a cursor past its keys; below the count, a file let us down.
            const auto count = keyCount();
            // With 5 keys, a failure at index 5 is notFound and one at index 4 is ioError. If the
            // count cannot be read either, the answer is ioError.
            return count && input.index >= *count ? SMCResult::notFound : SMCResult::ioError;
        }
        reply.key = fourCharacterCode(entry->name);
    } else if ((command == SMCCommand::readKeyInfo || command == SMCCommand::readBytes) && key == "#KEY") {
        // The driver shows the count on its own; reading it needs no cursor.
        const auto count = keyCount();
        if (!count) return SMCResult::ioError;
        reply.key = input.key;
        if (command == SMCCommand::readKeyInfo) {
            reply.dataSize = 4;
            reply.dataType = fourCharacterCode("ui32");
        } else {
            // The shifts run 24, 16, 8, 0, giving the same most-significant-first layout as
            // HwmonViewClient.
            for (int i = 0; i < 4; ++i) reply.bytes[i] = static_cast<std::uint8_t>(*count >> (24 - 8 * i) & 0xFF);
        }
    } else if (command == SMCCommand::readKeyInfo) {
        std::uint32_t index = 0;
        if (const SMCResult found = indexOf(key, index); found != SMCResult::success) return found;
        const auto entry = entryAt(index, true);
        // The index may come from the cache, so the name found there decides: another key's type
        // and size must not be returned under this one.
        if (!entry || entry->name != key) return SMCResult::ioError;
        reply.key = input.key;
        reply.dataSize = entry->size;
        reply.dataType = fourCharacterCode(entry->type);
    } else if (command == SMCCommand::readBytes) {
        std::uint32_t index = 0;
        if (const SMCResult found = indexOf(key, index); found != SMCResult::success) return found;
        // This is needed even right after `indexOf`, since a cached hit leaves the cursor wherever
        // it last stood.
        const auto entry = entryAt(index, false);
        if (!entry || entry->name != key) return SMCResult::ioError;
        const auto data = files_->read(device_ / "key_at_index_data");
        if (!data) return SMCResult::ioError;
        // The cursor must still be on the key, and every byte asked for must have come.
        const auto again = files_->read(device_ / "key_at_index_name");
        // Together with the name check before the read, this brackets the data between two
        // sightings of the same key.
        if (!again || parseFourCharacters(*again) != key) return SMCResult::ioError;
        // The caller states the size it expects, capped at the reply's buffer. Asking for 2 bytes
        // when 1 came fails; asking for 0 accepts whatever length came.
        const std::size_t wanted = std::min<std::size_t>(input.dataSize, sizeof reply.bytes);
        if (data->size() < wanted) return SMCResult::ioError;
        reply.key = input.key;
        std::copy_n(data->begin(), std::min(data->size(), sizeof reply.bytes), reply.bytes);
    } else {
        return SMCResult::badArgument;
    }
    // Every failure returns before this point, so `output` changes only on success.
    output = reply;
    return SMCResult::success;
}

}  // namespace orrery::platform::smc_linux
