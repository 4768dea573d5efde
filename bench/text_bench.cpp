// The cost of add-on texts: looking a key up, loading the text folder, and the memory
// the loaded texts hold.
//
//   text_lookup_100k_vs_10   GetText for the entry read first with 100,000 entries
//                            loaded, against the same lookup with 10 entries loaded.
//   text_load_vs_plain_read  LoadTextTables over ten files of 10,000 lines, against a
//                            loop that only reads the same lines (fgets, text mode)
//                            and converts each with MultiByteToWideChar.
//   text_load_vs_bulk_read   the same load, against reading each file whole (one
//                            ReadFile) and converting it with one MultiByteToWideChar,
//                            into buffers allocated and touched beforehand. Printed
//                            beside it: that bulk read followed by writing as many
//                            fresh bytes as the loaded table holds, which no loader
//                            can go below on the machine it runs on.
//   text_held_per_utf16      bytes the library holds for the loaded texts (storage
//                            and index) per byte of the texts as 16-bit text with
//                            their NULs.
//   text_private_per_utf16   growth of the process's private bytes over the first
//                            load, per byte of the same 16-bit texts.
//
// Times are ratios of the medians of repeated runs; the two sides of a figure
// alternate so that drift hits both. Before a figure counts, both sides are checked to
// have done the same work. Entries are never released by the library, so every load
// here leaks its entries; that costs memory, not time.
#include <windows.h>
// GetProcessMemoryInfo from kernel32, so that no further import library is needed.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "text/text_file.h"
#include "text/text_folder.h"
#include "text/text_lookup.h"
#include "text/text_storage.h"
#include "text/text_table.h"

// The library's allocator, counting what the library holds.
namespace counting {
int64_t liveBytes = 0;
}
namespace krix {
void* Allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p) counting::liveBytes += static_cast<int64_t>(_msize(p));
  return p;
}
void Release(void* p) {
  if (!p) return;
  counting::liveBytes -= static_cast<int64_t>(_msize(p));
  std::free(p);
}
}  // namespace krix

using namespace krix;

