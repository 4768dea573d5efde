// The server through its messages, as a client sends them: the lifecycle, documents
// opened, changed and closed, places in UTF-16 units, and every kind of bad message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "server.h"

namespace kxls {
namespace {

using nlohmann::json;

// Drives a Server in-process: a message goes to Handle as JSON text without framing, and whatever
// the server sends back is parsed into `sent`. A request must bring exactly one reply with its own
// id, while a notification may bring none or several published messages. Most tests call
// Initialize first, since earlier requests are refused and earlier notifications dropped.
// Positions are lines and UTF-16 units, both from 0.
struct Client {
  explicit Client(std::string kitDir = "")
      : server([this](std::string_view body) { sent.push_back(json::parse(body)); }, std::move(kitDir)) {}

  // Sends one message; returns what the server sent for it.
  std::vector<json> Raw(std::string_view body) {
    // Emptied for each message, so the result holds only what this one caused. That works because
    // the server answers before Handle returns.
    sent.clear();
    server.Handle(body);
    return sent;
  }
  std::vector<json> Send(const json& message) { return Raw(message.dump()); }
  json Request(const std::string& method, const json& params) {
    std::vector<json> out = Send({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}});
    EXPECT_EQ(out.size(), 1u) << method;
    // A null json turns into an object when a key is looked up in it, so a caller's
    // `["error"]["code"]` compares unequal instead of ending the whole run.
    if (out.empty()) return nullptr;
    EXPECT_EQ(out[0]["id"], id);
    return out[0];
  }
  // Carries no id, so by JSON-RPC it gets no reply; what comes back is what the server publishes
  // on its own.
  std::vector<json> Notify(const std::string& method, const json& params) {
    return Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  void Initialize() { EXPECT_TRUE(Request("initialize", {{"capabilities", json::object()}}).contains("result")); }
  // The diagnostics published for an open or change.
  json Open(const std::string& uri, const std::string& text, const std::string& languageId = "") {
    std::vector<json> out =
        Notify("textDocument/didOpen",
               {{"textDocument", {{"uri", uri}, {"languageId", languageId}, {"version", 1}, {"text", text}}}});
    // Holds while the opened document is the only one affected. Where opening an include also
    // republishes the script that uses it, tests call Notify directly.
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? json() : out[0]["params"];
  }
  // Returned as a plain object, so callers can add `newName` or `context` for the requests that
  // need more.
  json At(const std::string& uri, int line, int character) {
    return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
  }

  // Declared before the server, so it is built first and destroyed last, and the callback has a
  // list to write to for as long as the server lives.
  std::vector<json> sent;
  Server server;
  int id = 0;
};

json Range(int l0, int c0, int l1, int c1) {
  return {{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}};
}

TEST(ServerLifecycle, FollowsInitializeShutdownExit) {
  Client c;
  // The lifecycle is checked before the method name: this short name is not a real method, yet the
  // answer is -32002, server not initialized, rather than method not found.
  json early = c.Request("hover", json::object());
  EXPECT_EQ(early["error"]["code"], -32002);
  EXPECT_TRUE(c.Notify("textDocument/didOpen", json::object()).empty());

  json init = c.Request("initialize", {{"capabilities", json::object()}});
  const json& caps = init["result"]["capabilities"];
  // 1 announces whole-document changes. Changes with a range are understood as well, as a later
  // test shows.
  EXPECT_EQ(caps["textDocumentSync"]["change"], 1);
  EXPECT_EQ(caps["positionEncoding"], "utf-16");
  for (const char* feature : {"hoverProvider", "completionProvider", "definitionProvider", "referencesProvider",
                              "renameProvider", "documentSymbolProvider", "signatureHelpProvider"})
    EXPECT_TRUE(caps.contains(feature)) << feature;
  // A second initialize is an invalid request, -32600, and so is a request made after shutdown.
  EXPECT_EQ(c.Request("initialize", json::object())["error"]["code"], -32600);

  EXPECT_TRUE(c.Request("shutdown", nullptr)["result"].is_null());
  EXPECT_EQ(c.Request("textDocument/hover", c.At("file:///a.kxs", 0, 0))["error"]["code"], -32600);
  // Shutdown alone does not end the server; it waits for exit, and having seen both in that order
  // makes the status 0.
  EXPECT_FALSE(c.server.Done());
  c.Notify("exit", nullptr);
  EXPECT_TRUE(c.server.Done());
  EXPECT_EQ(c.server.ExitStatus(), 0);
}

TEST(ServerLifecycle, EndsWithStatus1WithoutShutdown) {
  Client exits, ends;
  exits.Initialize();
  exits.Notify("exit", nullptr);
  EXPECT_EQ(exits.server.ExitStatus(), 1);
  ends.Initialize();
  // Input that simply ends, as when the client dies, finishes the server like an exit without
  // shutdown.
  ends.server.InputEnded();
  EXPECT_TRUE(ends.server.Done());
  EXPECT_EQ(ends.server.ExitStatus(), 1);
}

TEST(ServerMessages, AnswersEveryBadMessageAndGoesOn) {
  Client c;
  c.Initialize();
  // Opened so that the bad hovers and renames below fail for their parameters and not for want of
  // a document.
  c.Open("file:///a.kxs", "  end_this_script\n");
  struct Case {
    const char* what;
    std::string body;
    int code;  // 0: no reply at all
  };
  // The codes are JSON-RPC's: -32700 for text that cannot be parsed, which includes bad UTF-8,
  // -32600 for JSON that is not a request, -32601 for an unknown method and -32602 for bad
  // parameters. Without an id there is nothing to answer, so even a malformed didOpen stays
  // silent. An object with an id and a result is a reply, and is dropped as well.
  const Case cases[] = {
      {"not JSON", "{\"jsonrpc\":\"2.0\",\"id\":1,", -32700},
      {"not UTF-8", "{\"id\":1,\"method\":\"\xFF\"}", -32700},
      {"an array", "[1,2]", -32600},
      {"a number", "42", -32600},
      {"no method", "{\"jsonrpc\":\"2.0\",\"id\":1}", -32600},
      {"a method that is not a string", "{\"id\":1,\"method\":5}", -32600},
      {"an id that is an object", "{\"id\":{},\"method\":\"shutdown\"}", -32600},
      {"an unknown request", "{\"id\":1,\"method\":\"workspace/frobnicate\"}", -32601},
      {"an unknown document request", "{\"id\":1,\"method\":\"textDocument/formatting\",\"params\":{}}", -32601},
      {"an unknown notification", "{\"method\":\"workspace/frobnicate\"}", 0},
      {"a $/ notification", "{\"method\":\"$/cancelRequest\",\"params\":{\"id\":3}}", 0},
      {"a reply to nothing", "{\"id\":9,\"result\":null}", 0},
      {"hover without params", "{\"id\":1,\"method\":\"textDocument/hover\"}", -32602},
      {"hover, a position of strings",
       "{\"id\":1,\"method\":\"textDocument/hover\",\"params\":{\"textDocument\":{\"uri\":\"file:///a.kxs\"},"
       "\"position\":{\"line\":\"0\",\"character\":0}}}",
       -32602},
      {"hover, a negative line",
       "{\"id\":1,\"method\":\"textDocument/hover\",\"params\":{\"textDocument\":{\"uri\":\"file:///a.kxs\"},"
       "\"position\":{\"line\":-1,\"character\":0}}}",
       -32602},
      {"rename without a new name",
       "{\"id\":1,\"method\":\"textDocument/rename\",\"params\":{\"textDocument\":{\"uri\":\"file:///a.kxs\"},"
       "\"position\":{\"line\":0,\"character\":0}}}",
       -32602},
      {"didOpen without text", "{\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":\"x\"}}}", 0},
      {"didChange of a document never opened",
       "{\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":{\"uri\":\"file:///b.kxs\",\"version\":2},"
       "\"contentChanges\":[{\"text\":\"x\"}]}}",
       0},
      {"didChange with changes that are not a list",
       "{\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":{\"uri\":\"file:///a.kxs\",\"version\":2},"
       "\"contentChanges\":{\"text\":\"x\"}}}",
       0},
      {"didClose of a document never opened", "{\"method\":\"textDocument/didClose\",\"params\":{\"textDocument\":{\"uri\":\"file:///c\"}}}", 0},
  };
  for (const Case& k : cases) {
    // Sent as raw text, since some of these bodies are not valid JSON and could not be built as a
    // json value.
    std::vector<json> out = c.Raw(k.body);
    if (k.code == 0) {
      EXPECT_TRUE(out.empty()) << k.what << ": " << (out.empty() ? "" : out[0].dump());
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << k.what;
    EXPECT_EQ(out[0]["error"]["code"], k.code) << k.what;
    EXPECT_TRUE(out[0]["error"]["message"].is_string()) << k.what;
    // The key must be there even when the id could not be read.
    EXPECT_TRUE(out[0].contains("id")) << k.what;
  }
  // Still serving, with the document as it was.
  json hover = c.Request("textDocument/hover", c.At("file:///a.kxs", 0, 4));
  // The command is still found, so the rejected didChange for this document left its text alone.
  EXPECT_NE(hover["result"]["contents"]["value"].get<std::string>().find("end_this_script"), std::string::npos);
}

TEST(ServerDocuments, PublishOnOpenChangeAndCloseOnce) {
  Client c;
  c.Initialize();
  json opened = c.Open("file:///a.kxs", "  bogus\n");
  EXPECT_EQ(opened["uri"], "file:///a.kxs");
  EXPECT_EQ(opened["version"], 1);
  ASSERT_EQ(opened["diagnostics"].size(), 1u);
  EXPECT_EQ(opened["diagnostics"][0]["message"], "unknown command 'bogus'");
  EXPECT_EQ(opened["diagnostics"][0]["source"], "kxasm");
  EXPECT_EQ(opened["diagnostics"][0]["range"], Range(0, 2, 0, 7));

  std::vector<json> changed = c.Notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///a.kxs"}, {"version", 2}}},
                                                                 {"contentChanges", {{{"text", "  end_this_script\n"}}}}});
  ASSERT_EQ(changed.size(), 1u);
  // The version is handed back so the client can tell which text the diagnostics belong to.
  EXPECT_EQ(changed[0]["params"]["version"], 2);
  EXPECT_TRUE(changed[0]["params"]["diagnostics"].empty());

  json closeA = {{"textDocument", {{"uri", "file:///a.kxs"}}}};
  std::vector<json> closed = c.Notify("textDocument/didClose", closeA);
  ASSERT_EQ(closed.size(), 1u);
  // An empty list is how the editor learns to take its marks away; closing in silence would leave
  // them on screen.
  EXPECT_TRUE(closed[0]["params"]["diagnostics"].empty());
  // The document is already gone, so a second close has nothing to clear.
  EXPECT_TRUE(c.Notify("textDocument/didClose", closeA).empty());
  // Asking about a closed document is no error: the result is null.
  EXPECT_TRUE(c.Request("textDocument/hover", c.At("file:///a.kxs", 0, 4))["result"].is_null());
}

TEST(ServerDocuments, ChoosesTheAnalyserByNameThenLanguage) {
  Client c;
  c.Initialize();
  // The extension is matched in either case, and no language id is given here.
  EXPECT_EQ(c.Open("file:///t/MYMOD.FXT", "ABCDEFGHIJ x\n")["diagnostics"][0]["source"], "fxt");
  // This uri has no extension, so the language id decides.
  EXPECT_EQ(c.Open("untitled:1", "ABCDEFGHIJ x\n", "fxt")["diagnostics"][0]["source"], "fxt");
  EXPECT_EQ(c.Open("untitled:2", "  bogus\n", "kxs")["diagnostics"][0]["source"], "kxasm");
  EXPECT_EQ(c.Open("file:///t/a.KRS", "var x = 1.5 + 1\n")["diagnostics"][0]["source"], "kxc");
  EXPECT_EQ(c.Open("untitled:3", "var x = 1.5 + 1\n", "krs")["diagnostics"][0]["source"], "kxc");
  // The same kind of line that is fine in a script is refused in a description, which shows that
  // `kxh` gets rules of its own.
  EXPECT_EQ(c.Open("untitled:4", "var x = 1\n", "kxh")["diagnostics"][0]["message"],
            "an included file holds declarations only");
  // A file of no known kind is still answered with one publication, an empty one, and its features
  // return nothing instead of an error.
  EXPECT_TRUE(c.Open("file:///notes.txt", "  bogus\n")["diagnostics"].empty());
  EXPECT_TRUE(c.Request("textDocument/hover", c.At("file:///notes.txt", 0, 3))["result"].is_null());
  EXPECT_TRUE(c.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///notes.txt"}}}})["result"].empty());
}

TEST(ServerPlaces, CountUtf16UnitsBeforeTheError) {
  Client c;
  c.Initialize();
  // "é" is 2 bytes and 1 unit, "😀" 4 bytes and 2 units: 'bogus' starts at byte 28,
  // unit 25.
  json published =
      c.Open("file:///u.kxs", "; \xC3\xA9\n  end_script_named \"\xC3\xA9\xF0\x9F\x98\x80\" bogus\n  end_this_script\n");
  ASSERT_EQ(published["diagnostics"].size(), 1u);
  // Units are counted afresh on each line, so the accented letter in the comment above does not
  // shift this range.
  EXPECT_EQ(published["diagnostics"][0]["range"], Range(1, 25, 1, 30));
  // A place the client gives in units finds the same token.
  json hover = c.Request("textDocument/hover", c.At("file:///u.kxs", 1, 5));
  EXPECT_NE(hover["result"]["contents"]["value"].get<std::string>().find("end_script_named"), std::string::npos);

  json fxt = c.Open("file:///u.fxt", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 text\n");
  EXPECT_EQ(fxt["diagnostics"][0]["range"], Range(0, 0, 0, 5));  // 10 bytes, 5 units
}

TEST(ServerPlaces, ApplyRangedChangesInUtf16Units) {
  Client c;
  c.Initialize();
  // The emoji takes units 2 and 3 but bytes 2 to 5. Read as bytes, the first change below would
  // cut into the emoji and leave the `x`.
  c.Open("file:///r.kxs", "; \xF0\x9F\x98\x80 x\n  bogus\n");
  // Replace the "x" after the emoji (units 5-6 of line 0), then the bad command.
  std::vector<json> out = c.Notify(
      "textDocument/didChange",
      {{"textDocument", {{"uri", "file:///r.kxs"}, {"version", 2}}},
       {"contentChanges", {{{"range", Range(0, 5, 0, 6)}, {"text", "y"}}, {{"range", Range(1, 2, 1, 7)}, {"text", "end_this_script"}}}}});
  // Both changes arrive in one notification and are published once, after the last of them.
  ASSERT_EQ(out.size(), 1u);
  // Clean only if the second range covered `bogus` exactly; a letter left over would make another
  // unknown command.
  EXPECT_TRUE(out[0]["params"]["diagnostics"].empty()) << out[0].dump();
  json symbols = c.Request("textDocument/hover", c.At("file:///r.kxs", 1, 4));
  EXPECT_NE(symbols["result"]["contents"]["value"].get<std::string>().find("end_this_script"), std::string::npos);
}

TEST(ServerFeatures, AnswerInTheProtocolsShapes) {
  Client c;
  c.Initialize();
  const std::string uri = "file:///f.kxs";
  c.Open(uri, "start: get_host_build g:0\nloop:  read_memory 1 4 0 g:4\n       jump @loop\n");
  json def = c.Request("textDocument/definition", c.At(uri, 2, 14))["result"];
  // The question is asked inside `@loop` on the last line; the answer names the file as well,
  // since a definition may lie in another one.
  EXPECT_EQ(def, json({{"uri", uri}, {"range", Range(1, 0, 1, 4)}}));

  json refs = c.At(uri, 2, 14);
  refs["context"] = {{"includeDeclaration", true}};
  EXPECT_EQ(c.Request("textDocument/references", refs)["result"].size(), 2u);

  json rename = c.At(uri, 1, 1);
  rename["newName"] = "again";
  json edit = c.Request("textDocument/rename", rename)["result"];
  EXPECT_EQ(edit["changes"][uri].size(), 2u);
  // The edit starts at 13, after the `@` at 12, so the sign survives the rename.
  EXPECT_EQ(edit["changes"][uri][1], json({{"range", Range(2, 13, 2, 17)}, {"newText", "again"}}));
  rename["newName"] = "start";
  // `start` is taken by the first label. The request was well formed but could not be carried out,
  // which the protocol reports as -32803, request failed.
  EXPECT_EQ(c.Request("textDocument/rename", rename)["error"]["code"], -32803);
  EXPECT_EQ(c.Request("textDocument/prepareRename", c.At(uri, 1, 1))["result"]["placeholder"], "loop");

  json completion = c.Request("textDocument/completion", c.At(uri, 2, 14))["result"];
  // The edit ends at the cursor: the `l` before it is replaced and the `oop` after it stays.
  EXPECT_EQ(completion["items"][0]["textEdit"]["range"], Range(2, 13, 2, 14));

  json sig = c.Request("textDocument/signatureHelp", c.At(uri, 1, 23))["result"];
  EXPECT_EQ(sig["activeParameter"], 2);
  // The cursor stands before the third operand, index 2, and 25 to 32 are the offsets of `protect`
  // in the signature's label.
  EXPECT_EQ(sig["signatures"][0]["parameters"][2]["label"], json({25, 32}));

  json symbols = c.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}})["result"];
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[1]["name"], "loop");
  EXPECT_EQ(symbols[1]["selectionRange"], Range(1, 0, 1, 4));

