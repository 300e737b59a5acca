// JSON state dump for outside tools; the text layout is fixed byte for byte.
#pragma once

#include "tinplate/context.h"

bool gb_context_write_state_json(const GBContext* ctx, const char* path);
