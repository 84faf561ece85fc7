/*
 * Alternates between nextQuery(), which turns the position into a query, and judge(), which moves
 * the position when it accepts the page. Until judge() advances, nextQuery() keeps returning the
 * same query.
 */
#include "client/messaging/service/archive_walk.hpp"

#include <utility>

namespace veltra::messaging {

ArchiveWalk::ArchiveWalk(ArchiveDirection direction, std::optional<std::string> from,
                         std::optional<std::int64_t> fromStampMs)
    : direction_(direction), position_(std::move(from)), positionStampMs_(fromStampMs) {
    // The starting id counts as seen, so a first page whose edge is that same id ends the walk as
    // a repeat.
    if (position_) seen_.insert(*position_);
}

ArchiveQuery ArchiveWalk::nextQuery() const {
    ArchiveQuery query;
    if (direction_ == ArchiveDirection::forwards) {
        query.after = position_;
    } else {
        query.before = position_.value_or("");
    }
    return query;
}

ArchivePageVerdict ArchiveWalk::judge(const ArchiveFin& fin, std::optional<std::int64_t> firstStampMs,
                                      std::optional<std::int64_t> lastStampMs) {
    const bool forwards = direction_ == ArchiveDirection::forwards;
    const std::optional<std::string>& edge = forwards ? fin.last : fin.first;
    const std::optional<std::int64_t> edgeStamp = forwards ? lastStampMs : firstStampMs;
    ArchivePageVerdict verdict;
    if (!edge) {
        verdict.done = true;
        return verdict;
    }
    if (seen_.contains(*edge)) {
        verdict.done = true;
        verdict.problem = "the archive repeated a page";
        return verdict;
    }
    // Equal stamps pass: going forwards from 5000, an edge at 5000 is accepted and one at 4999
    // ends the walk. If either stamp is unknown, the check is skipped.
    if (edgeStamp && positionStampMs_ &&
        (forwards ? *edgeStamp < *positionStampMs_ : *edgeStamp > *positionStampMs_)) {
        verdict.done = true;
        verdict.problem = "the archive answered a page out of order";
        return verdict;
    }
    seen_.insert(*edge);
    position_ = edge;
    // An unknown stamp keeps the earlier one for later comparisons.
    if (edgeStamp) positionStampMs_ = edgeStamp;
    verdict.advance = true;
    verdict.edge = edge;
    verdict.done = fin.complete;
    return verdict;
}

}  // namespace veltra::messaging
