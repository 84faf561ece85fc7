#pragma once
// The scripts that carry the command channel inside the page, injected into the
// top frame at document start:
//  - the page-world relay defines window.veltra (invoke, listen, boot) and talks to
//  - the bridge in an isolated script world, the only world where the host's
//    message handler exists. The two meet through DOM events on the document,
//    which other frames cannot reach.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace veltra::host {

inline constexpr const char* CHANNEL_WORLD = "veltra-channel";
inline constexpr const char* CHANNEL_HANDLER = "veltra";

struct BootSnapshot {
    nlohmann::json settings = nlohmann::json::object();
    std::string version;
    std::string appId;
    std::string desktopTheme = "light";  // what the desktop prefers: "light" or "dark"
};

std::string pageRelayScript(const BootSnapshot& boot);
std::string isolatedBridgeScript();

// Evaluated in the isolated world to hand one event to the page's listeners.
std::string eventDeliveryScript(std::string_view name, const nlohmann::json& payload);

// Messages the bridge sends to the host.
struct ChannelMessage {
    enum class Kind { invoke, openUrl, invalid } kind = Kind::invalid;
    std::string command;
    nlohmann::json arguments;
    std::string url;
};
ChannelMessage parseChannelMessage(std::string_view text);

// The reply text the bridge turns into a resolved or rejected promise.
std::string channelReply(bool ok, const nlohmann::json& value, std::string_view error);

// Schemes the link opener hands to the desktop: http, https, mailto, tel.
bool isExternalLinkUrl(std::string_view url);

// The link as the desktop gets it. A mailto link keeps its addresses and only its "subject" and
// "body" fields: a mail program takes "attach" (a local file), "cc" or "bcc" from a stranger's
// link as readily as from the user. Other links pass unchanged.
std::string linkForDesktop(std::string_view url);

}  // namespace veltra::host
