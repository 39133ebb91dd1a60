// Time to first frame and resident memory of the manager window, against a minimal Qt Widgets
// window (one label) measured in the same run with the same binary, toolkit and platform plug-in.
//
//   orrery_manager_bench [runs]     default 15 runs of each, interleaved; prints medians and ratios
//
// Each run is a fresh process (this program with --child): the time is from just before the spawn
// to the child's report, made right after its window's first paint; the memory is the child's
// VmRSS at that moment; its CPU time to that moment is printed as well, the figure that the load of
// other processes disturbs least. Uses QT_QPA_PLATFORM as set (offscreen when unset); under xvfb-run with
// QT_QPA_PLATFORM=xcb it measures a real X window. The manager runs on the simulated machine with a
// temporary HOME, plug-in copy included.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_platform.h"
#include "plugins_manager/composition_root.h"

extern char** environ;

namespace {

// CPU time (user and system) of this process so far, in milliseconds: unlike the wall time it
// hardly changes with the load of other processes on the machine.
double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Reports once, after the first paint of any window, and ends the process.
class FirstFrame : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!reported_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            reported_ = true;
            QTimer::singleShot(0, [] {
                std::printf("frame %ld %.3f\n", residentKilobytes(), cpuMilliseconds());
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool reported_ = false;
};

int child(const std::string& which) {
    // Both watch from the moment their application object exists.
    qAddPreRoutine([] {
        static FirstFrame firstFrame;
        QCoreApplication::instance()->installEventFilter(&firstFrame);
    });
    if (which == "minimal") {
        int argc = 1;
        char name[] = "minimal";
        char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        QLabel label("Orrery");
        label.show();
        return QApplication::exec();
    }
    if (auto prepared = orrery::platform::preparePlatform(); !prepared) {
        std::fprintf(stderr, "%s\n", prepared.error().c_str());
        return 1;
    }
    orrery::plugins_manager::ManagerLaunch launch;
    launch.managerBundle = ORRERY_MANAGER_BUNDLE_SIM;
    return orrery::plugins_manager::runPluginsManager("manager", launch);
}

struct Sample {
    double milliseconds;
    long kilobytes;
    double cpuMilliseconds;
};

Sample runOnce(const char* self, const char* which) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(which), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) std::exit(1);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.find('\n') != std::string::npos) break;
    }
    const auto end = std::chrono::steady_clock::now();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    long kb = -1;
    double cpu = 0;
    if (std::sscanf(text.c_str(), "frame %ld %lf", &kb, &cpu) != 2) {
        std::fprintf(stderr, "%s child gave no frame report\n", which);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(end - start).count(), kb, cpu};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("orrery-manager-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "home");
    std::ofstream(work / "machine.json") << R"({"applicationsDirectories": []})";
    setenv("HOME", (work / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("ORRERY_SIM_MACHINE", (work / "machine.json").c_str(), 1);
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    runOnce(self.c_str(), "minimal");  // warm the caches once for both
    runOnce(self.c_str(), "manager");
    std::vector<double> minimalMs, managerMs, minimalKb, managerKb, minimalCpu, managerCpu;
    for (int i = 0; i < runs; ++i) {
        const Sample a = runOnce(self.c_str(), "minimal");
        const Sample b = runOnce(self.c_str(), "manager");
        minimalMs.push_back(a.milliseconds);
        minimalKb.push_back(static_cast<double>(a.kilobytes));
        managerMs.push_back(b.milliseconds);
        managerKb.push_back(static_cast<double>(b.kilobytes));
        minimalCpu.push_back(a.cpuMilliseconds);
        managerCpu.push_back(b.cpuMilliseconds);
    }
    fs::remove_all(work);

    // Medians, and the fastest run of each: on a shared machine the minimum is the figure least
    // disturbed by other work.
    auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const double tMin = median(minimalMs), tMgr = median(managerMs);
    const double rMin = median(minimalKb), rMgr = median(managerKb);
    std::printf("platform %s, %d runs each\n", getenv("QT_QPA_PLATFORM"), runs);
    const double cMin = median(minimalCpu), cMgr = median(managerCpu);
    std::printf("%-28s %12s %12s %12s %10s\n", "", "first frame", "(fastest)", "(CPU time)", "RSS");
    std::printf("%-28s %9.1f ms %9.1f ms %9.1f ms %7.1f MB\n", "minimal window (one label)", tMin, least(minimalMs),
                cMin, rMin / 1024);
    std::printf("%-28s %9.1f ms %9.1f ms %9.1f ms %7.1f MB\n", "OrreryPluginsManager", tMgr, least(managerMs), cMgr,
                rMgr / 1024);
    std::printf("%-28s %11.2fx %11.2fx %11.2fx %9.2fx   (goals: first frame at most 1.20x, RSS 1.10x)\n",
                "ratio", tMgr / tMin, least(managerMs) / least(minimalMs), cMgr / cMin, rMgr / rMin);
    return 0;
}
