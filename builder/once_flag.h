//===- once_flag.h - Process-wide once-only initialisation ------*- C++ -*-===//
//
// A once-flag is a 32-bit integer, 0 before, 1 during and 2 after the work.
// The first caller moves it from 0 to 1 and does the work; every other caller
// spins until it reads 2, so all callers return after the work is complete.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_ONCE_FLAG_H
#define TRELK_BUILDER_ONCE_FLAG_H

#include <atomic>
#include <cstdint>

namespace trelk {

using OnceFlag = std::atomic<int32_t>;

template <typename Work> void callOnce(OnceFlag &Flag, Work &&W) {
  int32_t Expected = 0;
  if (Flag.compare_exchange_strong(Expected, 1)) {
    W();
    Flag.fetch_add(1);
    return;
  }
  while (Flag.load() != 2) {
  }
}

} // namespace trelk

#endif
