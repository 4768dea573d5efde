/*
 * Answers JSON-RPC messages about open documents and pushes diagnostics through send_. Handle
 * parses and checks a message, Dispatch applies the initialize and shutdown states, and Query,
 * Open, Change and Close do the work; a Failure they throw comes back to Handle, which passes it
 * to Fail. They share documents_, where an entry owns its text, line index and analysis and is
 * replaced whole when the text changes. Analyses read other files through WorkspaceFor, which
 * looks in documents_ first, so Open, Change and Close update the map before they call Reanalyse.
 * Columns are bytes inside and UTF-16 units on the wire.
 */
#include "server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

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
constexpr int kCompletionFunction = 3, kCompletionVariable = 6, kCompletionKeyword = 14, kCompletionReference = 18,
              kCompletionConstant = 21;
constexpr int kSymbolFunction = 12, kSymbolVariable = 13, kSymbolConstant = 14, kSymbolKey = 20;
constexpr int kFullSync = 1;

// A request that cannot be answered with a result: answered with this error instead
// (a notification is dropped with a line on stderr).
struct Failure {
  int code;
  std::string message;
};
Failure BadParams(std::string why) { return {kInvalidParams, std::move(why)}; }

// Returns a reference into object, so the message must outlive it. The parser stores 5 as unsigned
// and -5 as signed, so a call for number_integer takes both, and one for number_unsigned takes a
// signed value only when it is not negative. A missing key, another type or a non-object throws
// Failure, which is how bad parameters leave the handlers.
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
  // Clamped before the cast, so that a huge index stays a large positive int: 4294967295 becomes
  // 2147483647, not -1.
  return static_cast<int>(std::min<uint64_t>(v, 0x7FFFFFFF));
}

// A Document's text outlives its line index and its analysis, which both look into
// it; a change makes a new Document.
const std::vector<const DocumentKind*>& Kinds() {
  // Function statics, so the pointers kept in Documents stay valid. The suffixes must be lower
  // case, as EndsNoCase folds only the string it searches.
  static const DocumentKind kKxs{"kxasm", ".kxs", "kxs", AnalyseKxs};
  static const DocumentKind kFxt{"fxt", ".fxt", "fxt", AnalyseFxt};
  static const DocumentKind kKrs{"kxc", ".krs", "krs", AnalyseKrs};
  static const DocumentKind kKxh{"kxc", ".kxh", "kxh", AnalyseKxh};
  static const std::vector<const DocumentKind*> kinds = {&kKxs, &kFxt, &kKrs, &kKxh};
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// file:///home/a%20b/x.krs -> /home/a b/x.krs; file:///c%3A/x.krs -> c:/x.krs. Empty
// for a document that is no file.
std::string PathOf(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return "";
  uri.remove_prefix(kScheme.size());
  uri.remove_prefix(std::min(uri.find('/'), uri.size()));  // a host, which is the machine's own
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    int hi = 0, lo = 0;
    // An escape is decoded only when two hex digits follow: "%20" becomes a space, while "%2G" or
    // a "%4" at the end is copied as it stands.
    if (uri[i] == '%' && i + 2 < uri.size() && (hi = HexDigit(uri[i + 1])) >= 0 && (lo = HexDigit(uri[i + 2])) >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += uri[i];
    }
  }
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);  // a drive letter
  return NormalPath(path);
}

