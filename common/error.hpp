#pragma once
// The one error type of the project: a failed operation carries a name
// ("SASLError", "StanzaError", "TimeoutError", ...), an optional XMPP
// condition and a readable text, which is what the page finally shows.

#include <stdexcept>
#include <string>

namespace veltra {

class Error : public std::runtime_error {
public:
    Error(std::string name, const std::string& text, std::string condition = {})
        : std::runtime_error(text), name_(std::move(name)), condition_(std::move(condition)) {}

    // Errors without a more specific name.
    explicit Error(const std::string& text) : Error("Error", text) {}

    const std::string& name() const noexcept { return name_; }
    const std::string& condition() const noexcept { return condition_; }
    std::string text() const { return what(); }

private:
    std::string name_;
    std::string condition_;
};

}  // namespace veltra
