// The manager's one window: titled, closable and minimisable, of a fixed size, holding the content
// view. It starts centred on its screen, or where it was when it was last closed: its geometry is
// read from the settings under "ORYPM Window" when it is made and written there when it closes.
// The application ends when it closes, as its last window.
#pragma once

#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

class QSettings;

namespace orrery::plugins_manager {

class HelperLoginItem;

namespace views {
class ContentView;
}

class ManagerWindow : public QWidget {
    Q_OBJECT

public:
    // `loginItem` and `settings` must outlive the window.
    ManagerWindow(HelperLoginItem& loginItem, std::filesystem::path managerBundle,
                  std::vector<std::string> applicationsDirectories, QSettings& settings, QWidget* parent = nullptr);

    [[nodiscard]] views::ContentView* content() const { return content_; }

    static constexpr const char* kGeometryKey = "ORYPM Window";
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSettings& settings_;
    views::ContentView* content_;
};

}  // namespace orrery::plugins_manager
