// The platform services of the plugins manager besides its login items: the alert that reports a
// failed login-item change, and the folders where applications are installed for every user.
//
// Neither fails: an alert that cannot be shown counts as closed by its default button, and a
// platform without an applications folder answers an empty list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orrery::platform {

// What an alert shows: a message, an informative text below it and, optionally, the title of its
// one button (without it the toolkit shows its default single button).
struct AlertContent {
    std::string messageText;
    std::string informativeText;
    std::optional<std::string> buttonTitle;
};

// How an alert was closed.
enum class AlertResponse {
    firstButton,
    other,  // closed otherwise: the window's close button, Escape
};

class Alert {
public:
    virtual ~Alert() = default;
    // Shows the alert and returns once it has been closed.
    virtual AlertResponse runModal(const AlertContent& content) = 0;
};

// The alert the platform answers itself (the simulated machine answers and records alerts from its
// file); null where the program shows its own toolkit's alert.
std::unique_ptr<Alert> makePlatformAlert();

// The local applications folders, the first being where the manager is meant to be installed;
// possibly empty. Paths are absolute and have no trailing separator.
std::vector<std::string> localApplicationsDirectories();

}  // namespace orrery::platform
