//===- vectors_test.cpp - Vector lanes, shuffles and lane counts ----------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "support/jit.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// Generates small functions through the vector calls of the interface, inspects the instructions
// they produce, then compiles and runs them on known lane values. defineHarness wraps an operation
// in loads and a store, and elementBits supplies both the inputs and the expected results. In the
// tests that run code, harnesses are defined in a module, the module is verified and handed to the
// JIT, and the functions are looked up by name, so both halves must build names alike. The folding
// tests use constants instead and check that no instruction appears.
const char *const HostLayout =
    "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:"
    "64-S128";

// Binds Var to V as a T; the test fails when V is something else.
#define ASSERT_KIND(T, Var, V)                                                 \
  auto *Var = dyn_cast_or_null<T>(V);                                          \
  ASSERT_NE(Var, nullptr) << #V " is not a " #T

// void (ptr Out, ptr In0, ptr In1, ptr In2)
using Harness = void(void *, const void *, const void *, const void *);
using Emitter = function_ref<TrelkValueRef(TrelkFunctionBodyBuilderRef,
                                           ArrayRef<TrelkValueRef>)>;

// Size is in bytes and must agree with the width of the builtin kind, since it drives buffer
// offsets, copy lengths and the bit width of constants.
struct ElementKind {
  const char *Name;
  int Kind; // builtin type kind
  unsigned Size;
  bool Float;
};

// The folding tests pick entries by position, 2 for i32 and 4 for f32, so new kinds belong at the
// end.
const ElementKind Elements[] = {
    {"i8", 5, 1, false},   {"i16", 6, 2, false}, {"i32", 11, 4, false},
    {"i64", 12, 8, false}, {"f32", 13, 4, true}, {"f64", 14, 8, true},
};

// Distinct, ordinary values: integers with every byte set, floating-point
// numbers that are not NaN.
uint64_t elementBits(const ElementKind &E, unsigned Index, unsigned Salt) {
  // Salts are 32 apart, so values with different salts do not collide while Index stays below 32.
  // Adding 1 keeps N from being zero.
  unsigned N = Salt * 32 + Index + 1;
  if (E.Float) {
    // Clearing first matters for float, where four of the eight bytes are copied; laneOf clears in
    // the same way, so the two results can be compared whole.
    uint64_t Bits = 0;
    if (E.Size == 4) {
      // The fractions are exact in binary: N = 1 gives 1.25 here and -1.125 for double.
      float F = float(N) + 0.25f;
      std::memcpy(&Bits, &F, 4);
    } else {
      double D = -double(N) - 0.125;
      std::memcpy(&Bits, &D, 8);
    }
    return Bits;
  }
  // The product repeats N in every byte as long as N is at most 255. Salt 5 with index 0 gives N =
  // 161, or 0xa1 in each byte.
  uint64_t Bits = N * 0x0101010101010101ull;
  // The 8-byte case returns early because shifting a 64-bit value by 64 is undefined. An i16 keeps
  // the mask 0xffff.
  return E.Size == 8 ? Bits : Bits & ((1ull << (E.Size * 8)) - 1);
}

// Vectors are loaded and stored at their natural alignment.
struct Buffer {
  // The widest vector used, 8 lanes of 8 bytes, takes 64 bytes and is aligned to 64; a less
  // aligned buffer would break the loads in the harness.
  alignas(64) uint8_t Bytes[128] = {};
};

// Lane I holds elementBits(E, I, Salt).
Buffer elementBuffer(const ElementKind &E, unsigned Lanes, unsigned Salt) {
  Buffer B;
  for (unsigned I = 0; I != Lanes; ++I) {
    uint64_t Bits = elementBits(E, I, Salt);
    // Copies the low E.Size bytes, which come first in memory on the little-endian host. Lanes lie
    // next to each other without padding, as LLVM stores these vectors.
    std::memcpy(B.Bytes + I * E.Size, &Bits, E.Size);
  }
  return B;
}

