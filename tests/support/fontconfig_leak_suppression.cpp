// fontconfig keeps its font patterns for the life of the process (reached through pango's
// per-thread font map), which LeakSanitizer reports at exit although nothing is lost while the
// program runs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
