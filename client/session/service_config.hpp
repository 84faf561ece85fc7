#pragma once
// The one service this client talks to. The program builds it from the
// build-time settings (buildTimeServiceConfig); tests build their own value
// pointing at their local server.

#include <string>

namespace veltra::session {

struct ServiceConfig {
    std::string xmppWsUrl;      // wss://<xmppDomain>/xmpp-websocket unless configured otherwise
    std::string xmppDomain;     // the domain of every user's JID
    std::string httpUploadUrl;  // https URL ending in "/"
    std::string appName = "Veltra";
    // One extra trusted CA file (development builds and tests); empty: system store only.
    std::string extraCaFile;
};

// The configuration compiled into this build.
ServiceConfig buildTimeServiceConfig();

}  // namespace veltra::session
