// kxdis command line:
//   kxdis [--opcodes NAMES.kxs]... [-o OUT.kxs] IN.kx
// Writes the text to standard output, or to OUT. NAMES.kxs is any kxasm source; its
// .opcode lines name (and lay out) the game's opcodes. The text is assembled again
// before it is given out, and must give the input's bytes. Exit status 0 on success,
// 1 for a file that cannot be read or written, 2 for bad usage. Nothing is written on
// an error.
#include <cstdio>
#include <string>
#include <vector>

#include "kxdis.h"
#include "whole_file.h"

namespace {

const char kUsage[] =
    "usage: kxdis [--opcodes NAMES.kxs]... [-o OUT.kxs] IN.kx\n"
    "Turns a .kx script into kxasm text that assembles back to the same bytes.\n"
    "  -o OUT.kxs           write the text to OUT.kxs instead of standard output\n"
    "  --opcodes NAMES.kxs  take the .opcode lines of NAMES.kxs (names, and layouts,\n"
    "                       of the game's own opcodes); may be given more than once\n"
    "  -h, --help           show this text\n";

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "kxdis: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, in;
  std::vector<std::string> nameFiles;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-o" || a == "--opcodes") {
      if (i + 1 >= argc) return Usage((a + " needs a file name after it").c_str());
      if (a == "-o") out = argv[++i];
      else nameFiles.push_back(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (!in.empty()) {
      return Usage("one input file at a time");
    } else {
      in = a;
    }
  }
  if (in.empty()) return Usage("no input file");

  kxdis::OpcodeNames names;
  for (const std::string& file : nameFiles) {
    std::string source;
    if (!kxasm::ReadWholeFile(file, &source)) {
      std::fprintf(stderr, "kxdis: cannot read %s\n", file.c_str());
      return 1;
    }
    kxdis::OpcodeNames more;
    std::vector<kxasm::Diagnostic> errors;
    if (!kxdis::ReadOpcodeNames(source, &more, &errors)) {
      for (const kxasm::Diagnostic& d : errors) std::fprintf(stderr, "%s\n", kxasm::FormatDiagnostic(file, d).c_str());
      return 1;
    }
    for (const kxdis::OpcodeName& n : more.entries) {
      bool taken = false;
      for (const kxdis::OpcodeName& have : names.entries) taken |= have.name == n.name || have.opcode == n.opcode;
      if (taken) {
        std::fprintf(stderr, "%s: error: '%s' (%u) is named twice in the --opcodes files\n", file.c_str(),
                     n.name.c_str(), n.opcode);
        return 1;
      }
      names.entries.push_back(n);
    }
  }

  std::string bytes;
  if (!kxasm::ReadWholeFile(in, &bytes)) {
    std::fprintf(stderr, "kxdis: cannot read %s\n", in.c_str());
    return 1;
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: error: the file is empty; there is nothing to disassemble\n", in.c_str());
    return 1;
  }
  std::vector<uint8_t> code(bytes.begin(), bytes.end());
  const kxdis::Disassembly d = kxdis::DisassembleChecked(code, names.entries.empty() ? nullptr : &names);
  if (!d.ok) {
    std::fprintf(stderr, "%s: error: at byte %u (0x%X): kxdis could not write this file as text that gives its bytes again: %s\n",
                 in.c_str(), d.offset, d.offset, d.why.c_str());
    return 1;
  }
  const std::string& text = d.text;
  if (out.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!kxasm::WriteWholeFile(out, text.data(), text.size())) {
    std::fprintf(stderr, "kxdis: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
