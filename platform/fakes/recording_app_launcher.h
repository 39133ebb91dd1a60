// An application launcher for tests: records every request, starts nothing, and lets the test act
// as the launched application (for example by writing the file it would write).
#pragma once

#include <functional>
#include <vector>

#include "platform/app_launcher.h"

namespace orrery::fakes {

class RecordingAppLauncher final : public platform::AppLauncher {
public:
    void openApplication(const std::filesystem::path& appBundle) override {
        launches.push_back(appBundle);
        if (onLaunch) onLaunch(appBundle);
    }
    std::vector<std::filesystem::path> launches;
    std::function<void(const std::filesystem::path&)> onLaunch;
};

}  // namespace orrery::fakes
