//===- constant_aggregates_test.cpp - Constant vectors, arrays, structs --===//

#include "builder/c_api_wrapping.h"
#include "support/fixtures.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// Tests for building constant vectors, arrays and structures through the trelk C API, checked
// against LLVM's own constant classes. The fixture's build() drives the begin, add and end calls
// and hands back an LLVM constant, or null when there is none. Most tests inspect that constant in
// memory; the last one stores three constants through JIT-compiled functions and compares the
// bytes with host data. Types and constants belong to the context that SetUp creates, so they must
// not be used after TearDown destroys it.
enum Kind : int32_t { Vector = 0, Array = 1, Structure = 2 };

class ConstantAggregateTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return *trelk::unwrap(Context); }
  Type *i32Ty() { return Type::getInt32Ty(context()); }
  Type *floatTy() { return Type::getFloatTy(context()); }
  // V is unsigned, so a pattern with the top bit set, such as 0x80000000, goes in bit for bit and
  // is not treated as an out-of-range signed value.
  TrelkValueRef i32(uint32_t V) {
    return trelk::wrap(ConstantInt::get(i32Ty(), V));
  }

  // Elements are added in vector order, which fixes their index in the aggregate. K is a plain
  // int32_t and not a Kind so that tests can pass values outside the enum.
  Constant *build(int32_t K, Type *Ty, const std::vector<TrelkValueRef> &Elts) {
    TrelkConstantAggregateBuilderRef B =
        trelk_BeginConstantAggregate(K, trelk::wrap(Ty));
    for (TrelkValueRef E : Elts)
      trelk_AddConstantAggregateValue(B, E);
    // The null-tolerant cast is needed because empty vectors and unknown kinds are expected to end
    // in null; a plain cast would assert on them.
    return cast_or_null<Constant>(trelk::unwrap(trelk_EndConstantAggregate(B)));
  }

  TrelkContextRef Context = nullptr;
};

// Vector and array elements of another type are bit-cast to the element
// type: i32 bit patterns become the floats they encode.
TEST_F(ConstantAggregateTest, ForeignElementsAreBitCast) {
  // As floats these are 1.0, about -3.1415927, positive infinity and the smallest denormal.
  const uint32_t Bits[] = {0x3F800000, 0xC0490FDB, 0x7F800000, 0x00000001};
  for (int32_t K : {Vector, Array}) {
    SCOPED_TRACE(K == Vector ? "vector" : "array");
    std::vector<TrelkValueRef> Elements;
    for (uint32_t B : Bits)
      Elements.push_back(i32(B));
    // An element already of the element type is kept as it is.
    Elements.push_back(trelk_ConstantFloat32(Context, 2.5f));
    Constant *C = build(K, floatTy(), Elements);
    ASSERT_NE(C, nullptr);
    // The two branches have unrelated pointer types, so one is cast to Type * to give the
    // conditional a common type.
    Type *Expected =
        K == Vector ? static_cast<Type *>(FixedVectorType::get(floatTy(), 5))
                    : ArrayType::get(floatTy(), 5);
    EXPECT_EQ(C->getType(), Expected);
    for (unsigned I = 0; I != 5; ++I) {
      // Requiring a ConstantFP shows that the cast was folded to a plain number and did not stay a
      // constant expression.
      auto *F = dyn_cast<ConstantFP>(C->getAggregateElement(I));
      ASSERT_NE(F, nullptr) << I;
      // Comparing bit patterns instead of float values keeps the check exact for the infinity and
      // the denormal.
      uint32_t Got = F->getValueAPF().bitcastToAPInt().getZExtValue();
      // The first four lanes must return their input bits; lane 4 is the float added directly, and
      // 0x40200000 encodes 2.5.
      EXPECT_EQ(Got, I < 4 ? Bits[I] : 0x40200000u) << I;
    }
  }
}

