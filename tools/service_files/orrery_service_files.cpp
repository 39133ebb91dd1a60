// orrery-service-files: prints one of the files that install the helper as a session service, for
// the build to write and `cmake --install` to copy:
//   dbus-service <identifier> <helper program>   the session bus's activation file
//   systemd-unit <identifier> <helper program>   the systemd user unit
//   desktop-exec <program>                       <program> as one argument of a desktop entry's Exec
//   systemd-exec <program>                       <program> as the program of a unit's ExecStart
// The texts come from the same functions the manager uses for the units it writes itself, so the
// installed files and the manager's never differ. Exit status 1 (nothing printed) when a path or
// identifier cannot be written safely into the file, 2 on usage.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/login_items_linux.h"

int main(int argc, char** argv) {
    using namespace orrery::platform;
    const std::string_view what = argc > 1 ? argv[1] : "";
    std::optional<std::string> text;
    if (argc == 4 && what == "dbus-service") text = dbusServiceFileText(argv[2], argv[3]);
    else if (argc == 4 && what == "systemd-unit") text = systemdUnitText(argv[2], argv[3]);
    else if (argc == 3 && what == "desktop-exec") text = quoteExecArgument(argv[2]);
    else if (argc == 3 && what == "systemd-exec") text = quoteSystemdExecutable(argv[2]);
    else {
        std::fputs("usage: orrery-service-files dbus-service|systemd-unit <identifier> <program>\n"
                   "       orrery-service-files desktop-exec|systemd-exec <program>\n", stderr);
        return 2;
    }
    if (!text) {
        std::fprintf(stderr, "orrery-service-files: cannot write %s for these arguments\n", argv[1]);
        return 1;
    }
    std::fputs(text->c_str(), stdout);
    return 0;
}
