// Sources for the assembler and disassembler tests. The fuzz corpus: random sources made of the words the assembler
// treats specially, mixed with random bytes. The assembler tests feed them to the
// assembler; the disassembler tests round-trip whatever of them assembles.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "engine/operand_layout.h"

namespace kxasm_corpus {

inline std::string FuzzSource(std::mt19937& rng) {
  static const char* const words[] = {
      "jump", "@a", "a:", "b:", "not", "!", "\"", "\"x\"", "end", "g:", "l:99", "u8:", "1.5f", "-", "0x", ";", "//",
      ",", "\t", "\r", "1e999", "@", ":", "\n", "power", "1502", "f32:", "i32:", ".byte", "\"123456789\"",
      "call_function", "call_script_function", "return_from_script_function", "start_addon_script",
      "read_memory", ".opcode", "0", "2", "-1", "l:0"};
  std::string source;
  int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    if (rng() % 3 == 0) {
      source += static_cast<char>(rng() % 256);
    } else {
      source += words[rng() % (sizeof words / sizeof words[0])];
      source += rng() % 4 ? " " : "";
    }
  }
  return source;
}

// A well-formed line for a layout: one operand of the right kind per word, counts of 1.
inline std::string SampleOperands(const char* layout) {
  const krix::ParsedLayout parsed = krix::ParseLayout(layout);
  if (!parsed.ok()) return " <bad layout>";
  std::string out;
  for (int i = 0; i < parsed.layout.count; ++i) {
    const krix::LayoutItem& item = parsed.layout.items[i];
    switch (item.word) {
      case krix::OperandWord::kValue: out += item.kind == krix::NumberKind::kFloat ? " 1.5" : " 7"; break;
      case krix::OperandWord::kVariable: out += " l:0"; break;
      case krix::OperandWord::kName: out += " \"a.kx\""; break;
      case krix::OperandWord::kCount: out += " 1"; break;
      case krix::OperandWord::kCounted: out += " g:4"; break;
      case krix::OperandWord::kList: out += " 9 end"; break;
      case krix::OperandWord::kResults: out += " l:1 end"; break;
    }
  }
  return out;
}

}  // namespace kxasm_corpus
