// The unit tests' game: no compiled code anywhere, so every address runs in
// the interpreter through the dispatch fallback.
#include "tinplate/dispatch.h"
#include "tinplate/game.h"

namespace {
const GBGameDispatch kNoCompiledCode = {};
}

void gb_dispatch(GBContext* ctx, uint16_t addr) { vexo_dispatch_loop(ctx, addr, &kNoCompiledCode); }
