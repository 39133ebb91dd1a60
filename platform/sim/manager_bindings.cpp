// The plugins manager's platform services on the simulated machine: login items and alert answered
// from the machine file's "loginItems" and recording into one shared record, and the applications
// folders of its "applicationsDirectories".
#include <memory>

#include "platform/login_items.h"
#include "platform/manager_platform.h"
#include "platform/sim/login_items.h"
#include "platform/sim/machine.h"

namespace orrery::platform {

namespace {

std::shared_ptr<sim::LoginItemsRecord> processRecord() {
    static const auto record = [] {
        auto r = std::make_shared<sim::LoginItemsRecord>();
        const sim::Machine& machine = sim::currentMachine();
        if (const auto& log = machine.manager.loginItems.callLog)
            r->logFile = log->is_absolute() ? *log : machine.path.parent_path() / *log;
        return r;
    }();
    return record;
}

}  // namespace

LoginItems& loginItems() {
    static sim::SimulatedLoginItems items(sim::currentMachine().manager.loginItems, processRecord());
    return items;
}

std::unique_ptr<Alert> makePlatformAlert() {
    return std::make_unique<sim::SimulatedAlert>(sim::currentMachine().manager.loginItems.alertAnswer,
                                                 processRecord());
}

std::vector<std::string> localApplicationsDirectories() {
    return sim::currentMachine().manager.applicationsDirectories;
}

}  // namespace orrery::platform
