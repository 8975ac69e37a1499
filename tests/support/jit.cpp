//===- jit.cpp - Run IR built by the tests with LLVM's own JIT -----------===//

#include "support/jit.h"

#include "builder/context.h"

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/Bitcode/BitcodeWriter.h"
#include "llvm/ExecutionEngine/Orc/ExecutionUtils.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace trelk::test {

// Compiles and runs test modules inside the test process. The constructor builds the JIT and lets
// it resolve symbols of that process, add hands it a copy of a module, and lookup turns a name
// into an address. When the JIT cannot be built, the constructor reports a failure and leaves Jit
// null, which add and lookup check first.
TestJit::TestJit() {
  initializeLLVMOnce();
  auto J = orc::LLJITBuilder().create();
  if (!J) {
    ADD_FAILURE() << toString(J.takeError());
    return;
  }
  Jit = std::move(*J);
  auto Process = orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(
      Jit->getDataLayout().getGlobalPrefix());
  if (!Process) {
    ADD_FAILURE() << toString(Process.takeError());
    return;
  }
  Jit->getMainJITDylib().addGenerator(std::move(*Process));
}

void TestJit::add(const Module &M) {
  ASSERT_TRUE(Jit);
  SmallVector<char, 0> Bitcode;
  raw_svector_ostream OS(Bitcode);
  WriteBitcodeToFile(M, OS);

  // The copy needs its own context because the JIT takes ownership of module and context together.
  auto Context = std::make_unique<LLVMContext>();
  auto Copy = parseBitcodeFile(
      MemoryBufferRef(StringRef(Bitcode.data(), Bitcode.size()), "copy"),
      *Context);
  ASSERT_TRUE(bool(Copy)) << toString(Copy.takeError());
  // An empty triple decides for both values; a module with a triple keeps its data layout too.
  if ((*Copy)->getTargetTriple().empty()) {
    (*Copy)->setTargetTriple(Jit->getTargetTriple());
    (*Copy)->setDataLayout(Jit->getDataLayout());
  }
  Error E = Jit->addIRModule(
      orc::ThreadSafeModule(std::move(*Copy), std::move(Context)));
  ASSERT_FALSE(bool(E)) << toString(std::move(E));
}

void *TestJit::lookup(const std::string &Name) {
  // The constructor has already reported this failure.
  if (!Jit)
    return nullptr;
  auto Address = Jit->lookup(Name);
  if (!Address) {
    ADD_FAILURE() << toString(Address.takeError());
    return nullptr;
  }
  return Address->toPtr<void *>();
}

std::string verify(const Module &M) {
  std::string Errors;
  raw_string_ostream OS(Errors);
  verifyModule(M, &OS);
  return Errors;
}

} // namespace trelk::test
