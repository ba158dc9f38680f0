// Sanitizer settings built into the kmx-ras and kmx-tests programs of a
// KMX_SANITIZE build. They are compiled in rather than taken from the
// environment because the tests run kmx-ras with a bare environment (only
// PATH). Every report of every process goes to a file under
// KMX_SANITIZER_LOG_DIR, so a fault in a child whose exit code a test does
// not look at is still seen: scripts/sanitize.sh fails when that directory
// is not empty. ASAN_OPTIONS and UBSAN_OPTIONS in the environment still
// override these values. (Built with clang, as the script does, all three
// sanitizers share one runtime; GCC's separate UBSan runtime writes its
// reports to standard error instead.)

#define KMX_DEFAULTS_COMMON "log_path=" KMX_SANITIZER_LOG_DIR "/report"

extern "C" {

// The names are the sanitizer runtimes' hooks.
const char* __asan_default_options() {
  return KMX_DEFAULTS_COMMON
      ":detect_leaks=1:halt_on_error=1:check_initialization_order=1"
      ":strict_init_order=1:detect_stack_use_after_return=1";
}

const char* __ubsan_default_options() {
  return KMX_DEFAULTS_COMMON ":print_stacktrace=1:halt_on_error=1";
}

const char* __lsan_default_options() { return KMX_DEFAULTS_COMMON; }

}  // extern "C"
