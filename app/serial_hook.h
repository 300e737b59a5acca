// The serial output hook: bytes the game shifts out go to standard output,
// watched for the verdict that test ROMs print.
#pragma once

#include <cstdint>

#include "tinplate/context.h"

void vexo_serial_stdout(GBContext* ctx, uint8_t byte);
// Puts the hook into callback slot 3 of the context, keeping the other slots.
void install_serial_hook(GBContext* ctx);
