/*
 * Finds every line start once, in the constructor, and answers all later questions from that
 * table. Places become offsets by lookup, offsets become places by binary search, and byte and
 * UTF-16 columns are converted by walking one line character by character. Both walks take their
 * steps from CharLength, so the two directions agree. The text is only viewed, so its owner must
 * keep it alive and unchanged.
 */
#include "text_position.h"

#include <algorithm>

namespace kxls {

namespace {

// C0, C1 and F5 upwards lead no valid character, so they count as one byte.
int Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// The bytes of one character at line[i]: its lead's length, cut short where a byte
// that does not continue it (or the line's end) comes first, so that broken text
// still moves forward one byte at a time.
size_t CharLength(std::string_view line, size_t i) {
  auto lead = static_cast<unsigned char>(line[i]);
  size_t n = static_cast<size_t>(Utf8Length(lead));
  for (size_t k = 1; k < n; ++k)
    if (i + k >= line.size() || (static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    starts_.push_back(at + 1);
}

std::string_view LineIndex::Line(int line) const {
  if (line < 0 || line >= LineCount()) return {};
  size_t start = starts_[static_cast<size_t>(line)];
  size_t end = line + 1 < LineCount() ? starts_[static_cast<size_t>(line) + 1] - 1 : text_.size();
  return text_.substr(start, end - start);
}

int LineIndex::Utf16Column(int line, int column) const {
  std::string_view text = Line(line);
  size_t limit = std::min(static_cast<size_t>(std::max(column, 0)), text.size());
  int units = 0;
  for (size_t i = 0; i < limit;) {
    size_t n = CharLength(text, i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

int LineIndex::ByteColumn(int line, int units) const {
  std::string_view text = Line(line);
  size_t i = 0;
  for (int seen = 0; i < text.size();) {
    size_t n = CharLength(text, i);
    int width = n == 4 ? 2 : 1;
    // A surrogate pair is never split: unit 1 of a four-byte character stays at its first byte.
    if (seen + width > units) break;
    seen += width;
    i += n;
  }
  return static_cast<int>(i);
}

size_t LineIndex::Offset(BytePos at) const {
  if (at.line < 0) return 0;
  if (at.line >= LineCount()) return text_.size();
  std::string_view text = Line(at.line);
  return starts_[static_cast<size_t>(at.line)] + std::min(static_cast<size_t>(std::max(at.column, 0)), text.size());
}

BytePos LineIndex::PlaceOf(size_t offset) const {
  offset = std::min(offset, text_.size());
  auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  size_t line = static_cast<size_t>(after - starts_.begin()) - 1;
  return {static_cast<int>(line), static_cast<int>(offset - starts_[line])};
}

}  // namespace kxls
