// What the library calls in the host, typed with the host's exact calling conventions.
// Methods get their object in ECX and pop their own stack arguments (__thiscall);
// plain functions leave argument removal to the caller (__cdecl).
#pragma once
#include <cstdint>

namespace krix {

struct HostScriptRecord;

// The host handles opcodes 0-1499 itself, in groups of 100.
inline constexpr int kHostGroupCount = 15;
// The host's element pools the library converts and searches.
inline constexpr int kPoolCount = 3;

// Runs one opcode of a group of 100 for `record`; returns the handler result.
using GroupHandlerFn = uint32_t(__thiscall*)(HostScriptRecord* record, uint32_t opcode);
// Reloads the host's scripts; no arguments, result ignored.
using HostReloadTriggerFn = uint32_t(__cdecl*)();
// Two stack arguments, removed by the caller.
using HostDetachedRoutineFn = uint32_t(__cdecl*)(uint32_t first, uint32_t second);
// Pool conversions: `this` = pool, one argument, result passed on unchanged.
using PoolGetAtFn = uint32_t(__thiscall*)(void* pool, uint32_t handle);
using PoolGetIndexFn = uint32_t(__thiscall*)(void* pool, uint32_t element);
// Binary search in a key table; returns an entry whose first word is its text, or null.
using HostKeySearchFn = void*(__thiscall*)(void* table, const char* key, void* entries,
                                          int32_t low, int32_t high);
// Font and print services: stack arguments, caller cleans.
using FontScaleFn = void(__cdecl*)(float x, float y);
using FontSettingAFn = void(__cdecl*)(int32_t value);
using FontSettingBFn = void(__cdecl*)();
using PrintStringFn = void(__cdecl*)(float x, float y, const wchar_t* text);

}  // namespace krix
