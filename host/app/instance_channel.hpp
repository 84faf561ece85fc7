#pragma once
// One running program per installation: a second start hands its request (show the window, or
// open a chat) to the first over a Unix socket in the user's private runtime folder, then ends.
// Requests are one line: "show" or "open <bare JID>".

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veltra::host {

inline constexpr std::size_t MAX_INSTANCE_REQUEST_BYTES = 4096;

// Where the running instance of the installation in `configFolder` listens; empty when there is
// no private place for it (no runtime folder and a configuration path too long for a socket).
std::filesystem::path instanceSocketPath(std::string_view appId, const std::filesystem::path& configFolder);

enum class HandOff { Delivered, NoInstance, Failed };

// Gives the request to a running instance; waits a few seconds for its answer.
HandOff handToRunningInstance(const std::filesystem::path& socket, const std::string& request);

class InstanceChannel {
public:
    using Handler = std::function<void(const std::string& request)>;
    // Listens on the main context; a stale socket file left by a crash is replaced.
    static std::unique_ptr<InstanceChannel> listen(const std::filesystem::path& socket, Handler handler,
                                                   std::string& error);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Stops listening and removes the socket file (before a restart).
    void close();

private:
    InstanceChannel() = default;
    struct Connection;
    static gboolean onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

    std::filesystem::path path_;
    GSocketService* service_ = nullptr;
    Handler handler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace veltra::host
