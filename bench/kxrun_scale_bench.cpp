// kxrun near the add-on limit: one script starts waiting copies of another until
// 10,000 scripts run, then two passes. kxrun watches every command; the same scripts
// run in the stand-in game with no watch at all (this exe again, as a child, so that
// both sides pay for one process start and one load of KRIX.asi) give the floor.
// Both sides must report the same visits and commands, pass by pass, or the figure
// would compare different work.
//   kxrun_scale_bench            the figure
//   kxrun_scale_bench --quiet DIR  the unwatched side, on DIR's starter.kx and copy.x
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "host_sim.h"
#include "kxasm.h"

namespace {

constexpr int kScripts = 10000;  // the library's limit of add-on records
constexpr int kPasses = 2;
constexpr int kRuns = 3;
constexpr double kGoal = 2.0;

const char* const kCopy =
    ".opcode nop 0\n"
    ".opcode wait 1\n"
    "        nop\n"
    "again:  wait\n"
    "        jump @again\n";

std::string Starter() {
  return ".opcode nop 0\n"
         ".opcode wait 1\n"
         ".opcode add 8 a:i b:i var:Vi\n"
         ".opcode test_lt 11 a:i b:i\n"
         "        nop\n"
         "more:   add g:0 1 g:0\n"
         "        start_addon_script \"copy.x\" end\n"
         "        test_lt g:0 " + std::to_string(kScripts - 1) + "\n"
         "        jump_if_false @done\n"
         "        jump @more\n"
         "done:   wait\n"
         "        jump @done\n";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The lines both sides print for each pass, as kxrun prints them.
std::string PassLine(int pass, int visits, int commands) {
  return "Pass " + std::to_string(pass) + ": " + std::to_string(visits) + " visits, " + std::to_string(commands) +
         " commands";
}

std::vector<std::string> PassLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = output.find("Pass ", at)) != std::string::npos) {
    size_t end = output.find_first_of(";\r\n", at);
    if (at == 0 || output[at - 1] == '\n') lines.push_back(output.substr(at, end - at));
    at = end == std::string::npos ? output.size() : end;
  }
  return lines;
}

int Quiet(const std::string& dir) {
  if (!host::StartGame()) return std::fprintf(stderr, "kxrun_scale_bench: KRIX.asi did not load\n"), 1;
  host::SetRecordGroupCalls(false);
  if (!host::WriteFile("krix/starter.kx", ReadFile(dir + "\\starter.kx")) ||
      !host::WriteFile("krix/copy.x", ReadFile(dir + "\\copy.x")))
    return 1;
  host::ReachReloadSite(0);
  for (int p = 1; p <= kPasses; ++p) {
    host::PassReport r = host::RunPass(host::NextOrder::AfterProcessing, 100000);
    std::printf("%s\n", PassLine(p, r.visits, r.commands).c_str());
  }
  return 0;
}

std::string ExeFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n < MAX_PATH ? n : 0);
  return p.substr(0, p.find_last_of("\\/"));
}

// Median seconds of kRuns runs; the pass lines of the last one.
double Time(const std::string& exe, const std::string& args, std::vector<std::string>* lines, int* status) {
  std::vector<double> seconds;
  for (int i = 0; i < kRuns; ++i) {
    std::string out;
    double start = bench::Now();
    *status = host::RunProgram(exe, args, &out);
    seconds.push_back(bench::Now() - start);
    *lines = PassLines(out);
  }
  return bench::Median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--quiet") return Quiet(argv[2]);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string dir = std::string(temp) + "kxrun_scale_bench_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  kxasm::Result starter = kxasm::Assemble(Starter()), copy = kxasm::Assemble(kCopy);
  if (!starter.ok || !copy.ok) return std::fprintf(stderr, "kxrun_scale_bench: the scripts do not assemble\n"), 1;
  if (!WriteBytes(dir + "\\starter.kx", starter.code) || !WriteBytes(dir + "\\copy.x", copy.code)) return 1;

  const std::string kxrun = ExeFolder() + "\\..\\tools\\kxrun\\kxrun.exe";
  std::vector<std::string> watchedLines, quietLines;
  int watchedStatus = 0, quietStatus = 0;
  double watched = Time(kxrun, "--passes " + std::to_string(kPasses) + " --cap 100000 \"" + dir + "\"", &watchedLines,
                        &watchedStatus);
  double quiet = Time(ExeFolder() + "\\kxrun_scale_bench.exe", "--quiet \"" + dir + "\"", &quietLines, &quietStatus);
  DeleteFileA((dir + "\\starter.kx").c_str());
  DeleteFileA((dir + "\\copy.x").c_str());
  RemoveDirectoryA(dir.c_str());

  if (watchedStatus != 0 || quietStatus != 0) {
    std::fprintf(stderr, "kxrun_scale_bench: kxrun exited %d, the unwatched run %d\n", watchedStatus, quietStatus);
    return 1;
  }
  // The work itself: every copy started in the first pass, every script visited in
  // the second, the same on both sides.
  const std::vector<std::string> expected = {PassLine(1, 1, 5 * (kScripts - 1) + 1),
                                             PassLine(2, kScripts, 2 * kScripts)};
  if (watchedLines != expected || quietLines != expected) {
    std::fprintf(stderr, "kxrun_scale_bench: the two sides did other work than %s / %s\n", expected[0].c_str(),
                 expected[1].c_str());
    for (const std::string& l : watchedLines) std::fprintf(stderr, "  kxrun: %s\n", l.c_str());
    for (const std::string& l : quietLines) std::fprintf(stderr, "  unwatched: %s\n", l.c_str());
    return 1;
  }
  std::printf("# %d scripts, %d passes: kxrun %.2f s, the game unwatched %.2f s (medians of %d runs)\n", kScripts,
              kPasses, watched, quiet, kRuns);
  std::printf("kxrun_10k_scripts_vs_quiet: %.4f (goal at most %.1f)\n", watched / quiet, kGoal);
  return 0;
}
