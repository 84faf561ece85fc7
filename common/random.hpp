#pragma once
// Identifiers and bytes from the operating system's secure random source.

#include <cstddef>
#include <string>
#include <vector>

namespace veltra {

// A fresh random version-4 UUID in lower-case canonical text.
std::string newUuidV4();

// `count` bytes from a cryptographically secure source; throws veltra::Error on failure.
std::vector<unsigned char> secureRandomBytes(std::size_t count);

}  // namespace veltra
