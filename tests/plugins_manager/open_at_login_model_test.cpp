// The launch-at-login switch over both branches of the login items: what the model asks the
// system, in order, for each starting state and answer of the system; the alert it shows, with the
// reasons the system gave; the reasons no alert shows, on the diagnostics stream; where the switch
// ends once the posted put-back has run; and how many change notifications observers get.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/sim/login_items.h"
#include "plugins_manager/helper_login_item.h"
#include "plugins_manager/open_at_login_model.h"

namespace orrery::plugins_manager {
namespace {

using Json = nlohmann::ordered_json;
using Calls = std::vector<std::string>;
using Status = platform::LoginItemStatus;

// Both come from the same constant the program uses, so the expected call strings below follow a
// change of the identifier by themselves.
const std::string kId(HelperBundleIdentifier);
const std::string kManager = "/Applications/OrreryPluginsManager.app";
// HelperLoginItem has to derive this same path from the manager's path and the identifier. The
// legacy cases compare it as part of the registerBundle() call, so a different folder or a doubled
// slash fails them.
const std::string kHelperBundle = kManager + "/Contents/Library/LoginItems/" + kId + ".app";

// These helpers spell a call exactly as the simulated system records it. The tests compare whole
// strings, so the format here and in the simulator must change together.
std::string status() { return "status(" + kId + ")"; }
std::string reg() { return "register(" + kId + ")"; }
std::string unreg() { return "unregister(" + kId + ")"; }
std::string setEnabled(bool on) { return "setEnabled(" + kId + ", " + (on ? "true" : "false") + ")"; }
std::string registerBundle() { return "registerBundle(" + kHelperBundle + ")"; }
// `reasons`: what the system said, each on a line of its own below the message.
std::string alertAdd(bool modern, const std::string& reasons = "") {
    // The caller supplies the leading line break of every reason, so with "\nno folder" the text
    // reads "...at login.", a new line, "no folder", then " | " and the button. The legacy branch
    // has no settings button, which the record shows as "-".
    return std::string("alert(An error ocurred | Couldn't add the helper to launch at login.") + reasons + " | " +
           (modern ? "Open System Settings Login Items" : "-") + ")";
}
std::string alertRemove(bool modern, const std::string& reasons = "") {
    return std::string("alert(An error ocurred | Couldn't remove the helper to launch at login.") + reasons + " | " +
           (modern ? "Open System Settings Login Items" : "-") + ")";
}

// By default the system does as it is asked. A refusal is made by passing the starting state again
// as the state afterwards: modern(enabled, enabled, enabled) stays enabled after an unregister,
// while modern(notRegistered, notRegistered) stays off after a register.
sim::LoginItemsMachine modern(Status status, Status afterRegister = Status::enabled,
                              Status afterUnregister = Status::notRegistered) {
    sim::LoginItemsMachine m;
    m.modern = true;
    m.status = status;
    m.statusAfterRegister = afterRegister;
    m.statusAfterUnregister = afterUnregister;
    return m;
}

// The answer and the effect are set apart, because the system can accept a change that has no
// effect: legacy(Json::array(), true, false) answers yes, yet the job is not in the list
// afterwards. The jobs are plain JSON so that a case can hand in a malformed list. A label that is
// a number is passed over, whereas an entry that is not an object makes the whole list count as
// not loaded.
sim::LoginItemsMachine legacy(Json jobs, bool setEnabledAnswer = true, bool jobFollows = true) {
    sim::LoginItemsMachine m;
    m.modern = false;
    m.jobs = std::move(jobs);
    m.setEnabledAnswer = setEnabledAnswer;
    m.jobFollows = jobFollows;
    return m;
}

// The braces nest as a list, a job and a key with its value, giving [{"Label": kId}], the shape in
// which a loaded helper appears.
Json helperJob() { return Json::array({{{"Label", kId}}}); }

// One simulated system with the model on it.
struct Bench {
    // Members are built in the order they are declared, whatever the order here. The login item
    // works on items, alert and diagnostics, so these stand before it, and the model comes last
    // because it works on the login item. Destruction runs the other way round, so the model goes
    // first.
    explicit Bench(const sim::LoginItemsMachine& machine)
        : record(std::make_shared<sim::LoginItemsRecord>()),
          items(machine, record),
          alert(sim::alertResponse(machine.alertAnswer), record),
          loginItem(items, alert, kManager, kId, diagnostics),
          model(std::make_unique<OpenAtLoginModel>(loginItem)) {
        // The value sent with the signal is compared with the model's own value during the
        // notification, so the model must store the new value before it notifies.
        QObject::connect(model.get(), &OpenAtLoginModel::isOnChanged, [this](bool isOn) {
            EXPECT_EQ(isOn, model->isOn());
            ++notifications;
        });
    }
    // The switch as the window holds it once shown: loaded from the system. What that asked is
    // forgotten.
    void loadFromSystem() {
        // Loading makes calls and may notify, for example once when the system says on and the
        // model starts off. Both records are emptied afterwards so that a case counts from the
        // user's write.
        model->refresh();
        record->calls.clear();
        notifications = 0;
    }
    // Shared by the login items and the alert, so that their calls land in one list and the order
    // between them can be checked, such as the alert before "openSettings".
    std::shared_ptr<sim::LoginItemsRecord> record;
    sim::SimulatedLoginItems items;
    sim::SimulatedAlert alert;
    std::ostringstream diagnostics;
    HelperLoginItem loginItem;
    // Held by pointer so that a test can destroy the model while the login item and the event loop
    // live on.
    std::unique_ptr<OpenAtLoginModel> model;
    int notifications = 0;
};

// A case that leaves out the diagnostics expects the stream to stay empty, so an unexpected report
// fails it too.
struct Case {
    const char* name;
    sim::LoginItemsMachine machine;
    bool write;           // the value the user flips the switch to
    Calls calls;          // every platform call from the write to the end of the posted work
    bool finalIsOn;
    int notifications;    // one for each change of the value: a refused write gives two
    std::string diagnostics = "";  // what went to the diagnostics stream
};

TEST(OpenAtLoginModel, WritesOverBranchStateAndAnswer) {
    // Registering stops at requiresApproval, and opening the settings then turns the state to
    // enabled, as if the user approved there. The state must therefore be read again after the
    // alert; without that read the switch would be put back although the helper is on.
    auto approved = modern(Status::notRegistered, Status::requiresApproval);
    approved.statusAfterOpenSettings = Status::enabled;
    auto approvalDeclined = modern(Status::notRegistered, Status::requiresApproval);
    approvalDeclined.alertAnswer = 1001;  // closed without the settings button
    auto registerRefused = modern(Status::notRegistered, Status::notRegistered);
    registerRefused.registerError = "cannot create /home/u/.config/autostart: Permission denied";
    auto unregisterRefused = modern(Status::enabled, Status::enabled, Status::enabled);
    unregisterRefused.unregisterError = "cannot remove the entry: Read-only file system";
    // The system gives a reason here but the state read back is enabled. The state decides the
    // outcome, so no alert is expected and the reason goes to the diagnostics stream.
    auto registeredDespiteAnError = modern(Status::notRegistered);
    registeredDespiteAnError.registerError = "the entry was written twice";
    auto settingsWontOpen = modern(Status::notRegistered, Status::requiresApproval);
    settingsWontOpen.openSettingsError = "no startup-applications settings found";
    // Both steps of the legacy branch fail here, the bundle's registration and the change itself,
    // so the alert has two reasons to carry, in the order of the steps.
    auto bundleAndChangeRefused = legacy(Json::array(), false);
    bundleAndChangeRefused.registerBundleError = "no program in " + kHelperBundle;
    bundleAndChangeRefused.setEnabledError = "Unit com.orrery.OrrerySMCHelper.service not found.";
    auto bundleRefusedChangeMade = legacy(Json::array());
    bundleRefusedChangeMade.registerBundleError = "no configuration folder";

    // A modern change that works reads the state, reads it again as a check, makes the change,
    // reads it back and reads the result: status, status, register, status, status. A write that
    // matches the system ends after the first read. After a refusal the alert comes behind the
    // read-back, and there is one more read at the end, from the put-back, which finds the system
    // already at that value. The legacy branch has no read-back before the alert: it goes by the
    // answer of setEnabled, so an accepted job that does not load puts the switch back without an
    // alert.
    const Case cases[] = {
        // Modern branch.
        {"modern: on while off, system follows", modern(Status::notRegistered), true,
         {status(), status(), reg(), status(), status()}, true, 1},
        {"modern: off while off, nothing asked of the system", modern(Status::notRegistered), false, {status()}, false, 0},
        {"modern: on while on", modern(Status::enabled), true, {status()}, true, 0},
        {"modern: on, approval required, settings opened but not approved", modern(Status::notRegistered, Status::requiresApproval), true,
         {status(), status(), reg(), status(), alertAdd(true), "openSettings", status(), status()}, false, 2},
        {"modern: on, approval required, approved in the settings", approved, true,
         {status(), status(), reg(), status(), alertAdd(true), "openSettings", status()}, true, 1},
        {"modern: on, approval required, alert closed otherwise", approvalDeclined, true,
         {status(), status(), reg(), status(), alertAdd(true), status(), status()}, false, 2},
        {"modern: on, helper not found", modern(Status::notRegistered, Status::notFound), true,
         {status(), status(), reg(), status(), alertAdd(true), "openSettings", status(), status()}, false, 2},
        {"modern: off while on, system follows", modern(Status::enabled), false,
         {status(), status(), unreg(), status(), status()}, false, 1},
        {"modern: off refused", modern(Status::enabled, Status::enabled, Status::enabled), false,
         {status(), status(), unreg(), status(), alertRemove(true), "openSettings", status(), status()}, true, 2},
        {"modern: on refused, the reason is shown", registerRefused, true,
         {status(), status(), reg(), status(), alertAdd(true, "\n" + *registerRefused.registerError), "openSettings",
          status(), status()},
         false, 2},
        {"modern: off refused, the reason is shown", unregisterRefused, false,
         {status(), status(), unreg(), status(), alertRemove(true, "\n" + *unregisterRefused.unregisterError),
          "openSettings", status(), status()},
         true, 2},
        {"modern: a reason given although the change was made goes to diagnostics", registeredDespiteAnError, true,
         {status(), status(), reg(), status(), status()}, true, 1,
         "OrreryPluginsManager: registering the helper: the entry was written twice\n"},
        {"modern: settings that do not open are reported after the alert", settingsWontOpen, true,
         {status(), status(), reg(), status(), alertAdd(true), "openSettings", status(), status()}, false, 2,
         "OrreryPluginsManager: opening the login-item settings: no startup-applications settings found\n"},
        // Legacy branch.
        {"legacy: on while off, bundle registered before the change", legacy(Json::array()), true,
         {"userJobs", "userJobs", registerBundle(), setEnabled(true), "userJobs"}, true, 1},
        {"legacy: on refused", legacy(Json::array(), false), true,
         {"userJobs", "userJobs", registerBundle(), setEnabled(true), alertAdd(false, "\nthe system refused the change"),
          "userJobs", "userJobs"},
         false, 2},
        {"legacy: on accepted but the job never loads", legacy(Json::array(), true, false), true,
         {"userJobs", "userJobs", registerBundle(), setEnabled(true), "userJobs", "userJobs"}, false, 2},
        {"legacy: off while on, Launch Services untouched", legacy(helperJob()), false,
         {"userJobs", "userJobs", setEnabled(false), "userJobs"}, false, 1},
        {"legacy: off refused", legacy(helperJob(), false), false,
         {"userJobs", "userJobs", setEnabled(false), alertRemove(false, "\nthe system refused the change"), "userJobs",
          "userJobs"},
         true, 2},
        {"legacy: on refused, both reasons are shown in order", bundleAndChangeRefused, true,
         {"userJobs", "userJobs", registerBundle(), setEnabled(true),
          alertAdd(false, "\n" + *bundleAndChangeRefused.registerBundleError + "\n" + bundleAndChangeRefused.setEnabledError),
          "userJobs", "userJobs"},
         false, 2},
        {"legacy: a refused bundle registration before an accepted change goes to diagnostics", bundleRefusedChangeMade,
         true, {"userJobs", "userJobs", registerBundle(), setEnabled(true), "userJobs"}, true, 1,
         "OrreryPluginsManager: registering the helper's bundle: no configuration folder\n"},
        {"legacy: only an exact label counts", legacy(Json::array({{{"Label", kId + "Extra"}}, {{"Label", "COM.ORRERY.ORRERYSMCHELPER"}}}), true, false), true,
         {"userJobs", "userJobs", registerBundle(), setEnabled(true), "userJobs", "userJobs"}, false, 2},
        {"legacy: a label that is not a string matches nothing, the next job still does",
         legacy(Json::array({{{"Label", 5}}, {{"Program", "x"}}, {{"Label", kId}}})), true, {"userJobs"}, true, 0},
        {"legacy: a list with a non-object entry counts as not loaded", legacy(Json::array({{{"Label", kId}}, 5})), true,
         {"userJobs", "userJobs", registerBundle(), setEnabled(true), "userJobs", "userJobs"}, false, 2},
        {"legacy: a job list that is not a list", legacy(Json::object({{"Label", kId}})), false, {"userJobs"}, false, 0},
    };
    // The machine is copied into a new bench for each case, so no state or recorded call carries
    // over to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.machine);
        bench.loadFromSystem();
        bench.model->setIsOn(c.write);
        // The write returns with the user's value; a put-back comes later.
        EXPECT_EQ(bench.model->isOn(), c.write);
        // The put-back is posted to the event loop, so it runs here. Without this call the refused
        // cases would still show the user's value and one notification instead of two.
        QCoreApplication::processEvents();
        EXPECT_EQ(bench.record->calls, c.calls);
        EXPECT_EQ(bench.model->isOn(), c.finalIsOn);
        EXPECT_EQ(bench.notifications, c.notifications);
        EXPECT_EQ(bench.diagnostics.str(), c.diagnostics);
    }
}

TEST(OpenAtLoginModel, RefreshLoadsTheSystemStateAndNotifiesOnce) {
    // This test calls refresh() itself and not loadFromSystem(), which would clear the calls and
    // the count it is about to check.
    for (const auto& machine : {modern(Status::enabled), legacy(helperJob())}) {
        Bench bench(machine);
        bench.model->refresh();
        // Had loading an enabled helper been taken for a user's change that failed, the put-back
        // would run here and show as extra calls and a second notification.
        QCoreApplication::processEvents();
        EXPECT_TRUE(bench.model->isOn());
        EXPECT_EQ(bench.notifications, 1);
        // Two reads (the state, then the write path's check), no change.
        EXPECT_EQ(bench.record->calls.size(), 2u);
    }
}

TEST(OpenAtLoginModel, PutBackDoesNothingOnceTheModelIsGone) {
    // Needing approval leaves the helper off after the alert, so the write ends with a put-back
    // waiting in the event loop.
    Bench bench(modern(Status::notRegistered, Status::requiresApproval));
    bench.model->setIsOn(true);
    // Taken before the events are processed, so that anything added later can come only from the
    // waiting put-back.
    const Calls beforePutBack = bench.record->calls;
    const int notificationsBeforePutBack = bench.notifications;
    // The model goes while its put-back is still waiting. The posted work must be dropped with it,
    // or the next line would run it on a destroyed object.
    bench.model.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(bench.record->calls, beforePutBack);
    EXPECT_EQ(bench.notifications, notificationsBeforePutBack);
}

TEST(HelperLoginItem, HelperBundleLiesInTheManagersLoginItems) {
    sim::LoginItemsMachine machine;
    auto record = std::make_shared<sim::LoginItemsRecord>();
    sim::SimulatedLoginItems items(machine, record);
    sim::SimulatedAlert alert(platform::AlertResponse::firstButton, record);
    // The manager's path ends in a separator on purpose: the result must have a single slash
    // before "Contents".
    EXPECT_EQ(HelperLoginItem(items, alert, "/A/M.app/", "x.y").helperBundlePath(), "/A/M.app/Contents/Library/LoginItems/x.y.app");
}

}  // namespace
}  // namespace orrery::plugins_manager
