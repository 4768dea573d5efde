// The debugger's reasoning, apart from the wire and from the game: which commands a
// source line stands for, when a breakpoint's hit count lets it stop, what a
// logpoint prints, what an expression is worth, and when a step has ended.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inputs.h"

namespace kxrun::dap {

// Two names of one source file: the same path (separators and case aside), or one a
// relative path that the other ends with, folder by folder.
bool SameSource(std::string_view a, std::string_view b);

// The commands a breakpoint on `line` of `file` stops at: where each run of
// commands of the first line at or after it that has code begins (a line whose code
// lies in two places, such as a loop's test, has two). `lines` are a script's, with
// `source` for the entries that name no file. Empty when the file has no code there.
struct LinePlace {
  int line = 0;
  std::vector<uint32_t> offsets;
};
LinePlace ResolveLine(const std::vector<SourceLine>& lines, const std::string& source, const std::string& file,
                      int line);

// The source line of the command at `offset` (the entry at or before it), or null.
const SourceLine* LineAt(const std::vector<SourceLine>& lines, int64_t offset);

// hitCondition: "N" or ">= N" stops from the Nth hit on, "== N" at the Nth alone,
// "> N", "< N", "<= N" likewise, "% N" at every Nth.
struct HitCondition {
  enum Op { kAlways, kAtLeast, kEqual, kGreater, kLess, kAtMost, kEvery } op = kAlways;
  int64_t n = 0;
};
bool ParseHitCondition(std::string_view text, HitCondition* out, std::string* error);
bool HitConditionMet(const HitCondition& c, int64_t hits);

// What an expression's names stand for. A name is what the source calls a variable,
// or one of the debugger's own (pass, condResult, ...); l:N and g:N are a local slot
// and the global at byte offset N. Each returns false for a name it does not know.
struct Lookup {
  std::function<bool(std::string_view name, int32_t* value)> name;
  std::function<bool(int slot, int32_t* value)> local;
  std::function<bool(int offset, int32_t* value)> global;
};

// 32-bit integer arithmetic (+ - * / %, wrapping; / and % truncate, by 0 is an
// error), comparisons and ! && || giving 0 or 1, unary - and ~, parentheses.
// Decimal and 0x numbers, and a float literal (2.5 or 2.5f) as its bits.
bool Evaluate(std::string_view text, const Lookup& lookup, int32_t* value, std::string* error);

// A variable an assignment can name: a local slot or a global's offset.
struct VariableRef {
  enum Kind { kLocal, kGlobal } kind = kLocal;
  int index = 0;
};
// l:N, g:N or a name that `named` turns into one; false with a reason otherwise.
bool ParseVariableRef(std::string_view text, const std::function<bool(std::string_view, VariableRef*)>& named,
                      VariableRef* out, std::string* error);

// A logpoint's text with every {expression} replaced by what `value` makes of it;
// {{ and }} are braces.
std::string FormatLogMessage(std::string_view message, const std::function<std::string(std::string_view)>& value);

// Where a script is, as stepping sees it: its function depth (open script-function
// calls) and the run of commands of one source line the command belongs to.
struct Position {
  uint64_t thread = 0;
  int depth = 0;
  int64_t offset = 0;
  int64_t runStart = 0;  // the offset where the command's line run begins
};
// The run of commands of one line around `offset` (its first command), or `offset`
// itself for a script without lines.
int64_t RunStartAt(const std::vector<SourceLine>& lines, int64_t offset);

enum class StepKind { kNone, kIn, kOver, kOut };
struct Step {
  StepKind kind = StepKind::kNone;
  Position from;
};
// True when the command at `now` ends the step. Into: the next line of the thread, in
// a called function as well. Over: the next line at the same depth or shallower.
// Out: the first command after the function returns (over at the body's own depth).
// A jump back to the start of a line ends a step too, so that a one-line loop does.
bool StepEnds(const Step& step, const Position& now);

}  // namespace kxrun::dap

namespace kxrun::dap {

// Frame ids and variable references name a thread, one of its frames (0 the
// innermost) and one of its scopes, so that nothing has to be kept between stops.
// Frames beyond kMaxFrames-1 share the last id.
inline constexpr int kMaxFrames = 64;
enum class ScopeKind { kLocals = 0, kGlobals = 1, kCondition = 2 };
inline constexpr int kScopeKinds = 3;
struct FrameRef {
  int thread = 0;
  int frame = 0;
};
int FrameId(FrameRef f);
FrameRef FrameOf(int id);
int ScopeRef(FrameRef f, ScopeKind scope);
// False for a reference no scope has.
bool ScopeOf(int ref, FrameRef* frame, ScopeKind* scope);

}  // namespace kxrun::dap
