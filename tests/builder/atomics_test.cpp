//===- atomics_test.cpp - Sequentially consistent atomics -----------------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// The layout has no entry for address space 0 pointers, so they take the default width of 64 bits.
// newModule compares against this very pointer to pick the triple.
const char *const HostLayout =
    "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:"
    "64-S128";
// The p:32:32 entry makes address space 0 pointers 32 bits wide, which is what
// PointerWidthComesFromTheDataLayout depends on.
const char *const Wasm32Layout =
    "e-m:e-p:32:32-p10:8:8-p20:8:8-i64:64-i128:128-n32:64-S128-ni:1:10:20";

// The values go unchanged to trelk_GetBuiltinType, so they must match the numbering used there.
// They also become part of function names: the compare-exchange for I32 is called "cas11". The
// tests write the return type of functions that return nothing as a literal 0.
enum Kind {
  I1 = 1,
  I16 = 10,
  I32 = 11,
  I64 = 12,
  F32 = 13,
  F64 = 14,
  Ptr = 17
};

// Every test gets a fresh context in SetUp, and the modules, types and functions it uses are
// reached through that context. A test declares functions, fills their bodies through the C API,
// and looks at the returned IR values to check their shape. The module must verify before it goes
// to the JIT, since running malformed IR would tell nothing about the atomics.
class AtomicsTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }

  TrelkTypeRef builtin(int Kind) { return trelk_GetBuiltinType(Context, Kind); }

  // The triple is chosen by the address of Layout, not by its text: any pointer other than
  // HostLayout gives the wasm32 triple. A further layout therefore needs its own case here, or its
  // triple and data layout will disagree.
  Module *newModule(const char *Layout = HostLayout) {
    Module *M = trelk::unwrap(trelk_BeginModule(Context, "atomics"));
    M->setTargetTriple(Triple(Layout == HostLayout ? "x86_64-unknown-linux-gnu"
                                                   : "wasm32-unknown-unknown"));
    M->setDataLayout(Layout);
    return M;
  }

  // Parameters are added between the begin and end calls, and their order in Params fixes the
  // indices that trelk_LoadArgument and getArg use later. The Function exists for the caller once
  // trelk_EndFunction has returned it.
  Function *declare(Module *M, const std::string &Name, TrelkTypeRef Ret,
                    std::initializer_list<TrelkTypeRef> Params) {
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(trelk::wrap(M), Ret, 0, Name.c_str());
    for (TrelkTypeRef Param : Params)
      trelk_AddFunctionParameter(D, Param, "", false, 0, 0);
    return trelk::unwrap<Function>(trelk_EndFunction(D));
  }

  // Name(ptr Memory, T V) returns the old value of Op.
  void defineUpdate(Module *M, const std::string &Name, int Kind,
                    TrelkValueRef (*Op)(TrelkFunctionBodyBuilderRef,
                                        TrelkValueRef, TrelkValueRef)) {
    Function *F =
        declare(M, Name, builtin(Kind), {builtin(Ptr), builtin(Kind)});
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
    // C++ leaves the evaluation order of the two argument loads open. That does not matter here,
    // because reading a parameter that has no slot gives the argument itself and emits no
    // instruction.
    trelk_Return(B, Op(B, trelk_LoadArgument(B, 0), trelk_LoadArgument(B, 1)));
    trelk_EndFunctionBody(B);
  }

  // Name(ptr Old, ptr Memory, ptr Expected, ptr New): a compare-exchange of
  // *Memory with the values loaded from Expected and New; the old value is
  // stored to Old. Returns the value the builder gave.
  Value *defineCompareExchange(Module *M, const std::string &Name, int Kind) {
    TrelkTypeRef P = builtin(Ptr);
    Function *F = declare(M, Name, builtin(0), {P, P, P, P});
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
    // This is the builder behind B, so instructions created through it and through the trelk_
    // calls land in one sequence at the same insertion point.
    IRBuilderBase &IRB = *trelk::unwrap(B);
    Type *Ty = trelk::unwrap(builtin(Kind));
    // The operands arrive through pointers, so one host signature fits every kind and a test can
    // pass raw bits, including those of a NaN.
    Value *Expected = IRB.CreateLoad(Ty, F->getArg(2));
    Value *New = IRB.CreateLoad(Ty, F->getArg(3));
    // The result is the old value alone, with no success flag. A caller finds out whether the
    // exchange took place by comparing the old value with the expected one, as the increment loop
    // in ContendedUpdatesAreExact does.
    Value *Old = trelk::unwrap(trelk_AtomicCompareExchange(
        B, trelk_LoadArgument(B, 1), trelk::wrap(Expected), trelk::wrap(New)));
    IRB.CreateStore(Old, F->getArg(0));
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
    return Old;
  }

  TrelkContextRef Context = nullptr;
};

