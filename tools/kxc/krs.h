// KRIX Script (.krs): the front end shared by kxc and the editor's language server.
//
//   Lex (source spans) -> Parse (one Pratt rule table) -> Compile (symbols, checks,
//   code generation into a list of commands with typed operands) -> bytes or
//   kxasm text.
//
// Nothing here throws: every mistake is a Diagnostic with its file, line and column,
// and every error of a file is reported. Files are read through a callback, so that
// an editor can hand in buffers that are not saved yet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace krs {

struct Span {
  int file = 0;  // index into Result::files
  int line = 0;  // 1-based
  int column = 0;  // 1-based, in bytes
};

struct Diagnostic {
  Span at;
  std::string message;
  bool warning = false;
};

enum class Type : uint8_t { kNone, kInt, kFloat, kAny, kBool };
const char* TypeName(Type t);

// Every named thing of a program, with its declaration and every use: the symbol
// table an editor needs for go-to-definition, references and hovers.
struct Symbol {
  enum Kind : uint8_t { kConst, kGlobal, kLocal, kParam, kFunction, kNative, kOpcode, kCommand };
  Kind kind;
  std::string name;
  Type type = Type::kNone;
  Span declared;  // line 0 for KRIX's own commands
  std::vector<Span> uses;
  std::string detail;  // "slot 3", "at 60", "opcode 8 (a: int, b: int, var: out int)"
};

// A variable's slot and the code where it lives, for a debugger.
struct VariableInfo {
  std::string name;
  std::string function;  // empty: the script's body
  int slot = -1;         // a local slot, or -1 for a global
  int global = -1;       // a global's byte offset
  Type type = Type::kInt;
  uint32_t from = 0, to = 0;  // code offsets [from, to)
};
struct FunctionInfo {
  std::string name;
  uint32_t from = 0, to = 0;
};
struct LineInfo {
  uint32_t offset;
  int file;
  int line;
};

struct Options {
  std::string path;                      // the source's path as written (messages, includes)
  std::vector<std::string> includeDirs;  // -I, in order
  std::string kitDir;                    // the kit's own folder (standin.kxh lies there)
  // Reads a file; false when there is none. Default: the file system.
  std::function<bool(const std::string& path, std::string* text)> read;
  bool wantText = false;                 // fill Result::kxasm
  // An editor's: the uses of every name are found even in a file with errors, so
  // hovers and references work while it is being typed. The messages stay the ones
  // kxc gives (what the code generation says after an error is dropped), and no code
  // is kept.
  bool symbolsDespiteErrors = false;
};

// An include statement: where its file name stands (the opening quote) and the file
// it names, also when that was read already (-1: none was found).
struct IncludeInfo {
  Span at;
  int file = -1;  // index into Result::files
};

struct Result {
  bool ok = false;
  std::vector<uint8_t> code;   // empty unless ok
  std::string kxasm;           // with Options::wantText: text that kxasm assembles to `code`
  std::vector<Diagnostic> errors, warnings;
  std::vector<std::string> files;  // [0] the source, then includes
  std::vector<IncludeInfo> includes;  // in the order they were read
  std::vector<LineInfo> lines;     // ascending by offset
  std::vector<VariableInfo> variables;
  std::vector<FunctionInfo> functions;
  std::vector<Symbol> symbols;
};

inline constexpr size_t kMaxErrors = 50;

Result Compile(const std::string& source, const Options& options);

// "file:line:column: error: message"
std::string Format(const Result& r, const Diagnostic& d);

// The map beside a compiled script: the line map kxasm writes, then the variables and
// functions as '#' lines the line-map reader skips:
//   #var NAME SLOT|gOFFSET FROM TO FUNCTION
//   #function NAME FROM TO
std::string MapText(const Result& r);

// name.krs -> name.kx, name.x.krs -> name.x (as kxasm names its outputs)
std::string OutputNameFor(const std::string& source);

}  // namespace krs
