// Saving a peer's file: the name it suggests never picks the folder, and a failed write never
// leaves a half-written file.
#include "host/window/save_location.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "common/error.hpp"
#include "common/random.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// Checks how a received file gets its name, its place and its bytes. cleanSaveName turns a peer's
// suggestion into one bare file name, FolderSaveLocation passes a free path in its folder to a
// callback, and writeFileAtomically puts the bytes there or throws. The caller has to write before
// asking for the next path, because only files already on disk count as taken.
// saveDialogStartFolder picks between a configured folder and the home folder.
TEST(CleanSaveName, KeepsOnlyASafeLastComponent) {
    const std::string longName(300, 'a');
    const std::string cyrillic = "\xd0\xb6";  // two bytes each
    std::string manyCyrillic;
    for (int i = 0; i < 150; ++i) manyCyrillic += cyrillic;
    struct Case {
        std::string given;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"report.pdf", "report.pdf"},
             {"../../.bashrc", "bashrc"},
             {"C:\\Users\\x\\evil.exe", "evil.exe"},
             {"dir/", "file"},
             {"", "file"},
             {"...", "file"},
             {"  spaced name.txt  ", "spaced name.txt"},
             {"a\nb\tc\x7f.txt", "abc.txt"},
             {"invoice\xe2\x80\xaegpj.exe", "invoicegpj.exe"},  // right-to-left override dropped
             {"bad\xff\xfeutf8.bin", "badutf8.bin"},
             {longName, std::string(200, 'a')},
             {manyCyrillic, manyCyrillic.substr(0, 200)},  // whole characters only
         }) {
        EXPECT_EQ(cleanSaveName(c.given), c.expected) << c.given;
    }
}

class SaveFolder : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }
    // Lists subfolders as well as files, so a temporary file left behind by a write would show up
    // here. Sorting is needed because directory_iterator promises no order.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Set when the fixture is constructed, before SetUp. GoogleTest builds a new fixture for each
    // test, so the random suffix keeps tests and parallel runs apart.
    fs::path folder =
        fs::temp_directory_path() / std::string("veltra-save-").append(newUuidV4().substr(0, 8));
};

TEST_F(SaveFolder, WritesTheBytesAndNumbersATakenName) {
    FolderSaveLocation location(folder);
    // The zero and 255 bytes would expose a write that stops at NUL or treats the data as text.
    const std::vector<unsigned char> bytes{1, 2, 3, 0, 255};
    for (int round = 0; round < 3; ++round) {
        std::optional<fs::path> chosen;
        // The lambda fills a local by reference and the next line reads it, so choose has to call
        // back before it returns.
        location.choose("photo.jpg", [&](std::optional<fs::path> path) { chosen = std::move(path); });
        ASSERT_TRUE(chosen);
        writeFileAtomically(*chosen, bytes);
    }
    // A space sorts before a dot, so the numbered names come ahead of "photo.jpg" although that
    // one was written first.
    EXPECT_EQ(names(), (std::vector<std::string>{"photo (2).jpg", "photo (3).jpg", "photo.jpg"}));
    std::ifstream first(folder / "photo.jpg", std::ios::binary);
    EXPECT_EQ(std::vector<unsigned char>(std::istreambuf_iterator<char>(first), {}), bytes);
}

TEST_F(SaveFolder, AFailedWriteLeavesTheOldFileAndNoPart) {
    {
        // The inner scope closes the stream, so "old" is on disk before the writes below.
        std::ofstream old(folder / "keep.txt");
        old << "old";
    }
    // A directory where the file should go: the rename fails after the temporary file was written.
    fs::create_directories(folder / "taken");
    const std::vector<unsigned char> bytes(1000, 'x');
    EXPECT_THROW(writeFileAtomically(folder / "taken", bytes), Error);
    // Here the parent folder does not exist, so there is nowhere to create the file at all.
    EXPECT_THROW(writeFileAtomically(folder / "missing" / "x.txt", bytes), Error);
    EXPECT_EQ(names(), (std::vector<std::string>{"keep.txt", "taken"}));
    writeFileAtomically(folder / "keep.txt", bytes);
    EXPECT_EQ(fs::file_size(folder / "keep.txt"), bytes.size());
}

TEST_F(SaveFolder, TheDialogStartsInDownloadsOnlyWhenThatFolderExists) {
    const fs::path home = folder / "home";
    const fs::path downloads = home / "Downloads";
    fs::create_directories(home);
    // The temporary stream closes at the end of the statement, leaving a path that exists but is
    // not a folder.
    std::ofstream(folder / "plain-file") << "x";
    struct Case {
        std::optional<fs::path> downloads;
        fs::path expected;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, home},
             {fs::path(), home},
             {downloads, home},  // configured, never made
             {folder / "plain-file", home},
         }) {
        EXPECT_EQ(saveDialogStartFolder(c.downloads, home), c.expected) << c.downloads.value_or("(unset)");
    }
    // Created only after the loop, because the third case needs this folder to be absent.
    fs::create_directories(downloads);
    EXPECT_EQ(saveDialogStartFolder(downloads, home), downloads);
}

}  // namespace
}  // namespace veltra::host
