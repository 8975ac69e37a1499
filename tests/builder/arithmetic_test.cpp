//===- arithmetic_test.cpp - Arithmetic, comparison and conversion --------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "support/fixtures.h"
#include "support/jit.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Operator.h"
#include "llvm/IR/PatternMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using namespace llvm;
using namespace llvm::PatternMatch;
using namespace trelk;

namespace {

// Checks the builder's arithmetic, comparison, conversion, select, bit-cast and size calls. The
// differential tests generate small functions that load operands from memory, run them through the
// JIT and compare the results with reference functions computed in C++; the same calls with
// constant operands must fold to the same bits without adding an instruction. Other tests look at
// the IR itself: opcodes, flags, names and debug locations. A shared fixture supplies the context,
// the type and constant helpers and the function harness.
const char *const HostTriple = "x86_64-unknown-linux-gnu";
const char *const HostLayout =
    "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:"
    "64-S128";
// Pointers are 32 bits wide in this layout, against 64 on the host, so a conversion that assumed
// the host's width would show.
const char *const Wasm32Layout =
    "e-m:e-p:32:32-p10:8:8-p20:8:8-i64:64-i128:128-n32:64-S128-ni:1:10:20";

// void (ptr Out, ptr In0, ptr In1, ptr In2)
using Harness = void(void *, const void *, const void *, const void *);
using Emitter = function_ref<TrelkValueRef(TrelkFunctionBodyBuilderRef,
                                           ArrayRef<TrelkValueRef>)>;

// Binds Var to V as a T; the test fails when V is something else.
#define ASSERT_KIND(T, Var, V)                                                 \
  auto *Var = dyn_cast_or_null<T>(V);                                          \
  ASSERT_NE(Var, nullptr) << #V " is not a " #T

// The value lands in the low bytes and the rest stays zero, so narrow integers are not
// sign-extended: int8_t(-1) gives 0xff and 1.0f gives 0x3f800000. Results of different types can
// then be compared as one integer type. T may have at most eight bytes.
template <typename T> uint64_t bitsOf(T V) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, &V, sizeof(T));
  return Bits;
}

// Reads a lane out of a packed result buffer: lane 2 of size 4 comes from bytes 8 to 11. The
// unread upper bytes are zero, which matches bitsOf.
uint64_t lane(const uint8_t *Buffer, unsigned Lane, unsigned Size) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, Buffer + Lane * Size, Size);
  return Bits;
}

// Size 4 is read as a float and any other size as a double, so callers must ask this for
// floating-point results alone; sameResult checks that first.
bool isNaNBits(uint64_t Bits, unsigned Size) {
  if (Size == 4) {
    float F;
    std::memcpy(&F, &Bits, 4);
    return std::isnan(F);
  }
  double D;
  std::memcpy(&D, &Bits, 8);
  return std::isnan(D);
}

// Equal bits, or both NaN for a floating-point result.
bool sameResult(uint64_t A, uint64_t B, bool FloatResult, unsigned Size) {
  if (FloatResult && isNaNBits(A, Size) && isNaNBits(B, Size))
    return true;
  // The sign and payload of a NaN are left out of the comparison above, but zeros are not: 0.0 and
  // -0.0 differ in their bits and count as different results.
  return A == B;
}

// The unary plus promotes int8_t to int, which makes failure messages print a number instead of a
// character.
template <typename T> std::string show(T V) {
  return testing::PrintToString(+V);
}

// Gives a test its own context, created before and destroyed after it; the modules, types and
// constants made through the helpers live in that context and must not be used once the test has
// ended.
class BuilderTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return *trelk::unwrap(Context); }
  TrelkTypeRef builtin(int Kind) { return trelk_GetBuiltinType(Context, Kind); }

  // Integer types in IR carry no sign, so the width alone selects them: int8_t becomes i8.
  // Signedness is passed to the builder calls separately.
  template <typename T> Type *irType() {
    if constexpr (std::is_same_v<T, float>)
      return Type::getFloatTy(context());
    else if constexpr (std::is_same_v<T, double>)
      return Type::getDoubleTy(context());
    else
      return IntegerType::get(context(), sizeof(T) * 8);
  }
  // A single lane means the plain scalar type, not a vector of one element; constant() and
  // constantBits follow the same convention.
  template <typename T> Type *irType(unsigned Lanes) {
    Type *Ty = irType<T>();
    return Lanes == 1 ? Ty : FixedVectorType::get(Ty, Lanes);
  }
  // Integers go through bitsOf, so a negative value is handed over as its bits in the type's own
  // width: int8_t(-1) as 255, which fits an i8.
  template <typename T> Constant *constant(T V) {
    if constexpr (std::is_floating_point_v<T>)
      return ConstantFP::get(context(), APFloat(V));
    else
      return ConstantInt::get(irType<T>(), bitsOf(V));
  }
  // A scalar, or a vector of the first Lanes values.
  template <typename T> Constant *constant(const T *Values, unsigned Lanes) {
    if (Lanes == 1)
      return constant(Values[0]);
    std::vector<Constant *> Elements;
    for (unsigned I = 0; I != Lanes; ++I)
      Elements.push_back(constant(Values[I]));
    return ConstantVector::get(Elements);
  }

  // A module for the host.
  Module *newModule(const char *Name, const char *Layout = HostLayout) {
    Module *M = trelk::unwrap(trelk_BeginModule(Context, Name));
    // The triple is chosen by comparing pointers, not text: callers have to pass the HostLayout
    // constant itself, or leave the parameter out, to get the host triple.
    M->setTargetTriple(
        Triple(Layout == HostLayout ? HostTriple : "wasm32-unknown-unknown"));
    // Has to be set before code is built, because pointer widths and the default alignment of
    // loads and stores are taken from it.
    M->setDataLayout(Layout);
    return M;
  }

  // A function of the given type through the declaration builder.
  Function *declare(Module *M, const std::string &Name, TrelkTypeRef Ret,
                    ArrayRef<TrelkTypeRef> Params) {
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(trelk::wrap(M), Ret, 0, Name.c_str());
    for (TrelkTypeRef Param : Params)
      trelk_AddFunctionParameter(D, Param, "", false, 0, 0);
    return trelk::unwrap<Function>(trelk_EndFunction(D));
  }
  TrelkFunctionBodyBuilderRef begin(Function *F) {
    return trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
  }
  static IRBuilderBase &irb(TrelkFunctionBodyBuilderRef B) {
    return *trelk::unwrap(B);
  }

  // Name(Out, In0, In1, In2) stores Emit of the inputs, loaded with the
  // given types, to Out; i1 lanes are stored as bytes.
  void defineHarness(Module *M, const std::string &Name,
                     ArrayRef<Type *> Inputs, Emitter Emit) {
    TrelkTypeRef Ptr = builtin(17);
    Function *F = declare(M, Name, builtin(0), {Ptr, Ptr, Ptr, Ptr});
    TrelkFunctionBodyBuilderRef B = begin(F);
    IRBuilderBase &IRB = irb(B);
    std::vector<TrelkValueRef> Loaded;
    for (unsigned I = 0; I != Inputs.size(); ++I)
      Loaded.push_back(trelk::wrap(IRB.CreateLoad(
          Inputs[I], trelk::unwrap(trelk_LoadArgument(B, I + 1)))));
    Value *Result = trelk::unwrap(Emit(B, Loaded));
    // Stored directly, a vector of four i1 would be packed into bits of one byte. Widened to i8 it
    // takes four bytes, one per lane, which is how lane() reads it. Zero extension makes true 1
    // rather than 255.
    if (Result->getType()->getScalarType()->isIntegerTy(1))
      Result = IRB.CreateZExt(Result, Result->getType()->getWithNewBitWidth(8));
    IRB.CreateStore(Result, trelk::unwrap(trelk_LoadArgument(B, 0)));
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }

  // A body whose builder receives only constant operands.
  struct FoldScratch {
    Module *M;
    Function *F;
    TrelkFunctionBodyBuilderRef B;
  };
  // Starts an empty void function to fold in. Because the builder is given constants and nothing
  // else, an instruction in the entry block proves that a call did not fold.
  FoldScratch beginFolding() {
    Module *M = newModule("folded");
    Function *F = declare(M, "fold", builtin(0), {});
    return {M, F, begin(F)};
  }
  void endFolding(FoldScratch &S) {
    // Checked before the return is added, which is itself an instruction and would make the block
    // non-empty.
    EXPECT_TRUE(S.F->getEntryBlock().empty());
    trelk_Return(S.B, nullptr);
    trelk_EndFunctionBody(S.B);
    EXPECT_EQ(test::verify(*S.M), "");
  }

  // The bits of lane Lane of a folded scalar or vector constant.
  static uint64_t constantBits(Value *V, unsigned Lane, bool IsVector) {
    // A value that did not fold is recorded as a failure and read as zero, so the caller goes on
    // to its comparison instead of using a bad cast.
    auto *C = dyn_cast<Constant>(V);
    if (!C) {
      ADD_FAILURE() << "not folded";
      return 0;
    }
    if (IsVector)
      C = C->getAggregateElement(Lane);
    // Zero extension matches bitsOf: an i8 constant of -1 reads as 255. The null-tolerant cast
    // covers a vector constant that has no element to offer for the lane.
    if (auto *Int = dyn_cast_or_null<ConstantInt>(C))
      return Int->getZExtValue();
    if (auto *FP = dyn_cast_or_null<ConstantFP>(C))
      return FP->getValueAPF().bitcastToAPInt().getZExtValue();
    ADD_FAILURE() << "not a plain constant";
    return 0;
  }

  // Looks at every instruction of the module, including the loads and stores that the harness
  // adds, which are created without names too.
  static void expectUnnamed(const Module &M) {
    for (const Function &F : M)
      for (const BasicBlock &BB : F)
        for (const Instruction &I : BB)
          EXPECT_FALSE(I.hasName()) << I.getName().str();
  }

  TrelkContextRef Context = nullptr;
};

