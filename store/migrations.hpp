#pragma once
// The schema of the local database: an ordered list of migrations, each
// applied once per file, with a bookkeeping table that records every applied
// version with a SHA-256 checksum of its SQL text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace veltra::store {

struct Migration {
    std::int64_t version = 0;
    std::string description;
    std::string sql;  // one script; its statements run together
};

// The schema's migrations in ascending version order, from version 1.
const std::vector<Migration>& schemaMigrations();

// The table where applied migrations are recorded.
inline constexpr std::string_view MIGRATION_TABLE = "schema_migrations";

// SHA-256 of a migration's SQL text, as stored in the bookkeeping table.
std::vector<unsigned char> migrationChecksum(std::string_view sql);

// Brings an open database to the last version of `migrations` and returns
// the versions it applied (none when the file was already up to date).
// Each migration and its bookkeeping row commit together. Throws
// veltra::Error named "MigrateError" when a recorded version is partially
// applied, no longer in the list, or differs from the list's SQL text, and
// named "StoreError" with the database's text when a statement fails; the
// versions applied before a failure stay applied.
std::vector<std::int64_t> migrate(sqlite3* db, std::span<const Migration> migrations);

}  // namespace veltra::store
