// Cutting the bytes of a text file into keys and texts, read whole in memory.
//
// Each line is read as a text-mode line reader with a 512-byte buffer reads it, so
// that files behave as they always have:
//   - CR LF reads as one LF; a CR not followed by LF stays; a byte 0x1A ends the file.
//   - A line ends after its LF, or after 511 bytes (a longer line goes on as lines of
//     its own), or at the end of the file.
//   - The line is cut at its first ';', CR, LF or NUL; what is left splits at its
//     first space or tab into key and text. A line without one adds nothing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

// The longest line read in one piece.
inline constexpr size_t kTextLineBytes = 511;

// Bytes the splitter may read past the end of the file's bytes (never used as part of
// a line): the caller's buffer must have them.
inline constexpr size_t kTextLineSlack = 4;

// A line with a separator, as offsets into the file's bytes: the key is
// [start, separator), the text (separator, end).
struct TextLine {
  uint32_t start;
  uint32_t separator;
  uint32_t end;
};

class TextLineSplitter {
 public:
  // `bytes` holds `size` bytes of a file and kTextLineSlack more that may be read.
  TextLineSplitter(const char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  // Fills `out` with up to `room` further lines, starting no line `span` bytes or
  // more after the first one handed out, so that they lie within `span` + 511 bytes;
  // returns how many. Zero: the file has no more.
  size_t Next(TextLine* out, size_t room, size_t span);
  // Bytes read so far (up to the end of the last line handed out, or further).
  size_t Position() const { return position_; }

 private:
  size_t PieceEnd(size_t start, size_t from);
  const char* bytes_;
  size_t size_;
  size_t position_ = 0;
  bool ended_ = false;  // 0x1A seen
};

}  // namespace krix