  // Places past the end of the document or of a line answer, and answer nothing.
  EXPECT_TRUE(c.Request("textDocument/definition", c.At(uri, 99, 0))["result"].is_null());
  EXPECT_TRUE(c.Request("textDocument/hover", c.At(uri, 0, 999))["result"].is_null());
}

TEST(ServerDocuments, TakeATenMegabyteFile) {
  Client c;
  c.Initialize();
  std::string text;
  while (text.size() < (10u << 20)) text += "loop:   is_key_pressed 0x20 ; held?\n        jump_if_false @loop\n";
  text += "        bogus\n";
  json published = c.Open("file:///big.kxs", text);
  ASSERT_GE(published["diagnostics"].size(), 1u);
  EXPECT_EQ(published["diagnostics"][0]["message"], "label 'loop' is already defined at line 1");
  // Ten megabytes on one line without a line break, which would expose work that grows with the
  // square of a line's length.
  json fxt = c.Open("file:///big.fxt", std::string(10u << 20, 'k'));
  EXPECT_FALSE(fxt["diagnostics"].empty());
}

// A script and the game description it includes, both open: each sees the other's
// unsaved text, and a change of one is a change of what the other says.
TEST(ServerAcrossFiles, IncludesAreReadFromTheEditorFirst) {
  Client c;
  c.Initialize();
  const std::string game = "file:///w/my%20mod/game.kxh", main = "file:///w/my%20mod/main.krs";
  // Only the script is open and no such description is on the disk, so the include fails.
  json alone = c.Open(main, "include \"game.kxh\"\nloop\n  beep(1)\n  wait\nend\n");
  ASSERT_FALSE(alone["diagnostics"].empty());
  EXPECT_NE(alone["diagnostics"][0]["message"].get<std::string>().find("cannot find"), std::string::npos);
  // The description it looked for opens: the script is analysed again.
  std::vector<json> out =
      c.Notify("textDocument/didOpen", {{"textDocument", {{"uri", game}, {"languageId", "kxh"}, {"version", 1},
                                                          {"text", "opcode wait 1 () role wait\nopcode beep 20 (n: int)\n"}}}});
  // The opened description is published first, then the script that depends on it; the checks
  // below rely on that order.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0]["params"]["diagnostics"].empty()) << out[0].dump();
  EXPECT_EQ(out[1]["params"]["uri"], main);
  EXPECT_EQ(out[1]["params"]["diagnostics"], json::array());

  json def = c.Request("textDocument/definition", c.At(main, 2, 3))["result"];
  // Asked at `beep` in the script, answered with the place in the description where the opcode
  // gets its name.
  EXPECT_EQ(def, json({{"uri", game}, {"range", Range(1, 7, 1, 11)}}));
  json refs = c.At(game, 1, 8);
  refs["context"] = {{"includeDeclaration", true}};
  json found = c.Request("textDocument/references", refs)["result"];
  // Asked from the description this time: the declaration comes first, then the use in the other
  // file.
  EXPECT_EQ(found, json::array({{{"uri", game}, {"range", Range(1, 7, 1, 11)}},
                                {{"uri", main}, {"range", Range(2, 2, 2, 6)}}}));

  // A rename in the description edits the script that uses it.
  json rename = c.At(game, 1, 8);
  rename["newName"] = "buzz";
  // The reply only proposes edits. The server's texts still say `beep`, and the next steps depend
  // on that.
  json edit = c.Request("textDocument/rename", rename)["result"]["changes"];
  EXPECT_EQ(edit[game], json::array({{{"range", Range(1, 7, 1, 11)}, {"newText", "buzz"}}}));
  EXPECT_EQ(edit[main], json::array({{{"range", Range(2, 2, 2, 6)}, {"newText", "buzz"}}}));

  // The description changed: the script's diagnostics are published again, with the
  // error at its include.
  out = c.Notify("textDocument/didChange", {{"textDocument", {{"uri", game}, {"version", 2}}},
                                            {"contentChanges", {{{"text", "opcode wait 1 () role wait\n"}}}}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]["params"]["uri"], main);
  ASSERT_EQ(out[1]["params"]["diagnostics"].size(), 1u);
  // The script itself did not change; its call now names a command that the new description no
  // longer has.
  EXPECT_EQ(out[1]["params"]["diagnostics"][0]["message"], "unknown function or command 'beep'");
  out = c.Notify("textDocument/didChange", {{"textDocument", {{"uri", game}, {"version", 3}}},
                                            {"contentChanges", {{{"text", "opcode wait 1 ()\nopcode beep 2 ()\n"}}}}});
  ASSERT_EQ(out.size(), 2u);
  json shown = out[1]["params"]["diagnostics"][0];
  // An error inside the description is shown in the script on the quoted file name, columns 8 to
  // 18 of the include line. Its real place, 2:13, counted from 1, goes into the message.
  EXPECT_EQ(shown["range"], Range(0, 8, 0, 18));
  EXPECT_NE(shown["message"].get<std::string>().find("game.kxh:2:13: error: a game opcode is a number"), std::string::npos)
      << shown.dump();
  // Closed, the description is the disk's again: there is none.
  out = c.Notify("textDocument/didClose", {{"textDocument", {{"uri", game}}}});
  // The first message clears the closed description, the second tells what the script now lacks.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[1]["params"]["diagnostics"][0]["message"].get<std::string>().find("cannot find \"game.kxh\""),
            std::string::npos);
}

