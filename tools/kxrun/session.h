// One run of the stand-in game: lays out the build, writes the inputs into the
// game's folders, loads KRIX.asi, reloads, runs the passes and watches every command
// the game steps, so that the report can tell what each script did.
#pragma once
#include "inputs.h"
#include "options.h"
#include "report.h"

namespace kxrun {

// Runs once per process (the stand-in game is laid out once). Returns false with a
// message when the game cannot be set up (nothing was run).
bool RunSession(const Options& options, const Inputs& inputs, Report* report, std::string* error);

}  // namespace kxrun