//===----------------------------------------------------------------------===//
// Atomicity under contention.
//===----------------------------------------------------------------------===//

template <typename T> using Update = T(T *, T);

// Every thread's updates return distinct old values that together cover the
// whole run: no update was lost or seen twice.
template <typename T, typename Step>
void hammer(T Start, T Delta, Step &&Apply) {
  // 8 threads times 20000 updates make 160000 in total, which keeps the 32-bit counters far from
  // overflow for the start values used.
  constexpr unsigned Threads = 8, Iterations = 20000;
  // The alignment more than covers the natural alignment that the atomic instructions are emitted
  // with.
  alignas(64) T Counter = Start;
  std::vector<std::vector<T>> Seen(Threads);
  std::vector<std::thread> Workers;
  for (unsigned I = 0; I != Threads; ++I)
    Workers.emplace_back([&, I] {
      // Reserving up front keeps reallocation out of the loop, so the threads spend their time
      // contending for the counter.
      Seen[I].reserve(Iterations);
      for (unsigned N = 0; N != Iterations; ++N)
        Seen[I].push_back(Apply(&Counter));
    });
  // Joining orders the workers' writes before the plain reads of Counter and Seen below; without
  // it those reads would be data races.
  for (std::thread &W : Workers)
    W.join();
  // Total has type T so that Delta * Total stays signed when Delta is -1.
  constexpr T Total = T(Threads) * Iterations;
  EXPECT_EQ(Counter, T(Start + Delta * Total));
  std::vector<T> All;
  for (const std::vector<T> &S : Seen)
    All.insert(All.end(), S.begin(), S.end());
  std::sort(All.begin(), All.end());
  // The old values must form a gapless run of Total numbers, in ascending order to match the
  // sorted All. Counting up from -1000 gives -1000 to 158999. Counting down from 7 gives 7 -
  // 160000 + 1 = -159992 up to 7, while the counter itself ends one lower at -159993. The formula
  // holds for a Delta of 1 or -1.
  std::vector<T> Expected(Total);
  for (T N = 0; N != Total; ++N)
    Expected[N] = Delta > 0 ? T(Start + N) : T(Start - Total + 1 + N);
  EXPECT_EQ(All, Expected);
}

