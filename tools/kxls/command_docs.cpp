/*
 * Keeps the included command descriptions in a constant table and finds one by opcode, searching
 * linearly.
 */
#include "command_docs.h"

#include <iterator>

namespace kxls {

namespace {
constexpr CommandDoc kDocs[] = {
#include "command_docs.inc"
};
}  // namespace

const CommandDoc* FindCommandDoc(int opcode) {
  for (const CommandDoc& d : kDocs)
    if (d.opcode == opcode) return &d;
  return nullptr;
}

}  // namespace kxls
