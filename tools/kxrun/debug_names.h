// The names a compiled script's source gives its variables and functions, with the
// code each one covers: what a debugger shows in place of slots and offsets. They
// come from the compiler directly (a .krs input) or from the '#' lines of the map
// beside a compiled script.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxrun {

struct VariableSpan {
  std::string name;
  std::string function;  // empty: the script's body
  int slot = -1;         // a local slot, or -1 for a global
  int global = -1;       // a global's byte offset, or -1 for a local
  uint32_t from = 0, to = 0;  // code offsets [from, to)
};

struct FunctionSpan {
  std::string name;
  uint32_t from = 0, to = 0;
};

struct DebugNames {
  std::vector<VariableSpan> variables;
  std::vector<FunctionSpan> functions;
};

// Takes the '#var NAME SLOT|gOFFSET FROM TO FUNCTION' and '#function NAME FROM TO'
// lines out of a map; `rest` keeps every other line, for the line-map reader. False
// with the line at fault for a name line that cannot be read.
bool SplitMapNames(std::string_view map, std::string* rest, DebugNames* names, std::string* error);

// The variables whose code holds `offset`; where two share a name, the one of the
// smaller span (the inner block) alone.
std::vector<const VariableSpan*> VisibleAt(const DebugNames& names, uint32_t offset);
// The innermost function whose code holds `offset`, or null (the script's body).
const FunctionSpan* FunctionAt(const DebugNames& names, uint32_t offset);

// The name in sight at `offset` for local slot `slot`, or for the global at byte
// `global`; empty where none is.
std::string LocalNameAt(const DebugNames& names, int slot, uint32_t offset);
std::string GlobalNameAt(const DebugNames& names, int global, uint32_t offset);

// The name a pass's change of local slot `slot` is told by, the script standing at
// `standsAt` after it (-1: nowhere, as once it ended): the one in sight in the code
// just before, where the pass's last command ran (a wait that closes a block leaves
// its script at the block's end), else the one name every variable of the slot has.
// A slot that several variables share in turn, none of them in sight, stays unnamed
// rather than guessed.
std::string LocalNameAfter(const DebugNames& names, int slot, int64_t standsAt);

// Adds each name `names` gives the global at byte `global`, that `into` has not yet:
// scripts share the globals, and two sources may name one differently.
void AddGlobalNames(const DebugNames& names, int global, std::vector<std::string>* into);

}  // namespace kxrun
