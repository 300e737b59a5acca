// Serial port. Owns the serial_* fields and SB/SC; raises IF bit 3.
#pragma once

#include "tinplate/context.h"

void gb_serial_write_control(GBContext* ctx, uint8_t value);  // SC write
void gb_serial_tick(GBContext* ctx, uint32_t cpu_cycles);
