/*
 * Every entry point returns a fixed code without running any tool; the stop also reports nothing
 * running.
 */
#include "services.h"

SA_EXPORT int SA_API StopOrvellServices(const char*, int* bServicesWereRunning) {
  if (bServicesWereRunning != nullptr) *bServicesWereRunning = 0;
  return 0;
}
SA_EXPORT int SA_API StartOrvellServices(const char*) { return 0; }
SA_EXPORT int SA_API Logoff() { return 1; }
int OKToRemove(const char*, const char*, int) { return 1; }
