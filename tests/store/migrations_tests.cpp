/*
 * Runs the store's schema migrations against real database files in temporary folders and checks
 * the result from two sides. LocalStore, whose first operation opens and so migrates the file, is
 * the side under test. RawDatabase looks at the same file with plain SQL, or prepares an older
 * file by calling migrate with a prefix of schemaMigrations(). Tests that need an old, damaged or
 * failed file build that state in an inner scope, so its handle is closed before the file is
 * opened again. Failures reach the tests through the future's get(), which rethrows what the store
 * threw.
 */
#include "common/error.hpp"
#include "common/hex.hpp"
#include "store/local_store.hpp"
#include "store/migrations.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <functional>
#include <future>

namespace veltra::store {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::RawDatabase;
using testing::TemporaryDirectory;

// Every version of the schema, in order, as the bookkeeping table lists them.
std::vector<std::string> allVersions() {
    // The versions are turned into text because RawDatabase hands columns back as strings, so the
    // result can be compared with a query directly.
    std::vector<std::string> versions;
    for (const Migration& migration : schemaMigrations())
        versions.push_back(std::to_string(migration.version));
    return versions;
}

// Opens (and so migrates) the store's file through an ordinary read.
void openStore(LocalStore& store) {
    // The value is dropped; get() is what matters. It blocks until the open has finished, so the
    // file can be inspected afterwards, and it rethrows a failed migration, which the error tests
    // catch.
    store.latestTimestamp(std::nullopt, boost::asio::use_future).get();
}

// Pins the final shape of a new database: tables, indexes, column order, journal mode and one
// bookkeeping row per migration. A migration that adds a table or column has to extend the lists
// here.
TEST(Migrations, NewFileGetsTheWholeSchemaAndEveryVersionRecorded) {
    TemporaryDirectory directory;
    {
        // Neither "nested" nor "config" exists yet, so the store has to create the whole path
        // itself.
        LocalStore store(directory.path() / "nested" / "config");
        openStore(store);
    }
    // The store has gone out of scope by now, so what is read here was really written to the file.
    RawDatabase raw(directory.path() / "nested" / "config" / "veltra.db");

    // The names starting with sqlite_ are SQLite's own tables and are left out. Those starting
    // with message_search_ are the shadow tables that FTS5 creates for the virtual table
    // message_search. There is no message_search_content among them, which means the index does
    // not keep its own copy of the text.
    EXPECT_THAT(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "ORDER BY name"),
                ElementsAre("archive_backfill", "archive_sync", "contact_keys", "contacts",
                            "conversation_reading", "message_search", "message_search_config",
                            "message_search_data", "message_search_docsize", "message_search_idx", "messages",
                            "my_keys", "schema_migrations", "search_index_state", "search_rows"));
    // Indexes that SQLite makes itself for primary keys and unique constraints have a NULL sql and
    // are skipped. The others are compared by their exact text, so even a change of spacing in a
    // CREATE INDEX statement fails here.
    EXPECT_THAT(
        raw.column("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
        ElementsAre("CREATE INDEX idx_messages_chat ON messages(chat_id, timestamp)",
                    "CREATE INDEX idx_messages_tombstones ON messages(timestamp) WHERE deleted = 1"));
    // ElementsAre also checks the order. Columns added by ALTER TABLE land at the end, while a
    // migration that rebuilds the table has to list them in this same order.
    EXPECT_THAT(raw.column("SELECT name FROM pragma_table_info('messages')"),
                ElementsAre("id", "chat_id", "sender", "body", "timestamp", "status", "reply_to", "edit_of",
                            "marked_read", "media_mime", "media_duration", "media_data", "media_url",
                            "origin_id", "deleted", "media_kind", "media_name", "encrypted", "notice",
                            "signature_unverified", "media_size"));
    EXPECT_THAT(raw.column("SELECT name FROM pragma_table_info('contact_keys')"),
                ElementsAre("jid", "fingerprint", "public_key", "first_seen", "last_seen"));
    EXPECT_THAT(raw.column("SELECT name FROM pragma_table_info('contacts')"),
                ElementsAre("jid", "name", "status_type", "x_status_icon", "x_status_text", "avatar_hash",
                            "public_key"));
    EXPECT_THAT(raw.column("SELECT name FROM pragma_table_info('my_keys')"),
                ElementsAre("jid", "private_key_encrypted", "public_key", "backup_code"));
    EXPECT_THAT(raw.column("SELECT name FROM pragma_table_info('archive_sync')"),
                ElementsAre("account", "last_archive_id", "last_timestamp", "updated_at"));
    EXPECT_THAT(raw.column("SELECT name FROM pragma_table_info('archive_backfill')"),
                ElementsAre("account", "oldest_archive_id", "complete", "updated_at"));
    // WAL mode is stored in the database file, so a fresh connection that never asked for it still
    // reports it.
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");

    // Running time and install time differ from run to run, so the query reduces them to
    // conditions that yield 1 when they hold. The checksum blob becomes lower-case hex to match
    // hex::encode.
    const auto recorded = raw.rows(
        "SELECT version, description, success, lower(hex(checksum)), execution_time >= 0, installed_on IS "
        "NOT NULL "
        "FROM schema_migrations ORDER BY rowid");
    const auto& migrations = schemaMigrations();
    // An assertion rather than an expectation, because the loop indexes both lists with the same
    // index and would run past the shorter one.
    ASSERT_EQ(recorded.size(), migrations.size());
    for (std::size_t index = 0; index < recorded.size(); ++index) {
        // Versions must count up from 1 without a gap: the row at index 0 is version 1, the row at
        // index 6 is version 7.
        EXPECT_EQ(recorded[index][0], std::to_string(index + 1));
        EXPECT_EQ(recorded[index][1], migrations[index].description);
        EXPECT_EQ(recorded[index][2], "1");
        // The checksum is taken over the SQL text itself, so a change to a comment or to white
        // space inside a migration changes it too.
        EXPECT_EQ(recorded[index][3], hex::encode(migrationChecksum(migrations[index].sql)));
        EXPECT_EQ(recorded[index][4], "1");
        EXPECT_EQ(recorded[index][5], "1");
    }
}

// Messages and key material live in this file, so group and others get no permission bits, neither
// on the folder the store creates nor on the database in it.
TEST(Migrations, FileAndFolderAreOwnerOnly) {
    TemporaryDirectory directory;
    const auto folder = directory.path() / "app";
    {
        LocalStore store(folder);
        openStore(store);
    }
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // st_mode also carries the file type; the mask keeps the nine permission bits. 0700 lets the
    // owner list and enter the folder, and the file below needs no execute bit, hence 0600.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder / "veltra.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Upgrades a file from before deletion marks, origin ids and media kinds existed, and checks that
// old values survive and that newer columns read as absent.
TEST(Migrations, FileAtVersionFourIsBroughtToTheLatestKeepingItsRows) {
    TemporaryDirectory directory;
    const auto file = directory.path() / "veltra.db";
    {
        RawDatabase raw(file);
        const auto& all = schemaMigrations();
        // migrate returns the versions it applied in this call, so on an empty file the first four
        // entries give exactly 1, 2, 3, 4.
        EXPECT_THAT(migrate(raw.handle(), std::span(all).first(4)), ElementsAre(1, 2, 3, 4));
        // The insert names just columns that exist at version 4; origin_id, deleted, media_kind
        // and media_name come with versions 6 and 7. The second row fills the media and reply
        // columns to show that they are carried over.
        raw.execute(
            "INSERT INTO messages (id, chat_id, sender, body, timestamp, status, reply_to, edit_of, "
            "marked_read, "
            "media_mime, media_duration, media_data, media_url) VALUES "
            "('m1', 'bob@example.org', 'bob@example.org', 'hello', 1000, 'delivered', NULL, NULL, 1, NULL, "
            "NULL, "
            "NULL, NULL),"
            "('m2', 'bob@example.org', 'me@example.org', 'voice', 2000, 'read', 'm1', NULL, 0, 'audio/mp4', "
            "3.5, "
            "NULL, 'https://upload.example.org/a.m4a');"
            "INSERT INTO contacts (jid, name) VALUES ('bob@example.org', 'Bob');");
    }

    // The store takes the folder and finds veltra.db in it, which is why the raw file above had to
    // bear that name.
    LocalStore store(directory.path());
    const auto rows = store.recentMessages(50, boost::asio::use_future).get();
    ASSERT_EQ(rows.size(), 2u);
    // Within one conversation recentMessages lists the oldest first, so m1 at 1000 comes before m2
    // at 2000.
    EXPECT_EQ(rows[0].id, "m1");
    EXPECT_TRUE(rows[0].marked_read);
    EXPECT_EQ(rows[1].id, "m2");
    EXPECT_EQ(rows[1].media_url, "https://upload.example.org/a.m4a");
    EXPECT_EQ(rows[1].media_duration, 3.5);
    EXPECT_EQ(rows[1].reply_to, "m1");
    // These columns did not exist when the rows were written. The upgrade must leave them empty,
    // and deleted must come out false, or old messages would vanish from the history.
    for (const auto& row : rows) {
        EXPECT_FALSE(row.deleted);
        EXPECT_EQ(row.media_kind, std::nullopt);
        EXPECT_EQ(row.media_name, std::nullopt);
        EXPECT_EQ(row.origin_id, std::nullopt);
    }
    const auto contacts = store.contacts(boost::asio::use_future).get();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].name, "Bob");
    EXPECT_EQ(contacts[0].public_key, std::nullopt);
    // The table behind this call arrives with version 5. An empty answer instead of an error shows
    // that it exists and that nothing was invented for it.
    EXPECT_EQ(store.getMyKey("me@example.org", boost::asio::use_future).get(), std::nullopt);

