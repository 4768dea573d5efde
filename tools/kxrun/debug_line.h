// Lines KRIX writes to the debug channel, read back into their parts:
//   KRIX: <script> +<offset>: <reason>[ (<detail>)]   an add-on script's event
//   KRIX: <script> @<ip>: <reason>[ (<detail>)]       one of the game's scripts
//   KRIX: <file>: <reason>                            a file's event
// The reason is kept as the library wrote it, so that a reason added to the library
// needs nothing here.
#pragma once
#include <cstdint>
#include <string>

namespace kxrun {

struct DebugLine {
  enum Kind { kScript, kFile, kOther } kind = kOther;
  std::string subject;  // script name or file path
  bool hostScript = false;
  int32_t offset = 0;   // +offset into the add-on's code, or the game script's @ip
  std::string reason;
  std::string detail;   // inside the trailing parentheses, or empty
  std::string text;     // the whole line
};

// False for a line that does not start with "KRIX: ".
bool ParseDebugLine(const std::string& line, DebugLine* out);

}  // namespace kxrun
