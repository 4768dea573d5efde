// kxc command line:
//   kxc [-S] [-m] [-I DIR]... [-o OUT] IN.krs     one file; OUT from IN (name.krs -> name.kx)
//   kxc [-S] [-m] [-I DIR]... -d OUTDIR IN.krs... each file into OUTDIR
// -S writes the kxasm text beside the output (OUT with .kxs), which kxasm assembles to
// the same bytes; -m writes the map (NAME.map) with lines, variables and functions.
// Includes are looked up beside the source, in the -I folders, then in the folder of
// kxc itself, where the stand-in game's description lies. Nothing is written for a
// file with an error. Exit status 0 when all compiled, 1 otherwise, 2 for bad usage.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kxasm.h"
#include "krs.h"
#include "whole_file.h"

namespace {

struct Args {
  bool text = false, map = false;
  std::string out, dir;
  std::vector<std::string> includes, inputs;
};

std::string BaseName(const std::string& p) {
  size_t s = p.find_last_of("/\\");
  return s == std::string::npos ? p : p.substr(s + 1);
}

bool CompileFile(const std::string& in, const std::string& out, const Args& a, const std::string& kit) {
  std::string source;
  if (!kxasm::ReadWholeFile(in, &source)) {
    std::fprintf(stderr, "kxc: cannot read %s\n", in.c_str());
    return false;
  }
  krs::Options o;
  o.path = in;
  o.includeDirs = a.includes;
  o.kitDir = kit;
  o.wantText = a.text;
  krs::Result r = krs::Compile(source, o);
  std::vector<krs::Diagnostic> all = r.errors;
  all.insert(all.end(), r.warnings.begin(), r.warnings.end());
  std::stable_sort(all.begin(), all.end(), [](const krs::Diagnostic& x, const krs::Diagnostic& y) {
    if (x.at.file != y.at.file) return x.at.file < y.at.file;
    return x.at.line != y.at.line ? x.at.line < y.at.line : x.at.column < y.at.column;
  });
  for (const krs::Diagnostic& d : all) std::fprintf(stderr, "%s\n", krs::Format(r, d).c_str());
  if (!r.ok) return false;
  std::vector<std::string> written;
  auto write = [&](const std::string& path, const void* data, size_t size) {
    if (kxasm::WriteWholeFile(path, data, size)) {
      written.push_back(path);
      return true;
    }
    std::fprintf(stderr, "kxc: cannot write %s\n", path.c_str());
    for (const std::string& w : written) std::remove(w.c_str());
    return false;
  };
  if (!write(out, r.code.data(), r.code.size())) return false;
  if (a.map) {
    std::string m = krs::MapText(r);
    if (!write(kxasm::MapPathFor(out), m.data(), m.size())) return false;
  }
  if (a.text) {
    // name.kx -> name.kxs, helper.x -> helper.x.kxs: the names kxasm turns back.
    std::string t = out.size() > 3 && out.compare(out.size() - 3, 3, ".kx") == 0 ? out + "s" : out + ".kxs";
    if (!write(t, r.kxasm.data(), r.kxasm.size())) return false;
  }
  return true;
}

void Usage(std::FILE* f) {
  std::fprintf(f,
               "usage: kxc [-S] [-m] [-I DIR]... [-o OUT] IN.krs\n"
               "       kxc [-S] [-m] [-I DIR]... -d OUTDIR IN.krs...\n"
               "  -S  also write the kxasm text (OUT with .kxs)\n"
               "  -m  also write the map (NAME.map): source lines, variables, functions\n"
               "  -I  a folder to look for included files in\n");
}

// A usage mistake: what is wrong, then the usage; exit status 2.
int UsageError(const std::string& why) {
  std::fprintf(stderr, "kxc: %s\n", why.c_str());
  Usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    auto value = [&](std::string* to) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return false;
      *to = argv[++i];
      return true;
    };
    if (s == "--help" || s == "-h") {
      Usage(stdout);
      return 0;
    } else if (s == "-S") {
      a.text = true;
    } else if (s == "-m") {
      a.map = true;
    } else if (s == "-I") {
      std::string d;
      if (!value(&d)) return UsageError("-I needs a folder after it");
      a.includes.push_back(d);
    } else if (s == "-o") {
      if (!value(&a.out)) return UsageError("-o needs a file name after it");
    } else if (s == "-d") {
      if (!value(&a.dir)) return UsageError("-d needs a folder after it");
    } else if (!s.empty() && s[0] == '-') {
      return UsageError("unknown option " + s);
    } else {
      a.inputs.push_back(s);
    }
  }
  if (a.inputs.empty()) return UsageError("no input file");
  if (!a.out.empty() && !a.dir.empty()) return UsageError("-o and -d do not go together");
  if (a.dir.empty() && a.inputs.size() != 1) return UsageError("several input files need -d OUTDIR");
  std::string self = argv[0];
  size_t slash = self.find_last_of("/\\");
  std::string kit = slash == std::string::npos ? "." : self.substr(0, slash);
  bool ok = true;
  for (const std::string& in : a.inputs) {
    std::string out = !a.out.empty() ? a.out
                      : !a.dir.empty() ? a.dir + "/" + BaseName(krs::OutputNameFor(in))
                                       : krs::OutputNameFor(in);
    ok = CompileFile(in, out, a, kit) && ok;
  }
  return ok ? 0 : 1;
}
