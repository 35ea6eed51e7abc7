// For test programs that run the OpenGL query and draw text: the suppressions of both
// mesa_leak_suppression.cpp and fontconfig_leak_suppression.cpp (a program can hold only one).
extern "C" const char* __lsan_default_suppressions() { return "leak:libEGL_mesa.so\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
