#include "server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kxls {

using nlohmann::json;

namespace {

// JSON-RPC's and the protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

// The protocol's numbers for the kinds the analysers name.
constexpr int kCompletionFunction = 3, kCompletionKeyword = 14, kCompletionReference = 18;
constexpr int kSymbolFunction = 12, kSymbolConstant = 14, kSymbolKey = 20;
constexpr int kFullSync = 1;

// A request that cannot be answered with a result: answered with this error instead
// (a notification is dropped with a line on stderr).
struct Failure {
  int code;
  std::string message;
};
Failure BadParams(std::string why) { return {kInvalidParams, std::move(why)}; }

const json& Member(const json& object, const char* key, json::value_t type, const char* what) {
  if (!object.is_object()) throw BadParams(std::string("'") + what + "' is not in an object");
  auto it = object.find(key);
  bool fits = it != object.end() &&
              (it->type() == type || (type == json::value_t::number_integer && it->is_number_unsigned()) ||
               (type == json::value_t::number_unsigned && it->is_number_integer() && it->get<int64_t>() >= 0));
  if (!fits) throw BadParams(std::string("'") + what + "' is missing or of the wrong type");
  return *it;
}

const std::string& String(const json& object, const char* key) {
  return Member(object, key, json::value_t::string, key).get_ref<const std::string&>();
}

int Index(const json& object, const char* key) {
  uint64_t v = Member(object, key, json::value_t::number_unsigned, key).get<uint64_t>();
  return static_cast<int>(std::min<uint64_t>(v, 0x7FFFFFFF));
}

// A Document's text outlives its line index and its analysis, which both look into
// it; a change makes a new Document.
const std::vector<const DocumentKind*>& Kinds() {
  static const DocumentKind kKxs{"kxasm", ".kxs", "kxasm", AnalyseKxs};
  static const DocumentKind kFxt{"fxt", ".fxt", "fxt", AnalyseFxt};
  static const std::vector<const DocumentKind*> kinds = {&kKxs, &kFxt};
  return kinds;
}

bool EndsNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

const DocumentKind* KindOf(std::string_view uri, std::string_view languageId) {
  for (const DocumentKind* kind : Kinds())
    if (EndsNoCase(uri, kind->suffix)) return kind;
  for (const DocumentKind* kind : Kinds())
    if (languageId == kind->languageId) return kind;
  return nullptr;
}

struct Server::Document {
  Document(std::string uri_, std::string languageId_, int64_t version_, std::string text_)
      : uri(std::move(uri_)),
        languageId(std::move(languageId_)),
        version(version_),
        text(std::move(text_)),
        lines(text),
        kind(KindOf(uri, languageId)),
        analysis(kind ? kind->analyse(text, lines) : nullptr) {}

  json Place(BytePos at) const { return {{"line", at.line}, {"character", lines.Utf16Column(at.line, at.column)}}; }
  json Range(const ByteRange& r) const { return {{"start", Place(r.start)}, {"end", Place(r.end)}}; }
  json Location(const ByteRange& r) const { return {{"uri", uri}, {"range", Range(r)}}; }
  BytePos Bytes(const json& position) const {
    int line = Index(position, "line");
    return {line, lines.ByteColumn(line, Index(position, "character"))};
  }

