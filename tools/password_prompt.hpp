#pragma once
// The password of a command-line tool: one line of standard input, read without echo when it
// is a terminal. Never an argument, so it never shows in a process list.

#include <string>

namespace veltra::tools {

std::string promptPassword();

}  // namespace veltra::tools
