// The one place that writes a call or a jump into code: the stand-in's stubs and site
// routines, the functions it places for scripts, and its VirtualProtect recorder all
// write E8/E9 rel32 through it, and the scenarios read patches back with the same
// arithmetic.
#pragma once
#include <cstdint>

namespace host {

inline constexpr uint8_t kCallOpcode = 0xE8;
inline constexpr uint8_t kJumpOpcode = 0xE9;
inline constexpr int kBranchSize = 5;

// The 5 bytes of a branch standing at `site` to `target`, into `out` (which may be
// `site` itself when that is writable, or a buffer the caller copies from).
void EncodeBranch(uint8_t* out, uintptr_t site, uint8_t opcode, uintptr_t target);

}  // namespace host
