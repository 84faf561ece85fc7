/*
 * Parses one received frame, patching its text first if needed and sorting parse failures into two
 * kinds. readFrame asks withStreamPrefixBound for a rewritten copy, parses that or the frame
 * itself, and turns the parser's XMLTruncated into NetworkError and any other Error into
 * StreamError. Nothing is kept here between frames.
 */
#include "xmpp/frame_reading.hpp"

#include "common/error.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::xmpp {

namespace {
constexpr std::string_view STREAM_PREFIX = "<stream:";
}

std::optional<std::string> withStreamPrefixBound(std::string_view frame) {
    const auto start = frame.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || frame.substr(start, STREAM_PREFIX.size()) != STREAM_PREFIX) {
        return std::nullopt;
    }
    const auto nameEnd = frame.find_first_of(" \t\r\n/>", start + STREAM_PREFIX.size());
    if (nameEnd == std::string_view::npos) return std::nullopt;
    const auto tagEnd = frame.find('>', start);
    if (tagEnd == std::string_view::npos ||
        frame.substr(start, tagEnd - start).find("xmlns:stream") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string bound(frame.substr(0, nameEnd));
    bound.append(" xmlns:stream='").append(ns::streams).append("'");
    bound.append(frame.substr(nameEnd));
    return bound;
}

Element readFrame(ElementParser& parser, std::string_view frame) {
    const auto bound = withStreamPrefixBound(frame);
    try {
        // The view points into bound, which therefore has to outlive the parse call.
        return parser.parse(bound ? std::string_view(*bound) : frame);
    } catch (const Error& error) {
        if (error.name() == "XMLTruncated") {
            throw Error("NetworkError", std::string("the connection was cut in the middle of a stanza (") +
                                            error.what() + ")");
        }
        throw Error("StreamError", std::string("the server sent bad XML: ") + error.what(),
                    error.condition());
    }
}

}  // namespace veltra::xmpp