TEST_F(ConstantAggregateTest, StructuresTakeTheirMembers) {
  auto *STy = StructType::create(
      {Type::getInt8Ty(context()), i32Ty(), Type::getDoubleTy(context())}, "S");
  // The handles are kept because the check below compares pointers: constants are unique within a
  // context, so an unchanged member comes back as the same object.
  TrelkValueRef Members[] = {
      trelk_ConstantInt(trelk::wrap(Type::getInt8Ty(context())), -2), i32(7),
      trelk_ConstantFloat64(Context, -0.5)};
  Constant *C = build(Structure, STy, {Members[0], Members[1], Members[2]});
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->getType(), STy);
  for (unsigned I = 0; I != 3; ++I)
    EXPECT_EQ(C->getAggregateElement(I), trelk::unwrap(Members[I])) << I;
  // The all-zero structure is LLVM's zero aggregate.
  auto *Pair = StructType::get(context(), {i32Ty(), i32Ty()});
  EXPECT_TRUE(
      isa<ConstantAggregateZero>(build(Structure, Pair, {i32(0), i32(0)})));
}

TEST_F(ConstantAggregateTest, EmptyAndUnknownAggregates) {
  // An empty array is the zero aggregate of [0 x element].
  Constant *EmptyArray = build(Array, floatTy(), {});
  ASSERT_NE(EmptyArray, nullptr);
  EXPECT_TRUE(isa<ConstantAggregateZero>(EmptyArray));
  EXPECT_EQ(EmptyArray->getType(), ArrayType::get(floatTy(), 0));
  // LLVM has no vector of zero lanes: an empty vector gives null, as the
  // kinds without an aggregate do.
  EXPECT_EQ(build(Vector, floatTy(), {}), nullptr);
  EXPECT_EQ(build(Vector, i32Ty(), {}), nullptr);
  // 3 is the first value past Structure, -1 lies below the range and 100 far above it. Elements
  // are still added, so the add call must also cope with an unknown kind.
  for (int32_t K : {3, -1, 100})
    EXPECT_EQ(build(K, i32Ty(), {i32(1), i32(2)}), nullptr) << K;
  // The empty structure type gives its one value.
  auto *Empty = StructType::get(context());
  Constant *EmptyStruct = build(Structure, Empty, {});
  ASSERT_NE(EmptyStruct, nullptr);
  EXPECT_EQ(EmptyStruct->getType(), Empty);
}

// Each non-structure type must abort as soon as the aggregate is begun, before an element is
// added. The threadsafe style runs the death statement in a freshly started test process.
TEST_F(ConstantAggregateTest, StructureOfAnotherTypeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Type *Types[] = {i32Ty(), ArrayType::get(i32Ty(), 2),
                   FixedVectorType::get(floatTy(), 4),
                   PointerType::get(context(), 0)};
  for (Type *Ty : Types)
    EXPECT_DEATH(trelk_BeginConstantAggregate(Structure, trelk::wrap(Ty)),
                 "^LLVM ERROR: Type parameter must to a structure type when "
                 "creating a structure with trelk_BeginConstantAggregate\n");
}

// Stored by generated code, each aggregate has the host's bytes.
struct HostRecord {
  // Where int32_t is 4-byte aligned, three padding bytes follow A, putting B at offset 4, C at 8
  // and D at 16.
  int8_t A;
  int32_t B;
  double C;
  int16_t D[3];
};

