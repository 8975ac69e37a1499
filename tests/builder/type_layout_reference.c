/* Sizes and alignments of C types as clang lays them out for a target: the
   reference the library's data-layout queries are compared with. The rows
   follow the table in types_test.cpp; a type the target lacks is 0, 0. */

typedef float Float4 __attribute__((vector_size(16)));
typedef int Int8 __attribute__((vector_size(32)));
struct Mixed {
  char A;
  short B;
  long long C;
};
struct __attribute__((packed)) Pair {
  int A;
  char B;
};
struct Tail {
  double A;
  char B;
};
struct Empty {};

#define ROW(T) sizeof(T), _Alignof(T)

unsigned layout[] = {
    ROW(_Bool),       ROW(char),        ROW(short),        ROW(int),
    ROW(long long),   ROW(float),       ROW(double),       ROW(void *),
#ifdef __SIZEOF_INT128__
    ROW(__int128),
#else
    0, 0,
#endif
#ifdef __FLT16_MAX__
    ROW(_Float16),
#else
    0, 0,
#endif
    ROW(Float4),      ROW(Int8),        ROW(int[3]),       ROW(struct Mixed),
    ROW(struct Pair), ROW(struct Tail), ROW(struct Empty),
};
