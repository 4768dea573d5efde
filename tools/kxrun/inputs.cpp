/*
 * Turns the command line's paths into the scripts, text files and game code of a run. GatherInputs
 * lists folders, then reads each file and treats it by its ending: sources are assembled or
 * compiled, line maps are set aside, other files are mostly taken as bytes. Maps are matched to
 * scripts only after all files are read, so their order does not matter. `errors` stops the run,
 * while a broken add-on source costs only itself. LabelAt and SourceAt search the tables filled
 * here, which must ascend by offset.
 */
#include "inputs.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "krs.h"
#include "kxasm.h"
#include "paths.h"
#include "source_lines.h"

namespace kxrun {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only the end of `s` is lowered, so `tail` must be given in lower case: NAME.KXS matches ".kxs",
// but a tail of ".KXS" would match nothing.
bool EndsWith(const std::string& s, const char* tail) {
  std::string t = tail;
  return s.size() >= t.size() && Lower(s.substr(s.size() - t.size())) == t;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends without clearing, so callers pass an empty vector. After a read error `out` may hold the
// first part of the file, which is of no use to them.
bool ReadAll(const std::string& path, std::vector<uint8_t>* out) {
  std::FILE* f = std::fopen(OpenablePath(path).c_str(), "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  bool good = !std::ferror(f);
  std::fclose(f);
  return good;
}

// The name kxasm gives the output of a source: name.kxs -> name.kx, name.x.kxs -> name.x.
std::string AssembledName(const std::string& file) {
  // The 4 is the length of .kxs and .krs, one of which the callers have found at the end; a
  // shorter name would make the subtraction wrap.
  std::string base = file.substr(0, file.size() - 4);
  return base.find('.') != std::string::npos ? base : base + ".kx";
}

// The assembler's warnings go with the report's notes: the script still runs.
bool Assemble(const std::string& path, const std::vector<uint8_t>& text, CodeFile* out,
              std::vector<std::string>* errors, std::vector<std::string>* notes) {
  std::string source(text.begin(), text.end());
  kxasm::Result r = kxasm::Assemble(source);
  for (const kxasm::Diagnostic& d : r.errors) errors->push_back(kxasm::FormatDiagnostic(path, d));
  for (const kxasm::Diagnostic& d : r.warnings) notes->push_back(kxasm::FormatDiagnostic(path, d));
  if (!r.ok) return false;
  if (r.code.empty()) {
    errors->push_back(path + ": error: no commands; an empty script is never started");
    return false;
  }
  out->bytes = r.code;
  out->source = path;
  out->lines = SourceLinesOf(r);
  for (const kxasm::OpcodeDef& d : r.opcodes) out->opcodeNames.push_back({d.name, d.opcode, d.layout, d.hasLayout});
  // A label names the first command at or after its line.
  for (const kxasm::NamedSpan& l : r.symbols.labels) {
    auto at = std::lower_bound(r.lineMap.begin(), r.lineMap.end(), l.at.line,
                               [](const kxasm::LineEntry& e, int line) { return e.line < line; });
    if (at != r.lineMap.end()) out->labels.push_back({at->offset, l.name});
  }
  // LabelAt searches by offset. The stable sort keeps several labels of one command in the order
  // they came, so LabelAt answers with the first of them.
  std::stable_sort(out->labels.begin(), out->labels.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

// A .krs source through the compiler, its warnings with the notes as for kxasm's.
bool CompileSource(const std::string& path, const std::vector<uint8_t>& text, CodeFile* out,
                   std::vector<std::string>* errors, std::vector<std::string>* notes) {
  krs::Options o;
  o.path = path;
  // kxrun.exe's folder is the kit's own, where the stand-in's description is (in the
  // build it lies one folder up, beside kxc).
  o.kitDir = ExeFolder();
  o.includeDirs.push_back(o.kitDir + "\\..");
  o.read = [](const std::string& file, std::string* into) {
    std::vector<uint8_t> bytes;
    if (!ReadAll(file, &bytes)) return false;
    into->assign(bytes.begin(), bytes.end());
    return true;
  };
  krs::Result r = krs::Compile(std::string(text.begin(), text.end()), o);
  for (const krs::Diagnostic& d : r.errors) errors->push_back(krs::Format(r, d));
  for (const krs::Diagnostic& d : r.warnings) notes->push_back(krs::Format(r, d));
  if (!r.ok) return false;
  out->bytes = r.code;
  out->source = path;
  // File 0 is the source itself and gets an empty name, for which SourceAt puts in `source`.
  // Entries without a real line are skipped, so their offsets fall to the entry before.
  for (const krs::LineInfo& l : r.lines)
    if (l.line > 0) out->lines.push_back({l.offset, l.line, l.file == 0 ? std::string() : r.files[l.file]});
  // A variable with a slot gets -1 as its global, which keeps it out of the code that picks
  // globals by `global >= 0`.
  for (const krs::VariableInfo& v : r.variables)
    out->names.variables.push_back({v.name, v.function, v.slot, v.slot >= 0 ? -1 : v.global, v.from, v.to});
  for (const krs::FunctionInfo& f : r.functions) out->names.functions.push_back({f.name, f.from, f.to});
  return true;
}

// fromFolder decides over a file the game could neither load nor start: one found in a folder is
// left out, one the author named stays, with a note.
struct Entry {
  std::string path;  // as the author wrote it
  std::string file;  // its own name
  bool fromFolder;
};

// Files of a folder, in name order so that runs are the same on every system.
bool ListFolder(const std::string& folder, std::vector<Entry>* out, std::vector<std::string>* notes) {
  const char sep = SystemSeparator();
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA((OpenablePath(folder) + "\\*").c_str(), &f);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<Entry> found;
  do {
    std::string name = f.cFileName;
    if (name == "." || name == "..") continue;
    if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      notes->push_back(JoinPath(folder, name, sep) + ": a folder, skipped");
      continue;
    }
    if (name[0] == '.') continue;  // editor and version-control files
    found.push_back({JoinPath(folder, name, sep), name, true});
  } while (FindNextFileA(h, &f));
  FindClose(h);
  // Only this folder's files are sorted, so the inputs keep their order on the command line. Names
  // compare by bytes: B.kx comes before a.kx.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.file < b.file; });
  out->insert(out->end(), found.begin(), found.end());
  return true;
}

}  // namespace

std::string OpenablePath(const std::string& written) {
  std::string p = written;
  // Has to come before the slashes are turned, as it looks for '/': /home/a becomes Z:/home/a,
  // then Z:\home\a.
  if (UnderWine() && !p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  char full[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(p.c_str(), sizeof full, full, nullptr);
  // GetFullPathNameA gives 0 on failure and the size it needs when `full` is too small; either way
  // the path goes back unexpanded.
  return n > 0 && n < sizeof full ? std::string(full, n) : p;
}

// Only an exact offset matches. The comparison is signed and 64 bits wide, so -1 finds nothing
// instead of wrapping to a large offset.
const std::string* CodeFile::LabelAt(int64_t offset) const {
  auto it = std::lower_bound(labels.begin(), labels.end(), offset,
                             [](const auto& l, int64_t o) { return static_cast<int64_t>(l.first) < o; });
  return it != labels.end() && static_cast<int64_t>(it->first) == offset ? &it->second : nullptr;
}

std::string CodeFile::SourceAt(int64_t offset) const {
  if (source.empty() || lines.empty() || offset < 0) return {};
  // Finds the first line past `offset`, then steps back: with lines at 0, 4 and 10, offset 6 gives
  // the one at 4. Before the first line the answer is empty; past the last it is still the last.
  auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                             [](int64_t o, const SourceLine& l) { return o < static_cast<int64_t>(l.offset); });
  if (it == lines.begin()) return {};
  --it;
  return (it->file.empty() ? source : it->file) + ":" + std::to_string(it->line);
}

// Goes on after an error, so one call can report several. The result is read from `errors` at the
// end, which must therefore come in empty.
bool GatherInputs(const Options& options, Inputs* in, std::vector<std::string>* errors) {
  std::vector<Entry> entries;
  for (const std::string& input : options.inputs) {
    DWORD a = GetFileAttributesA(OpenablePath(input).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      errors->push_back(input + ": no such file or folder");
      continue;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      if (!ListFolder(input, &entries, &in->notes)) errors->push_back(input + ": cannot list the folder");
      continue;
    }
    entries.push_back({input, BaseName(input), false});
  }

  struct Map {
    std::string name;
    std::string path;
    std::vector<kxasm::MapLine> lines;
    DebugNames names;
    bool used;
  };
  std::vector<Map> maps;
  for (const Entry& e : entries) {
    std::vector<uint8_t> bytes;
    if (!ReadAll(e.path, &bytes)) {
      errors->push_back(e.path + ": cannot be read");
      continue;
    }
    // The ending alone does not make a line map: a .map file without this heading falls through
    // and is taken as a script file.
    static const std::string kMapHead = "# kxasm line map";
    if (EndsWith(e.file, ".map") && bytes.size() >= kMapHead.size() &&
        std::equal(kMapHead.begin(), kMapHead.end(), bytes.begin())) {
      Map m{e.file, e.path, {}, {}, false};
      std::string why, lineMap;
      // The compiler's maps add name lines after the line map.
      if (!SplitMapNames(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &lineMap,
                         &m.names, &why) ||
          !kxasm::ParseLineMap(lineMap, &m.lines, &why))
        errors->push_back(e.path + ": a broken line map: " + why);
      maps.push_back(std::move(m));
      continue;
    }
    if (EndsWith(e.file, ".fxt")) {
      in->texts.push_back({e.file, bytes, e.path});
      continue;
    }
    CodeFile c;
    c.from = e.path;
    if (EndsWith(e.file, ".kxs")) {
      c.name = AssembledName(e.file);
      if (!Assemble(e.path, bytes, &c, &in->buildErrors, &in->notes)) {
        in->unbuilt.push_back(e.path);
        continue;
      }
    } else if (EndsWith(e.file, ".krs")) {
      c.name = AssembledName(e.file);
      if (!CompileSource(e.path, bytes, &c, &in->buildErrors, &in->notes)) {
        in->unbuilt.push_back(e.path);
        continue;
      }
    } else if (EndsWith(e.file, ".kxh")) {
      continue;  // a game description, read by the sources that include it
    } else {
      c.name = e.file;
      c.bytes = bytes;
    }
    // Only .kx files load at a reload; any other file is reached by
    // start_addon_script, whose name field holds 8 characters.
    if (!EndsWith(c.name, ".kx") && c.name.size() > 8) {
      std::string why = ": never loaded (not a .kx file) and never started (a started file's name has at most 8 characters)";
      if (e.fromFolder) {
        in->notes.push_back(e.path + why + ", left out");
        continue;
      }
      in->notes.push_back(e.path + why);
    }
    if (c.bytes.empty()) in->notes.push_back(e.path + ": empty; the game skips an empty script");
    in->addons.push_back(std::move(c));
  }

  for (CodeFile& c : in->addons) {
    if (!c.source.empty()) continue;
    for (Map& m : maps) {
      // A map without lines is passed over, because its first line has to supply c.source below.
      if (Lower(m.name) != Lower(kxasm::MapPathFor(c.name)) || m.lines.empty()) continue;
      m.used = true;
      c.source = m.lines[0].file;
      for (const kxasm::MapLine& l : m.lines) c.lines.push_back({l.offset, l.line, l.file});
      c.names = m.names;
      // SourceAt's binary search needs ascending offsets, whatever order the map had.
      std::sort(c.lines.begin(), c.lines.end(), [](const SourceLine& a, const SourceLine& b) { return a.offset < b.offset; });
    }
  }
  for (const Map& m : maps)
    if (!m.used) in->notes.push_back(m.path + ": a line map of no script among the inputs, left out");

  // Windows file names ignore case: two inputs of one name would overwrite each other.
  for (size_t i = 0; i < in->addons.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (Lower(in->addons[i].name) == Lower(in->addons[j].name))
        errors->push_back("krix\\" + in->addons[i].name + " would come from both " + in->addons[j].from + " and " +
                          in->addons[i].from);
  for (size_t i = 0; i < in->texts.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (Lower(in->texts[i].name) == Lower(in->texts[j].name))
        errors->push_back("KRIX\\KRIX_TEXT\\" + in->texts[i].name + " would come from both " + in->texts[j].from +
                          " and " + in->texts[i].from);

  if (!options.hostFile.empty()) {
    std::vector<uint8_t> bytes;
    CodeFile& c = in->host;
    c.from = options.hostFile;
    c.name = BaseName(options.hostFile);
    if (!ReadAll(options.hostFile, &bytes)) {
      errors->push_back(options.hostFile + ": cannot be read");
    } else if (EndsWith(c.name, ".kxs")) {
      // Unlike an add-on's, the messages go to `errors`: a host source that does not build stops
      // the whole run.
      Assemble(options.hostFile, bytes, &c, errors, &in->notes);
    } else if (bytes.empty()) {
      errors->push_back(options.hostFile + ": empty; the game's scripts need code");
    } else {
      c.bytes = bytes;
    }
    in->hasHostCode = true;
  }
  // Host code alone is enough to run, text files alone are not. When every add-on source failed to
  // build and there is no host code, this turns the run into an error.
  if (errors->empty() && in->addons.empty() && !in->hasHostCode)
    errors->push_back(in->unbuilt.empty() ? "no add-on scripts among the inputs" : "no add-on script built");
  return errors->empty();
}

}  // namespace kxrun
