#include "client/session/service_config.hpp"

namespace veltra::session {

ServiceConfig buildTimeServiceConfig() {
    ServiceConfig config;
    config.xmppWsUrl = VELTRA_BUILD_XMPP_WS_URL;
    config.xmppDomain = VELTRA_BUILD_XMPP_DOMAIN;
    config.httpUploadUrl = VELTRA_BUILD_HTTP_UPLOAD_URL;
#ifndef NDEBUG
    // Only development builds may trust the local service's throwaway CA.
    config.extraCaFile = VELTRA_BUILD_DEV_CA_FILE;
#endif
    return config;
}

}  // namespace veltra::session
