// How soon the server publishes diagnostics after a change of a 10,000-line script:
// the server core as kxls runs it, each change a full-text didChange message (JSON
// parse included), timed by the server itself from the message to its published
// diagnostics. The figure is the median over many edits.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server.h"

namespace {

constexpr int kLines = 10000;
constexpr int kEdits = 101;
constexpr double kGoalMs = 50;

// A script of kLines lines of the kinds an author writes: labels, tests, jumps,
// memory and arithmetic commands, comments; it assembles without errors.
std::string Script(int edit) {
  std::string s = ".opcode wait 1 -\n.opcode add 8 a b sum:V\n        wait\n";
  int line = 3;
  for (int block = 0; line < kLines - 1; ++block) {
    std::string n = std::to_string(block);
    s += "loop" + n + ": is_key_pressed 0x" + std::to_string(20 + block % 50) + "   ; key held?\n";
    s += "        jump_if_false @skip" + n + "\n";
    s += "        add g:0 " + std::to_string(block == edit % 1000 ? edit : 1) + " g:0\n";
    s += "        read_memory 0x" + std::to_string(400000 + block) + " 4 0 l:" + std::to_string(block % 18) + "\n";
    s += "        power 2.0 3.0 g:" + std::to_string(4 * (block % 100)) + "\n";
    s += "skip" + n + ": wait\n";
    line += 6;
  }
  s += "        jump @loop0\n";
  return s;
}

}  // namespace

int main() {
  std::string last;
  kxls::Server server([&](std::string_view body) { last = body; });
  auto send = [&](const nlohmann::json& message) { server.Handle(message.dump()); };
  const std::string uri = "file:///bench/big.kxs";
  send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", nlohmann::json::object()}}}});
  send({{"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", uri}, {"languageId", "kxasm"}, {"version", 1}, {"text", Script(0)}}}}}});
  std::vector<double> ms;
  for (int edit = 1; edit <= kEdits; ++edit) {
    nlohmann::json change = {{"jsonrpc", "2.0"},
                             {"method", "textDocument/didChange"},
                             {"params",
                              {{"textDocument", {{"uri", uri}, {"version", edit + 1}}},
                               {"contentChanges", {{{"text", Script(edit)}}}}}}};
    send(change);
    auto published = nlohmann::json::parse(last);
    if (published["params"]["version"] != edit + 1 || !published["params"]["diagnostics"].empty()) {
      std::fprintf(stderr, "kxls_bench: edit %d did not publish clean diagnostics: %s\n", edit, last.substr(0, 300).c_str());
      return 1;
    }
    ms.push_back(server.LastDiagnosticsMs());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%d-line script, %d edits: fastest %.2f ms, slowest %.2f ms\n", kLines, kEdits, ms.front(), ms.back());
  std::printf("lsp_diagnostics_10k_ms: %.2f (goal at most %.0f)\n", ms[ms.size() / 2], kGoalMs);
  return 0;
}
