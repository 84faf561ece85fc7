/*
 * Pins the status tables, their lookups and the icon files that go with them. The catalogue tests
 * compare table rows and lookup results with literals, so a reordered or renamed row fails here.
 * The artwork test takes its list from allIconPaths(), then opens each PNG and its SVG sibling on
 * disk through the two file readers below.
 */
#include "client/presence/status_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltra::presence {
namespace {

TEST(StatusCatalogue, StandardTableKeepsItsOrderAndShowValues) {
    // An assertion, since the loop below indexes the table by position and a shorter one would be
    // read past its end.
    ASSERT_EQ(STANDARD_STATUSES.size(), 11u);
    const std::array<std::string_view, 11> ids{"online", "free", "away", "dnd",  "na",        "occupied",
                                               "lunch",  "work", "home", "evil", "depression"};
    const std::array<std::string_view, 11> shows{"online", "chat", "away", "dnd", "xa",  "dnd",
                                                 "xa",     "xa",   "chat", "dnd", "away"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(STANDARD_STATUSES[i].id, ids[i]);
        EXPECT_EQ(STANDARD_STATUSES[i].show, shows[i]) << ids[i];
        // The file name must follow from the id: "lunch" gives "status_lunch.png".
        EXPECT_EQ(STANDARD_STATUSES[i].file, "status_" + std::string(ids[i]) + ".png");
    }
}

TEST(StatusCatalogue, StandardStatusByIdFindsOnlyIds) {
    const StandardStatus* lunch = standardStatusById("lunch");
    ASSERT_NE(lunch, nullptr);
    EXPECT_EQ(lunch->show, "xa");
    EXPECT_EQ(lunch->label, "Обедаю");
    EXPECT_EQ(lunch->statusText, "Обедаю");

    const StandardStatus* occupied = standardStatusById("occupied");
    ASSERT_NE(occupied, nullptr);
    EXPECT_EQ(occupied->show, "dnd");
    // No status text is nullopt, which differs from a present but empty string.
    EXPECT_EQ(occupied->statusText, std::nullopt);

    EXPECT_EQ(standardStatusById(""), nullptr);
    // "xa" is the show value of several rows but the id of none, so it must not match; the next
    // line pins case sensitivity.
    EXPECT_EQ(standardStatusById("xa"), nullptr);
    EXPECT_EQ(standardStatusById("Lunch"), nullptr);
}

// Row order decides shared show values: "xa" belongs to na, lunch and work, and na comes first, so
// its label wins. "depression" matches by id although its show is "away". A value that matches
// nothing, the empty one included, gets the default label.
TEST(StatusCatalogue, LabelsComeFromTheFirstRowMatchingIdOrShow) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"xa", "Не в сети"},         {"chat", "Свободен"}, {"dnd", "Не беспокоить"}, {"occupied", "Занят"},
        {"depression", "Депрессия"}, {"", "В сети"},       {"unknown", "В сети"},
    };
    for (const auto& [value, label] : cases) EXPECT_EQ(standardLabelFor(value), label) << value;
    EXPECT_EQ(DEFAULT_STATUS_LABEL, "В сети");
}

// Unlike the label lookup, "xa" is not resolved through the show column and falls back to the
// online icon. "free" also gives the online icon, while "free_time" is the word that reaches
// status_free.
TEST(StatusCatalogue, ShowWordsMapOntoStandardIcons) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"online", "status_online"},   {"free", "status_online"},       {"chat", "status_online"},
        {"offline", "status_offline"}, {"invisible", "status_offline"}, {"free_time", "status_free"},
        {"na", "status_na"},           {"xa", "status_online"},         {"", "status_online"},
        {"evil", "status_evil"},
    };
    for (const auto& [value, key] : cases) EXPECT_EQ(iconKeyForShow(value), key) << value;
}

TEST(StatusCatalogue, XStatusesAreFoundById) {
    ASSERT_EQ(X_STATUSES.size(), 34u);
    EXPECT_EQ(X_STATUSES.front().id, "status_014");
    EXPECT_EQ(X_STATUSES.back().id, "status_047");
    const XStatus* angry = xStatusById("status_032");
    ASSERT_NE(angry, nullptr);
    EXPECT_EQ(angry->label, "Злой");
    EXPECT_EQ(xStatusById(""), nullptr);
    EXPECT_EQ(xStatusById("status_013"), nullptr);

    std::set<std::string_view> ids;
    for (const XStatus& row : X_STATUSES) {
        EXPECT_EQ(row.file, std::string(row.id) + ".png");
        // insert() reports false for an id already in the set, so a duplicate row fails by name.
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    }
}

TEST(StatusCatalogue, IconPathsUseTheTwoFolders) {
    EXPECT_EQ(iconKey("status_lunch.png"), "status_lunch");
    EXPECT_EQ(iconKey("brth_bl.png"), "brth_bl");
    EXPECT_EQ(standardIconPath("status_lunch.png"), "/statuses/standard/status_lunch.png");
    EXPECT_EQ(xStatusIconPath(BIRTHDAY_ICON_FILE), "/statuses/xstatuses/brth_bl.png");
    const std::vector<std::string> paths = allIconPaths();
    // The tables hold 11 + 34 = 45 rows, so 47 distinct paths need at least two from outside them.
    EXPECT_EQ(paths.size(), 47u);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 47u);
}

// The header of a PNG: width, height, bit depth and colour type from its IHDR chunk.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
};

// Returns nullopt when the file can't be opened, is shorter than 26 bytes or doesn't begin with
// the expected 16 bytes.
std::optional<PngHeader> readPngHeader(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, 26> bytes{};
    if (!file.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
    // The 8-byte signature, then the IHDR chunk's length (13) and type. Its data therefore starts
    // at offset 16: width at 16, height at 20, bit depth at 24, colour type at 25.
    const std::array<unsigned char, 16> expected{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (!std::equal(expected.begin(), expected.end(), bytes.begin())) return std::nullopt;
    auto bigEndian = [&bytes](std::size_t at) {
        // Widened before shifting, so the top byte can't overflow a signed int. Bytes 0, 0, 0, 100
        // give 100.
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
    };
    return PngHeader{bigEndian(16), bigEndian(20), bytes[24], bytes[25]};
}

std::string readText(const std::string& path) {
    // A file that can't be opened yields an empty string, so the searches in the artwork test fail
    // for a missing SVG too.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(StatusArtwork, EveryIconHasA100PixelRgbaPngAndAnSvg) {
    const std::string assets = std::string(VELTRA_SOURCE_DIR) + "/assets";
    for (const std::string& path : allIconPaths()) {
        const std::optional<PngHeader> png = readPngHeader(assets + path);
        // Stops the whole test at the first unreadable PNG, because the checks below dereference
        // the header.
        ASSERT_TRUE(png.has_value()) << path;
        EXPECT_EQ(png->width, 100u) << path;
        EXPECT_EQ(png->height, 100u) << path;
        EXPECT_EQ(png->bitDepth, 8) << path;
        EXPECT_EQ(png->colourType, 6) << path << " is not RGBA";

        // Drops the four characters of ".png" to reach the SVG of the same name in the same
        // folder.
        const std::string svgPath = assets + path.substr(0, path.size() - 4) + ".svg";
        const std::string svg = readText(svgPath);
        // A plain text search: the same box written with other spacing or quotes would fail.
        EXPECT_NE(svg.find(R"(viewBox="0 0 100 100")"), std::string::npos) << svgPath;
        EXPECT_NE(svg.find("<path "), std::string::npos) << svgPath;
    }
}

}  // namespace
}  // namespace veltra::presence
