/*
 * These pointers stay null until BindScriptAddresses casts one build's address words into them,
 * which StartLibrary does before it writes any patch.
 */
#include "engine/script_space.h"

namespace krix {

uint8_t* ScriptSpace = nullptr;
uint32_t* ParamArray = nullptr;
HostScriptRecord** ActiveListHead = nullptr;
uint8_t* HostScriptArray = nullptr;
HostReloadTriggerFn HostReloadTrigger = nullptr;
HostDetachedRoutineFn HostDetachedRoutine = nullptr;

template <typename T>
static T At(uint32_t address) {
  // Widened to pointer size first, since the layout keeps addresses as 32-bit words.
  return reinterpret_cast<T>(static_cast<uintptr_t>(address));
}

void BindScriptAddresses(const BuildLayout& b) {
  ScriptSpace = At<uint8_t*>(b.scriptSpace);
  ParamArray = At<uint32_t*>(b.paramArray);
  HostReloadTrigger = At<HostReloadTriggerFn>(b.reloadTrigger);
  HostDetachedRoutine = At<HostDetachedRoutineFn>(b.detachedRoutine);
  // Holds the variable's address (0x975338 in the first build), so a changed head is seen without
  // rebinding.
  ActiveListHead = At<HostScriptRecord**>(b.activeListHead);
  HostScriptArray = At<uint8_t*>(b.hostScriptArray);
}

}  // namespace krix
