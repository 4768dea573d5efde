// Byte columns against the protocol's UTF-16 columns.
#include <gtest/gtest.h>

#include "text_position.h"

namespace kxls {
namespace {

TEST(LineIndex, CountsUtf16UnitsBeforeAByteColumn) {
  // "a" 1 byte, "é" 2 bytes, "€" 3 bytes, "😀" 4 bytes and two UTF-16 units.
  LineIndex lines("x\na\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\r\nlast");
  struct Case {
    int line, byteColumn, units;
  };
  const Case cases[] = {
      {1, 0, 0}, {1, 1, 1}, {1, 3, 2}, {1, 6, 3}, {1, 10, 5}, {1, 11, 6},
      {1, 12, 7},   // the CR stays part of the line
      {1, 99, 7},   // past the end: the end
      {0, 1, 1}, {2, 4, 4}, {3, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines.Utf16Column(c.line, c.byteColumn), c.units) << c.line << ":" << c.byteColumn;
    if (c.byteColumn <= static_cast<int>(lines.Line(c.line).size())) {
      EXPECT_EQ(lines.ByteColumn(c.line, c.units), c.byteColumn) << c.line << ":" << c.units;
    }
  }
}

TEST(LineIndex, NeverPlacesAByteColumnInsideACharacter) {
  LineIndex lines("\xF0\x9F\x98\x80!");
  EXPECT_EQ(lines.ByteColumn(0, 1), 0);  // between the two halves of a surrogate pair
  EXPECT_EQ(lines.ByteColumn(0, 2), 4);
  EXPECT_EQ(lines.ByteColumn(0, 50), 5);
}

TEST(LineIndex, CountsABrokenSequenceByteByByte) {
  // A lead byte with no continuation, and a stray continuation byte.
  LineIndex lines("\xE2" "a\x80" "b");
  EXPECT_EQ(lines.Utf16Column(0, 4), 4);
  EXPECT_EQ(lines.ByteColumn(0, 2), 2);
}

TEST(LineIndex, FindsLinesAndOffsets) {
  LineIndex lines("ab\ncd\n");
  EXPECT_EQ(lines.LineCount(), 3);
  EXPECT_EQ(lines.Line(1), "cd");
  EXPECT_EQ(lines.Line(2), "");
  EXPECT_EQ(lines.Line(7), "");
  EXPECT_EQ(lines.Offset({1, 1}), 4u);
  EXPECT_EQ(lines.Offset({1, 9}), 5u);
  EXPECT_EQ(lines.PlaceOf(4), (BytePos{1, 1}));
  EXPECT_EQ(lines.PlaceOf(3), (BytePos{1, 0}));
  EXPECT_EQ(lines.PlaceOf(6), (BytePos{2, 0}));
}

}  // namespace
}  // namespace kxls