// Reads one lane back as zero-extended bits. Comparing bits rather than numbers makes the check
// exact for floating-point lanes.
uint64_t laneOf(const uint8_t *Buffer, const ElementKind &E, unsigned Lane) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, Buffer + Lane * E.Size, E.Size);
  return Bits;
}

// Each test starts with a fresh context, and a test that covers several element kinds begins one
// module per kind in it.
class VectorsTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }

  TrelkTypeRef builtin(int Kind) { return trelk_GetBuiltinType(Context, Kind); }
  Type *elementType(const ElementKind &E) {
    return trelk::unwrap(builtin(E.Kind));
  }
  Type *vectorType(const ElementKind &E, unsigned Lanes) {
    return trelk::unwrap(trelk_NewVectorType(builtin(E.Kind), Lanes));
  }
  // Bits is a bit pattern, not a number: for floating-point kinds it is reinterpreted in the
  // format of the type, never converted.
  Constant *elementConstant(const ElementKind &E, uint64_t Bits) {
    Type *Ty = elementType(E);
    if (!E.Float)
      return ConstantInt::get(Ty, Bits);
    return ConstantFP::get(
        Ty, APFloat(Ty->getFltSemantics(), APInt(E.Size * 8, Bits)));
  }
  // Uses the same elementBits as elementBuffer, so a constant vector and a buffer with equal salt
  // hold equal lanes.
  Constant *vectorConstant(const ElementKind &E, unsigned Lanes,
                           unsigned Salt) {
    std::vector<Constant *> Values;
    for (unsigned I = 0; I != Lanes; ++I)
      Values.push_back(elementConstant(E, elementBits(E, I, Salt)));
    return ConstantVector::get(Values);
  }

  // The triple and layout are set before any code is built, because loads and stores created
  // without an explicit alignment take it from the module's data layout.
  Module *newModule() {
    Module *M = trelk::unwrap(trelk_BeginModule(Context, "vectors"));
    M->setTargetTriple(Triple("x86_64-unknown-linux-gnu"));
    M->setDataLayout(HostLayout);
    return M;
  }

  // Creates a void function with unnamed parameters. It has no body until trelk_BeginFunctionBody
  // is called on it.
  Function *declare(Module *M, const std::string &Name,
                    std::initializer_list<TrelkTypeRef> Params) {
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(trelk::wrap(M), builtin(0), 0, Name.c_str());
    for (TrelkTypeRef Param : Params)
      trelk_AddFunctionParameter(D, Param, "", false, 0, 0);
    return trelk::unwrap<Function>(trelk_EndFunction(D));
  }

  // Name(Out, In0, In1, In2) stores Emit of the inputs, loaded with the
  // given types, to Out. Returns the value Emit gave.
  Value *defineHarness(Module *M, const std::string &Name,
                       ArrayRef<Type *> Inputs, Emitter Emit) {
    TrelkTypeRef Ptr = builtin(17);
    // The signature has four pointers even when fewer inputs are used, so that each harness can be
    // called through the type Harness. Inputs can therefore hold at most three types.
    Function *F = declare(M, Name, {Ptr, Ptr, Ptr, Ptr});
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
    // This is the builder behind B, so the loads, the code from Emit and the store follow one
    // another at the same insertion point.
    IRBuilderBase &IRB = *trelk::unwrap(B);
    std::vector<TrelkValueRef> Loaded;
    for (unsigned I = 0; I != Inputs.size(); ++I)
      Loaded.push_back(
          trelk::wrap(IRB.CreateLoad(Inputs[I], F->getArg(I + 1))));
    // Emit runs after the loads. Its result stays valid as part of the module, so callers can
    // inspect the instruction after the body has ended.
    Value *Result = trelk::unwrap(Emit(B, Loaded));
    IRB.CreateStore(Result, F->getArg(0));
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
    return Result;
  }

  TrelkContextRef Context = nullptr;
};

// Includes 1 and the odd count 3. Eight is the limit for the 64-byte output buffers with 8-byte
// elements.
const unsigned LaneCounts[] = {1, 2, 3, 4, 8};

//===----------------------------------------------------------------------===//
// Lanes by value and by fixed number.
//===----------------------------------------------------------------------===//

