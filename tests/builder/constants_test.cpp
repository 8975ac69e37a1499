//===- constants_test.cpp - Scalar constants -----------------------------===//

#include "builder/c_api_wrapping.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Metadata.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;

namespace {

// Tests for the scalar constant calls of the trelk C API: integers, floats, zeros, undef and
// metadata strings. Each test unwraps the returned handle and examines it as an LLVM constant or
// metadata value. The fixture gives each test its own context, which owns the types and constants,
// so pointer comparisons hold only within one test.
class ConstantsTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }
  LLVMContext &context() { return *trelk::unwrap(Context); }
  TrelkContextRef Context = nullptr;
};

TEST_F(ConstantsTest, IntegersExtendOrTruncateByTheirSignedness) {
  struct Row {
    unsigned Bits;
    const char *Kind; // "int", "uint" or "bool"
    uint64_t Value;
    // Must be exactly Bits wide, because APInt asserts when values of different widths are
    // compared.
    APInt Expected;
  };
  // The same 64 one bits widen to 128 ones as "int" but leave the upper 64 bits zero as "uint".
  // Narrowing keeps the low bits: 0x1ff becomes 0xff in i8, and 0x180 becomes 0x80. A "bool" of 7
  // in i32 stays 7 and is not reduced to 1.
  const Row Rows[] = {
      {128, "int", uint64_t(-1), APInt::getAllOnes(128)},
      {128, "uint", uint64_t(-1), APInt(128, ~0ull)},
      {8, "int", 0x1ff, APInt(8, 0xff)},
      {8, "uint", 0x180, APInt(8, 0x80)},
      {64, "int", uint64_t(INT64_MIN), APInt(64, uint64_t(INT64_MIN))},
      {16, "int", uint64_t(-2), APInt(16, 0xfffe)},
      {1, "bool", 1, APInt(1, 1)},
      {32, "bool", 7, APInt(32, 7)},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << R.Kind << " i" << R.Bits);
    TrelkTypeRef Ty = trelk::wrap(IntegerType::get(context(), R.Bits));
    // StringRef compares the text, not the pointers. A kind other than "int" or "uint" takes the
    // bool call.
    TrelkValueRef V = StringRef(R.Kind) == "int"
                          ? trelk_ConstantInt(Ty, int64_t(R.Value))
                      : StringRef(R.Kind) == "uint"
                          ? trelk_ConstantUInt(Ty, R.Value)
                          : trelk_ConstantBool(Ty, uint32_t(R.Value));
    EXPECT_EQ(cast<ConstantInt>(trelk::unwrap(V))->getValue(), R.Expected);
  }
}

TEST_F(ConstantsTest, IntegerVectorsAreSplats) {
  auto *Ty = FixedVectorType::get(Type::getInt16Ty(context()), 8);
  auto *V =
      cast<Constant>(trelk::unwrap(trelk_ConstantInt(trelk::wrap(Ty), -3)));
  EXPECT_EQ(V->getType(), Ty);
  // getSplatValue gives null when the lanes differ, so this must hold before the cast below.
  ASSERT_NE(V->getSplatValue(), nullptr);
  EXPECT_EQ(cast<ConstantInt>(V->getSplatValue())->getSExtValue(), -3);
}

TEST_F(ConstantsTest, Floats) {
  auto *F =
      cast<ConstantFP>(trelk::unwrap(trelk_ConstantFloat32(Context, 1.5f)));
  EXPECT_TRUE(F->getType()->isFloatTy());
  EXPECT_EQ(F->getValueAPF().convertToFloat(), 1.5f);
  auto *D =
      cast<ConstantFP>(trelk::unwrap(trelk_ConstantFloat64(Context, -0.0)));
  EXPECT_TRUE(D->getType()->isDoubleTy());
  // -0.0 == 0.0 is true, so an equality check would miss a lost sign.
  EXPECT_TRUE(D->isNegativeZeroValue());
}

TEST_F(ConstantsTest, ZeroOfEveryValueType) {
  Type *Types[] = {
      Type::getHalfTy(context()),
      Type::getBFloatTy(context()),
      Type::getFloatTy(context()),
      Type::getX86_FP80Ty(context()),
      Type::getFP128Ty(context()),
      Type::getPPC_FP128Ty(context()),
      Type::getInt1Ty(context()),
      Type::getInt128Ty(context()),
      PointerType::get(context(), 0),
      PointerType::get(context(), 3),
      StructType::get(Type::getInt8Ty(context())),
      ArrayType::get(Type::getDoubleTy(context()), 3),
      FixedVectorType::get(Type::getFloatTy(context()), 4),
      FixedVectorType::get(PointerType::get(context(), 0), 2),
  };
  for (Type *Ty : Types) {
    std::string Name;
    // The temporary stream prints the type, such as <4 x float>, into Name so that a failure tells
    // which one it was.
    raw_string_ostream(Name) << *Ty;
    auto *Zero =
        cast<Constant>(trelk::unwrap(trelk_ConstantZero(trelk::wrap(Ty))));
    // Pointer equality is enough, as LLVM keeps one null value per type in a context.
    EXPECT_EQ(Zero, Constant::getNullValue(Ty)) << Name;
    // Covers floating-point scalars and vectors; the array of doubles and the structure are
    // skipped.
    if (Ty->isFPOrFPVectorTy()) {
      EXPECT_FALSE(Zero->isNegativeZeroValue()) << Name;
    }
  }
  EXPECT_TRUE(isa<ConstantAggregateZero>(trelk::unwrap(trelk_ConstantZero(
      trelk::wrap(FixedVectorType::get(Type::getFloatTy(context()), 4))))));
}

TEST_F(ConstantsTest, ZeroOfOtherTypesIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // None of these types has a null value in LLVM, so each must end in the fatal error.
  Type *Types[] = {Type::getVoidTy(context()), Type::getLabelTy(context()),
                   Type::getMetadataTy(context()),
                   FunctionType::get(Type::getVoidTy(context()), false)};
  for (Type *Ty : Types)
    EXPECT_DEATH(trelk_ConstantZero(trelk::wrap(Ty)),
                 "^LLVM ERROR: Unsupported type for trelk_ConstantZero\n");
}

TEST_F(ConstantsTest, UndefAndMetadataStrings) {
  TrelkTypeRef I32 = trelk::wrap(Type::getInt32Ty(context()));
  // PoisonValue derives from UndefValue, so this check would accept poison as well.
  EXPECT_TRUE(isa<UndefValue>(trelk::unwrap(trelk_UndefValue(I32))));
  // The cast gives the null entry the type const char *; a bare nullptr would stop the list's
  // element type from being deduced.
  for (const char *Text : {"abc", "", static_cast<const char *>(nullptr)}) {
    auto *V = cast<MetadataAsValue>(
        trelk::unwrap(trelk_MetadataString(Context, Text)));
    // A null text must give the same empty string as "".
    EXPECT_EQ(cast<MDString>(V->getMetadata())->getString(), Text ? Text : "");
  }
}

} // namespace
