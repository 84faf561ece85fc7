/*
 * Gives a test its own directory on disk, plain SQL access to a database file and a record of what
 * is logged meanwhile. Each helper takes its resource in the constructor, gives it back in the
 * destructor and cannot be copied, so scope decides lifetimes: declare a directory before whatever
 * keeps files open in it. SQL queries run through rows(), which column() and value() narrow to the
 * first column or the first cell.
 */
#pragma once
// Temporary directories and a raw SQLite connection for looking at what the
// store wrote, independently of the store's own code.

#include "common/log.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltra::store::testing {

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        // mkdtemp needs the six trailing X's and overwrites them in place, so the pattern must be
        // a writable string and holds the real name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "veltra-store-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A second connection to a database file; every value comes back as text
// ("NULL" for null) so expectations read like the table.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        // Waits up to 5000 ms for a lock held by another connection, such as the store's, before
        // reporting busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDatabase() { sqlite3_close(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    sqlite3* handle() const { return db_; }

    void execute(const std::string& sql) const {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The text is allocated by SQLite, so it is copied before sqlite3_free releases it.
            std::string text = message != nullptr ? message : "";
            sqlite3_free(message);
            throw std::runtime_error(text);
        }
    }

    std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        std::vector<std::vector<std::string>> result;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* text = sqlite3_column_text(statement, column);
                // SQLite's pointer lasts only until the next step or finalize, hence the copy.
                // Numbers are converted too: an integer 5 arrives as "5".
                row.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
            }
            result.push_back(std::move(row));
        }
        // sqlite3_close refuses to close a connection that still has unfinalized statements.
        sqlite3_finalize(statement);
        return result;
    }

    std::vector<std::string> column(const std::string& sql) const {
        std::vector<std::string> values;
        for (auto& row : rows(sql)) values.push_back(row.at(0));
        return values;
    }

    // Expects at least one row; at() throws std::out_of_range for an empty result.
    std::string value(const std::string& sql) const { return rows(sql).at(0).at(0); }

private:
    sqlite3* db_ = nullptr;
};

// Captures log lines for the life of a test.
class CapturedLog {
public:
    CapturedLog() {
        // The sink holds this object's address, which is why copying is deleted. The lock lets
        // lines arrive from other threads while a test reads.
        log::setSink([this](log::Level level, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            levels_.push_back(level);
        });
    }
    // Replaces the sink before the members it writes to are destroyed.
    ~CapturedLog() { log::setSink({}); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Entry i belongs to line i of lines(), but each call takes its own snapshot, so lists fetched
    // while logging continues can differ in length.
    std::vector<log::Level> levels() {
        std::lock_guard lock(mutex_);
        return levels_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<log::Level> levels_;
};

}  // namespace veltra::store::testing
