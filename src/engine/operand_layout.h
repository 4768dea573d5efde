// Operand layouts: how a command's row names its operands, and the one walk over
// them that the library's bounds check, the assembler's checks, the disassembler's
// decoder and the runner's return check all make. Plain constants and templates, no
// host types, so that the tools include it when built for the build machine.
//
// A layout names each operand in code order, one word per operand, separated by
// spaces:
//
//   NAME or NAME:v  a value: one typed operand, read (an integer or a float)
//   NAME:i          a value that is an integer (an address, a size, a key, a flag)
//   NAME:f          a value that is a float (its bits travel unchanged)
//   NAME:V          a variable (type 2 or 3) that receives a result of either kind
//   NAME:Vi         ... that receives an integer
//   NAME:Vf         ... that receives a float
//   NAME:N          an 8-byte name field, no type byte
//   NAME:n          a count (an integer); NAME:a after it takes that many values
//   NAME:a          the values counted by the NAME:n before it
//   list            values up to a zero byte, which belongs to the command
//   results         variables up to a zero byte, written by the matching return; the
//                   command itself does not read them
//
// NAME is letters, digits and '_', and only names the operand in messages and docs.
// A count is read as the handler reads its parameter slot: the 32 bits of an
// immediate of any type (an integer, or the bits of a float), the value of a
// variable; a count of 0 or less takes no values.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/bytecode.h"

