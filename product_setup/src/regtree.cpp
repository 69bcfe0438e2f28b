#include "regtree.h"

// Placeholder bodies until the platform layer lands.
int DeleteSubkeys(std::string) { return -1; }
int DeleteKeyValues(std::string) { return -1; }

SA_EXPORT int SA_API CopyRegistryTree(const char*, const char*, const char*, const char*, int, const char*,
                                      const char*) {
  return 1;
}

SA_EXPORT int SA_API ClearRegistryKey(const char*) { return -2; }
