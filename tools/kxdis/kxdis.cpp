#include "kxdis.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "engine/bytecode.h"
#include "text_pieces.h"

namespace kxdis {
namespace {

constexpr size_t kBytesPerRow = 16;

// Every start and every target of one sweep over the code.
struct Sweep {
  std::vector<uint32_t> starts;
  std::vector<uint32_t> targets;
};

Sweep Run(const std::vector<uint8_t>& code, const OpcodeNames* names, const std::vector<uint32_t>* stops) {
  Sweep s;
  size_t at = 0;
  while (at < code.size()) {
    Instruction in;
    if (!DecodeAt(code.data(), code.size(), at, names, &in, stops)) {
      ++at;  // kept as a raw byte
      continue;
    }
    s.starts.push_back(static_cast<uint32_t>(at));
    for (const Operand& o : in.operands) {
      // A target is stored as a negative offset: 0xFFFFFFD8 reads as -40 and means byte 40. The
      // sign is turned in 64 bits because the smallest int32 has no positive counterpart in 32. A
      // target equal to the code size is kept, since a label may stand after the last command.
      int32_t v = static_cast<int32_t>(o.value);
      if (o.role == 't' && o.type == krix::kOperandInt32 && v < 0 && static_cast<uint32_t>(-static_cast<int64_t>(v)) <= code.size())
        s.targets.push_back(static_cast<uint32_t>(-static_cast<int64_t>(v)));
    }
    at += in.size;
  }
  // Disassemble merges these lists with set_union, which needs them in ascending order.
  std::sort(s.targets.begin(), s.targets.end());
  s.targets.erase(std::unique(s.targets.begin(), s.targets.end()), s.targets.end());
  return s;
}

std::string Hex(uint8_t b) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[b >> 4] + kHex[b & 15];
}

}  // namespace

namespace {

// The text of the code, with each command in the form `forms` gives it (by name
// where it has none), and the offset of the bytes each text line gives (lineOffsets[i]
// for line i + 1; kNoOffset for a line that gives none).
constexpr uint32_t kNoOffset = 0xFFFFFFFF;

std::string Render(const std::vector<uint8_t>& code, const OpcodeNames* names, const std::map<uint32_t, Form>& forms,
                   std::vector<uint32_t>* lineOffsets) {
  // Each sweep keeps guessed operand lists from running across the targets found so
  // far, which may bring more targets to light; a few sweeps settle it.
  Sweep first;
  for (int round = 0; round < 4; ++round) {
    Sweep next = Run(code, names, &first.targets);
    std::vector<uint32_t> merged;
    std::set_union(first.targets.begin(), first.targets.end(), next.targets.begin(), next.targets.end(),
                   std::back_inserter(merged));
    if (merged == first.targets) break;
    first.targets = std::move(merged);
  }
  std::map<uint32_t, std::string> labels;
  std::string out;
  auto line = [&](const std::string& text, uint32_t offset) {
    out.append(text).append("\n");
    lineOffsets->push_back(offset);
  };
  line("; kxdis: " + std::to_string(code.size()) + " bytes", kNoOffset);
  if (names) {
    for (const OpcodeName& n : names->entries) line(kxasm::OpcodeLineText(n.name, n.opcode, n.layout, n.hasLayout), kNoOffset);
  }
  // Labels only where the code has a command (or raw byte) boundary.
  std::vector<uint32_t> boundaries;
  {
    size_t at = 0;
    while (at < code.size()) {
      boundaries.push_back(static_cast<uint32_t>(at));
      Instruction in;
      at += DecodeAt(code.data(), code.size(), at, names, &in, &first.targets) ? in.size : 1;
    }
    boundaries.push_back(static_cast<uint32_t>(code.size()));
  }
  for (uint32_t t : first.targets)
    if (std::binary_search(boundaries.begin(), boundaries.end(), t)) labels[t] = "L" + std::to_string(t);

  FormatOptions options;
  options.labels = &labels;
  std::string raw;
  size_t rawCount = 0;
  size_t rawAt = 0;
  auto flush = [&] {
    if (rawCount) line("        .byte" + raw, static_cast<uint32_t>(rawAt));
    raw.clear();
    rawCount = 0;
  };
  size_t at = 0;
  while (at < code.size()) {
    auto label = labels.find(static_cast<uint32_t>(at));
    if (label != labels.end()) {
      flush();
      line(label->second + ":", kNoOffset);
    }
    Instruction in;
    if (!DecodeAt(code.data(), code.size(), at, names, &in, &first.targets)) {
      if (!rawCount) rawAt = at;
      raw += " " + Hex(code[at]);
      if (++rawCount == kBytesPerRow) flush();
      ++at;
      continue;
    }
    flush();
    auto form = forms.find(static_cast<uint32_t>(at));
    options.plainest = form == forms.end() ? Form::kByName : form->second;
    line("        " + FormatInstruction(in, options), static_cast<uint32_t>(at));
    at += in.size;
  }
  flush();
  auto end = labels.find(static_cast<uint32_t>(code.size()));
  if (end != labels.end()) line(end->second + ":", kNoOffset);
  return out;
}

std::string HexByte(int b) { return b < 0 ? "nothing" : Hex(static_cast<uint8_t>(b)); }

}  // namespace

