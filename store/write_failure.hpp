#pragma once
// When the disk, not the write, is at fault: a full disk, a read-only folder, an input/output
// error. Such a write is kept and tried again (LocalStore), and the user reads why in the
// words below. Errors of the store carry the cause as their condition.

#include <sqlite3.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::store {

inline constexpr std::string_view DISK_FULL = "disk-full";
inline constexpr std::string_view READ_ONLY = "read-only";
inline constexpr std::string_view DISK_ERROR = "disk-error";

struct WriteFailure {
    std::string reason;  // DISK_FULL, READ_ONLY or DISK_ERROR
    std::string text;    // one sentence for the user
    bool operator==(const WriteFailure&) const = default;
};

// The condition of an SQLite result code (primary or extended), or "" when the disk is not
// the cause.
std::string_view diskConditionOfSqlite(int code);
// The same for an errno value.
std::string_view diskConditionOfErrno(int number);
// Of a connection's failure with `code`: an input/output error whose cause the system gave
// (the shared-memory file that cannot grow on a full disk) takes that cause's condition.
std::string_view diskConditionOf(sqlite3* db, int code);

// The user's sentence for a condition above; none for any other.
std::optional<WriteFailure> writeFailureFor(std::string_view condition);
// Of a failed operation: the disk's failure, or none when the operation failed on its own
// (refused, a constraint, a bug).
std::optional<WriteFailure> writeFailureOf(const std::exception_ptr& error);

}  // namespace veltra::store
