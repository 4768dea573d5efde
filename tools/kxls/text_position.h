// Places in a document. The analysers count in bytes, as kxasm does; the protocol
// counts a line's characters in UTF-16 units. LineIndex converts between the two, so
// that no analyser needs to know about UTF-16.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kxls {

// 0-based line, 0-based byte offset within the line.
struct BytePos {
  int line;
  int column;
  friend bool operator==(const BytePos&, const BytePos&) = default;
};
struct ByteRange {
  BytePos start;
  BytePos end;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Lines end at LF, as kxasm and the text loader read them; a CR before the LF stays
// part of the line (it is blank to both), so columns agree with theirs.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  int LineCount() const { return static_cast<int>(starts_.size()); }
  // The line's bytes without its LF; empty past the last line.
  std::string_view Line(int line) const;
  // UTF-16 units before byte `column` of `line`; a column past the line's end counts
  // as its end. A byte that is not valid UTF-8 counts as one unit.
  int Utf16Column(int line, int column) const;
  // The byte column at `units` UTF-16 units into `line`, never inside a character;
  // past the line's end, its end.
  int ByteColumn(int line, int units) const;
  // Offset of a place in the whole text, clamped to the text, and the other way round.
  size_t Offset(BytePos at) const;
  BytePos PlaceOf(size_t offset) const;

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

}  // namespace kxls