Disassembly DisassembleChecked(const std::vector<uint8_t>& code, const OpcodeNames* names) {
  // A command's text may pass its own checks and still be refused by those over the
  // whole script (a call by name whose results no return fills, say): such a command
  // is written in a plainer form, by number and at last as bytes, until the text
  // assembles. Each round makes at least one command plainer, or stops.
  std::map<uint32_t, Form> forms;
  Disassembly d;
  for (;;) {
    std::vector<uint32_t> lineOffsets;
    d.text = Render(code, names, forms, &lineOffsets);
    kxasm::Result back = kxasm::Assemble(d.text);
    if (back.ok) {
      const std::vector<uint8_t>& got = back.code;
      size_t i = 0;
      while (i < got.size() && i < code.size() && got[i] == code[i]) ++i;
      if (i == got.size() && i == code.size()) {
        d.ok = true;
        return d;
      }
      d.offset = static_cast<uint32_t>(i);
      d.why = "the text gives " + HexByte(i < got.size() ? got[i] : -1) + " where the file has " +
              HexByte(i < code.size() ? code[i] : -1);
      return d;
    }
    bool plainer = false;
    for (const kxasm::Diagnostic& e : back.errors) {
      const size_t index = static_cast<size_t>(e.line) - 1;
      const uint32_t offset = index < lineOffsets.size() ? lineOffsets[index] : kNoOffset;
      if (offset == kNoOffset) continue;
      Form& form = forms.try_emplace(offset, Form::kByName).first->second;
      if (form == Form::kBytes) continue;
      form = form == Form::kByName ? Form::kByNumber : Form::kBytes;
      plainer = true;
    }
    if (!plainer) {
      const kxasm::Diagnostic& e = back.errors[0];
      const size_t index = static_cast<size_t>(e.line) - 1;
      const uint32_t offset = index < lineOffsets.size() ? lineOffsets[index] : kNoOffset;
      d.offset = offset == kNoOffset ? 0 : offset;
      d.why = "its text is refused: " + e.message;
      return d;
    }
  }
}

std::string Disassemble(const std::vector<uint8_t>& code, const OpcodeNames* names) {
  return DisassembleChecked(code, names).text;
}

bool ReadOpcodeNames(std::string_view source, OpcodeNames* out, std::vector<kxasm::Diagnostic>* errors) {
  // Only the .opcode lines are assembled, each at its own line number.
  std::string kept;
  kxtext::Pieces lines(source, '\n');
  for (std::string_view s; lines.Next(&s);) {
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    size_t first = s.find_first_not_of(" \t");
    bool directive = first != std::string_view::npos && s.substr(first, 7) == ".opcode" &&
                     (s.size() == first + 7 || s[first + 7] == ' ' || s[first + 7] == '\t');
    if (directive) kept.append(s);
    kept += '\n';
  }
  kxasm::Result r = kxasm::Assemble(kept);
  *errors = r.errors;
  if (!r.errors.empty()) return false;
  out->entries.clear();
  for (const kxasm::OpcodeDef& d : r.opcodes) out->entries.push_back({d.name, d.opcode, d.layout, d.hasLayout});
  return true;
}

}  // namespace kxdis
