// One run of the stand-in game: lays out the build, writes the inputs into the
// game's folders, loads KRIX.asi, reloads, runs the passes and watches every command
// the game steps, so that the report can tell what each script did.
#pragma once
#include "inputs.h"
#include "options.h"
#include "report.h"

namespace host {
struct HostRecord;
}

namespace kxrun {

// Sees the run as it goes (the debug adapter): each command before it runs, each
// event as the report gets it, the start of each pass. May block in any of them.
class SessionWatch {
 public:
  virtual void Command(host::HostRecord* record, const CodeFile* file, int64_t offset) = 0;
  virtual void Reported(const Event& event) = 0;
  virtual void PassStarts(int pass) = 0;

 protected:
  ~SessionWatch() = default;
};

// Runs once per process (the stand-in game is laid out once). Returns false with a
// message when the game cannot be set up (nothing was run).
bool RunSession(const Options& options, const Inputs& inputs, Report* report, std::string* error,
                SessionWatch* watch = nullptr);

}  // namespace kxrun
