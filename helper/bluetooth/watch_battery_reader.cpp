/*
 * A cycle opens the reporter and, after the read delay, reads the file it left, replacing the
 * device map only when that file parses. The refresher starts each cycle and hands it a `done`,
 * called after the read, or at once when there is no reporter to open. The reporter's path and the
 * device map carry over from one cycle to the next.
 */
#include "helper/bluetooth/watch_battery_reader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/watch_file.h"
#include "helper/bluetooth/watch_file_parse.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace orrery::helper {

WatchBatteryReader::WatchBatteryReader(platform::RunLoop& loop, platform::WorkspaceEvents& workspace,
                                       platform::AppLauncher& launcher,
                                       std::optional<std::filesystem::path> helperResourcesPath,
                                       std::optional<std::filesystem::path> containerPath,
                                       std::function<void()> provisionContainer)
    : loop_(loop),
      launcher_(launcher),
      helperResourcesPath_(std::move(helperResourcesPath)),
      containerPath_(std::move(containerPath)),
      provisionContainer_(std::move(provisionContainer)),
      refresher_(loop, workspace, kRefreshInterval, [this](SleepAwareRefresher::Done done) { cycle(std::move(done)); }) {
    // Started in the body because a cycle uses lifetime_, which is declared after refresher_ and
    // so is not yet built while refresher_ is being initialized.
    refresher_.start();
}

void WatchBatteryReader::cycle(SleepAwareRefresher::Done done) {
    const auto app = reporterAppPath();
    if (!app) {
        done();
        return;
    }
    if (provisionContainer_) provisionContainer_();
    launcher_.openApplication(*app);
    loop_.postAfter(kReadDelay, lifetime_.guard([this, done = std::move(done)] {
        readWatchFile();
        done();
    }));
}

std::optional<std::filesystem::path> WatchBatteryReader::reporterAppPath() {
    if (!helperResourcesPath_) return std::nullopt;
    std::error_code ec;
    if (reporterApp_ && std::filesystem::is_directory(*reporterApp_, ec)) return reporterApp_;
    std::vector<std::filesystem::path> apps;
    // A folder that cannot be opened sets `ec` and yields no entries, so the kept path is then
    // cleared below.
    for (const auto& entry : std::filesystem::directory_iterator(*helperResourcesPath_, ec)) {
        if (entry.path().extension() == ".app") apps.push_back(entry.path());
    }
    // Directory order is unspecified; taking the smallest path makes the choice repeatable: A.app
    // wins over B.app.
    if (apps.empty()) reporterApp_.reset();
    else reporterApp_ = *std::min_element(apps.begin(), apps.end());
    return reporterApp_;
}

void WatchBatteryReader::readWatchFile() {
    const auto location = watchFileLocation(containerPath_);
    if (!location) return;
    std::size_t size = 0;
    {
        const auto bytes = platform::readFile(*location, kWatchFileMaxBytes);
        if (!bytes) return;
        size = bytes->size();
        // An empty object, {}, is a good file: it parses to an empty map and clears the devices.
        if (auto devices = parseWatchFile(*bytes)) devices_ = std::move(*devices);
    }
    platform::releaseMemoryAfter(size);  // the file's bytes and its parse are freed by now
}

}  // namespace orrery::helper
