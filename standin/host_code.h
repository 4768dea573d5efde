// Machine code of the stand-in game: a jump stub at every host function address the
// plug-in calls, and small host routines around every place the plug-in patches, so
// that the game's own instructions are what the plug-in overwrites and what then
// leads into it.
//
// Host routines, each reached from C++ through a typed pointer:
//   command step   thiscall(record) -> result. push esi / call <host step> at the
//                  site / pop esi / ret. The host step is itself thiscall.
//   reload k       cdecl(). call HostReloadTrigger at site k.
//   detach         cdecl(a, b) -> result. push b, push a, call HostDetachedRoutine at
//                  the site, add esp 8.
//   print          cdecl(x, y, text). push text, y, x, call print string at the
//                  site, add esp 12.
//   text lookup    cdecl(object, key) -> text. ecx = object, push key, call the
//                  lookup entry (thiscall, callee pops).
// Every routine stores ESP right before its site instruction and right after the
// call (and the caller's clean-up), so a hook with the wrong convention shows up as
// before != after. The command step, which a command can reach again from inside
// itself, keeps ESP per nesting level and counts the steps that came back with
// another ESP itself. Every function stub stores ESP on entry, then jumps to its C++
// recorder.
#pragma once
#include <cstdint>

#include "host_layout.h"

namespace host {

enum SiteId { kSiteStep, kSiteReload0, kSiteReload1, kSiteReload2, kSiteDetach, kSitePrint, kSiteTextCall, kSiteCount };

struct SiteEsp {
  uint32_t before;
  uint32_t after;
};
extern volatile SiteEsp gSiteEsp[kSiteCount];  // kSiteStep unused: see gStepImbalances

// The command step's check: ESP before its call, per nesting level (a power of two;
// deeper levels share slots), and the count of steps that came back unbalanced.
inline constexpr uint8_t kStepLevels = 64;
extern volatile uint32_t gStepDepth;
extern volatile uint32_t gStepEsp[kStepLevels];
extern volatile uint32_t gStepImbalances;

// Host functions that get a stub (ESP on entry recorded per function).
enum HostFnId {
  kFnHostStep,
  kFnGroup0,  // ... kFnGroup0 + 14
  kFnReloadTrigger = kFnGroup0 + 15,
  kFnDetachedRoutine,
  kFnPoolGetAt0,  // + pool
  kFnPoolGetIndex0 = kFnPoolGetAt0 + 3,
  kFnKeySearch = kFnPoolGetIndex0 + 3,
  kFnFontScale,
  kFnFontSettingA,
  kFnFontSettingB,
  kFnPrintString,
  kFnCount
};
extern volatile uint32_t gEntryEsp[kFnCount];

struct HostTargets {
  const void* fn[kFnCount];  // the C++ recorder behind each stub
  const void* textLookup;    // the host's own lookup, behind the entry's jump
};

using StepRoutine = uint32_t(__thiscall*)(HostRecord* record);
using ReloadRoutine = void(__cdecl*)();
using DetachRoutine = uint32_t(__cdecl*)(uint32_t first, uint32_t second);
using PrintRoutine = void(__cdecl*)(float x, float y, const wchar_t* text);
using TextCallRoutine = const wchar_t*(__cdecl*)(void* object, const char* key);

struct HostRoutines {
  StepRoutine step;
  ReloadRoutine reload[3];
  DetachRoutine detach;
  PrintRoutine print;
  TextCallRoutine textCall;
};

// Writes all stubs and routines for `layout`, then makes their pages execute-read.
HostRoutines EmitHostCode(const GameLayout& layout, const HostTargets& targets);

// Every address at which EmitHostCode wrote something that a patch may overwrite.
struct PatchSite {
  const char* what;
  uintptr_t site;
  bool jump;  // E9 over the entry (text lookup) rather than E8 at a call
};
int PatchSites(const GameLayout& layout, PatchSite out[7]);

}  // namespace host
