// Watching VirtualProtect: the system function's entry jumps to a recorder that does
// the same work through the native call beneath it, so that whoever resolves
// VirtualProtect (our own calls and the plug-in's imports) is seen.
#include <windows.h>

#include <cstring>

#include "branch_writer.h"
#include "host_sim.h"

namespace host {

namespace {

using NtProtectFn = LONG(NTAPI*)(HANDLE, void**, SIZE_T*, ULONG, ULONG*);
NtProtectFn ntProtect = nullptr;
bool recordingProtect = false;
std::vector<ProtectCall> protectCalls;

LONG Protect(void* address, SIZE_T size, ULONG protect, ULONG* old) {
  void* a = address;
  SIZE_T n = size;
  return ntProtect(GetCurrentProcess(), &a, &n, protect, old);
}

BOOL WINAPI RecordingVirtualProtect(void* address, SIZE_T size, DWORD protect, DWORD* old) {
  ProtectCall call{reinterpret_cast<uintptr_t>(address), static_cast<uint32_t>(size), protect, 0, {}};
  if (recordingProtect && call.address >= kImageFirst && call.address + 5 <= kImageEnd)
    std::memcpy(call.bytes, address, 5);
  ULONG previous = 0;
  LONG status = Protect(address, size, protect, &previous);
  if (old) *old = previous;
  call.oldProtect = previous;
  if (recordingProtect) protectCalls.push_back(call);
  return status >= 0;
}

// The entry is opened through the native call, not VirtualProtect itself: once the
// jump stands, VirtualProtect is the recorder.
void HookVirtualProtect() {
  if (ntProtect) return;
  ntProtect = reinterpret_cast<NtProtectFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtProtectVirtualMemory")));
  auto* entry = reinterpret_cast<uint8_t*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "VirtualProtect"));
  ULONG old = 0;
  Protect(entry, kBranchSize, PAGE_EXECUTE_READWRITE, &old);
  EncodeBranch(entry, reinterpret_cast<uintptr_t>(entry), kJumpOpcode,
               reinterpret_cast<uintptr_t>(&RecordingVirtualProtect));
  Protect(entry, kBranchSize, old, &old);
  FlushInstructionCache(GetCurrentProcess(), entry, kBranchSize);
}

}  // namespace

void RecordProtect(bool on) {
  HookVirtualProtect();
  if (on) protectCalls.clear();
  recordingProtect = on;
}

const std::vector<ProtectCall>& ProtectCalls() { return protectCalls; }

}  // namespace host
