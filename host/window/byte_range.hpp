#pragma once
// The Range header of a media request (audio and video seek with it): one range of bytes, as
// "bytes=first-last", "bytes=first-" or "bytes=-suffix". Anything else, several ranges
// included, is answered whole, as HTTP allows. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltra::host {

struct ByteRangeAnswer {
    enum class Kind { whole, partial, unsatisfiable };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;  // partial: the first and last byte sent, inclusive
    std::uint64_t last = 0;
};

ByteRangeAnswer answerByteRange(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace veltra::host
