// The source line of every command of an assembled script.
#pragma once
#include <vector>

#include "inputs.h"
#include "kxasm.h"

namespace kxrun {

std::vector<SourceLine> SourceLinesOf(const kxasm::Result& assembled);

}  // namespace kxrun