TEST_F(AtomicsTest, ContendedUpdatesAreExact) {
  Module *M = newModule();
  defineUpdate(M, "add32", I32, trelk_AtomicAdd);
  defineUpdate(M, "add64", I64, trelk_AtomicAdd);
  defineUpdate(M, "sub32", I32, trelk_AtomicSub);
  defineUpdate(M, "sub64", I64, trelk_AtomicSub);
  defineCompareExchange(M, "cas64", I64);
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  auto *Add32 = Jit.function<Update<int32_t>>("add32");
  auto *Add64 = Jit.function<Update<int64_t>>("add64");
  auto *Sub32 = Jit.function<Update<int32_t>>("sub32");
  auto *Sub64 = Jit.function<Update<int64_t>>("sub64");
  auto *Cas64 = Jit.function<void(int64_t *, int64_t *, const int64_t *,
                                  const int64_t *)>("cas64");
  // A failed lookup must end the test here, before hammer calls through a null pointer on its
  // threads.
  ASSERT_TRUE(Add32 && Add64 && Sub32 && Sub64 && Cas64);

  hammer<int32_t>(-1000, 1, [&](int32_t *C) { return Add32(C, 1); });
  // Starting at 2 to the 40th puts set bits above the low 32, so an operation that handled half of
  // the value would give wrong old values.
  hammer<int64_t>(int64_t(1) << 40, 1, [&](int64_t *C) { return Add64(C, 1); });
  // The subtraction gets a positive 1, while hammer is told the effect on the counter, -1. The run
  // also crosses zero on its way down.
  hammer<int32_t>(7, -1, [&](int32_t *C) { return Sub32(C, 1); });
  hammer<int64_t>(0, -1, [&](int64_t *C) { return Sub64(C, 1); });
  // An increment built from the compare-exchange alone.
  hammer<int64_t>(5, 1, [&](int64_t *C) {
    // A relaxed load is enough because the value is just a first guess: if it is stale, the
    // exchange fails and returns the current value.
    int64_t Seen = __atomic_load_n(C, __ATOMIC_RELAXED);
    for (;;) {
      // Old needs no initial value, since the generated function stores to it on success and on
      // failure alike.
      int64_t Old, New = Seen + 1;
      Cas64(&Old, C, &Seen, &New);
      if (Old == Seen)
        return Old;
      // After a failure the value just returned becomes the next guess, so no further load is
      // needed. The value returned on success is the one before the increment, which is what
      // hammer collects.
      Seen = Old;
    }
  });
}

//===----------------------------------------------------------------------===//
// Exchange and compare-exchange of every value kind.
//===----------------------------------------------------------------------===//

uint64_t floatBits(float F) {
  // Copying the bytes keeps the sign of zero and the payload of a NaN. Widening to 64 bits leaves
  // the upper half zero, which the masked comparisons below depend on; 1.5f gives 0x3fc00000.
  uint32_t Bits;
  std::memcpy(&Bits, &F, 4);
  return Bits;
}
uint64_t doubleBits(double D) {
  uint64_t Bits;
  std::memcpy(&Bits, &D, 8);
  return Bits;
}

// Each width has two NaNs with different bits. A floating-point comparison would find neither
// equal even to itself, so rows that pair them show that the exchange compares bits.
const uint64_t QuietNaN32 = 0x7fc00000, OtherNaN32 = 0x7fc00001;
const uint64_t QuietNaN64 = 0x7ff8000000000000ull,
               OtherNaN64 = 0xfff8000000000005ull;

// Rows of a 4-byte kind must keep the upper 32 bits of all three values zero, because the test
// compares them with masked results.
struct CompareExchangeRow {
  int Kind;
  uint64_t Memory, Expected, New; // bits
};

// Floating-point values compare by their bits: -0.0 is not 0.0 and a NaN
// matches itself.
const CompareExchangeRow CompareExchangeRows[] = {
    {I32, 5, 5, 9},
    {I32, 5, 6, 9},
    {I32, 0x80000000u, 0x80000000u, 0x7fffffffu},
    {I64, ~0ull, ~0ull, 1},
    {I64, 1ull << 63, 1, 2},
    {Ptr, 0x1000, 0x1000, 0xdeadbeef0000ull},
    {Ptr, 0x1000, 0x2000, 0x3000},
    {Ptr, 0, 0, ~0ull},
    {F32, floatBits(1.5f), floatBits(1.5f), floatBits(-2.0f)},
    {F32, floatBits(1.5f), floatBits(2.5f), floatBits(-2.0f)},
    {F32, floatBits(-0.0f), floatBits(0.0f), floatBits(7.0f)},
    {F32, QuietNaN32, QuietNaN32, floatBits(1.0f)},
    {F32, QuietNaN32, OtherNaN32, floatBits(1.0f)},
    {F64, doubleBits(1.5), doubleBits(1.5), doubleBits(-2.0)},
    {F64, doubleBits(1e300), doubleBits(1e-300), doubleBits(3.0)},
    {F64, doubleBits(0.0), doubleBits(-0.0), doubleBits(3.0)},
    {F64, OtherNaN64, OtherNaN64, doubleBits(4.0)},
    {F64, QuietNaN64, OtherNaN64, doubleBits(4.0)},
};

// This holds for the kinds that the tables below use under HostLayout, where a pointer has 8
// bytes. The wasm32 test writes its sizes out instead.
unsigned sizeOfKind(int Kind) { return Kind == I32 || Kind == F32 ? 4 : 8; }

