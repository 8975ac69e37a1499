//===- init_test.cpp - Once-only initialisation of LLVM ------------------===//
//
// A program of its own: nothing in it may create a context before the test
// does, so that the test sees the first initialisation of the process.
//
//===----------------------------------------------------------------------===//

#include "trelk.h"

#include "llvm/ADT/StringSet.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/LegacyPassManager.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Target/TargetMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace llvm;

namespace {

// Makes sixteen threads create a trelk context at the same moment and then inspects the
// process-wide LLVM state this leaves: how often options were parsed, which targets are registered
// and what assembly they print. Context creation has to come first, because emitAssembly looks its
// target up in that global registry. The function parses into an LLVMContext of its own, so it
// depends on the trelk contexts through global state alone.
std::string emitAssembly(StringRef IR, StringRef TripleName) {
  LLVMContext Context;
  SMDiagnostic Err;
  std::unique_ptr<Module> M =
      parseIR(MemoryBufferRef(IR, "test"), Err, Context);
  EXPECT_TRUE(M);
  Triple TT(TripleName);
  std::string Error;
  const Target *T = TargetRegistry::lookupTarget(TT, Error);
  EXPECT_TRUE(T) << Error;
  std::unique_ptr<TargetMachine> TM(
      T->createTargetMachine(TT, "", "", TargetOptions(), std::nullopt));
  M->setDataLayout(TM->createDataLayout());
  M->setTargetTriple(TT);
  SmallString<256> Text;
  raw_svector_ostream OS(Text);
  legacy::PassManager PM;
  // addPassesToEmitFile returns true when the target cannot emit this file type, so false is the
  // good result. The stream writes straight into Text, which needs no flush before it is read.
  EXPECT_FALSE(TM->addPassesToEmitFile(PM, OS, nullptr,
                                       CodeGenFileType::AssemblyFile));
  PM.run(*M);
  return Text.str().str();
}

TEST(Initialization, ManyThreadsInitialiseLLVMOnce) {
  constexpr int Threads = 16;
  std::atomic<int> Ready{0};
  std::vector<TrelkContextRef> Contexts(Threads);
  std::vector<std::thread> Workers;
  for (int I = 0; I < Threads; ++I)
    Workers.emplace_back([&, I] {
      ++Ready;
      // Spinning until the count reaches 16 holds early threads back, so that the calls to
      // trelk_CreateContext start close together and race for the first initialisation.
      while (Ready.load() != Threads) {
      }
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed; the
      // joins below make the values visible to the main thread.
      Contexts[I] = trelk_CreateContext();
    });
  for (std::thread &W : Workers)
    W.join();

  for (int I = 0; I < Threads; ++I) {
    ASSERT_NE(Contexts[I], nullptr);
    for (int J = 0; J < I; ++J)
      EXPECT_NE(Contexts[I], Contexts[J]);
  }

  // Parsed once: a second parse of the same options would have ended the
  // process.
  auto Options = cl::getRegisteredOptions();
  for (const char *Name : {"x86-asm-syntax", "disable-nounwind-inference"}) {
    ASSERT_TRUE(Options.count(Name)) << Name;
    EXPECT_EQ(Options[Name]->getNumOccurrences(), 1) << Name;
  }

  StringSet<> Registered;
  for (const Target &T : TargetRegistry::targets()) {
    Registered.insert(T.getName());
    EXPECT_TRUE(T.hasTargetMachine()) << T.getName();
    EXPECT_TRUE(T.hasMCAsmBackend()) << T.getName();
    EXPECT_TRUE(T.hasMCAsmParser()) << T.getName();
  }
  for (const char *Name :
       {"arm", "thumb", "x86", "x86-64", "aarch64", "wasm32", "wasm64"})
    EXPECT_TRUE(Registered.contains(Name)) << Name;

  // Each target prints assembly; the syntax option has its effect on x86.
  const char *IR = "define i32 @f(i32 %x) {\n"
                   "  %y = add i32 %x, 7\n"
                   "  ret i32 %y\n"
                   "}\n";
  for (const char *Triple : {"armv7a-unknown-linux-gnueabihf",
                             "aarch64-unknown-linux-gnu", "wasm32-unknown-unknown"})
    EXPECT_NE(emitAssembly(IR, Triple).find("f:"), std::string::npos)
        << Triple;
  std::string Asm = emitAssembly(IR, "x86_64-unknown-linux-gnu");
  EXPECT_NE(Asm.find(".intel_syntax"), std::string::npos) << Asm;
  // The text rdi also occurs inside %rdi, so this check alone would pass for AT&T syntax too; the
  // next one rules that out.
  EXPECT_NE(Asm.find("rdi"), std::string::npos) << Asm;
  EXPECT_EQ(Asm.find("%rdi"), std::string::npos) << Asm;

  for (TrelkContextRef C : Contexts)
    trelk_DestroyContext(C);
}

} // namespace
