/*
 * Converts between date-time text and milliseconds since the Unix epoch. Parsing walks the text
 * once, front to back, with a Reader that consumes each field as it matches, then checks the date
 * and applies the offset. Formatting clamps first and splits the number into days and time of day.
 * Both directions share LATEST_WIRE_TIME_MS as their upper bound, and readDelayStamp hands its
 * attribute to the same parser.
 */
#include "client/messaging/wire/timestamps.hpp"

#include <algorithm>
#include <chrono>

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

namespace chrono = std::chrono;

constexpr std::size_t MAX_DATE_TIME_BYTES = 64;
constexpr std::int64_t MILLISECONDS_PER_MINUTE = 60'000;
constexpr std::int64_t MILLISECONDS_PER_DAY = 86'400'000;

// Plain comparison keeps this independent of the locale and valid for negative `char` values,
// which std::isdigit does not accept.
bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads fixed-width fields off the front of the text.
class Reader {
public:
    // Holds only a view, so the text must outlive the reader.
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly `width` digits as a number, or -1.
    int digits(std::size_t width) {
        // A failed read consumes nothing. Widths here are at most 4, so the value cannot overflow
        // an int.
        if (text_.size() < width) return -1;
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            if (!isDigit(text_[i])) return -1;
            value = value * 10 + (text_[i] - '0');
        }
        text_.remove_prefix(width);
        return value;
    }

    bool literal(char expected) {
        return take([expected](char c) { return c == expected; });
    }

    // Consumes one character if it matches and remembers it for last(). On failure both the text
    // and last() stay as they were.
    template <typename Predicate>
    bool take(Predicate matches) {
        if (text_.empty() || !matches(text_.front())) return false;
        last_ = text_.front();
        text_.remove_prefix(1);
        return true;
    }

    char last() const noexcept { return last_; }
    bool done() const noexcept { return text_.empty(); }

private:
    std::string_view text_;
    // Set by take() and literal(), not by digits().
    char last_ = 0;
};

// Expects a value that is not negative: 7 at width 3 gives "007", while a value wider than `width`
// is written whole.
void appendPadded(std::string& out, std::int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out.append(digits);
}

}  // namespace

std::optional<std::int64_t> parseDateTime(std::string_view text) {
    text = trimAsciiSpace(text);
    if (text.size() > MAX_DATE_TIME_BYTES) return std::nullopt;
    Reader reader(text);
    const int year = reader.digits(4);
    if (year < 0 || !reader.literal('-')) return std::nullopt;
    const int month = reader.digits(2);
    if (month < 0 || !reader.literal('-')) return std::nullopt;
    const int day = reader.digits(2);
    if (day < 0 || !reader.take([](char c) { return c == 'T' || c == 't'; })) return std::nullopt;
    const int hour = reader.digits(2);
    if (hour < 0 || !reader.literal(':')) return std::nullopt;
    const int minute = reader.digits(2);
    if (minute < 0 || !reader.literal(':')) return std::nullopt;
    int second = reader.digits(2);
    // Month and day are not checked here; date.ok() below covers them together with the month's
    // length.
    if (second < 0 || hour > 23 || minute > 59 || second > 60) return std::nullopt;

    int millisecond = 0;
    if (reader.literal('.')) {
        int fractionDigits = 0;
        while (reader.take(isDigit)) {
            // Digits past the third are consumed but not used: ".1239" gives 123. Shorter
            // fractions are scaled up afterwards, so ".5" becomes 5, then 50, then 500.
            if (fractionDigits < 3) millisecond = millisecond * 10 + (reader.last() - '0');
            ++fractionDigits;
        }
        if (fractionDigits == 0) return std::nullopt;
        for (int i = fractionDigits; i < 3; ++i) millisecond *= 10;
    }
    // Runs after the fraction is read, so 23:59:60.25 becomes 23:59:59.999 whatever its fraction
    // was.
    if (second == 60) {
        second = 59;
        millisecond = 999;
    }

    std::int64_t offsetMinutes = 0;
    if (reader.take([](char c) { return c == '+' || c == '-'; })) {
        // The sign must be saved before literal(':') runs, because that call overwrites last().
        const int sign = reader.last() == '-' ? -1 : 1;
        const int offsetHour = reader.digits(2);
        if (offsetHour < 0 || offsetHour > 23 || !reader.literal(':')) return std::nullopt;
        const int offsetMinute = reader.digits(2);
        if (offsetMinute < 0 || offsetMinute > 59) return std::nullopt;
        offsetMinutes = sign * (offsetHour * 60 + offsetMinute);
    } else if (!reader.take([](char c) { return c == 'Z' || c == 'z'; })) {
        return std::nullopt;
    }
    if (!reader.done()) return std::nullopt;

    const chrono::year_month_day date{chrono::year{year}, chrono::month{static_cast<unsigned>(month)},
                                      chrono::day{static_cast<unsigned>(day)}};
    // Rejects dates such as 2026-02-30 or month 13 before they are converted to a day count.
    if (!date.ok()) return std::nullopt;
    const std::int64_t days = chrono::sys_days{date}.time_since_epoch().count();
    const std::int64_t local = days * MILLISECONDS_PER_DAY + (hour * 60 + minute) * MILLISECONDS_PER_MINUTE +
                               second * 1000 + millisecond;
    // Local time is ahead of UTC for a positive offset, hence the subtraction.
    // 1970-01-01T00:30:00+01:00 gives 1,800,000 - 3,600,000 = -1,800,000, which the range check
    // then refuses.
    const std::int64_t utc = local - offsetMinutes * MILLISECONDS_PER_MINUTE;
    if (utc < 0 || utc > LATEST_WIRE_TIME_MS) return std::nullopt;
    return utc;
}

std::string formatDateTimeUtc(std::int64_t millisecondsSinceEpoch) {
    // Clamping keeps the division and remainder below free of negative values and the year within
    // four digits.
    const std::int64_t time = std::clamp<std::int64_t>(millisecondsSinceEpoch, 0, LATEST_WIRE_TIME_MS);
    // For 86,401,500 this gives day 1 with 1,500 ms left over, written as
    // 1970-01-02T00:00:01.500Z.
    const std::int64_t days = time / MILLISECONDS_PER_DAY;
    std::int64_t ofDay = time % MILLISECONDS_PER_DAY;
    const chrono::year_month_day date{chrono::sys_days{chrono::days{days}}};

    std::string out;
    out.reserve(24);
    appendPadded(out, static_cast<int>(date.year()), 4);
    out.push_back('-');
    appendPadded(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    appendPadded(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('T');
    appendPadded(out, ofDay / 3'600'000, 2);
    ofDay %= 3'600'000;
    out.push_back(':');
    appendPadded(out, ofDay / MILLISECONDS_PER_MINUTE, 2);
    ofDay %= MILLISECONDS_PER_MINUTE;
    out.push_back(':');
    appendPadded(out, ofDay / 1000, 2);
    out.push_back('.');
    appendPadded(out, ofDay % 1000, 3);
    out.push_back('Z');
    return out;
}

std::optional<std::int64_t> readDelayStamp(const xmpp::Element& parent) {
    const xmpp::Element* delay = parent.findChild("delay", xmpp::ns::delay);
    if (delay == nullptr) return std::nullopt;
    return parseDateTime(delay->attribute("stamp"));
}

}  // namespace veltra::messaging
