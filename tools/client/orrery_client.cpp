// orrery-client: asks the running helper for its sensor or Bluetooth data and prints the reply,
// as JSON (kinds kept: 1200 stays an integer, 48.0 stays a float) or as a table.
//
// Exit status: 0 with a reply, 1 when the helper cannot be reached or answers oddly, 2 on usage.
#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"

namespace {

using orrery::Value;
using orrery::platform::ReplyDictionary;

void printJson(const ReplyDictionary& reply) {
    std::string out = "{";
    bool firstEntry = true;
    for (const auto& [key, entry] : reply) {
        out += firstEntry ? "\n  " : ",\n  ";
        firstEntry = false;
        out += orrery::toDisplayString(Value(key)) + ": {";
        bool firstField = true;
        for (const auto& [field, value] : entry) {
            out += firstField ? "" : ", ";
            firstField = false;
            out += orrery::toDisplayString(Value(field)) + ": " + orrery::toDisplayString(value);
        }
        out += "}";
    }
    out += firstEntry ? "}\n" : "\n}\n";
    std::fputs(out.c_str(), stdout);
}

std::string plain(const Value& v) { return v.isString() ? v.string() : orrery::toDisplayString(v); }

void printTable(const ReplyDictionary& reply) {
    if (reply.empty()) {
        std::puts("(empty)");
        return;
    }
    for (const auto& [key, entry] : reply) {
        std::string line = key;
        line.resize(std::max<std::size_t>(line.size(), 18), ' ');
        for (const auto& [field, value] : entry) line += "  " + field + "=" + plain(value);
        std::puts(line.c_str());
    }
}

int usage() {
    std::fputs("usage: orrery-client [--table] model|bt\n"
               "  model  the sensor data (getModelDatawithReply)\n"
               "  bt     the Bluetooth battery data (getBTDataWithReply)\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool table = false;
    std::string_view which;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--table") table = true;
        else if (arg == "--json") table = false;
        else if (which.empty() && (arg == "model" || arg == "bt")) which = arg;
        else return usage();
    }
    if (which.empty()) return usage();
    const std::string service(orrery::HelperBundleIdentifier);
    const char* method = which == "model" ? "getModelDatawithReply" : "getBTDataWithReply";
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, service, orrery::platform::kServiceObjectPath);
        auto call = proxy->createMethodCall(orrery::platform::kServiceInterface, method);
        auto reply = proxy->callMethod(call, 10'000'000);
        auto dictionary = orrery::platform::readReplyDictionary(reply);
        if (!dictionary) {
            std::fprintf(stderr, "orrery-client: the helper's reply is not a{sa{sv}} with s, x, d or b values\n");
            return 1;
        }
        table ? printTable(*dictionary) : printJson(*dictionary);
        return 0;
    } catch (const sdbus::Error& e) {
        if (e.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            e.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner")
            std::fprintf(stderr, "orrery-client: the helper (%s) is not running on the session bus\n", service.c_str());
        else
            std::fprintf(stderr, "orrery-client: cannot reach the helper (%s): %s: %s\n", service.c_str(),
                         e.getName().c_str(), e.getMessage().c_str());
        return 1;
    }
}
