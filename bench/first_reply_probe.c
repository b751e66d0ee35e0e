/* Start-up probe, loaded with LD_PRELOAD by startup_bench.py: writes the
 * CLOCK_MONOTONIC time (seconds) of the first answer a WebKitGTK program gives
 * to its page's script message to the file named by GD_PROBE_OUT, then passes
 * the call on. The variable is removed at load so the web processes started
 * later do not load the probe. Not part of the program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char out_path[4096];
static int answered;

__attribute__((constructor)) static void probe_init(void) {
  const char* p = getenv("GD_PROBE_OUT");
  if (p) snprintf(out_path, sizeof out_path, "%s", p);
  unsetenv("LD_PRELOAD");
  unsetenv("GD_PROBE_OUT");
}

void webkit_script_message_reply_return_value(void* reply, void* value) {
  static void (*real)(void*, void*);
  if (!real) real = (void (*)(void*, void*))dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
  if (!answered && out_path[0]) {
    answered = 1;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    FILE* f = fopen(out_path, "w");
    if (f) {
      fprintf(f, "%.6f\n", ts.tv_sec + ts.tv_nsec / 1e9);
      fclose(f);
    }
  }
  real(reply, value);
}