TEST_F(VectorsTest, LanesAreReadAndWritten) {
  for (const ElementKind &E : Elements) {
    SCOPED_TRACE(E.Name);
    Module *M = newModule();
    Type *I32 = trelk::unwrap(builtin(11));
    for (unsigned N : LaneCounts) {
      Type *VecTy = vectorType(E, N);
      std::string Suffix = "_" + std::to_string(N);
      // The lane number is loaded from memory, so it is unknown when the code is built and the
      // index cannot be folded.
      defineHarness(
          M, "get" + Suffix, {VecTy, I32},
          [](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
            return trelk_VectorGetComponent(B, V[0], V[1]);
          });
      defineHarness(
          M, "set" + Suffix, {VecTy, elementType(E), I32},
          [](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
            return trelk_VectorSetComponent(B, V[0], V[1], V[2]);
          });
      for (unsigned L = 0; L != N; ++L) {
        std::string Lane = Suffix + "_" + std::to_string(L);
        // The fixed forms take the lane while building, so a function is needed per lane; L is
        // captured instead of passed as an input.
        Value *Get = defineHarness(
            M, "getfixed" + Lane, {VecTy},
            [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
              return trelk_VectorGetComponentFixed(B, V[0], L);
            });
        Value *Set = defineHarness(
            M, "setfixed" + Lane, {VecTy, elementType(E)},
            [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
              return trelk_VectorSetComponentFixed(B, V[0], V[1], L);
            });
        // Fixed lanes are i64 constants.
        ASSERT_KIND(ExtractElementInst, Extract, Get);
        ASSERT_KIND(InsertElementInst, Insert, Set);
        for (Value *Index :
             {Extract->getIndexOperand(), Insert->getOperand(2)}) {
          ASSERT_KIND(ConstantInt, Number, Index);
          EXPECT_TRUE(Number->getType()->isIntegerTy(64));
          EXPECT_EQ(Number->getZExtValue(), L);
        }
      }
    }
    // A module that fails verification ends the test here, before it reaches the JIT.
    ASSERT_EQ(test::verify(*M), "");

    test::TestJit Jit;
    Jit.add(*M);
    for (unsigned N : LaneCounts) {
      std::string Suffix = "_" + std::to_string(N);
      auto *Get = Jit.function<Harness>("get" + Suffix);
      auto *Set = Jit.function<Harness>("set" + Suffix);
      ASSERT_TRUE(Get && Set);
      Buffer Source = elementBuffer(E, N, 0);
      const uint8_t *Vector = Source.Bytes;
      alignas(64) uint8_t Element[8] = {}, Out[64];
      // Salt 5 gives N = 161, while the source lanes use 1 to 8, so a written lane cannot be
      // mistaken for an old one.
      uint64_t NewBits = elementBits(E, 0, 5);
      std::memcpy(Element, &NewBits, E.Size);
      // A 32-bit counter, because the harness loads the lane number as an i32 through its address.
      for (uint32_t L = 0; L != N; ++L) {
        SCOPED_TRACE(testing::Message() << N << " lanes, lane " << L);
        auto *GetFixed = Jit.function<Harness>("getfixed" + Suffix + "_" +
                                               std::to_string(L));
        auto *SetFixed = Jit.function<Harness>("setfixed" + Suffix + "_" +
                                               std::to_string(L));
        ASSERT_TRUE(GetFixed && SetFixed);
        for (bool Fixed : {false, true}) {
          // The fill byte 0xee differs from the expected lanes, so a store that never happened is
          // noticed. It is repeated before each call to erase the previous result.
          std::memset(Out, 0xee, sizeof(Out));
          (Fixed ? GetFixed : Get)(Out, Vector, &L, nullptr);
          EXPECT_EQ(laneOf(Out, E, 0), elementBits(E, L, 0));

          std::memset(Out, 0xee, sizeof(Out));
          if (Fixed)
            SetFixed(Out, Vector, Element, nullptr);
          else
            Set(Out, Vector, Element, &L);
          // Checks the untouched lanes too: with 4 lanes and L = 2, lanes 0, 1 and 3 must still
          // hold the source values.
          for (unsigned I = 0; I != N; ++I)
            EXPECT_EQ(laneOf(Out, E, I),
                      I == L ? NewBits : elementBits(E, I, 0))
                << "lane " << I;
        }
      }
    }
  }
}

