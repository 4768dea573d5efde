// Reading a script's operands as the command about to run will read them, and the
// trace line of one command: its name and its operand values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host_layout.h"
#include "inputs.h"
#include "kx_decode.h"

namespace kxrun {

struct OperandValue {
  uint8_t type;
  uint32_t value;  // what the command reads: a variable's contents, an immediate
};
// The opcode word at `ip` (an offset into the game's script memory); false where it
// cannot be read, as where a script jumped past the game's memory: the runner's own
// look at a command must not fault where the library holds the script.
bool ReadCodeWord(uint32_t ip, uint16_t* word);

// The typed operand at `ip` (an offset into the game's script memory), read in the
// context of `record`. False for a type that carries no value.
bool ReadOperandAt(const host::HostRecord* record, uint32_t ip, OperandValue* out);

// Decodes the command at `offset` of the script's file, naming the game's opcodes as
// the file's own .opcode lines do, else as the stand-in game does. False outside the
// file's code (or for a script the runner has no file of).
bool DecodeCommand(const CodeFile* file, int64_t offset, kxdis::Instruction* out);

// The value an operand passes, read in the context of `record` (a variable's
// contents; an immediate as it stands).
uint32_t OperandValueOf(const host::HostRecord* record, const kxdis::Operand& operand);

class Tracer {
 public:
  // Before the command at record->ip (at `offset` of `file`) runs.
  void Before(const host::HostRecord* record, const CodeFile* file, int64_t offset);
  // After it ran: the line, with the values its result variables now hold (read
  // only when the record is still running).
  std::string After(const host::HostRecord* record, bool running);

 private:
  // A variable the command writes, read after it ran.
  struct Written {
    uint8_t type;
    uint16_t index;
    bool address;  // shown in hex
  };
  // What the command does to the condition, told after it with the condition then.
  enum Condition { kNoCondition, kTest, kTestInGroup, kGroupStart };
  std::string text_;
  std::vector<Written> results_;
  Condition condition_ = kNoCondition;
};

// "0x00A10000".
std::string Hex(uint32_t v);

}  // namespace kxrun