TEST_F(AtomicsTest, CompareExchangeOfEveryKind) {
  Module *M = newModule();
  // A function is defined for each of these kinds and later looked up by its number, so the kinds
  // in CompareExchangeRows must all appear here.
  const int Kinds[] = {I32, I64, Ptr, F32, F64};
  for (int K : Kinds) {
    SCOPED_TRACE(K);
    Value *Old = defineCompareExchange(M, "cas" + std::to_string(K), K);
    Type *Ty = trelk::unwrap(builtin(K));
    EXPECT_EQ(Old->getType(), Ty);
    // Integers go straight to the cmpxchg; pointers and floating-point
    // values as integers of their width, converted back afterwards.
    Value *Element = Old;
    if (K == Ptr || K == F32 || K == F64) {
      // The builder hands back the outermost value, so the checks walk from it towards the
      // cmpxchg: first the cast back to the original type, then the extractvalue.
      auto *Back = dyn_cast<CastInst>(Old);
      ASSERT_NE(Back, nullptr);
      EXPECT_EQ(Back->getOpcode(),
                K == Ptr ? Instruction::IntToPtr : Instruction::BitCast);
      Element = Back->getOperand(0);
    }
    auto *Extract = dyn_cast<ExtractValueInst>(Element);
    // A cmpxchg yields a pair of the old value and a success bit; index 0 selects the old value.
    ASSERT_NE(Extract, nullptr);
    ASSERT_EQ(Extract->getNumIndices(), 1u);
    EXPECT_EQ(Extract->getIndices()[0], 0u);
    auto *Exchange =
        dyn_cast<AtomicCmpXchgInst>(Extract->getAggregateOperand());
    ASSERT_NE(Exchange, nullptr);
    Type *Exchanged = Exchange->getCompareOperand()->getType();
    EXPECT_TRUE(Exchanged->isIntegerTy(sizeOfKind(K) * 8));
    EXPECT_EQ(Exchange->getNewValOperand()->getType(), Exchanged);
    EXPECT_EQ(Exchange->getSuccessOrdering(),
              AtomicOrdering::SequentiallyConsistent);
    EXPECT_EQ(Exchange->getFailureOrdering(),
              AtomicOrdering::SequentiallyConsistent);
    EXPECT_EQ(Exchange->getSyncScopeID(), SyncScope::System);
    EXPECT_EQ(Exchange->getAlign().value(), sizeOfKind(K));
    EXPECT_FALSE(Exchange->isVolatile() || Exchange->isWeak());
    // The operands were loaded from memory, so their conversions remain visible as instructions;
    // constant operands would have been folded.
    if (K == Ptr) {
      EXPECT_TRUE(isa<PtrToIntInst>(Exchange->getCompareOperand()));
      EXPECT_TRUE(isa<PtrToIntInst>(Exchange->getNewValOperand()));
    } else if (K == F32 || K == F64) {
      EXPECT_TRUE(isa<BitCastInst>(Exchange->getCompareOperand()));
      EXPECT_TRUE(isa<BitCastInst>(Exchange->getNewValOperand()));
    }
  }
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  for (const CompareExchangeRow &R : CompareExchangeRows) {
    SCOPED_TRACE(testing::Message() << "kind " << R.Kind << ", memory "
                                    << R.Memory << ", expected " << R.Expected);
    auto *Run = Jit.function<void(void *, void *, const void *, const void *)>(
        "cas" + std::to_string(R.Kind));
    ASSERT_NE(Run, nullptr);
    unsigned Size = sizeOfKind(R.Kind);
    alignas(8) uint64_t Memory = R.Memory, Expected = R.Expected, New = R.New;
    alignas(8) uint64_t Old = 0;
    if (Size == 4) { // Keep the upper halves apart from the accessed bytes.
      // For a memory value of 5 this gives 0xabcd000000000005. The host is little-endian, so a
      // 4-byte access at &Memory touches the low half and must leave 0xabcd0000 above it.
      Memory |= 0xabcd000000000000ull;
      Old = 0x1234000000000000ull;
    }
    Run(&Old, &Memory, &Expected, &New);
    uint64_t Mask = Size == 4 ? 0xffffffffull : ~0ull;
    EXPECT_EQ(Old & Mask, R.Memory);
    // Comparing raw bits gives the expected outcome for every kind: -0.0f is 0x80000000 and 0.0f
    // is 0, so that row must leave memory unchanged.
    bool Matches = R.Memory == R.Expected;
    EXPECT_EQ(Memory & Mask, Matches ? R.New : R.Memory);
    if (Size == 4) {
      EXPECT_EQ(Memory >> 32, 0xabcd0000u);
      EXPECT_EQ(Old >> 32, 0x12340000u);
    }
  }
}

