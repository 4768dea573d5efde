#include "engine/loader.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/addon_list.h"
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
  r->codeBuffer = size > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(size)] : nullptr;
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

AddonScript* StartAddonFile(const char* path) {
  auto* r = new (std::nothrow) AddonScript;
  if (!r) return nullptr;
  LoadAddonScript(r, path);
  if (r->loadStatus) {
    ReleaseAddon(r);
    return nullptr;
  }
  AddAddon(r);
  return r;
}

static void LoadAddonFolder() {
  WIN32_FIND_DATAA found;
  std::memset(&found, 0, sizeof found);
  HANDLE search = FindFirstFileA(kAddonPattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    char path[kPathBufferSize];
    // A name that does not fit the path buffer whole is skipped: a cut name would
    // open some other file, or none.
    int n = std::snprintf(path, sizeof path, "%s%s", kAddonFolderPrefix, found.cFileName);
    if (n < 0 || n >= static_cast<int>(sizeof path)) continue;
    StartAddonFile(path);
  } while (FindNextFileA(search, &found));
  FindClose(search);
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
