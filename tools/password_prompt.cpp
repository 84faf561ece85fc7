/*
 * Reads one line from standard input and, when that is a terminal, switches its echo off around
 * the read.
 */
#include "tools/password_prompt.hpp"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace veltra::tools {

std::string promptPassword(const char* label) {
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::cerr << label << std::flush;
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    // getline() drops only the newline, so input ending in CR LF, such as "abc\r\n", arrives as
    // "abc\r" and becomes "abc".
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace veltra::tools
