#include <algorithm>
#include <cstring>

#include "assembler.h"
#include "engine/operand_layout.h"

namespace kxasm::detail {
namespace {

using krix::NumberKind;
using krix::OperandRole;
using krix::OperandWord;

// A command's items as the bytes the walk over its layout reads: each item as it
// will be emitted, except that a name field starts with a byte that is no type (so
// that an empty name is not taken for a list's end), and each item spans its own
// bytes wherever it stands, so that one of the wrong kind does not shift the rest.
struct ItemReader : krix::OperandReader {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> starts;  // of each item, ascending
  std::vector<uint32_t> spans;
  std::vector<krix::OperandVisit> visits;

  explicit ItemReader(const std::vector<Item>& items) {
    for (const Item& item : items) {
      starts.push_back(static_cast<uint32_t>(bytes.size()));
      auto put = [&](uint8_t type, uint32_t value, int n) {
        bytes.push_back(type);
        // A name field is wider than the value: its bytes past the fourth are zero.
        for (int i = 0; i < n; ++i) bytes.push_back(i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
      };
      uint32_t bits = 0;
      switch (item.kind) {
        case Kind::kInt32: put(krix::kOperandInt32, static_cast<uint32_t>(item.value), 4); break;
        case Kind::kTarget: put(krix::kOperandInt32, 0, 4); break;
        case Kind::kFloat:
          std::memcpy(&bits, &item.f, 4);
          put(krix::kOperandFloat, bits, 4);
          break;
        case Kind::kGlobal: put(krix::kOperandGlobal, static_cast<uint32_t>(item.value), 2); break;
        case Kind::kLocal: put(krix::kOperandLocal, static_cast<uint32_t>(item.value), 2); break;
        case Kind::kU8: put(krix::kOperandU8, static_cast<uint32_t>(item.value), 1); break;
        case Kind::kU16: put(krix::kOperandU16, static_cast<uint32_t>(item.value), 2); break;
        case Kind::kName: put(0xFF, 0, krix::kNameSize - 1); break;
        case Kind::kEnd:
        case Kind::kByte: put(static_cast<uint8_t>(item.value), 0, 0); break;
      }
      spans.push_back(static_cast<uint32_t>(bytes.size()) - starts.back());
    }
  }
  size_t IndexAt(uint32_t at) const {
    return static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin());
  }
  uint8_t Byte(uint32_t at) const { return bytes[at]; }
  uint32_t Span(uint32_t at, uint32_t standard) const {
    size_t i = IndexAt(at);
    return i < starts.size() && starts[i] == at ? spans[i] : standard;
  }
  void Visit(const krix::OperandVisit& v) { visits.push_back(v); }
};

std::string Singular(std::string_view label) {
  return std::string(label.size() > 1 && label.back() == 's' ? label.substr(0, label.size() - 1) : label);
}

}  // namespace

// Holds a command to its operand layout, so that a missing operand, an immediate
// where a result goes, a float where an integer is due, or a list without its end is
// caught here and not by a script that runs off its command boundaries in the game.
// Every operand of the wrong kind is reported; once one is, a missing or surplus
// operand is not, since that follows from it. With `report` false nothing is
// reported, and only the facts are found.
bool Assembler::CheckLayout(const Token& command, const std::string& layout, const std::vector<Item>& items,
                            int lineNo, bool report, LayoutFacts* facts) {
  const krix::ParsedLayout parsed = krix::ParseLayout(layout);
  if (!parsed.ok()) return report ? Error(lineNo, command.column, "bad operand layout '" + layout + "'") : false;
  std::string name(command.text[0] == '!' ? command.text.substr(1) : command.text);
  std::string usage = name;
  for (int i = 0; i < parsed.layout.count; ++i) usage += ' ' + std::string(krix::LayoutWordName(layout, i));
  bool good = true;
  int wrongs = 0;
  auto error = [&](int column, const std::string& message) {
    good = false;
    ++wrongs;
    if (report) Error(lineNo, column, message);
  };
  auto missing = [&](std::string_view what) {
    if (good) error(command.column, name + ": missing " + std::string(what) + " (" + usage + ")");
    return false;
  };

  ItemReader reader(items);
  const krix::WalkResult walk =
      krix::WalkOperands(parsed.layout, static_cast<uint32_t>(reader.bytes.size()), reader);
  int results = 0;
  int counted = 0;
  int countColumn = 0;
  std::string countName;
  // How many of the counted values were written, for a count that promises more:
  // what an author most often gets wrong is the count, not the values.
  auto written = [&](int ordinal) {
    return ": '" + countName + "' is " + std::to_string(walk.count) + ", but " + std::to_string(ordinal) + " " +
           (ordinal == 1 ? "is" : "are") + " written";
  };
  for (const krix::OperandVisit& v : reader.visits) {
    const Item& item = items[reader.IndexAt(v.at)];
    const std::string label(krix::LayoutWordName(layout, v.item));
    const std::string what = "'" + label + "'";
    auto wrong = [&](const std::string& which, const std::string& want) {
      error(item.column, name + ": " + which + " must be " + want);
    };
    const NumberKind kind = parsed.layout.items[v.item].kind;
    switch (v.role) {
      case OperandRole::kName:
        if (item.kind != Kind::kName) wrong(what, "a name in quotes");
        break;
      case OperandRole::kVariable:
        if (!IsVariable(item.kind)) wrong(what, "a variable (g:N or l:N)");
        break;
      case OperandRole::kResult:
        ++results;
        if (!IsVariable(item.kind)) wrong("a result", "a variable (g:N or l:N)");
        break;
      case OperandRole::kListItem:
        if (!IsValue(item.kind)) wrong("a list item", "a value");
        break;
      case OperandRole::kCounted:
        ++counted;
        if (item.kind == Kind::kEnd)
          wrong(Singular(label) + " " + std::to_string(v.ordinal + 1), "a value" + written(v.ordinal));
        else if (!IsValue(item.kind))
          wrong(Singular(label) + " " + std::to_string(v.ordinal + 1), "a value");
        break;
      case OperandRole::kListEnd: break;
      case OperandRole::kValue:
      case OperandRole::kCount: {
        const int before = wrongs;
        if (!IsValue(item.kind)) {
          wrong(what, "a value");
        } else if (kind == NumberKind::kFloat &&
                   ((item.kind == Kind::kInt32 && !item.typed) || item.kind == Kind::kU8 || item.kind == Kind::kU16)) {
          wrong(what, "a float: write " + std::to_string(item.value) + ".0 (or i32:" + std::to_string(item.value) +
                          " for the integer's bits)");
        } else if (kind == NumberKind::kInteger && item.kind == Kind::kFloat && !item.typed) {
          wrong(what, "an integer (or f32:" + item.text + " for the float's bits)");
        }
        // What a count of the wrong kind counts is not what was meant: the operands
        // after it cannot be told apart.
        if (wrongs > before && v.role == OperandRole::kCount) return false;
        if (v.role == OperandRole::kCount) {
          countColumn = item.column;
          countName = label;
        }
        break;
      }
    }
  }
  switch (walk.end) {
    case krix::WalkEnd::kDone:
      if (walk.at < reader.bytes.size() && good)
        error(items[reader.IndexAt(walk.at)].column, name + ": too many operands (" + usage + ")");
      facts->results = results;
      facts->count = std::max(0, walk.count);
      facts->counted = counted;
      facts->countColumn = countColumn;
      break;
    case krix::WalkEnd::kCutOff: {
      const OperandWord word = parsed.layout.items[walk.item].word;
      if (word == OperandWord::kList || word == OperandWord::kResults) return missing("the end that closes the list");
      std::string quoted(1, '\'');
      quoted.append(krix::LayoutWordName(layout, walk.item)).push_back('\'');
      return missing(quoted);
    }
    case krix::WalkEnd::kCountCutOff:
      return missing(Singular(krix::LayoutWordName(layout, walk.item)) + " " + std::to_string(walk.ordinal + 1) +
                     " of " + std::to_string(walk.count) + written(walk.ordinal));
    case krix::WalkEnd::kCountUnknown:
    case krix::WalkEnd::kAtResults: break;  // a count in a variable: the rest cannot be told apart
  }
  return good;
}

}  // namespace kxasm::detail
