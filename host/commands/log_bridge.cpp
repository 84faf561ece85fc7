#include "host/commands/log_bridge.hpp"

namespace veltra::host {

bool isWebviewErrorLevel(std::string_view level) {
    return level == "error";
}

std::string webviewLine(std::string_view level, std::string_view message) {
    return std::string(isWebviewErrorLevel(level) ? "[webview:error] " : "[webview] ") + std::string(message);
}

void writeWebviewLine(std::string_view level, std::string_view message, std::ostream& out,
                      std::ostream& err) {
    std::ostream& stream = isWebviewErrorLevel(level) ? err : out;
    stream << webviewLine(level, message) << '\n';
    stream.flush();
    // A GUI process may have no usable streams; losing the line is acceptable, failing is not.
    stream.clear();
}

}  // namespace veltra::host
