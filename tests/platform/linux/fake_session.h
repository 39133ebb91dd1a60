// A temporary user for the login-item tests: a folder standing in for the home, the configuration
// folders and a manager bundle that holds a helper program, with the XDG variables pointed at it
// while the object lives and restored afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "common/settings.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"

namespace orrery::test {

namespace fs = std::filesystem;

// Sets environment variables and puts the previous values back on destruction.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // An absent value removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class FakeSession {
public:
    // `bundleFolder`: the folder, below the session's root, that holds the manager bundle.
    explicit FakeSession(const std::string& bundleFolder = "My Apps") {
        configHome = root_ / "home" / ".config";
        systemConfig = root_ / "etc-xdg";
        fs::create_directories(configHome);
        managerBundle = root_ / bundleFolder / "OrreryPluginsManager.app";
        helperBundle = managerBundle / "Contents" / "Library" / "LoginItems" / (std::string(HelperBundleIdentifier) + ".app");
        helperProgram = helperBundle / "Contents" / "MacOS" / "OrrerySMCHelper";
        writeText(helperBundle / "Contents" / "Info.plist",
                  R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                  "<key>CFBundleIdentifier</key><string>" + std::string(HelperBundleIdentifier) + "</string>"
                  "<key>CFBundleExecutable</key><string>OrrerySMCHelper</string></dict></plist>");
        writeText(helperProgram, "#!/bin/sh\nexit 0\n", fs::perms(0755));
        env.set("HOME", (root_ / "home").string());
        env.set("XDG_CONFIG_HOME", configHome.string());
        env.set("XDG_CONFIG_DIRS", systemConfig.string());
        env.set("XDG_CURRENT_DESKTOP", std::nullopt);
    }
    FakeSession(const FakeSession&) = delete;
    FakeSession& operator=(const FakeSession&) = delete;

    [[nodiscard]] const fs::path& root() const { return root_; }
    [[nodiscard]] fs::path userEntry() const { return configHome / "autostart" / (std::string(HelperBundleIdentifier) + ".desktop"); }

    // Every path below the root with its size and modification time, to show that nothing changed.
    [[nodiscard]] std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            struct stat info{};
            ::lstat(item.path().c_str(), &info);
            files[item.path().string()] = std::to_string(info.st_size) + "/" + std::to_string(info.st_mtim.tv_sec) + "." +
                                          std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_mode);
        }
        return files;
    }

    ScopedEnvironment env;
    fs::path configHome;
    fs::path systemConfig;
    fs::path managerBundle;
    fs::path helperBundle;
    fs::path helperProgram;

private:
    TemporaryFolder folder_{"orrery-login"};
    fs::path root_ = folder_.path();
};

}  // namespace orrery::test
