// Functions of the stand-in game that add-on scripts may call by address, for
// authors who try native calls (call_function and its kin) without the game. Each
// records its call as Fn::Native: name, arguments and result. docs/kxrun.md lists
// them for authors, and a test holds that list to this table.
//
// The scenarios do not place them: a scenario owns every host address it uses.
#pragma once
#include <cstdint>

namespace host {

struct NativeFunction {
  uintptr_t address;
  const char* name;
  const char* signature;  // as an author reads it
};
inline constexpr NativeFunction kNatives[] = {
    {0x00401000, "echo", "int __cdecl echo(int a): returns a"},
    {0x00402000, "counter", "int __cdecl counter(void): returns how often it was called, this call included"},
    {0x00403000, "object_echo", "int __thiscall object_echo(void* object, int a): returns a; removes its argument"},
    {0x00404000, "half", "float __cdecl half(float x): returns x / 2"},
    {0x005A0000, "award", "int __cdecl award(int points, int bonus): returns points * 10 + bonus"},
};

// Puts every function above at its address (after Prepare).
void PlaceNatives();
// The native at `address`, or null.
const NativeFunction* NativeAt(uintptr_t address);

}  // namespace host
