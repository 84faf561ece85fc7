// libFuzzer target: any bytes a server might send as one WebSocket frame.
// Parsing must either give an element or throw veltra::Error; a parsed element
// must serialize and parse back to the same tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/error.hpp"
#include "xmpp/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static veltra::xmpp::ElementParser parser(veltra::xmpp::ParseLimits{64 * 1024, 64});
    std::string_view input(reinterpret_cast<const char*>(data), size);
    veltra::xmpp::Element element;
    try {
        element = parser.parse(input);
    } catch (const veltra::Error&) {
        return 0;
    }
    auto text = veltra::xmpp::serialize(element);
    veltra::xmpp::ElementParser reparser(veltra::xmpp::ParseLimits{16 * 1024 * 1024, 64});
    try {
        auto again = reparser.parse(text);
        if (veltra::xmpp::serialize(again) != text) std::abort();
    } catch (const veltra::Error&) {
        std::abort();  // our own output must always parse
    }
    return 0;
}
