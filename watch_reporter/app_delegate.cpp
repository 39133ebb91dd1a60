/*
 * Runs one device query on the main loop and writes its result as JSON, racing the query against a
 * time limit. Whichever of the completion and the timer comes first decides the outcome, and both
 * lead to terminate, which ends the application once. The flags outstanding_, timedOut_ and
 * terminated_ make the loser of the race do nothing.
 */
#include "watch_reporter/app_delegate.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "common/watch_file.h"
#include "platform/files.h"

namespace orrery::watch_reporter {

std::string watchFileText(const DeviceBatteryMap& map) {
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [key, entry] : map) {
        nlohmann::json member = nlohmann::json::object();
        for (const auto& [name, value] : entry) {
            // nlohmann's dump throws on ill-formed UTF-8, so names, strings and keys are repaired
            // first. Two names that repair to the same text share one member, and the later value
            // wins.
            const std::string field = utf8::repaired(name);
            if (value.isString()) member[field] = utf8::repaired(value.string());
            else std::visit([&](const auto& v) { member[field] = v; }, value.variant());
        }
        root[utf8::repaired(key)] = std::move(member);
    }
    return root.dump(2);
}

AppDelegate::AppDelegate(Environment environment) : env_(std::move(environment)) {}

void AppDelegate::applicationDidFinishLaunching() { startWatchQuery(); }

void AppDelegate::startWatchQuery() {
    // The reporter opens no window on this platform, so there is no first window to close.
    if (outstanding_ || terminated_) return;
    // Set before the query starts, because the completion discards its map when it finds this
    // false.
    outstanding_ = true;
    limitTimer_ = env_.mainLoop->postAfter(env_.queryTimeLimit, lifetime_.guard([this] {
        if (!outstanding_) return;
        limitTimer_.reset();
        // outstanding_ is left true on purpose: main reads it after the loop ends to choose an
        // exit that skips destructors.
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

std::optional<std::filesystem::path> AppDelegate::watchFilePath() const {
    return watchFileLocation(env_.groupContainer ? env_.groupContainer() : std::nullopt);
}

void AppDelegate::writeWatchFile(const DeviceBatteryMap& map) {
    if (auto location = watchFilePath()) {
        // A failed write leaves the older file as it was; the reporter says why and ends with a
        // failure status.
        auto written = platform::writeFileAtomically(*location, watchFileText(map) + "\n", 0666);
        if (!written) writeFailure_ = written.error();
    } else {
        writeFailure_ = "there is no shared container to write the watch file into (neither XDG_DATA_HOME nor HOME is set)";
    }
    terminate();
}

void AppDelegate::terminate() {
    if (terminated_) return;
    // Set before the callback, so a nested call returns at once.
    terminated_ = true;
    if (env_.terminate) env_.terminate();
}

}  // namespace orrery::watch_reporter
