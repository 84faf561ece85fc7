/*
 * Turns a failed database write into a reason and a sentence for the user when the disk is to
 * blame. A result code, refined for vague errors by the connection's errno and then by the free
 * space left, becomes one of three condition strings. From a caught StoreError, writeFailureOf
 * takes that condition and looks up its sentence. An empty condition, or nullopt at the end, means
 * the disk is not the cause.
 */
#include "store/write_failure.hpp"

#include "common/error.hpp"

#include <sys/statvfs.h>

#include <cerrno>

namespace veltra::store {

std::string_view diskConditionOfSqlite(int code) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE, 778, masks to 10,
    // which is SQLITE_IOERR.
    switch (code & 0xff) {
        case SQLITE_FULL:
            return DISK_FULL;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return READ_ONLY;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            return DISK_ERROR;
        default:
            return {};
    }
}

std::string_view diskConditionOfErrno(int number) {
    switch (number) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return DISK_FULL;
        case EROFS:
        case EACCES:
        case EPERM:
            return READ_ONLY;
        case EIO:
            return DISK_ERROR;
        default:
            return {};
    }
}

namespace {

// SQLite does not keep the cause of every input/output error (the shared-memory file's growth
// among them): a filesystem left with almost no room is the cause then.
bool almostNoRoomFor(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    // An in-memory or temporary database has no file, so there is no filesystem to ask.
    if (file == nullptr || *file == '\0') return false;
    struct statvfs room {};
    if (statvfs(file, &room) != 0) return false;
    constexpr unsigned long long LITTLE = 1024 * 1024;
    // Blocks open to ordinary users times their size: 255 blocks of 4096 bytes count as almost
    // full, 256 make exactly 1 MiB and do not.
    return static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < LITTLE;
}

}  // namespace

std::string_view diskConditionOf(sqlite3* db, int code) {
    const auto condition = diskConditionOfSqlite(code);
    if (condition != DISK_ERROR || db == nullptr) return condition;
    const auto cause = diskConditionOfErrno(sqlite3_system_errno(db));
    if (!cause.empty()) return cause;
    return almostNoRoomFor(db) ? DISK_FULL : condition;
}

std::optional<WriteFailure> writeFailureFor(std::string_view condition) {
    if (condition == DISK_FULL) {
        return WriteFailure{std::string(DISK_FULL), "Veltra cannot save messages: the disk is full."};
    }
    if (condition == READ_ONLY) {
        return WriteFailure{std::string(READ_ONLY),
                            "Veltra cannot save messages: its data folder cannot be written to."};
    }
    if (condition == DISK_ERROR) {
        return WriteFailure{std::string(DISK_ERROR),
                            "Veltra cannot save messages: the disk reports an error."};
    }
    return std::nullopt;
}

std::optional<WriteFailure> writeFailureOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        if (failure.name() != "StoreError") return std::nullopt;
        return writeFailureFor(failure.condition());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace veltra::store
