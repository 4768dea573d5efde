// One sentence about each command the assembler knows by name, generated at build
// time from the authors' pages (command_docs.py): the hover shows what the docs say.
#pragma once

namespace kxls {

struct CommandDoc {
  int opcode;
  const char* name;
  const char* summary;  // markdown
};

// Null for an opcode the pages do not describe.
const CommandDoc* FindCommandDoc(int opcode);

}  // namespace kxls