//===----------------------------------------------------------------------===//
// Every operation against the host's arithmetic, executed and folded.
//===----------------------------------------------------------------------===//

enum class Op {
  Add,
  Sub,
  Mul,
  Div,
  Rem,
  And,
  Or,
  Xor,
  Not,
  Neg,
  ShiftLeft,
  ShiftRight,
  LessOrEqual,
  LessThan,
  GreaterOrEqual,
  GreaterThan,
  Equal,
  NotEqual,
};

// A row of the operation table. The test crosses it with its flags and the edge values of a type
// to get functions and inputs.
struct OpCase {
  Op Operation;
  const char *Name;
  bool IntegerOnly;
  // The second operand does not matter, so a single value of it is enough.
  bool Unary;
  // The result is a truth value, stored as one byte whatever the operand type, and compared bit by
  // bit even for floating-point operands.
  bool Comparison;
  // The meaning depends on the operation: no-wrap for add, sub and mul, signed for div, rem and
  // shr, and for ordered comparisons unsigned on integers or unordered on floating point.
  std::vector<int> Flags;
};

// Signed flags try 2 and -1 too: any non-zero value is signed.
const OpCase OpCases[] = {
    {Op::Add, "add", false, false, false, {0, 1}},
    {Op::Sub, "sub", false, false, false, {0, 1}},
    {Op::Mul, "mul", false, false, false, {0, 1}},
    {Op::Div, "div", false, false, false, {0, 1, 2, -1}},
    {Op::Rem, "rem", false, false, false, {0, 1, 2, -1}},
    {Op::And, "and", true, false, false, {0}},
    {Op::Or, "or", true, false, false, {0}},
    {Op::Xor, "xor", true, false, false, {0}},
    {Op::Not, "not", true, true, false, {0}},
    {Op::Neg, "neg", false, true, false, {0}},
    {Op::ShiftLeft, "shl", true, false, false, {0}},
    {Op::ShiftRight, "shr", true, false, false, {0, 1, 2, -1}},
    {Op::LessOrEqual, "le", false, false, true, {0, 1}},
    {Op::LessThan, "lt", false, false, true, {0, 1}},
    {Op::GreaterOrEqual, "ge", false, false, true, {0, 1}},
    {Op::GreaterThan, "gt", false, false, true, {0, 1}},
    {Op::Equal, "eq", false, false, true, {0}},
    {Op::NotEqual, "ne", false, false, true, {0}},
};

// The single place that maps an operation to its builder call, so executed and folded results come
// from the same call. Parameters that are bool receive Flag != 0, while div, rem and the right
// shift get the number itself; this is how 2 and -1 reach them unchanged.
TrelkValueRef emit(TrelkFunctionBodyBuilderRef B, Op O, int Flag,
                   TrelkValueRef X, TrelkValueRef Y) {
  switch (O) {
  case Op::Add:
    return trelk_Add(B, X, Y, Flag != 0);
  case Op::Sub:
    return trelk_Sub(B, X, Y, Flag != 0);
  case Op::Mul:
    return trelk_Mul(B, X, Y, Flag != 0);
  case Op::Div:
    return trelk_Div(B, X, Y, Flag);
  case Op::Rem:
    return trelk_Rem(B, X, Y, Flag);
  case Op::And:
    return trelk_And(B, X, Y);
  case Op::Or:
    return trelk_Or(B, X, Y);
  case Op::Xor:
    return trelk_Xor(B, X, Y);
  case Op::Not:
    return trelk_Not(B, X);
  case Op::Neg:
    return trelk_Neg(B, X);
  case Op::ShiftLeft:
    return trelk_ShiftLeft(B, X, Y);
  case Op::ShiftRight:
    return trelk_ShiftRight(B, X, Y, Flag);
  case Op::LessOrEqual:
    return trelk_CompareLessOrEqual(B, X, Y, Flag != 0);
  case Op::LessThan:
    return trelk_CompareLessThan(B, X, Y, Flag != 0);
  case Op::GreaterOrEqual:
    return trelk_CompareGreaterOrEqual(B, X, Y, Flag != 0);
  case Op::GreaterThan:
    return trelk_CompareGreaterThan(B, X, Y, Flag != 0);
  case Op::Equal:
    return trelk_CompareEqual(B, X, Y);
  case Op::NotEqual:
    return trelk_CompareNotEqual(B, X, Y);
  }
  return nullptr;
}

// For int8_t this gives -128, -127, -2, -1, 0, 1, 2, 3, 7, 126, 127 and 90, so 144 pairs per
// binary operation. The last entry is an alternating pattern cut to the width: 0x5A is 90.
template <typename T> std::vector<T> edgeValues() {
  using L = std::numeric_limits<T>;
  if constexpr (std::is_integral_v<T>) {
    // Bits - 1 and the small values are the shift amounts below the width.
    return {L::min(),
            T(L::min() + 1),
            T(-2),
            T(-1),
            T(0),
            T(1),
            T(2),
            T(3),
            T(sizeof(T) * 8 - 1),
            T(L::max() - 1),
            L::max(),
            T(0x5A5A5A5A5A5A5A5Aull)};
  } else {
    // Both NaN signs, both infinities and both zeros are here because they are where ordered and
    // unordered comparisons and the sign of a result differ; the last four are the largest, the
    // lowest, the smallest normal and the smallest subnormal value.
    return {L::quiet_NaN(), -L::quiet_NaN(), L::infinity(), -L::infinity(),
            T(-0.0),        T(0.0),          T(1.0),        T(-1.0),
            T(0.5),         T(-2.5),         T(3.0),        T(1e7),
            L::max(),       L::lowest(),     L::min(),      L::denorm_min()};
  }
}

// The host's result as bits, or none where the IR result is poison or the
// behaviour undefined: a wrapping add, sub or mul with the no-wrap flag
// (poison), division or remainder by zero or of the minimum by -1
// (undefined), shifts by the width or more (poison).
template <typename T>
std::optional<uint64_t> integerReference(Op O, int Flag, T X, T Y) {
  using U = std::make_unsigned_t<T>;
  using S = std::make_signed_t<T>;
  constexpr unsigned Bits = sizeof(T) * 8;
  // Both readings of the operands are widened to 64 bits up front. For int8_t(-1), UX is 255 and
  // SX is -1, and an operation then picks the reading its flag asks for.
  const uint64_t UX = U(X), UY = U(Y);
  const int64_t SX = S(X), SY = S(Y);
  const bool NoWrap = Flag != 0, Signed = Flag != 0;
  // Cuts a 64-bit result back to the operand width: for int8_t, 255 + 1 = 256 becomes 0.
  auto Wrap = [](uint64_t V) { return uint64_t(U(V)); };
  // The range checks take 128-bit values so that the sum, difference or product of two 64-bit
  // operands is exact before it is judged.
  auto FitsSigned = [](__int128 V) {
    return V >= std::numeric_limits<S>::min() &&
           V <= std::numeric_limits<S>::max();
  };
  auto FitsUnsigned = [](unsigned __int128 V) {
    return V <= std::numeric_limits<U>::max();
  };
  switch (O) {
  case Op::Add:
    // The flag sets both no-wrap properties, so an overflow in either reading excludes the pair.
    // For int8_t, 127 + 1 fits as unsigned 128 but not as signed; -1 + 1 is 0 when signed but 256
    // when unsigned. Both are left out.
    if (NoWrap && (!FitsSigned(__int128(SX) + SY) ||
                   !FitsUnsigned((unsigned __int128)UX + UY)))
      return std::nullopt;
    return Wrap(UX + UY);
  case Op::Sub:
    // UX < UY means an unsigned borrow: 0 - 1 fits the signed range yet is poison because of it.
    if (NoWrap && (!FitsSigned(__int128(SX) - SY) || UX < UY))
      return std::nullopt;
    return Wrap(UX - UY);
  case Op::Mul:
    if (NoWrap && (!FitsSigned(__int128(SX) * SY) ||
                   !FitsUnsigned((unsigned __int128)UX * UY)))
      return std::nullopt;
    // Unsigned multiplication modulo 2^64 has the right low bits for signed operands as well, so
    // one product serves both readings.
    return Wrap(UX * UY);
  case Op::Div:
  case Op::Rem:
    // The minimum divided by -1 has no representable quotient: for int8_t, -128 / -1 would be 128.
    // The remainder is excluded together with it, since IR treats that overflow as undefined for
    // srem too.
    if (UY == 0 || (Signed && SX == std::numeric_limits<S>::min() && SY == -1))
      return std::nullopt;
    if (Signed)
      return Wrap(uint64_t(O == Op::Div ? SX / SY : SX % SY));
    return Wrap(O == Op::Div ? UX / UY : UX % UY);
  case Op::And:
    return UX & UY;
  case Op::Or:
    return UX | UY;
  case Op::Xor:
    return UX ^ UY;
  case Op::Not:
    return Wrap(~UX);
  case Op::Neg:
    return Wrap(0 - UX);
  case Op::ShiftLeft:
    // The amount is read as unsigned, so negative amounts are excluded as well: int8_t(-1) counts
    // as 255.
    if (UY >= Bits)
      return std::nullopt;
    return Wrap(UX << UY);
  case Op::ShiftRight:
    if (UY >= Bits)
      return std::nullopt;
    // Worked through for -5 >> 1: ~(-5) is 4, shifted right it is 2, and ~2 is -3, the quotient
    // rounded down that an arithmetic shift gives.
    if (Signed) // Arithmetic shift without relying on >> of negatives.
      return Wrap(uint64_t(SX < 0 ? ~(~SX >> UY) : SX >> UY));
    return UX >> UY;
  case Op::LessOrEqual:
    // The flag means the opposite of what it means for division: non-zero selects the unsigned
    // reading. For int8_t, -1 <= 1 holds with flag 0, while flag 1 compares 255 with 1 and yields
    // false. The other ordered comparisons follow suit.
    return Flag ? UX <= UY : SX <= SY;
  case Op::LessThan:
    return Flag ? UX < UY : SX < SY;
  case Op::GreaterOrEqual:
    return Flag ? UX >= UY : SX >= SY;
  case Op::GreaterThan:
    return Flag ? UX > UY : SX > SY;
  case Op::Equal:
    return UX == UY;
  case Op::NotEqual:
    return UX != UY;
  }
  return std::nullopt;
}

