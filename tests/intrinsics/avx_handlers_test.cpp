//===- avx_handlers_test.cpp - The AVX rows' IR where it matters ---------===//
//
// What execution cannot show: the undefined values, the poison upper half of
// the casts, the operands of the gathers, the width of bextr's control, the
// order of mulx's store, and what the rows (of the NEON family as well)
// give for constant operands.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/by_name.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/IntrinsicsX86.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;

namespace {

// Each test gets its own context, module and target machine. A test opens a function with begin,
// emits rows with call and closes the body with end, before the module is verified or run.
class AvxHandlersTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    Module = trelk_BeginModule(Context, "avx");
    TM = trelk_CreateTargetMachine(13, "", 6, false, 0, 0, 2, 0, 0, false);
    trelk_SetTargetMachineForModule(Module, TM);
  }
  void TearDown() override {
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  TrelkTypeRef type(int Kind) { return trelk_GetBuiltinType(Context, Kind); }
  TrelkTypeRef vector(int Kind, uint32_t Lanes) {
    return trelk_NewVectorType(type(Kind), Lanes);
  }
  /// A function of \p Params with its body open; its arguments.
  std::vector<Value *> begin(std::initializer_list<TrelkTypeRef> Params) {
    // The counter makes each name unique within the module: f0, f1 and so on. The last test
    // rebuilds the name from Count - 1.
    TrelkFunctionDeclarationBuilderRef D = trelk_BeginFunction(
        Module, type(0), 0, ("f" + std::to_string(Count++)).c_str());
    for (TrelkTypeRef P : Params)
      trelk_AddFunctionParameter(D, P, "", false, 0, 0);
    // The parameters must all be declared before trelk_EndFunction, whose result the body is
    // opened on.
    Builder = trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
    std::vector<Value *> Args;
    for (unsigned I = 0; I < Params.size(); ++I)
      Args.push_back(trelk::unwrap(trelk_LoadArgument(Builder, I)));
    return Args;
  }
  // Emits one row by name into the function opened last and returns its value, which may be an
  // instruction or a constant. Imm stays -1 for rows without an immediate.
  Value *call(const char *Row, ArrayRef<Value *> Args, int32_t Imm = -1) {
    return trelk_Intrinsic_byname(*trelk::unwrap(Builder), Row, Args, Imm, 0,
                                  32, nullptr);
  }
  // Adds the return that terminates the block; the verifier rejects a block without a terminator.
  void end() {
    trelk_Return(Builder, nullptr);
    trelk_EndFunctionBody(Builder);
  }

  TrelkContextRef Context;
  TrelkModuleRef Module;
  trelk_TargetMachine *TM;
  // Set by begin and replaced at each further begin.
  TrelkFunctionBodyBuilderRef Builder = nullptr;
  unsigned Count = 0;
};

TEST_F(AvxHandlersTest, UndefinedValuesAndCastsLeaveLanesUndefined) {
  begin({vector(13, 4)});
  Value *Four = call("emulated.undefined_ps", {});
  Value *Eight = call("emulated.mm256_undefined_ps", {});
  // PoisonValue derives from UndefValue in LLVM, so this accepts poison as well as undef.
  ASSERT_TRUE(isa<UndefValue>(Four));
  ASSERT_TRUE(isa<UndefValue>(Eight));
  EXPECT_EQ(cast<FixedVectorType>(Four->getType())->getNumElements(), 4u);
  EXPECT_EQ(cast<FixedVectorType>(Eight->getType())->getNumElements(), 8u);
  EXPECT_TRUE(Eight->getType()->getScalarType()->isFloatTy());

  std::vector<Value *> A = begin({vector(13, 4)});
  // The operand is a function argument, so the shuffle cannot fold to a constant and stays visible
  // as an instruction.
  auto *Cast = dyn_cast<ShuffleVectorInst>(
      call("emulated.mm256_castps128_ps256", {A[0]}));
  ASSERT_NE(Cast, nullptr);
  // Lanes 0 to 3 come from the source. The upper four must be poison, not zero, which would be the
  // zero extension instead.
  EXPECT_EQ(Cast->getShuffleMask(),
            ArrayRef<int>({0, 1, 2, 3, PoisonMaskElem, PoisonMaskElem,
                           PoisonMaskElem, PoisonMaskElem}));
  end();
}

