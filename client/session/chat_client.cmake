# ChatClient: lifecycle, keepalive and reconnection, stanza dispatch, IQ
# requests and the event bus; ClientRunner carries it onto its own thread.
add_library(veltra_chat_client STATIC
    service_config.hpp service_config.cpp
    session_types.hpp session_types.cpp
    event_bus.hpp event_bus.cpp
    chat_client.hpp chat_client.cpp
    password_change_request.hpp password_change_request.cpp
    client_runner.hpp client_runner.cpp)
veltra_target(veltra_chat_client)
target_link_libraries(veltra_chat_client PUBLIC veltra_session veltra_xmpp veltra_common nlohmann_json::nlohmann_json
                                                Boost::headers Threads::Threads)
target_compile_definitions(veltra_chat_client PRIVATE
    VELTRA_BUILD_XMPP_WS_URL="${VELTRA_XMPP_WS_URL_EFFECTIVE}"
    VELTRA_BUILD_XMPP_DOMAIN="${VELTRA_XMPP_DOMAIN}"
    VELTRA_BUILD_HTTP_UPLOAD_URL="${VELTRA_HTTP_UPLOAD_URL_EFFECTIVE}"
    VELTRA_BUILD_DEV_CA_FILE="${VELTRA_DEV_CA_FILE}")
