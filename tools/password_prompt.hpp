#pragma once
// The password of a command-line tool: one line of standard input, read without echo when it
// is a terminal. Never an argument, so it never shows in a process list.

#include <string>

namespace veltra::tools {

// `label` is shown on a terminal only.
std::string promptPassword(const char* label = "Password: ");

}  // namespace veltra::tools
