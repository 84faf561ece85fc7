# Pure pieces of sending: the payload rebuilt from a stored message, the per-peer send
# order and the chat-state transitions of the composer. No I/O, no clock, no state shared.
add_library(veltra_messaging_outbound STATIC
    ${CMAKE_CURRENT_LIST_DIR}/outbound_payload.hpp ${CMAKE_CURRENT_LIST_DIR}/outbound_payload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send_order.hpp
    ${CMAKE_CURRENT_LIST_DIR}/composing_tracker.hpp ${CMAKE_CURRENT_LIST_DIR}/composing_tracker.cpp)
veltra_target(veltra_messaging_outbound)
target_link_libraries(veltra_messaging_outbound PUBLIC veltra_messaging_wire veltra_messaging_model)
