// The cost of add-on texts: looking a key up, and loading a text file.
//
//   text_lookup_100k_vs_10   GetText for the entry read first (the last one a walk of
//                            TextTable would reach) with 100,000 entries loaded,
//                            against the same lookup with 10 entries loaded.
//   text_load_vs_plain_read  LoadTextFile over 100,000 lines, against a loop that only
//                            reads the same lines (fgets, text mode) and converts each
//                            with MultiByteToWideChar.
//
// Each figure is the ratio of the medians of repeated runs; the two sides of a figure
// alternate so that drift hits both. Before a figure counts, both sides are checked to
// have done the same work. Entries are never released by the library, so every load
// here leaks its entries; that costs memory, not time.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/text_file.h"
#include "text/text_folder.h"
#include "text/text_lookup.h"
#include "text/text_table.h"

using namespace krix;

namespace {

constexpr int kLargeTable = 100000;
constexpr int kSmallTable = 10;
constexpr int kLookupRounds = 3;        // table rebuilds per side
constexpr int kLookupRunsPerRound = 5;  // timed runs per rebuild
constexpr int kLookupsPerRun = 2000000;
constexpr int kLoadRuns = 15;
constexpr int kLoadLines = 100000;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string TempPath(const char* name) {
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  return std::string(tmp) + "krix_text_bench_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// `lines` lines: the first is FIRST, the rest distinct keys of up to 7 characters with
// texts of typical length, in the mix of cases authors write.
std::string TextFile(int lines) {
  std::string out = "FIRST the entry read first\n";
  char line[128];
  for (int i = 1; i < lines; ++i) {
    std::snprintf(line, sizeof line, "%s%05d Text number %d of the add-on, with some words\n",
                  i % 2 ? "K" : "k", i, i);
    out += line;
  }
  return out;
}

int CountEntries() {
  int n = 0;
  for (TextEntry* e = TextTable; e; e = e->next) ++n;
  return n;
}

// The host's text object, never asked here: every key looked up is in TextTable.
struct HostTextObject {
  uint8_t bytes[40];
} hostObject;

volatile uintptr_t sink;

double TimeLookups() {
  const char* key = "first";
  uintptr_t acc = 0;
  double t0 = Now();
  for (int i = 0; i < kLookupsPerRun; ++i) {
    acc += reinterpret_cast<uintptr_t>(GetText(&hostObject, key));
    asm volatile("" : "+r"(acc));
  }
  double t = Now() - t0;
  sink = acc;
  return t;
}

bool LoadTable(const std::string& path, int lines) {
  ResetTextTable();
  LoadTextFile(path.c_str());
  const wchar_t* t = FindTextEntry("FIRST");
  if (CountEntries() != lines || !t || std::wcscmp(t, L"the entry read first") != 0) {
    std::fprintf(stderr, "text_bench: a table of %d lines did not load as written\n", lines);
    return false;
  }
  return true;
}

bool LookupFigure() {
  std::string small = TempPath("small.fxt"), large = TempPath("large.fxt");
  if (!WriteBytes(small, TextFile(kSmallTable)) || !WriteBytes(large, TextFile(kLargeTable))) {
    std::fprintf(stderr, "text_bench: cannot write the text files\n");
    return false;
  }
  std::vector<double> smallRuns, largeRuns;
  bool ok = true;
  for (int round = 0; round < kLookupRounds && ok; ++round) {
    for (int side = 0; side < 2 && ok; ++side) {
      bool isLarge = (side + round) % 2 == 1;
      ok = LoadTable(isLarge ? large : small, isLarge ? kLargeTable : kSmallTable);
      TimeLookups();  // warm-up
      for (int r = 0; r < kLookupRunsPerRound && ok; ++r)
        (isLarge ? largeRuns : smallRuns).push_back(TimeLookups());
    }
  }
  DeleteFileA(small.c_str());
  DeleteFileA(large.c_str());
  if (!ok) return false;
  double s = Median(smallRuns), l = Median(largeRuns);
  std::printf("  lookup, %d entries: %.2f ns\n", kSmallTable, s * 1e9 / kLookupsPerRun);
  std::printf("  lookup, %d entries: %.2f ns\n", kLargeTable, l * 1e9 / kLookupsPerRun);
  std::printf("text_lookup_100k_vs_10: %.3f\n", l / s);
  return true;
}

// What any reader of the file has to do: read each line in text mode, convert it.
int PlainRead(const std::string& path) {
  static char line[512];
  static wchar_t wide[512];
  std::FILE* f = std::fopen(path.c_str(), "rt");
  if (!f) return -1;
  int lines = 0;
  uintptr_t acc = 0;
  while (std::fgets(line, sizeof line, f)) {
    acc += MultiByteToWideChar(CP_ACP, 0, line, -1, wide, 512);
    acc += wide[0];
    ++lines;
  }
  std::fclose(f);
  sink = acc;
  return lines;
}

bool LoadFigure() {
  std::string path = TempPath("load.fxt");
  if (!WriteBytes(path, TextFile(kLoadLines))) {
    std::fprintf(stderr, "text_bench: cannot write the text file\n");
    return false;
  }
  std::vector<double> loadRuns, plainRuns;
  bool ok = true;
  // The first pair warms the file cache and the heap.
  for (int run = -1; run < kLoadRuns && ok; ++run) {
    for (int side = 0; side < 2; ++side) {
      bool library = (side + run) % 2 == 0;
      if (library) {
        ResetTextTable();
        double t0 = Now();
        LoadTextFile(path.c_str());
        double t = Now() - t0;
        if (CountEntries() != kLoadLines) ok = false;
        if (run >= 0) loadRuns.push_back(t);
      } else {
        double t0 = Now();
        int lines = PlainRead(path);
        double t = Now() - t0;
        if (lines != kLoadLines) ok = false;
        if (run >= 0) plainRuns.push_back(t);
      }
    }
  }
  DeleteFileA(path.c_str());
  if (!ok) {
    std::fprintf(stderr, "text_bench: the two readers did not see the same %d lines\n", kLoadLines);
    return false;
  }
  double l = Median(loadRuns), p = Median(plainRuns);
  std::printf("  LoadTextFile, %d lines: %.2f ms\n", kLoadLines, l * 1e3);
  std::printf("  plain read and convert, %d lines: %.2f ms\n", kLoadLines, p * 1e3);
  std::printf("text_load_vs_plain_read: %.3f\n", l / p);
  return true;
}

}  // namespace

int main() {
  bool ok = LookupFigure();
  ok = LoadFigure() && ok;
  ResetTextTable();
  return ok ? 0 : 1;
}
