#pragma once
// Thin RAII over the SQLite C API for this folder's own use. Values are only
// ever bound as parameters, never spliced into statement text.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {
class Error;
}

namespace veltra::store::sqlite {

// veltra::Error "StoreError" with `text`, its condition the disk's cause of the connection's
// current error when it is one (store/write_failure.hpp).
Error errorOf(sqlite3* db, const std::string& text);
// Throws veltra::Error "StoreError" with the connection's current error text.
[[noreturn]] void throwError(sqlite3* db);
[[noreturn]] void throwError(sqlite3* db, std::string_view context);

// Runs a script of statements with no parameters and no result rows.
void execute(sqlite3* db, const char* sql);

class Statement {
public:
    // Parameters are written "$1", "$2", ... and must appear numbered in order.
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, std::string_view value);
    void bind(int index, const std::optional<std::string>& value);
    void bind(int index, std::int64_t value);
    void bind(int index, const std::optional<double>& value);
    void bind(int index, std::span<const unsigned char> value);
    void bindNull(int index);

    // Advances; true while a row is available. Throws on error (after which
    // the statement is reset).
    bool step();
    // Runs to completion, ignoring rows.
    void run();
    // Clears bindings and rewinds, ready for the next use.
    void reset() noexcept;

    bool isNull(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::int64_t integer(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::vector<unsigned char> blob(int column) const;
    // For readers that take column values in place, without copies.
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Resets a statement when leaving a scope, whatever happened.
class ResetOnExit {
public:
    explicit ResetOnExit(Statement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    Statement& statement_;
};

}  // namespace veltra::store::sqlite
