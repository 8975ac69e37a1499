//===- intrinsic_names_test.cpp - Names and numbers of own intrinsics ----===//

#include "builder/context.h"
#include "intrinsics/intrinsic_names.h"

#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;

namespace {

// The prefix must stand at the very start and match in case, otherwise number and base are empty.
// After it the parts are independent: abs has no number and yields 0, and an empty base still
// yields 5. Leading zeros are accepted, and 4294967297, which is 2^32 + 1, wraps to 1.
TEST(IntrinsicNames, ParseTable) {
  struct Row {
    const char *Name;
    uint32_t Number;
    const char *Base;
  };
  const Row Rows[] = {
      {"trelk.intrinsic.acos.2.v4f32", 2, "acos"},
      {"trelk.intrinsic.popcount.33", 33, "popcount"},
      {"trelk.intrinsic.atan2.6.f32.f32", 6, "atan2"},
      {"trelk.intrinsic.sincos.31.v4f32.ptr0.ptr0", 31, "sincos"},
      {"trelk.intrinsic.max.07.i32", 7, "max"},
      {"trelk.intrinsic.abs.", 0, "abs"},
      {"trelk.intrinsic..5", 5, ""},
      {"trelk.intrinsic.x.4294967297", 1, "x"}, // wraps around
      {"trelk.intrinsic.", 0, ""},
      {"trelk.intrinsic", 0, ""},
      {"trelk.intrin", 0, ""},
      {"llvm.sqrt.f32", 0, ""},
      {"my.trelk.intrinsic.acos.2.f32", 0, ""},
      {"Trelk.intrinsic.acos.2.f32", 0, ""},
      {"", 0, ""},
  };
  for (const Row &R : Rows) {
    // Starts with a leftover value so that rows without a match prove the base is cleared and not
    // merely left alone.
    StringRef Base = "stale";
    EXPECT_EQ(uint32_t(trelk_GetIntrinsicId(R.Name, Base)), R.Number) << R.Name;
    EXPECT_EQ(Base, R.Base) << R.Name;
  }
}

TEST(IntrinsicNames, BaseNameViewsIntoTheName) {
  std::string Name = "trelk.intrinsic.hypot.22.f64.f64";
  StringRef Base;
  EXPECT_EQ(trelk_GetIntrinsicId(Name, Base), Intrinsic_hypot);
  // The prefix "trelk.intrinsic." is 16 characters long. The base is a view into the caller's
  // string, so it is good only as long as that string lives and stays unchanged.
  EXPECT_EQ(Base.data(), Name.data() + 16);
  EXPECT_EQ(Base, "hypot");
}

TEST(IntrinsicNames, NamesRoundTripForEveryNumber) {
  LLVMContext C;
  Type *F32 = Type::getFloatTy(C);
  struct Row {
    uint32_t Number;
    const char *Base;
  };
  const Row Rows[] = {
#define TRELK_INTRINSIC(Number, Base, Arguments, Result, Memory)               \
  {Number, #Base},
#include "intrinsics/intrinsic_table.def"
  };
  // Fixes the size of the table. Adding or removing an intrinsic means changing this count as
  // well.
  EXPECT_EQ(std::size(Rows), 67u);
  for (const Row &R : Rows) {
    // Every intrinsic gets the same two types, whether or not they suit it, because the name is
    // built from prefix, base, number and tags alone. The tags follow in the order given.
    std::string Name = getIntrinsicName(std::string(IntrinsicPrefix) + R.Base,
                                        trelk_intrinsic_id(R.Number),
                                        {F32, FixedVectorType::get(F32, 4)});
    EXPECT_EQ(Name, std::string("trelk.intrinsic.") + R.Base + "." +
                        std::to_string(R.Number) + ".f32.v4f32");
    StringRef Base;
    EXPECT_EQ(uint32_t(trelk_GetIntrinsicId(Name, Base)), R.Number);
    EXPECT_EQ(Base, R.Base);
  }
}

// LLVM's own intrinsic mangling of one overloaded type, the reference where
// the two agree.
std::string llvmTag(Type *Ty, Module &M) {
  // ssa_copy is overloaded on a single type, so what follows its fixed prefix is that type's tag:
  // llvm.ssa.copy.f32 leaves f32.
  std::string Name = Intrinsic::getName(Intrinsic::ssa_copy, {Ty}, &M);
  return Name.substr(std::string("llvm.ssa.copy.").size());
}

TEST(IntrinsicNames, TypeTagsAgreeWithLLVMExceptPointersAndScalables) {
  LLVMContext C;
  Module M("tags", C);
  Type *F32 = Type::getFloatTy(C);
  Type *F64 = Type::getDoubleTy(C);
  Type *I32 = Type::getInt32Ty(C);
  Type *Ptr = PointerType::get(C, 0);
  StructType *Named = StructType::create(C, {I32}, "S");
  // Includes nested types, since the tag of an array, vector or struct is built from its elements'
  // tags.
  Type *Same[] = {
      Type::getInt1Ty(C),
      Type::getInt8Ty(C),
      Type::getInt16Ty(C),
      I32,
      Type::getInt64Ty(C),
      Type::getInt128Ty(C),
      IntegerType::get(C, 7),
      Type::getHalfTy(C),
      Type::getBFloatTy(C),
      F32,
      F64,
      Type::getX86_FP80Ty(C),
      Type::getFP128Ty(C),
      FixedVectorType::get(F32, 4),
      FixedVectorType::get(Type::getInt8Ty(C), 16),
      ArrayType::get(F64, 3),
      StructType::get(C, {I32, F64}),
      Named,
      ArrayType::get(StructType::get(F32), 2),
  };
  for (Type *Ty : Same)
    EXPECT_EQ(getMangledTypeStr(Ty), llvmTag(Ty, M));

  // A pointer is written ptr and its address space where LLVM writes p0, and this carries into any
  // type containing one. A scalable vector loses LLVM's nx mark, so it gets the same tag as a
  // fixed vector of four floats.
  const std::pair<Type *, const char *> Different[] = {
      {Ptr, "ptr0"},
      {PointerType::get(C, 3), "ptr3"},
      {FixedVectorType::get(Ptr, 2), "v2ptr0"},
      {ScalableVectorType::get(F32, 4), "v4f32"},
      {StructType::get(C, {Ptr, I32}), "sl_ptr0i32s"},
      {FunctionType::get(F32, {Ptr, I32}, true), "f_f32ptr0i32varargf"},
  };
  for (auto [Ty, Tag] : Different) {
    EXPECT_EQ(getMangledTypeStr(Ty), Tag);
    // Keeps the list honest: a type whose tag comes to agree with LLVM's belongs in the table
    // above.
    EXPECT_NE(getMangledTypeStr(Ty), llvmTag(Ty, M)) << Tag;
  }
  // A named struct is tagged by its name alone, without its i32 element. With no name nothing is
  // left between the markers, so unnamed structs made this way share one tag.
  EXPECT_EQ(getMangledTypeStr(Named), "s_Ss");
  EXPECT_EQ(getMangledTypeStr(StructType::create(C)), "s_s");
}

} // namespace
