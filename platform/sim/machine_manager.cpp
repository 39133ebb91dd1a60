/*
 * Turns the plugins manager's members of an already parsed machine file into plain structs,
 * starting from their defaults and overwriting just what the file gives. The typed readers treat
 * an absent member as "keep the default" and throw a Refusal for a present one of the wrong shape,
 * JSON null included. The refusal unwinds through the section parsers to parseManagerMachine,
 * which turns it into the returned error, so callers see either a complete result or one message.
 */
#include "platform/sim/machine_manager.h"

#include <limits>

namespace orrery::sim {

namespace {

using Json = nlohmann::ordered_json;

// Thrown by the readers and caught in parseManagerMachine. It doesn't derive from std::exception,
// so a handler for that type would not catch it.
struct Refusal {
    std::string message;
};

// The pointer refers into `object`, so it is valid only while that JSON value lives unchanged. A
// member written as null is still found, which is why the readers refuse it instead of using the
// default.
const Json* optionalMember(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The caller must have checked that the member exists: at() throws the JSON library's own
// exception otherwise, and parseManagerMachine doesn't catch that. `path` is the member's full
// path here, while the read functions take the parent's path and append the name.
const Json& objectMember(const Json& object, const char* name, const std::string& path) {
    const Json& m = object.at(name);
    if (!m.is_object()) throw Refusal{path + " must be an object"};
    return m;
}

void readInt(const Json& object, const char* name, const std::string& path, int& out) {
    const Json* m = optionalMember(object, name);
    if (m == nullptr) return;
    // The range is tested on the 64-bit value, before narrowing: 3000000000 is refused instead of
    // wrapping. A number written as 1000.0 is refused too, since the JSON library holds it as
    // floating point.
    if (!m->is_number_integer() || m->get<std::int64_t>() < std::numeric_limits<int>::min() ||
        m->get<std::int64_t>() > std::numeric_limits<int>::max())
        throw Refusal{path + "." + name + " must be an integer"};
    out = m->get<int>();
}

void readStatus(const Json& object, const char* name, const std::string& path, platform::LoginItemStatus& out) {
    const Json* m = optionalMember(object, name);
    if (m == nullptr) return;
    // The check must come before the cast, which would accept any number as a status.
    if (!m->is_number_integer() || m->get<std::int64_t>() < 0 || m->get<std::int64_t>() > 3)
        throw Refusal{path + "." + name + " must be 0, 1, 2 or 3"};
    out = static_cast<platform::LoginItemStatus>(m->get<int>());
}

void readString(const Json& object, const char* name, const std::string& path, std::string& out) {
    const Json* m = optionalMember(object, name);
    if (m == nullptr) return;
    if (!m->is_string() || m->get<std::string>().empty()) throw Refusal{path + "." + name + " must be a non-empty string"};
    out = m->get<std::string>();
}

// An absent member leaves `out` without a value, which is how "no error scripted" is told apart
// from a given reason. An empty string is refused by readString before `out` is touched.
void readOptionalString(const Json& object, const char* name, const std::string& path,
                        std::optional<std::string>& out) {
    if (!object.contains(name)) return;
    std::string value;
    readString(object, name, path, value);
    out = std::move(value);
}

void readBool(const Json& object, const char* name, const std::string& path, bool& out) {
    const Json* m = optionalMember(object, name);
    if (m == nullptr) return;
    if (!m->is_boolean()) throw Refusal{path + "." + name + " must be true or false"};
    out = m->get<bool>();
}

// Both the "modern" and "legacy" sections are read and checked whichever branch is chosen, so a
// mistake in the unused section still refuses the file.
LoginItemsMachine parseLoginItems(const Json& items) {
    if (!items.is_object()) throw Refusal{"loginItems must be an object"};
    LoginItemsMachine out;
    if (const Json* branch = optionalMember(items, "branch")) {
        // Comparing the JSON value itself means a non-string branch, such as 1, matches neither
        // name and gets the same refusal.
        if (*branch == "modern") out.modern = true;
        else if (*branch == "legacy") out.modern = false;
        else throw Refusal{"loginItems.branch must be \"modern\" or \"legacy\""};
    }
    if (items.contains("modern")) {
        const Json& modern = objectMember(items, "modern", "loginItems.modern");
        readStatus(modern, "status", "loginItems.modern", out.status);
        readStatus(modern, "statusAfterRegister", "loginItems.modern", out.statusAfterRegister);
        readStatus(modern, "statusAfterUnregister", "loginItems.modern", out.statusAfterUnregister);
        // Read through a local because the target is optional: no value means the status stays
        // unchanged, which differs from an explicit 0. The starting value never survives, as
        // readStatus either overwrites it or throws.
        if (modern.contains("statusAfterOpenSettings")) {
            auto status = platform::LoginItemStatus::notRegistered;
            readStatus(modern, "statusAfterOpenSettings", "loginItems.modern", status);
            out.statusAfterOpenSettings = status;
        }
        readOptionalString(modern, "registerError", "loginItems.modern", out.registerError);
        readOptionalString(modern, "unregisterError", "loginItems.modern", out.unregisterError);
        readOptionalString(modern, "openSettingsError", "loginItems.modern", out.openSettingsError);
    }
    if (items.contains("legacy")) {
        const Json& legacy = objectMember(items, "legacy", "loginItems.legacy");
        // The job list is kept as written: a malformed list is something the logic must survive.
        if (const Json* jobs = optionalMember(legacy, "jobs")) out.jobs = *jobs;
        readBool(legacy, "setEnabled", "loginItems.legacy", out.setEnabledAnswer);
        readString(legacy, "setEnabledError", "loginItems.legacy", out.setEnabledError);
        readOptionalString(legacy, "registerBundleError", "loginItems.legacy", out.registerBundleError);
        readBool(legacy, "jobFollows", "loginItems.legacy", out.jobFollows);
    }
    readInt(items, "alertAnswer", "loginItems", out.alertAnswer);
    if (const Json* log = optionalMember(items, "callLog")) {
        if (!log->is_string() || log->get<std::string>().empty())
            throw Refusal{"loginItems.callLog must be a non-empty string"};
        // Stored as written; a relative path is resolved against the machine file's folder where
        // the log is set up.
        out.callLog = log->get<std::string>();
    }
    return out;
}

// The list is all or nothing: ["/Applications", 5] is refused with "applicationsDirectories[1]
// must be a string". Empty strings pass here, unlike in readString.
std::vector<std::string> parseApplicationsDirectories(const Json& list) {
    if (!list.is_array()) throw Refusal{"applicationsDirectories must be an array"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_string())
            throw Refusal{"applicationsDirectories[" + std::to_string(i) + "] must be a string"};
        out.push_back(list[i].get<std::string>());
    }
    return out;
}

}  // namespace

// Login items are read first, so when both members are wrong the message is about them. A partly
// filled `machine` is dropped on refusal.
Expected<ManagerMachine> parseManagerMachine(const Json& root) {
    ManagerMachine machine;
    try {
        if (root.contains("loginItems")) machine.loginItems = parseLoginItems(root.at("loginItems"));
        if (root.contains("applicationsDirectories"))
            machine.applicationsDirectories = parseApplicationsDirectories(root.at("applicationsDirectories"));
    } catch (const Refusal& r) {
        return unexpected(r.message);
    }
    return machine;
}

}  // namespace orrery::sim
