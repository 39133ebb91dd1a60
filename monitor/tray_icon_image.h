// The tray icon: the figure's few characters in white on a dark rounded badge, which reads on light
// and dark panels alike, drawn at each size a tray asks for (16 to 48 px) so no size is scaled from
// another. Greyed: a grey badge and grey text.
#pragma once

#include <QIcon>
#include <QString>

namespace orrery::monitor {

inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48};

QIcon renderTrayIcon(const QString& text, bool greyed);

}  // namespace orrery::monitor
