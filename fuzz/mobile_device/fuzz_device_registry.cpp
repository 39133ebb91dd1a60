// Fuzzes the reporter's query of a phone: the device list, the phone's own values and its
// companion proxy's registry replies are whatever the phone sends. The input is a device count
// byte, then the phone's answers in the order they are asked for, each a property list (binary or
// XML) ended by a backslash and another character; an answer that is not a property list is no
// answer. Besides the sanitizers, it checks the query's discipline (every session ended, every
// device disconnected, every connection closed) and that the battery map has its documented shape
// and, once written as the watch file, reads back the same in the helper.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/utf8.h"
#include "fuzz/mobile_device/phone_message.h"
#include "helper/bluetooth/watch_file_parse.h"
#include "watch_reporter/app_delegate.h"
#include "watch_reporter/phone_query.h"

using namespace orrery;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The phone's answers, taken in turn by every device of the list.
struct Answers {
    FuzzedDataProvider provider;
    std::optional<PlistValue> next() {
        if (provider.remaining_bytes() == 0) return std::nullopt;
        return fuzz::phoneMessage(provider.ConsumeRandomLengthString());
    }
};

class FuzzedConnection final : public platform::ServiceConnection {
public:
    FuzzedConnection(Answers& answers, int& open) : answers_(answers), open_(open) { ++open_; }
    ~FuzzedConnection() override { check(invalidated_); }
    platform::SendResult sendMessage(const PlistDictionary& message, platform::PlistFormat) override {
        // Our requests go out as libplist trees.
        plist_t node = platform::newPlist(PlistValue(message));
        plist_free(node);
        return platform::SendResult::sent;
    }
    std::optional<PlistValue> receiveMessage() override { return answers_.next(); }
    void invalidate() override {
        if (!invalidated_) --open_;
        invalidated_ = true;
    }

private:
    Answers& answers_;
    int& open_;
    bool invalidated_ = false;
};

class FuzzedDevice final : public platform::MobileDevice {
public:
    FuzzedDevice(Answers& answers, int& open) : answers_(answers), open_(open) {}
    ~FuzzedDevice() override { check(!inSession_ && !connected_); }
    bool connect() override { return connected_ = true; }
    bool startSession() override { return inSession_ = connected_; }
    std::optional<PlistValue> copyValue(std::optional<std::string_view>, std::string_view) override {
        return answers_.next();
    }
    std::unique_ptr<platform::ServiceConnection> secureStartService(std::string_view) override {
        return std::make_unique<FuzzedConnection>(answers_, open_);
    }
    bool stopSession() override { return !std::exchange(inSession_, false); }
    bool disconnect() override { return !std::exchange(connected_, false); }

private:
    Answers& answers_;
    int& open_;
    bool connected_ = false;
    bool inSession_ = false;
};

class FuzzedFramework final : public platform::MobileDeviceFramework {
public:
    FuzzedFramework(std::uint8_t shape, Answers& answers, int& open) : shape_(shape), answers_(answers), open_(open) {}
    std::optional<DeviceList> createDeviceList() override {
        // Low two bits: how many devices; the next three: which of them are null elements.
        if (shape_ == 0xFF) return std::nullopt;
        DeviceList list;
        for (int i = 0; i < (shape_ & 3); ++i)
            list.push_back((shape_ >> (2 + i)) & 1 ? nullptr : std::make_unique<FuzzedDevice>(answers_, open_));
        return list;
    }

private:
    std::uint8_t shape_;
    Answers& answers_;
    int& open_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Answers answers{FuzzedDataProvider(data + 1, size - 1)};
    int open = 0;
    FuzzedFramework framework(data[0], answers, open);
    const watch_reporter::RecordList records = watch_reporter::phone_query::deviceRecords(framework);
    check(open == 0);
    for (const auto& record : records) check(record.size() == 5);

    const watch_reporter::DeviceBatteryMap map = watch_reporter::phone_query::batteryMap(records);
    for (const auto& [key, entry] : map) {
        check(entry.size() == 3);
        check(entry.at("batteryLevel").isInteger() && entry.at("isCharging").isBoolean() && entry.at("name").isString());
    }
    // What the reporter writes, the helper reads back: unchanged but for text D-Bus cannot carry,
    // which becomes U+FFFD on both sides. Keys that differ only in ill-formed text are one key in
    // the file, holding the later device's entry; keys still apart in the file but alike for D-Bus
    // are one device to the helper, the first in the file's order.
    if (const auto text = watch_reporter::watchFileText(map); text.size() <= helper::kWatchFileMaxBytes) {
        const auto read = helper::parseWatchFile(text);
        check(read.has_value());
        std::map<std::string, const watch_reporter::DeviceBatteryMap::mapped_type*> inFile;
        for (const auto& [key, entry] : map) inFile.insert_or_assign(utf8::repaired(key), &entry);
        DeviceMap expected;
        for (const auto& [key, entry] : inFile) {
            EntryMap fields;
            for (const auto& [field, value] : *entry)
                fields.emplace(utf8::forDbus(field), value.isString() ? Value(utf8::forDbus(value.string())) : value);
            expected.emplace(utf8::forDbus(key), std::move(fields));
        }
        check(*read == expected);
    }
    return 0;
}