std::string UriOf(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = path.empty() || path[0] != '/' ? "file:///" : "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

bool ReadDisk(const std::string& path, std::string* text) {
  // Binary mode keeps line ends as they are, so byte offsets match the file. *text is untouched
  // when the file cannot be opened; an empty file gives an empty text and true.
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

// Suffixes are tried for all kinds before the language id, so "a.krs" sent as "fxt" is still
// treated as a .krs document. Null when neither matches; such a document can be open but has no
// analysis.
const DocumentKind* KindOf(std::string_view uri, std::string_view languageId) {
  for (const DocumentKind* kind : Kinds())
    if (EndsNoCase(uri, kind->suffix)) return kind;
  for (const DocumentKind* kind : Kinds())
    if (languageId == kind->languageId) return kind;
  return nullptr;
}

// One open text with everything derived from it. Members are initialised in the order they are
// declared, and that order matters: path needs uri, lines needs text, and analysis needs text,
// lines, kind and path. Destruction runs backwards, so the analysis goes before the text it looks
// into.
struct Server::Document {
  Document(std::string uri_, std::string languageId_, int64_t version_, std::string text_, Workspace workspace)
      : uri(std::move(uri_)),
        path(PathOf(uri)),
        languageId(std::move(languageId_)),
        version(version_),
        text(std::move(text_)),
        lines(text),
        kind(KindOf(uri, languageId)),
        analysis(kind ? kind->analyse(text, lines, Own(std::move(workspace), path)) : nullptr) {}
  static Workspace Own(Workspace w, const std::string& path) {
    w.path = path;
    return w;
  }
  // Tells whether the analysis read the file, by exact comparison of paths. An empty path matches
  // nothing, so a change to a document without a file makes no other document be analysed again.
  bool Reads(const std::string& file) const {
    if (!analysis || file.empty()) return false;
    std::vector<std::string> files = analysis->FilesRead();
    return std::find(files.begin(), files.end(), file) != files.end();
  }

  // Analyses count columns in bytes, the protocol in UTF-16 units: the place just after a lone "é"
  // in UTF-8 is byte 2 but character 1.
  json Place(BytePos at) const { return {{"line", at.line}, {"character", lines.Utf16Column(at.line, at.column)}}; }
  json Range(const ByteRange& r) const { return {{"start", Place(r.start)}, {"end", Place(r.end)}}; }
  json Location(const ByteRange& r) const { return {{"uri", uri}, {"range", Range(r)}}; }
  BytePos Bytes(const json& position) const {
    int line = Index(position, "line");
    return {line, lines.ByteColumn(line, Index(position, "character"))};
  }

  std::string uri;
  std::string path;  // empty for a document that is no file
  std::string languageId;
  int64_t version;
  std::string text;
  LineIndex lines;
  const DocumentKind* kind;
  std::unique_ptr<Analysis> analysis;
};

struct Server::Request {
  std::string method;
  // A pointer tells an absent id from "id": null: the latter points at a JSON null and still gets
  // an answer. Both this and params refer into the message Handle parsed, or to its static nulls,
  // so a Request must not outlive that message.
  const json* id;  // null for a notification
  const json& params;
};

Server::Server(Send send, std::string kitDir) : send_(std::move(send)), kitDir_(NormalPath(kitDir)) {}

// Files are read as the editor has them: an open document's text, unsaved or not,
// before the disk's.
Workspace Server::WorkspaceFor() const {
  Workspace w;
  w.kitDir = kitDir_;
  // The callback captures this and walks documents_ when it is called, not when it is made, so it
  // sees the map as it is then.
  w.read = [this](const std::string& path, std::string* text) {
    for (const auto& [uri, doc] : documents_)
      if (doc->path == path) {
        *text = doc->text;
        return true;
      }
    return ReadDisk(path, text);
  };
  return w;
}

// Documents without a file all have an empty path, so an empty path must not match one of them.
const Server::Document* Server::OpenAt(const std::string& path) const {
  for (const auto& [uri, doc] : documents_)
    if (!path.empty() && doc->path == path) return doc.get();
  return nullptr;
}

// A place another document's analysis gives, in the protocol's units: through that
// file's open text, or its text on the disk.
json Server::LocationIn(const Document& from, const Location& at) const {
  if (at.path.empty() || at.path == from.path) return from.Location(at.range);
  // An open document answers under the URI the client gave it, which may be spelled differently
  // from the one UriOf builds.
  if (const Document* open = OpenAt(at.path)) return open->Location(at.range);
  std::string text;
  ReadDisk(at.path, &text);
  LineIndex lines(text);
  auto place = [&](BytePos p) { return json{{"line", p.line}, {"character", lines.Utf16Column(p.line, p.column)}}; };
  return {{"uri", UriOf(at.path)}, {"range", {{"start", place(at.range.start)}, {"end", place(at.range.end)}}}};
}

// Every place of the name under the cursor: in the document and what it reads, and in
// every other open document that reads the file that declares it.
std::vector<json> Server::PlacesAcross(const Document& doc, BytePos at, bool withDefinition,
                                       std::vector<Location> own) const {
  std::vector<json> out;
  // The same place can come from several analyses. The JSON objects dump with sorted keys, so
  // equal places give equal strings and are kept once; for a rename this stops the same edit from
  // being sent twice.
  std::set<std::string> seen;
  auto add = [&](const Document& in, const Location& l) {
    json j = LocationIn(in, l);
    if (seen.insert(j.dump()).second) out.push_back(std::move(j));
  };
  for (const Location& l : own) add(doc, l);
  std::optional<Location> declared = doc.analysis->DefinitionAnywhere(at);
  if (!declared) return out;
  Location where{declared->path.empty() ? doc.path : declared->path, declared->range};
  // Say a.krs declares a name, b.krs and c.krs read a.krs, and the cursor is in b.krs: own holds
  // what the analysis of b.krs found, a.krs is let in by its path and c.krs through Reads.
  for (const auto& [uri, other] : documents_) {
    if (other.get() == &doc || !other->analysis) continue;
    if (other->path != where.path && !other->Reads(where.path)) continue;
    for (const Location& l : other->analysis->UsesOf(where, withDefinition)) add(*other, l);
  }
  return out;
}
// Defined here, where Document is complete, because destroying documents_ deletes the Documents it
// owns.
Server::~Server() = default;

void Server::Log(const std::string& line) { std::fprintf(stderr, "kxls: %s\n", line.c_str()); }

void Server::Reply(const Request& request, const json& result) {
  json reply = {{"jsonrpc", "2.0"}, {"id", *request.id}, {"result", result}};
  // The replace handler turns bytes that are not valid UTF-8 into U+FFFD; the default one would
  // throw, and text read from the disk may hold such bytes.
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
    // No id can be read from such a message, so the answer carries a null one, as JSON-RPC asks.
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
  // Built even when the method is not a string, so that Fail can still choose between an answer
  // and a log line by the id.
  Request request{method->is_string() ? method->get<std::string>() : "", hasId ? &*id : nullptr,
                  params != message.end() ? *params : kNoParams};
  if (!method->is_string()) {
    Fail(request, kInvalidRequest, "the method is not a string");
    return;
  }
  // Handlers report errors by throwing: a Failure keeps its own code, and a standard exception,
  // such as one from the JSON library, becomes an internal error, so the next message can still be
  // handled.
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
  // Honoured in every state, ahead of the initialize and shutdown checks; it only sets the flag.
  if (m == "exit") {
    done_ = true;
    return;
  }
  if (!initialized_) {
    if (m == "initialize" && !notification) {
      Reply(request, Initialize(request));
      // Set after the reply, so an initialize that throws leaves the server waiting for another
      // one.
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
  // Must agree with the rest of the code: utf-16 is what Place and Bytes convert to and from, and
  // each provider named here has its branch in Query.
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
  // Checked before the parameters, so an unknown method is reported as such even when its
  // parameters are bad too. It also lets the code after the last branch take signatureHelp without
  // a test.
  if (std::find(std::begin(kKnown), std::end(kKnown), m) == std::end(kKnown))
    throw Failure{kMethodNotFound, "unknown method " + m};
  const json& textDocument = Member(request.params, "textDocument", json::value_t::object, "textDocument");
  auto it = documents_.find(String(textDocument, "uri"));
  const Document* doc = it != documents_.end() ? it->second.get() : nullptr;
  // Null both for a document that is not open and for one of no known kind; the branches then
  // answer with null or an empty list, not an error.
  const Analysis* analysis = doc ? doc->analysis.get() : nullptr;
  if (m == "textDocument/documentSymbol") {
    json out = json::array();
    if (!analysis) return out;
    for (const Symbol& s : analysis->Symbols()) {
      int kind = s.kind == SymbolKind::kLabel || s.kind == SymbolKind::kFunction || s.kind == SymbolKind::kNative
                     ? kSymbolFunction
                 : s.kind == SymbolKind::kOpcodeName || s.kind == SymbolKind::kConstant ? kSymbolConstant
                 : s.kind == SymbolKind::kGlobal                                        ? kSymbolVariable
                                                                                        : kSymbolKey;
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
  // A line past the end gets the same answer as a document that is not open. The test comes before
  // Bytes, so columns are looked up only in lines that exist.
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
      int kind = c.kind == CompletionKind::kKeyword    ? kCompletionKeyword
                 : c.kind == CompletionKind::kLabel    ? kCompletionReference
                 : c.kind == CompletionKind::kVariable ? kCompletionVariable
                 : c.kind == CompletionKind::kConstant ? kCompletionConstant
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
    std::optional<Location> def = analysis->DefinitionAnywhere(at);
    return def ? LocationIn(*doc, *def) : json(nullptr);
  }
  if (m == "textDocument/references") {
    bool withDefinition = false;
    auto context = request.params.find("context");
    if (context != request.params.end() && context->is_object()) {
      auto include = context->find("includeDeclaration");
      withDefinition = include != context->end() && include->is_boolean() && include->get<bool>();
    }
    json out = json::array();
    for (json& l : PlacesAcross(*doc, at, withDefinition, analysis->ReferencesAnywhere(at, withDefinition)))
      out.push_back(std::move(l));
    return out;
  }
  if (m == "textDocument/prepareRename") {
    std::optional<RenameTarget> target = analysis->PrepareRename(at);
    if (!target) return nullptr;
    return {{"range", doc->Range(target->range)}, {"placeholder", target->name}};
  }
  if (m == "textDocument/rename") {
    // String throws unless newName is a string, so the lookup of params["newName"] below always
    // finds it.
    RenameEdits edits = analysis->Rename(at, String(request.params, "newName"));
    if (!edits.error.empty()) throw Failure{kRequestFailed, edits.error};
    std::vector<Location> own = std::move(edits.elsewhere);
    // Ranges in this document get an empty path, which LocationIn reads as the document itself.
    for (const ByteRange& r : edits.ranges) own.push_back({{}, r});
    json changes = json::object();
    changes[doc->uri] = json::array();
    for (json& l : PlacesAcross(*doc, at, true, std::move(own)))
      changes[l["uri"].get<std::string>()].push_back({{"range", l["range"]}, {"newText", request.params["newName"]}});
    return {{"changes", std::move(changes)}};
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

// A document without an analysis still publishes an empty list, which clears what the client
// showed before. The severity goes out as its enum value, so those values must be the protocol's
// numbers.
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

// The fields are all checked by the time the Document is built, so a bad message throws before the
// map is touched. The order then counts: the document is stored before Reanalyse, whose analyses
// read it through WorkspaceFor.
void Server::Open(const Request& request) {
  auto start = std::chrono::steady_clock::now();
  const json& item = Member(request.params, "textDocument", json::value_t::object, "textDocument");
  const std::string& uri = String(item, "uri");
  auto version = Member(item, "version", json::value_t::number_integer, "version").get<int64_t>();
  auto doc = std::make_unique<Document>(uri, String(item, "languageId"), version, String(item, "text"), WorkspaceFor());
  Publish(*doc);
  std::string path = doc->path;
  documents_[uri] = std::move(doc);
  Reanalyse(path);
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
  // Changes are applied to a copy, so a bad one throws and leaves the open document as it was.
  std::string text = it->second->text;
  for (const json& change : changes) {
    const std::string& replacement = String(change, "text");
    auto range = change.find("range");
    if (range == change.end()) {
      text = replacement;
      continue;
    }
    // Rebuilt for each change, as the index looks into text and the positions refer to the text so
    // far.
    LineIndex lines(text);
    auto offset = [&](const char* key) {
      const json& p = Member(*range, key, json::value_t::object, key);
      int line = Index(p, "line");
      return lines.Offset({line, lines.ByteColumn(line, Index(p, "character"))});
    };
    size_t from = offset("start"), to = offset("end");
    if (to < from) throw BadParams("a change whose range ends before it starts");
    // With "abc\ndef" and a range from 0:1 to 1:1, from is 1 and to is 5, so "X" in its place
    // gives "aXef".
    text = text.substr(0, from) + replacement + text.substr(to);
  }
  auto doc = std::make_unique<Document>(it->second->uri, it->second->languageId, version, std::move(text), WorkspaceFor());
  Publish(*doc);
  it->second = std::move(doc);
  // The reference stays good during the call: Reanalyse skips documents with this path, so this
  // one is not replaced.
  Reanalyse(it->second->path);
  lastDiagnosticsMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Server::Close(const Request& request) {
  const json& item = Member(request.params, "textDocument", json::value_t::object, "textDocument");
  auto it = documents_.find(String(item, "uri"));
  if (it == documents_.end()) return;  // closed twice, or never opened
  // Its diagnostics go with it.
  Publish(it->second->uri, it->second->version, json::array());
  std::string path = it->second->path;
  documents_.erase(it);
  Reanalyse(path);  // the file on the disk holds for them again
}

// The documents that read a file the editor has just changed say what its new text
// makes of them.
void Server::Reanalyse(const std::string& path) {
  // The documents replaced here keep their text, so there is no further round for the documents
  // that read them in turn.
  for (auto& [uri, doc] : documents_) {
    if (doc->path == path || !doc->Reads(path)) continue;
    // The new Document is complete before the old one is destroyed, so it can be built from the
    // old one's fields. Only the entry's value changes, which keeps the loop over the map valid.
    doc = std::make_unique<Document>(doc->uri, doc->languageId, doc->version, doc->text, WorkspaceFor());
    Publish(*doc);
  }
}

}  // namespace kxls
