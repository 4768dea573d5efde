// kxasm command line:
//   kxasm [-o OUT.kx] IN.kxs        one file; OUT defaults to IN with the extension .kx
//   kxasm -d OUTDIR IN.kxs...       each file to OUTDIR/<name>.kx
// A source named "name.x.kxs" gives "name.x": the output keeps an extension of its own.
// Errors go to stderr as "file:line:column: error: message"; nothing is written for
// a file that has any. Exit status 0 when every file assembled, 1 otherwise, 2 for
// bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include "kxasm.h"

namespace {

bool ReadFile(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  bool good = !std::ferror(f);
  std::fclose(f);
  return good;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& code) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool good = std::fwrite(code.data(), 1, code.size(), f) == code.size();
  return std::fclose(f) == 0 && good;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "name.kxs" -> "name.kx"; "name.x.kxs" -> "name.x", for scripts whose file name is
// not meant to be loaded at a reload (only started by another script); any other
// extension is replaced by ".kx".
std::string OutputName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < start) return path + ".kx";
  std::string base = path.substr(0, dot);
  if (path.compare(dot, std::string::npos, ".kxs") == 0 && base.find('.', start) != std::string::npos) return base;
  return base + ".kx";
}

bool AssembleFile(const std::string& in, const std::string& out) {
  std::string source;
  if (!ReadFile(in, &source)) {
    std::fprintf(stderr, "kxasm: cannot read %s\n", in.c_str());
    return false;
  }
  kxasm::Result r = kxasm::Assemble(source);
  for (const kxasm::Diagnostic& d : r.errors) std::fprintf(stderr, "%s\n", kxasm::FormatDiagnostic(in, d).c_str());
  if (r.errors.size() >= kxasm::kMaxErrors) std::fprintf(stderr, "%s: too many errors, stopped\n", in.c_str());
  if (!r.ok) return false;
  if (r.code.empty()) {
    // The loader never starts an empty file, so an empty output is always a mistake.
    std::fprintf(stderr, "%s: error: no commands; an empty .kx file is never started\n", in.c_str());
    return false;
  }
  if (!WriteFile(out, r.code)) {
    std::fprintf(stderr, "kxasm: cannot write %s\n", out.c_str());
    return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kxasm [-o OUT.kx] IN.kxs\n"
               "       kxasm -d OUTDIR IN.kxs...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, dir;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-o" || a == "-d") && i + 1 < argc) {
      (a == "-o" ? out : dir) = argv[++i];
    } else if (a == "-h" || a == "--help" || (!a.empty() && a[0] == '-')) {
      return Usage();
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty() || (!out.empty() && (!dir.empty() || inputs.size() != 1))) return Usage();
  if (dir.empty() && out.empty() && inputs.size() != 1) return Usage();
  bool good = true;
  for (const std::string& in : inputs) {
    std::string target = !out.empty() ? out : !dir.empty() ? dir + "/" + OutputName(BaseName(in)) : OutputName(in);
    good = AssembleFile(in, target) && good;
  }
  return good ? 0 : 1;
}
