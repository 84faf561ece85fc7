#pragma once
// One walk through the server's archive, page by page, in one direction: forwards from the
// sync point (RSM `after` the last id) or backwards towards the archive's beginning (RSM
// `before` the first id). It judges each page's `fin` against what the walk has seen, so a
// server that repeats a page, answers out of order or never says `complete` ends the walk
// instead of looping. Pure: no I/O, no clock.
//
// Rules, in order, for a page's fin (stamps are the archive times of the page's edge results
// as they were applied; absent when unknown):
//   - the edge id in the walk's direction (`last` forwards, `first` backwards) is absent:
//     the page is empty, the walk is done (complete or not: nothing lies beyond);
//   - that id was an edge of an earlier page of this walk: the server repeats itself; the
//     walk ends without moving;
//   - its stamp lies behind the previous edge's stamp (older going forwards, newer going
//     backwards): out of order; the walk ends without moving;
//   - otherwise the walk moves to that id; it is done when the fin says `complete`.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "client/messaging/wire/message_archive.hpp"

namespace veltra::messaging {

enum class ArchiveDirection { forwards, backwards };

struct ArchivePageVerdict {
    bool advance = false;  // the walk moved: `edge` is the new position, to be stored
    bool done = false;     // no further page
    std::optional<std::string> edge;
    std::string problem;  // why the walk ended early, for the log; empty when it did not
};

class ArchiveWalk {
public:
    // `from`: the id the walk starts at (absent: the archive's end, going backwards, or its
    // beginning, going forwards); `fromStampMs` its archive time when known.
    ArchiveWalk(ArchiveDirection direction, std::optional<std::string> from,
                std::optional<std::int64_t> fromStampMs = std::nullopt);

    // The query of the next page (its id, size and `with` are the caller's).
    ArchiveQuery nextQuery() const;
    ArchivePageVerdict judge(const ArchiveFin& fin, std::optional<std::int64_t> firstStampMs,
                             std::optional<std::int64_t> lastStampMs);

    ArchiveDirection direction() const { return direction_; }
    const std::optional<std::string>& position() const { return position_; }

private:
    ArchiveDirection direction_;
    std::optional<std::string> position_;
    std::optional<std::int64_t> positionStampMs_;
    std::set<std::string> seen_;
};

}  // namespace veltra::messaging
