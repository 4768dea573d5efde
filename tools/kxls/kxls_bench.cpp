// How soon the server publishes diagnostics after a change of a 10,000-line script,
// in each script language: the server core as kxls runs it, each change a full-text
// didChange message (JSON parse included), timed by the server itself from the
// message to its published diagnostics. The figure is the median over many edits.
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
std::string Kxs(int edit) {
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

// The game description the .krs script includes, open in the editor beside it.
const char kGame[] =
    "opcode wait 1 () role wait\n"
    "opcode set 4 (value: any, var: out any) role assign\n"
    "opcode add 8 (a: int, b: int, var: out int) role add int\n"
    "opcode sub 9 (a: int, b: int, var: out int) role sub int\n"
    "opcode test_eq 10 (a: int, b: int) test role eq int\n"
    "opcode test_lt 11 (a: int, b: int) test role lt int\n"
    "opcode logic 12 (n: int) role group and 0 or 20 max 8\n";

// A .krs script of kLines lines: functions with locals, conditions, calls, globals
// and loops with their waits; it compiles without an error or a warning.
std::string Krs(int edit) {
  std::string s = "include \"game.kxh\"\nglobal total: int at 0\n";
  int line = 2;
  for (int block = 0; line < kLines - 1; ++block) {
    std::string n = std::to_string(block);
    s += "function step" + n + "(a: int) -> int\n";
    s += "  var b = a + " + std::to_string(block == edit % 900 ? edit : 1) + "\n";
    s += "  if b > 10 and b < 1000 or b == 7 then\n";
    s += "    b -= 1\n";
    s += "  end\n";
    s += "  return b\n";
    s += "end\n";
    s += "total = step" + n + "(total)\n";
    s += "wait  // block " + n + "\n";
    s += "\n";
    line += 10;
  }
  s += "wait\n";
  return s;
}

using nlohmann::json;

struct Run {
  const char* figure;
  const char* uri;
  const char* languageId;
  std::string (*text)(int edit);
};

// The median of the edits, or a negative figure when one did not publish clean
// diagnostics.
double Measure(const Run& run) {
  std::string last;
  kxls::Server server([&](std::string_view body) { last = body; });
  auto send = [&](const json& message) { server.Handle(message.dump()); };
  auto open = [&](const char* uri, const char* languageId, const std::string& text) {
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", languageId}, {"version", 1}, {"text", text}}}}}});
  };
  send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}});
  open("file:///bench/game.kxh", "kxh", kGame);
  open(run.uri, run.languageId, run.text(0));
  std::vector<double> ms;
  for (int edit = 1; edit <= kEdits; ++edit) {
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/didChange"},
          {"params",
           {{"textDocument", {{"uri", run.uri}, {"version", edit + 1}}},
            {"contentChanges", {{{"text", run.text(edit)}}}}}}});
    json published = json::parse(last);
    if (published["params"]["version"] != edit + 1 || !published["params"]["diagnostics"].empty()) {
      std::fprintf(stderr, "kxls_bench: %s edit %d did not publish clean diagnostics: %s\n", run.uri, edit,
                   last.substr(0, 300).c_str());
      return -1;
    }
    ms.push_back(server.LastDiagnosticsMs());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%d-line %s, %d edits: fastest %.2f ms, slowest %.2f ms\n", kLines, run.uri, kEdits, ms.front(),
              ms.back());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  const Run runs[] = {
      {"lsp_diagnostics_10k_ms", "file:///bench/big.kxs", "kxs", Kxs},
      {"lsp_diagnostics_krs_10k_ms", "file:///bench/big.krs", "krs", Krs},
  };
  for (const Run& run : runs) {
    double median = Measure(run);
    if (median < 0) return 1;
    std::printf("%s: %.2f (goal at most %.0f)\n", run.figure, median, kGoalMs);
  }
  return 0;
}
