// The settings file: round trip, atomic replacement and a damaged file kept aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/error.hpp"
#include "host/app/settings_store.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// Checks the settings file through a real folder: values are set through one SettingsStore and
// read back through another opened on the same path, so the file is judged and not the first
// store's memory. SetUp picks the path and clears old leftovers, and TearDown deletes the folder.
// Damage and a blocked temporary file are prepared by hand around the settings file.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / (std::string("veltra-settings-").append(std::to_string(::getpid())));
        fs::remove_all(folder_);
        // Only the path is set. The folder does not exist yet, so the first write has to create
        // it.
        file_ = folder_ / "im.veltra.test" / "settings.json";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path folder_, file_;
};

TEST_F(SettingsStoreTest, ValuesSurviveARestartAndNullRemoves) {
    {
        SettingsStore store(file_);
        EXPECT_EQ(store.snapshot(), nlohmann::json::object());
        store.set("veltra.theme", "dark");
        store.set("veltra.ownPresence", {{"status", "away"}, {"text", "обед"}});
        store.set("veltra.lastUpdateCheck", 1765000000000);
    }
    SettingsStore reopened(file_);
    EXPECT_EQ(reopened.get("veltra.theme"), "dark");
    EXPECT_EQ(reopened.get("veltra.ownPresence").at("text"), "обед");
    // Setting null removes the key, and get answers null for a key that is absent, which is what
    // the newly opened store shows.
    reopened.set("veltra.theme", nullptr);
    EXPECT_TRUE(SettingsStore(file_).get("veltra.theme").is_null());
    EXPECT_FALSE(fs::exists(fs::path(file_).concat(".tmp")));
}

TEST_F(SettingsStoreTest, DamagedFileIsKeptAsideNotOverwritten) {
    fs::create_directories(file_.parent_path());
    // The JSON stops inside a string, as after a write that was cut short.
    std::ofstream(file_) << "{\"veltra.theme\": \"da";
    SettingsStore store(file_);
    EXPECT_EQ(store.snapshot(), nlohmann::json::object());
    EXPECT_TRUE(fs::exists(fs::path(file_).concat(".corrupt")));
    store.set("veltra.theme", "light");
    EXPECT_EQ(SettingsStore(file_).get("veltra.theme"), "light");
}

TEST_F(SettingsStoreTest, AFailedWriteKeepsTheOldValues) {
    SettingsStore store(file_);
    store.set("veltra.theme", "dark");
    // A folder where the temporary file should go makes the write fail, even for root.
    fs::create_directory(fs::path(file_).concat(".tmp"));
    // The value in memory may change only after the file is replaced. Otherwise this store would
    // say "light" until the next start and "dark" after it.
    EXPECT_THROW(store.set("veltra.theme", "light"), Error);
    EXPECT_EQ(store.get("veltra.theme"), "dark");
    EXPECT_EQ(SettingsStore(file_).get("veltra.theme"), "dark");
}

TEST(SettingsKeys, OnlyVeltraNames) {
    for (const char* key :
         {"veltra.theme", "veltra.ownPresence", "veltra.notifications", "veltra.lastUpdateCheck"}) {
        EXPECT_TRUE(SettingsStore::isValidKey(key)) << key;
    }
    // The prefix is case-sensitive and needs a name after its dot, and that name may hold neither
    // a space nor a slash.
    for (const char* key : {"", "veltra.", "theme", "Veltra.theme", "veltra.a b", "veltra./etc"}) {
        EXPECT_FALSE(SettingsStore::isValidKey(key)) << key;
    }
}

}  // namespace
}  // namespace veltra::host