// However the editor spells a folder in its uris, a script finds the description
// open beside it, and a place in it is told by the uri the editor gave.
TEST(ServerAcrossFiles, FolderSpellingsOfUris) {
  // An escaped drive colon, a plain one, an escaped space, a host name and a `..` step each have
  // to lead from the script to the description beside it.
  for (const char* folder : {"file:///c%3A/mods/", "file:///C:/mods/", "file:///home/a%20b/", "file://localhost/w/",
                             "file:///w/sub/../"}) {
    Client c;
    c.Initialize();
    const std::string game = std::string(folder) + "game.kxh", main = std::string(folder) + "main.krs";
    // Opened before the script, so that each Open publishes for one document only, as Open
    // expects.
    c.Open(game, "opcode beep 20 (n: int)\n");
    EXPECT_EQ(c.Open(main, "include \"game.kxh\"\nbeep(1)\n")["diagnostics"], json::array()) << folder;
    // The uri must come back letter for letter: an editor given another spelling could take it for
    // a different file.
    EXPECT_EQ(c.Request("textDocument/definition", c.At(main, 1, 1))["result"]["uri"], game) << folder;
  }
}

// A file that is not open is read from the disk, and its places are told by its own
// uri, in its own UTF-16 units; so is the kit's folder, where includes are looked up
// last.
TEST(ServerAcrossFiles, FilesNotOpenComeFromTheDisk) {
  namespace fs = std::filesystem;
  // The spaces in the folder name make the server escape them when it builds a uri itself.
  fs::path dir = fs::path(testing::TempDir()) / "kxls server disk";
  fs::create_directories(dir / "kit");
  // A byte-order mark: 3 bytes, 1 unit, before the name on the first line.
  std::ofstream(dir / "kit" / "game.kxh") << "\xEF\xBB\xBFopcode beep 20 (n: int)\nopcode wait 1 () role wait\n";
  Client c((dir / "kit").string());
  c.Initialize();
  // The script is never written to the disk; its text comes from Open, and its folder holds no
  // description, so the lookup has to go on to the kit.
  const std::string main = "file://" + (dir / "main.krs").string();
  json opened = c.Open(main, "include \"game.kxh\"\nbeep(2)\n");
  EXPECT_TRUE(opened["diagnostics"].empty()) << opened.dump();
  json def = c.Request("textDocument/definition", c.At(main, 1, 1))["result"];
  std::string uri = def["uri"];
  EXPECT_NE(uri.find("kxls%20server%20disk/kit/game.kxh"), std::string::npos) << uri;
  // `beep` starts at byte 10 but unit 8: one for the mark and seven for `opcode` and its space.
  EXPECT_EQ(def["range"], Range(0, 8, 0, 12));
  Client withoutKit;
  withoutKit.Initialize();
  // The same include without a kit folder fails, which proves the description above came from the
  // kit.
  EXPECT_EQ(withoutKit.Open(main, "include \"game.kxh\"\n")["diagnostics"].size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kxls
