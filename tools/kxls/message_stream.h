// The protocol's framing: "Content-Length: N" (other headers ignored), a blank line,
// then N bytes of JSON. The reader never trusts the client: a header block without a
// usable length is skipped, the reader finds the next "Content-Length:" even glued to
// the end of a body it could not frame, and a body too large to hold is read past so
// that the stream stays in step.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace kxls {

// Larger bodies are read past and refused: a 10 MB document, escaped, fits easily.
inline constexpr size_t kMaxMessageBytes = size_t{256} << 20;

enum class ReadStatus {
  kMessage,    // *body holds one message
  kEnd,        // the input ended (between messages or inside one)
  kBadHeader,  // a header block without a usable Content-Length; *why says what
  kTooLarge,   // the body was read past; *why says how long it was
};

class MessageReader {
 public:
  explicit MessageReader(std::istream& in) : in_(in) {}
  ReadStatus Next(std::string* body, std::string* why);

 private:
  std::istream& in_;
};

// One message with its header, ready to write.
std::string Frame(std::string_view body);

}  // namespace kxls
