/*
 * Turns the bytes of one command into an Instruction, and an Instruction back into bytes or text.
 * DecodeAt reads the two-byte command word, picks a layout from the built-in table or the caller's
 * names, then either walks it through DecodeLayout or guesses typed operands with Cursor. Both
 * ways append to one operand list, whose role letters steer the rest: BytesOf rebuilds the
 * encoding from them and FormatInstruction chooses tokens. An empty token means no text gives the
 * same bytes, which sends the command to a .byte line.
 */
#include "kx_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_info.h"
#include "engine/operand_layout.h"
#include "engine/bytecode.h"

namespace kxdis {

// With duplicate opcodes the first entry wins. The pointer leads into entries, so it holds only
// until that vector changes.
const OpcodeName* OpcodeNames::Find(uint16_t opcode) const {
  for (const OpcodeName& e : entries)
    if (e.opcode == opcode) return &e;
  return nullptr;
}

namespace {

using krix::OperandValueSize;

// Low byte first: 34 12 with n = 2 gives 0x1234. Nothing is checked here, so the caller must know
// that n bytes are there, and n may be at most 4.
uint32_t Read(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// A cursor over the code that never reads past size, for the guessed operands of a
// game opcode without a layout.
struct Cursor {
  const uint8_t* code;
  size_t size;
  size_t at;
  std::vector<Operand>* out;

  // One typed operand as CollectParams reads it.
  bool Value(char role) {
    if (at >= size) return false;
    uint8_t type = code[at];
    uint32_t n = OperandValueSize(type);
    // Since at < size, the subtraction cannot wrap. With size 10 and at 8, one byte follows the
    // type byte, so a two-byte value is refused and the cursor stays put.
    if (size - at - 1 < n) return false;
    out->push_back({type, Read(code + at + 1, n), static_cast<uint32_t>(at), role, {}});
    at += 1 + n;
    return true;
  }
};

// The operands as the library's walk over the layout meets them.
struct DecodeReader : krix::OperandReader {
  const uint8_t* p;  // the first operand
  uint32_t base;     // its offset in the code
  const krix::OperandLayout* layout;
  bool takesLabel;
  bool restIsCounted;  // the list items are the values of a count not known
  std::vector<Operand>* out;

  uint8_t Byte(uint32_t at) const { return p[at]; }
  void Visit(const krix::OperandVisit& v) {
    using krix::OperandRole;
    // Indexed by the numeric value of OperandRole, so the letters must keep that enum's order.
    static const char kRoles[] = {'v', 'V', 'N', 'n', 'a', 'l', 'r', 'e'};
    char role = kRoles[static_cast<int>(v.role)];
    // Only a value from the first layout item can be the label target; later values of the same
    // command stay 'v'.
    if (v.item == 0 && takesLabel && v.role == OperandRole::kValue) role = 't';
    if (restIsCounted && v.role == OperandRole::kListItem) role = 'a';
    Operand o{v.type, 0, base + v.at, role, {}, layout->items[v.item].kind};
    if (v.role == OperandRole::kName) {
      // All the bytes are kept, those after a zero too, so that BytesOf can give them back.
      o.text.assign(reinterpret_cast<const char*>(p + v.at), krix::kNameSize);
    } else if (v.role != OperandRole::kListEnd) {
      // A slot's byte count includes its type byte, hence the minus one: 3 bytes for a variable
      // leave 2 to read, and any other type leaves none.
      const bool slot = v.role == OperandRole::kVariable || v.role == OperandRole::kResult;
      const uint32_t n = slot ? krix::VariableOperandBytes(v.type) - 1 : OperandValueSize(v.type);
      o.value = Read(p + v.at + 1, n);
    }
    out->push_back(std::move(o));
  }
};

bool DecodeLayout(const uint8_t* code, size_t size, size_t* at, const krix::OperandLayout& layout, bool takesLabel,
                  std::vector<Operand>* out) {
  DecodeReader reader{{}, code + *at, static_cast<uint32_t>(*at), &layout, takesLabel, false, out};
  const uint32_t left = static_cast<uint32_t>(size - *at);
  // The walk counts from the first operand, so walk.at is added to *at and the reader adds base to
  // get offsets in the code.
  const krix::WalkResult walk = krix::WalkOperands(layout, left, reader);
  *at += walk.at;
  if (walk.end == krix::WalkEnd::kDone) return true;
  if (walk.end != krix::WalkEnd::kCountUnknown) return false;
  // The count is in a variable: when a list follows, the counted values and
  // everything up to the list's zero byte are taken together; with nothing after
  // them, none are taken.
  bool listAfter = false;
  for (int k = walk.item + 1; k < layout.count; ++k)
    listAfter |= layout.items[k].word == krix::OperandWord::kList || layout.items[k].word == krix::OperandWord::kResults;
  if (!listAfter) return true;
  static constexpr krix::OperandLayout kList = krix::ParseLayout("list").layout;
  // Built after *at has moved past the operands already walked, so this second walk starts at the
  // first counted value and its offsets still refer to the whole code.
  DecodeReader rest{{}, code + *at, static_cast<uint32_t>(*at), &kList, false, true, out};
  const krix::WalkResult tail = krix::WalkOperands(kList, static_cast<uint32_t>(size - *at), rest);
  *at += tail.at;
  return tail.end == krix::WalkEnd::kDone;
}

}  // namespace

bool DecodeAt(const uint8_t* code, size_t size, size_t offset, const OpcodeNames* names, Instruction* out,
              const std::vector<uint32_t>* stops) {
  // The offset is compared first because size - offset would wrap for an offset beyond the end.
  if (!code || offset >= size || size - offset < 2) return false;
  Instruction in{};
  in.offset = static_cast<uint32_t>(offset);
  // Bytes 05 80 give word 0x8005: opcode 5, negated.
  in.word = static_cast<uint16_t>(code[offset] | code[offset + 1] << 8);
  in.opcode = in.word & krix::kOpcodeMask;
  in.negated = (in.word & krix::kNegateBit) != 0;
  const krix::OperandLayout* layout = nullptr;
  bool takesLabel = false;
  // Declared out here because layout may point into it until DecodeLayout has run.
  krix::ParsedLayout given{};
  // The built-in table comes first, so a caller's entry for the same opcode changes neither name
  // nor layout here.
  if (const kx::CommandInfo* c = kx::FindCommand(in.opcode)) {
    in.name = c->name;
    layout = &c->parsed;
    takesLabel = c->Has(krix::kTakesLabel);
  } else if (const OpcodeName* n = names ? names->Find(in.opcode) : nullptr) {
    in.name = n->name;
    if (n->hasLayout) {
      given = krix::ParseLayout(n->layout);
      if (!given.ok()) return false;
      layout = &given.layout;
    }
  }
  Cursor c{code, size, offset + 2, &in.operands};
  if (layout) {
    // Operands gathered before a failure are dropped with the local Instruction, which leaves *out
    // untouched.
    if (!DecodeLayout(code, size, &c.at, *layout, takesLabel, &in.operands)) return false;
    in.known = true;
  } else {
    // Guessed: typed operands while they fit, not across a stop, and not into what
    // plainly is the next command.
    while (c.at < size && c.code[c.at] >= krix::kOperandInt32 && c.code[c.at] <= krix::kOperandFloat) {
      // The binary search needs stops in ascending order.
      if (stops && std::binary_search(stops->begin(), stops->end(), static_cast<uint32_t>(c.at))) break;
      if (size - c.at >= 2) {
        uint16_t next = static_cast<uint16_t>(c.code[c.at] | c.code[c.at + 1] << 8) & krix::kOpcodeMask;
        Instruction probe;
        // A named opcode without a layout ends the guess at once. This also bounds the recursion
        // below: a probe is made only for opcodes that have a layout, and that branch never probes
        // again.
        bool named = names && names->Find(next) && !names->Find(next)->hasLayout;
        if (named) break;
        if ((kx::FindCommand(next) || (names && names->Find(next))) &&
            DecodeAt(code, size, c.at, names, &probe)) {
          // A successful probe proves little by itself, because unknown type bytes decode as one
          // byte each. The operands must also have ordinary types: variables in slots, typed
          // values elsewhere. Names and list ends have no such type to test.
          bool plain = true;
          for (const Operand& o : probe.operands) {
            if (o.role == 'N' || o.role == 'e') continue;
            bool variableSlot = o.role == 'V' || o.role == 'r';
            plain = plain && (variableSlot ? o.type == krix::kOperandGlobal || o.type == krix::kOperandLocal
                                           : o.type >= krix::kOperandInt32 && o.type <= krix::kOperandFloat);
          }
          if (plain) break;
        }
      }
      size_t before = c.at;
      // An operand that would run past the code ends the guess without failing the command, and
      // its bytes are not counted in the size.
      if (!c.Value('?')) {
        c.at = before;
        break;
      }
    }
    in.known = false;
  }
  // Includes the two bytes of the command word.
  in.size = static_cast<uint32_t>(c.at - offset);
  *out = std::move(in);
  return true;
}

// Mirrors the decoder and starts from word, not opcode, so the negate bit survives. The value
// sizes here must stay in step with those DecodeReader uses.
std::vector<uint8_t> BytesOf(const Instruction& in) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(in.word), static_cast<uint8_t>(in.word >> 8)};
  for (const Operand& o : in.operands) {
    if (o.role == 'N') {
      b.insert(b.end(), o.text.begin(), o.text.end());
      continue;
    }
    b.push_back(o.type);
    bool slot = o.role == 'V' || o.role == 'r';
    uint32_t n = slot ? (o.type == krix::kOperandGlobal || o.type == krix::kOperandLocal ? 2 : 0)
                      : OperandValueSize(o.type);
    if (o.role == 'e') n = 0;
    for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(o.value >> (8 * i)));
  }
  return b;
}

