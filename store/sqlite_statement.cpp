/*
 * Turns failures to prepare, bind or step a statement, or to run a script, into a thrown Error
 * with SQLite's message and a disk condition. A Statement is prepared and its parameter names
 * checked once, then bound, stepped and read column by column; reset makes it ready for new
 * values. The error code is read from the connection, so an Error must be built before another
 * call on it replaces that code.
 */
#include "store/sqlite_statement.hpp"

#include "common/error.hpp"
#include "store/write_failure.hpp"

#include <stdexcept>

namespace veltra::store::sqlite {

Error errorOf(sqlite3* db, const std::string& text) {
    return Error("StoreError", text, std::string(diskConditionOf(db, sqlite3_extended_errcode(db))));
}

void throwError(sqlite3* db) {
    throw errorOf(db, sqlite3_errmsg(db));
}

void throwError(sqlite3* db, std::string_view context) {
    std::string text(context);
    text += ": ";
    text += sqlite3_errmsg(db);
    throw errorOf(db, text);
}

void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : sqlite3_errmsg(db);
        // The text is copied first because SQLite allocated the message and it must be freed here,
        // before the throw; freeing null does nothing.
        sqlite3_free(message);
        throw errorOf(db, text);
    }
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement_, nullptr) != SQLITE_OK) {
        throwError(db);
    }
    const int count = sqlite3_bind_parameter_count(statement_);
    for (int index = 1; index <= count; ++index) {
        const char* name = sqlite3_bind_parameter_name(statement_, index);
        // SQLite treats $1 as a mere name and numbers parameters by first appearance, so with $2
        // written before $1, bind(1, ...) would fill $2. Such a statement is refused.
        if (name == nullptr || name[0] != '$' || std::string_view(name + 1) != std::to_string(index)) {
            // A throwing constructor runs no destructor, so the handle is finalized by hand.
            sqlite3_finalize(statement_);
            throw std::logic_error("statement parameters must be $1, $2, ... in order");
        }
    }
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), statement_(other.statement_) {
    // Finalizing null does nothing, so the handle is released once, by its new owner.
    other.statement_ = nullptr;
}

void Statement::bind(int index, std::string_view value) {
    if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK) {
        throwError(db_);
    }
}

void Statement::bind(int index, const std::optional<std::string>& value) {
    if (value) {
        bind(index, std::string_view(*value));
    } else {
        bindNull(index);
    }
}

void Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) throwError(db_);
}

void Statement::bind(int index, const std::optional<double>& value) {
    if (!value) return bindNull(index);
    if (sqlite3_bind_double(statement_, index, *value) != SQLITE_OK) throwError(db_);
}

void Statement::bind(int index, std::span<const unsigned char> value) {
    if (sqlite3_bind_blob64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
        throwError(db_);
    }
}

void Statement::bindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) throwError(db_);
}

bool Statement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    // The error text belongs to the connection until the next call on it.
    Error error = errorOf(db_, sqlite3_errmsg(db_));
    reset();
    throw error;
}

// Does not reset at the end; a statement to be reused needs reset, or a ResetOnExit, before it is
// bound again.
void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() noexcept {
    // sqlite3_reset keeps the bound values, hence the second call. Its result only repeats an
    // error that step has already thrown.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
    // Text before size: reading it may convert the value, and the size is then that of the
    // converted text. NULL comes back as an empty string.
    const auto* data = sqlite3_column_text(statement_, column);
    if (data == nullptr) return {};
    return {reinterpret_cast<const char*>(data),
            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::optional<double> Statement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return sqlite3_column_double(statement_, column);
}

std::vector<unsigned char> Statement::blob(int column) const {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    // The pointer is null for a zero-length blob as well as for NULL, so both give an empty
    // vector.
    if (data == nullptr) return {};
    return {data, data + size};
}

}  // namespace veltra::store::sqlite
