#include "helper/core/helper.h"

#include <cmath>
#include <utility>

#include "helper/bluetooth/profiler_run.h"
#include "platform/hid_sensors.h"
#include "platform/kernel_values.h"
#include "platform/smc_client.h"

namespace orrery::helper {

LaunchHold::LaunchHold(platform::RunLoop& loop, platform::AppLauncher& launcher) : launcher_(launcher) {
    // Posted now, this runs on the loop's first turn, before anything the loop runs later.
    loop.post(lifetime_.guard([this] {
        released_ = true;
        auto held = std::move(held_);
        held_.clear();
        for (auto& start : held) start();
    }));
}

void LaunchHold::launch(std::function<void()> start) {
    if (released_)
        start();
    else
        held_.push_back(std::move(start));
}

void LaunchHold::openApplication(const std::filesystem::path& appBundle) {
    launch([&launcher = launcher_, appBundle] { launcher.openApplication(appBundle); });
}

Helper::Helper(HelperPlatform p)
    : probe(std::move(p.probeSources)),
      launches(p.loop, p.launcher),
      controller(std::move(p.smcClient)),
      collector(controller, p.hid, p.kernel),
      bluetoothMonitor(p.loop, p.events, p.events,
                       [this, environment = ProfilerRun::Environment{p.loop, p.processRunner, p.profilerPath}](
                           ProfilerRun::Completion completion) {
                           launches.launch([environment, completion = std::move(completion)]() mutable {
                               ProfilerRun::start(environment, std::move(completion));
                           });
                       }),
      batteryProvider(p.events),
      watchReader(p.loop, p.events, launches, std::move(p.helperResourcesPath), std::move(p.containerPath),
                  std::move(p.provisionContainer)),
      cache(p.loop, p.events,
            SensorCache::Producers{
                [this] { return collector.collect(); },
                [this] { return bluetoothMonitor.devices(); },
                [this] { return watchReader.devices(); },
            }),
      diagnostics(std::move(p.say)) {
    // The run asked for above starts on the loop's first turn and completes later: every run's
    // levels reach the outlet, and a source that came or went since is said then.
    bluetoothMonitor.addReportObserver([this](const DeviceMap& devices) {
        batteryProvider.reportChanged(devices);
        diagnostics.update(probeSources());
    });
    p.events.addBluezObserver([this](const platform::SourceFact& fact) { diagnostics.update({{platform::kSourceBluez, fact}}); });
    diagnostics.update(probeSources());
}

platform::SourceFacts Helper::probeSources() {
    if (!probe) return {};
    platform::SourceFacts facts = probe();
    auto smc = facts.find(platform::kSourceSMC);
    if (smc == facts.end() || !smc->second.found) return facts;
    // The driver is there; whether the controller answers is the controller's to say. The
    // collector opens it for each collection and closes it after; so does this.
    controller.open();
    if (controller.conn() == 0) {
        smc->second.found = false;
        smc->second.detail += ", which cannot be opened";
        smc->second.fix = "the controller's driver is loaded but its files cannot be read by this user";
        return facts;
    }
    const double count = controller.getValue("#KEY").value_or(-1.0);
    controller.close();
    if (std::isfinite(count) && count >= 0)
        smc->second.detail += ", " + std::to_string(static_cast<long long>(count)) + " keys";
    else
        smc->second.detail += ", key count unreadable";
    return facts;
}

}  // namespace orrery::helper
