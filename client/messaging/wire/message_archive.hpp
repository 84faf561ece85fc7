#pragma once
// The message archive (XEP-0313, urn:xmpp:mam:2) with result set paging (XEP-0059): the
// query child of one archive page, the result messages the archive sends before its
// reply, and the reply's `fin`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/messaging/wire/forwarded.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {

inline constexpr std::string_view ARCHIVE_QUERY_ID_PREFIX = "veltra-";  // followed by a fresh UUID per page
inline constexpr std::size_t ARCHIVE_PAGE_SIZE = 50;

struct ArchiveQuery {
    std::string queryId{};
    std::optional<std::int64_t> startMs{};  // the "start" field, when a start time is known
    std::optional<std::int64_t> endMs{};    // the "end" field: nothing archived after it
    std::size_t pageSize = ARCHIVE_PAGE_SIZE;
    std::optional<std::string> after{};  // the previous page's last id, from the second page on
    // Pages backwards: the page before this id; an empty id asks for the archive's last page.
    std::optional<std::string> before{};
    std::optional<std::string> with{};  // the "with" field: one conversation's bare JID
};

// <query xmlns="urn:xmpp:mam:2" queryid="...">
//   <x xmlns="jabber:x:data" type="submit">
//     <field var="FORM_TYPE" type="hidden"><value>urn:xmpp:mam:2</value></field>
//     <field var="with"><value>peer@example.org</value></field>
//     <field var="start"><value>2026-12-15T11:34:57.000Z</value></field>
//   </x>
//   <set xmlns="http://jabber.org/protocol/rsm"><max>50</max><after>...</after></set>
// </query>
// Without `with` one query covers every conversation. `before` replaces `after` when both
// are given: a page has one direction.
xmpp::Element buildArchiveQuery(const ArchiveQuery& query);

struct ArchiveResult {
    std::optional<std::string> queryId;    // the `queryid` it answers
    std::optional<std::string> archiveId;  // its `id`: the archive's cursor for this message
    ForwardedMessage forwarded;

    bool operator==(const ArchiveResult&) const = default;
};

// Whether the message holds a `result` in the archive namespace, usable or not.
bool holdsArchiveResult(const xmpp::Element& message);

// The message's archive `result`; nullopt without one, or when it forwards no message.
// An empty or overlong (over MAX_ID_BYTES) `queryid` or `id` reads as absent.
// Whether the result comes from the user's own archive (its `from`) is the caller's check.
std::optional<ArchiveResult> readArchiveResult(const xmpp::Element& message);

struct ArchiveFin {
    bool complete = false;             // `complete` is "true" or "1"
    std::optional<std::string> first;  // the page's first and last archive ids, from its `set`
    std::optional<std::string> last;

    bool operator==(const ArchiveFin&) const = default;
};

// The `fin` of an archive query's result IQ; nullopt when the IQ holds none. Empty or
// overlong ids read as absent.
std::optional<ArchiveFin> readArchiveFin(const xmpp::Element& resultIq);

}  // namespace veltra::messaging
