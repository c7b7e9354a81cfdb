// What the processor offers beyond the build's baseline, for the few loops
// that have a wider form. Every form gives the same bytes.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define RETRACE_X86_WIDE 1
#include <immintrin.h>
#endif

namespace retrace {

#if defined(RETRACE_X86_WIDE)
inline bool processorHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#else
inline bool processorHasAvx2() { return false; }
#endif

}  // namespace retrace
