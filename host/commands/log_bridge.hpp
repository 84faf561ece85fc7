#pragma once
// The host half of the log bridge: one console line of the page becomes one line
// on standard output ("[webview] …") or, for errors, standard error ("[webview:error] …").

#include <ostream>
#include <string>
#include <string_view>

namespace veltra::host {

// The full line, without the line break.
std::string webviewLine(std::string_view level, std::string_view message);
bool isWebviewErrorLevel(std::string_view level);

// Writes and flushes the line on the stream its level selects; never fails.
void writeWebviewLine(std::string_view level, std::string_view message, std::ostream& out, std::ostream& err);

}  // namespace veltra::host
