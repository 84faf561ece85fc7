#pragma once
// The one error type of the project: a failed operation carries a name
// ("SASLError", "StanzaError", "TimeoutError", ...), an optional XMPP
// condition and a readable text, which is what the page finally shows.
// Code that must tell one failure from another asks its kind, never its text.

#include <exception>
#include <stdexcept>
#include <string>

namespace veltra {

enum class ErrorKind {
    unspecified,
    // An OpenPGP message none of whose recipients is a key held here.
    notEncryptedToOwnKey,
};

class Error : public std::runtime_error {
public:
    Error(std::string name, const std::string& text, std::string condition = {})
        : std::runtime_error(text), name_(std::move(name)), condition_(std::move(condition)) {}
    Error(ErrorKind kind, std::string name, const std::string& text)
        : std::runtime_error(text), name_(std::move(name)), kind_(kind) {}

    // Errors without a more specific name.
    explicit Error(const std::string& text) : Error("Error", text) {}

    const std::string& name() const noexcept { return name_; }
    const std::string& condition() const noexcept { return condition_; }
    ErrorKind kind() const noexcept { return kind_; }
    std::string text() const { return what(); }

private:
    std::string name_;
    std::string condition_;
    ErrorKind kind_ = ErrorKind::unspecified;
};

// For log lines: "Name (condition): text" for an Error, what() for anything else.
std::string describe(const std::exception& failure);
// For log lines that must not carry the failure's text (it may quote what a peer sent):
// "Name (condition)" for an Error, "error" for anything else.
std::string describeWithoutText(const std::exception& failure);
// The readable text alone, as the page shows it.
inline std::string textOf(const std::exception& failure) {
    return failure.what();
}

// The kind of a failure that is an Error; unspecified for anything else.
ErrorKind kindOf(const std::exception& failure);

}  // namespace veltra
