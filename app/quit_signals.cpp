/*
 * The handler does nothing but store the signal number, so normal code can poll it later and print
 * from there.
 */
#include "quit_signals.h"

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t g_quit_signal = 0;

void note_quit_signal(int signal_number) { g_quit_signal = signal_number; }

}  // namespace

void install_quit_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = note_quit_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action after one delivery, so a second SIGINT kills the
    // process; SA_RESTART resumes interrupted system calls.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int quit_signal_received() { return g_quit_signal; }

void report_quit_signal() {
    const int received = g_quit_signal;
    if (received == 0) return;
    const char* name = received == SIGINT ? "SIGINT" : received == SIGTERM ? "SIGTERM" : "SIGHUP";
    std::fprintf(stderr, "[VEXO] %s received: quitting as the player would, saving first\n", name);
}
