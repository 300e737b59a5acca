// SIGINT, SIGTERM and SIGHUP end a run the way the player's quit does, so the
// exit path still saves battery RAM and the clock.
#pragma once

// Installed before the platform starts, so SDL leaves these signals to us and
// a window and a headless run end alike. A second signal of a kind ends the
// process at once, for a save that never finishes.
void install_quit_signal_handlers();
// The signal that asked the run to end, or 0.
int quit_signal_received();
// One line naming it, when one arrived.
void report_quit_signal();