TEST_F(AvxHandlersTest, GathersPassAnAllOnesMaskAndTheScale) {
  std::vector<Value *> A = begin({type(17), vector(12, 4)});
  // The row takes just a base and indices; the immediate 4 is the scale, which has to arrive as
  // the last operand of the intrinsic.
  auto *Call = dyn_cast<CallInst>(call("gather_i64_f32_256", A, 4));
  ASSERT_NE(Call, nullptr);
  EXPECT_EQ(Call->getIntrinsicID(), Intrinsic::x86_avx2_gather_q_ps_256);
  auto *Zero = dyn_cast<Constant>(Call->getArgOperand(0));
  ASSERT_NE(Zero, nullptr);
  // With every lane active, nothing of the source operand reaches the result, so a zero vector
  // will do.
  EXPECT_TRUE(Zero->isNullValue());
  EXPECT_EQ(Call->getArgOperand(1), A[0]);
  EXPECT_EQ(Call->getArgOperand(2), A[1]);
  auto *Mask = dyn_cast<Constant>(Call->getArgOperand(3));
  ASSERT_NE(Mask, nullptr);
  EXPECT_TRUE(Mask->getType()->getScalarType()->isFloatTy());
  // Tests the bit pattern, not a numeric value: as floats these lanes are NaNs, but the gather
  // looks at their sign bits.
  EXPECT_TRUE(Mask->isAllOnesValue());
  EXPECT_EQ(cast<ConstantInt>(Call->getArgOperand(4))->getZExtValue(), 4u);
  end();
  EXPECT_EQ(test::verify(*trelk::unwrap(Module)), "");
}

TEST_F(AvxHandlersTest, BextrBuildsItsControlInThirtyTwoBits) {
  std::vector<Value *> A = begin({type(12), type(11), type(11)});
  auto *Call = dyn_cast<CallInst>(call("emulated.bextr", A));
  ASSERT_NE(Call, nullptr);
  EXPECT_EQ(Call->getIntrinsicID(), Intrinsic::x86_bmi_bextr_64);
  // A zero extension as the outermost operation shows that start and length were combined in 32
  // bits and widened only afterwards.
  auto *Widened = dyn_cast<ZExtInst>(Call->getArgOperand(1));
  ASSERT_NE(Widened, nullptr);
  EXPECT_TRUE(Widened->getSrcTy()->isIntegerTy(32));
  end();
  EXPECT_EQ(test::verify(*trelk::unwrap(Module)), "");
}

TEST_F(AvxHandlersTest, MulxStoresTheHighHalfBeforeTheLowOne) {
  std::vector<Value *> A = begin({type(11), type(11), type(17)});
  auto *Low = dyn_cast<TruncInst>(call("emulated.mulx", A));
  ASSERT_NE(Low, nullptr);
  // getPrevNode gives the instruction directly before the truncation, or null if there is none,
  // hence the _or_null cast. The test pins the store to that very position.
  auto *Store = dyn_cast_or_null<StoreInst>(Low->getPrevNode());
  ASSERT_NE(Store, nullptr);
  EXPECT_EQ(Store->getPointerOperand(), A[2]);
  EXPECT_TRUE(Store->getValueOperand()->getType()->isIntegerTy(32));
  EXPECT_EQ(Store->getAlign().value(), 4u);
  end();
  EXPECT_EQ(test::verify(*trelk::unwrap(Module)), "");
}

