// Mesa's software driver makes a one-time allocation in eglInitialize whose only pointer lives in
// the driver library, which is unloaded again before the leak check runs. Full unwinding is
// needed for the suppression to see the libEGL_mesa frames above the unloaded library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libEGL_mesa.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