TEST_F(ConstantAggregateTest, StoredAggregatesMatchTheHost) {
  TrelkModuleRef Mod = trelk_BeginModule(Context, "aggregates");
  Module *M = trelk::unwrap(Mod);
  test::useHostTarget(*M);
  Type *I8 = Type::getInt8Ty(context()), *I16 = Type::getInt16Ty(context());
  auto *Shorts = ArrayType::get(I16, 3);
  // The member order must mirror HostRecord. The type is not packed, so the module's data layout
  // decides the padding between members.
  auto *RecordTy = StructType::get(
      context(), {I8, i32Ty(), Type::getDoubleTy(context()), Shorts});

  const HostRecord Record = {-5, 123456, 6.25, {-1, 2, 30000}};
  std::vector<TrelkValueRef> ShortValues;
  for (int16_t S : Record.D)
    ShortValues.push_back(trelk_ConstantInt(trelk::wrap(I16), S));
  Constant *RecordValue =
      build(Structure, RecordTy,
            {trelk_ConstantInt(trelk::wrap(I8), Record.A), i32(Record.B),
             trelk_ConstantFloat64(Context, Record.C),
             trelk::wrap(build(Array, I16, ShortValues))});
  // -0.0f equals 0.0f in a float comparison but differs in its sign bit, so only a bytewise check
  // can tell them apart.
  const float Floats[] = {1.0f, -0.0f, 3.5f, 1e-30f};
  std::vector<TrelkValueRef> FloatBits;
  for (float F : Floats) {
    uint32_t Bits;
    // Copying the bytes gets the encoding without converting the value: 1.0f becomes 0x3F800000,
    // not 1.
    std::memcpy(&Bits, &F, 4);
    FloatBits.push_back(i32(Bits));
  }
  Constant *FloatArray = build(Array, floatTy(), FloatBits);
  Constant *Lanes = build(Vector, i32Ty(),
                          {i32(1), i32(0xFFFFFFFF), i32(3), i32(0x80000000)});

  auto *FTy = FunctionType::get(Type::getVoidTy(context()),
                                {PointerType::get(context(), 0)}, false);
  Constant *Values[] = {RecordValue, FloatArray, Lanes};
  // Builds store0, store1 and store2, each writing one constant through its pointer argument. The
  // index ties a function to its entry in Values, and Run looks it up by the same name.
  for (unsigned I = 0; I != 3; ++I) {
    Function *F = Function::Create(FTy, GlobalValue::ExternalLinkage,
                                   "store" + std::to_string(I), *M);
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
    trelk_Store(B, trelk_LoadArgument(B, 0), trelk::wrap(Values[I]), 0, false);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  // ASSERT_NE returns from the enclosing function, here only the lambda, which has to return void
  // for that.
  auto Run = [&](unsigned I, void *Out) {
    auto *Store = Jit.function<void(void *)>("store" + std::to_string(I));
    ASSERT_NE(Store, nullptr);
    Store(Out);
  };
  HostRecord Stored;
  // The fill pattern makes a member that was never written show up as a mismatch. The members are
  // then compared one by one, since padding bytes have no defined content.
  std::memset(&Stored, 0x5A, sizeof(Stored));
  Run(0, &Stored);
  EXPECT_EQ(Stored.A, Record.A);
  EXPECT_EQ(Stored.B, Record.B);
  EXPECT_EQ(Stored.C, Record.C);
  EXPECT_EQ(std::memcmp(Stored.D, Record.D, sizeof(Record.D)), 0);

  // Four floats are stored, so the fifth slot is a guard: it must still hold the fill pattern, or
  // the store wrote past 16 bytes.
  float StoredFloats[5];
  std::memset(StoredFloats, 0x5A, sizeof(StoredFloats));
  Run(1, StoredFloats);
  EXPECT_EQ(std::memcmp(StoredFloats, Floats, sizeof(Floats)), 0);
  uint32_t Untouched;
  std::memset(&Untouched, 0x5A, 4);
  EXPECT_EQ(std::memcmp(&StoredFloats[4], &Untouched, 4), 0);

  // A <4 x i32> is commonly aligned to 16 bytes, more than a uint32_t array is guaranteed, so the
  // buffer asks for it explicitly.
  alignas(16) uint32_t StoredLanes[4];
  Run(2, StoredLanes);
  const uint32_t ExpectedLanes[] = {1, 0xFFFFFFFF, 3, 0x80000000};
  EXPECT_EQ(std::memcmp(StoredLanes, ExpectedLanes, 16), 0);
}

} // namespace
