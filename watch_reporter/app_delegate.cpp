#include "watch_reporter/app_delegate.h"

#include <nlohmann/json.hpp>

#include "common/watch_file.h"
#include "platform/files.h"

namespace orrery::watch_reporter {

std::optional<std::string> watchFileText(const DeviceBatteryMap& map) {
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [key, entry] : map) {
        nlohmann::json member = nlohmann::json::object();
        for (const auto& [name, value] : entry) {
            // A lambda may capture a structured binding only from clang 16 on.
            const std::string& field = name;
            std::visit([&](const auto& v) { member[field] = v; }, value.variant());
        }
        root[key] = std::move(member);
    }
    try {
        return root.dump(2);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // invalid UTF-8 in a key or a name
    }
}

AppDelegate::AppDelegate(Environment environment) : env_(std::move(environment)) {}

void AppDelegate::applicationDidFinishLaunching() { startWatchQuery(); }

void AppDelegate::startWatchQuery() {
    // The reporter opens no window on this platform, so there is no first window to close.
    if (outstanding_ || terminated_) return;
    outstanding_ = true;
    limitTimer_ = env_.mainLoop->postAfter(env_.queryTimeLimit, lifetime_.guard([this] {
        if (!outstanding_) return;
        limitTimer_.reset();
        timedOut_ = true;
        terminate();  // the query stays outstanding; nothing is written
    }));
    phone_query::getMobileDevicesData(env_.framework, *env_.mainLoop, lifetime_.guard([this](DeviceBatteryMap map) {
        if (!outstanding_ || timedOut_) return;
        outstanding_ = false;
        if (limitTimer_) env_.mainLoop->cancel(*limitTimer_);
        limitTimer_.reset();
        writeWatchFile(map);
    }));
}

std::optional<std::filesystem::path> AppDelegate::watchFileURL() const {
    return watchFileLocation(env_.groupContainer ? env_.groupContainer() : std::nullopt);
}

void AppDelegate::writeWatchFile(const DeviceBatteryMap& map) {
    if (auto location = watchFileURL()) {
        if (auto text = watchFileText(map)) {
            text->push_back('\n');
            // A failed write is dropped: the older file stays as it was.
            (void)platform::writeFileAtomically(*location, *text, 0666);
        }
    }
    terminate();
}

void AppDelegate::terminate() {
    if (terminated_) return;
    terminated_ = true;
    if (env_.terminate) env_.terminate();
}

}  // namespace orrery::watch_reporter
