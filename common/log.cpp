/*
 * Filters and formats diagnostic lines and hands them to a replaceable sink, or to the standard
 * streams when none is set. One mutex guards both the sink and the minimum level, so lines from
 * several threads do not mix.
 */
#include "common/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace veltra::log {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Sink& currentSink() {
    static Sink sink;
    return sink;
}

Level initialMinimum() {
    const char* env = std::getenv("VELTRA_LOG");
    if (env != nullptr && std::string_view(env) == "debug") return Level::debug;
    return Level::info;
}

Level& minimumLevel() {
    // The environment is read once, on first use; later only setMinimumLevel() changes the level.
    static Level level = initialMinimum();
    return level;
}

}  // namespace

std::string formatLine(std::string_view tag, std::string_view text) {
    if (tag.empty()) return std::string(text);
    std::string line;
    line.reserve(tag.size() + text.size() + 3);
    line += '[';
    line += tag;
    line += "] ";
    line += text;
    return line;
}

void write(Level level, std::string_view tag, std::string_view text) {
    std::lock_guard lock(sinkMutex());
    if (level < minimumLevel()) return;
    const std::string line = formatLine(tag, text);
    // The sink runs with the mutex held, so it must not call write(), setSink() or
    // setMinimumLevel() itself.
    if (currentSink()) {
        currentSink()(level, line);
        return;
    }
    FILE* stream = level == Level::error ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

void setMinimumLevel(Level level) {
    std::lock_guard lock(sinkMutex());
    minimumLevel() = level;
}

}  // namespace veltra::log
