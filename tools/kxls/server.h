// The language server's core: one JSON-RPC message in, the replies and
// notifications it causes out, through `send`. It owns the open documents and their
// analyses, converts between the protocol's places (UTF-16 units) and the analysers'
// (bytes), and answers every message, however malformed, without stopping: a bad
// message gets the protocol's error reply when it has an id, and a line on stderr
// when it has none.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analysis.h"

namespace kxls {

class Server {
 public:
  using Send = std::function<void(std::string_view body)>;
  // `kitDir`: the kit's own folder, where includes are looked up last (as kxc does
  // beside itself).
  explicit Server(Send send, std::string kitDir = "");
  ~Server();

  void Handle(std::string_view body);
  // The client has gone: nothing more will come.
  void InputEnded();
  // True once "exit" came or the input ended; the process then stops with this
  // status: 0 after a "shutdown" request, 1 without one, as the protocol asks.
  bool Done() const { return done_; }
  int ExitStatus() const { return shutdown_ ? 0 : 1; }
  // How long the latest open or change took, from its message to its published
  // diagnostics.
  double LastDiagnosticsMs() const { return lastDiagnosticsMs_; }

 private:
  struct Document;
  struct Request;
  void Dispatch(const Request& request);
  nlohmann::json Initialize(const Request& request);
  nlohmann::json Query(const Request& request);
  void Open(const Request& request);
  void Change(const Request& request);
  void Close(const Request& request);
  void Reanalyse(const std::string& path);
  Workspace WorkspaceFor() const;
  const Document* OpenAt(const std::string& path) const;
  nlohmann::json LocationIn(const Document& from, const Location& at) const;
  std::vector<nlohmann::json> PlacesAcross(const Document& doc, BytePos at, bool withDefinition,
                                           std::vector<Location> own) const;
  void Publish(const Document& doc);
  void Publish(const std::string& uri, int64_t version, nlohmann::json diagnostics);
  void Reply(const Request& request, const nlohmann::json& result);
  void Fail(const Request& request, int code, const std::string& message);
  void Log(const std::string& line);

  Send send_;
  std::string kitDir_;
  std::map<std::string, std::unique_ptr<Document>> documents_;
  bool initialized_ = false;
  bool shutdown_ = false;
  bool done_ = false;
  double lastDiagnosticsMs_ = 0;
};

}  // namespace kxls
