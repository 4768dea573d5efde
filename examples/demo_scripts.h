// The add-on scripts bundled with the demo, built with the bytecode builder.
//
// They run in the demo's stand-in game (build 0) and rely on what it offers:
//   host opcodes 0 nop, 1 wait, 4 set, 8 add, 10 test_eq (see standin/host_sim.h);
//   a host function at kAwardFunction: int __cdecl award(int points, int bonus),
//   returning points * 10 + bonus.
// Globals they use (byte offsets into script memory):
//   0 visits counted, 4 helper's square, 8 award result, 12 key seen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace examples {

inline constexpr uintptr_t kAwardFunction = 0x5A0000;
inline constexpr uint8_t kDemoKey = 'K';

struct DemoScript {
  std::string file;  // under krix\ ; a name not ending in .kx is only started by another script
  std::vector<uint8_t> code;
  std::string error;  // empty when the builder accepted the script
};

std::vector<DemoScript> DemoScripts();

}  // namespace examples
