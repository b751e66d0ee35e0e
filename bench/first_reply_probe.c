/* Start-up probe, loaded with LD_PRELOAD by startup_bench.py. Writes to the
 * file named by GD_PROBE_OUT the CLOCK_MONOTONIC times (seconds) of
 *   loaded   the probe's load (just before main),
 *   served   the first custom-scheme file handed to the web view,
 *   answer   the first answer to a script message from the page,
 * one "name seconds" line each, "answer" last; the calls are passed on. The
 * variables are removed at load so the web processes started later do not
 * load the probe. Not part of the program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char out_path[4096];
static double loaded_at, served_at;
static int served, answered;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

__attribute__((constructor)) static void probe_init(void) {
  loaded_at = now();
  const char* p = getenv("GD_PROBE_OUT");
  if (p) snprintf(out_path, sizeof out_path, "%s", p);
  unsetenv("LD_PRELOAD");
  unsetenv("GD_PROBE_OUT");
}

void webkit_uri_scheme_request_finish_with_response(void* request, void* response) {
  static void (*real)(void*, void*);
  if (!real) real = (void (*)(void*, void*))dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response");
  if (!served) {
    served = 1;
    served_at = now();
  }
  real(request, response);
}

void webkit_script_message_reply_return_value(void* reply, void* value) {
  static void (*real)(void*, void*);
  if (!real) real = (void (*)(void*, void*))dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
  if (!answered && out_path[0]) {
    answered = 1;
    double at = now();
    /* Written under another name and renamed, so a reader never sees half. */
    char part[4200];
    snprintf(part, sizeof part, "%s.part", out_path);
    FILE* f = fopen(part, "w");
    if (f) {
      fprintf(f, "loaded %.6f\nserved %.6f\nanswer %.6f\n", loaded_at, served ? served_at : 0.0, at);
      fclose(f);
      rename(part, out_path);
    }
  }
  real(reply, value);
}
