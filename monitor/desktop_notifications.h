// Desktop notices through org.freedesktop.Notifications on the session bus. A notice is sent with
// a short time-out and forgotten: when no notification service is there (or it fails), nothing is
// shown and nothing is retried.
#pragma once

#include <memory>
#include <string>

namespace sdbus {
class IConnection;
}

namespace orrery::monitor {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kMonitorDesktopEntry = "com.orrery.OrreryMonitor";
inline constexpr const char* kMonitorIconName = "com.orrery.OrreryMonitor";

class DesktopNotifications {
public:
    explicit DesktopNotifications(std::string busAddress = {});
    ~DesktopNotifications();

    // Summary and body are plain text: the characters a server would read as markup are escaped.
    // False when no service took the notice.
    bool notify(const std::string& summary, const std::string& body);

private:
    std::string busAddress_;
    std::unique_ptr<sdbus::IConnection> connection_;
};

// `text` with &, < and > written as entities (servers with the body-markup capability read them).
std::string escapeMarkup(const std::string& text);

}  // namespace orrery::monitor