// Rows of shuffles, inserts, extracts, shifts and lane multiplies (of the
// AVX and the NEON families) fold constant operands to the constant that
// the same row gives at run time.
TEST_F(AvxHandlersTest, ConstantOperandsFoldToTheRunTimeResult) {
  // Describes a row by its operand vector type (Kind and Lanes), the number of such operands, and
  // the immediate, or -1 where it has none.
  struct Row {
    const char *Name;
    int Kind;
    unsigned Lanes, Operands;
    int32_t Imm;
  };
  // Some immediates sit on an edge: 35 goes past the 32 lanes of the extract, and the shift of 32
  // in emulated.vsra equals the lane width, where a plain IR shift would be poison.
  const Row Rows[] = {{"emulated.mm256_permute_pd", 14, 4, 1, 5},
                      {"emulated.mm256_permute2f128_ps", 13, 8, 2, 0x21},
                      {"emulated.mm256_unpackhi_epi8", 9, 32, 2, -1},
                      {"emulated.mm256_unpacklo_epi16", 10, 16, 2, -1},
                      {"emulated.mm256_movehdup_ps", 13, 8, 1, -1},
                      {"generic_broadcast0_expand", 11, 4, 1, -1},
                      {"emulated.mm256_extract_epi8", 9, 32, 1, 35},
                      {"emulated.mm256_zextps128_ps256", 13, 4, 1, -1},
                      {"emulated.vext", 9, 16, 2, 5},
                      {"emulated.vcopy.lane", 11, 4, 2, 0x31},
                      {"emulated.vdup.lane", 10, 4, 1, 0x42},
                      {"emulated.vshrn", 10, 8, 1, 3},
                      {"emulated.vshll", 9, 8, 1, 8},
                      {"emulated.vushll", 9, 8, 1, 8},
                      {"emulated.vsra", 11, 4, 2, 32},
                      {"emulated.vlsra", 11, 4, 2, 7},
                      {"emulated.vmul.lane", 10, 8, 2, 3},
                      {"emulated.vfmul.lane", 13, 4, 2, 1}};
  Type *I64 = Type::getInt64Ty(*trelk::unwrap(Context));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TrelkTypeRef Ty = vector(R.Kind, R.Lanes);
    Type *VTy = trelk::unwrap(Ty);
    // Lanes 1, 2, 3, ... of the vector type, as constants.
    SmallVector<Constant *, 32> Lanes;
    for (unsigned L = 0; L < R.Lanes; ++L) {
      Type *E = VTy->getScalarType();
      // Integer lanes hold 1, 4, 7 and so on, at most 94 for 32 lanes, which fits a signed byte.
      // Float lanes hold 1.5, 2.5 and so on.
      Lanes.push_back(E->isFloatingPointTy() ? ConstantFP::get(E, L + 1.5)
                                             : ConstantInt::get(E, 3 * L + 1));
    }
    Constant *X = ConstantVector::get(Lanes);
    // Y holds the lanes of X in reverse, so mixing up the operands or the lane order changes the
    // result. X has to be built before this line.
    std::reverse(Lanes.begin(), Lanes.end());
    Constant *Y = ConstantVector::get(Lanes);
    unsigned Operands = R.Operands;
    // The folded value, and the same row on loaded operands at run time.
    std::vector<Value *> A = begin({type(17), type(17)});
    SmallVector<Value *, 2> Constants{X, Y};
    // Drops Y for rows with a single operand.
    Constants.resize(Operands);
    auto *Folded = dyn_cast_or_null<Constant>(call(R.Name, Constants, R.Imm));
    ASSERT_NE(Folded, nullptr);
    auto &B = *trelk::unwrap(Builder);
    SmallVector<Value *, 2> Loaded;
    // Operand K is read from byte 128 * K of the input buffer, the same layout that the loop
    // before the call to F fills.
    for (unsigned K = 0; K < Operands; ++K)
      Loaded.push_back(
          B.CreateLoad(VTy, B.CreateGEP(B.getInt8Ty(), A[0],
                                        ConstantInt::get(I64, K * 128))));
    Value *Live = call(R.Name, Loaded, R.Imm);
    // Guards the comparison: if this were a constant too, the test would compare two folded values
    // and run nothing.
    ASSERT_FALSE(isa<Constant>(Live));
    // Taken from the result, whose size can differ from the operands': generic_broadcast0_expand
    // turns 16 bytes into 32.
    unsigned Bytes =
        Folded->getType()->getPrimitiveSizeInBits().getFixedValue() / 8;
    // The folded value goes to byte 0 of the output and the computed one to byte 64. No result
    // here is wider than 32 bytes, so they do not overlap.
    B.CreateStore(Folded, A[1]);
    B.CreateStore(Live,
                  B.CreateGEP(B.getInt8Ty(), A[1], ConstantInt::get(I64, 64)));
    end();
    ASSERT_EQ(test::verify(*trelk::unwrap(Module)), "");

    std::string Name = "f" + std::to_string(Count - 1);
    test::TestJit Jit;
    Jit.add(*trelk::unwrap(Module));
    auto *F = Jit.function<void(const void *, void *)>(Name);
    ASSERT_NE(F, nullptr);
    // Room for two operands 128 bytes apart and two results 64 bytes apart. The alignment matters
    // because the loads and stores above assume the natural alignment of their vector types.
    alignas(64) unsigned char In[256] = {}, Out[128] = {};
    DataLayout DL(trelk::unwrap(Module)->getDataLayout());
    for (unsigned K = 0; K < Operands; ++K) {
      Constant *C = K ? Y : X;
      unsigned Size = DL.getTypeStoreSize(VTy);
      // The constant's bytes: lane by lane, little-endian.
      for (unsigned L = 0; L < R.Lanes; ++L) {
        Constant *E = C->getAggregateElement(L);
        // Floats are taken as their bit pattern, so that the bytes in memory match the constant
        // exactly.
        APInt Bits = E->getType()->isFloatingPointTy()
                         ? cast<ConstantFP>(E)->getValueAPF().bitcastToAPInt()
                         : cast<ConstantInt>(E)->getValue();
        uint64_t V = Bits.getZExtValue();
        // Copies the low bytes of V into the lane. For four 32-bit lanes, Size is 16 and lane 2 of
        // operand 1 lands at byte 128 + 8.
        std::memcpy(In + 128 * K + L * Size / R.Lanes, &V, Size / R.Lanes);
      }
    }
    F(In, Out);
    EXPECT_EQ(std::memcmp(Out, Out + 64, Bytes), 0);
  }
}

} // namespace