  std::string uri;
  std::string languageId;
  int64_t version;
  std::string text;
  LineIndex lines;
  const DocumentKind* kind;
  std::unique_ptr<Analysis> analysis;
};

struct Server::Request {
  std::string method;
  const json* id;  // null for a notification
  const json& params;
};

Server::Server(Send send) : send_(std::move(send)) {}
Server::~Server() = default;

void Server::Log(const std::string& line) { std::fprintf(stderr, "kxls: %s\n", line.c_str()); }

void Server::Reply(const Request& request, const json& result) {
  json reply = {{"jsonrpc", "2.0"}, {"id", *request.id}, {"result", result}};
  send_(reply.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Server::Fail(const Request& request, int code, const std::string& message) {
  if (!request.id) {
    Log(request.method + ": " + message);
    return;
  }
  json reply = {{"jsonrpc", "2.0"}, {"id", *request.id}, {"error", {{"code", code}, {"message", message}}}};
  send_(reply.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Server::Handle(std::string_view body) {
  static const json kNoId = nullptr;
  static const json kNoParams = nullptr;
  json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    Fail({"", &kNoId, kNoParams}, kParseError, "the message is not JSON");
    return;
  }
  if (!message.is_object()) {
    Fail({"", &kNoId, kNoParams}, kInvalidRequest, "a message is a JSON object");
    return;
  }
  auto id = message.find("id");
  bool hasId = id != message.end();
  if (hasId && !id->is_number_integer() && !id->is_number_unsigned() && !id->is_string() && !id->is_null()) {
    Fail({"", &kNoId, kNoParams}, kInvalidRequest, "an id is a number or a string");
    return;
  }
  auto method = message.find("method");
  if (method == message.end()) {
    // A reply to a request of ours: the server sends none that wait for one.
    if (hasId && (message.contains("result") || message.contains("error"))) return;
    Fail({"", hasId ? &*id : &kNoId, kNoParams}, kInvalidRequest, "a request needs a method");
    return;
  }
  auto params = message.find("params");
  Request request{method->is_string() ? method->get<std::string>() : "", hasId ? &*id : nullptr,
                  params != message.end() ? *params : kNoParams};
  if (!method->is_string()) {
    Fail(request, kInvalidRequest, "the method is not a string");
    return;
  }
  try {
    Dispatch(request);
  } catch (const Failure& failure) {
    Fail(request, failure.code, failure.message);
  } catch (const std::exception& e) {
    Fail(request, kInternalError, e.what());
  }
}

void Server::InputEnded() { done_ = true; }

void Server::Dispatch(const Request& request) {
  const std::string& m = request.method;
  bool notification = request.id == nullptr;
  if (m == "exit") {
    done_ = true;
    return;
  }
  if (!initialized_) {
    if (m == "initialize" && !notification) {
      Reply(request, Initialize(request));
      initialized_ = true;
    } else if (!notification) {
      Fail(request, kServerNotInitialized, "the server has not been initialized");
    }
    return;
  }
  if (shutdown_) {
    if (!notification) Fail(request, kInvalidRequest, "the server is shutting down");
    return;
  }
  if (notification) {
    if (m == "textDocument/didOpen") Open(request);
    else if (m == "textDocument/didChange") Change(request);
    else if (m == "textDocument/didClose") Close(request);
    return;  // any other notification (initialized, $/cancelRequest, didSave, ...) asks nothing of us
  }
  if (m == "initialize") {
    Fail(request, kInvalidRequest, "the server is initialized already");
  } else if (m == "shutdown") {
    shutdown_ = true;
    Reply(request, nullptr);
  } else if (m.rfind("textDocument/", 0) == 0) {
    Reply(request, Query(request));
  } else {
    Fail(request, kMethodNotFound, "unknown method " + m);
  }
}

json Server::Initialize(const Request&) {
  json capabilities = {
      {"positionEncoding", "utf-16"},
      {"textDocumentSync", {{"openClose", true}, {"change", kFullSync}}},
      {"hoverProvider", true},
      {"completionProvider", {{"triggerCharacters", {"@", "."}}}},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"documentSymbolProvider", true},
      {"renameProvider", {{"prepareProvider", true}}},
      {"signatureHelpProvider", {{"triggerCharacters", {" ", ","}}}},
  };
  return {{"capabilities", capabilities}, {"serverInfo", {{"name", "kxls"}}}};
}

// The requests about one place (or all) of one document.
json Server::Query(const Request& request) {
  const std::string& m = request.method;
  static const std::string_view kKnown[] = {
      "textDocument/documentSymbol", "textDocument/hover",         "textDocument/completion",
      "textDocument/definition",     "textDocument/references",    "textDocument/prepareRename",
      "textDocument/rename",         "textDocument/signatureHelp"};
  if (std::find(std::begin(kKnown), std::end(kKnown), m) == std::end(kKnown))
    throw Failure{kMethodNotFound, "unknown method " + m};
  const json& textDocument = Member(request.params, "textDocument", json::value_t::object, "textDocument");
  auto it = documents_.find(String(textDocument, "uri"));
  const Document* doc = it != documents_.end() ? it->second.get() : nullptr;
  const Analysis* analysis = doc ? doc->analysis.get() : nullptr;
  if (m == "textDocument/documentSymbol") {
    json out = json::array();
    if (!analysis) return out;
    for (const Symbol& s : analysis->Symbols()) {
      int kind = s.kind == SymbolKind::kLabel ? kSymbolFunction : s.kind == SymbolKind::kOpcodeName ? kSymbolConstant : kSymbolKey;
      out.push_back({{"name", s.name.empty() ? "(empty key)" : s.name},
                     {"detail", s.detail},
                     {"kind", kind},
                     {"range", doc->Range(s.range)},
                     {"selectionRange", doc->Range(s.selection)}});
    }
    return out;
  }
  const json& position = Member(request.params, "position", json::value_t::object, "position");
  BytePos at{Index(position, "line"), 0};  // checks the place even for a document not open
  Index(position, "character");
  if (!analysis || at.line >= doc->lines.LineCount()) {
    if (m == "textDocument/references" || m == "textDocument/completion") return json::array();
    return nullptr;
  }
  at = doc->Bytes(position);
  if (m == "textDocument/hover") {
    std::optional<HoverText> hover = analysis->Hover(at);
    if (!hover) return nullptr;
    return {{"contents", {{"kind", "markdown"}, {"value", hover->markdown}}}, {"range", doc->Range(hover->range)}};
  }
  if (m == "textDocument/completion") {
    json items = json::array();
    for (const Completion& c : analysis->Complete(at)) {
      int kind = c.kind == CompletionKind::kKeyword ? kCompletionKeyword
                 : c.kind == CompletionKind::kLabel ? kCompletionReference
                                                    : kCompletionFunction;
      json item = {{"label", c.label},
                   {"kind", kind},
                   {"textEdit", {{"range", doc->Range(c.replace)}, {"newText", c.newText}}}};
      if (!c.detail.empty()) item["detail"] = c.detail;
      if (!c.documentation.empty()) item["documentation"] = {{"kind", "markdown"}, {"value", c.documentation}};
      items.push_back(std::move(item));
    }
    return {{"isIncomplete", false}, {"items", std::move(items)}};
  }
  if (m == "textDocument/definition") {
    std::optional<ByteRange> def = analysis->Definition(at);
    return def ? doc->Location(*def) : json(nullptr);
  }
  if (m == "textDocument/references") {
    bool withDefinition = false;
    auto context = request.params.find("context");
    if (context != request.params.end() && context->is_object()) {
      auto include = context->find("includeDeclaration");
      withDefinition = include != context->end() && include->is_boolean() && include->get<bool>();
    }
    json out = json::array();
    for (const ByteRange& r : analysis->References(at, withDefinition)) out.push_back(doc->Location(r));
    return out;
  }
  if (m == "textDocument/prepareRename") {
    std::optional<RenameTarget> target = analysis->PrepareRename(at);
    if (!target) return nullptr;
    return {{"range", doc->Range(target->range)}, {"placeholder", target->name}};
  }
  if (m == "textDocument/rename") {
    RenameEdits edits = analysis->Rename(at, String(request.params, "newName"));
    if (!edits.error.empty()) throw Failure{kRequestFailed, edits.error};
    json changes = json::array();
    for (const ByteRange& r : edits.ranges)
      changes.push_back({{"range", doc->Range(r)}, {"newText", request.params["newName"]}});
    return {{"changes", {{doc->uri, std::move(changes)}}}};
  }
  std::optional<Signature> sig = analysis->SignatureHelp(at);
  if (!sig) return nullptr;
  json parameters = json::array();
  for (auto [start, end] : sig->parameters) parameters.push_back({{"label", {start, end}}});
  json signature = {{"label", sig->label},
                    {"parameters", std::move(parameters)},
                    {"activeParameter", sig->active},
                    {"documentation", {{"kind", "markdown"}, {"value", sig->documentation}}}};
  return {{"signatures", {std::move(signature)}}, {"activeSignature", 0}, {"activeParameter", sig->active}};
}

void Server::Publish(const Document& doc) {
  json diagnostics = json::array();
  if (doc.analysis) {
    for (const Diagnostic& d : doc.analysis->Diagnostics())
      diagnostics.push_back({{"range", doc.Range(d.range)},
                             {"severity", static_cast<int>(d.severity)},
                             {"source", doc.kind->name},
                             {"message", d.message}});
  }
  Publish(doc.uri, doc.version, std::move(diagnostics));
}

void Server::Publish(const std::string& uri, int64_t version, nlohmann::json diagnostics) {
  json note = {{"jsonrpc", "2.0"},
               {"method", "textDocument/publishDiagnostics"},
               {"params", {{"uri", uri}, {"version", version}, {"diagnostics", std::move(diagnostics)}}}};
  send_(note.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Server::Open(const Request& request) {
  auto start = std::chrono::steady_clock::now();
  const json& item = Member(request.params, "textDocument", json::value_t::object, "textDocument");
  const std::string& uri = String(item, "uri");
  auto version = Member(item, "version", json::value_t::number_integer, "version").get<int64_t>();
  auto doc = std::make_unique<Document>(uri, String(item, "languageId"), version, String(item, "text"));
  Publish(*doc);
  documents_[uri] = std::move(doc);
  lastDiagnosticsMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Full text is what the server asks for; a client that sends ranges anyway gets them
// applied in order, each against the text the one before left.
void Server::Change(const Request& request) {
  auto start = std::chrono::steady_clock::now();
  const json& item = Member(request.params, "textDocument", json::value_t::object, "textDocument");
  auto it = documents_.find(String(item, "uri"));
  const json& changes = Member(request.params, "contentChanges", json::value_t::array, "contentChanges");
  if (it == documents_.end()) throw BadParams("a change of a document that is not open");
  auto version = Member(item, "version", json::value_t::number_integer, "version").get<int64_t>();
  std::string text = it->second->text;
  for (const json& change : changes) {
    const std::string& replacement = String(change, "text");
    auto range = change.find("range");
    if (range == change.end()) {
      text = replacement;
      continue;
    }
    LineIndex lines(text);
    auto offset = [&](const char* key) {
      const json& p = Member(*range, key, json::value_t::object, key);
      int line = Index(p, "line");
      return lines.Offset({line, lines.ByteColumn(line, Index(p, "character"))});
    };
    size_t from = offset("start"), to = offset("end");
    if (to < from) throw BadParams("a change whose range ends before it starts");
    text = text.substr(0, from) + replacement + text.substr(to);
  }
  auto doc = std::make_unique<Document>(it->second->uri, it->second->languageId, version, std::move(text));
  Publish(*doc);
  it->second = std::move(doc);
  lastDiagnosticsMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Server::Close(const Request& request) {
  const json& item = Member(request.params, "textDocument", json::value_t::object, "textDocument");
  auto it = documents_.find(String(item, "uri"));
  if (it == documents_.end()) return;  // closed twice, or never opened
  // Its diagnostics go with it.
  Publish(it->second->uri, it->second->version, json::array());
  documents_.erase(it);
}

}  // namespace kxls
