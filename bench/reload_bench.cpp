// The cost of a reload of the add-on folder, against the least any program pays to
// get the same bytes into memory: find the files, open each, read it, close it.
//
// Measured in the stand-in game through the real KRIX.asi, for two folders:
//   1,000 files of 4 KB    (the file system's cost per file dominates)
//   100 files of 256 KB    (the cost of the bytes and the memory they land in)
// The reload side is one reach of a reload site followed by one host pass over the
// scripts it started (the pass is where the library lets go of the previous reload's
// records, so that work is counted on its side). The plain side finds, opens, reads
// and closes every file into buffers of its own, allocated once before the timing,
// as a program that keeps every file's bytes would.
//
// Before a figure counts, both sides are checked after every run: every file's bytes,
// and only those, must have landed in memory (the reload side: in the code of exactly
// one running add-on record per file). The two sides alternate, a run of each in
// turn; the figure is the median of the ratios of each such pair, so that the load
// of a shared machine, which swings within seconds, hits both sides of a ratio alike.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "host_sim.h"
#include "kx_builder.h"

namespace {

using bench::Median;
using bench::Now;

constexpr int kWarmupRuns = 3;
// Where each file carries its index: after its few bytes of code.
constexpr uint32_t kIndexAt = 16;

struct Folder {
  const char* name;
  const char* what;
  double goal;
  int files;
  uint32_t bytes;  // per file
  int runs;        // pairs of runs measured
};

constexpr Folder kFolders[] = {
    {"reload_1000x4k_vs_plain_read", "1,000 files of 4 KB", 1.05, 1000, 4096, 21},
    {"reload_100x256k_vs_plain_read", "100 files of 256 KB", 1.10, 100, 256 * 1024, 61},
};

// File i: a script that waits for ever, then its index, then filler that differs
// from file to file.
std::vector<uint8_t> FileBytes(int index, uint32_t size) {
  std::vector<uint8_t> b(size);
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
  for (uint32_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x);
  }
  kx::Script s;
  s.op(host::op::kNop).label("top").op(host::op::kWait).op(host::op::kJump).target("top");
  const std::vector<uint8_t> head = s.bytes();
  std::memcpy(b.data(), head.data(), head.size());
  std::memcpy(b.data() + kIndexAt, &index, sizeof index);
  return b;
}

std::string FileName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "f%04d.kx", index);
  return name;
}

struct Plain {
  std::vector<std::vector<uint8_t>> buffers;  // by file index
  std::vector<uint32_t> got;                  // bytes read per file
};

// Find, open, read, close: every file into the buffer of its index.
double PlainRead(Plain& p) {
  const double start = Now();
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("krix\\*.kx", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const int index = std::atoi(found.cFileName + 1);
      if (index < 0 || index >= static_cast<int>(p.buffers.size())) continue;
      char path[MAX_PATH];
      std::snprintf(path, sizeof path, "krix\\%s", found.cFileName);
      HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (f == INVALID_HANDLE_VALUE) continue;
      std::vector<uint8_t>& b = p.buffers[index];
      DWORD read = 0;
      if (ReadFile(f, b.data(), static_cast<DWORD>(b.size()), &read, nullptr)) p.got[index] = read;
      CloseHandle(f);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  return Now() - start;
}

double Reload() {
  host::ClearCalls();
  const double start = Now();
  host::ReachReloadSite(0);
  host::RunPass();
  return Now() - start;
}

bool Fail(const Folder& f, const char* what) {
  std::fprintf(stderr, "reload_bench: %s: %s\n", f.what, what);
  return false;
}

bool PlainLoadedEverything(const Folder& f, const Plain& p, const std::vector<std::vector<uint8_t>>& want) {
  for (int i = 0; i < f.files; ++i)
    if (p.got[i] != f.bytes || p.buffers[i] != want[i]) return Fail(f, "the plain read missed a file's bytes");
  return true;
}

// Exactly one running add-on per file, each holding that file's bytes.
bool ReloadLoadedEverything(const Folder& f, const std::vector<std::vector<uint8_t>>& want) {
  std::vector<int> seen(f.files, 0);
  std::vector<host::AddonRecord*> addons = host::ActiveAddons();
  if (static_cast<int>(addons.size()) != f.files) return Fail(f, "the reload did not start one script per file");
  for (host::AddonRecord* r : addons) {
    if (r->loadStatus != 0 || !r->codeBuffer) return Fail(f, "a running add-on has no code");
    int index;
    std::memcpy(&index, r->codeBuffer + kIndexAt, sizeof index);
    if (index < 0 || index >= f.files || seen[index]++) return Fail(f, "an add-on holds no file's bytes, or a file ran twice");
    if (std::memcmp(r->codeBuffer, want[index].data(), f.bytes) != 0) return Fail(f, "an add-on's code differs from its file");
    if (std::strncmp(r->name, FileName(index).c_str(), 7) != 0) return Fail(f, "an add-on has another file's name");
  }
  return true;
}

bool MeasureFolder(const Folder& f, double* ratio, double* reloadMs, double* plainMs) {
  host::ClearAddonFolder();
  std::vector<std::vector<uint8_t>> want;
  for (int i = 0; i < f.files; ++i) {
    want.push_back(FileBytes(i, f.bytes));
    if (!host::WriteFile("krix/" + FileName(i), want.back())) return Fail(f, "cannot write the folder");
  }
  Plain plain;
  plain.buffers.assign(f.files, std::vector<uint8_t>(f.bytes, 0));
  plain.got.assign(f.files, 0);

  for (int i = 0; i < kWarmupRuns; ++i) {
    Reload();
    PlainRead(plain);
  }
  std::vector<double> reload, read, ratios;
  for (int i = 0; i < f.runs; ++i) {
    reload.push_back(Reload());
    if (!ReloadLoadedEverything(f, want)) return false;
    for (auto& b : plain.buffers) std::fill(b.begin(), b.end(), 0);
    std::fill(plain.got.begin(), plain.got.end(), 0);
    read.push_back(PlainRead(plain));
    if (!PlainLoadedEverything(f, plain, want)) return false;
    ratios.push_back(reload.back() / read.back());
  }
  *reloadMs = Median(reload) * 1e3;
  *plainMs = Median(read) * 1e3;
  *ratio = Median(ratios);
  std::printf("# %s, ms per run, reload:", f.what);
  for (double t : reload) std::printf(" %.2f", t * 1e3);
  std::printf("\n# %s, ms per run, plain read:", f.what);
  for (double t : read) std::printf(" %.2f", t * 1e3);
  std::printf("\n");
  return true;
}

}  // namespace

int main() {
  if (!host::StartGame()) {
    std::fprintf(stderr, "reload_bench: KRIX.asi did not load\n");
    return 1;
  }
  host::SetRecordGroupCalls(false);
  host::SetCheckLinks(false);
  double ratios[2], reloadMs[2], plainMs[2];
  for (int f = 0; f < 2; ++f)
    if (!MeasureFolder(kFolders[f], &ratios[f], &reloadMs[f], &plainMs[f])) return 1;
  host::ClearAddonFolder();
  host::ReachReloadSite(0);
  for (int f = 0; f < 2; ++f)
    std::printf("# %s: reload %.2f ms, plain read %.2f ms (medians of %d runs each), goal <= %.2f\n",
                kFolders[f].what, reloadMs[f], plainMs[f], kFolders[f].runs, kFolders[f].goal);
  for (int f = 0; f < 2; ++f) std::printf("%s: %.4f\n", kFolders[f].name, ratios[f]);
  return 0;
}