// IEEE division, spelled out for a zero divisor.
template <typename T> T divide(T X, T Y) {
  // C++ leaves division by zero undefined even for floating point, so just the non-zero case uses
  // the operator. A NaN divisor compares unequal to zero and takes this path as well.
  if (Y != 0)
    return X / Y;
  // 0 / 0 and NaN / 0 give NaN; anything else over zero is an infinity.
  if (std::isnan(X) || X == 0)
    return std::numeric_limits<T>::quiet_NaN();
  T Inf = std::numeric_limits<T>::infinity();
  // The sign bits are compared rather than the values because the divisor may be -0.0: 1 / -0.0 is
  // minus infinity.
  return std::signbit(X) != std::signbit(Y) ? -Inf : Inf;
}

// The flag selects the unordered predicates: true when either is NaN.
template <typename T>
std::optional<uint64_t> floatReference(Op O, int Flag, T X, T Y) {
  // In C++ an ordered comparison with NaN is false, which already is the ordered predicate. The
  // unordered one just needs this extra term: NaN <= 1 is false with flag 0 and true with flag 1.
  const bool Unordered = Flag != 0 && (std::isnan(X) || std::isnan(Y));
  switch (O) {
  case Op::Add:
    return bitsOf(T(X + Y));
  case Op::Sub:
    return bitsOf(T(X - Y));
  case Op::Mul:
    return bitsOf(T(X * Y));
  case Op::Div:
    return bitsOf(divide(X, Y));
  case Op::Rem:
    return bitsOf(T(std::fmod(X, Y)));
  case Op::Neg:
    return bitsOf(T(-X));
  case Op::LessOrEqual:
    return Unordered || X <= Y;
  case Op::LessThan:
    return Unordered || X < Y;
  case Op::GreaterOrEqual:
    return Unordered || X >= Y;
  case Op::GreaterThan:
    return Unordered || X > Y;
  case Op::Equal:
    return X == Y;
  case Op::NotEqual:
    // True when either side is NaN, whatever the flag: equality is the ordered predicate, and
    // inequality its exact negation.
    return !(X == Y);
  default:
    return std::nullopt;
  }
}

// Also serves as the input filter: a pair without a reference result is not executed at all, since
// running it could trap or give an arbitrary value.
template <typename T>
std::optional<uint64_t> reference(Op O, int Flag, T X, T Y) {
  if constexpr (std::is_integral_v<T>)
    return integerReference(O, Flag, X, Y);
  else
    return floatReference(O, Flag, X, Y);
}

template <typename T> class DifferentialTest : public BuilderTest {
protected:
  // An operation with one flag value, the name of its generated function, and the input pairs that
  // have a defined result. Row points into the static table, so it stays valid while the cases are
  // moved around.
  struct Case {
    const OpCase *Row;
    int Flag;
    std::string Name;
    std::vector<std::pair<T, T>> Inputs;
  };

  // One module of one function per (operation, flag); every defined input
  // pair runs once, Lanes pairs per call for vectors, and once more with
  // constant operands.
  void run(unsigned Lanes) {
    SCOPED_TRACE(testing::Message() << "lanes " << Lanes);
    const std::vector<T> Edges = edgeValues<T>();
    Type *OperandTy = this->template irType<T>(Lanes);
    Module *M = this->newModule("differential");
    std::vector<Case> Cases;
    for (const OpCase &Row : OpCases) {
      if (Row.IntegerOnly && !std::is_integral_v<T>)
        continue;
      // A floating-point remainder calls the fmod intrinsic, which gets its
      // body at finalisation or optimisation (see FloatRemainderCallsFmod).
      if (Row.Operation == Op::Rem && !std::is_integral_v<T>)
        continue;
      for (int Flag : Row.Flags) {
        // The flag is shifted by one for the name, which turns -1 into 0 and keeps a minus sign
        // out: div with the flags 0, 1, 2 and -1 becomes div_1, div_2, div_3 and div_0.
        Case C{&Row,
               Flag,
               std::string(Row.Name) + "_" + std::to_string(Flag + 1),
               {}};
        for (T X : Edges)
          for (T Y : Row.Unary ? std::vector<T>{Edges[0]} : Edges)
            if (reference(Row.Operation, Flag, X, Y))
              C.Inputs.push_back({X, Y});
        // Without this, an operation whose inputs were all filtered out would pass without having
        // been tested.
        ASSERT_FALSE(C.Inputs.empty()) << C.Name;
        this->defineHarness(
            M, C.Name, {OperandTy, OperandTy},
            [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
              return emit(B, Row.Operation, Flag, V[0], V[1]);
            });
        Cases.push_back(std::move(C));
      }
    }
    ASSERT_EQ(test::verify(*M), "");
    this->expectUnnamed(*M);

    test::TestJit Jit;
    Jit.add(*M);
    // Folding happens in a module of its own, which is verified at the end but not executed.
    FoldScratch Fold = this->beginFolding();
    for (const Case &C : Cases) {
      auto *Run = Jit.function<Harness>(C.Name);
      ASSERT_NE(Run, nullptr);
      const bool FloatResult =
          std::is_floating_point_v<T> && !C.Row->Comparison;
      // Must agree with the stores in defineHarness: comparison results take one byte per lane,
      // other results the size of the operand type.
      const unsigned ResultSize = C.Row->Comparison ? 1 : sizeof(T);
      for (size_t First = 0; First < C.Inputs.size(); First += Lanes) {
        // A short last group repeats the first pair.
        alignas(64) T X[8], Y[8];
        // The harness loads and stores with the natural alignment of its types, 32 bytes for four
        // doubles, so the buffers must be aligned at least that far.
        alignas(64) uint8_t Out[64] = {};
        // With 10 pairs and 4 lanes the last group starts at 8 and has Count 2: lanes 0 and 1 take
        // pairs 8 and 9, lanes 2 and 3 repeat pair 8. Filler must be a defined input too, because
        // a zero divisor in an unused lane could still trap.
        size_t Count = std::min<size_t>(Lanes, C.Inputs.size() - First);
        for (unsigned L = 0; L != Lanes; ++L) {
          const auto &In = C.Inputs[L < Count ? First + L : First];
          X[L] = In.first;
          Y[L] = In.second;
        }
        Run(Out, X, Y, nullptr);
        // The same operation on the same values, but as constants, which the builder has to
        // evaluate itself.
        Value *Folded =
            trelk::unwrap(emit(Fold.B, C.Row->Operation, C.Flag,
                               trelk::wrap(this->constant(X, Lanes)),
                               trelk::wrap(this->constant(Y, Lanes))));
        ASSERT_TRUE(isa<Constant>(Folded)) << C.Name;
        // Checked after every call, so the failure names the operation that left an instruction
        // behind.
        ASSERT_TRUE(Fold.F->getEntryBlock().empty()) << C.Name;
        for (unsigned L = 0; L != Count; ++L) {
          // Can be dereferenced without a check, since pairs without a reference result were
          // dropped when the cases were built.
          uint64_t Expected = *reference(C.Row->Operation, C.Flag, X[L], Y[L]);
          uint64_t Executed = lane(Out, L, ResultSize);
          uint64_t Constant = constantBits(Folded, L, Lanes != 1);
          EXPECT_TRUE(sameResult(Executed, Expected, FloatResult, ResultSize))
              << C.Name << "(" << show(X[L]) << ", " << show(Y[L])
              << "): executed " << Executed << ", host " << Expected;
          // Compares folded with executed rather than with the reference, so a message tells
          // whether code generation or constant folding went astray.
          EXPECT_TRUE(sameResult(Constant, Executed, FloatResult, ResultSize))
              << C.Name << "(" << show(X[L]) << ", " << show(Y[L])
              << "): folded " << Constant << ", executed " << Executed;
        }
      }
    }
    this->endFolding(Fold);
  }
};

