#pragma once
// Reading the page's arguments to the client_… commands: JIDs in the core's bare form,
// optional texts, message ids. Each throws veltra::Error with a readable text.

#include <optional>
#include <string>

#include "host/commands/dispatcher.hpp"

namespace veltra::host {

// A JID from the page, as the lower-case bare form the core keys by.
std::string bareJidArgument(const Json& arguments, const char* name);

// A text or null.
std::optional<std::string> optionalText(const Json& arguments, const char* name);

// A message id: non-empty and of a sane length (ids are UUIDs or a peer's stanza ids).
std::string messageIdArgument(const Json& arguments, const char* name);

}  // namespace veltra::host
