// Leak-checker settings for this test program (read only in sanitizer
// builds). The windowed tests start the desktop stack (D-Bus, the GL driver
// SDL loads and unloads again), which keeps allocations past SDL_Quit. Full
// unwinding keeps those libraries' names in the stacks, so they can be told
// apart from leaks of our own.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n";
}
