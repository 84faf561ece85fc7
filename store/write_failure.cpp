#include "store/write_failure.hpp"

#include "common/error.hpp"

#include <sqlite3.h>

#include <cerrno>

namespace veltra::store {

std::string_view diskConditionOfSqlite(int code) {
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
