// Lines for script authors on the Windows debug channel (OutputDebugStringA), which a
// player never sees and a debug viewer or the authors' runner shows.
//
// Only rare events are reported (a script held, a fault contained, a call refused, a
// file skipped, a limit reached), each at most once per script, offset and reason
// between two reloads, so a script held on the same command every pass writes one
// line, not one a pass, and an author who starts a new game sees it again. Nothing
// here is ever called on the per-command path.
//
// Line formats, read by tools (keep them stable):
//   KRIX: <script> +<offset>: <reason text>[ (<detail>)]
//   KRIX: <file>: <reason text>
//   KRIX: game code 0x<address>: <reason text>
// <offset> counts from the first byte of an add-on script's code; for one of the
// game's own scripts it is the ip, an offset into the game's script memory, written
// "@<ip>" instead of "+<offset>".
#pragma once
#include <cstdint>

namespace krix {

struct HostScriptRecord;

// X(name, text): every reason the library reports, in one list.
#define KRIX_DEBUG_REASONS(X)                                                      \
  X(kHeldNoCommand, "held: an opcode with no command")                             \
  X(kHeldReturnWithoutCall, "held: a return with no open call")                    \
  X(kHeldGosubStackFull, "held: the subroutine stack is full")                     \
  X(kHeldPastEnd, "held: ran past the end of its code")                            \
  X(kHeldCodeUnreadable, "held: its next command lies in memory that cannot be read") \
  X(kHeldLabelOutside, "held: a jump to a label outside its code")                 \
  X(kHeldCountPastEnd, "held: a count carries operands past the end of its code")  \
  X(kHeldNoMemory, "held: no memory for a script function call")                   \
  X(kHeldFrameLimit, "held: too many open script function calls")                  \
  X(kHeldHostScript, "held: the game's own scripts cannot use this command")       \
  X(kFaultContained, "fault contained: memory at the address cannot be reached")   \
  X(kCallRefusedTarget, "call refused: the address is not code that can run")      \
  X(kCallRefusedArguments, "call refused: too many arguments for the stack")       \
  X(kFileNameTooLong, "file skipped: its name is too long for a path")             \
  X(kFileOpenFailed, "file skipped: it cannot be opened")                          \
  X(kFileReadFailed, "file skipped: it cannot be read")                            \
  X(kFileEmpty, "file skipped: it is empty")                                       \
  X(kFileNoMemory, "file skipped: no memory for it")                               \
  X(kFileAddonLimit, "file skipped: as many add-on scripts are running as there can be") \
  X(kTextLinesNoMemory, "lines skipped: no memory for them")                      \
  X(kLoadRefusedNotABranch, "load refused: not a call or jump the library can replace") \
  X(kLoadRefusedUnwritable, "load refused: the code cannot be read or written")

enum class Reason : uint8_t {
#define KRIX_REASON_ENUM(name, text) name,
  KRIX_DEBUG_REASONS(KRIX_REASON_ENUM)
#undef KRIX_REASON_ENUM
};

const char* ReasonText(Reason reason);

// `ip` is the offset in script memory of the command the event is about.
void ReportScript(const HostScriptRecord* record, int32_t ip, Reason reason);
void ReportScript(const HostScriptRecord* record, int32_t ip, Reason reason, uint32_t detail);
void ReportFile(const char* file, Reason reason);
// The game's code at `address` (a load refused at start-up).
void ReportCode(uint32_t address, Reason reason);

// Forgets which events were reported: at every reload, and where unit tests start a
// case afresh.
void ResetDebugChannel();

}  // namespace krix
