// Preloaded into a program under test: the wall clock is set back ten
// minutes one second after the program first asks for it, as an
// administrator or a time service might. The steady clock runs on untouched.
#include <dlfcn.h>
#include <time.h>

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
  using Real = int (*)(clockid_t, struct timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int rc = real(clock, ts);
  if (rc != 0 || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) return rc;
  struct timespec now {};
  real(CLOCK_MONOTONIC, &now);
  static const time_t first = now.tv_sec;
  if (now.tv_sec - first >= 1) ts->tv_sec -= 600;
  return rc;
}
