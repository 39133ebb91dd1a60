// The manager window's content, of a fixed size: the title row, the launch-at-login switch, the
// explanation, and at the bottom the install-location warning. Each time the program shows it (not
// when the window system merely shows it again), the install location is checked.
#pragma once

#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

namespace orrery::plugins_manager {
class HelperLoginItem;
class InstallLocation;
}  // namespace orrery::plugins_manager

namespace orrery::plugins_manager::views {

class ToggleContentView;
class InstallLocationWarning;

class ContentView : public QWidget {
    Q_OBJECT

public:
    // `loginItem` must outlive the view.
    ContentView(HelperLoginItem& loginItem, std::filesystem::path managerBundle,
                std::vector<std::string> applicationsDirectories, QWidget* parent = nullptr);

    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;

    [[nodiscard]] ToggleContentView* toggleView() const { return toggle_; }
    [[nodiscard]] InstallLocation& installLocation() const { return *location_; }
    [[nodiscard]] InstallLocationWarning* warning() const { return warning_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    InstallLocation* location_;  // owned through the QObject tree
    ToggleContentView* toggle_;
    InstallLocationWarning* warning_;
};

}  // namespace orrery::plugins_manager::views
