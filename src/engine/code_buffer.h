// The buffer an add-on script's code lives in.
//
// A buffer holds the file's bytes, followed by a guard tail that the library owns, so
// that a script which runs off its last byte, or a command whose operands are cut off
// by the end of the file, meets the guard rather than whatever the heap holds next.
// The code's size is kept with the buffer: a jump or a count can be checked against
// it without a field in the record (whose 160 bytes are fixed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace krix {

// What follows the last byte of every code buffer. Two fill bytes read as opcode 32767,
// which has no command, so a script that runs off its end holds there. A command of
// the game's own cut off by the end reads its missing operands from the guard: each
// takes a single byte of it (the fill is a type with no value), so 64 bytes cover a
// cut-off value, as many operands as the game's parameter array holds, a name field
// and the next fetch.
inline constexpr uint32_t kCodeGuardBytes = 64;
inline constexpr uint8_t kCodeGuardFill = 0xFF;

// The size is kept in a header just before the code, 8 bytes so that the code stays
// aligned as the allocator's own blocks are.
inline constexpr uint32_t kCodeHeaderBytes = 8;

// What one buffer of `bytes` of code takes from the allocator, and where its block
// starts: memory accounting and tests see the buffer as one block.
constexpr uint64_t CodeBlockBytes(uint32_t bytes) { return uint64_t{kCodeHeaderBytes} + bytes + kCodeGuardBytes; }
inline const void* CodeBlockOf(const uint8_t* code) { return code - kCodeHeaderBytes; }

// Room for `bytes` of code plus the guard (already written); null when no memory.
uint8_t* AllocateCode(uint32_t bytes);
// Writes the guard after the buffer's code again (a buffer taken up once more).
void WriteCodeGuard(uint8_t* code);
// Accepts null.
void ReleaseCode(uint8_t* code);
// The number of code bytes the buffer was allocated for. Inline: an add-on's
// extended commands look at it on their way to the handler.
inline uint32_t CodeSize(const uint8_t* code) {
  uint32_t bytes;
  std::memcpy(&bytes, code - kCodeHeaderBytes, sizeof bytes);
  return bytes;
}

}  // namespace krix
