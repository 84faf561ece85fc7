# The messaging core's service: the inbound reader, the serial inbound queue, history sync and
# hydration, and the events it emits on the session's bus.
add_library(veltra_messaging STATIC
    ${CMAKE_CURRENT_LIST_DIR}/inbound_stanza.hpp ${CMAKE_CURRENT_LIST_DIR}/inbound_stanza.cpp)
veltra_target(veltra_messaging)
target_link_libraries(veltra_messaging PUBLIC veltra_messaging_wire veltra_xmpp veltra_common)
