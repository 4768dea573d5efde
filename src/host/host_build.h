// Which build of the game executable we are loaded into.
#pragma once
#include <cstdint>

namespace krix {

// 0 or 1 for the two supported builds, -1 for any other executable.
extern int32_t HostBuild;

// The host's screen record (width at +12, height at +16); null outside builds 0 and 1.
struct HostScreenRecord;
extern HostScreenRecord* ScreenRecord;

inline constexpr uintptr_t kIdentificationAddress = 0x6E0138;
inline constexpr uint32_t kIdentBuild0 = 0x6375B0;
inline constexpr uint32_t kIdentBuild1 = 0x637600;
inline constexpr uintptr_t kScreenRecordAddress = 0x9B48D8;

// Maps an identification word to a build number.
int32_t BuildFromIdentification(uint32_t word);

// Reads the identification word at `address` without faulting: a page that is not
// committed and readable yields build -1.
int32_t DetectHostBuildAt(uintptr_t address);

void DetectHostBuild();
void BindScreenRecord();

// True for the two builds whose addresses the library knows.
inline bool IsKnownBuild() { return HostBuild == 0 || HostBuild == 1; }

}  // namespace krix
