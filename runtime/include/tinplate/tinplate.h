// Everything generated code may use.
#pragma once

#include "tinplate/bus.h"
#include "tinplate/cartridge.h"
#include "tinplate/clock.h"
#include "tinplate/context.h"
#include "tinplate/cpu_ops.h"
#include "tinplate/dispatch.h"
#include "tinplate/game.h"
#include "tinplate/quiet_run.h"
#include "tinplate/run_loop.h"
#include "tinplate/timed_ops.h"
#include "tinplate/timer.h"
