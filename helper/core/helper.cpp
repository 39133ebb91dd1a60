#include "helper/core/helper.h"

#include <utility>

#include "helper/bluetooth/profiler_run.h"
#include "platform/hid_sensors.h"
#include "platform/kernel_values.h"
#include "platform/smc_client.h"

namespace orrery::helper {

Helper::Helper(HelperPlatform p)
    : controller(std::move(p.smcClient)),
      collector(controller, p.hid, p.kernel),
      bluetoothMonitor(p.loop, p.bluetooth, p.workspace,
                       [environment = ProfilerRun::Environment{p.loop, p.processRunner, p.profilerPath}](
                           ProfilerRun::Completion completion) { ProfilerRun::start(environment, std::move(completion)); }),
      watchReader(p.loop, p.workspace, p.launcher, std::move(p.helperResourcesPath), std::move(p.containerPath),
                  std::move(p.provisionContainer)),
      cache(p.loop, p.workspace,
            SensorCache::Producers{
                [this] { return collector.collect(); },
                [this] { return bluetoothMonitor.devices(); },
                [this] { return watchReader.devices(); },
            }) {}

}  // namespace orrery::helper
