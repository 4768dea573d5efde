// The pieces of a text between separators: the lines of a file, the parts of a path.
// Header-only, for every tool and the runner alike.
#pragma once
#include <string_view>

namespace kxtext {

// Gives the pieces in order, without their separators. A text that ends with the
// separator ends with an empty piece, so that the pieces joined back give the text; an
// empty text is one empty piece.
class Pieces {
 public:
  Pieces(std::string_view text, char separator) : text_(text), separator_(separator) {}

  // The next piece; false once every piece has been given.
  bool Next(std::string_view* piece) {
    if (last_) return false;
    size_t end = text_.find(separator_, pos_);
    if (end == std::string_view::npos) {
      end = text_.size();
      last_ = true;
    }
    *piece = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    ++count_;
    return true;
  }
  // The lines of a file: the '\n' that ends its last line starts none after it, and an
  // empty file has no line at all.
  bool NextLine(std::string_view* line) {
    if (pos_ >= text_.size()) {
      last_ = true;
      return false;
    }
    return Next(line);
  }
  // No separator follows the piece given last.
  bool Last() const { return last_; }
  // Pieces given so far: the number of the line given last.
  int Count() const { return count_; }

 private:
  std::string_view text_;
  char separator_;
  size_t pos_ = 0;
  int count_ = 0;
  bool last_ = false;
};

}  // namespace kxtext
