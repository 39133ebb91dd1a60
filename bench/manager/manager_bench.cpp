// Time to first frame and resident memory of the manager window, against a minimal Qt Widgets
// window (one label) measured in the same run with the same binary, toolkit and platform plug-in.
//
//   orrery_manager_bench [rounds]   default 15 rounds, each running the one-label window, the
//                                   manager with its install-location warning and the manager in
//                                   place (warning hidden), one after the other; prints medians,
//                                   and the ratios with the middle half of the rounds' ratios
//
// Each run is a fresh process (this program with --child): the time is from just before the spawn
// to the child's report, made right after its window's first paint; the memory is the child's
// VmRSS at that moment; its CPU time to that moment is printed as well, the figure that the load of
// other processes disturbs least. Uses QT_QPA_PLATFORM as set (offscreen when unset); under xvfb-run with
// QT_QPA_PLATFORM=xcb it measures a real X window. The manager runs on the simulated machine with a
// temporary HOME; what it leaves for after its first frame (the switch's load, the plug-in copy) is
// not counted.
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
    if (which == "manager-in-place") {
        const std::filesystem::path machine = getenv("ORRERY_SIM_MACHINE");
        setenv("ORRERY_SIM_MACHINE", (machine.parent_path() / "machine-in-place.json").c_str(), 1);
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

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

struct Series {
    std::vector<double> ms, kb, cpu;
    void add(const Sample& s) {
        ms.push_back(s.milliseconds);
        kb.push_back(static_cast<double>(s.kilobytes));
        cpu.push_back(s.cpuMilliseconds);
    }
};

// Each run's figure over the reference's figure of the same round.
std::vector<double> ratios(const std::vector<double>& subject, const std::vector<double>& reference) {
    std::vector<double> r;
    for (std::size_t i = 0; i < subject.size(); ++i) r.push_back(subject[i] / reference[i]);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("orrery-manager-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "home");
    // Out of place: no applications folder, so the install-location warning shows. In place: the
    // bundle's own folder is the applications folder, the warning hidden (the packaged case).
    std::ofstream(work / "machine.json") << R"({"applicationsDirectories": []})";
    std::ofstream(work / "machine-in-place.json")
        << R"({"applicationsDirectories": [")" << fs::path(ORRERY_MANAGER_BUNDLE_SIM).parent_path().string() << R"("]})";
    setenv("HOME", (work / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("ORRERY_SIM_MACHINE", (work / "machine.json").c_str(), 1);
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const char* const kinds[] = {"minimal", "manager", "manager-in-place"};
    for (const char* kind : kinds) runOnce(self.c_str(), kind);  // warm the caches once for each
    Series series[3];
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < 3; ++k) series[k].add(runOnce(self.c_str(), kinds[k]));
    fs::remove_all(work);

    // Medians, and the fastest run of each: on a shared machine the minimum is the figure least
    // disturbed by other work. The ratios' spread is the middle half of the rounds' ratios.
    auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("platform %s, %d interleaved rounds\n", getenv("QT_QPA_PLATFORM"), runs);
    std::printf("%-34s %12s %12s %12s %10s\n", "", "first frame", "(fastest)", "(CPU time)", "RSS");
    const char* const names[] = {"minimal window (one label)", "OrreryPluginsManager, warning", "OrreryPluginsManager, in place"};
    for (int k = 0; k < 3; ++k)
        std::printf("%-34s %9.1f ms %9.1f ms %9.1f ms %7.1f MB\n", names[k], median(series[k].ms), least(series[k].ms),
                    median(series[k].cpu), median(series[k].kb) / 1024);
    for (int k = 1; k < 3; ++k) {
        const auto time = ratios(series[k].ms, series[0].ms);
        const auto cpu = ratios(series[k].cpu, series[0].cpu);
        std::printf("ratio, %-27s %5.2fx (%.2f-%.2f) %11.2fx %5.2fx (%.2f-%.2f) %5.2fx\n", k == 1 ? "warning" : "in place",
                    median(series[k].ms) / median(series[0].ms), quantile(time, 0.25), quantile(time, 0.75),
                    least(series[k].ms) / least(series[0].ms), median(series[k].cpu) / median(series[0].cpu),
                    quantile(cpu, 0.25), quantile(cpu, 0.75), median(series[k].kb) / median(series[0].kb));
    }
    std::printf("goals: first frame at most 1.20x, RSS at most 1.10x\n");
    return 0;
}