TEST_F(AtomicsTest, ExchangeOfEveryKind) {
  struct Row {
    int Kind;
    uint64_t Memory, New;
  };
  // Each row defines a function named after its kind, so a kind can appear just once in this
  // table.
  const Row Rows[] = {
      {I32, 0xfffffffeu, 3},
      {I64, 1ull << 63, 42},
      {Ptr, 0x1000, 0xdeadbeef0000ull},
      {F32, floatBits(-0.0f), QuietNaN32},
      {F64, OtherNaN64, doubleBits(-1.25)},
  };
  Module *M = newModule();
  for (const Row &R : Rows) {
    TrelkTypeRef Ty = builtin(R.Kind);
    TrelkTypeRef P = builtin(Ptr);
    Function *F =
        declare(M, "xchg" + std::to_string(R.Kind), builtin(0), {P, P, P});
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
    IRBuilderBase &IRB = *trelk::unwrap(B);
    Value *New = IRB.CreateLoad(trelk::unwrap(Ty), F->getArg(2));
    Value *Old = trelk::unwrap(
        trelk_AtomicExchange(B, trelk_LoadArgument(B, 1), trelk::wrap(New)));
    EXPECT_EQ(Old->getType(), trelk::unwrap(Ty));
    // Only pointers are converted; atomicrmw takes floating-point values.
    Value *Exchanged = Old;
    if (R.Kind == Ptr) {
      ASSERT_TRUE(isa<IntToPtrInst>(Old));
      Exchanged = cast<IntToPtrInst>(Old)->getOperand(0);
    }
    auto *Xchg = dyn_cast<AtomicRMWInst>(Exchanged);
    ASSERT_NE(Xchg, nullptr);
    EXPECT_EQ(Xchg->getOperation(), AtomicRMWInst::Xchg);
    EXPECT_EQ(Xchg->getOrdering(), AtomicOrdering::SequentiallyConsistent);
    EXPECT_EQ(Xchg->getAlign().value(), sizeOfKind(R.Kind));
    if (R.Kind == Ptr) {
      EXPECT_TRUE(Xchg->getType()->isIntegerTy(64));
      EXPECT_TRUE(isa<PtrToIntInst>(Xchg->getValOperand()));
    } else {
      // The operand must be the loaded value itself, which shows that no cast was put in between.
      EXPECT_EQ(Xchg->getValOperand(), New);
    }
    IRB.CreateStore(Old, F->getArg(0));
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  for (const Row &R : Rows) {
    auto *Run = Jit.function<void(void *, void *, const void *)>(
        "xchg" + std::to_string(R.Kind));
    ASSERT_NE(Run, nullptr);
    uint64_t Mask = sizeOfKind(R.Kind) == 4 ? 0xffffffffull : ~0ull;
    alignas(8) uint64_t Memory = R.Memory, New = R.New, Old = 0;
    Run(&Old, &Memory, &New);
    EXPECT_EQ(Old & Mask, R.Memory) << R.Kind;
    EXPECT_EQ(Memory & Mask, R.New) << R.Kind;
  }
}

// On a 32-bit target pointers travel as i32.
TEST_F(AtomicsTest, PointerWidthComesFromTheDataLayout) {
  // This module targets wasm32 and is not run; the test checks the shape of the IR and that it
  // verifies.
  Module *M = newModule(Wasm32Layout);
  TrelkTypeRef P = builtin(Ptr);
  Function *F = declare(M, "f", builtin(0), {P, P, P});
  TrelkFunctionBodyBuilderRef B =
      trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
  TrelkValueRef Address = trelk_LoadArgument(B, 0);
  auto *Old = dyn_cast<IntToPtrInst>(trelk::unwrap(
      trelk_AtomicExchange(B, Address, trelk_LoadArgument(B, 1))));
  ASSERT_NE(Old, nullptr);
  auto *Xchg = dyn_cast<AtomicRMWInst>(Old->getOperand(0));
  ASSERT_NE(Xchg, nullptr);
  EXPECT_TRUE(Xchg->getType()->isIntegerTy(32));
  auto *Found =
      dyn_cast<IntToPtrInst>(trelk::unwrap(trelk_AtomicCompareExchange(
          B, Address, trelk_LoadArgument(B, 1), trelk_LoadArgument(B, 2))));
  ASSERT_NE(Found, nullptr);
  auto *Extract = dyn_cast<ExtractValueInst>(Found->getOperand(0));
  ASSERT_NE(Extract, nullptr);
  auto *Exchange = dyn_cast<AtomicCmpXchgInst>(Extract->getAggregateOperand());
  ASSERT_NE(Exchange, nullptr);
  EXPECT_TRUE(Exchange->getCompareOperand()->getType()->isIntegerTy(32));
  EXPECT_EQ(Exchange->getAlign().value(), 4u);
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(AtomicsTest, UpdatesAndBarrierAreSequentiallyConsistent) {
  Module *M = newModule();
  TrelkTypeRef P = builtin(Ptr);
  // A 16-bit value makes the expected alignment 2, which differs from that of the 32-bit and
  // 64-bit kinds tested above.
  Function *F = declare(M, "f", builtin(0), {P, builtin(I16), P});
  TrelkFunctionBodyBuilderRef B =
      trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
  TrelkValueRef Address = trelk_LoadArgument(B, 0);
  TrelkValueRef V = trelk_LoadArgument(B, 1);
  auto *Add =
      dyn_cast<AtomicRMWInst>(trelk::unwrap(trelk_AtomicAdd(B, Address, V)));
  auto *Sub =
      dyn_cast<AtomicRMWInst>(trelk::unwrap(trelk_AtomicSub(B, Address, V)));
  ASSERT_TRUE(Add && Sub);
  trelk_AtomicMemoryBarrier(B);
  // The barrier call gives no value to inspect, so the fence is picked up as the last instruction
  // of the block. This has to happen before anything else is emitted.
  auto *Fence = dyn_cast<FenceInst>(&F->getEntryBlock().back());
  ASSERT_NE(Fence, nullptr);
  EXPECT_EQ(Fence->getOrdering(), AtomicOrdering::SequentiallyConsistent);
  EXPECT_EQ(Fence->getSyncScopeID(), SyncScope::System);
  EXPECT_EQ(Add->getOperation(), AtomicRMWInst::Add);
  EXPECT_EQ(Sub->getOperation(), AtomicRMWInst::Sub);
  for (AtomicRMWInst *I : {Add, Sub}) {
    EXPECT_EQ(I->getOrdering(), AtomicOrdering::SequentiallyConsistent);
    EXPECT_EQ(I->getSyncScopeID(), SyncScope::System);
    EXPECT_EQ(I->getAlign().value(), 2u);
    EXPECT_FALSE(I->isVolatile() || I->hasName());
  }
  trelk::unwrap(B)->CreateStore(Add, F->getArg(2));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  // The five are the add, the sub, the fence, the store and the return; reading the arguments adds
  // none.
  EXPECT_EQ(F->getEntryBlock().size(), 5u);
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<void(int16_t *, int16_t, int16_t *)>("f");
  ASSERT_NE(Run, nullptr);
  alignas(2) int16_t Memory = -100, Old = 0;
  // The add returns the value before it; the sub then restores it.
  Run(&Memory, 5, &Old);
  // The add takes -100 to -95 and yields -100, which goes to Old; the sub then takes -95 back to
  // -100.
  EXPECT_EQ(Old, -100);
  EXPECT_EQ(Memory, -100);
}

} // namespace
