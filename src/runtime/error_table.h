// Error codes 1000..1606 and the catalog text that names each of them.
#pragma once

#include <cstdint>

namespace qz {

constexpr int kErrorTableFirst = 1000;
constexpr int kErrorTableSize = 607;  // codes 1000..1606
// The whole message of this code is the error detail.
constexpr std::uint32_t kErrorTextIsDetail = 0xFFFFFFFFu;

// Catalog text id of code 1000 + i.
extern const std::uint32_t kErrorTextIds[kErrorTableSize];

// Catalog texts used around error messages.
enum ErrorCatalogText : std::uint32_t {
  kTextNoError = 0,        // "No error occurred!"
  kTextUnknownError = 91,  // "Unknown error code!"
  kTextCurrentLine = 92,   // "current line"
  kTextFile = 194,         // "File"
  kTextInFunction = 280,   // "In function"
  kTextError = 402,        // "Error"
};

}  // namespace qz
