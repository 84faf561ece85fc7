#pragma once
// The commands this host offers today: the log bridge, the credential store, the
// settings, the application version and the window operations.

#include <functional>
#include <ostream>
#include <string>

#include "host/app/settings_store.hpp"
#include "host/commands/dispatcher.hpp"
#include "host/credentials/credential_store.hpp"

namespace veltra::host {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void show() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
};

// Where tasks run: the credential commands run in the background and answer on the main thread.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual void runInBackground(std::function<void()> task) = 0;
    virtual void postToMain(std::function<void()> work) = 0;
};

struct HostCommandContext {
    std::string appId;
    std::string version;
    WindowControl* window = nullptr;
    CredentialStore* credentials = nullptr;
    SettingsStore* settings = nullptr;
    TaskRunner* tasks = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    // Told after every successful settings write (the page's boot snapshot and its
    // "settings-changed" event follow it).
    std::function<void(const std::string& key, const Json& value)> settingsChanged;
};

inline constexpr const char* CREDENTIAL_ACCOUNT = "main";

// The context must outlive the dispatcher.
void registerHostCommands(Dispatcher& dispatcher, const HostCommandContext& context);

}  // namespace veltra::host
