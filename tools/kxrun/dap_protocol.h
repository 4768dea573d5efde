// The debug adapter's wire: messages framed by a Content-Length header, with JSON
// bodies, and the sequence numbers of what the adapter sends. Knows no debugger and
// no game: the adapter above it decides what each request means.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kxrun::dap {

using Json = nlohmann::json;

// Cuts a byte stream into messages. Bytes arrive in pieces of any size; a message is
// complete when its header and its whole body have come.
class FrameReader {
 public:
  void Feed(const char* bytes, size_t count) { buffer_.append(bytes, count); }
  enum Status { kNeedMore, kMessage, kBroken };
  // kMessage: `out` is the next message. kBroken: `error` says why; the bytes of the
  // bad message are dropped, so that the stream can go on after it.
  Status Next(Json* out, std::string* error);

 private:
  std::string buffer_;
};

// One message as it goes on the wire.
std::string Frame(const Json& message);

// What the adapter sends: responses to requests and events, each with the next
// sequence number. `write` gets whole frames.
class Channel {
 public:
  explicit Channel(std::function<void(const std::string&)> write) : write_(std::move(write)) {}
  void Respond(const Json& request, Json body = Json::object());
  void Fail(const Json& request, const std::string& message);
  void Event(const std::string& name, Json body = Json::object());
  int64_t sent() const { return seq_; }

 private:
  void Send(Json message);
  std::function<void(const std::string&)> write_;
  int64_t seq_ = 0;
};

}  // namespace kxrun::dap