    RawDatabase raw(file);
    EXPECT_THAT(raw.column("SELECT version FROM schema_migrations ORDER BY version"),
                ::testing::ElementsAreArray(allVersions()));
}

// Each case damages a migrated file (or the list it is opened with); every
// later open must fail with the case's error and change nothing.
struct BrokenHistory {
    // Becomes the last part of the test's name, so it has to consist of letters, digits or
    // underscores and be unique among the cases.
    const char* name;
    // Runs on the already migrated file before it is opened again; null when the case leaves the
    // file alone.
    std::function<void(RawDatabase&)> damageFile;
    // Edits the migration list that the later opens use; null when they use the default one.
    std::function<void(std::vector<Migration>&)> changeList;
    // Compared with the whole error text, not a part of it.
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BrokenHistory. Without it a failing case would be printed as raw bytes.
void PrintTo(const BrokenHistory& history, std::ostream* out) {
    *out << history.name;
}

class MigrationErrors : public ::testing::TestWithParam<BrokenHistory> {};

// Migrates a file properly, applies the case's damage, then opens it again with the case's list.
// The error must come from comparing the recorded history with that list.
TEST_P(MigrationErrors, EveryLaterOpenFailsWithTheError) {
    const auto& history = GetParam();
    TemporaryDirectory directory;
    {
        LocalStore store(directory.path());
        openStore(store);
    }
    {
        RawDatabase raw(directory.path() / "veltra.db");
        if (history.damageFile) history.damageFile(raw);
    }
    // The options start out with the full migration list, so changeList edits a complete copy and
    // the cases without it open with the normal one.
    LocalStore::Options options;
    if (history.changeList) history.changeList(options.migrations);

    // Two stores with two operations each make four failing opens. The second operation on the
    // same store checks that a failed open is not taken for a finished one, and the second store
    // checks that the first left the file as broken as it was.
    for (int attempt = 0; attempt < 2; ++attempt) {
        LocalStore store(directory.path(), options);
        for (int operation = 0; operation < 2; ++operation) {
            try {
                openStore(store);
                // FAIL records the failure and returns from the test; it does not throw here, so
                // the handler below does not see it.
                FAIL() << "the open succeeded";
            } catch (const Error& error) {
                // A history that does not fit the list is a MigrateError, while SQL that fails
                // during a migration surfaces as a StoreError, as the rollback test further down
                // expects.
                EXPECT_EQ(error.name(), "MigrateError");
                EXPECT_EQ(error.text(), history.error);
            }
        }
    }
    RawDatabase raw(directory.path() / "veltra.db");
    // The bound leaves out the row for version 1000 that one case inserts, so the same count holds
    // for all three cases.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM schema_migrations WHERE version <= 7"), "7");
}

// ModifiedSql changes list[2], which is version 3, by a mere SQL comment: the statements do the
// same, but the checksum differs. The last argument names the tests after the cases instead of
// numbering them.
INSTANTIATE_TEST_SUITE_P(
    Migrations, MigrationErrors,
    ::testing::Values(BrokenHistory{"ModifiedSql", nullptr,
                                    [](std::vector<Migration>& list) { list[2].sql += "-- changed\n"; },
                                    "migration 3 was previously applied but has been modified"},
                      BrokenHistory{"PartiallyApplied",
                                    [](RawDatabase& raw) {
                                        // The row stays in place with its right checksum; the
                                        // success flag alone must stop the open.
                                        raw.execute(
                                            "UPDATE schema_migrations SET success = FALSE WHERE version = 6");
                                    },
                                    nullptr, "migration 6 is partially applied"},
                      BrokenHistory{
                          "AppliedButMissing",
                          [](RawDatabase& raw) {
                              // Version 1000 is beyond the known list, as if a newer program had
                              // used the file. Its checksum has nothing to be compared with, so
                              // the value does not matter.
                              raw.execute(
                                  "INSERT INTO schema_migrations (version, description, success, checksum, "
                                  "execution_time) VALUES (1000, 'from a newer build', TRUE, x'00', 0)");
                          },
                          nullptr,
                          "migration 1000 was previously applied but is missing from the known migrations"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Opens the same file twice while the first store is still alive and compares the bookkeeping
// before and after.
TEST(Migrations, SecondOpenInTheSameProcessMigratesNothing) {
    TemporaryDirectory directory;
    // installed_on and execution_time are included on purpose: a migration that ran again and
    // rewrote its row would most likely show in them even though version and checksum stay equal.
    const std::string snapshot =
        "SELECT version, installed_on, hex(checksum), execution_time FROM schema_migrations";
    LocalStore first(directory.path());
    openStore(first);
    const auto before = RawDatabase(directory.path() / "veltra.db").rows(snapshot);

    LocalStore second(directory.path());
    openStore(second);
    EXPECT_EQ(RawDatabase(directory.path() / "veltra.db").rows(snapshot), before);
}

// Two stores race for one empty file. If both applied the schema, a table would be created twice
// or a version recorded twice.
TEST(Migrations, TwoStoresOpeningANewFileAtOnceMigrateItOnce) {
    TemporaryDirectory directory;
    LocalStore first(directory.path());
    LocalStore second(directory.path());
    // Both reads are started before either result is awaited, so the two opens can overlap.
    // Waiting for the first right away would turn this into the sequential case above.
    auto one = first.latestTimestamp(std::nullopt, boost::asio::use_future);
    auto other = second.latestTimestamp(std::nullopt, boost::asio::use_future);
    // With no messages stored the latest timestamp is 0, so this also shows that both stores got a
    // usable schema.
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(other.get(), 0);
    EXPECT_THAT(RawDatabase(directory.path() / "veltra.db").column("SELECT version FROM schema_migrations"),
                ::testing::ElementsAreArray(allVersions()));
}

// Checks that each migration is a transaction of its own: the failing one leaves no trace, those
// before it stay, and those after it do not start.
TEST(Migrations, AFailingMigrationIsRolledBackAndLaterOnesNotRun) {
    TemporaryDirectory directory;
    LocalStore::Options options;
    // Index 5 is version 6. The first statement succeeds and the second names a table that does
    // not exist, so there is a real change to undo. With a failing first statement the rollback
    // would not be tested.
    options.migrations[5].sql =
        "ALTER TABLE messages ADD COLUMN origin_id TEXT;\nALTER TABLE nowhere ADD COLUMN x;";
    {
        LocalStore store(directory.path(), options);
        try {
            openStore(store);
            FAIL() << "the open succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), "StoreError");
            EXPECT_THAT(error.text(), HasSubstr("no such table: nowhere"));
        }
    }
    RawDatabase raw(directory.path() / "veltra.db");
    // Version 6 has no row at all, not even one marked as unsuccessful. Such a row would make
    // later opens fail as partially applied.
    EXPECT_THAT(raw.column("SELECT version FROM schema_migrations"), ElementsAre("1", "2", "3", "4", "5"));
    // The column was added by the statement that worked, so a count of 0 proves that the schema
    // change was undone together with the bookkeeping.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name = 'origin_id'"), "0");

    // A corrected build finishes the job on the same file.
    LocalStore store(directory.path());
    // The replaced text of version 6 was not recorded, so its checksum cannot clash with the
    // proper one, and the run continues from version 6.
    openStore(store);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM schema_migrations"), std::to_string(schemaMigrations().size()));
}

// Every file in use has these seven recorded with these checksums: a changed
// text would make every existing database fail to open.
TEST(Migrations, TheFirstSevenTextsAreUnchanged) {
    // Pairs of description and checksum, in version order. New migrations are appended to the
    // schema list and do not touch these entries.
    const std::vector<std::pair<std::string, std::string>> recorded = {
        {"initial schema", "C25011B7E5CCC6B2536B1234020B42DA486A66411FD6388C7F0146D668A89014"},
        {"add edit_of and marked_read to messages",
         "B352C9064235781F21C6A82C9E944C39CFC8A2707C20D74C4E3CCFB551084D4E"},
        {"add inline voice message media columns to messages",
         "FCF3B5EF5C862777E81DDFDA16BFA4DD42797C7B847ECF56795D564E48A45C03"},
        {"add remote media URL column for XEP-0363 hosted voice notes",
         "0424B7C7A51B2EE8FA933DCD0A032D3C35BB82D4464E0BB269A98357BECD1FF5"},
        {"OX-IM OpenPGP: add contact public_key + own key escrow table",
         "ADF9980F03607B798E031C9AEC69A04EC199E0897114E75854EF6877904A54D9"},
        {"deletion + origin-id: add origin_id and deleted to messages",
         "378318C8D5E04DD1FFACD297760C66583441C648BEA644E2B0ADF4315A2704A8"},
        {"general media: add media_kind and media_name to messages",
         "8E299D5114EA4DCE58E54567559FDB472E2AB381BE04C225D507C6459DBCCC72"},
    };
    const auto& migrations = schemaMigrations();
    // At least seven, not exactly seven: later migrations may be added freely without changing
    // this test.
    ASSERT_GE(migrations.size(), recorded.size());
    for (std::size_t index = 0; index < recorded.size(); ++index) {
        EXPECT_EQ(migrations[index].version, static_cast<std::int64_t>(index + 1));
        EXPECT_EQ(migrations[index].description, recorded[index].first);
        // hex::encode yields lower-case digits while the table above is in upper case, so the
        // expected side is converted first.
        EXPECT_EQ(hex::encode(migrationChecksum(migrations[index].sql)),
                  hex::lowerCase(recorded[index].second))
            << "migration " << index + 1;
    }
}

// An account that synced before the walk back existed fetched its archive from the beginning.
TEST(Migrations, AnAccountSyncedAtVersionNineHasWalkedBackEntirely) {
    TemporaryDirectory directory;
    {
        LocalStore::Options options;
        // Cuts the list to versions 1 to 9, so this store behaves like a build that knows nothing
        // of the backfill table.
        options.migrations.resize(9);
        LocalStore store(directory.path(), options);
        // Without a completion token the write is merely queued; flush waits until it is done, so
        // the cursor is in the file before the store closes.
        store.saveArchiveCursor("me@example.org", "archive-9", 9000);
        store.flush(boost::asio::use_future).get();
    }
    LocalStore store(directory.path());
    // The upgrade derives this row from the saved cursor: complete is true and there is no oldest
    // id, because nothing older is left to fetch.
    EXPECT_EQ(store.archiveBackfill("me@example.org", boost::asio::use_future).get(),
              (ArchiveBackfill{"me@example.org", std::nullopt, true}));
    // An account without a cursor gets no row. An empty answer means that the walk back has not
    // begun, which must stay distinct from a finished one.
    EXPECT_EQ(store.archiveBackfill("new@example.org", boost::asio::use_future).get(), std::nullopt);
}

// Takes a file with a visible, a deleted and an inline media message from version 7 to the latest,
// and checks contents, rowids and the widened message key.
TEST(Migrations, FileAtVersionSevenGainsTheLaterVersionsAndKeepsItsData) {
    TemporaryDirectory directory;
    const auto file = directory.path() / "veltra.db";
    std::vector<std::vector<std::string>> rowsBefore;
    {
        RawDatabase raw(file);
        EXPECT_THAT(migrate(raw.handle(), std::span(schemaMigrations()).first(7)),
                    ElementsAre(1, 2, 3, 4, 5, 6, 7));
        raw.execute(
            "INSERT INTO messages (id, chat_id, sender, body, timestamp, status, origin_id, deleted, "
            "media_kind, media_data) VALUES "
            "('m1', 'bob@example.org', 'bob@example.org', 'hello', 1000, 'delivered', 'o1', 0, NULL, NULL),"
            "('m2', 'bob@example.org', 'me@example.org', '', 2000, 'read', 'o2', 1, NULL, NULL),"
            "('m3', 'bob@example.org', 'me@example.org', 'a picture', 3000, 'sending', NULL, 0, 'image', "
            "'aGVsbG8=');"
            "INSERT INTO contacts (jid, name, public_key) VALUES ('bob@example.org', 'Bob', 'key');"
            "INSERT INTO my_keys VALUES ('me@example.org', 'secret', 'public', 'CODE');");
        // Taken before the upgrade, so that the same query afterwards shows whether a rebuilt
        // messages table kept its rowids.
        rowsBefore = raw.rows("SELECT rowid, id, chat_id, sender FROM messages ORDER BY rowid");
    }

    LocalStore store(directory.path());
    const auto rows = store.recentMessages(50, boost::asio::use_future).get();
    // Three rows were stored, but m2 is deleted and is reported by recentTombstones instead. That
    // makes rows[1] the picture m3.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].body, "hello");
    EXPECT_TRUE(rows[1].media_inline);
    // The stored base64 text has 8 characters, one of them padding: 8 / 4 * 3 - 1 = 5 bytes.
    EXPECT_EQ(rows[1].media_size, 5);  // counted from the stored text, "hello"
    EXPECT_EQ(rows[0].media_size, std::nullopt);
    // The media text is fetched separately, by id, conversation and author together; the listed
    // row merely says that it is there.
    EXPECT_EQ(store.mediaData({"m3", "bob@example.org", "me@example.org"}, boost::asio::use_future).get(),
              "aGVsbG8=");
    EXPECT_THAT(store.recentTombstones(10, boost::asio::use_future).get(),
                ElementsAre(TombstoneRow{"m2", "bob@example.org", "me@example.org", 2000, "read", "o2"}));
    // No cursor was stored at version 7, so the upgrade must not make one up: the account counts
    // as not yet synced.
    EXPECT_EQ(store.archiveCursor("me@example.org", boost::asio::use_future).get(), std::nullopt);
    EXPECT_EQ(store.contacts(boost::asio::use_future).get().at(0).public_key, "key");
    EXPECT_EQ(store.getMyKey("me@example.org", boost::asio::use_future).get()->backup_code, "CODE");

    RawDatabase raw(file);
    EXPECT_THAT(raw.column("SELECT version FROM schema_migrations ORDER BY version"),
                ::testing::ElementsAreArray(allVersions()));
    // Counts the deleted row too, which has to survive as a tombstone.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM messages"), "3");
    // Rows keep their ids and rowids (the search index names rows by rowid); an id is now the
    // conversation's and the author's, so another conversation's m1 is a message of its own.
    EXPECT_EQ(raw.rows("SELECT rowid, id, chat_id, sender FROM messages ORDER BY rowid"), rowsBefore);
    // Has the same id as Bob's m1 but another conversation and author. Were the id alone still the
    // key, this save would replace or collide with Bob's message.
    MessageRow carols;
    carols.id = "m1";
    carols.chat_id = carols.sender = "carol@example.org";
    carols.body = "same id, other conversation";
    carols.timestamp = 4000;
    carols.status = "delivered";
    store.saveMessage(carols, boost::asio::use_future).get();
    EXPECT_THAT(raw.column("SELECT body FROM messages WHERE id = 'm1' ORDER BY rowid"),
                ElementsAre("hello", "same id, other conversation"));
}

// Older files stored key change notices as ordinary messages from the contact. The upgrade has to
// recognise them by id, sender and text without catching real messages.
TEST(Migrations, FileAtVersionNineKeepsEncryptionUnknownAndTurnsKeyNoticesIntoNotices) {
    TemporaryDirectory directory;
    const auto file = directory.path() / "veltra.db";
    {
        RawDatabase raw(file);
        migrate(raw.handle(), std::span(schemaMigrations()).first(9));
        raw.execute(
            "INSERT INTO messages (id, chat_id, sender, body, timestamp, status) VALUES "
            "('m1', 'bob@example.org', 'bob@example.org', 'hello', 1000, 'delivered'),"
            "('notice-1', 'bob@example.org', 'bob@example.org', 'The encryption key of bob@example.org "
            "changed. Old fingerprint: aa. New fingerprint: bb. Verify it with them.', 2000, 'delivered'),"
            // Bob's own message under such an id and text stays his.
            "('notice-2', 'carol@example.org', 'bob@example.org', 'The encryption key of x changed. Old "
            "fingerprint: cc', 3000, 'delivered');");
    }

    LocalStore store(directory.path());
    auto rows = store.recentMessages(50, boost::asio::use_future).get();
    // The rows span two conversations, so they are sorted by time to make the indexes below
    // independent of how conversations are ordered.
    std::ranges::sort(rows, {}, &MessageRow::timestamp);
    ASSERT_EQ(rows.size(), 3u);
    // Unset differs from false here: false would claim that the message was sent in the clear,
    // which the old file cannot tell.
    EXPECT_EQ(rows[0].encrypted, std::nullopt) << "an older build did not say";
    EXPECT_FALSE(rows[0].notice);
    EXPECT_TRUE(rows[1].notice);
    // A notice has no author, so the upgrade empties the sender and keeps the conversation.
    EXPECT_EQ(rows[1].sender, "");
    EXPECT_EQ(rows[1].chat_id, "bob@example.org");
    // This row's id and text resemble a notice, but its sender is not the conversation it is in,
    // and its text stops before a new fingerprint.
    EXPECT_FALSE(rows[2].notice);
    EXPECT_EQ(rows[2].sender, "bob@example.org");
}

TEST(Migrations, EncryptionAndNoticesRoundTrip) {
    TemporaryDirectory directory;
    LocalStore store(directory.path());
    // Builds a row in Bob's conversation; fields not set here keep their defaults, which the
    // comparison at the end covers as well.
    auto row = [](std::string id, std::string sender, std::string body, std::int64_t time,
                  std::optional<bool> encrypted, bool notice) {
        MessageRow made;
        made.id = std::move(id);
        made.chat_id = "bob@example.org";
        made.sender = std::move(sender);
        made.body = std::move(body);
        made.timestamp = time;
        made.status = "delivered";
        made.encrypted = encrypted;
        made.notice = notice;
        return made;
    };
    const MessageRow sealed = row("m1", "bob@example.org", "sealed", 1000, true, false);
    const MessageRow plain = row("m2", "bob@example.org", "plain", 2000, false, false);
    const MessageRow notice = row("notice-3", "", "a notice", 3000, false, true);
    for (const auto& each : {sealed, plain, notice}) store.saveMessage(each, boost::asio::use_future).get();
    // A message may not turn into a notice or back under the same id.
    MessageRow impostor = notice;
    // Differs from the stored notice in this flag alone; id, conversation and sender are equal, so
    // the save meets the existing row.
    impostor.notice = false;
    EXPECT_THROW(store.saveMessage(impostor, boost::asio::use_future).get(), std::exception);

    auto rows = store.recentMessages(50, boost::asio::use_future).get();
    std::ranges::sort(rows, {}, &MessageRow::timestamp);
    // Compares whole rows, so it also shows that the refused save left the stored notice as it
    // was.
    EXPECT_THAT(rows, ElementsAre(sealed, plain, notice));
}

}  // namespace
}  // namespace veltra::store
