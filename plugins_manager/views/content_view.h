// The root of the manager window's content: the title row, the launch-at-login switch, the
// explanation, and at the bottom the install-location warning.
#pragma once

#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

namespace orrery::plugins_manager {
class HelperLoginItem;
}

namespace orrery::plugins_manager::views {

class ToggleContentView;
class WarningTextIfNotProperLocation;

class ContentView : public QWidget {
    Q_OBJECT

public:
    ContentView(HelperLoginItem& loginItem, std::filesystem::path managerBundle,
                std::vector<std::string> applicationsDirectories, QWidget* parent = nullptr);

    [[nodiscard]] ToggleContentView* toggleView() const { return toggle_; }
    [[nodiscard]] WarningTextIfNotProperLocation* warning() const { return warning_; }

private:
    ToggleContentView* toggle_;
    WarningTextIfNotProperLocation* warning_;
};

}  // namespace orrery::plugins_manager::views