using ScalarTypes =
    testing::Types<int8_t, int16_t, int32_t, int64_t, float, double>;
TYPED_TEST_SUITE(DifferentialTest, ScalarTypes);

TYPED_TEST(DifferentialTest, ScalarsAgreeWithTheHost) { this->run(1); }
// Four lanes fit the operand buffers in run(), which hold eight; a larger lane count would need
// larger buffers there.
TYPED_TEST(DifferentialTest, VectorsAgreeWithTheHostLaneByLane) {
  this->run(4);
}

//===----------------------------------------------------------------------===//
// Pointer comparisons.
//===----------------------------------------------------------------------===//

using ComparisonTest = BuilderTest;

// Ordered comparisons take pointers as they are, unsigned with the flag and
// signed without it; equality compares their addresses.
TEST_F(ComparisonTest, PointersCompareAsAddresses) {
  // The values on both sides of 2^63 tell the two orders apart: as unsigned, 0x8000000000000000 is
  // above 0x7fffffffffffffff, as signed it is the smallest of all.
  const uint64_t Addresses[] = {0,
                                1,
                                0x1000,
                                0x7fffffffffffffffull,
                                0x8000000000000000ull,
                                0xffffffffffffffffull};
  const Op Ops[] = {Op::LessOrEqual, Op::LessThan, Op::GreaterOrEqual,
                    Op::GreaterThan, Op::Equal,    Op::NotEqual};
  for (unsigned Lanes : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << "lanes " << Lanes);
    Module *M = newModule("pointers");
    Type *Ptr = trelk::unwrap(builtin(17));
    Type *OperandTy = Lanes == 1 ? Ptr : FixedVectorType::get(Ptr, Lanes);
    for (Op O : Ops)
      for (int Flag : {0, 1})
        defineHarness(
            M, "cmp" + std::to_string(int(O)) + "_" + std::to_string(Flag),
            {OperandTy, OperandTy},
            [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
              return emit(B, O, Flag, V[0], V[1]);
            });
    ASSERT_EQ(test::verify(*M), "");
    test::TestJit Jit;
    Jit.add(*M);
    for (Op O : Ops)
      for (int Flag : {0, 1}) {
        auto *Run = Jit.function<Harness>("cmp" + std::to_string(int(O)) + "_" +
                                          std::to_string(Flag));
        ASSERT_NE(Run, nullptr);
        for (uint64_t X : Addresses)
          for (uint64_t Y : Addresses) {
            // The buffers are filled with the same pair four times, so scalar and vector functions
            // can share them and all lanes must give the same answer.
            alignas(64) uint64_t XS[4] = {X, X, X, X}, YS[4] = {Y, Y, Y, Y};
            alignas(64) uint8_t Out[4] = {};
            Run(Out, XS, YS, nullptr);
            // Address comparisons are the integer ones.
            uint64_t Expected = *integerReference(O, Flag, X, Y);
            for (unsigned L = 0; L != Lanes; ++L)
              EXPECT_EQ(Out[L], Expected)
                  << int(O) << "/" << Flag << " " << X << " " << Y;
          }
      }
  }
}

// Scalar pointer equality is built on integers made by ptrtoint, whereas vectors and ordered
// comparisons take the pointers directly. Arguments add no instructions, so the final count of
// nine is made up of four casts, four comparisons and the return.
TEST_F(ComparisonTest, PointerEqualityShape) {
  Module *M = newModule("shape");
  TrelkTypeRef Ptr = builtin(17);
  TrelkTypeRef Ptrs = trelk_NewVectorType(Ptr, 2);
  Function *F = declare(M, "f", builtin(0), {Ptr, Ptr, Ptrs, Ptrs});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkValueRef P = trelk_LoadArgument(B, 0), Q = trelk_LoadArgument(B, 1);

  ASSERT_KIND(ICmpInst, Eq, trelk::unwrap(trelk_CompareEqual(B, P, Q)));
  EXPECT_EQ(Eq->getPredicate(), CmpInst::ICMP_EQ);
  for (Value *Operand : Eq->operands()) {
    ASSERT_KIND(PtrToIntInst, Cast, Operand);
    EXPECT_TRUE(Cast->getType()->isIntegerTy(64));
  }
  ASSERT_KIND(ICmpInst, Ne, trelk::unwrap(trelk_CompareNotEqual(B, P, Q)));
  EXPECT_EQ(Ne->getPredicate(), CmpInst::ICMP_NE);
  EXPECT_TRUE(isa<PtrToIntInst>(Ne->getOperand(0)));

  // Vectors of pointers and ordered comparisons use the pointers directly.
  ASSERT_KIND(ICmpInst, VecEq,
              trelk::unwrap(trelk_CompareEqual(B, trelk_LoadArgument(B, 2),
                                               trelk_LoadArgument(B, 3))));
  EXPECT_EQ(VecEq->getOperand(0), F->getArg(2));
  ASSERT_KIND(ICmpInst, Lt,
              trelk::unwrap(trelk_CompareLessThan(B, P, Q, true)));
  EXPECT_EQ(Lt->getPredicate(), CmpInst::ICMP_ULT);
  EXPECT_EQ(Lt->getOperand(0), F->getArg(0));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  // Four ptrtoint, three icmp and the return.
  EXPECT_EQ(F->getEntryBlock().size(), 9u);
  EXPECT_EQ(test::verify(*M), "");
}

//===----------------------------------------------------------------------===//
// The instructions chosen, their flags, names and debug locations.
//===----------------------------------------------------------------------===//

using InstructionTest = BuilderTest;