namespace krix {

enum class OperandWord : uint8_t { kValue, kVariable, kName, kCount, kCounted, kList, kResults };
enum class NumberKind : uint8_t { kEither, kInteger, kFloat };

struct LayoutItem {
  OperandWord word;
  NumberKind kind;
};

inline constexpr int kMaxLayoutItems = 8;
inline constexpr uint8_t kUnboundedReach = 0xFF;

struct OperandLayout {
  uint8_t count;
  // The most bytes the operands can take, or kUnboundedReach when a count or a list
  // decides it: a command with at least that many bytes left before the end of its
  // code cannot read past it.
  uint8_t reach;
  LayoutItem items[kMaxLayoutItems];
};

// Whole bytes only: the library compares layouts bytewise to share one among commands.
static_assert(sizeof(OperandLayout) == 2 + 2 * kMaxLayoutItems);

enum class LayoutError : uint8_t { kNone, kBadKind, kBadName, kNoCount, kTooManyWords };

struct ParsedLayout {
  OperandLayout layout;
  LayoutError error;
  uint16_t wordAt;    // the word at fault: its place and length in the text
  uint16_t wordSize;
  constexpr bool ok() const { return error == LayoutError::kNone; }
};

namespace layout_text {
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// The word that starts at or after `from`; empty at the end of the text.
constexpr std::string_view WordAt(std::string_view text, size_t* from) {
  size_t i = *from;
  while (i < text.size() && IsSpace(text[i])) ++i;
  size_t j = i;
  while (j < text.size() && !IsSpace(text[j])) ++j;
  *from = j;
  return text.substr(i, j - i);
}
}  // namespace layout_text

// Works at compile time for the command rows and at run time for the layouts that
// an assembler source or a test gives.
constexpr ParsedLayout ParseLayout(std::string_view text) {
  ParsedLayout out{};
  uint32_t reach = 0;
  bool bounded = true;
  bool counted = false;
  size_t pos = 0;
  for (;;) {
    const std::string_view w = layout_text::WordAt(text, &pos);
    if (w.empty()) break;
    auto fail = [&](LayoutError e) {
      out.error = e;
      out.wordAt = static_cast<uint16_t>(pos - w.size());
      out.wordSize = static_cast<uint16_t>(w.size());
      return out;
    };
    LayoutItem item{OperandWord::kValue, NumberKind::kEither};
    const size_t colon = w.find(':');
    const std::string_view name = w.substr(0, colon);
    if (w == "list") {
      item.word = OperandWord::kList;
    } else if (w == "results") {
      item.word = OperandWord::kResults;
    } else if (colon != std::string_view::npos) {
      const std::string_view kind = w.substr(colon + 1);
      if (kind == "v") item = {OperandWord::kValue, NumberKind::kEither};
      else if (kind == "i") item = {OperandWord::kValue, NumberKind::kInteger};
      else if (kind == "f") item = {OperandWord::kValue, NumberKind::kFloat};
      else if (kind == "V") item = {OperandWord::kVariable, NumberKind::kEither};
      else if (kind == "Vi") item = {OperandWord::kVariable, NumberKind::kInteger};
      else if (kind == "Vf") item = {OperandWord::kVariable, NumberKind::kFloat};
      else if (kind == "N") item = {OperandWord::kName, NumberKind::kEither};
      else if (kind == "n") item = {OperandWord::kCount, NumberKind::kInteger};
      else if (kind == "a") item = {OperandWord::kCounted, NumberKind::kEither};
      else return fail(LayoutError::kBadKind);
    }
    if (item.word != OperandWord::kList && item.word != OperandWord::kResults) {
      bool plain = !name.empty();
      for (char c : name) plain = plain && layout_text::IsNameChar(c);
      if (!plain) return fail(LayoutError::kBadName);
    }
    if (item.word == OperandWord::kCount) counted = true;
    if (item.word == OperandWord::kCounted && !counted) return fail(LayoutError::kNoCount);
    if (out.layout.count == kMaxLayoutItems) return fail(LayoutError::kTooManyWords);
    out.layout.items[out.layout.count++] = item;
    switch (item.word) {
      case OperandWord::kValue:
      case OperandWord::kCount: reach += ValueOperandBytes(kOperandInt32); break;
      case OperandWord::kVariable: reach += VariableOperandBytes(kOperandGlobal); break;
      case OperandWord::kName: reach += kNameSize; break;
      case OperandWord::kCounted:
      case OperandWord::kList: bounded = false; break;
      case OperandWord::kResults: break;
    }
  }
  out.layout.reach = bounded && reach < kUnboundedReach ? static_cast<uint8_t>(reach) : kUnboundedReach;
  return out;
}

// The NAME of word `index` of a layout text, for messages and docs.
constexpr std::string_view LayoutWordName(std::string_view text, int index) {
  size_t pos = 0;
  std::string_view w;
  for (int i = 0; i <= index; ++i) w = layout_text::WordAt(text, &pos);
  return w.substr(0, w.find(':'));
}

// ---- the walk ----

// How one operand takes part in its command.
enum class OperandRole : uint8_t { kValue, kVariable, kName, kCount, kCounted, kListItem, kResult, kListEnd };

struct OperandVisit {
  OperandRole role;
  uint8_t item;     // the layout word it belongs to
  uint8_t type;     // the type byte; 0 for a name field
  uint32_t at;      // of the type byte (of the field, for a name), from the first operand
  int32_t ordinal;  // counted values: which one, from 0
};

enum class WalkEnd : uint8_t {
  kDone,          // every operand lies within the bytes
  kCutOff,        // the operand of word `item` does not
  kCountCutOff,   // counted value `ordinal` of `count` does not
  kCountUnknown,  // a count the reader could not tell; walked no further
  kAtResults,     // stopped before the result variables (a walk that leaves them)
};

struct WalkResult {
  WalkEnd end;
  uint8_t item;
  uint32_t at;      // bytes taken so far
  int32_t count;    // the last count read
  int32_t ordinal;
};

// What a count operand that is no immediate gives the handler: a variable's value,
// or the parameter slot as it was for a type without a value.
struct CountRead {
  bool known;
  uint32_t value;
};

// The defaults of a walk's reader, which a reader overrides where it needs to. Every
// reader has `uint8_t Byte(uint32_t at)`, the byte at `at` from the first operand;
// the walk asks only for bytes below the size it is given.
struct OperandReader {
  // Bytes the operand at `at` takes, where the reader knows better than its type byte
  // (the assembler, whose operands may stand where another kind is due).
  constexpr uint32_t Span(uint32_t /*at*/, uint32_t standard) const { return standard; }
  constexpr void Visit(const OperandVisit&) {}
  constexpr CountRead CountOf(uint8_t /*type*/, uint32_t /*at*/, int /*slot*/) { return {false, 0}; }
  // Result variables are walked, not left for the return.
  static constexpr bool kWalksResults = true;
};

// Walks the operands of one command laid out by `layout`, within `size` bytes.
template <class Reader>
constexpr WalkResult WalkOperands(const OperandLayout& layout, uint32_t size, Reader& r) {
  uint32_t at = 0;
  int slot = 0;  // the parameter slot the next value goes to
  int32_t count = 0;
  auto stop = [&](WalkEnd end, int item, int32_t ordinal) {
    return WalkResult{end, static_cast<uint8_t>(item), at, count, ordinal};
  };
  // One typed operand at `at`, stepped over; false when it does not fit.
  auto take = [&](OperandRole role, int item, bool variable, int32_t ordinal) {
    if (at >= size) return false;
    const uint8_t type = r.Byte(at);
    const uint32_t n = r.Span(at, variable ? VariableOperandBytes(type) : ValueOperandBytes(type));
    if (n > size - at) return false;
    r.Visit(OperandVisit{role, static_cast<uint8_t>(item), type, at, ordinal});
    at += n;
    return true;
  };
  // Operands up to a zero byte, and the zero byte.
  auto upToEnd = [&](OperandRole role, int item, bool variables) {
    for (;;) {
      if (at >= size) return false;
      if (r.Byte(at) == kOperandEnd) break;
      if (!take(role, item, variables, 0)) return false;
    }
    r.Visit(OperandVisit{OperandRole::kListEnd, static_cast<uint8_t>(item), kOperandEnd, at, 0});
    ++at;
    return true;
  };
  for (int i = 0; i < layout.count; ++i) {
    switch (layout.items[i].word) {
      case OperandWord::kValue:
        if (!take(OperandRole::kValue, i, false, 0)) return stop(WalkEnd::kCutOff, i, 0);
        ++slot;
        break;
      case OperandWord::kCount: {
        const uint32_t countAt = at;
        if (!take(OperandRole::kCount, i, false, 0)) return stop(WalkEnd::kCutOff, i, 0);
        const uint8_t type = r.Byte(countAt);
        CountRead c{true, 0};
        switch (type) {
          case kOperandInt32:
          case kOperandFloat:
            c.value = r.Byte(countAt + 1) | r.Byte(countAt + 2) << 8 | r.Byte(countAt + 3) << 16 |
                      static_cast<uint32_t>(r.Byte(countAt + 4)) << 24;
            break;
          case kOperandU16: c.value = r.Byte(countAt + 1) | r.Byte(countAt + 2) << 8; break;
          case kOperandU8: c.value = r.Byte(countAt + 1); break;
          default: c = r.CountOf(type, countAt, slot); break;
        }
        ++slot;
        if (!c.known) return stop(WalkEnd::kCountUnknown, i, 0);
        count = static_cast<int32_t>(c.value);
        break;
      }
      case OperandWord::kVariable:
        if (!take(OperandRole::kVariable, i, true, 0)) return stop(WalkEnd::kCutOff, i, 0);
        break;
      case OperandWord::kName: {
        const uint32_t n = at < size ? r.Span(at, kNameSize) : kNameSize;
        if (n > size - at) return stop(WalkEnd::kCutOff, i, 0);
        r.Visit(OperandVisit{OperandRole::kName, static_cast<uint8_t>(i), 0, at, 0});
        at += n;
        break;
      }
      case OperandWord::kCounted:
        // Each operand takes at least a byte, so even a count of 0x7FFFFFFF stops at
        // the end of the bytes.
        for (int32_t k = 0; k < count; ++k)
          if (!take(OperandRole::kCounted, i, false, k)) return stop(WalkEnd::kCountCutOff, i, k);
        break;
      case OperandWord::kList:
        if (!upToEnd(OperandRole::kListItem, i, false)) return stop(WalkEnd::kCutOff, i, 0);
        break;
      case OperandWord::kResults:
        if (!Reader::kWalksResults) return stop(WalkEnd::kAtResults, i, 0);
        if (!upToEnd(OperandRole::kResult, i, true)) return stop(WalkEnd::kCutOff, i, 0);
        break;
    }
  }
  return stop(WalkEnd::kDone, layout.count, 0);
}

// The layout of the result variables after a script-function call, which its return
// walks from the call's return point.
inline constexpr OperandLayout kResultsLayout = ParseLayout("results").layout;

}  // namespace krix