namespace {

constexpr int kLargeTable = 100000;
constexpr int kSmallTable = 10;
constexpr int kLookupRounds = 3;        // table rebuilds per side
constexpr int kLookupRunsPerRound = 5;  // timed runs per rebuild
constexpr int kLookupsPerRun = 2000000;
constexpr int kLoadRuns = 15;
constexpr int kLoadFiles = 10;
constexpr int kLinesPerFile = 10000;
constexpr int kLoadLines = kLoadFiles * kLinesPerFile;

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

uint64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
  return pmc.PagefileUsage;  // Wine leaves PrivateUsage at 0 and reports private bytes here
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// `lines` lines: the first is `first`, the rest distinct keys of up to 7 characters
// (`prefix` and a number) with texts of typical length, in the mix of cases authors
// write.
std::string TextFile(const char* first, char prefix, int lines) {
  std::string out = std::string(first) + " the entry read first\n";
  char line[128];
  for (int i = 1; i < lines; ++i) {
    std::snprintf(line, sizeof line, "%c%05d Text number %d of the add-on, with some words\n",
                  i % 2 ? prefix : static_cast<char>(prefix | 0x20), i, i);
    out += line;
  }
  return out;
}

int CountEntries() {
  int n = 0;
  for (TextEntry* e = TextTable; e; e = e->next) ++n;
  return n;
}

// Bytes of the loaded texts as 16-bit text with their NULs.
uint64_t Utf16Bytes() {
  uint64_t n = 0;
  for (TextEntry* e = TextTable; e; e = e->next) n += (std::wcslen(e->text) + 1) * sizeof(wchar_t);
  return n;
}

// A work folder of its own, made current: KRIX\KRIX_TEXT\ with the given files.
struct Folder {
  std::string dir;
  std::vector<std::string> files;  // relative paths
  bool Make(const char* name, const std::vector<std::string>& contents) {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    // Process ids come back, and a run cut short leaves its folder behind: the first
    // name not taken.
    for (int n = 0;; ++n) {
      dir = std::string(tmp) + "krix_text_bench_" + std::to_string(GetCurrentProcessId()) + "_" + name + "_" +
            std::to_string(n);
      if (CreateDirectoryA(dir.c_str(), nullptr)) break;
      if (GetLastError() != ERROR_ALREADY_EXISTS || n == 100) return false;
    }
    if (!SetCurrentDirectoryA(dir.c_str())) return false;
    CreateDirectoryA("KRIX", nullptr);
    CreateDirectoryA("KRIX\\KRIX_TEXT", nullptr);
    for (size_t i = 0; i < contents.size(); ++i) {
      files.push_back("KRIX\\KRIX_TEXT\\part" + std::to_string(i) + ".fxt");
      if (!WriteBytes(files.back(), contents[i])) return false;
    }
    return true;
  }
  ~Folder() {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    SetCurrentDirectoryA(dir.c_str());
    for (const std::string& f : files) DeleteFileA(f.c_str());
    RemoveDirectoryA("KRIX\\KRIX_TEXT");
    RemoveDirectoryA("KRIX");
    SetCurrentDirectoryA(tmp);
    RemoveDirectoryA(dir.c_str());
  }
};

std::vector<std::string> LoadFolderFiles() {
  std::vector<std::string> files;
  for (int f = 0; f < kLoadFiles; ++f) {
    std::string first = "FIRST" + std::to_string(f);
    files.push_back(TextFile(first.c_str(), static_cast<char>('A' + f), kLinesPerFile));
  }
  return files;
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

// Every line of the folder loaded, and a text of each file as written.
bool FolderLoaded() {
  if (CountEntries() != kLoadLines) return false;
  for (int f = 0; f < kLoadFiles; ++f) {
    std::string key = "FIRST" + std::to_string(f);
    const wchar_t* t = FindTextEntry(key.c_str());
    if (!t || std::wcscmp(t, L"the entry read first") != 0) return false;
  }
  const wchar_t* t = FindTextEntry("j09999");
  return t && std::wcscmp(t, L"Text number 9999 of the add-on, with some words") == 0;
}

bool MemoryFigures() {
  Folder folder;
  if (!folder.Make("memory", LoadFolderFiles())) {
    std::fprintf(stderr, "text_bench: cannot write the text files\n");
    return false;
  }
  ResetTextTable();
  int64_t heldBefore = counting::liveBytes;
  uint64_t privateBefore = PrivateBytes();
  LoadTextTables();
  uint64_t privateAfter = PrivateBytes();
  int64_t held = counting::liveBytes - heldBefore;
  if (!FolderLoaded() || privateBefore == 0) {
    std::fprintf(stderr, "text_bench: the folder did not load as written\n");
    return false;
  }
  double utf16 = static_cast<double>(Utf16Bytes());
  std::printf("  %d texts, %.0f bytes as 16-bit text with their NULs\n", kLoadLines, utf16);
  std::printf("  held by the library: %lld bytes (storage and index: %u)\n", static_cast<long long>(held),
              static_cast<unsigned>(TextTableBytes()));
  std::printf("  private bytes grew by %llu\n", static_cast<unsigned long long>(privateAfter - privateBefore));
  std::printf("  goal: text_held_per_utf16 <= 1.3\n");
  std::printf("text_held_per_utf16: %.3f\n", static_cast<double>(held) / utf16);
  std::printf("  goal: text_private_per_utf16 <= 1.3\n");
  std::printf("text_private_per_utf16: %.3f\n", static_cast<double>(privateAfter - privateBefore) / utf16);
  ResetTextTable();
  return true;
}

bool LookupFigure() {
  Folder folder;
  if (!folder.Make("lookup", {TextFile("FIRST", 'K', kSmallTable), TextFile("FIRST", 'K', kLargeTable)})) {
    std::fprintf(stderr, "text_bench: cannot write the text files\n");
    return false;
  }
  const std::string& small = folder.files[0];
  const std::string& large = folder.files[1];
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
  if (!ok) return false;
  double s = Median(smallRuns), l = Median(largeRuns);
  std::printf("  lookup, %d entries: %.2f ns\n", kSmallTable, s * 1e9 / kLookupsPerRun);
  std::printf("  lookup, %d entries: %.2f ns\n", kLargeTable, l * 1e9 / kLookupsPerRun);
  std::printf("text_lookup_100k_vs_10: %.3f\n", l / s);
  return true;
}

// What any line reader has to do: read each line in text mode, convert it.
int PlainRead(const std::vector<std::string>& files) {
  static char line[512];
  static wchar_t wide[512];
  int lines = 0;
  uintptr_t acc = 0;
  for (const std::string& path : files) {
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return -1;
    while (std::fgets(line, sizeof line, f)) {
      acc += MultiByteToWideChar(CP_ACP, 0, line, -1, wide, 512);
      acc += wide[0];
      ++lines;
    }
    std::fclose(f);
  }
  sink = acc;
  return lines;
}

// The least any loader has to do: read each file whole and convert it in one call.
// Its buffers are made and touched before the clock starts.
struct BulkBuffers {
  std::vector<char> bytes;
  std::vector<wchar_t> wide;
};

// Bytes read and converted, both of which must come to the folder's size.
uint64_t BulkRead(const std::vector<std::string>& files, BulkBuffers* b) {
  uint64_t read = 0, converted = 0;
  for (const std::string& path : files) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD size = GetFileSize(h, nullptr), got = 0;
    bool ok = size <= b->bytes.size() && ReadFile(h, b->bytes.data(), size, &got, nullptr) && got == size;
    CloseHandle(h);
    if (!ok) return 0;
    read += got;
    converted += static_cast<uint64_t>(
        MultiByteToWideChar(CP_ACP, 0, b->bytes.data(), static_cast<int>(got), b->wide.data(), static_cast<int>(got)));
  }
  return read == converted ? read : 0;
}

// The bulk read, then as many fresh bytes written as the loaded table holds, in the
// blocks a large load takes: what no loader of these texts can avoid on this machine.
double FloorRun(const std::vector<std::string>& files, BulkBuffers* b, size_t tableBytes, uint64_t* read) {
  double t0 = Now();
  *read = BulkRead(files, b);
  std::vector<void*> blocks;
  blocks.reserve(tableBytes / kTextLargeBlockBytes + 1);
  for (size_t done = 0; done < tableBytes; done += kTextLargeBlockBytes) {
    void* p = std::malloc(kTextLargeBlockBytes);
    if (!p) break;
    std::memset(p, static_cast<int>(done), kTextLargeBlockBytes);
    blocks.push_back(p);
  }
  double t = Now() - t0;
  for (void* p : blocks) std::free(p);
  return t;
}

bool LoadFigures() {
  std::vector<std::string> contents = LoadFolderFiles();
  uint64_t folderBytes = 0;
  size_t largest = 0;
  for (const std::string& c : contents) {
    folderBytes += c.size();
    largest = std::max(largest, c.size());
  }
  Folder folder;
  if (!folder.Make("load", contents)) {
    std::fprintf(stderr, "text_bench: cannot write the text files\n");
    return false;
  }
  BulkBuffers buffers;
  buffers.bytes.assign(largest, 1);
  buffers.wide.assign(largest, 1);

  std::vector<double> loadRuns, plainRuns, bulkRuns, floorRuns;
  bool ok = true;
  size_t tableBytes = 0;
  // The first round warms the file cache and the heap.
  for (int run = -1; run < kLoadRuns && ok; ++run) {
    for (int side = 0; side < 3; ++side) {
      int which = (side + run + 3) % 3;
      double t0 = Now();
      if (which == 0) {
        ResetTextTable();
        size_t before = TextTableBytes();  // storage of earlier loads: it is never given back
        t0 = Now();
        LoadTextTables();
        double t = Now() - t0;
        if (!FolderLoaded()) ok = false;
        tableBytes = TextTableBytes() - before;
        if (run >= 0) loadRuns.push_back(t);
        uint64_t read = 0;
        double f = FloorRun(folder.files, &buffers, tableBytes, &read);
        if (read != folderBytes) ok = false;
        if (run >= 0) floorRuns.push_back(f);
      } else if (which == 1) {
        int lines = PlainRead(folder.files);
        double t = Now() - t0;
        if (lines != kLoadLines) ok = false;
        if (run >= 0) plainRuns.push_back(t);
      } else {
        uint64_t bytes = BulkRead(folder.files, &buffers);
        double t = Now() - t0;
        if (bytes != folderBytes) ok = false;
        if (run >= 0) bulkRuns.push_back(t);
      }
    }
  }
  ResetTextTable();
  if (!ok) {
    std::fprintf(stderr, "text_bench: the readers did not all see the folder's %d lines\n", kLoadLines);
    return false;
  }
  double l = Median(loadRuns), p = Median(plainRuns), b = Median(bulkRuns), f = Median(floorRuns);
  std::printf("  LoadTextTables, %d files of %d lines: %.2f ms\n", kLoadFiles, kLinesPerFile, l * 1e3);
  std::printf("  line by line read and convert: %.2f ms\n", p * 1e3);
  std::printf("  whole-file read and convert: %.2f ms\n", b * 1e3);
  std::printf("  the same and first writes of the table's %u bytes: %.2f ms (%.3f of the whole-file read)\n",
              static_cast<unsigned>(tableBytes), f * 1e3, f / b);
  std::printf("text_load_vs_plain_read: %.3f\n", l / p);
  std::printf("  goal: text_load_vs_bulk_read <= 2.5\n");
  std::printf("text_load_vs_bulk_read: %.3f\n", l / b);
  return true;
}

}  // namespace

int main() {
  // First, while the process has loaded nothing else.
  bool ok = MemoryFigures();
  ok = LookupFigure() && ok;
  ok = LoadFigures() && ok;
  ResetTextTable();
  return ok ? 0 : 1;
}