namespace {

// The shortest text of a float that the assembler reads back to the same bits, or
// empty for a value it cannot write (infinities, NaNs).
std::string FloatText(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  if (std::isinf(f) || std::isnan(f)) return {};
  // Nine significant digits are enough to tell any two floats apart. 1.5 first prints as "2",
  // which reads back differently, then as "1.5", which matches.
  for (int precision = 1; precision <= 9; ++precision) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
    std::string s = buf;
    // Keeps a whole number recognisable as a float: "3" becomes "3.0".
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    float back = std::strtof(s.c_str(), nullptr);
    uint32_t backBits;
    std::memcpy(&backBits, &back, 4);
    // Comparing bits instead of values keeps -0.0 distinct from 0.0.
    if (backBits == bits) return s;
  }
  return {};
}

std::string IntText(uint32_t v) {
  int32_t s = static_cast<int32_t>(v);
  // 65535 and -1 print in decimal; 65536 prints as 0x10000.
  if (s > -65536 && s < 65536) return std::to_string(s);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// The name field as a quoted name, when it has that form: printable text without a
// quote, then only zero bytes.
std::string NameText(const std::string& field) {
  size_t n = field.find('\0');
  if (n == std::string::npos) n = field.size();
  for (size_t i = 0; i < field.size(); ++i) {
    auto c = static_cast<unsigned char>(field[i]);
    // A nonzero byte after the first zero would be lost in the quoted form, so it rules the name
    // out.
    if (i < n ? (c < 0x20 || c > 0x7E || c == '"') : c != 0) return {};
  }
  std::string quoted(1, '"');
  quoted.append(field, 0, n);
  quoted += '"';
  return quoted;
}

// One operand's token; empty when it has none that gives the same bytes.
std::string Token(const Operand& o, bool named, const FormatOptions& options) {
  if (o.role == 'N') return NameText(o.text);
  bool slot = o.role == 'V' || o.role == 'r';
  // Comes before the slot check, so a slot holding the end type still gets a token.
  if (o.role == 'e' || o.type == krix::kOperandEnd) return "end";
  // Such a slot was decoded as its type byte alone, while a typed token would stand for a value as
  // well.
  if (slot && o.type != krix::kOperandGlobal && o.type != krix::kOperandLocal) return {};
  switch (o.type) {
    case krix::kOperandInt32:
      if (o.role == 't' && options.labels) {
        // Targets are stored negated: 0xFFFFFFC0 looks up offset 0x40.
        auto it = options.labels->find(0u - o.value);
        if (static_cast<int32_t>(o.value) < 0 && it != options.labels->end()) return "@" + it->second;
      }
      // A positive target is the game's script memory, which the assembler takes only
      // with i32: said; otherwise it warns.
      if (named && o.role == 't' && static_cast<int32_t>(o.value) > 0) return "i32:" + IntText(o.value);
      return (named && o.kind == krix::NumberKind::kFloat ? "i32:" : "") + IntText(o.value);
    case krix::kOperandGlobal: return "g:" + std::to_string(o.value);
    case krix::kOperandLocal:
      if (o.value >= static_cast<uint32_t>(krix::kLocalSlots)) return {};
      return "l:" + std::to_string(o.value);
    case krix::kOperandU8: return "u8:" + std::to_string(o.value);
    case krix::kOperandU16: return "u16:" + std::to_string(o.value);
    case krix::kOperandFloat: {
      std::string text = FloatText(o.value);
      // An empty text must stay empty, or the prefix alone would pass for a token.
      return named && o.kind == krix::NumberKind::kInteger && !text.empty() ? "f32:" + text : text;
    }
    default: return {};
  }
}

// Whether the assembler takes this operand where the command's layout puts it.
bool FitsLayout(const Operand& o) {
  bool value = o.type >= krix::kOperandInt32 && o.type <= krix::kOperandFloat;
  switch (o.role) {
    case 'N':
    case 'e': return true;
    case 'V':
    case 'r': return o.type == krix::kOperandGlobal || o.type == krix::kOperandLocal;
    default:
      if (o.kind == krix::NumberKind::kFloat) return value && o.type != krix::kOperandU8 && o.type != krix::kOperandU16;
      return value;
  }
}

}  // namespace

std::string FormatInstruction(const Instruction& in, const FormatOptions& options) {
  bool named = !in.name.empty() && options.plainest == Form::kByName;
  // Guessed operands have no layout to fit, so they do not rule out the name. One misfit in a
  // known command switches the whole line to its number.
  for (const Operand& o : in.operands) named = named && (!in.known || FitsLayout(o));
  // Starting at 2 for kBytes skips the loop and goes straight to .byte.
  for (int attempt = options.plainest == Form::kBytes ? 2 : 0; attempt < 2; ++attempt, named = false) {
    std::string text = in.negated ? "not " : "";
    text += named ? in.name : std::to_string(in.opcode);
    bool good = true;
    for (const Operand& o : in.operands) {
      std::string t = Token(o, named, options);
      if (t.empty()) {
        good = false;
        break;
      }
      text += " " + t;
    }
    if (good) return text;
  }
  std::string text = ".byte";
  for (uint8_t b : BytesOf(in)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02X", b);
    text += buf;
  }
  text += "  ; " + (in.name.empty() ? std::to_string(in.opcode) : in.name) +
          (options.plainest == Form::kBytes ? ": as bytes, since its text did not give them back"
                                            : ": operands without a text form");
  return text;
}

}  // namespace kxdis
