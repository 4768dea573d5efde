// What the host saw: every call of a host function the stand-in records, in order.
#include "host_sim.h"

namespace host {

namespace {

std::vector<Call> calls;

}  // namespace

const std::vector<Call>& Calls() { return calls; }

std::vector<Call> CallsOf(Fn fn) {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.fn == fn) out.push_back(c);
  return out;
}

void ClearCalls() { calls.clear(); }
void RecordCall(Call call) { calls.push_back(std::move(call)); }

}  // namespace host
