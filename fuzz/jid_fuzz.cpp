// libFuzzer target: any text a peer or server might put in a "from", "to" or
// "jid" attribute. Parsing either gives a Jid or nullopt with a short reason;
// a parsed Jid is already in normal form, so its text parses back to itself,
// and its bare form and parts are consistent with it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "xmpp/jid.hpp"

using veltra::xmpp::Jid;

namespace {

// Inputs starting with 0xFF are read as code points, three bytes each, so the
// search covers all of Unicode (the preparation tables live in a library the
// fuzzer cannot see into) instead of mostly stopping at the UTF-8 check.
std::string codePointsAsText(const std::uint8_t* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        const char32_t c =
            ((char32_t{data[i]} << 16) | (char32_t{data[i + 1]} << 8) | data[i + 2]) % 0x110000;
        if (c < 0xD800 || c > 0xDFFF) veltra::utf8::append(c, text);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string decoded =
        size > 0 && data[0] == 0xFF ? codePointsAsText(data + 1, size - 1) : std::string();
    const std::string_view input = size > 0 && data[0] == 0xFF
                                       ? std::string_view(decoded)
                                       : std::string_view(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const auto jid = Jid::parse(input, &reason);
    if (!jid) {
        // The reason never repeats the input.
        if (reason.empty() || reason.size() > 64) std::abort();
        return 0;
    }
    for (const auto part : {jid->local(), jid->domain(), jid->resource()}) {
        if (part.size() > Jid::MAX_PART_BYTES) std::abort();
    }
    if (jid->domain().empty()) std::abort();
    const auto again = Jid::parse(jid->full());
    if (!again || *again != *jid) std::abort();
    const Jid bare = jid->bare();
    if (!bare.isBare() || bare.full() != jid->bareString() || Jid::parse(bare.full()) != bare) std::abort();
    if (!jid->isBare() && bare.withResource(jid->resource()) != *jid) std::abort();
    return 0;
}
