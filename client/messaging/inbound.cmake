# The messaging core's service: the inbound reader and router, the serial inbound queue,
# history sync and hydration, sending, and the events it emits on the session's bus.
add_library(veltra_messaging STATIC
    ${CMAKE_CURRENT_LIST_DIR}/inbound_stanza.hpp ${CMAKE_CURRENT_LIST_DIR}/inbound_stanza.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inbound_router.hpp ${CMAKE_CURRENT_LIST_DIR}/inbound_router.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messaging_service.hpp ${CMAKE_CURRENT_LIST_DIR}/messaging_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/history_sync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/archive_walk.hpp ${CMAKE_CURRENT_LIST_DIR}/service/archive_walk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/scroll_back.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messaging_send.cpp ${CMAKE_CURRENT_LIST_DIR}/outbox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messaging_media.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messaging_reveal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messaging_storage.cpp)
veltra_target(veltra_messaging)
target_link_libraries(veltra_messaging PUBLIC veltra_messaging_wire veltra_messaging_media veltra_messaging_outbound veltra_messaging_model veltra_chat_client
                                              veltra_store veltra_xmpp veltra_common)
