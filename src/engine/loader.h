// Loading add-on script files, and the hooks around two host routines.
#pragma once
#include <cstdint>

#include "engine/folder_search.h"
#include "engine/script_record.h"

namespace krix {

inline constexpr char kAddonFolderPrefix[] = "krix\\";
inline constexpr char kAddonPattern[] = "krix\\*.kx";

// The most add-on scripts that run at once. A real script needs a handful, a busy
// one a few hundred; a script that starts a copy of itself on every pass doubles
// their number each pass and would take all of the game's memory within a few dozen
// passes. Past the limit a start starts nothing (as if its file could not be
// loaded), and a reload loads the first files the folder lists, up to the limit.
inline constexpr int32_t kAddonRecordLimit = 10000;

AddonScript* LoadAddonScript(AddonScript* record, const char* path);
// Allocates, loads and starts one script file; returns the started record or null.
AddonScript* StartAddonFile(const char* path);

void ReloadAddonScripts();
uint32_t __cdecl DetachHook(uint32_t first, uint32_t second);

}  // namespace krix