TEST_F(VectorsTest, ConstantLanesFold) {
  Module *M = newModule();
  Function *F = declare(M, "f", {});
  TrelkFunctionBodyBuilderRef B =
      trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
  const ElementKind &E = Elements[2];
  TrelkValueRef Vector = trelk::wrap(vectorConstant(E, 4, 0));
  TrelkValueRef Element = trelk::wrap(elementConstant(E, 99));
  ASSERT_KIND(ConstantInt, Lane,
              trelk::unwrap(trelk_VectorGetComponentFixed(B, Vector, 2)));
  // Lane 2 with salt 0 has N = 3, so the folded value is 0x03030303.
  EXPECT_EQ(Lane->getZExtValue(), elementBits(E, 2, 0));
  // The form that takes the lane as a value must fold as well when that value is a constant.
  ASSERT_KIND(Constant, Set,
              trelk::unwrap(trelk_VectorSetComponent(
                  B, Vector, Element, trelk_ConstantInt(builtin(11), 1))));
  ASSERT_KIND(ConstantInt, Lane1, Set->getAggregateElement(1u));
  EXPECT_EQ(Lane1->getZExtValue(), 99u);
  // Has to be checked before trelk_Return, which adds an instruction to this block.
  EXPECT_TRUE(F->getEntryBlock().empty());
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

//===----------------------------------------------------------------------===//
// Shuffles.
//===----------------------------------------------------------------------===//

struct ShuffleRow {
  unsigned Lanes;        // of both operands
  // Numbers below Lanes select from the first operand, the next Lanes numbers from the second. The
  // length of the mask sets the lane count of the result, which may be shorter or longer than an
  // operand.
  std::vector<int> Mask; // -1: an undefined lane
};

const ShuffleRow ShuffleRows[] = {
    {1, {0, 1}},
    {2, {1, 0}},
    {2, {0, 2}},
    {2, {3, 3, 0, 1}},
    {2, {-1, 1}},
    {3, {5, 0, 4}},
    {4, {3, 2, 1, 0}},
    {4, {0, 4, 1, 5}},
    {4, {7, 6, 5, 4, 3, 2, 1, 0}},
    {4, {0, -1, 6, -1}},
    {4, {2}},
    {8, {0, 8, 1, 9, 2, 10, 3, 11}},
    {8, {15, 0}},
    {8, {-1, -1, -1, 7}},
};

TEST_F(VectorsTest, ShufflesPickLanesOfBothOperands) {
  for (const ElementKind &E : Elements) {
    SCOPED_TRACE(E.Name);
    Module *M = newModule();
    Type *I32 = trelk::unwrap(builtin(11));
    for (size_t R = 0; R != std::size(ShuffleRows); ++R) {
      const ShuffleRow &Row = ShuffleRows[R];
      Type *VecTy = vectorType(E, Row.Lanes);
      std::vector<Constant *> MaskLanes;
      bool HasUndefined = false;
      for (int Lane : Row.Mask) {
        HasUndefined |= Lane < 0;
        // An undefined i32 in the mask constant is what getShuffleMask reports as -1, so the row
        // can be compared directly.
        MaskLanes.push_back(Lane < 0 ? UndefValue::get(I32)
                                     : ConstantInt::get(I32, Lane));
      }
      Constant *Mask = ConstantVector::get(MaskLanes);
      Value *Shuffle = defineHarness(
          M, "shuffle" + std::to_string(R), {VecTy, VecTy},
          [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
            return trelk_VectorShuffle(B, V[0], V[1], trelk::wrap(Mask));
          });
      ASSERT_KIND(ShuffleVectorInst, Inst, Shuffle);
      EXPECT_EQ(Inst->getShuffleMask(), ArrayRef<int>(Row.Mask));
      if (HasUndefined)
        continue;
      // The fixed form takes unsigned lane numbers, where -1 would turn into 4294967295; rows with
      // undefined lanes have been skipped by now.
      std::vector<uint32_t> Fixed(Row.Mask.begin(), Row.Mask.end());
      Value *FixedShuffle = defineHarness(
          M, "fixed" + std::to_string(R), {VecTy, VecTy},
          [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
            return trelk_VectorShuffleFixed(B, V[0], V[1], Fixed.data(),
                                            uint32_t(Fixed.size()));
          });
      ASSERT_KIND(ShuffleVectorInst, FixedInst, FixedShuffle);
      EXPECT_EQ(FixedInst->getShuffleMask(), ArrayRef<int>(Row.Mask));
    }
    ASSERT_EQ(test::verify(*M), "");

    test::TestJit Jit;
    Jit.add(*M);
    for (size_t R = 0; R != std::size(ShuffleRows); ++R) {
      const ShuffleRow &Row = ShuffleRows[R];
      SCOPED_TRACE(testing::Message() << "row " << R);
      // Salts 0 and 1 give the operands different values, N from 1 and from 33, so a lane taken
      // from the wrong operand is detected.
      Buffer A = elementBuffer(E, Row.Lanes, 0);
      Buffer Bv = elementBuffer(E, Row.Lanes, 1);
      bool HasUndefined = false;
      for (int Lane : Row.Mask)
        HasUndefined |= Lane < 0;
      for (const char *Form : {"shuffle", "fixed"}) {
        // No "fixed" function was defined for such a row, so looking it up would fail the test.
        if (HasUndefined && Form[0] == 'f')
          continue;
        auto *Run = Jit.function<Harness>(Form + std::to_string(R));
        ASSERT_NE(Run, nullptr);
        alignas(64) uint8_t Out[64];
        std::memset(Out, 0xee, sizeof(Out));
        Run(Out, A.Bytes, Bv.Bytes, nullptr);
        for (unsigned I = 0; I != Row.Mask.size(); ++I) {
          int Lane = Row.Mask[I];
          if (Lane < 0)
            continue; // undefined
          // For mask lane 5 with 3-lane operands, 5 - 3 = 2 selects lane 2 of the second operand,
          // where N = 35. The cast is sound because negative lanes were skipped above.
          uint64_t Expected = unsigned(Lane) < Row.Lanes
                                  ? elementBits(E, Lane, 0)
                                  : elementBits(E, Lane - Row.Lanes, 1);
          EXPECT_EQ(laneOf(Out, E, I), Expected) << Form << " lane " << I;
        }
      }
    }
  }
}

//===----------------------------------------------------------------------===//
// Widening and narrowing.
//===----------------------------------------------------------------------===//

// 0 stands for a scalar source.
const unsigned SourceLanes[] = {0, 1, 2, 4, 8};
const unsigned TargetLanes[] = {1, 2, 4, 8};

// Gives each combination its own function name, used for both defining and looking up: a scalar to
// 4 lanes with a defined tail is "convert_0_4_c".
std::string convertName(unsigned From, unsigned To, bool UndefinedTail) {
  return "convert_" + std::to_string(From) + "_" + std::to_string(To) +
         (UndefinedTail ? "_u" : "_c");
}

TEST_F(VectorsTest, ConvertToVectorKeepsSplatsAndWidens) {
  for (const ElementKind &E : Elements) {
    SCOPED_TRACE(E.Name);
    Module *M = newModule();
    for (unsigned From : SourceLanes)
      for (unsigned To : TargetLanes)
        for (bool UndefinedTail : {false, true}) {
          SCOPED_TRACE(convertName(From, To, UndefinedTail));
          Type *FromTy = From ? vectorType(E, From) : elementType(E);
          // Set by the emitter below, so the checks can tell whether the result or an operand is
          // the loaded source itself.
          Value *Loaded = nullptr;
          Value *Result = defineHarness(
              M, convertName(From, To, UndefinedTail), {FromTy},
              [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
                Loaded = trelk::unwrap(V[0]);
                return trelk_ConvertToVector(B, V[0], To, UndefinedTail);
              });
          EXPECT_EQ(Result->getType(), vectorType(E, To));
          if (From == To) {
            EXPECT_EQ(Result, Loaded); // nothing emitted
            continue;
          }
          // For a scalar source the instructions are left open; its lanes are checked when the
          // code runs.
          if (!From)
            continue;
          // Lanes from From on are lane 0 of the second operand.
          ASSERT_KIND(ShuffleVectorInst, Shuffle, Result);
          EXPECT_EQ(Shuffle->getOperand(0), Loaded);
          if (UndefinedTail) {
            // Poison passes as well, since PoisonValue is a subclass of UndefValue.
            EXPECT_TRUE(isa<UndefValue>(Shuffle->getOperand(1)));
          } else {
            // With the source as both operands, index From names its lane 0 again, which gives the
            // tail a defined value.
            EXPECT_EQ(Shuffle->getOperand(1), Loaded);
          }
          std::vector<int> Mask;
          // Widening 2 to 4 expects 0, 1, 2, 2; narrowing 8 to 2 expects 0, 1, with no lane from
          // the second operand.
          for (unsigned I = 0; I != To; ++I)
            Mask.push_back(I < From ? int(I) : int(From));
          EXPECT_EQ(Shuffle->getShuffleMask(), ArrayRef<int>(Mask));
        }
    ASSERT_EQ(test::verify(*M), "");

    test::TestJit Jit;
    Jit.add(*M);
    for (unsigned From : SourceLanes)
      for (unsigned To : TargetLanes)
        for (bool UndefinedTail : {false, true}) {
          std::string Name = convertName(From, To, UndefinedTail);
          auto *Run = Jit.function<Harness>(Name);
          ASSERT_NE(Run, nullptr);
          // A scalar is loaded from the first lane of a one-lane buffer.
          Buffer In = elementBuffer(E, From ? From : 1, 0);
          alignas(64) uint8_t Out[64];
          std::memset(Out, 0xee, sizeof(Out));
          Run(Out, In.Bytes, nullptr, nullptr);
          for (unsigned I = 0; I != To; ++I) {
            // A scalar source is exempt: it fills each lane whatever UndefinedTail says, so those
            // lanes are still compared.
            if (From && I >= From && UndefinedTail)
              continue; // undefined
            unsigned Source = !From || I >= From ? 0 : I;
            EXPECT_EQ(laneOf(Out, E, I), elementBits(E, Source, 0))
                << Name << " lane " << I;
          }
        }
  }
}

TEST_F(VectorsTest, ConvertToVectorOfConstantsFolds) {
  Module *M = newModule();
  Function *F = declare(M, "f", {});
  TrelkFunctionBodyBuilderRef B =
      trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
  const ElementKind &E = Elements[4];
  ASSERT_KIND(Constant, Splat,
              trelk::unwrap(trelk_ConvertToVector(
                  B, trelk_ConstantFloat32(Context, 2.5f), 4, false)));
  EXPECT_EQ(Splat->getType(), vectorType(E, 4));
  // getSplatValue returns null when the lanes differ, which the macro reports as a failure.
  ASSERT_KIND(ConstantFP, SplatLane, Splat->getSplatValue());
  EXPECT_EQ(SplatLane->getValueAPF().convertToFloat(), 2.5f);

  Constant *Pair = vectorConstant(E, 2, 0);
  ASSERT_KIND(
      Constant, Wide,
      trelk::unwrap(trelk_ConvertToVector(B, trelk::wrap(Pair), 4, false)));
  // The source lane expected in each result lane: lanes past the pair repeat its lane 0.
  const unsigned Sources[] = {0, 1, 0, 0};
  // Equal constants are the same object within a context, so comparing pointers compares values.
  for (unsigned I = 0; I != 4; ++I)
    EXPECT_EQ(Wide->getAggregateElement(I),
              Pair->getAggregateElement(Sources[I]))
        << I;
  // Both conversions must have folded; the check comes before the return instruction is added.
  EXPECT_TRUE(F->getEntryBlock().empty());
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

} // namespace
