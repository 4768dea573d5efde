/*
 * Appends opcodes, typed operands, names and raw bytes to one growing byte vector, with calls that
 * can be chained. A label only records the current length, and a target leaves four zero bytes and
 * a fixup, so a label may be defined before or after its use. The fixups are patched into a copy
 * when the bytes are asked for, which leaves the script open to further building.
 */
#include "kx_builder.h"

#include <cstring>

#include "engine/bytecode.h"

namespace kx {

void Script::put16(uint16_t v) {
  put8(static_cast<uint8_t>(v));
  put8(static_cast<uint8_t>(v >> 8));
}

void Script::put32(uint32_t v) {
  put16(static_cast<uint16_t>(v));
  put16(static_cast<uint16_t>(v >> 16));
}

Script& Script::op(uint16_t opcode, bool negate) {
  // An opcode that is too large is recorded as an error, yet its masked word is still emitted.
  // Later mistakes do not replace the first one.
  if (opcode > krix::kOpcodeMask) {
    if (build_error_.empty()) build_error_ = "opcode " + std::to_string(opcode) + " does not fit 15 bits";
  }
  put16(static_cast<uint16_t>((opcode & krix::kOpcodeMask) | (negate ? krix::kNegateBit : 0)));
  return *this;
}

Script& Script::word(uint16_t w) {
  put16(w);
  return *this;
}

Script& Script::i32(int32_t v) {
  put8(krix::kOperandInt32);
  put32(static_cast<uint32_t>(v));
  return *this;
}

Script& Script::gvar(uint16_t offset) {
  put8(krix::kOperandGlobal);
  put16(offset);
  return *this;
}

Script& Script::lvar(uint16_t index) {
  put8(krix::kOperandLocal);
  put16(index);
  return *this;
}

Script& Script::i8(uint8_t v) {
  put8(krix::kOperandU8);
  put8(v);
  return *this;
}

Script& Script::i16(uint16_t v) {
  put8(krix::kOperandU16);
  put16(v);
  return *this;
}

Script& Script::f32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put8(krix::kOperandFloat);
  put32(bits);
  return *this;
}

Script& Script::end() {
  put8(krix::kOperandEnd);
  return *this;
}

Script& Script::name(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  // A null text counts as empty and gives eight zero bytes. A longer text is cut to eight, so the
  // field width stays fixed.
  if (n > static_cast<size_t>(krix::kNameSize) && build_error_.empty())
    build_error_ = std::string("name \"") + text + "\" is longer than 8 bytes";
  for (size_t i = 0; i < static_cast<size_t>(krix::kNameSize); ++i) put8(i < n ? static_cast<uint8_t>(text[i]) : 0);
  return *this;
}

Script& Script::raw(std::initializer_list<uint8_t> bytes) {
  code_.insert(code_.end(), bytes.begin(), bytes.end());
  return *this;
}

Script& Script::label(const std::string& name) {
  // A repeated name keeps its first offset, since emplace does not overwrite.
  if (!labels_.emplace(name, code_.size()).second && build_error_.empty())
    build_error_ = "label \"" + name + "\" defined twice";
  return *this;
}

Script& Script::target(const std::string& label) {
  put8(krix::kOperandInt32);
  // The type byte is already in place, so the size recorded here is the offset of the first value
  // byte.
  fixups_.push_back({code_.size(), label});
  put32(0);
  return *this;
}

std::string Script::resolve(std::vector<uint8_t>* out) const {
  if (!build_error_.empty()) return build_error_;
  for (const Fixup& f : fixups_) {
    auto it = labels_.find(f.label);
    if (it == labels_.end()) return "unknown label \"" + f.label + "\"";
    if (it->second == 0) return "label \"" + f.label + "\" is at offset 0 and cannot be a target";
    if (it->second > 0x7FFFFFFF) return "label \"" + f.label + "\" lies too far";
    if (out) {
      // A label at 0x1234 becomes -0x1234, which is 0xFFFFEDCC and is stored as CC ED FF FF.
      uint32_t v = static_cast<uint32_t>(-static_cast<int32_t>(it->second));
      for (int i = 0; i < 4; ++i) (*out)[f.at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
  return {};
}

std::vector<uint8_t> Script::bytes() const {
  std::vector<uint8_t> out = code_;
  if (!error().empty()) return code_;
  resolve(&out);
  return out;
}

bool Script::ok() const { return error().empty(); }

// Resolved afresh on every call, since labels may still be added after a
// target; the stored text only changes when the answer does, so a reference
// taken earlier stays valid while the script is left alone.
const std::string& Script::error() const {
  std::string now = resolve(nullptr);
  if (now != error_) error_ = now;
  return error_;
}

}  // namespace kx
