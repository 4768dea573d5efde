// What the parts of the stand-in game share among themselves, not with the scenarios:
// the build laid out, the host routines around the patch sites, the pieces each part
// puts behind the function stubs, and the byte access they all use.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "host_code.h"
#include "host_layout.h"

namespace host {

// The entry of kBuilds that Prepare laid out (build 0's until then).
const GameLayout& Build();
// The host's routines around the patch sites, written by Prepare.
const HostRoutines& Routines();
// True once LoadKrix was called, whatever it gave.
bool KrixLoadTried();

// Each part of the game puts its C++ recorders behind the stubs of its functions.
void AddVmTargets(HostTargets* t);       // host_vm.cpp: the step and the group handlers
void AddScriptTargets(HostTargets* t);   // host_scripts.cpp: reload trigger, detached routine
void AddPoolTargets(HostTargets* t);     // host_pools.cpp
void AddTextTargets(HostTargets* t);     // host_text.cpp: key search, the host's lookup
void AddFontTargets(HostTargets* t);     // host_fonts.cpp: font settings, print string

// Forgets every started host script (Prepare, once).
void ResetHostScripts();
// Removes every work folder made (at exit).
void RemoveWorkDirs();
// A path with the system's separators.
std::string WinPath(std::string path);

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline std::wstring Widen(const char* s) {
  std::wstring w;
  for (; s && *s; ++s) w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return w;
}

}  // namespace host
