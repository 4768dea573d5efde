#include "engine/loader.h"

#include <windows.h>

#include <cstring>

#include "engine/addon_list.h"
#include "engine/allocation.h"
#include "engine/code_buffer.h"
#include "engine/code_pool.h"
#include "engine/debug_channel.h"
#include "engine/folder_search.h"
#include "engine/retirement.h"
#include "engine/script_space.h"

namespace krix {

// The record's name: the first 7 characters after the path's last backslash.
static void NameFromPath(AddonScript* r, const char* path) {
  const char* base = std::strrchr(path, '\\');
  base = base ? base + 1 : path;
  std::memset(r->name, 0, kNameSize);
  std::strncpy(r->name, base, kNameSize);
  r->name[kNameSize - 1] = 0;
}

// Reads up to `size` bytes and returns how many came; a read that fails after the
// first bytes ends it as the end of the file would.
static uint32_t ReadAll(HANDLE f, uint8_t* to, uint32_t size, bool* failed) {
  uint32_t got = 0;
  *failed = false;
  while (got < size) {
    DWORD n = 0;
    if (!ReadFile(f, to + got, size - got, &n, nullptr)) {
      *failed = true;
      break;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The whole file straight into its code buffer with the system's own reads (one for
// a file that does not change meanwhile): the C library's buffered stream adds calls
// and a copy of its own per file, which a reload of a large folder pays many times.
static uint32_t ReadCode(AddonScript* r, HANDLE f) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f, &size)) return kLoadSeekFailed;
  if (size.QuadPart == 0) return kLoadEmpty;
  // No buffer of more than the address space can exist.
  if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > 0xFFFFFFFFull - kCodeGuardBytes - kCodeHeaderBytes)
    return kLoadNoMemory;
  const auto bytes = static_cast<uint32_t>(size.QuadPart);
  r->codeBuffer = TakeCode(bytes);
  if (!r->codeBuffer) return kLoadNoMemory;
  r->baseOffset = static_cast<int32_t>(reinterpret_cast<uintptr_t>(r->codeBuffer) -
                                       reinterpret_cast<uintptr_t>(ScriptSpace));
  r->ip = r->baseOffset;
  bool failed;
  const uint32_t got = ReadAll(f, r->codeBuffer, bytes, &failed);
  if (got == 0) return failed ? kLoadReadFailed : kLoadNothingRead;
  // A file cut short since its size was taken: what was not read must not be some
  // earlier script's code from a buffer used again, so it reads as the guard does.
  if (got < bytes) std::memset(r->codeBuffer + got, kCodeGuardFill, bytes - got);
  return 0;
}

AddonScript* LoadAddonScript(AddonScript* r, const char* path) {
  InitScriptRecord(r);
  r->loadStatus = 0;
  r->codeBuffer = nullptr;
  r->isAddon = 1;
  r->callFrames = nullptr;
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    r->loadStatus = kLoadOpenFailed;
    return r;
  }
  uint32_t status = ReadCode(r, f);
  if (!CloseHandle(f) && status == 0) status = kLoadReadFailed;
  r->loadStatus = status;
  if (status) return r;
  NameFromPath(r, path);
  r->nextAddon = nullptr;
  r->prevAddon = nullptr;
  return r;
}

// The status bit that says most about why a file did not load.
static Reason SkipReason(uint32_t status) {
  if (status & kLoadOpenFailed) return Reason::kFileOpenFailed;
  if (status & kLoadNoMemory) return Reason::kFileNoMemory;
  if (status & kLoadEmpty) return Reason::kFileEmpty;
  return Reason::kFileReadFailed;
}

// The limit is said once between two reloads, not once per file it keeps out: a
// folder far past it would otherwise fill the debug channel.
static bool limitReported = false;

static AddonScript* AllocateRecord() {
  auto* r = AllocateObject<AddonScript>();
  if (!r && KeptCodeCount()) {
    ReleaseKeptCode();
    r = AllocateObject<AddonScript>();
  }
  return r;
}

AddonScript* StartAddonFile(const char* path) {
  if (AddonCount >= kAddonRecordLimit) {
    if (!limitReported) ReportFile(path, Reason::kFileAddonLimit);
    limitReported = true;
    return nullptr;
  }
  AddonScript* r = AllocateRecord();
  if (!r) {
    ReportFile(path, Reason::kFileNoMemory);
    return nullptr;
  }
  LoadAddonScript(r, path);
  if (r->loadStatus) {
    ReportFile(path, SkipReason(r->loadStatus));
    ReleaseAddon(r);
    return nullptr;
  }
  AddAddon(r);
  return r;
}

static void LoadAddonFolder() {
  ForEachFileIn(kAddonFolderPrefix, kAddonPattern, [](const char* path, uint64_t, void*) { StartAddonFile(path); },
                nullptr);
}

// The add-ons are taken out of ActiveList before the host's reload runs, while their
// links are still the ones the host gave them: that routine may rebuild the list and
// re-initialise the host's own records, after which unlinking through the old links
// would write stale pointers into them. The old records keep their code until their
// release, so the new ones take the buffers of the reload before (released since),
// and what this reload did not take goes back to the heap.
void ReloadAddonScripts() {
  DetachAllAddons();
  HostReloadTrigger();
  FreeAllAddons();
  // A new game: what was said of the last one's scripts is said again.
  ResetDebugChannel();
  limitReported = false;
  LoadAddonFolder();
  ReleaseKeptCode();
}

uint32_t __cdecl DetachHook(uint32_t first, uint32_t second) {
  DetachAllAddons();
  HostDetachedRoutine(first, second);
  AttachAllAddons();
  return 0;
}

}  // namespace krix
