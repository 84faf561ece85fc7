#pragma once
// One WebSocket frame of the stream read as one element, with what servers really send:
// - a stream error written without its prefix's declaration (a server closing for shutdown
//   sends "<stream:error>…" so) reads as the stream error it is, not as bad XML;
// - a frame that stops inside an element (cut in the middle of a stanza) is a lost connection
//   (NetworkError), so the client reconnects and the stanza comes again;
// - anything else that does not parse is bad XML (StreamError with the parser's condition),
//   which the connection answers with a stream error of its own.

#include "common/error.hpp"
#include "xmpp/xml.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace veltra::xmpp {

// The frame with `xmlns:stream` declared on its root when the root is `stream:`-prefixed
// without the declaration; none when nothing needs binding.
std::optional<std::string> withStreamPrefixBound(std::string_view frame);

// Throws veltra::Error: "NetworkError" for a cut frame, "StreamError" for bad XML.
Element readFrame(ElementParser& parser, std::string_view frame);

}  // namespace veltra::xmpp
