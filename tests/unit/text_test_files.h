// Text files that are hard to read right, shared by the unit tests (which compare the
// loader with a line reader on them) and the stand-in game's malformed-folder
// scenario: binary bytes, NUL bytes, missing final line feeds, 0x1A bytes, lines of
// any length up to several KB, lines around the 511-byte limit, UTF-16 text, CR and
// CR LF line ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "debug_capture.h"

namespace text_files {

class Random {
 public:
  explicit Random(uint32_t seed) : seed_(seed) {}
  uint32_t Next() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return seed_ >> 8;
  }
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }

 private:
  uint32_t seed_;
};

inline std::string RandomBytes(Random& r, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(r.Next() & 0xFF));
  return s;
}

// Printable text with the bytes that steer the reader mixed in; 0x1A, which ends the
// file, only when asked for.
inline std::string RandomLine(Random& r, size_t n, bool endOfFileBytes = true) {
  static const char kMix[] = "abcXYZ019 \t;;\r\xE9\xFF\x1A";
  size_t choices = sizeof kMix - (endOfFileBytes ? 1 : 2);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(kMix[r.Below(static_cast<uint32_t>(choices))]);
  return s;
}

// Ten kinds of malformed file, by i % 10.
inline std::string BadFile(Random& r, int i) {
  std::string s;
  switch (i % 10) {
    case 0:  // binary bytes
      return RandomBytes(r, r.Below(6000));
    case 1:  // lines without a final line feed
      for (int l = r.Below(5) + 1; l > 0; --l)
        s += "B" + std::to_string(i) + " " + RandomLine(r, r.Below(80), false) + "\n";
      return s + "NOLF" + std::to_string(i) + " last line";
    case 2:  // NUL bytes inside lines
      for (int l = r.Below(20) + 1; l > 0; --l) {
        std::string line = "N" + std::to_string(l) + " " + RandomLine(r, r.Below(60));
        line.insert(r.Below(static_cast<uint32_t>(line.size())), 1, '\0');
        s += line + "\n";
      }
      return s;
    case 3:  // lines of several KB, with and without separators
      for (int l = r.Below(3) + 1; l > 0; --l) {
        size_t n = 1000 + r.Below(8000);
        s += (r.Below(2) ? std::string("LK ") : std::string()) + std::string(n, static_cast<char>('a' + r.Below(26))) +
             "\n";
      }
      return s;
    case 4:  // lines around the 511-byte limit
      for (size_t n : {509u, 510u, 511u, 512u, 513u, 1021u, 1022u, 1023u, 1024u})
        s += "EDGE " + std::string(n - 5, 'e') + "\n";
      return s;
    case 5:  // 0x1A anywhere
      s = "SUB" + std::to_string(i) + " before\n" + RandomLine(r, r.Below(200));
      s.insert(r.Below(static_cast<uint32_t>(s.size())), 1, '\x1A');
      return s + "\nSUBAFT after\n";
    case 6:  // CR-only and mixed line ends
      for (int l = r.Below(30) + 1; l > 0; --l)
        s += "CR" + std::to_string(l) + " text" + (r.Below(2) ? "\r" : "\r\r\n");
      return s;
    case 7: {  // UTF-16 with its byte-order mark: NUL after every character
      std::string text = "\xFF\xFE";
      for (char c : std::string("WIDE text in sixteen bits\r\n")) text += std::string(1, c) + '\0';
      return text;
    }
    case 8:  // separators and comments only
      for (int l = r.Below(50) + 1; l > 0; --l) s += std::string(r.Below(4), ' ') + (r.Below(2) ? ";" : "\t") + "\n";
      return s;
    default:  // empty
      return s;
  }
}

// Runs of plain bytes whose lengths sit around the 511-byte limit and its multiples,
// each followed by a byte that steers the reader: every CR, CR LF, ';', NUL, 0x1A,
// separator and line feed falls on or beside a piece boundary somewhere.
inline std::string BoundaryFile(Random& r) {
  // The empty one stands for a NUL.
  static const char* const kSteer[] = {"\n", "\r\n", "\r", "\r\r\n", " ", "\t", ";", "", "\n\n", " ;", "\r\n\r\n"};
  static const size_t kRuns[] = {0, 1, 2, 5, 6, 7, 8, 505, 508, 509, 510, 511, 512, 1020, 1021, 1022, 1023};
  std::string s;
  for (int seg = r.Below(30) + 1; seg > 0; --seg) {
    size_t n = kRuns[r.Below(sizeof kRuns / sizeof kRuns[0])];
    char c = static_cast<char>('a' + r.Below(3));
    s += std::string(n, c);
    uint32_t k = r.Below(sizeof kSteer / sizeof kSteer[0]);
    if (k == 7)
      s.push_back('\0');
    else
      s += kSteer[k];
  }
  if (r.Below(8) == 0) s.insert(r.Below(static_cast<uint32_t>(s.size() + 1)), 1, '\x1A');
  return s;
}

// The lines written to the debug channel while one lives (debug_capture.h catches them).
class CaughtDebugLines {
 public:
  CaughtDebugLines() {
    debug_capture::Clear();
    handler_ = AddVectoredExceptionHandler(1, debug_capture::Catch);
  }
  ~CaughtDebugLines() { RemoveVectoredExceptionHandler(handler_); }
  CaughtDebugLines(const CaughtDebugLines&) = delete;
  CaughtDebugLines& operator=(const CaughtDebugLines&) = delete;
  std::vector<std::string> lines() const { return debug_capture::Messages(); }
  // Lines equal to `line`.
  size_t Count(const std::string& line) const {
    size_t n = 0;
    for (const std::string& l : lines()) n += l == line;
    return n;
  }

 private:
  void* handler_;
};

}  // namespace text_files
