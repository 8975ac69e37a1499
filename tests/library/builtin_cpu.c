/* A host program that links the library and also asks the compiler's own
   CPU-feature record: the library's record of the same name stays hidden, so
   both answers agree. */
#include "trelk.h"

#include <stdio.h>

int main(void) {
  int Level = trelk_cpu_get_feature_x86_64();
  __builtin_cpu_init();
  int Sse2 = __builtin_cpu_supports("sse2");
  int Sse41 = __builtin_cpu_supports("sse4.1");
  int Avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  printf("level %d, sse2 %d, sse4.1 %d, avx2 %d\n", Level, Sse2, Sse41, Avx2);
  if (!Sse2 || Level < 1)
    return 1;
  if ((Level >= 3) != (Sse41 != 0))
    return 1;
  return (Level >= 6) == (Avx2 != 0) ? 0 : 1;
}
