# Media over HTTP: the upload's PUT and the fetch of a peer's file (libcurl on worker threads),
# the disk cache of fetched media, and what sending and reading media takes and gives.
find_package(CURL 7.85 REQUIRED)
add_library(veltra_messaging_media STATIC
    ${CMAKE_CURRENT_LIST_DIR}/media_transfer.hpp ${CMAKE_CURRENT_LIST_DIR}/media_transfer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media_cache.hpp ${CMAKE_CURRENT_LIST_DIR}/media_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media_messages.hpp ${CMAKE_CURRENT_LIST_DIR}/media_messages.cpp)
veltra_target(veltra_messaging_media)
target_link_libraries(veltra_messaging_media PUBLIC veltra_messaging_wire veltra_common Boost::headers
                                              PRIVATE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
