// The manager's one window: titled, closable and minimisable, of a fixed size, holding the content
// view. It starts centred on its screen, or where it was when it was last closed: its geometry is
// read from the settings under "ORYPM Window" when it is made and written there when it closes.
// The application ends when it closes, as its last window.
//
// The settings file is found from the environment's bytes, never from the toolkit's reading of
// HOME: the toolkit decodes HOME as UTF-8 and replaces what is not, which names a folder beside
// the home that it would then create. Where the path cannot be handed to the toolkit unchanged, the
// window keeps no settings and says so once on standard error.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "plugins_manager/views/content_view.h"

class QSettings;

namespace orrery::plugins_manager {

class HelperLoginItem;

class ManagerWindow : public QWidget {
    Q_OBJECT

public:
    // `loginItem` and `settings` must outlive the window; without settings (null) the window starts
    // centred and its place is not kept.
    ManagerWindow(HelperLoginItem& loginItem, std::filesystem::path managerBundle,
                  std::vector<std::string> applicationsDirectories, QSettings* settings, QWidget* parent = nullptr);

    [[nodiscard]] views::ContentView* content() const { return content_; }

    static constexpr const char* kGeometryKey = "ORYPM Window";
    static constexpr int kWidth = views::ContentView::kWidth;
    static constexpr int kHeight = views::ContentView::kHeight;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSettings* settings_;
    views::ContentView* content_;
};

// The window's settings file, as the toolkit names an application's settings:
// <config>/orrery/OrreryPluginsManager.conf, <config> being $XDG_CONFIG_HOME when it is absolute,
// else $HOME/.config. Absent when neither gives an absolute folder, or when the path's bytes are
// not UTF-8 (the toolkit could not name that file).
[[nodiscard]] std::optional<QString> windowSettingsPath(const char* xdgConfigHome, const char* home);

// The settings of the window in that file; null when there is none, after one line on
// `diagnostics` saying why.
std::unique_ptr<QSettings> openWindowSettings(std::ostream& diagnostics);

}  // namespace orrery::plugins_manager
