#include "engine/script_record.h"

#include <cstring>

namespace krix {

// The host's defaults for a fresh record. The library's tail (bytes 136-159) and the
// host bytes 134-135 are left to the caller: a loader sets its own fields, and the
// host never reads 134-135 of a record it did not make.
void InitScriptRecord(HostScriptRecord* r) {
  static constexpr char kNoName[kNameSize] = {'n', 'o', 'n', 'a', 'm', 'e', 0, 0};
  std::memcpy(r->name, kNoName, kNameSize);
  r->next = nullptr;
  r->prev = nullptr;
  r->ip = 0;
  std::memset(r->gosubStack, 0, sizeof r->gosubStack);
  r->gosubDepth = 0;
  r->isAddon = 0;
  std::memset(r->locals, 0, sizeof r->locals);
  std::memset(r->extraSlots, 0, sizeof r->extraSlots);
  r->isActive = 0;
  r->condResult = 0;
  r->host122[0] = r->host122[1] = 0;
  r->host124 = 0;
  r->logicState = 0;
  r->notFlag = 0;
  r->host131 = 1;
  r->host132 = 0;
  r->host133 = 0;
}

}  // namespace krix
