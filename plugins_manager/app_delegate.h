// The manager's application delegate: builds the one window when launching has finished, keeps its
// frame in the settings under "ORYPM Window", copies the shipped plug-ins once the window is up,
// and ends the application (status 0) when the window closes.
#pragma once

#include <QObject>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSettings;

namespace orrery::plugins_manager {

class HelperLoginItem;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Environment {
        HelperLoginItem* loginItem;  // must outlive the delegate
        std::filesystem::path managerBundle;
        std::vector<std::string> applicationsDirectories;
        std::function<void()> copyExtraPlugins;
        std::function<std::unique_ptr<QSettings>()> settings;
    };

    explicit AppDelegate(Environment environment);
    ~AppDelegate() override;

    // Closes the first window the application already has, then creates, places, fills and shows
    // the manager window, and copies the plug-ins.
    void applicationDidFinishLaunching();
    [[nodiscard]] QWidget* window() const { return window_.get(); }

    static constexpr const char* kFrameAutosaveName = "ORYPM Window";
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveFrame();

    Environment environment_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace orrery::plugins_manager
