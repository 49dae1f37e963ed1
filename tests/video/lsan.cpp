// fontconfig keeps a few bytes from parsing its configuration files unreachable for the life of the
// process; that is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
