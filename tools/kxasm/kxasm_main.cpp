// kxasm command line:
//   kxasm [-l] [-m] [-o OUT.kx] IN.kxs     one file; OUT defaults to IN with the extension .kx
//   kxasm [-l] [-m] -d OUTDIR IN.kxs...    each file to OUTDIR/<name>.kx
// A source named "name.x.kxs" gives "name.x": the output keeps an extension of its own.
// -l prints a listing (offset, bytes, source line) to standard output; -m writes a
// line map beside each output (MapPathFor). Errors and warnings go to stderr as
// "file:line:column: error: message"; nothing is written for a file that has an
// error. Exit status 0 when every file assembled, 1 otherwise, 2 for bad usage.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kxasm.h"
#include "whole_file.h"

namespace {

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

struct Options {
  bool listing = false;
  bool map = false;
};

bool AssembleFile(const std::string& in, const std::string& out, const Options& options) {
  std::string source;
  if (!kxasm::ReadWholeFile(in, &source)) {
    std::fprintf(stderr, "kxasm: cannot read %s\n", in.c_str());
    return false;
  }
  kxasm::Result r = kxasm::Assemble(source);
  std::vector<kxasm::Diagnostic> all = r.errors;
  all.insert(all.end(), r.warnings.begin(), r.warnings.end());
  std::stable_sort(all.begin(), all.end(), [](const kxasm::Diagnostic& a, const kxasm::Diagnostic& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  for (const kxasm::Diagnostic& d : all) std::fprintf(stderr, "%s\n", kxasm::FormatDiagnostic(in, d).c_str());
  if (r.errors.size() >= kxasm::kMaxErrors) std::fprintf(stderr, "%s: too many errors, stopped\n", in.c_str());
  if (!r.ok) return false;
  if (r.code.empty()) {
    // The loader never starts an empty file, so an empty output is always a mistake.
    std::fprintf(stderr, "%s: error: no commands; an empty .kx file is never started\n", in.c_str());
    return false;
  }
  if (!kxasm::WriteWholeFile(out, r.code.data(), r.code.size())) {
    std::fprintf(stderr, "kxasm: cannot write %s\n", out.c_str());
    return false;
  }
  if (options.map) {
    std::string map = kxasm::LineMapText(in, r);
    std::string mapPath = kxasm::MapPathFor(out);
    if (!kxasm::WriteWholeFile(mapPath, map.data(), map.size())) {
      std::fprintf(stderr, "kxasm: cannot write %s\n", mapPath.c_str());
      std::remove(out.c_str());
      return false;
    }
  }
  if (options.listing) {
    std::printf("; %s -> %s\n%s", in.c_str(), out.c_str(), kxasm::Listing(source, r).c_str());
  }
  return true;
}

const char kUsage[] =
    "usage: kxasm [-l] [-m] [-o OUT.kx] IN.kxs\n"
    "       kxasm [-l] [-m] -d OUTDIR IN.kxs...\n"
    "Assembles kxasm text into .kx scripts.\n"
    "  -o OUT.kx   the output file (default: IN with the extension .kx)\n"
    "  -d OUTDIR   put each output in OUTDIR\n"
    "  -l          print a listing: offset, bytes and source line\n"
    "  -m          write a line map (offset -> file:line) beside each output:\n"
    "              NAME.kx gives NAME.map, any other name gets .map appended\n"
    "  -h, --help  show this text\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "kxasm: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, dir;
  std::vector<std::string> inputs;
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-o" || a == "-d") {
      if (i + 1 >= argc) return Usage(a + " needs a name after it");
      (a == "-o" ? out : dir) = argv[++i];
    } else if (a == "-l") {
      options.listing = true;
    } else if (a == "-m") {
      options.map = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) return Usage("no input file");
  if (!out.empty() && !dir.empty()) return Usage("-o and -d exclude each other");
  if (dir.empty() && inputs.size() != 1) return Usage("several input files need -d OUTDIR");
  bool good = true;
  for (const std::string& in : inputs) {
    std::string target = !out.empty() ? out : !dir.empty() ? dir + "/" + OutputName(BaseName(in)) : OutputName(in);
    good = AssembleFile(in, target, options) && good;
  }
  return good ? 0 : 1;
}
