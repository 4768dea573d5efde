/*
 * Cuts buffered bytes into JSON objects and puts the same framing around outgoing ones.
 * FrameReader::Next works on the front of buffer_ and erases a message only once it is complete or
 * broken, so a caller repeats it after feeding until it answers kNeedMore. Responses, failures and
 * events all leave through Channel::Send, which numbers them in the order they are written.
 */
#include "dap_protocol.h"

#include <cctype>

namespace kxrun::dap {

namespace {

// Header names compare without case; the value is a decimal count.
bool ContentLength(const std::string& header, size_t* length) {
  // Must stay in lower case: only the header's letters are lowered before the comparison.
  static const char kName[] = "content-length:";
  size_t pos = 0;
  bool found = false;
  while (pos < header.size()) {
    size_t eol = header.find("\r\n", pos);
    if (eol == std::string::npos) eol = header.size();
    std::string line = header.substr(pos, eol - pos);
    pos = eol + 2;
    if (line.size() < sizeof kName - 1) continue;
    bool match = true;
    for (size_t i = 0; i + 1 < sizeof kName && match; ++i)
      match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
    if (!match) continue;
    size_t i = sizeof kName - 1;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) return false;
    size_t n = 0;
    for (; i < line.size(); ++i) {
      // The bound is tested before multiplying, so that n * 10 + 9 still fits a size_t. A sign or
      // a trailing space fails the whole header.
      if (!std::isdigit(static_cast<unsigned char>(line[i])) || n > (SIZE_MAX - 9) / 10) return false;
      n = n * 10 + static_cast<size_t>(line[i] - '0');
    }
    *length = n;
    found = true;
  }
  return found;
}

}  // namespace

FrameReader::Status FrameReader::Next(Json* out, std::string* error) {
  size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) return kNeedMore;
  size_t length = 0;
  if (!ContentLength(buffer_.substr(0, end), &length)) {
    buffer_.erase(0, end + 4);
    *error = "a message header without a Content-Length";
    return kBroken;
  }
  // end + 4 never exceeds the buffer's size, so this subtraction cannot wrap, as adding a huge
  // length to end + 4 could.
  if (buffer_.size() - (end + 4) < length) return kNeedMore;
  std::string body = buffer_.substr(end + 4, length);
  // Erased before parsing, so that a body that is no JSON object is gone too and the next call
  // starts behind it.
  buffer_.erase(0, end + 4 + length);
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *error = "a message body that is not a JSON object";
    return kBroken;
  }
  *out = std::move(j);
  return kMessage;
}

std::string Frame(const Json& message) {
  // Texts the game gives may hold bytes that are not UTF-8: replaced, not thrown.
  std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void Channel::Send(Json message) {
  // Raised before use: the first message carries 1, and sent() is the last number given.
  message["seq"] = ++seq_;
  write_(Frame(message));
}

void Channel::Respond(const Json& request, Json body) {
  Json m = {{"type", "response"},
            {"request_seq", request.value("seq", 0)},
            {"success", true},
            {"command", request.value("command", "")}};
  if (!body.is_null() && !body.empty()) m["body"] = std::move(body);
  Send(std::move(m));
}

void Channel::Fail(const Json& request, const std::string& message) {
  Send({{"type", "response"},
        {"request_seq", request.value("seq", 0)},
        {"success", false},
        {"command", request.value("command", "")},
        {"message", message},
        {"body", {{"error", {{"id", 1}, {"format", message}}}}}});
}

void Channel::Event(const std::string& name, Json body) {
  Json m = {{"type", "event"}, {"event", name}};
  if (!body.is_null() && !body.empty()) m["body"] = std::move(body);
  Send(std::move(m));
}

}  // namespace kxrun::dap
