# The conversation model: records, the model with its change deltas, their
# JSON for the page, and persistence through LocalStore.
add_library(veltra_messaging_model STATIC
    chat_message.hpp chat_message.cpp
    message_list.hpp message_list.cpp
    conversation.hpp
    persist_sink.hpp
    conversation_model.hpp conversation_model.cpp conversation_state.cpp conversation_history.cpp
    hydration.hpp hydration.cpp
    media_handles.hpp media_handles.cpp
    conversation_json.hpp conversation_json.cpp
    store_persist.hpp store_persist.cpp)
veltra_target(veltra_messaging_model)
target_link_libraries(veltra_messaging_model PUBLIC veltra_messaging_wire veltra_store veltra_common nlohmann_json::nlohmann_json
                                                    Boost::headers
                                              PRIVATE OpenSSL::Crypto)
