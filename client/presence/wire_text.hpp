#pragma once
// Bounds shared by the presence wire modules: caps that keep a peer's oversized caption or a pasted search
// query from growing the records the page draws.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra::presence {

// Namespaces written where they are used; the service-specific ones live in
// session::Namespaces (standard, xstatus).

// Captions (status text, x-status description) kept from a presence or accepted from the user.
inline constexpr std::size_t MAX_CAPTION_BYTES = 512;
// Display names from a roster item or a search result.
inline constexpr std::size_t MAX_NAME_BYTES = 256;
// A search query is cut to this many bytes before it is sent.
inline constexpr std::size_t MAX_SEARCH_QUERY_BYTES = 128;
// Status identifiers longer than this are no catalogue id and are not looked up.
inline constexpr std::size_t MAX_STATUS_ID_BYTES = 64;

// At most `maxBytes` bytes, cut before a character that would not fit whole. Text that is not
// well-formed UTF-8 is cut at the byte limit.
std::string truncateUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace veltra::presence
