#pragma once
// Hands a verified update package to the system's package service — PackageKit on the system
// bus ("InstallFiles"; the system's own authentication agent asks for consent, never this
// program) — or, where no such service answers, says so, and the user is shown the command to
// install it. The program itself never runs the package nor asks for a password.

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace veltra::host {

struct InstallOutcome {
    enum class Kind { Installed, NoInstaller, Failed };
    Kind kind = Kind::Failed;
    std::string error;  // with Failed
};

class PackageInstaller {
public:
    // `bus`: the system bus in the program, a private bus in tests; nullptr: no installer.
    explicit PackageInstaller(GDBusConnection* bus);
    ~PackageInstaller();
    PackageInstaller(const PackageInstaller&) = delete;
    PackageInstaller& operator=(const PackageInstaller&) = delete;

    // Asynchronous on the main context; `done` runs there exactly once (not after destruction).
    void install(const std::filesystem::path& package, std::function<void(InstallOutcome)> done);

private:
    struct Run;
    GDBusConnection* bus_;
    std::shared_ptr<bool> alive_;
};

}  // namespace veltra::host
