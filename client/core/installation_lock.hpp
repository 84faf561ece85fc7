#pragma once
// One process per installation: an advisory lock on a file inside the data folder, held for as
// long as the process uses the folder. The kernel releases it when the process ends, however
// it ends, so a crash leaves nothing to clean up.

#include <filesystem>

namespace veltra::core {

inline constexpr const char* INSTALLATION_LOCK_FILE_NAME = "veltra.lock";

class InstallationLock {
public:
    // Takes the lock of `dataFolder` (which must exist). Throws veltra::Error "InstallationInUse"
    // with a sentence for the user when another process holds it, "InstallationLockError" when
    // the lock file cannot be opened.
    static InstallationLock acquire(const std::filesystem::path& dataFolder);

    InstallationLock() = default;
    ~InstallationLock();
    InstallationLock(InstallationLock&& other) noexcept;
    InstallationLock& operator=(InstallationLock&& other) noexcept;
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    bool held() const noexcept { return descriptor_ >= 0; }

private:
    explicit InstallationLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace veltra::core
