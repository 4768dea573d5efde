#include "text/text_lines.h"

#include <cstring>

namespace krix {

namespace {

enum : uint8_t {
  kSeparator = 1,  // space, tab
  kCut = 2,        // ';' CR LF NUL
  kEndOfFile = 4,  // 0x1A
};

constexpr uint8_t ClassOf(unsigned c) {
  return c == ' ' || c == '\t'                        ? kSeparator
         : c == ';' || c == '\r' || c == '\n' || c == 0 ? kCut
         : c == 0x1A                                  ? kEndOfFile
                                                      : 0;
}

struct ClassTable {
  uint8_t of[256];
  constexpr ClassTable() : of() {
    for (unsigned c = 0; c < 256; ++c) of[c] = ClassOf(c);
  }
};
constexpr ClassTable kClass;

inline uint32_t Load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Non-zero when some byte of `w` is below `n` (n at most 0x80). Exact for the word as
// a whole; which byte it flags is left to the byte loop.
inline uint32_t AnyBelow(uint32_t w, uint32_t n) { return (w - 0x01010101u * n) & ~w & 0x80808080u; }

// Every byte that matters is below 0x21 or is ';'. Four bytes a step; the few other
// low bytes (control characters) are passed over one by one.
//
// The first byte in [p, limit) whose class is in `classes`, or limit. `below` is the
// highest such byte plus one, leaving ';' aside. Reads up to three bytes past limit.
// Inlined even where the file is built for size: each caller's constants then fold
// into the loop, a tenth off the cutting, for no more bytes in the DLL.
__attribute__((always_inline)) inline const char* Find(const char* p, const char* limit, uint8_t classes,
                                                       uint32_t below) {
  for (; p < limit; p += 4) {
    uint32_t w = Load4(p);
    if (!(AnyBelow(w, below) | AnyBelow(w ^ 0x3B3B3B3Bu, 1))) continue;
    for (int i = 0; i < 4; ++i)
      if (kClass.of[static_cast<uint8_t>(p[i])] & classes) return p + i < limit ? p + i : limit;
  }
  return limit;
}

}  // namespace

// Where the line that began at `start` ends, looking from `from` (no CR, 0x1A or
// LF before it in the line). Counts as the reader sees the bytes: a CR LF is one.
size_t TextLineSplitter::PieceEnd(size_t start, size_t from) {
  const char* b = bytes_;
  size_t limit = start + kTextLineBytes < size_ ? start + kTextLineBytes : size_;
  // Up to a CR each byte is one: look for the LF four bytes at a time.
  const char* q = Find(b + from, b + limit, kCut | kEndOfFile, 0x1B);
  for (;;) {
    if (q == b + limit) return limit;
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '\n') return static_cast<size_t>(q - b) + 1;
    if (c == 0x1A) {
      ended_ = true;
      return size_;
    }
    if (c == '\r') break;
    q = Find(q + 1, b + limit, kCut | kEndOfFile, 0x1B);  // ';' or NUL: more comment
  }
  // From a CR on, byte by byte: the line's 511 are counted after CR LF became LF.
  size_t i = static_cast<size_t>(q - b);
  size_t seen = i - start;
  for (;;) {
    if (i >= size_) return size_;
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0x1A) {
      ended_ = true;
      return size_;
    }
    if (c == '\r' && i + 1 < size_ && b[i + 1] == '\n') return i + 2;
    ++i;
    if (c == '\n' || ++seen == kTextLineBytes) return i;
  }
}

size_t TextLineSplitter::Next(TextLine* out, size_t room, size_t span) {
  const char* b = bytes_;
  size_t n = 0;
  size_t first = 0;
  while (n < room && !ended_ && position_ < size_) {
    const size_t start = position_;
    if (n == 0) first = start;
    else if (start - first >= span) break;
    const char* limit = b + (start + kTextLineBytes < size_ ? start + kTextLineBytes : size_);
    // Key: up to the first separator, cut or end of file.
    const char* q = Find(b + start, limit, kSeparator | kCut | kEndOfFile, 0x21);
    uint8_t cls = q < limit ? kClass.of[static_cast<uint8_t>(*q)] : 0;
    const char* cut = q;
    if (cls == kSeparator) {
      cut = Find(q + 1, limit, kCut | kEndOfFile, 0x1B);
      out[n++] = {static_cast<uint32_t>(start), static_cast<uint32_t>(q - b), static_cast<uint32_t>(cut - b)};
      cls = cut < limit ? kClass.of[static_cast<uint8_t>(*cut)] : 0;
    }
    if (cls == kEndOfFile) {
      ended_ = true;
      break;
    }
    if (cut == limit) {
      position_ = static_cast<size_t>(limit - b);
    } else if (*cut == '\n') {
      position_ = static_cast<size_t>(cut - b) + 1;
    } else if (*cut == '\r' && cut + 1 < b + size_ && cut[1] == '\n') {
      // Within the 511: the key and text before the CR are at most 510 bytes.
      position_ = static_cast<size_t>(cut - b) + 2;
    } else {
      position_ = PieceEnd(start, static_cast<size_t>(cut - b) + (*cut == '\r' ? 0 : 1));
    }
  }
  return n;
}

}  // namespace krix
