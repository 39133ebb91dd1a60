/*
 * Sends one notice per call to the session's notification service and reports whether it was
 * accepted. The bus connection is opened by the first notice and kept for later ones, while the
 * proxy is made anew each time. A failed call drops the connection, so the next notice starts from
 * a fresh one.
 */
#include "monitor/desktop_notifications.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <vector>

namespace orrery::monitor {

namespace {

constexpr std::uint64_t kNotifyTimeoutUs = 2'000'000;
constexpr const char* kApplicationName = "Orrery Monitor";

}  // namespace

std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input keeps the ampersands of entities written here from being
    // escaped again.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

DesktopNotifications::DesktopNotifications(std::string busAddress) : busAddress_(std::move(busAddress)) {}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::notify(const std::string& summary, const std::string& body) {
    try {
        if (!connection_)
            connection_ = busAddress_.empty() ? sdbus::createSessionBusConnection()
                                              : sdbus::createSessionBusConnectionWithAddress(busAddress_);
        auto proxy = sdbus::createProxy(*connection_, kNotificationsName, kNotificationsPath);
        auto call = proxy->createMethodCall(kNotificationsName, "Notify");
        // Notify has a fixed D-Bus signature, so the explicit integer and string types below
        // matter as much as the argument order.
        std::map<std::string, sdbus::Variant> hints{{"urgency", sdbus::Variant(std::uint8_t{1})},
                                                    {"desktop-entry", sdbus::Variant(std::string(kMonitorDesktopEntry))}};
        // The summary is never read as markup; the body may be, so it is escaped.
        call << std::string(kApplicationName) << std::uint32_t{0} << std::string(kMonitorIconName) << summary
             << escapeMarkup(body) << std::vector<std::string>{} << hints << std::int32_t{-1};
        proxy->callMethod(call, kNotifyTimeoutUs);
        return true;
    } catch (const sdbus::Error&) {
        // The proxy borrows the connection; unwinding has already destroyed it by the time the
        // connection is freed here.
        connection_.reset();
        return false;
    }
}

}  // namespace orrery::monitor
