//===- jit.h - Run IR built by the tests with LLVM's own JIT ---*- C++ -*-===//
//
// Tests compile what the library builds with ORC's LLJIT, a reference that is
// independent of the library. Modules are copied through bitcode into a
// context of the JIT's own, so the library's module stays untouched.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TESTS_SUPPORT_JIT_H
#define TRELK_TESTS_SUPPORT_JIT_H

#include "llvm/ExecutionEngine/Orc/LLJIT.h"
#include "llvm/IR/Module.h"

#include <string>

namespace trelk::test {

class TestJit {
public:
  TestJit();
  /// Adds a copy of \p M, given the host's triple and data layout when it has
  /// none; fails the test when the copy cannot be compiled.
  void add(const llvm::Module &M);
  /// The address of \p Name, null (and a test failure) when it is missing.
  void *lookup(const std::string &Name);

  template <typename T> T *function(const std::string &Name) {
    return reinterpret_cast<T *>(lookup(Name));
  }

private:
  std::unique_ptr<llvm::orc::LLJIT> Jit;
};

/// LLVM's verifier on \p M; the text of its complaints, empty when valid.
std::string verify(const llvm::Module &M);

} // namespace trelk::test

#endif
