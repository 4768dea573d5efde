#include "engine/loader.h"

#include <cstdio>
#include <cstring>

#include "engine/addon_list.h"
#include "engine/allocation.h"
#include "engine/code_buffer.h"
#include "engine/debug_channel.h"
#include "engine/folder_search.h"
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

static uint32_t ReadCode(AddonScript* r, std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return kLoadSeekFailed;
  long size = std::ftell(f);
  if (size == 0) return kLoadEmpty;
  if (std::fseek(f, 0, SEEK_SET) != 0) return kLoadSeekFailed;
  // A failing position query reports -1; no buffer of that size can exist.
  r->codeBuffer = size > 0 && static_cast<unsigned long>(size) <= 0xFFFFFFFFul - kCodeGuardBytes
                      ? AllocateCode(static_cast<uint32_t>(size))
                      : nullptr;
  if (!r->codeBuffer) return kLoadNoMemory;
  r->host133 = 0;
  r->baseOffset = static_cast<int32_t>(reinterpret_cast<uintptr_t>(r->codeBuffer) -
                                       reinterpret_cast<uintptr_t>(ScriptSpace));
  r->ip = r->baseOffset;
  if (std::fread(r->codeBuffer, 1, static_cast<size_t>(size), f) == 0) {
    if (std::ferror(f)) return kLoadReadFailed;
    if (std::feof(f)) return kLoadNothingRead;
  }
  return 0;
}

AddonScript* LoadAddonScript(AddonScript* r, const char* path) {
  InitScriptRecord(r);
  r->loadStatus = 0;
  r->codeBuffer = nullptr;
  r->isAddon = 1;
  r->callFrames = nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    r->loadStatus = kLoadOpenFailed;
    return r;
  }
  uint32_t status = ReadCode(r, f);
  if (std::fclose(f) != 0 && status == 0) status = kLoadReadFailed;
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

AddonScript* StartAddonFile(const char* path) {
  auto* r = AllocateObject<AddonScript>();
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
// would write stale pointers into them.
void ReloadAddonScripts() {
  DetachAllAddons();
  HostReloadTrigger();
  FreeAllAddons();
  LoadAddonFolder();
}

uint32_t __cdecl DetachHook(uint32_t first, uint32_t second) {
  DetachAllAddons();
  HostDetachedRoutine(first, second);
  AttachAllAddons();
  return 0;
}

}  // namespace krix
