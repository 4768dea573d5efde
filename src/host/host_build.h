// Which build of the game executable we are loaded into.
#pragma once
#include <cstdint>

#include "host/build_layout.h"

namespace krix {

// An index into kBuilds, or -1 for any other executable.
extern int32_t HostBuild;

// The host's screen record (width at +12, height at +16); null outside a known build.
struct HostScreenRecord;
extern HostScreenRecord* ScreenRecord;

// Maps an identification word to a build number.
int32_t BuildFromIdentification(uint32_t word);

// Reads the identification word at `address` without faulting: a page that is not
// committed and readable yields build -1.
int32_t DetectHostBuildAt(uintptr_t address);

void DetectHostBuild();
void BindScreenRecord();

inline bool IsKnownBuild() { return HostBuild >= 0 && HostBuild < kBuildCount; }

// The running build's addresses; null outside a known build.
inline const BuildLayout* RunningBuild() { return IsKnownBuild() ? &kBuilds[HostBuild] : nullptr; }

}  // namespace krix
