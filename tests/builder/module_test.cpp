//===- module_test.cpp - Module handles ----------------------------------===//

#include "builder/c_api_wrapping.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DIBuilder.h"
#include "llvm/IR/IRBuilder.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;

namespace {

// Drives module handles through the C interface and checks the results on the LLVM objects behind
// them: naming, deep cloning, dumping to standard error and copying debug information between
// modules. Each test runs in a context that SetUp creates and TearDown destroys, so a module must
// not be used past the end of its test. Handles become LLVM references through unwrap and go back
// through wrap. The debug-information tests share one source module and differ in what the
// destination holds beforehand.
class ModuleTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }
  LLVMContext &context() { return *trelk::unwrap(Context); }

  // A source with a compile unit, its module flags and a "Debug Info Version"
  // root that shares the compile unit with "llvm.dbg.cu".
  Module &debugSource(const char *Name) {
    Module &M = *trelk::unwrap(trelk_BeginModule(Context, Name));
    DIBuilder DIB(M);
    DIFile *File = DIB.createFile("a.cs", "/src");
    DIB.createCompileUnit(dwarf::DW_LANG_C, File, "front end", false, "", 0);
    // Resolves the nodes the builder still keeps open, so the source is complete before anything
    // copies from it.
    DIB.finalize();
    M.addModuleFlag(Module::Warning, "Debug Info Version",
                    DEBUG_METADATA_VERSION);
    M.addModuleFlag(Module::Max, "Dwarf Version", 5);
    // Operand 0 is already there, because createCompileUnit itself adds the new unit to
    // "llvm.dbg.cu".
    M.getOrInsertNamedMetadata("Debug Info Version")
        ->addOperand(M.getNamedMetadata("llvm.dbg.cu")->getOperand(0));
    return M;
  }

  TrelkContextRef Context = nullptr;
};

TEST_F(ModuleTest, BeginModuleNamesTheModule) {
  // A null name has to give an empty identifier.
  EXPECT_EQ(trelk::unwrap(trelk_BeginModule(Context, nullptr))
                ->getModuleIdentifier(),
            "");
  Module *M = trelk::unwrap(trelk_BeginModule(Context, "unit"));
  EXPECT_EQ(M->getModuleIdentifier(), "unit");
  EXPECT_EQ(&M->getContext(), &context());
  EXPECT_TRUE(M->empty());
  trelk_EndModule(trelk::wrap(M));
  EXPECT_TRUE(M->empty());
}

TEST_F(ModuleTest, CloneIsADeepCopy) {
  TrelkModuleRef Original = trelk_BeginModule(Context, "original");
  trelk_CreateGlobalString(Original, "s", "text");
  Module &M = *trelk::unwrap(Original);
  auto *Ty = FunctionType::get(Type::getInt32Ty(context()), false);
  Function *F = Function::Create(Ty, GlobalValue::ExternalLinkage, "f", M);
  IRBuilder<> B(BasicBlock::Create(context(), "", F));
  B.CreateRet(B.getInt32(41));

  TrelkModuleRef Copy = trelk_CloneModule(Original);
  Module &C = *trelk::unwrap(Copy);
  EXPECT_NE(&C, &M);
  // The original loses its function and is then destroyed before the copy is looked at, so a copy
  // that still pointed into it could not verify and run.
  F->eraseFromParent();
  trelk_DestroyModule(Original);

  EXPECT_EQ(test::verify(C), "");
  ASSERT_NE(C.getFunction("f"), nullptr);
  test::TestJit Jit;
  Jit.add(C);
  auto *Run = Jit.function<int()>("f");
  ASSERT_NE(Run, nullptr);
  EXPECT_EQ(Run(), 41);
  trelk_DestroyModule(Copy);
}

TEST_F(ModuleTest, DumpPrintsTheModuleOnStandardError) {
  TrelkModuleRef M = trelk_BeginModule(Context, "dumped");
  trelk_CreateGlobalString(M, "s", "text");
  std::string Expected;
  // The text is taken before the capture starts, and the temporary stream ends with the statement.
  raw_string_ostream(Expected) << *trelk::unwrap(M);
  testing::internal::CaptureStderr();
  trelk_DumpModule(M);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Expected);
}

TEST_F(ModuleTest, CopyDebugInfoIntoAnEmptyModule) {
  Module &Source = debugSource("source");
  Module &Destination = *trelk::unwrap(trelk_BeginModule(Context, "dest"));
  trelk_CopyDebugInfoModule(trelk::wrap(&Destination), trelk::wrap(&Source));

  EXPECT_EQ(Destination.getModuleFlag("Debug Info Version") != nullptr, true);
  // LLVM reads this number from the "Dwarf Version" flag and gives 0 without it, so 5 shows that
  // the flag came across.
  EXPECT_EQ(Destination.getDwarfVersion(), 5u);
  NamedMDNode *CUs = Destination.getNamedMetadata("llvm.dbg.cu");
  ASSERT_NE(CUs, nullptr);
  ASSERT_EQ(CUs->getNumOperands(), 1u);
  // A distinct node is copied, and copied once for both roots.
  MDNode *CU = CUs->getOperand(0);
  EXPECT_NE(CU, Source.getNamedMetadata("llvm.dbg.cu")->getOperand(0));
  EXPECT_TRUE(isa<DICompileUnit>(CU));
  EXPECT_EQ(Destination.getNamedMetadata("Debug Info Version")->getOperand(0),
            CU);
  EXPECT_EQ(test::verify(Destination), "");
}

TEST_F(ModuleTest, CopyDebugInfoKeepsWhatTheDestinationHas) {
  Module &Source = debugSource("source");
  Module &Destination = *trelk::unwrap(trelk_BeginModule(Context, "dest"));
  // The flag merges by maximum, so combining it with the source's 5 would give 5. A remaining 4
  // shows that no merge took place.
  Destination.addModuleFlag(Module::Max, "Dwarf Version", 4);
  trelk_CopyDebugInfoModule(trelk::wrap(&Destination), trelk::wrap(&Source));

  // None of the source's flags, not even its debug-information version...
  EXPECT_EQ(Destination.getModuleFlag("Debug Info Version"), nullptr);
  EXPECT_EQ(Destination.getDwarfVersion(), 4u);
  EXPECT_EQ(Destination.getModuleFlagsMetadata()->getNumOperands(), 1u);
  // ...but the compile units, which it lacked.
  ASSERT_NE(Destination.getNamedMetadata("llvm.dbg.cu"), nullptr);
  EXPECT_EQ(Destination.getNamedMetadata("llvm.dbg.cu")->getNumOperands(), 1u);

  // A second copy adds nothing.
  trelk_CopyDebugInfoModule(trelk::wrap(&Destination), trelk::wrap(&Source));
  // Appending the units again would leave two operands here.
  EXPECT_EQ(Destination.getNamedMetadata("llvm.dbg.cu")->getNumOperands(), 1u);
}

} // namespace
