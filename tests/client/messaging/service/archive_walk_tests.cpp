// ArchiveWalk: how a walk through the archive judges each page, including an archive that
// repeats itself, answers out of order or never says `complete`.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/messaging/service/archive_walk.hpp"

namespace veltra::messaging {
namespace {

// Runs each case through one ArchiveWalk of its own: the pages go to judge() in order, and the
// verdict and the position left behind are compared with the step at the same index. The walk
// remembers its position between pages, so the order of a case's pages is part of what it tests. A
// second test skips the judging and looks at the query that a new walk builds for each direction.
struct Page {
    ArchiveFin fin;
    std::optional<std::int64_t> firstStamp;
    std::optional<std::int64_t> lastStamp;
};

// What judge() must answer for the page at the same index. `advance` and `done` are independent: a
// final page that brings messages sets both, while an empty page sets `done` alone.
struct Step {
    bool advance;
    bool done;
    // A page that is refused must leave this at the value from before it, so the walk never stands
    // on an id it did not accept.
    std::optional<std::string> position;  // after the page
    bool problem;
};

// `pages` and `steps` run in parallel and must have the same length. A case without `from` and
// `fromStamp` starts with no known point in the archive.
struct Case {
    std::string description;
    ArchiveDirection direction;
    std::optional<std::string> from;
    std::optional<std::int64_t> fromStamp;
    std::vector<Page> pages;
    std::vector<Step> steps;
};

// `complete` defaults to false, so a case has to say so when the archive declares its end. Two
// nullopt ids make an empty page.
ArchiveFin fin(std::optional<std::string> first, std::optional<std::string> last, bool complete = false) {
    return ArchiveFin{complete, std::move(first), std::move(last)};
}

TEST(ArchiveWalk, JudgesPagesInBothDirections) {
    const std::vector<Case> cases = {
        {"forwards to the end",
         ArchiveDirection::forwards,
         "a-0",
         100,
         {{fin("a-1", "a-5"), 110, 150}, {fin("a-6", "a-9", true), 160, 190}},
         {{true, false, "a-5", false}, {true, true, "a-9", false}}},
        {"forwards: an empty page ends the walk where it is",
         ArchiveDirection::forwards,
         "a-9",
         190,
         {{fin(std::nullopt, std::nullopt), std::nullopt, std::nullopt}},
         {{false, true, "a-9", false}}},
        {"forwards: a repeated last id ends the walk without moving",
         ArchiveDirection::forwards,
         "a-0",
         100,
         {{fin("a-1", "a-5"), 110, 150}, {fin("a-1", "a-5"), 110, 150}},
         {{true, false, "a-5", false}, {false, true, "a-5", true}}},
        {"forwards: the start id given back as last",
         ArchiveDirection::forwards,
         "a-0",
         100,
         {{fin("a-0", "a-0"), 100, 100}},
         {{false, true, "a-0", true}}},
        {"forwards: an older page is out of order",
         ArchiveDirection::forwards,
         "a-5",
         150,
         {{fin("z-1", "z-2"), 10, 20}},
         {{false, true, "a-5", true}}},
        {"forwards: unknown stamps are not judged by time",
         ArchiveDirection::forwards,
         "a-5",
         150,
         {{fin("z-1", "z-2"), std::nullopt, std::nullopt}},
         {{true, false, "z-2", false}}},
        {"backwards from the newest page to the beginning",
         ArchiveDirection::backwards,
         std::nullopt,
         std::nullopt,
         {{fin("a-50", "a-99"), 500, 990}, {fin("a-0", "a-49", true), 0, 490}},
         {{true, false, "a-50", false}, {true, true, "a-0", false}}},
        {"backwards: a cycle among pages that never say complete ends",
         ArchiveDirection::backwards,
         "a-50",
         500,
         {{fin("a-25", "a-49"), 250, 490}, {fin("a-0", "a-24"), 0, 240}, {fin("a-25", "a-49"), 250, 490}},
         {{true, false, "a-25", false}, {true, false, "a-0", false}, {false, true, "a-0", true}}},
        {"backwards: a newer page is out of order",
         ArchiveDirection::backwards,
         "a-50",
         500,
         {{fin("a-60", "a-70"), 600, 700}},
         {{false, true, "a-50", true}}},
    };
    for (const Case& testCase : cases) {
        ArchiveWalk walk(testCase.direction, testCase.from, testCase.fromStamp);
        // Checked before the loop because steps[i] is read without a bounds check. A mismatch
        // leaves the whole test, so later cases do not run.
        ASSERT_EQ(testCase.pages.size(), testCase.steps.size()) << testCase.description;
        for (std::size_t i = 0; i < testCase.pages.size(); ++i) {
            const Page& page = testCase.pages[i];
            const Step& step = testCase.steps[i];
            const ArchivePageVerdict verdict = walk.judge(page.fin, page.firstStamp, page.lastStamp);
            EXPECT_EQ(verdict.advance, step.advance) << testCase.description << " page " << i;
            EXPECT_EQ(verdict.done, step.done) << testCase.description << " page " << i;
            // Only the presence of a problem text is compared, so its wording can change freely.
            EXPECT_EQ(!verdict.problem.empty(), step.problem) << testCase.description << " page " << i;
            // Read after judge(), which moves the walk itself: from a-0, the page a-1 to a-5
            // leaves a-5 going forwards.
            EXPECT_EQ(walk.position(), step.position) << testCase.description << " page " << i;
        }
    }
}

TEST(ArchiveWalk, NextQueryPointsInTheWalksDirection) {
    // A backwards query carries `before` even when the walk has no start id, whereas the forwards
    // one in the last check leaves `after` unset.
    EXPECT_EQ(ArchiveWalk(ArchiveDirection::backwards, std::nullopt).nextQuery().before, "");
    EXPECT_EQ(ArchiveWalk(ArchiveDirection::backwards, "a-7").nextQuery().before, "a-7");
    const ArchiveQuery forwards = ArchiveWalk(ArchiveDirection::forwards, "a-7").nextQuery();
    EXPECT_EQ(forwards.after, "a-7");
    EXPECT_EQ(forwards.before, std::nullopt);
    EXPECT_EQ(ArchiveWalk(ArchiveDirection::forwards, std::nullopt).nextQuery().after, std::nullopt);
}

}  // namespace
}  // namespace veltra::messaging
