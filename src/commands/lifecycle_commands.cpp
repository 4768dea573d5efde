// end_this_script, end_script_named, start_addon_script, get_this_script_record,
// get_script_record_named.
#include <cstring>

#include "commands/command_table.h"
#include "engine/addon_list.h"
#include "engine/loader.h"
#include "engine/names.h"
#include "engine/operands.h"
#include "engine/retirement.h"

namespace krix {

// The 8 raw bytes of a name field at ip; steps over them.
static const char* TakeNameField(HostScriptRecord* r) {
  const char* name = reinterpret_cast<const char*>(CodeAt(r->ip));
  Advance(r, kNameSize);
  return name;
}

// A host script has no add-on record to end: the command does nothing for it, so no
// host record is released and AddonList is left alone.
uint32_t EndThisScript(HostScriptRecord* r) {
  AddonScript* self = AsAddon(r);
  if (!self) return 0;
  EndAddon(self, self);
  return 1;
}

uint32_t EndScriptNamed(HostScriptRecord* r) {
  AddonScript* target = FindAddonByName(TakeNameField(r));
  if (!target) return 0;
  bool self = target == r;
  EndAddon(r, target);
  return self ? 1 : 0;
}

// Arguments go into the new record's 18 local slots in list order; values past the
// 18th are read (so the caller stays on its command boundaries) and dropped. When
// the record cannot be allocated the start fails like a missing file.
uint32_t StartAddonScript(HostScriptRecord* r) {
  // The folder prefix, then the name field up to its first NUL: all 8 bytes when it
  // has none, which is how a name of 8 characters reaches the file system.
  char path[sizeof kAddonFolderPrefix + kNameSize];
  const char* name = TakeNameField(r);
  const size_t prefix = sizeof kAddonFolderPrefix - 1;
  std::memcpy(path, kAddonFolderPrefix, prefix);
  const size_t n = strnlen(name, kNameSize);
  std::memcpy(path + prefix, name, n);
  path[prefix + n] = 0;
  AddonScript* started = StartAddonFile(path);
  if (!started) {
    SkipArgumentList(r);
    return 0;
  }
  uint32_t* slots = started->LocalSlots();
  for (int k = 0; ListGoesOn(r); ++k) {
    CollectParams(r, 1);
    if (k < kLocalSlots) slots[k] = ParamArray[0];
  }
  EndArgumentList(r);
  return 0;
}

uint32_t GetThisScriptRecord(HostScriptRecord* r) {
  ParamArray[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r));
  StoreParams(r, 1);
  return 0;
}

// Add-on records win over host records of the same name; all 128 host slots are
// compared, running or not.
uint32_t GetScriptRecordNamed(HostScriptRecord* r) {
  const char* name = TakeNameField(r);
  uintptr_t found = reinterpret_cast<uintptr_t>(FindAddonByName(name));
  const auto* hostRecords = reinterpret_cast<const HostScriptRecord*>(HostScriptArray);
  for (int i = 0; !found && i < kHostScriptSlots; ++i) {
    if (NamesEqual(hostRecords[i].name, name, kNameSize)) found = reinterpret_cast<uintptr_t>(&hostRecords[i]);
  }
  ParamArray[0] = static_cast<uint32_t>(found);
  StoreParams(r, 1);
  return 0;
}

}  // namespace krix
