// Memory accesses for scripts that stop, instead of crashing the game, when the
// address cannot be reached: unmapped, reserved, no-access, a guard page, the
// kernel's range, or a range that runs off the end of accessible memory.
//
// The accesses are plain instructions in guarded_access.S; nothing is checked before
// them, so they cost what an unguarded access costs. A vectored exception handler,
// installed once at start-up, acts only on a fault at one of those instructions: it
// resumes the routine at its recovery point, which reports the failure to the caller.
// A guard page the access touched gets its guard back, so it stays a guard page (on a
// thread's stack, the guard is how the stack grows). Every other exception, the
// game's own and those of other plug-ins, is passed on untouched.
//
// Without the handler installed (before start-up, or in a process that never installs
// it) a fault in these routines is an ordinary fault.
#pragma once
#include <cstdint>

extern "C" {
uint64_t __cdecl krix_guarded_load8(uint32_t address);
uint64_t __cdecl krix_guarded_load16(uint32_t address);
uint64_t __cdecl krix_guarded_load32(uint32_t address);
uint32_t __cdecl krix_guarded_store8(uint32_t address, uint32_t value);
uint32_t __cdecl krix_guarded_store16(uint32_t address, uint32_t value);
uint32_t __cdecl krix_guarded_store32(uint32_t address, uint32_t value);
uint32_t __cdecl krix_guarded_fill(uint32_t address, uint32_t value, uint32_t count);
uint32_t __cdecl krix_guarded_copy(uint32_t to, uint32_t from, uint32_t count);
}

namespace krix {

// Installs the handler; later calls do nothing. False when the system refused it.
bool InstallFaultGuard();

// Reads 1, 2 or 4 bytes, zero-extended; false (and *value untouched) when they cannot
// all be read.
inline bool GuardedLoad(uint32_t address, uint32_t size, uint32_t* value) {
  const uint64_t r = size == 1 ? krix_guarded_load8(address)
                     : size == 2 ? krix_guarded_load16(address)
                                 : krix_guarded_load32(address);
  if (r >> 32) return false;
  *value = static_cast<uint32_t>(r);
  return true;
}

// Writes the low 1, 2 or 4 bytes of value; false, with nothing written, when they
// cannot all be written.
inline bool GuardedStore(uint32_t address, uint32_t size, uint32_t value) {
  const uint32_t failed = size == 1   ? krix_guarded_store8(address, value)
                          : size == 2 ? krix_guarded_store16(address, value)
                                      : krix_guarded_store32(address, value);
  return failed == 0;
}

// Fills count bytes with value; false, with nothing written, when any page of the
// range cannot be written (checked by a probe of every page before the first byte is
// filled).
inline bool GuardedFill(uint32_t address, uint8_t value, uint32_t count) {
  return krix_guarded_fill(address, value, count) == 0;
}

// Copies count bytes; returns how many were copied before a fault stopped it.
inline uint32_t GuardedCopy(uint32_t to, uint32_t from, uint32_t count) {
  return count - krix_guarded_copy(to, from, count);
}

}  // namespace krix
