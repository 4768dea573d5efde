// Sources for the assembler and disassembler tests. The fuzz corpus: random sources made of the words the assembler
// treats specially, mixed with random bytes. The assembler tests feed them to the
// assembler; the disassembler tests round-trip whatever of them assembles.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "command_info.h"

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
  std::vector<kxasm::LayoutWord> words;
  std::string why;
  if (!kxasm::ParseLayout(layout, &words, &why)) return " <bad layout: " + why + ">";
  std::string out;
  for (const kxasm::LayoutWord& w : words) {
    switch (w.kind) {
      case 'f': out += " 1.5"; break;
      case 'V': out += " l:0"; break;
      case 'N': out += " \"a.kx\""; break;
      case 'n': out += " 1"; break;
      case 'a': out += " g:4"; break;
      case 'l': out += " 9 end"; break;
      case 'r': out += " l:1 end"; break;
      default: out += " 7"; break;
    }
  }
  return out;
}

}  // namespace kxasm_corpus
