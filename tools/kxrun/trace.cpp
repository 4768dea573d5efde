#include "trace.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>

#include "engine/bytecode.h"
#include "host_sim.h"
#include "report.h"
#include "kx_decode.h"
#include "command_info.h"
#include "natives.h"
#include "standin_opcodes.h"

namespace kxrun {

namespace {

// Zero-extends a value shorter than four bytes; n must not exceed 4. Copying also copes with
// operands that are not aligned.
uint32_t Load(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// A global's index is a byte offset into script memory, a local's counts four-byte slots: local 3
// is at byte 12. Any type but global is taken as local, so callers check the type first.
uint32_t VariableValue(const host::HostRecord* r, uint8_t type, uint16_t index) {
  if (type == krix::kOperandGlobal) return Load(host::ScriptSpace() + index, 4);
  const auto* slots = reinterpret_cast<const uint8_t*>(r) + offsetof(host::HostRecord, locals);
  return index < krix::kLocalSlots ? Load(slots + 4 * index, 4) : 0;
}

std::string FloatText(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  char b[32];
  std::snprintf(b, sizeof b, "%g", static_cast<double>(f));
  std::string s = b;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Asked of the system, not tried: a fault here would be the runner's own. (Wine's
// ReadProcessMemory reads what a reservation holds, so it cannot tell.)
static bool Readable(uintptr_t address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) != sizeof info) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return info.State == MEM_COMMIT && (info.Protect & readable) && !(info.Protect & PAGE_GUARD);
}

bool ReadCodeWord(uint32_t ip, uint16_t* word) {
  const uint8_t* p = host::ScriptSpace() + ip;
  const auto at = reinterpret_cast<uintptr_t>(p);
  if (!Readable(at) || !Readable(at + 1)) return false;
  std::memcpy(word, p, 2);
  return true;
}

bool ReadOperandAt(const host::HostRecord* r, uint32_t ip, OperandValue* out) {
  const uint8_t* p = host::ScriptSpace() + ip;
  out->type = p[0];
  uint32_t n = krix::OperandValueSize(p[0]);
  // The type is already set here, but value is left untouched.
  if (!n) return false;
  uint32_t raw = Load(p + 1, n);
  out->value = (p[0] == krix::kOperandGlobal || p[0] == krix::kOperandLocal) ? VariableValue(r, p[0], static_cast<uint16_t>(raw)) : raw;
  return true;
}

// The names the decoder takes for one file: its own .opcode lines win; where one
// gives no layout, the stand-in's is taken.
const kxdis::OpcodeNames& NamesFor(const CodeFile* file) {
  static const kxdis::OpcodeNames standin = StandinOpcodeNames();
  // Keyed by address, so a CodeFile must neither move nor change its opcode names once it has been
  // decoded. Map entries stay put, which keeps returned references valid as more files are added.
  static std::map<const CodeFile*, kxdis::OpcodeNames> made;
  if (!file) return standin;
  auto it = made.find(file);
  if (it != made.end()) return it->second;
  kxdis::OpcodeNames own;
  for (const CodeFile::Named& n : file->opcodeNames) {
    const kxdis::OpcodeName* known = standin.Find(n.opcode);
    if (!n.hasLayout && known) own.entries.push_back({n.name, n.opcode, known->layout, true});
    else own.entries.push_back({n.name, n.opcode, n.layout, n.hasLayout});
  }
  for (const kxdis::OpcodeName& n : standin.entries)
    if (!own.Find(n.opcode)) own.entries.push_back(n);
  return made.emplace(file, std::move(own)).first->second;
}

bool DecodeCommand(const CodeFile* file, int64_t offset, kxdis::Instruction* out) {
  if (!file || offset < 0 || offset >= static_cast<int64_t>(file->bytes.size())) return false;
  return kxdis::DecodeAt(file->bytes.data(), file->bytes.size(), static_cast<size_t>(offset), &NamesFor(file), out);
}

uint32_t OperandValueOf(const host::HostRecord* r, const kxdis::Operand& o) {
  if (o.type == krix::kOperandGlobal || o.type == krix::kOperandLocal) return VariableValue(r, o.type, static_cast<uint16_t>(o.value));
  return o.value;
}

namespace {

// Operands that hold an address, by their name in the command's layout: shown in hex.
bool NamesAnAddress(const std::string& name) { return name == "address" || name == "object" || name == "record"; }

// The names of a layout's words, in the order of the operands they give, up to the
// first that gives a run of them (a count, a list): the words after it no longer
// line up with operands one for one.
std::vector<std::string> LeadingNames(const char* layout) {
  std::vector<std::string> names;
  std::string word;
  for (const char* p = layout;; ++p) {
    if (*p && *p != ' ') {
      word += *p;
      continue;
    }
    if (!word.empty()) {
      size_t colon = word.find(':');
      if (colon == std::string::npos) break;  // list, results
      std::string kind = word.substr(colon + 1);
      if (!kind.empty() && (kind[0] == 'n' || kind[0] == 'a')) break;
      names.push_back(word.substr(0, colon));
    }
    word.clear();
    if (!*p) break;
  }
  return names;
}

std::string AddressText(uint32_t v, bool nativeTarget) {
  std::string t = Hex(v);
  if (nativeTarget)
    if (const host::NativeFunction* f = host::NativeAt(v)) t += " (" + std::string(f->name) + ")";
  return t;
}

// A command that folds into the condition, by its number: the library's by their
// flags, the game's by its rows.
bool IsTest(uint16_t opcode) {
  if (const kx::CommandInfo* c = kx::FindCommand(opcode)) return c->Has(krix::kTest);
  for (const host::HostOpcode& o : host::kHostOpcodes)
    if (o.opcode == opcode) return o.test();
  return false;
}

}  // namespace

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
  return b;
}

void Tracer::Before(const host::HostRecord* r, const CodeFile* file, int64_t offset) {
  results_.clear();
  condition_ = kNoCondition;
  kxdis::Instruction in;
  if (!DecodeCommand(file, offset, &in)) {
    uint16_t word;
    if (!ReadCodeWord(static_cast<uint32_t>(r->ip), &word)) {
      text_ = "no code can be read here";
      return;
    }
    text_ = "opcode " + std::to_string(word & krix::kOpcodeMask) + (file ? " (outside the script's code)" : "");
    return;
  }
  text_ = (in.negated ? "not " : "") + (in.name.empty() ? std::to_string(in.opcode) : in.name);
  const kx::CommandInfo* command = kx::FindCommand(in.opcode);
  const std::vector<std::string> names = command ? LeadingNames(command->layout) : std::vector<std::string>();
  const bool native = command && command->Has(krix::kCallsNative);
  if (IsTest(in.opcode)) condition_ = r->logicState ? kTestInGroup : kTest;
  else if (in.opcode == host::op::kLogic) condition_ = kGroupStart;
  for (size_t i = 0; i < in.operands.size(); ++i) {
    const kxdis::Operand& o = in.operands[i];
    const bool address = i < names.size() && NamesAnAddress(names[i]);
    std::string t;
    if (o.role == 'N') {
      t = "\"" + std::string(o.text.c_str()) + "\"";
    } else if (o.type == krix::kOperandEnd) {
      t = "end";
    } else if (o.type == krix::kOperandGlobal || o.type == krix::kOperandLocal) {
      t = std::string(o.type == krix::kOperandGlobal ? "g:" : "l:") + std::to_string(o.value);
      const int index = static_cast<int>(o.value);
      const uint32_t at = static_cast<uint32_t>(offset);
      std::string name = o.type == krix::kOperandGlobal ? GlobalNameAt(file->names, index, at)
                                                         : LocalNameAt(file->names, index, at);
      if (!name.empty()) t = name + "(" + t + ")";
      if (o.role == 'V') {
        results_.push_back({o.type, static_cast<uint16_t>(o.value), address});
        t += "=%";  // filled in after the command ran
      } else if (o.role == 'r') {
        // written by the matching return, later
      } else {
        const uint32_t v = VariableValue(r, o.type, static_cast<uint16_t>(o.value));
        t += "=" + (address ? AddressText(v, native && i == 0) : ValueText(v));
      }
    } else if (o.type == krix::kOperandFloat) {
      t = FloatText(o.value);
    } else if (o.role == 't') {
      // Negative: an offset into the script's own code; positive: an address of the
      // game's script memory.
      const int32_t target = static_cast<int32_t>(o.value);
      const std::string* label = target < 0 && file ? file->LabelAt(-static_cast<int64_t>(target)) : nullptr;
      t = label ? "@" + *label : target < 0 ? "@+" + std::to_string(-static_cast<int64_t>(target)) : Hex(o.value);
    } else if (krix::OperandValueSize(o.type) != 0) {
      // Immediates as the game reads them: 32-bit ones signed, the shorter ones as
      // they stand (it zero-extends them).
      if (address) t = AddressText(o.value, native && i == 0);
      else t = std::to_string(o.type == krix::kOperandInt32 ? static_cast<int64_t>(static_cast<int32_t>(o.value)) : o.value);
    } else {
      t = "type " + std::to_string(o.type);
    }
    text_ += " " + t;
  }
}

std::string Tracer::After(const host::HostRecord* r, bool running) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '%' && i > 0 && text_[i - 1] == '=' && next < results_.size()) {
      const Written& w = results_[next++];
      const uint32_t v = running ? VariableValue(r, w.type, w.index) : 0;
      out += !running ? "?" : w.address ? Hex(v) : ValueText(v);
    } else {
      out += text_[i];
    }
  }
  if (!running || condition_ == kNoCondition) return out;
  const char* truth = r->condResult ? "true" : "false";
  const unsigned left = r->logicState;  // tests still to come in the group
  switch (condition_) {
    case kTest:
      return out + " -> " + truth;
    case kTestInGroup:
      if (!left) return out + " -> the group is " + truth;
      return out + " -> " + truth + " so far, " + std::to_string(left >= 21 ? left - 20 : left) + " more to come";
    case kGroupStart:
      if (left >= 1 && left <= 8) return out + " -> an AND group of " + std::to_string(left) + (left == 1 ? " test" : " tests");
      if (left >= 21 && left <= 28)
        return out + " -> an OR group of " + std::to_string(left - 20) + (left == 21 ? " test" : " tests");
      return out + " -> no group";
    case kNoCondition:
      break;
  }
  return out;
}

}  // namespace kxrun
