/*
 * Answers login item calls and alerts from a scripted description instead of the system. Apart
 * from the version test, a call first enters itself in the shared record, so refused calls are
 * recorded too; it then updates the object's own copy of the description where the script says so,
 * and last returns success or the scripted refusal. Later calls see those updates, so their order
 * matters, while the process's current machine stays as it was loaded.
 */
#include "platform/sim/login_items.h"

#include <algorithm>
#include <fstream>

namespace orrery::sim {

namespace {

// Only the presence of a reason counts: none means success, and an empty one is still a refusal.
Expected<void> refusedWith(const std::optional<std::string>& reason) {
    if (reason) return unexpected(*reason);
    return {};
}

}  // namespace

void LoginItemsRecord::add(std::string call) {
    // The log comes first because the last step moves `call` away; `calls` keeps its line breaks
    // as they are.
    if (logFile) {
        std::string line;
        for (char c : call) {
            if (c == '\n') line += "\\n";
            else line += c;
        }
        std::ofstream out(*logFile, std::ios::app);
        out << line << '\n';
    }
    calls.push_back(std::move(call));
}

// One entry that is not an object voids the whole list, while an object without a usable label
// still yields a job: [{"Label": "a"}, {}] gives two jobs, the second unlabelled. An empty array
// gives an empty list, not an absent one.
std::optional<std::vector<platform::LoginJob>> parseUserJobs(const nlohmann::ordered_json& jobs) {
    if (!jobs.is_array()) return std::nullopt;
    std::vector<platform::LoginJob> out;
    out.reserve(jobs.size());
    for (const auto& job : jobs) {
        if (!job.is_object()) return std::nullopt;
        platform::LoginJob parsed;
        auto label = job.find("Label");
        if (label != job.end() && label->is_string()) parsed.label = label->get<std::string>();
        out.push_back(std::move(parsed));
    }
    return out;
}

SimulatedLoginItems::SimulatedLoginItems(LoginItemsMachine machine, std::shared_ptr<LoginItemsRecord> record)
    : machine_(std::move(machine)), record_(std::move(record)) {}

bool SimulatedLoginItems::hasLoginItemService() { return machine_.modern; }

platform::LoginItemStatus SimulatedLoginItems::loginItemStatus(const std::string& identifier) {
    record_->add("status(" + identifier + ")");
    return machine_.status;
}

Expected<void> SimulatedLoginItems::registerLoginItem(const std::string& identifier) {
    record_->add("register(" + identifier + ")");
    // Set even when the call is then refused, so a script can pair an error with a changed status.
    machine_.status = machine_.statusAfterRegister;
    return refusedWith(machine_.registerError);
}

Expected<void> SimulatedLoginItems::unregisterLoginItem(const std::string& identifier) {
    record_->add("unregister(" + identifier + ")");
    machine_.status = machine_.statusAfterUnregister;
    return refusedWith(machine_.unregisterError);
}

Expected<void> SimulatedLoginItems::openLoginItemsSettings() {
    record_->add("openSettings");
    if (machine_.statusAfterOpenSettings) machine_.status = *machine_.statusAfterOpenSettings;
    return refusedWith(machine_.openSettingsError);
}

std::optional<std::vector<platform::LoginJob>> SimulatedLoginItems::userJobs() {
    record_->add("userJobs");
    return parseUserJobs(machine_.jobs);
}

Expected<void> SimulatedLoginItems::setLoginItemEnabled(const std::string& identifier, bool enabled) {
    record_->add("setEnabled(" + identifier + ", " + (enabled ? "true" : "false") + ")");
    // A refusal returns before the job list is touched.
    if (!machine_.setEnabledAnswer) return unexpected(machine_.setEnabledError);
    if (machine_.jobFollows && machine_.jobs.is_array()) {
        auto& jobs = machine_.jobs;
        // The tests run in this order because at() throws when the label is missing.
        auto labelled = [&identifier](const nlohmann::ordered_json& job) {
            return job.is_object() && job.contains("Label") && job.at("Label") == identifier;
        };
        if (enabled) {
            // Enabling twice leaves a single job; disabling removes every job with this label,
            // duplicates included.
            if (std::none_of(jobs.begin(), jobs.end(), labelled)) jobs.push_back({{"Label", identifier}});
        } else {
            jobs.erase(std::remove_if(jobs.begin(), jobs.end(), labelled), jobs.end());
        }
    }
    return {};
}

Expected<void> SimulatedLoginItems::registerApplicationBundle(const std::filesystem::path& bundle) {
    record_->add("registerBundle(" + bundle.string() + ")");
    return refusedWith(machine_.registerBundleError);
}

platform::AlertResponse alertResponse(int machineAnswer) {
    return machineAnswer == kAlertFirstButtonAnswer ? platform::AlertResponse::firstButton
                                                    : platform::AlertResponse::other;
}

SimulatedAlert::SimulatedAlert(platform::AlertResponse answer, std::shared_ptr<LoginItemsRecord> record)
    : answer_(answer), record_(std::move(record)) {}

platform::AlertResponse SimulatedAlert::runModal(const platform::AlertContent& content) {
    record_->add("alert(" + content.messageText + " | " + content.informativeText + " | " +
                 content.buttonTitle.value_or("-") + ")");
    return answer_;
}

}  // namespace orrery::sim
