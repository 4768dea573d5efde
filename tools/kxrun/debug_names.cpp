/*
 * Reads variable and function names out of a map's text and finds the name that covers a code
 * offset. SplitMapNames fills a DebugNames; the lookups by slot or global go through VisibleAt,
 * which settles names that hide each other. The pointers handed out lead into the caller's
 * DebugNames, which must outlive them with its lists unchanged.
 */
#include "debug_names.h"

#include <algorithm>
#include <cstdlib>

#include "text_pieces.h"

namespace kxrun {

namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Ten digits at most, so v cannot overflow its 64 bits before the range test: 4294967295 passes,
// 4294967296 does not.
bool Unsigned(std::string_view w, uint32_t* out) {
  if (w.empty() || w.size() > 10) return false;
  uint64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool SplitMapNames(std::string_view map, std::string* rest, DebugNames* names, std::string* error) {
  rest->clear();
  *names = {};
  kxtext::Pieces lines(map, '\n');
  for (std::string_view line; lines.NextLine(&line);) {
    int lineNo = lines.Count();
    // The carriage return is dropped for the word split alone; a line kept in `rest` still has it.
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    std::vector<std::string_view> w = Words(bare);
    auto fail = [&](const char* why) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    if (!w.empty() && w[0] == "#var") {
      VariableSpan v;
      uint32_t n;
      if (w.size() != 6) return fail("expected '#var NAME SLOT|gOFFSET FROM TO FUNCTION'");
      v.name = w[1];
      // Words never yields an empty word, so w[2] has a first character. "g8" sets global to 8 and
      // leaves slot at -1.
      if (w[2][0] == 'g') {
        if (!Unsigned(w[2].substr(1), &n) || n > 0xFFFF) return fail("bad global offset");
        v.global = static_cast<int>(n);
      } else {
        if (!Unsigned(w[2], &n) || n > 0xFFFF) return fail("bad slot");
        v.slot = static_cast<int>(n);
      }
      // A span with from equal to to is accepted, but covers no offset.
      if (!Unsigned(w[3], &v.from) || !Unsigned(w[4], &v.to) || v.to < v.from) return fail("bad code span");
      if (w[5] != "-") v.function = w[5];
      names->variables.push_back(std::move(v));
      continue;
    }
    if (!w.empty() && w[0] == "#function") {
      FunctionSpan f;
      if (w.size() != 4) return fail("expected '#function NAME FROM TO'");
      f.name = w[1];
      if (!Unsigned(w[2], &f.from) || !Unsigned(w[3], &f.to) || f.to < f.from) return fail("bad code span");
      names->functions.push_back(std::move(f));
      continue;
    }
    rest->append(line);
    if (!lines.Last()) rest->push_back('\n');
  }
  return true;
}

std::vector<const VariableSpan*> VisibleAt(const DebugNames& names, uint32_t offset) {
  std::vector<const VariableSpan*> out;
  for (const VariableSpan& v : names.variables) {
    if (offset < v.from || offset >= v.to) continue;
    bool replaced = false, hidden = false;
    for (const VariableSpan*& o : out) {
      if (o->name != v.name) continue;
      // With i over [0, 100) and another i over [20, 40), offset 25 gives the inner one and offset
      // 40 the outer. The smaller span takes the other's place in `out`, so a name appears once;
      // of equal spans the earlier stays.
      if (v.to - v.from < o->to - o->from) o = &v, replaced = true;
      else hidden = true;
    }
    if (!replaced && !hidden) out.push_back(&v);
  }
  return out;
}

const FunctionSpan* FunctionAt(const DebugNames& names, uint32_t offset) {
  const FunctionSpan* best = nullptr;
  for (const FunctionSpan& f : names.functions)
    if (offset >= f.from && offset < f.to && (!best || f.to - f.from < best->to - best->from)) best = &f;
  return best;
}

// A variable hidden by an inner one of the same name is not in sight, so its slot has no name
// there.
std::string LocalNameAt(const DebugNames& names, int slot, uint32_t offset) {
  for (const VariableSpan* v : VisibleAt(names, offset))
    if (v->slot == slot) return v->name;
  return {};
}

std::string GlobalNameAt(const DebugNames& names, int global, uint32_t offset) {
  for (const VariableSpan* v : VisibleAt(names, offset))
    if (v->global == global) return v->name;
  return {};
}

std::string LocalNameAfter(const DebugNames& names, int slot, int64_t standsAt) {
  // For a block over [20, 40) left at 40, offset 39 is looked up and still finds the block's
  // names. 0 and -1 have no code before them and go on to the search by slot.
  if (standsAt > 0 && standsAt <= UINT32_MAX) {
    std::string seen = LocalNameAt(names, slot, static_cast<uint32_t>(standsAt - 1));
    if (!seen.empty()) return seen;
  }
  const std::string* only = nullptr;
  for (const VariableSpan& v : names.variables) {
    if (v.slot != slot) continue;
    // Several spans may share the slot as long as their names agree.
    if (only && *only != v.name) return {};
    only = &v.name;
  }
  return only ? *only : std::string();
}

void AddGlobalNames(const DebugNames& names, int global, std::vector<std::string>* into) {
  for (const VariableSpan& v : names.variables)
    if (v.global == global && std::find(into->begin(), into->end(), v.name) == into->end()) into->push_back(v.name);
}

}  // namespace kxrun
