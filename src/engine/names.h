// The one rule by which names are compared: script names, and the text keys that
// follow the same rule. Only the ASCII letters A-Z match their lower-case forms;
// every other byte must be equal.
#pragma once
#include <cstdint>

namespace krix {

constexpr unsigned char FoldNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// At most `limit` bytes are compared; a NUL in both ends the names early.
inline bool NamesEqual(const char* a, const char* b, int limit) {
  for (int i = 0; i < limit; ++i) {
    unsigned char x = FoldNameByte(static_cast<unsigned char>(a[i]));
    unsigned char y = FoldNameByte(static_cast<unsigned char>(b[i]));
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

}  // namespace krix
