/*
 * Each native computes its result and passes it with its arguments to Note for the call record,
 * while PlaceNatives puts them at the addresses in kNatives, the table NativeAt searches.
 */
#include "natives.h"

#include <cstring>

#include "host_sim.h"

namespace host {

namespace {

void Note(const char* name, int argCount, const uint32_t* args, uint32_t result) {
  Call c{Fn::Native};
  c.name = name;
  c.argCount = argCount;
  // Call::a holds five values, so further arguments are dropped though argCount still counts them.
  for (int i = 0; i < argCount && i < 5; ++i) c.a[i] = args[i];
  c.result = result;
  RecordCall(std::move(c));
}

// Copies the bit pattern instead of converting: 1.5f gives 0x3FC00000, not 1.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

int __cdecl Echo(int a) {
  uint32_t args[] = {static_cast<uint32_t>(a)};
  Note("echo", 1, args, static_cast<uint32_t>(a));
  return a;
}

int __cdecl Counter() {
  // Lasts for the whole process, so ClearCalls does not restart the count.
  static int calls = 0;
  ++calls;
  Note("counter", 0, nullptr, static_cast<uint32_t>(calls));
  return calls;
}

int __thiscall ObjectEcho(void* object, int a) {
  // The object arrives in ECX but is recorded as a[0], ahead of a.
  uint32_t args[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)), static_cast<uint32_t>(a)};
  Note("object_echo", 2, args, static_cast<uint32_t>(a));
  return a;
}

float __cdecl Half(float x) {
  float r = x / 2;
  uint32_t args[] = {Bits(x)};
  Note("half", 1, args, Bits(r));
  return r;
}

int __cdecl Award(int points, int bonus) {
  int r = points * 10 + bonus;
  uint32_t args[] = {static_cast<uint32_t>(points), static_cast<uint32_t>(bonus)};
  Note("award", 2, args, static_cast<uint32_t>(r));
  return r;
}

}  // namespace

void PlaceNatives() {
  // Keep the order of kNatives: the assert below compares only counts, so swapped entries would
  // still compile.
  const void* targets[] = {reinterpret_cast<const void*>(&Echo), reinterpret_cast<const void*>(&Counter),
                           reinterpret_cast<const void*>(&ObjectEcho), reinterpret_cast<const void*>(&Half),
                           reinterpret_cast<const void*>(&Award)};
  static_assert(sizeof targets / sizeof targets[0] == sizeof kNatives / sizeof kNatives[0]);
  for (size_t i = 0; i < sizeof kNatives / sizeof kNatives[0]; ++i) PlaceHostFunction(kNatives[i].address, targets[i]);
}

const NativeFunction* NativeAt(uintptr_t address) {
  for (const NativeFunction& n : kNatives)
    if (n.address == address) return &n;
  return nullptr;
}

}  // namespace host
