//===- by_name_table.cpp - The rows of the by-name handlers --------------===//
//
// The rows of every family in index order, and beside them the hashes of
// their names, computed here at compile time.
//
//===----------------------------------------------------------------------===//

#include "intrinsics/avx_handlers.h"
#include "intrinsics/by_name.h"
#include "intrinsics/neon_handlers.h"
#include "intrinsics/sse_handlers.h"

namespace trelk {

namespace {

// Every family's rows, in index order.
#define TRELK_BYNAME_ROWS(X)                                                   \
  TRELK_SSE_BYNAME_ROWS(X)                                                     \
  TRELK_NEON_BYNAME_ROWS(X) TRELK_AVX_BYNAME_ROWS(X)

#define TRELK_BYNAME_ROW(Index, Name, Count, Handler)                          \
  {Index, Name, Count, Handler},
constexpr ByNameHandlerRow Rows[] = {TRELK_BYNAME_ROWS(TRELK_BYNAME_ROW)};
#undef TRELK_BYNAME_ROW

#define TRELK_BYNAME_HASH(Index, Name, Count, Handler) byNameHash(Name),
constexpr uint32_t Hashes[] = {TRELK_BYNAME_ROWS(TRELK_BYNAME_HASH)};
#undef TRELK_BYNAME_HASH

constexpr bool sameName(const char *A, const char *B) {
  for (; *A && *A == *B; ++A, ++B)
    ;
  return *A == *B;
}

constexpr bool rowsAreSound() {
  constexpr size_t Count = sizeof(Rows) / sizeof(Rows[0]);
  for (size_t I = 0; I < Count; ++I) {
    if (I > 0 && Rows[I].Index <= Rows[I - 1].Index)
      return false;
    for (size_t J = 0; J < I; ++J)
      if (Hashes[I] == Hashes[J] || sameName(Rows[I].Name, Rows[J].Name))
        return false;
  }
  return true;
}

static_assert(rowsAreSound(),
              "rows must be in index order, with unique names whose hashes "
              "differ");

} // namespace

llvm::ArrayRef<ByNameHandlerRow> byNameHandlers() { return Rows; }
llvm::ArrayRef<uint32_t> byNameHashes() { return Hashes; }

} // namespace trelk
