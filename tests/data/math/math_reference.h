//===- math_reference.h - The natively compiled vector math library -------===//
//
// The same sources as the embedded image, compiled for the host once per
// x86 instruction set (names prefixed), with array forms of every function.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TESTS_MATH_REFERENCE_H
#define TRELK_TESTS_MATH_REFERENCE_H

#include "vmath_registry.h"

#include <string>
#include <vector>

extern "C" {
extern const vm_entry vm_entries_purec[], vm_entries_sse2[], vm_entries_sse4[],
    vm_entries_avx[], vm_entries_avx2[], vm_entries_avx2128[];
}

namespace trelk_math {

struct Isa {
  const char *Name;
  const vm_entry *Entries;
  bool Supported;
};

// The instruction sets the host can run, in a fixed order.
inline std::vector<Isa> hostIsas() {
  __builtin_cpu_init();
  bool Avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return {{"purec", vm_entries_purec, true},
          {"sse2", vm_entries_sse2, true},
          {"sse4", vm_entries_sse4, __builtin_cpu_supports("sse4.1") != 0},
          {"avx", vm_entries_avx, __builtin_cpu_supports("avx") != 0},
          {"avx2", vm_entries_avx2, Avx2},
          {"avx2128", vm_entries_avx2128, Avx2}};
}

} // namespace trelk_math

#endif
