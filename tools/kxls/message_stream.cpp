/*
 * Cuts an input stream into length-framed messages and puts the same frame on outgoing ones. Next
 * reads header lines until a blank line closes the block, then takes exactly the announced number
 * of bytes as the body. The helpers find the length header within a line and parse its digits.
 * Next keeps nothing between calls but the stream's position, so a call must leave the stream just
 * after what it consumed.
 */
#include "message_stream.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kxls {

namespace {

constexpr std::string_view kLengthHeader = "content-length:";

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Where a "Content-Length:" header starts in the line, in any case; npos for none.
size_t FindLengthHeader(std::string_view line) {
  for (size_t i = 0; i + kLengthHeader.size() <= line.size(); ++i)
    if (StartsNoCase(line.substr(i), kLengthHeader)) return i;
  return std::string_view::npos;
}

// Digits only, with spaces around them; false for anything else or an overflow.
bool ParseLength(std::string_view s, size_t* out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return false;
  size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Stops while v * 10 + 9 still fits, so the next line cannot wrap, whatever the digit.
    if (v > (std::numeric_limits<size_t>::max() - 9) / 10) return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

ReadStatus MessageReader::Next(std::string* body, std::string* why) {
  std::string line;
  bool inHeader = false;
  bool haveLength = false;
  bool badLength = false;
  size_t length = 0;
  for (;;) {
    if (!std::getline(in_, line)) return ReadStatus::kEnd;
    // getline cuts at the line feed only, so the carriage return of the protocol's line ends is
    // still there.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (inHeader) break;
      continue;  // blank lines between messages
    }
    size_t at = FindLengthHeader(line);
    if (at == std::string::npos) {
      // Another header, or the rest of a body that could not be framed.
      inHeader = inHeader || line.find(':') != std::string::npos;
      continue;
    }
    inHeader = true;
    size_t value = 0;
    if (ParseLength(std::string_view(line).substr(at + kLengthHeader.size()), &value)) {
      haveLength = true;
      // The last length header in the block decides: a good one clears an earlier bad one, and a
      // bad one spoils an earlier good one.
      badLength = false;
      length = value;
    } else {
      badLength = true;
      *why = "bad Content-Length '" + line.substr(at + kLengthHeader.size(), 40) + "'";
    }
  }
  if (!haveLength || badLength) {
    if (!badLength) *why = "a header without Content-Length";
    return ReadStatus::kBadHeader;
  }
  if (length > kMaxMessageBytes) {
    in_.ignore(static_cast<std::streamsize>(std::min<size_t>(length, std::numeric_limits<std::streamsize>::max())));
    *why = "a message of " + std::to_string(length) + " bytes";
    return in_ ? ReadStatus::kTooLarge : ReadStatus::kEnd;
  }
  body->resize(length);
  in_.read(body->data(), static_cast<std::streamsize>(length));
  // A short read means the input ended inside the body, so what *body holds is not a message.
  if (static_cast<size_t>(in_.gcount()) != length) return ReadStatus::kEnd;
  return ReadStatus::kMessage;
}

std::string Frame(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

}  // namespace kxls
