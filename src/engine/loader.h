// Loading add-on script files, and the hooks around two host routines.
#pragma once
#include <cstdint>

#include "engine/folder_search.h"
#include "engine/script_record.h"

namespace krix {

inline constexpr char kAddonFolderPrefix[] = "krix\\";
inline constexpr char kAddonPattern[] = "krix\\*.kx";

AddonScript* LoadAddonScript(AddonScript* record, const char* path);
// Allocates, loads and starts one script file; returns the started record or null.
AddonScript* StartAddonFile(const char* path);

void ReloadAddonScripts();
uint32_t __cdecl DetachHook(uint32_t first, uint32_t second);

}  // namespace krix
