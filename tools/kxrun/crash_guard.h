// A game crash caught instead of ending kxrun: the pass runs under a handler that
// takes the machine's fault and comes back here with what it was.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace kxrun {

struct Crash {
  DWORD code;
  uintptr_t at;       // the faulting instruction
  uintptr_t address;  // the memory it reached for
  uintptr_t access;   // 0 read, 1 write, 8 execute
};

// Runs `pass(context)`; false with the crash filled in when it faulted. The frames it
// had are abandoned, not unwound.
bool RunGuarded(void (*pass)(void* context), void* context, Crash* crash);

// "reading 0x00000000", or "exception 0xC0000094".
std::string CrashWhat(const Crash& crash);

}  // namespace kxrun
