/*
 * Places header, code and guard in one block and hands out the code's address, from which the
 * other functions find the size and the block's start.
 */
#include "engine/code_buffer.h"

#include <cstring>

#include "engine/allocation.h"

namespace krix {

uint8_t* AllocateCode(uint32_t bytes) {
  const uint64_t total = CodeBlockBytes(bytes);
  // With a 32-bit size_t, 0xFFFFFFFF bytes plus the 72 extra would wrap to a 71-byte block.
  if (total > SIZE_MAX) return nullptr;
  auto* block = static_cast<uint8_t*>(Allocate(static_cast<size_t>(total)));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  uint8_t* code = block + kCodeHeaderBytes;
  WriteCodeGuard(code);
  return code;
}

void WriteCodeGuard(uint8_t* code) { std::memset(code + CodeSize(code), kCodeGuardFill, kCodeGuardBytes); }

void ReleaseCode(uint8_t* code) {
  if (code) Release(code - kCodeHeaderBytes);
}

}  // namespace krix
