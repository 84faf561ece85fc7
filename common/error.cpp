/*
 * Turns a caught exception into log text or a kind, checking at run time whether it is an Error
 * and giving a generic answer otherwise.
 */
#include "common/error.hpp"

namespace veltra {

namespace {

std::string nameAndCondition(const Error& error) {
    std::string text = error.name();
    if (!error.condition().empty()) text.append(" (").append(error.condition()).append(")");
    return text;
}

}  // namespace

std::string describe(const std::exception& failure) {
    // The pointer form of the cast yields null for other exceptions; the reference form would
    // throw std::bad_cast.
    if (const auto* error = dynamic_cast<const Error*>(&failure)) {
        return nameAndCondition(*error).append(": ").append(error->text());
    }
    return failure.what();
}

std::string describeWithoutText(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Error*>(&failure)) return nameAndCondition(*error);
    return "error";
}

ErrorKind kindOf(const std::exception& failure) {
    const auto* error = dynamic_cast<const Error*>(&failure);
    return error != nullptr ? error->kind() : ErrorKind::unspecified;
}

}  // namespace veltra