// Builds one function per row on its parameters, which keeps the operation from folding, and
// inspects the instruction that comes back.
TEST_F(InstructionTest, FlagsSelectOpcodesAndWrapFlags) {
  struct Row {
    Op O;
    int Flag;
    int Kind; // builtin kind of both operands
    Instruction::BinaryOps Opcode;
    bool WrapFlags;
  };
  // The flag 2 and -1 rows show that any non-zero value selects the signed opcode. The
  // floating-point rows pass 1 and still expect no wrap flags, as only integer operations have
  // them.
  const Row Rows[] = {
      {Op::Add, 1, 11, Instruction::Add, true},
      {Op::Add, 0, 11, Instruction::Add, false},
      {Op::Sub, 1, 7, Instruction::Sub, true},
      {Op::Mul, 1, 12, Instruction::Mul, true},
      {Op::Mul, 0, 12, Instruction::Mul, false},
      {Op::Div, 2, 11, Instruction::SDiv, false},
      {Op::Div, 0, 11, Instruction::UDiv, false},
      {Op::Rem, -1, 10, Instruction::SRem, false},
      {Op::Rem, 0, 10, Instruction::URem, false},
      {Op::ShiftRight, 2, 9, Instruction::AShr, false},
      {Op::ShiftRight, 0, 9, Instruction::LShr, false},
      {Op::ShiftLeft, 0, 9, Instruction::Shl, false},
      {Op::Neg, 0, 5, Instruction::Sub, false},
      {Op::Not, 0, 5, Instruction::Xor, false},
      {Op::Add, 1, 13, Instruction::FAdd, false},
      {Op::Div, 1, 14, Instruction::FDiv, false},
  };
  Module *M = newModule("flags");
  int Index = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message()
                 << int(R.O) << "/" << R.Flag << " kind " << R.Kind);
    TrelkTypeRef Ty = builtin(R.Kind);
    Function *F = declare(M, "f" + std::to_string(Index++), Ty, {Ty, Ty});
    TrelkFunctionBodyBuilderRef B = begin(F);
    Value *V = trelk::unwrap(emit(B, R.O, R.Flag, trelk_LoadArgument(B, 0),
                                  trelk_LoadArgument(B, 1)));
    auto *I = dyn_cast<BinaryOperator>(V);
    ASSERT_NE(I, nullptr);
    EXPECT_EQ(I->getOpcode(), R.Opcode);
    // Covers add, sub, mul and shl. Negation, as a subtraction, and the left shift are therefore
    // checked to carry neither flag.
    if (isa<OverflowingBinaryOperator>(I)) {
      EXPECT_EQ(I->hasNoUnsignedWrap(), R.WrapFlags);
      EXPECT_EQ(I->hasNoSignedWrap(), R.WrapFlags);
    }
    // An exact division or right shift would be poison when bits are lost, so the flag must stay
    // clear.
    if (isa<PossiblyExactOperator>(I)) {
      EXPECT_FALSE(I->isExact());
    }
    if (isa<FPMathOperator>(I)) {
      EXPECT_TRUE(I->getFastMathFlags().none());
    }
    trelk_Return(B, trelk::wrap(V));
    trelk_EndFunctionBody(B);
  }
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(InstructionTest, UnaryOperandsAndVectorFloats) {
  Module *M = newModule("unary");
  TrelkTypeRef I8 = builtin(5), Float4 = trelk_NewVectorType(builtin(13), 4);
  Function *F = declare(M, "f", builtin(0), {I8, Float4, builtin(14)});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkValueRef X = trelk_LoadArgument(B, 0);

  // There is no IR instruction for a bitwise not; it is an xor with all ones, which for this 8-bit
  // operand reads as 255.
  ASSERT_KIND(BinaryOperator, Not, trelk::unwrap(trelk_Not(B, X)));
  EXPECT_EQ(Not->getOpcode(), Instruction::Xor);
  EXPECT_EQ(Not->getOperand(0), F->getArg(0));
  ASSERT_KIND(ConstantInt, AllOnes, Not->getOperand(1));
  EXPECT_EQ(AllOnes->getZExtValue(), 255u);
  ASSERT_KIND(BinaryOperator, Neg, trelk::unwrap(trelk_Neg(B, X)));
  EXPECT_EQ(Neg->getOpcode(), Instruction::Sub);
  ASSERT_KIND(ConstantInt, Zero, Neg->getOperand(0));
  EXPECT_TRUE(Zero->isZero());
  EXPECT_EQ(Neg->getOperand(1), F->getArg(0));
  // Wrap flags would make common inputs poison: 0 - (-128) overflows when signed, and 0 - x wraps
  // when unsigned for every x but zero.
  EXPECT_FALSE(Neg->hasNoSignedWrap() || Neg->hasNoUnsignedWrap());
  // For floating point it has to be a real fneg: 0.0 - 0.0 is +0.0, whereas negating 0.0 must give
  // -0.0.
  EXPECT_TRUE(isa<UnaryOperator>(
      trelk::unwrap(trelk_Neg(B, trelk_LoadArgument(B, 2)))));

  // The no-wrap request has no meaning for floating point and must change neither the opcode nor
  // the fast-math flags.
  for (bool NoWrap : {false, true}) {
    TrelkValueRef V = trelk_LoadArgument(B, 1);
    ASSERT_KIND(BinaryOperator, Sum, trelk::unwrap(trelk_Add(B, V, V, NoWrap)));
    EXPECT_EQ(Sum->getOpcode(), Instruction::FAdd);
    EXPECT_TRUE(Sum->getFastMathFlags().none());
  }
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

// A floating-point remainder is a call of the own fmod intrinsic, also for
// constant operands; integers keep urem and srem.
TEST_F(InstructionTest, FloatRemainderCallsFmod) {
  Module *M = newModule("remainder");
  TrelkTypeRef F64 = builtin(14), Float4 = trelk_NewVectorType(builtin(13), 4);
  Function *F = declare(M, "f", builtin(0), {F64, Float4});
  TrelkFunctionBodyBuilderRef B = begin(F);
  const std::pair<TrelkValueRef, const char *> Rows[] = {
      {trelk_LoadArgument(B, 0), "trelk.intrinsic.fmod.20.f64.f64"},
      {trelk_LoadArgument(B, 1), "trelk.intrinsic.fmod.20.v4f32.v4f32"},
      {trelk_ConstantFloat64(Context, 7.5), "trelk.intrinsic.fmod.20.f64.f64"},
  };
  // The end of the callee's name follows the operand type, f64 for a double and v4f32 for four
  // floats, so different types get different declarations. The last row passes a constant and must
  // still yield a call.
  for (auto [X, Name] : Rows) {
    ASSERT_KIND(CallInst, Call, trelk::unwrap(trelk_Rem(B, X, X, 1)));
    EXPECT_EQ(Call->getCalledFunction()->getName(), Name);
    EXPECT_EQ(Call->getType(), trelk::unwrap(X)->getType());
  }
  // Goes over the whole function, so an frem emitted beside the call would be found as well.
  for (Instruction &I : instructions(*F))
    EXPECT_NE(I.getOpcode(), Instruction::FRem);
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(InstructionTest, ConstantOperandsFoldWithoutInstructions) {
  Module *M = newModule("folding");
  Function *F = declare(M, "f", builtin(0), {});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkTypeRef I32 = builtin(11);
  ASSERT_KIND(ConstantInt, Sum,
              trelk::unwrap(trelk_Add(B, trelk_ConstantInt(I32, 40),
                                      trelk_ConstantInt(I32, 2), true)));
  EXPECT_EQ(Sum->getSExtValue(), 42);
  ASSERT_KIND(ConstantInt, Less,
              trelk::unwrap(trelk_CompareLessThan(
                  B, trelk_ConstantFloat64(Context, 1.0),
                  trelk_ConstantFloat64(Context, 2.0), false)));
  EXPECT_TRUE(Less->isOne());
  // NaN separates two rules that look alike: its conversion to a boolean is false, although NaN
  // compared unequal to itself is true. The conversion is thus not the plain not-equal comparison
  // with zero.
  TrelkValueRef NaN = trelk_ConstantFloat32(Context, NAN);
  ASSERT_KIND(ConstantInt, NaNBool,
              trelk::unwrap(trelk_ConvertToBool1(B, NaN)));
  EXPECT_TRUE(NaNBool->isZero());
  ASSERT_KIND(ConstantInt, NaNUnequal,
              trelk::unwrap(trelk_CompareNotEqual(B, NaN, NaN)));
  EXPECT_TRUE(NaNUnequal->isOne());
  ASSERT_KIND(ConstantInt, NaNEqual,
              trelk::unwrap(trelk_CompareEqual(B, NaN, NaN)));
  EXPECT_TRUE(NaNEqual->isZero());
  ASSERT_KIND(ConstantInt, Wide,
              trelk::unwrap(trelk_ConvertTo(
                  B, trelk_ConstantInt(builtin(9), -3), 1, I32, 1)));
  EXPECT_EQ(Wide->getSExtValue(), -3);
  ASSERT_KIND(ConstantInt, Chosen,
              trelk::unwrap(trelk_Select(B, trelk_ConstantBool(builtin(1), 0),
                                         trelk_ConstantInt(I32, 1),
                                         trelk_ConstantInt(I32, 2))));
  // The condition is the constant false, so the second value is chosen.
  EXPECT_EQ(Chosen->getSExtValue(), 2);
  // Has to come before the return, the first instruction this block receives.
  EXPECT_TRUE(F->getEntryBlock().empty());
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(InstructionTest, InstructionsTakeTheCurrentDebugLocation) {
  Module *M = newModule("located");
  TrelkTypeRef I32 = builtin(11), F32 = builtin(13);
  Function *F = declare(M, "f", builtin(0), {I32, I32, F32});
  // A location needs a scope, and the verifier rejects a location whose scope does not belong to
  // the function's own subprogram.
  DISubprogram *SP = test::attachSubprogram(*F);
  TrelkFunctionBodyBuilderRef B = begin(F);
  DILocation *Loc = DILocation::get(context(), 7, 3, SP);
  // Set after the body has begun, so the calls below are expected to inherit it.
  irb(B).SetCurrentDebugLocation(Loc);
  TrelkValueRef X = trelk_LoadArgument(B, 0), Y = trelk_LoadArgument(B, 1);
  TrelkValueRef P = trelk_LoadArgument(B, 2);
  trelk_Add(B, X, Y, true);
  trelk_Div(B, X, Y, 1);
  trelk_Neg(B, P);
  trelk_CompareGreaterThan(B, X, Y, false);
  trelk_ConvertTo(B, X, 1, builtin(17), 0);
  trelk_ConvertToBool1(B, P);
  trelk_Select(B, trelk_CompareEqual(B, X, Y), X, Y);
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  // The ten are: add, division, fneg, the greater-than comparison, two for the pointer conversion
  // (sign extension and inttoptr), the boolean conversion, equality, select and return.
  EXPECT_EQ(F->getEntryBlock().size(), 10u);
  for (Instruction &I : F->getEntryBlock()) {
    EXPECT_EQ(I.getDebugLoc().get(), Loc) << I.getOpcodeName();
    EXPECT_FALSE(I.hasName());
  }
  EXPECT_EQ(test::verify(*M), "");
}

//===----------------------------------------------------------------------===//
// Conversions.
//===----------------------------------------------------------------------===//

template <typename T> struct Tag { using type = T; };

// Runs a generic lambda once per type. A value of the empty Tag carries the type, which the lambda
// gets back with decltype, so no object of the type itself is needed.
template <typename Fn> void forEachScalarType(Fn &&F) {
  F(Tag<int8_t>());
  F(Tag<int16_t>());
  F(Tag<int32_t>());
  F(Tag<int64_t>());
  F(Tag<float>());
  F(Tag<double>());
}

// The added values are written as doubles and narrowed to T, which can move them: 2147483647.0 as
// a float is 2147483648. The reference judges the value after narrowing, so such an input is
// classified correctly.
template <typename T> std::vector<T> conversionValues() {
  std::vector<T> Values = edgeValues<T>();
  if constexpr (std::is_floating_point_v<T>) {
    // The limits of the integer types, and just inside and beyond them.
    for (double D : {-129.0,       -128.5,        127.5,
                     255.9,        256.0,         -32768.0,
                     32767.0,      65535.0,       65536.0,
                     2147483647.0, -2147483648.0, -2147483649.0,
                     4294967295.0, 4294967296.0,  0x1p63,
                     -0x1p63,      0x1p64,        0x1.fffffffffffffp62,
                     -0.75,        1e20})
      Values.push_back(T(D));
  }
  return Values;
}

// The host's conversion, or none where the IR result is poison: a
// floating-point value whose truncation does not fit the integer type (NaN
// and infinities included).
template <typename From, typename To>
std::optional<uint64_t> convertReference(From X, bool SourceSigned,
                                         bool DestinationSigned) {
  constexpr unsigned ToBits = sizeof(To) * 8;
  if constexpr (std::is_integral_v<From> && std::is_integral_v<To>) {
    // Integer to integer depends on the source's sign alone: int8_t(-1) to 32 bits is 0xffffffff
    // when signed and 0xff when not. The destination's sign has no effect.
    uint64_t Wide = SourceSigned
                        ? uint64_t(int64_t(std::make_signed_t<From>(X)))
                        : uint64_t(std::make_unsigned_t<From>(X));
    // A shift by 64 is undefined in C++, so the full width is handled apart from the mask.
    return ToBits == 64 ? Wide : Wide & ((uint64_t(1) << ToBits) - 1);
  } else if constexpr (std::is_integral_v<From>) {
    // The integer is widened with the chosen sign first, then converted once, so there is just one
    // rounding.
    return bitsOf(SourceSigned ? To(int64_t(std::make_signed_t<From>(X)))
                               : To(uint64_t(std::make_unsigned_t<From>(X))));
  } else if constexpr (std::is_integral_v<To>) {
    if (std::isnan(X))
      return std::nullopt;
    // The fraction is dropped before the range check, as the IR conversion does: -128.5 becomes
    // -128 and fits eight signed bits, and -0.75 becomes -0.0, which is accepted as unsigned zero.
    double Truncated = std::trunc(double(X));
    if (DestinationSigned) {
      double Limit = std::ldexp(1.0, ToBits - 1);
      // The upper limit is exclusive, at a power of two that a double holds exactly. An inclusive
      // limit of 2^63 - 1 would round up to 2^63 and let that value through. Infinities fail the
      // test as well.
      if (!(Truncated >= -Limit && Truncated < Limit))
        return std::nullopt;
      return bitsOf(To(int64_t(Truncated)));
    }
    if (!(Truncated >= 0 && Truncated < std::ldexp(1.0, ToBits)))
      return std::nullopt;
    // The unsigned result may be stored in a signed To, where just the bits count: 255.9 becomes
    // 255, which reads 0xff for eight bits.
    return bitsOf(To(uint64_t(Truncated)));
  } else {
    return bitsOf(To(X));
  }
}

// Fixes the source type and goes through the destinations. With six types and sixteen signedness
// pairs a module holds 96 functions, conversions to the source's own type included.
template <typename T> class ConversionTest : public BuilderTest {
protected:
  // Every destination type and signedness pair, one function each; only 1
  // means signed, so 2 and -1 must behave as 0.
  void run(unsigned Lanes) {
    SCOPED_TRACE(testing::Message() << "lanes " << Lanes);
    const int Signedness[] = {0, 1, 2, -1};
    Module *M = this->newModule("conversions");
    Type *FromTy = this->template irType<T>(Lanes);
    forEachScalarType([&](auto ToTag) {
      using To = typename decltype(ToTag)::type;
      for (int SS : Signedness)
        for (int DS : Signedness)
          this->defineHarness(
              M, name<To>(SS, DS), {FromTy},
              [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
                return trelk_ConvertTo(
                    B, V[0], SS, trelk::wrap(this->template irType<To>(Lanes)),
                    DS);
              });
    });
    ASSERT_EQ(test::verify(*M), "");
    this->expectUnnamed(*M);
    test::TestJit Jit;
    Jit.add(*M);
    FoldScratch Fold = this->beginFolding();
    const std::vector<T> Values = conversionValues<T>();
    forEachScalarType([&](auto ToTag) {
      using To = typename decltype(ToTag)::type;
      for (int SS : Signedness)
        for (int DS : Signedness) {
          // The inputs depend on the pair, since a value may be defined for a signed destination
          // and poison for an unsigned one: -1.0 converts to a signed integer but not to an
          // unsigned one.
          std::vector<T> Inputs;
          for (T X : Values)
            if (convertReference<T, To>(X, SS == 1, DS == 1))
              Inputs.push_back(X);
          auto *Run = Jit.function<Harness>(name<To>(SS, DS));
          ASSERT_NE(Run, nullptr);
          for (size_t First = 0; First < Inputs.size(); First += Lanes) {
            alignas(64) T X[8];
            alignas(64) uint8_t Out[64] = {};
            // Groups are cut and filled up as in DifferentialTest: a short last group repeats its
            // first value, which is known to convert.
            size_t Count = std::min<size_t>(Lanes, Inputs.size() - First);
            for (unsigned L = 0; L != Lanes; ++L)
              X[L] = Inputs[L < Count ? First + L : First];
            Run(Out, X, nullptr, nullptr);
            Value *Folded = trelk::unwrap(trelk_ConvertTo(
                Fold.B, trelk::wrap(this->constant(X, Lanes)), SS,
                trelk::wrap(this->template irType<To>(Lanes)), DS));
            ASSERT_TRUE(Fold.F->getEntryBlock().empty());
            for (unsigned L = 0; L != Count; ++L) {
              uint64_t Expected =
                  *convertReference<T, To>(X[L], SS == 1, DS == 1);
              uint64_t Executed = lane(Out, L, sizeof(To));
              uint64_t Constant = constantBits(Folded, L, Lanes != 1);
              // The tolerance for NaN applies to floating-point destinations alone; integer
              // results must match bit for bit.
              bool FloatResult = std::is_floating_point_v<To>;
              EXPECT_TRUE(
                  sameResult(Executed, Expected, FloatResult, sizeof(To)))
                  << name<To>(SS, DS) << "(" << show(X[L]) << "): executed "
                  << Executed << ", host " << Expected;
              EXPECT_TRUE(
                  sameResult(Constant, Executed, FloatResult, sizeof(To)))
                  << name<To>(SS, DS) << "(" << show(X[L]) << "): folded "
                  << Constant << ", executed " << Executed;
            }
          }
        }
    });
    this->endFolding(Fold);
  }

  // Adding one keeps the digits free of a minus sign, so names stay distinct: a 32-bit integer
  // destination with source flag 1 and destination flag 0 is i32_21, and f64_02 stands for -1 and
  // 1.
  template <typename To> static std::string name(int SS, int DS) {
    return std::string(std::is_floating_point_v<To> ? "f" : "i") +
           std::to_string(sizeof(To) * 8) + "_" + std::to_string(SS + 1) +
           std::to_string(DS + 1);
  }
};

TYPED_TEST_SUITE(ConversionTest, ScalarTypes);

TYPED_TEST(ConversionTest, ScalarsConvertAsTheHostDoes) { this->run(1); }
TYPED_TEST(ConversionTest, VectorsConvertLaneByLane) { this->run(4); }

using PointerConversionTest = BuilderTest;

// A signed integer narrower than a pointer is sign-extended first; any other
// integer reaches the pointer through inttoptr alone, which zero-extends.
TEST_F(PointerConversionTest, OnlySignedSourcesAreSignExtended) {
  struct Row {
    int Kind;
    int64_t Value;
    int SourceSigned;
    uint64_t Expected;
    bool SignExtended; // an explicit sext on the 64-bit host
  };
  // A flag of 2 is not signed here, unlike for division: -1 in 32 bits then arrives as 0xffffffff.
  // The 64-bit rows expect no extension even when signed, because the value already has the
  // pointer's width.
  const Row Rows[] = {
      {11, -1, 1, ~0ull, true},          {11, -1, 0, 0xffffffffull, false},
      {11, -1, 2, 0xffffffffull, false}, {9, -128, 1, uint64_t(-128), true},
      {9, -128, 0, 0x80, false},         {10, 0x7fff, 1, 0x7fff, true},
      {12, -5, 1, uint64_t(-5), false},  {12, -5, 0, uint64_t(-5), false},
  };
  Module *M = newModule("pointers");
  TrelkTypeRef Ptr = builtin(17);
  for (size_t I = 0; I != std::size(Rows); ++I) {
    const Row &R = Rows[I];
    SCOPED_TRACE(I);
    Function *F = declare(M, "p" + std::to_string(I), Ptr, {});
    TrelkFunctionBodyBuilderRef B = begin(F);
    // Through a load, so that nothing folds.
    TrelkValueRef Slot = trelk_CreateLocalVariable(B, builtin(R.Kind), "", 0);
    // The constant takes a detour through a local variable, so the conversion sees a loaded value
    // and must emit instructions that can be examined.
    trelk_StoreLocal(B, Slot, trelk_ConstantInt(builtin(R.Kind), R.Value));
    TrelkValueRef V = trelk_LoadLocal(B, Slot);
    auto *Cast = dyn_cast<IntToPtrInst>(
        trelk::unwrap(trelk_ConvertTo(B, V, R.SourceSigned, Ptr, 0)));
    ASSERT_NE(Cast, nullptr);
    // Tells the two paths apart in the IR; the executed result below then confirms the address
    // they lead to.
    auto *Ext = dyn_cast<SExtInst>(Cast->getOperand(0));
    EXPECT_EQ(Ext != nullptr, R.SignExtended);
    if (Ext) {
      EXPECT_TRUE(Ext->getType()->isIntegerTy(64));
    }
    trelk_Return(B, trelk::wrap(Cast));
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  for (size_t I = 0; I != std::size(Rows); ++I) {
    auto *Run = Jit.function<void *()>("p" + std::to_string(I));
    ASSERT_NE(Run, nullptr);
    // The returned pointer is just compared as a number and not dereferenced.
    EXPECT_EQ(reinterpret_cast<uint64_t>(Run()), Rows[I].Expected) << I;
  }
}

// On 32-bit pointers a signed 32-bit source goes straight into inttoptr, while a narrower one is
// extended to 32 bits, not 64. The module is for WebAssembly, so its IR is inspected and not
// executed on the host.
TEST_F(PointerConversionTest, PointerWidthComesFromTheDataLayout) {
  Module *M = newModule("wasm", Wasm32Layout);
  TrelkTypeRef Ptr = builtin(17);
  Function *F = declare(M, "f", builtin(0), {builtin(11), builtin(10)});
  TrelkFunctionBodyBuilderRef B = begin(F);
  ASSERT_KIND(
      IntToPtrInst, Same,
      trelk::unwrap(trelk_ConvertTo(B, trelk_LoadArgument(B, 0), 1, Ptr, 0)));
  EXPECT_EQ(Same->getOperand(0), F->getArg(0));
  ASSERT_KIND(
      IntToPtrInst, Narrow,
      trelk::unwrap(trelk_ConvertTo(B, trelk_LoadArgument(B, 1), 1, Ptr, 0)));
  ASSERT_KIND(SExtInst, Widened, Narrow->getOperand(0));
  EXPECT_TRUE(Widened->getType()->isIntegerTy(32));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(PointerConversionTest, PointersToIntegersAndBack) {
  Module *M = newModule("casts");
  TrelkTypeRef Ptr = builtin(17), I64 = builtin(12), I32 = builtin(11);
  // to64(p), to32(p), back(i): ptrtoint, truncating ptrtoint, inttoptr of
  // an i32 (zero-extending); convert(p): ConvertTo to an i32.
  struct Row {
    const char *Name;
    TrelkTypeRef Param, Ret;
    // A plain function pointer, so the lambda in the last row may not capture anything.
    TrelkValueRef (*Emit)(TrelkFunctionBodyBuilderRef, TrelkValueRef,
                          TrelkTypeRef);
  };
  const Row Rows[] = {
      {"to64", Ptr, I64, trelk_PointerToInt},
      {"to32", Ptr, I32, trelk_PointerToInt},
      {"back", I32, Ptr, trelk_IntToPointer},
      {"convert", Ptr, I32,
       [](TrelkFunctionBodyBuilderRef B, TrelkValueRef V, TrelkTypeRef Ty) {
         return trelk_ConvertTo(B, V, 1, Ty, 1);
       }},
  };
  for (const Row &R : Rows) {
    Function *F = declare(M, R.Name, R.Ret, {R.Param});
    TrelkFunctionBodyBuilderRef B = begin(F);
    trelk_Return(B, R.Emit(B, trelk_LoadArgument(B, 0), R.Ret));
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  auto *To64 = Jit.function<uint64_t(void *)>("to64");
  auto *To32 = Jit.function<uint32_t(void *)>("to32");
  auto *Back = Jit.function<void *(uint32_t)>("back");
  auto *Convert = Jit.function<uint32_t(void *)>("convert");
  ASSERT_TRUE(To64 && To32 && Back && Convert);
  // The middle value has different halves, so a wrong truncation is visible: 0x123456789abcdef0
  // must become 0x9abcdef0, and converting that back must leave the upper half zero.
  for (uint64_t Bits : {0ull, 0x123456789abcdef0ull, ~0ull}) {
    void *P = reinterpret_cast<void *>(Bits);
    EXPECT_EQ(To64(P), Bits);
    EXPECT_EQ(To32(P), uint32_t(Bits));
    EXPECT_EQ(Convert(P), uint32_t(Bits));
    EXPECT_EQ(reinterpret_cast<uint64_t>(Back(uint32_t(Bits))),
              uint64_t(uint32_t(Bits)));
  }
}

//===----------------------------------------------------------------------===//
// Booleans, selects, bit casts and sizes.
//===----------------------------------------------------------------------===//

using BooleanTest = BuilderTest;

TEST_F(BooleanTest, ConvertToBool1IsNonZeroAndNaNIsFalse) {
  Module *M = newModule("bools");
  auto Define = [&](const char *Name, Type *Ty) {
    defineHarness(M, Name, {Ty},
                  [](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
                    return trelk_ConvertToBool1(B, V[0]);
                  });
  };
  Define("i8", irType<int8_t>());
  Define("i16", irType<int16_t>());
  Define("i32", irType<int32_t>());
  Define("i64", irType<int64_t>());
  Define("f32", irType<float>());
  Define("f64", irType<double>());
  Define("v4i32", irType<int32_t>(4));
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);

  // Takes a vector of values and finds the element type from it. The input buffer repeats the
  // value four times, though a scalar function reads just the first.
  auto Check = [&](auto Values, const char *Name) {
    using T = typename decltype(Values)::value_type;
    auto *Run = Jit.function<Harness>(Name);
    ASSERT_NE(Run, nullptr);
    for (T X : Values) {
      alignas(16) T In[4] = {X, X, X, X};
      uint8_t Out[4] = {};
      Run(Out, In, nullptr, nullptr);
      // Both zeros give false, -0.0 included, and NaN does too; the smallest subnormal is non-zero
      // and gives true. The conversion to double lets isnan accept the integer types.
      EXPECT_EQ(Out[0], !std::isnan(double(X)) && X != 0)
          << Name << " " << show(X);
    }
  };
  Check(edgeValues<int8_t>(), "i8");
  Check(edgeValues<int16_t>(), "i16");
  Check(edgeValues<int32_t>(), "i32");
  Check(edgeValues<int64_t>(), "i64");
  Check(edgeValues<float>(), "f32");
  Check(edgeValues<double>(), "f64");
  auto *Vector = Jit.function<Harness>("v4i32");
  ASSERT_NE(Vector, nullptr);
  alignas(16) int32_t In[4] = {0, -1, INT32_MIN, 7};
  // Filled with 9, which is no valid result, so a lane that was not written cannot pass as false.
  uint8_t Out[4] = {9, 9, 9, 9};
  Vector(Out, In, nullptr, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(Out, Out + 4),
            (std::vector<uint8_t>{0, 1, 1, 1}));
}

TEST_F(BooleanTest, ConvertToBool1LooksThroughSignExtendedBooleans) {
  Module *M = newModule("shape");
  TrelkTypeRef I1 = builtin(1), I32 = builtin(11);
  Function *F = declare(M, "f", builtin(0), {I1, I32});
  TrelkFunctionBodyBuilderRef B = begin(F);
  IRBuilderBase &IRB = irb(B);
  TrelkValueRef Bool = trelk_LoadArgument(B, 0);
  // A value that is already an i1 comes back as the same handle, not as a copy or a comparison.
  EXPECT_EQ(trelk_ConvertToBool1(B, Bool), Bool);
  Value *Widened = IRB.CreateSExt(trelk::unwrap(Bool), trelk::unwrap(I32));
  EXPECT_EQ(trelk_ConvertToBool1(B, trelk::wrap(Widened)), Bool);
  // The one instruction is the sign extension made by the test, which shows that neither
  // conversion added anything.
  EXPECT_EQ(F->getEntryBlock().size(), 1u);

  // A zero extension is not looked through: it gets an ordinary comparison with zero, on the
  // widened value.
  Value *ZeroExtended = IRB.CreateZExt(trelk::unwrap(Bool), trelk::unwrap(I32));
  ASSERT_KIND(
      ICmpInst, Cmp,
      trelk::unwrap(trelk_ConvertToBool1(B, trelk::wrap(ZeroExtended))));
  EXPECT_EQ(Cmp->getPredicate(), CmpInst::ICMP_NE);
  EXPECT_EQ(Cmp->getOperand(0), ZeroExtended);
  EXPECT_TRUE(match(Cmp->getOperand(1), m_Zero()));

  ASSERT_KIND(
      FCmpInst, FCmp,
      trelk::unwrap(trelk_ConvertToBool1(
          B, trelk_ConvertTo(B, trelk_LoadArgument(B, 1), 1, builtin(14), 0))));
  // The ordered not-equal predicate is false when an operand is NaN, which gives the result that
  // the executed tests expect.
  EXPECT_EQ(FCmp->getPredicate(), CmpInst::FCMP_ONE);
  EXPECT_TRUE(match(FCmp->getOperand(1), m_PosZeroFP()));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

// True must become 1 in every type. Taken as signed, an i1 holding true would be -1, which is why
// the casts have to be zero extension and the unsigned conversion.
TEST_F(BooleanTest, ConvertBool1ToIsUnsigned) {
  struct Row {
    const char *Name;
    Type *Ty;
    Instruction::CastOps Opcode;
    uint64_t TrueBits; // of lane 0
    unsigned Size;
  };
  const Row Rows[] = {
      {"i8", irType<int8_t>(), Instruction::ZExt, 1, 1},
      {"i32", irType<int32_t>(), Instruction::ZExt, 1, 4},
      {"i64", irType<int64_t>(), Instruction::ZExt, 1, 8},
      {"f32", irType<float>(), Instruction::UIToFP, bitsOf(1.0f), 4},
      {"f64", irType<double>(), Instruction::UIToFP, bitsOf(1.0), 8},
  };
  Module *M = newModule("widen");
  for (const Row &R : Rows) {
    TrelkTypeRef Ty = trelk::wrap(R.Ty);
    defineHarness(
        M, R.Name, {Type::getInt8Ty(context())},
        [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
          // The harness loads whole bytes, so the i1 is cut out of one here.
          Value *Bit = irb(B).CreateTrunc(trelk::unwrap(V[0]),
                                          trelk::unwrap(builtin(1)));
          TrelkValueRef Result = trelk_ConvertBool1To(B, trelk::wrap(Bit), Ty);
          auto *Cast = dyn_cast<CastInst>(trelk::unwrap(Result));
          EXPECT_TRUE(Cast && Cast->getOpcode() == R.Opcode) << R.Name;
          return Result;
        });
  }
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  for (const Row &R : Rows) {
    auto *Run = Jit.function<Harness>(R.Name);
    ASSERT_NE(Run, nullptr);
    for (uint8_t Bit : {0, 1}) {
      alignas(8)
          uint8_t Out[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
      Run(Out, &Bit, nullptr, nullptr);
      // The buffer starts as 0xee in every byte, so a store narrower than the type would leave
      // wrong upper bytes in the value read.
      EXPECT_EQ(lane(Out, 0, R.Size), Bit ? R.TrueBits : 0) << R.Name;
    }
  }
}

TEST_F(BooleanTest, SelectPicksBitsExactly) {
  Module *M = newModule("select");
  struct Row {
    const char *Name;
    Type *Ty;
    unsigned Size;
  };
  const Row Rows[] = {
      {"i8", irType<int8_t>(4), 1},  {"i16", irType<int16_t>(), 2},
      {"i32", irType<int32_t>(), 4}, {"i64", irType<int64_t>(4), 8},
      {"f32", irType<float>(4), 4},  {"f64", irType<double>(), 8},
  };
  for (const Row &R : Rows) {
    // Takes over the shape of the operand type: a vector of four gets four condition bytes, a
    // scalar gets one. They are cut to i1 inside the harness.
    Type *CondTy = R.Ty->getWithNewType(Type::getInt8Ty(context()));
    defineHarness(
        M, R.Name, {CondTy, R.Ty, R.Ty},
        [&](TrelkFunctionBodyBuilderRef B, ArrayRef<TrelkValueRef> V) {
          Value *Cond = irb(B).CreateTrunc(
              trelk::unwrap(V[0]),
              CondTy->getWithNewType(Type::getInt1Ty(context())));
          return trelk_Select(B, trelk::wrap(Cond), V[1], V[2]);
        });
  }
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  for (const Row &R : Rows) {
    auto *Run = Jit.function<Harness>(R.Name);
    ASSERT_NE(Run, nullptr);
    unsigned Lanes = R.Ty->isVectorTy() ? 4 : 1;
    // The first and last lanes choose the first operand and the middle two the second, so swapped
    // operands or a reversed lane order in the middle would show; scalar rows use the first entry.
    alignas(64) uint8_t Cond[4] = {1, 0, 0, 1};
    alignas(64) uint8_t A[32], Bv[32], Out[32] = {};
    for (unsigned I = 0; I != 32; ++I) {
      // The operands share no byte value: one runs from 0xa0 to 0xbf, the other from 0x50 to 0x6f.
      // A wrong byte thus shows both which operand and which position it came from.
      A[I] = uint8_t(0xa0 + I);
      Bv[I] = uint8_t(0x50 + I);
    }
    Run(Out, Cond, A, Bv);
    for (unsigned L = 0; L != Lanes; ++L)
      EXPECT_EQ(lane(Out, L, R.Size), lane(Cond[L] ? A : Bv, L, R.Size))
          << R.Name << " lane " << L;
  }
}

TEST_F(BooleanTest, BitCastsThroughTheBuilderOrAsConstants) {
  Module *M = newModule("bitcast");
  TrelkTypeRef F32 = builtin(13), I32 = builtin(11), I64 = builtin(12);
  TrelkTypeRef TwoI32 = trelk_NewVectorType(I32, 2);
  // Constants need no builder, hence the null argument; the module is still empty afterwards, so
  // no helper function was created either.
  TrelkValueRef Folded =
      trelk_BitCastTo(nullptr, trelk_ConstantFloat32(Context, -2.5f), I32);
  ASSERT_KIND(ConstantInt, FoldedInt, trelk::unwrap(Folded));
  EXPECT_EQ(FoldedInt->getZExtValue(), bitsOf(-2.5f));
  EXPECT_TRUE(M->empty());

  Function *F = declare(M, "bits", I64, {F32, F32});
  TrelkFunctionBodyBuilderRef B = begin(F);
  // The undefined start value is completely overwritten, as the loop inserts both lanes before the
  // pair is used.
  TrelkValueRef Pair = trelk_UndefValue(TwoI32);
  for (uint32_t L = 0; L != 2; ++L) {
    Value *Bits =
        trelk::unwrap(trelk_BitCastTo(B, trelk_LoadArgument(B, L), I32));
    Pair = trelk::wrap(
        irb(B).CreateInsertElement(trelk::unwrap(Pair), Bits, uint64_t(L)));
  }
  auto *Cast =
      dyn_cast<BitCastInst>(trelk::unwrap(trelk_BitCastTo(B, Pair, I64)));
  ASSERT_NE(Cast, nullptr);
  trelk_Return(B, trelk::wrap(Cast));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<uint64_t(float, float)>("bits");
  ASSERT_NE(Run, nullptr);
  // Lane 0 is the low half on a little-endian host: 1.0f is 0x3f800000 and -0.0f is 0x80000000, so
  // the result is 0x800000003f800000.
  EXPECT_EQ(Run(1.0f, -0.0f), (bitsOf(-0.0f) << 32) | bitsOf(1.0f));
}

TEST_F(BooleanTest, SizeOfIsTheAllocationSize) {
  Module *M = newModule("sizes");
  TrelkTypeRef I8 = builtin(5), I32 = builtin(11);
  TrelkTypeRef Pair = trelk_CreateStruct(trelk::wrap(M), "Pair", 0);
  TrelkStructBodyBuilderRef SB = trelk_BeginStructBody(trelk::wrap(M), Pair, 0);
  // With normal alignment the 32-bit member starts at offset 4, so three bytes of padding bring
  // the struct to 8 rather than 5.
  trelk_AddStructMember(SB, I8, "a", 0);
  trelk_AddStructMember(SB, I32, "b", 0);
  trelk_EndStructBody(SB, false);
  struct Row {
    TrelkTypeRef Ty;
    uint64_t Size;
  };
  // Sizes include trailing padding: three floats are 12 bytes of data, but the vector is aligned
  // to 16 and so takes 16. The array of five two-byte elements needs no padding and takes 10.
  const Row Rows[] = {{I8, 1},
                      {builtin(12), 8},
                      {builtin(18), 16},
                      {Pair, 8},
                      {trelk_NewVectorType(builtin(13), 3), 16},
                      {trelk_NewArrayType(builtin(6), 5), 10}};
  for (size_t I = 0; I != std::size(Rows); ++I) {
    Value *Size = trelk::unwrap(trelk_SizeOf(nullptr, Rows[I].Ty));
    // The size stays a constant expression because no module, and so no data layout, is known at
    // this point; it becomes a number when the code is compiled.
    EXPECT_TRUE(isa<ConstantExpr>(Size)) << I;
    EXPECT_TRUE(Size->getType()->isIntegerTy(64));
    EXPECT_EQ(trelk_TypeAllocSize(trelk::wrap(M), Rows[I].Ty), Rows[I].Size);
    Function *F = declare(M, "size" + std::to_string(I), builtin(12), {});
    TrelkFunctionBodyBuilderRef B = begin(F);
    trelk_Return(B, trelk::wrap(Size));
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  for (size_t I = 0; I != std::size(Rows); ++I) {
    auto *Run = Jit.function<uint64_t()>("size" + std::to_string(I));
    ASSERT_NE(Run, nullptr);
    // Returning the expression from a compiled function checks that it evaluates to the same size
    // that the module's layout gave above.
    EXPECT_EQ(Run(), Rows[I].Size) << I;
  }
}

} // namespace
