// Builds script bytecode for tests, examples and the assembler.
//
// Layout of what it emits:
//   opcode   16-bit little-endian word; bit 15 negates the command's test.
//   operand  type byte, then the value bytes, little-endian (the types:
//            engine/bytecode.h); a 0 byte ends a variable-length list.
//   name     8 raw bytes of text, NUL-padded, no type byte.
//
// Jump targets inside a script are negative: -n addresses byte n of the
// script itself. target() emits such an operand for a label and bytes()
// fills it in once every label is known. Byte 0 cannot be a target, since
// -0 is the absolute offset 0.
//
// No exceptions: every mistake is kept as text and reported by ok()/error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kx {

class Script {
 public:
  Script& op(uint16_t opcode, bool negate = false);
  // The 16-bit opcode word as it stands in code, bit 15 included.
  Script& word(uint16_t w);
  Script& i32(int32_t v);
  Script& gvar(uint16_t offset);
  Script& lvar(uint16_t index);
  Script& i8(uint8_t v);
  Script& i16(uint16_t v);
  Script& f32(float v);
  Script& end();
  Script& name(const char* text);
  Script& raw(std::initializer_list<uint8_t> bytes);
  Script& label(const std::string& name);
  Script& target(const std::string& label);

  // The code with every target resolved; on an error the unresolved bytes
  // are returned as they stand and error() says what went wrong.
  std::vector<uint8_t> bytes() const;
  bool ok() const;
  const std::string& error() const;
  size_t size() const { return code_.size(); }

 private:
  struct Fixup {
    size_t at;  // offset of the 4 value bytes
    std::string label;
  };
  void put8(uint8_t v) { code_.push_back(v); }
  void put16(uint16_t v);
  void put32(uint32_t v);
  std::string resolve(std::vector<uint8_t>* out) const;

  std::vector<uint8_t> code_;
  std::map<std::string, size_t> labels_;
  std::vector<Fixup> fixups_;
  std::string build_error_;      // mistakes seen while building
  mutable std::string error_;    // last answer of error()
};

}  // namespace kx
