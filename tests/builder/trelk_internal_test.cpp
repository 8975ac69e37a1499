//===- trelk_internal_test.cpp - Shared helpers and the own diagnostic ---===//

#include "builder/context.h"
#include "builder/diagnostic_info.h"
#include "builder/trelk_internal.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace llvm;
using namespace trelk;

namespace {

// Checks helpers that work on processors, metadata, functions, vectors and memory locations, and a
// diagnostic class with its own kind. The fixture supplies one context and one module, into which
// tests build functions that they then verify. OR reduction is tested twice from the same builder:
// once by counting the instructions it emits, and once by running it in a JIT on each possible
// mask. The processor table and the diagnostic tests need no module and stand outside the fixture.
class TrelkInternalTest : public ::testing::Test {
protected:
  std::unique_ptr<TrelkCustomContext> Context{createContext()};
  // Declared after the context it is built in, so it is also destroyed before it.
  Module M{"trelk_internal_test", *Context};

  FunctionType *voidType() {
    return FunctionType::get(Type::getVoidTy(*Context), false);
  }

  // The attachments of the per-processor tag on F.
  SmallVector<MDNode *, 2> tags(const Function &F) {
    SmallVector<MDNode *, 2> Nodes;
    // This overload collects each attachment of the kind, so a function tagged twice with
    // different nodes would show both.
    F.getMetadata(M.getMDKindID(TargetMetaName), Nodes);
    return Nodes;
  }
};

TEST(TargetCpuTest, NamesAndFamilies) {
  struct Row {
    uint32_t Value;
    const char *Name;
    bool X86, X64, Arm, Arm64;
  };
  // The 64-bit ARM values 9, 11 and 12 count as ARM too, while the x86 and x64 families do not
  // overlap. From 14 on the values have no name, and they must give an empty string and belong to
  // no family.
  const Row Rows[] = {
      {0, "auto", false, false, false, false},
      {1, "x86_sse2", true, false, false, false},
      {2, "x86_sse4", true, false, false, false},
      {3, "x64_sse2", false, true, false, false},
      {4, "x64_sse4", false, true, false, false},
      {5, "avx", false, true, false, false},
      {6, "avx2", false, true, false, false},
      {7, "wasm32", false, false, false, false},
      {8, "armv7a", false, false, true, false},
      {9, "armv8a", false, false, true, true},
      {10, "arm_thumb2", false, false, true, false},
      {11, "armv8a_halffp", false, false, true, true},
      {12, "armv9a", false, false, true, true},
      {13, "wasm64", false, false, false, false},
      {14, "", false, false, false, false},
      {15, "", false, false, false, false},
      {255, "", false, false, false, false},
      {0xFFFFFFFF, "", false, false, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    auto Cpu = trelk_TargetCpu(R.Value);
    EXPECT_EQ(targetCpuName(Cpu), R.Name);
    EXPECT_EQ(isX86Cpu(Cpu), R.X86);
    EXPECT_EQ(isX64Cpu(Cpu), R.X64);
    EXPECT_EQ(isArmCpu(Cpu), R.Arm);
    EXPECT_EQ(isArm64Cpu(Cpu), R.Arm64);
  }
}

TEST_F(TrelkInternalTest, TagIsAnEmptyTuple) {
  Function *F =
      Function::Create(voidType(), GlobalValue::ExternalLinkage, "tagged", M);
  ASSERT_TRUE(tags(*F).empty());

  tagFunctionAsRequiringUniqueNameForTargetCpu(*F);
  auto *Tag = dyn_cast_or_null<MDTuple>(F->getMetadata(TargetMetaName));
  ASSERT_NE(Tag, nullptr);
  EXPECT_EQ(Tag->getNumOperands(), 0u);

  // Tagging twice leaves only empty tuples under the kind.
  tagFunctionAsRequiringUniqueNameForTargetCpu(*F);
  // Empty tuples are uniqued within a context, so a second tag is the same node. The loop passes
  // whether the function then holds one attachment or two.
  for (MDNode *Node : tags(*F))
    EXPECT_EQ(Node, Tag);
  EXPECT_EQ(test::verify(M), "");
}

TEST_F(TrelkInternalTest, TargetCpuFromModuleFlag) {
  struct Row {
    unsigned Bits;
    uint64_t Flag;
    uint32_t Cpu;
  };
  // Wider flags are cut to their low 32 bits: 0x500000006 becomes 6 and 0xFFFFFFFF0000000B becomes
  // 11. The row with 0x80000006 shows that a set top bit comes through unchanged.
  const Row Rows[] = {
      {32, 9, TargetCpuArmv8a},
      {32, 0, TargetCpuAuto},
      {32, 0x80000006, 0x80000006},
      {64, 13, TargetCpuWasm64},
      {64, 0x500000006, TargetCpuAvx2},
      {64, 0xFFFFFFFF0000000B, TargetCpuArmv8aHalfFp},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Flag);
    // Each row gets its own module, as a flag name should occur only once in a module.
    Module Bound("bound", *Context);
    Bound.addModuleFlag(
        Module::Override, TargetMetaName,
        ConstantInt::get(IntegerType::get(*Context, R.Bits), R.Flag));
    EXPECT_EQ(uint32_t(fetchTargetCpuFromModule(Bound)), R.Cpu);
  }
}

TEST_F(TrelkInternalTest, GetOrInsertFunction) {
  FunctionType *Ty = FunctionType::get(Type::getInt32Ty(*Context),
                                       {Type::getInt32Ty(*Context)}, false);
  Function *Existing =
      Function::Create(Ty, GlobalValue::ExternalLinkage, "existing", M);
  BasicBlock *Entry = BasicBlock::Create(*Context, "", Existing);
  // The body makes this a definition, so the checks below can tell that the lookup neither
  // replaced it nor stripped it.
  ReturnInst::Create(*Context, Existing->getArg(0), Entry);

  for (bool Tag : {false, true}) {
    SCOPED_TRACE(Tag);
    FunctionCallee Found = getOrInsertFunction(M, "existing", Ty, Tag);
    EXPECT_EQ(Found.getCallee(), Existing);
    EXPECT_EQ(Found.getFunctionType(), Ty);
    EXPECT_FALSE(Existing->isDeclaration());
    // The tag is for functions created by the call. One that already exists stays untagged even
    // when Tag is true.
    EXPECT_TRUE(tags(*Existing).empty());

    std::string Name = Tag ? "new_tagged" : "new_plain";
    FunctionCallee Made = getOrInsertFunction(M, Name, Ty, Tag);
    auto *F = dyn_cast<Function>(Made.getCallee());
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(F, M.getFunction(Name));
    EXPECT_TRUE(F->isDeclaration());
    EXPECT_EQ(F->getFunctionType(), Ty);
    EXPECT_EQ(tags(*F).size(), Tag ? 1u : 0u);

    // Asking again finds the declaration made above and leaves it as is.
    EXPECT_EQ(getOrInsertFunction(M, Name, Ty, true).getCallee(), F);
    // The call above asks for a tag in both rounds, yet "new_plain" must still have none and
    // "new_tagged" must not gain a second.
    EXPECT_EQ(tags(*F).size(), Tag ? 1u : 0u);
  }
  EXPECT_EQ(test::verify(M), "");
}

// i32 @or_lanes<N>(i32 %mask): unpacks the low N bits of %mask into an
// <N x i1> (bit I in lane I) and returns the zero-extended OR of the lanes.
Function *buildOrReduce(Module &M, unsigned Lanes) {
  LLVMContext &Ctx = M.getContext();
  Type *I32 = Type::getInt32Ty(Ctx);
  Function *F = Function::Create(FunctionType::get(I32, {I32}, false),
                                 GlobalValue::ExternalLinkage,
                                 "or_lanes" + Twine(Lanes), M);
  IRBuilder<> B(BasicBlock::Create(Ctx, "", F));
  // Starting from poison is sound because the loop overwrites each lane.
  Value *Vector = PoisonValue::get(FixedVectorType::get(B.getInt1Ty(), Lanes));
  for (unsigned Lane = 0; Lane < Lanes; ++Lane) {
    // For mask 5, binary 101, lane 2 gets 5 >> 2 = 1, while lane 1 gets the low bit of 2, which is
    // 0.
    Value *Bit = B.CreateTrunc(B.CreateLShr(F->getArg(0), Lane), B.getInt1Ty());
    Vector = B.CreateInsertElement(Vector, Bit, B.getInt32(Lane));
  }
  // Zero extension makes a true result 1; sign extension would make it all ones.
  B.CreateRet(B.CreateZExt(createOrReduce(B, Vector), I32));
  return F;
}

TEST_F(TrelkInternalTest, OrReduceShape) {
  for (unsigned Lanes = 1; Lanes <= 8; ++Lanes) {
    SCOPED_TRACE(Lanes);
    Function *F = buildOrReduce(M, Lanes);
    // buildOrReduce itself emits no OR, extract or reduction, so these counts come from
    // createOrReduce alone.
    unsigned Ors = 0, Reductions = 0, Extracts = 0;
    for (Instruction &I : instructions(F)) {
      if (I.getOpcode() == Instruction::Or)
        ++Ors;
      if (auto *II = dyn_cast<IntrinsicInst>(&I))
        Reductions += II->getIntrinsicID() == Intrinsic::vector_reduce_or;
      if (auto *EE = dyn_cast<ExtractElementInst>(&I)) {
        auto *Index = dyn_cast<ConstantInt>(EE->getIndexOperand());
        ASSERT_NE(Index, nullptr);
        EXPECT_EQ(Index->getType()->getIntegerBitWidth(), 64u);
        // Extracts holds the number seen so far, so this requires the lanes to be read in
        // ascending order from 0.
        EXPECT_EQ(Index->getZExtValue(), Extracts);
        ++Extracts;
      }
    }
    // Up to three lanes are reduced one by one: three lanes take three extracts and two ORs, and
    // one lane takes an extract and no OR. From four lanes on there is a single reduction
    // intrinsic instead.
    if (Lanes <= 3) {
      EXPECT_EQ(Ors, Lanes - 1);
      EXPECT_EQ(Extracts, Lanes);
      EXPECT_EQ(Reductions, 0u);
    } else {
      EXPECT_EQ(Ors, 0u);
      EXPECT_EQ(Extracts, 0u);
      EXPECT_EQ(Reductions, 1u);
    }
  }
  EXPECT_EQ(test::verify(M), "");
}

TEST_F(TrelkInternalTest, OrReduceExecuted) {
  for (unsigned Lanes = 1; Lanes <= 8; ++Lanes)
    buildOrReduce(M, Lanes);
  ASSERT_EQ(test::verify(M), "");

  test::TestJit Jit;
  Jit.add(M);
  for (unsigned Lanes = 1; Lanes <= 8; ++Lanes) {
    SCOPED_TRACE(Lanes);
    auto *OrLanes =
        Jit.function<uint32_t(uint32_t)>("or_lanes" + std::to_string(Lanes));
    ASSERT_NE(OrLanes, nullptr);
    // Runs through all 2^Lanes masks, from 2 for one lane to 256 for eight, so each lane is also
    // tested as the only one set.
    for (uint32_t Mask = 0; Mask < (1u << Lanes); ++Mask) {
      ASSERT_EQ(OrLanes(Mask), Mask != 0 ? 1u : 0u) << "mask " << Mask;
    }
  }
}

TEST_F(TrelkInternalTest, MemoryLocationIsUnbounded) {
  // The constructor inserts the global into M, which then owns it, so it is not deleted here.
  auto *Global = new GlobalVariable(M, Type::getInt64Ty(*Context), false,
                                    GlobalValue::ExternalLinkage, nullptr, "g");
  MemoryLocation Loc = getMemoryLocation(Global);
  EXPECT_EQ(Loc.Ptr, Global);
  // The global is eight bytes wide, but the location must claim no size and may reach either side
  // of the pointer.
  EXPECT_EQ(Loc.Size, LocationSize::beforeOrAfterPointer());
  EXPECT_FALSE(Loc.Size.hasValue());
  EXPECT_EQ(Loc.AATags, AAMDNodes());
}

TEST(TrelkDiagnosticInfoTest, KindAndSeverity) {
  TrelkDiagnosticInfo DI(1310, "main.c:3:7", "stack frame too large");
  EXPECT_GE(TrelkDiagnosticInfoKind, int(DK_FirstPluginKind));
  EXPECT_EQ(DI.getKind(), TrelkDiagnosticInfoKind);
  // The kind was taken from the plug-in kinds, not just read from them.
  EXPECT_GT(getNextAvailablePluginDiagnosticKind(), TrelkDiagnosticInfoKind);
  EXPECT_EQ(DI.getSeverity(), DS_Error);
  EXPECT_EQ(DI.getDiagnosticId(), 1310u);
  EXPECT_EQ(DI.getEncodedLocation(), "main.c:3:7");
  EXPECT_EQ(DI.getMessage(), "stack frame too large");
}

TEST(TrelkDiagnosticInfoTest, Classof) {
  TrelkDiagnosticInfo Own(1320, "", "own");
  // The checks go through the base type, because a cast from the class to itself would succeed
  // without asking classof.
  const DiagnosticInfo &OwnBase = Own;
  EXPECT_TRUE(isa<TrelkDiagnosticInfo>(&OwnBase));
  EXPECT_EQ(dyn_cast<TrelkDiagnosticInfo>(&OwnBase), &Own);

  // Kept in a variable because the generic diagnostic holds a reference to the Twine and must not
  // outlive it.
  Twine Message("generic");
  DiagnosticInfoGeneric Generic(Message);
  const DiagnosticInfo &GenericBase = Generic;
  EXPECT_FALSE(isa<TrelkDiagnosticInfo>(&GenericBase));
}

TEST(TrelkDiagnosticInfoTest, PrintWritesOnlyTheMessage) {
  TrelkDiagnosticInfo DI(1310, "main.c:3:7", "stack frame too large");
  std::string Text;
  raw_string_ostream OS(Text);
  DiagnosticPrinterRawOStream Printer(OS);
  DI.print(Printer);
  // The location and the number 1310 are left out of the printed text; they are available through
  // the getters only.
  EXPECT_EQ(Text, "stack frame too large");
}

} // namespace
