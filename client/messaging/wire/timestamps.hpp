#pragma once
// Times on the wire: XEP-0082 date-times to and from milliseconds since the Unix epoch,
// and the stamp of a XEP-0203 `delay` element.
//
// The range is 1970-01-01T00:00:00.000Z to 9999-12-31T23:59:59.999Z: a stamp outside it,
// after its offset is applied, does not parse, so no caller ever sees a negative time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

inline constexpr std::int64_t LATEST_WIRE_TIME_MS = 253402300799999;  // 9999-12-31T23:59:59.999Z

// Parses "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)". Digits beyond the third of the
// fraction are dropped (not rounded); a leap second (:60) reads as the minute's last
// millisecond; surrounding ASCII white space is ignored; lower-case "t" and "z" are
// accepted. Anything else, an impossible date, text over 64 bytes or a time outside the
// range gives nullopt.
std::optional<std::int64_t> parseDateTime(std::string_view text);

// "YYYY-MM-DDThh:mm:ss.mmmZ" in UTC, always three decimals. Times outside the range are
// clamped into it.
std::string formatDateTimeUtc(std::int64_t millisecondsSinceEpoch);

// The parsed `stamp` of the `delay` child of the element (a message or a `forwarded`);
// nullopt without one or when the stamp does not parse.
std::optional<std::int64_t> readDelayStamp(const xmpp::Element& parent);

}  // namespace veltra::messaging
