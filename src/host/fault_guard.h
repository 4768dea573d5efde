// Memory accesses for scripts that stop, instead of crashing the game, when the
// address cannot be reached: unmapped, reserved, no-access, a guard page, the
// kernel's range, or a range that runs off the end of accessible memory.
//
// The accesses are plain instructions (inline below, and the fill and copy of
// guarded_access.S); nothing is checked before them, so they cost what an unguarded
// access costs. Each one is listed, with a recovery point, in a table the linker
// gathers. A vectored exception handler, installed once at start-up, acts only on a
// fault at one of those instructions: it resumes the code at the recovery point,
// which reports the failure to the caller. A guard page the access touched gets its
// guard back, so it stays a guard page (on a thread's stack, the guard is how the
// stack grows). Every other exception, the game's own and those of other plug-ins, is
// passed on untouched.
//
// The native-call unit registers its call the same way: a target whose first
// instruction cannot be fetched is resumed after the call, having run nothing.
//
// Without the handler installed (before start-up, or in a process that never installs
// it) a fault at these instructions is an ordinary fault.
#pragma once
#include <cstdint>

extern "C" {
uint32_t __fastcall krix_guarded_fill(uint32_t address, uint32_t value, uint32_t count);
uint32_t __cdecl krix_guarded_copy(uint32_t to, uint32_t from, uint32_t count);
}

namespace krix {

// Installs the handler; later calls do nothing. False when the system refused it.
bool InstallFaultGuard();
// Takes the handler out again: a load that is refused after the guard went in must
// not leave the system calling into a library that is about to be unmapped.
void RemoveFaultGuard();

// x86: adds { the instruction at local label 1, the recovery label } to the table,
// then goes back to .text (COFF has no section stack to pop). So GuardedLoad and
// GuardedStore are for the ordinary functions of a .cpp file, whose code is in .text;
// they are always inlined, so no out-of-line copy exists that the linker could drop
// while keeping its table entry.
#define KRIX_GUARD_SITE(recovery)                      \
  ".section .rdata$krix_guard_sites_m,\"dr\"\n\t"      \
  ".long 1b, " recovery "\n\t"                         \
  ".text\n\t"

// Reads 1, 2 or 4 bytes, zero-extended, with one instruction (movzbl, movzwl, movl)
// from the address in a register into a register; false (and *value untouched) when
// they cannot all be read.
__attribute__((always_inline)) static inline bool GuardedLoad(uint32_t address, uint32_t size, uint32_t* value) {
  uint32_t v;
  if (size == 1)
    asm goto("1: movzbl (%1), %0\n\t" KRIX_GUARD_SITE("%l[failed]") : "=r"(v) : "r"(address) : "memory" : failed);
  else if (size == 2)
    asm goto("1: movzwl (%1), %0\n\t" KRIX_GUARD_SITE("%l[failed]") : "=r"(v) : "r"(address) : "memory" : failed);
  else
    asm goto("1: movl (%1), %0\n\t" KRIX_GUARD_SITE("%l[failed]") : "=r"(v) : "r"(address) : "memory" : failed);
  *value = v;
  return true;
failed:
  return false;
}

// Writes the low 1, 2 or 4 bytes of value with one instruction (movb, movw, movl);
// false, with nothing written, when they cannot all be written: a store that faults,
// also one across a page boundary, writes no byte.
__attribute__((always_inline)) static inline bool GuardedStore(uint32_t address, uint32_t size, uint32_t value) {
  if (size == 1)
    asm goto("1: movb %b0, (%1)\n\t" KRIX_GUARD_SITE("%l[failed]") : : "q"(value), "r"(address) : "memory" : failed);
  else if (size == 2)
    asm goto("1: movw %w0, (%1)\n\t" KRIX_GUARD_SITE("%l[failed]") : : "r"(value), "r"(address) : "memory" : failed);
  else
    asm goto("1: movl %0, (%1)\n\t" KRIX_GUARD_SITE("%l[failed]") : : "r"(value), "r"(address) : "memory" : failed);
  return true;
failed:
  return false;
}

// The command step's fetch of an opcode word: what a plain 16-bit load costs, with no
// memory clobber (the operand tells the compiler which bytes are read), so that the
// step around it compiles as it would without the guard.
__attribute__((always_inline)) static inline bool GuardedFetch16(const uint8_t* p, uint32_t* value) {
  uint32_t v;
  asm goto("1: movzwl %1, %0\n\t" KRIX_GUARD_SITE("%l[failed]")
           : "=r"(v)
           : "m"(*reinterpret_cast<const uint16_t*>(p))
           :
           : failed);
  *value = v;
  return true;
failed:
  return false;
}

#undef KRIX_GUARD_SITE

// Fills count bytes with value; false, with nothing written, when any page of the
// range cannot be written (every page after the first is probed before the first byte
// is filled, and the first is stored to first).
inline bool GuardedFill(uint32_t address, uint8_t value, uint32_t count) {
  return krix_guarded_fill(address, value, count) == 0;
}

// Copies count bytes; returns how many were copied before a fault stopped it.
inline uint32_t GuardedCopy(uint32_t to, uint32_t from, uint32_t count) {
  return count - krix_guarded_copy(to, from, count);
}

}  // namespace krix
