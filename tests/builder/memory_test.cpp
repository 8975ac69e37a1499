//===- memory_test.cpp - Loads, stores, memory intrinsics and allocas ----===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "support/fixtures.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// Builds small functions through the trelk C interface, checks the LLVM instructions that come
// out, and in many tests runs them in process to compare their effect on memory with what the host
// does. The MemoryTest fixture supplies the context, a module and short helpers; GuardedBuffer
// shows whether generated code wrote outside its range. Tests that run code first finish the
// function bodies, then verify the module, then hand it to TestJit and look functions up by name.
// Instruction checks are made on pointers kept from the building phase.
enum BuiltinKind : int32_t {
  KindVoid = 0,
  KindI8 = 5,
  KindI16 = 6,
  KindI32 = 7,
  KindI64 = 8,
  KindFloat = 13,
  KindDouble = 14,
  KindPtr = 17,
  KindI128 = 18,
};

// A payload between two guard zones, every byte filled with a canary first.
class GuardedBuffer {
public:
  // The total is 2 * 128 + 2048 = 2304 bytes. The guard size equals the alignment of Bytes, so the
  // payload starts on a 128-byte boundary too; a smaller guard could break the stores that promise
  // that alignment.
  static constexpr size_t Guard = 128, Capacity = 2048;
  static constexpr uint8_t Canary = 0xA5;

  GuardedBuffer() { std::memset(Bytes, Canary, sizeof(Bytes)); }
  uint8_t *payload() { return Bytes + Guard; }
  const uint8_t *payload() const { return Bytes + Guard; }
  // Fills the payload with a pattern that differs from the canary.
  void fillPattern(uint8_t Seed) {
    // A pattern byte that would equal the canary becomes 0, so that copied data cannot pass for
    // untouched bytes. With seed 3, byte 206 would be 3 + 1442 = 1445, which is 0xA5 in eight
    // bits, and is replaced.
    for (size_t I = 0; I != Capacity; ++I)
      payload()[I] = uint8_t(Seed + I * 7) == Canary ? 0 : Seed + I * 7;
  }

  // Every byte outside payload [Begin, End) still holds the canary.
  testing::AssertionResult untouchedOutside(size_t Begin, size_t End) const {
    for (size_t I = 0; I != sizeof(Bytes); ++I) {
      bool Inside = I >= Guard + Begin && I < Guard + End;
      if (!Inside && Bytes[I] != Canary)
        return testing::AssertionFailure()
               << "byte " << (long(I) - long(Guard)) << " of the payload is 0x"
               << std::hex << unsigned(Bytes[I]);
    }
    return testing::AssertionSuccess();
  }
  // The whole buffer, guards included, equals \p Other's.
  testing::AssertionResult sameAs(const GuardedBuffer &Other) const {
    for (size_t I = 0; I != sizeof(Bytes); ++I)
      if (Bytes[I] != Other.Bytes[I])
        return testing::AssertionFailure()
               << "byte " << (long(I) - long(Guard)) << " is 0x" << std::hex
               << unsigned(Bytes[I]) << ", expected 0x"
               << unsigned(Other.Bytes[I]);
    return testing::AssertionSuccess();
  }

private:
  // The strictest user is the <64 x i16> store, which promises 128-byte alignment and may compile
  // to instructions that fault on less.
  alignas(128) uint8_t Bytes[2 * Guard + Capacity];
};

// Fixture behind all test groups here, which are aliases of it. The host target is set on the
// module before a type is laid out or code is built, since expected sizes and alignments come from
// its data layout.
class MemoryTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    Mod = trelk_BeginModule(Context, "memory");
    M = trelk::unwrap(Mod);
    test::useHostTarget(*M);
  }
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return M->getContext(); }
  const DataLayout &layout() { return M->getDataLayout(); }
  TrelkTypeRef type(int32_t Kind) {
    return trelk_GetBuiltinType(Context, Kind);
  }
  Type *ty(int32_t Kind) { return trelk::unwrap(type(Kind)); }

  // Returns a finished declaration, to which begin then attaches a body. Parameters are named by
  // builtin kind, so functions with other parameter types have to be created through LLVM
  // directly.
  Function *declare(const char *Name, int32_t Ret,
                    std::initializer_list<int32_t> Params) {
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Mod, type(Ret), 0, Name);
    for (int32_t P : Params)
      trelk_AddFunctionParameter(D, type(P), "", false, 0, 0);
    return trelk::unwrap<Function>(trelk_EndFunction(D));
  }
  TrelkFunctionBodyBuilderRef begin(Function *F) {
    return trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
  }
  // Gives access to the builder object behind the handle, for arithmetic and comparisons through
  // the IRBuilder interface. It is the same object, so an insertion point or debug location set
  // here also governs the trelk calls.
  static TrelkCustomFunctionBodyBuilder &cxx(TrelkFunctionBodyBuilderRef B) {
    return *trelk::unwrap(B);
  }
  // LLVM keeps one object per integer constant and type in a context, so two calls with the same
  // value give the same pointer, and tests may compare constants by address.
  TrelkValueRef i32(uint32_t V) { return trelk_ConstantUInt(type(KindI32), V); }
  TrelkValueRef i64(uint64_t V) { return trelk_ConstantUInt(type(KindI64), V); }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef Mod = nullptr;
  Module *M = nullptr;
};

//===----------------------------------------------------------------------===//
// Stores, zero aggregates and the memory intrinsics, run on guarded buffers.
//===----------------------------------------------------------------------===//

using StoreTest = MemoryTest;

// Zero aggregates of more than 1024 bits become a memset of their data
// layout size; smaller ones a plain store, which writes the members but
// nothing beyond the store size.
TEST_F(StoreTest, ZeroAggregatesWriteWhatTheDataLayoutSays) {
  Type *I8 = ty(KindI8), *I16 = ty(KindI16), *I32 = ty(KindI32),
       *I64 = ty(KindI64), *F32 = ty(KindFloat);
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  struct Row {
    const char *Name;
    Type *Ty;
    // Zero leaves the choice to the builder: a plain store then gets the type's own alignment, and
    // a memset gets none.
    uint32_t Alignment;
    bool Volatile;
    bool Memset;
    size_t End;    // nothing at or beyond this byte changes
    Ranges Zeroed; // bytes that must be zero afterwards
    // For a memset, 0 stands for a destination without an alignment attribute.
    uint64_t ExpectedAlign;
  };
  auto *V3F = FixedVectorType::get(F32, 3);
  // The first two rows sit on either side of the limit: 32 * 32 = 1024 bits is still a plain
  // store, 33 * 32 = 1056 bits becomes a memset of 132 bytes. In {i8, [33 x i32]} the array starts
  // at byte 4, which gives 4 + 132 = 136, and the requested alignment of 12 is rounded down to 8.
  const Row Rows[] = {
      {"[32 x i32]",
       ArrayType::get(I32, 32),
       0,
       false,
       false,
       128,
       {{0, 128}},
       4},
      {"[33 x i32]",
       ArrayType::get(I32, 33),
       4,
       false,
       true,
       132,
       {{0, 132}},
       4},
      {"[33 x i32] volatile",
       ArrayType::get(I32, 33),
       0,
       true,
       true,
       132,
       {{0, 132}},
       0},
      {"<64 x i16>",
       FixedVectorType::get(I16, 64),
       0,
       true,
       false,
       128,
       {{0, 128}},
       128},
      {"<80 x i16>",
       FixedVectorType::get(I16, 80),
       0,
       false,
       true,
       160,
       {{0, 160}},
       0},
      {"<3 x float>", V3F, 0, false, false, 12, {{0, 12}}, 16},
      {"{i64, i16}",
       StructType::get(I64, I16),
       0,
       false,
       false,
       16,
       {{0, 10}},
       8},
      // Over the threshold the memset also clears the padding.
      {"{i8, [33 x i32]}",
       StructType::get(I8, ArrayType::get(I32, 33)),
       12,
       true,
       true,
       136,
       {{0, 136}},
       8},
      {"[5 x <3 x float>]",
       ArrayType::get(V3F, 5),
       0,
       false,
       false,
       80,
       {{0, 12}, {16, 28}, {32, 44}, {48, 60}, {64, 76}},
       16},
  };
  for (size_t I = 0; I != std::size(Rows); ++I) {
    const Row &R = Rows[I];
    SCOPED_TRACE(R.Name);
    // The row index makes the name unique, and the second loop uses it to find the compiled
    // function again.
    Function *F =
        declare(("zero" + std::to_string(I)).c_str(), KindVoid, {KindPtr});
    TrelkFunctionBodyBuilderRef B = begin(F);
    Value *Result = trelk::unwrap(trelk_Store(
        B, trelk_LoadArgument(B, 0), trelk_ConstantZero(trelk::wrap(R.Ty)),
        R.Alignment, R.Volatile));
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);

    if (R.Memset) {
      // trelk_Store returns the instruction it really emitted, so the kind of the result tells
      // which path was taken.
      auto *Set = dyn_cast<MemSetInst>(Result);
      ASSERT_NE(Set, nullptr);
      auto *Length = dyn_cast<ConstantInt>(Set->getLength());
      ASSERT_NE(Length, nullptr);
      EXPECT_TRUE(Length->getType()->isIntegerTy(64));
      EXPECT_EQ(Length->getZExtValue(), R.End);
      EXPECT_TRUE(cast<ConstantInt>(Set->getValue())->isZero());
      EXPECT_EQ(Set->getDest(), F->getArg(0));
      EXPECT_EQ(Set->isVolatile(), R.Volatile);
      // A missing alignment reads as 1 here, so this check cannot tell it from an explicit
      // alignment of 1; the next check does.
      EXPECT_EQ(Set->getDestAlign().valueOrOne().value(),
                R.ExpectedAlign ? R.ExpectedAlign : 1);
      EXPECT_EQ(Set->getDestAlign().has_value(), R.ExpectedAlign != 0);
      EXPECT_FALSE(Set->hasMetadata());
    } else {
      auto *Store = dyn_cast<StoreInst>(Result);
      ASSERT_NE(Store, nullptr);
      EXPECT_EQ(Store->getAlign().value(), R.ExpectedAlign);
      EXPECT_EQ(Store->isVolatile(), R.Volatile);
      EXPECT_TRUE(isa<ConstantAggregateZero>(Store->getValueOperand()));
    }
  }
  // An ASSERT, because running code from a module that the verifier rejects would have no meaning.
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  for (size_t I = 0; I != std::size(Rows); ++I) {
    const Row &R = Rows[I];
    SCOPED_TRACE(R.Name);
    auto *Run = Jit.function<void(uint8_t *)>("zero" + std::to_string(I));
    ASSERT_NE(Run, nullptr);
    GuardedBuffer Buffer;
    Run(Buffer.payload());
    // For a plain store the bound is the allocated size, not the value's own: {i64, i16} holds 10
    // bytes of data but may touch its tail padding up to byte 16.
    EXPECT_TRUE(Buffer.untouchedOutside(0, R.End));
    // Ranges leave padding out. In [5 x <3 x float>] each vector fills 12 bytes of a 16-byte step,
    // so bytes 12 to 15 may be written or not.
    for (auto [Begin, End] : R.Zeroed)
      for (size_t K = Begin; K != End; ++K)
        ASSERT_EQ(Buffer.payload()[K], 0) << "byte " << K;
  }
}

TEST_F(StoreTest, NonZeroAggregatesAreStoredPlainly) {
  // Forty i32 values are 1280 bits, over the limit for zero aggregates, so size alone must not
  // trigger the memset. The values run from -7 to 110 in steps of 3 and skip zero.
  std::vector<int32_t> Host(40);
  for (size_t I = 0; I != Host.size(); ++I)
    Host[I] = int32_t(I * 3) - 7;
  // A ConstantDataArray copies the host's values, so the same vector can serve as the reference
  // after the run.
  Constant *Array = ConstantDataArray::get(context(), ArrayRef(Host));
  Function *F = declare("values", KindVoid, {KindPtr});
  TrelkFunctionBodyBuilderRef B = begin(F);
  Value *Result = trelk::unwrap(
      trelk_Store(B, trelk_LoadArgument(B, 0), trelk::wrap(Array), 0, false));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  ASSERT_TRUE(isa<StoreInst>(Result));
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<void(uint8_t *)>("values");
  ASSERT_NE(Run, nullptr);
  GuardedBuffer Buffer;
  Run(Buffer.payload());
  // 40 * 4 = 160 bytes.
  size_t Bytes = Host.size() * sizeof(int32_t);
  EXPECT_TRUE(Buffer.untouchedOutside(0, Bytes));
  EXPECT_EQ(std::memcmp(Buffer.payload(), Host.data(), Bytes), 0);
}

// The memset that replaces a zero store is on a pointer of address space 0.
TEST_F(StoreTest, ZeroStoreMemsetTakesAGenericPointer) {
  // Address space 1 is a different pointer type from the default one, so the destination has to be
  // cast before the memset can take it.
  Type *Global = PointerType::get(context(), 1);
  auto *FTy = FunctionType::get(ty(KindVoid), {Global}, false);
  // Made through LLVM because declare accepts builtin kinds alone, and this parameter is not one
  // of those.
  Function *F = Function::Create(FTy, GlobalValue::ExternalLinkage, "far", *M);
  TrelkFunctionBodyBuilderRef B = begin(F);
  auto *Set = dyn_cast<MemSetInst>(trelk::unwrap(trelk_Store(
      B, trelk_LoadArgument(B, 0),
      trelk_ConstantZero(trelk::wrap(ArrayType::get(ty(KindI64), 17))), 0,
      false)));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  ASSERT_NE(Set, nullptr);
  // getRawDest is needed to see the cast: getDest strips pointer casts and would return the
  // argument itself.
  auto *Cast = dyn_cast<AddrSpaceCastInst>(Set->getRawDest());
  ASSERT_NE(Cast, nullptr);
  EXPECT_EQ(Cast->getPointerOperand(), F->getArg(0));
  EXPECT_EQ(Set->getRawDest()->getType(), PointerType::get(context(), 0));
  // 17 * 8 = 136 bytes, or 1088 bits, just enough to pass the 1024-bit limit.
  EXPECT_EQ(cast<ConstantInt>(Set->getLength())->getZExtValue(), 136u);
  EXPECT_EQ(test::verify(*M), "");
}

// Each intrinsic, with sizes of several widths and alignments, changes the
// guarded buffer exactly as the C library's function does.
TEST_F(StoreTest, MemoryIntrinsicsMatchTheCLibrary) {
  // The order of these values matters, as they index the Ids array below.
  enum Op { Set, Copy, Move };
  struct Variant {
    const char *Name;
    Op Kind;
    // Type of the length parameter. The compiled function has to be called with a length of the
    // same width.
    int32_t SizeKind;
    uint32_t Alignment;
    bool Volatile;
  };
  const Variant Variants[] = {
      {"set64", Set, KindI64, 0, false},   {"set32", Set, KindI32, 1, true},
      {"set16", Set, KindI16, 16, false},  {"copy64", Copy, KindI64, 0, false},
      {"copy32", Copy, KindI32, 8, true},  {"move64", Move, KindI64, 0, true},
      {"move32", Move, KindI32, 16, false}};
  for (const Variant &V : Variants) {
    // The second parameter is the fill byte for a set and the source pointer for a copy or move,
    // so the signature depends on the operation.
    Function *F =
        declare(V.Name, KindVoid,
                {KindPtr, V.Kind == Set ? KindI8 : KindPtr, V.SizeKind});
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkValueRef Dest = trelk_LoadArgument(B, 0);
    TrelkValueRef Second = trelk_LoadArgument(B, 1);
    TrelkValueRef Size = trelk_LoadArgument(B, 2);
    auto *Call = cast<MemIntrinsic>(trelk::unwrap(
        V.Kind == Set
            ? trelk_Memset(B, Dest, Second, Size, V.Alignment, V.Volatile)
        : V.Kind == Copy
            ? trelk_Memcpy(B, Dest, Second, Size, V.Alignment, V.Volatile)
            : trelk_Memmove(B, Dest, Second, Size, V.Alignment, V.Volatile)));
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);

    SCOPED_TRACE(V.Name);
    const Intrinsic::ID Ids[] = {Intrinsic::memset, Intrinsic::memcpy,
                                 Intrinsic::memmove};
    EXPECT_EQ(Call->getIntrinsicID(), Ids[V.Kind]);
    EXPECT_EQ(Call->isVolatile(), V.Volatile);
    EXPECT_EQ(Call->getLength(), F->getArg(2));
    EXPECT_EQ(Call->getDestAlign(),
              V.Alignment ? MaybeAlign(V.Alignment) : MaybeAlign());
    if (auto *Transfer = dyn_cast<MemTransferInst>(Call)) {
      // One alignment argument covers both pointers of a transfer, so the caller promises it for
      // the source as well as the destination.
      EXPECT_EQ(Transfer->getSourceAlign(), Call->getDestAlign());
    }
    EXPECT_FALSE(Call->hasMetadata());
  }
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  for (const Variant &V : Variants) {
    SCOPED_TRACE(V.Name);
    // Looked up as an untyped address because the signature varies from row to row; the lambda
    // below casts it to the matching one.
    void *Fn = Jit.lookup(V.Name);
    ASSERT_NE(Fn, nullptr);
    // Takes the arguments of each operation and passes on those that the current variant uses. The
    // casts must agree with the parameter types given to declare above.
    auto Call = [&](uint8_t *Dest, uint8_t *Source, uint8_t Byte,
                    uint64_t Size) {
      switch (V.SizeKind) {
      case KindI64:
        if (V.Kind == Set)
          return reinterpret_cast<void (*)(uint8_t *, uint8_t, uint64_t)>(Fn)(
              Dest, Byte, Size);
        return reinterpret_cast<void (*)(uint8_t *, uint8_t *, uint64_t)>(Fn)(
            Dest, Source, Size);
      case KindI32:
        if (V.Kind == Set)
          return reinterpret_cast<void (*)(uint8_t *, uint8_t, uint32_t)>(Fn)(
              Dest, Byte, uint32_t(Size));
        return reinterpret_cast<void (*)(uint8_t *, uint8_t *, uint32_t)>(Fn)(
            Dest, Source, uint32_t(Size));
      // Reached by the 16-bit length, which is used with set alone, so no copy or move signature
      // is needed. The largest size tried, 1000, fits in 16 bits.
      default:
        return reinterpret_cast<void (*)(uint8_t *, uint8_t, uint16_t)>(Fn)(
            Dest, Byte, uint16_t(Size));
      }
    };
    // Offsets keep the promised alignment of both pointers.
    std::vector<size_t> Offsets = {0, 16, 48};
    // Without a promised alignment, odd offsets are legal and exercise unaligned access. The
    // largest promise is 16, which the multiples of 16 in the default list satisfy.
    if (V.Alignment <= 1)
      Offsets = {0, 1, 5, 19};
    for (uint64_t Size : {0, 1, 3, 8, 31, 64, 200, 1000})
      for (size_t Offset : Offsets)
        for (int Shift : {-32, -9, 0, 16, 33}) {
          // Shift is the distance between source and destination of a move. Set and copy do not
          // use it, so one value is enough for them.
          if (V.Kind != Move && Shift != 0)
            continue;
          // A shift of -9 or 33 would move the destination off the promised alignment, which is
          // undefined behaviour for the intrinsic.
          if (V.Alignment > 1 && Shift % 16 != 0)
            continue;
          SCOPED_TRACE(testing::Message() << "size " << Size << ", offset "
                                          << Offset << ", shift " << Shift);
          // Out and Expected start with the same pattern, and one changes through compiled code,
          // the other through the C library, so a plain comparison at the end finds a difference
          // wherever it is.
          GuardedBuffer Out, Expected, Source;
          Out.fillPattern(3);
          Expected.fillPattern(3);
          Source.fillPattern(100);
          // The lowest destination is 64 - 32 = 32 and the highest end is 48 + 64 + 16 + 1000 =
          // 1128, so every access stays within the 2048-byte payload.
          size_t Base = Offset + 64; // room for negative shifts
          switch (V.Kind) {
          case Set:
            Call(Out.payload() + Base, nullptr, 0xC3, Size);
            std::memset(Expected.payload() + Base, 0xC3, Size);
            break;
          case Copy:
            Call(Out.payload() + Base, Source.payload() + Offset, 0, Size);
            std::memcpy(Expected.payload() + Base, Source.payload() + Offset,
                        Size);
            break;
          case Move:
            // Source and destination lie in the same buffer and overlap when the size exceeds the
            // distance, for example 64 bytes moved by 16. A wrong copying direction would corrupt
            // the overlap.
            Call(Out.payload() + Base + Shift, Out.payload() + Base, 0, Size);
            std::memmove(Expected.payload() + Base + Shift,
                         Expected.payload() + Base, Size);
            break;
          }
          ASSERT_TRUE(Out.sameAs(Expected));
        }
  }
}

// Memory intrinsics with a constant length of a narrow type, and a zero
// byte value, as the front end emits them for fixed-size structures.
TEST_F(StoreTest, ConstantLengths) {
  Function *F = declare("fixed", KindVoid, {KindPtr, KindPtr});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkValueRef Dest = trelk_LoadArgument(B, 0);
  TrelkValueRef Source = trelk_LoadArgument(B, 1);
  trelk_Memset(B, Dest, trelk_ConstantUInt(type(KindI8), 0), i32(40), 0, false);
  trelk_Memcpy(B, Dest, Source, i32(37), 1, false);
  // A named variable is needed because trelk_GetElementAddress takes the address of an index
  // array; here the array has one element.
  TrelkValueRef Three = i64(3);
  // Moves bytes 0 to 29 to 3 to 32, so 27 bytes overlap. The length is an i16 constant, unlike the
  // i32 ones above.
  trelk_Memmove(B, trelk_GetElementAddress(B, type(KindI8), Dest, &Three, 1),
                Dest, trelk_ConstantUInt(type(KindI16), 30), 0, false);
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<void(uint8_t *, uint8_t *)>("fixed");
  ASSERT_NE(Run, nullptr);
  GuardedBuffer Out, Expected, Input;
  Input.fillPattern(9);
  Run(Out.payload(), Input.payload());
  // The host repeats the three operations in the same order. Order matters: the copy overwrites 37
  // of the 40 zeroed bytes, and the move then reads what the copy wrote.
  std::memset(Expected.payload(), 0, 40);
  std::memcpy(Expected.payload(), Input.payload(), 37);
  std::memmove(Expected.payload() + 3, Expected.payload(), 30);
  EXPECT_TRUE(Out.sameAs(Expected));
}

//===----------------------------------------------------------------------===//
// Loads.
//===----------------------------------------------------------------------===//

using LoadTest = MemoryTest;

TEST_F(LoadTest, Annotations) {
  struct Row {
    const char *Name;
    int32_t Kind;
    // Zero asks for the type's ABI alignment, and other values are rounded down to a power of two,
    // so 12 gives 8 and 24 gives 16.
    uint32_t Alignment;
    bool Volatile, Atomic, Invariant, Dereferenceable;
    uint64_t ExpectedAlign;
  };
  const Row Rows[] = {
      {"i32 default alignment", KindI32, 0, false, false, false, false, 4},
      {"i32 alignment 12", KindI32, 12, false, false, false, false, 8},
      {"i64 under-aligned", KindI64, 1, false, false, false, false, 1},
      {"i128 default alignment", KindI128, 0, false, false, false, false, 16},
      {"volatile double", KindDouble, 0, true, false, false, false, 8},
      {"atomic i64", KindI64, 0, false, true, false, false, 8},
      {"atomic i32 alignment 16", KindI32, 16, true, true, false, false, 16},
      {"invariant i16", KindI16, 0, false, false, true, false, 2},
      {"dereferenceable pointer", KindPtr, 0, false, false, false, true, 8},
      {"everything", KindPtr, 24, true, true, true, true, 16},
  };
  Function *F = declare("loads", KindVoid, {KindPtr});
  TrelkFunctionBodyBuilderRef B = begin(F);
  // Keeps the loads in row order, so that the checking loop can pair them with the rows by index
  // after the body is finished.
  std::vector<LoadInst *> Loads;
  for (const Row &R : Rows)
    Loads.push_back(trelk::unwrap<LoadInst>(
        trelk_Load(B, type(R.Kind), trelk_LoadArgument(B, 0), R.Alignment,
                   R.Volatile, R.Atomic, R.Invariant, R.Dereferenceable)));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  for (size_t I = 0; I != std::size(Rows); ++I) {
    const Row &R = Rows[I];
    LoadInst *L = Loads[I];
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(L->getType(), ty(R.Kind));
    EXPECT_EQ(L->getPointerOperand(), F->getArg(0));
    EXPECT_FALSE(L->hasName());
    EXPECT_EQ(L->getAlign().value(), R.ExpectedAlign);
    EXPECT_EQ(L->isVolatile(), R.Volatile);
    EXPECT_EQ(L->getOrdering(), R.Atomic
                                    ? AtomicOrdering::SequentiallyConsistent
                                    : AtomicOrdering::NotAtomic);
    // SyncScope::System is the scope that orders an atomic access against other threads, and is
    // also LLVM's default for plain loads.
    EXPECT_EQ(L->getSyncScopeID(), SyncScope::System);
    EXPECT_EQ(L->hasMetadata(LLVMContext::MD_invariant_load), R.Invariant);
    MDNode *Deref = L->getMetadata(LLVMContext::MD_dereferenceable);
    // An ASSERT on equality catches metadata that is missing as well as metadata that was not
    // asked for, and protects the dereferences that follow.
    ASSERT_EQ(Deref != nullptr, R.Dereferenceable);
    if (Deref) {
      ASSERT_EQ(Deref->getNumOperands(), 1u);
      auto *Bytes = mdconst::extract<ConstantInt>(Deref->getOperand(0));
      EXPECT_TRUE(Bytes->getType()->isIntegerTy(64));
      // The pointer's own size, not that of what it points to.
      EXPECT_EQ(Bytes->getZExtValue(), 8u);
    }
  }
}

TEST_F(LoadTest, DereferenceableOn32BitTargetsIsFourBytes) {
  M->setTargetTriple(Triple("i686-unknown-linux-gnu"));
  // The first pointer entry, p:32:32, makes default pointers four bytes wide with four-byte
  // alignment, which is where both expected values of 4 come from. The layout is replaced before
  // the function is built, and the module is not run.
  M->setDataLayout("e-m:e-p:32:32-p270:32:32-p271:32:32-p272:64:64-i128:128-"
                   "f64:32:64-f80:32-n8:16:32-S128");
  Function *F = declare("deref32", KindPtr, {KindPtr});
  TrelkFunctionBodyBuilderRef B = begin(F);
  auto *L = trelk::unwrap<LoadInst>(trelk_Load(B, type(KindPtr),
                                               trelk_LoadArgument(B, 0), 0,
                                               false, false, false, true));
  trelk_Return(B, trelk::wrap(L));
  trelk_EndFunctionBody(B);
  MDNode *Deref = L->getMetadata(LLVMContext::MD_dereferenceable);
  ASSERT_NE(Deref, nullptr);
  EXPECT_EQ(mdconst::extract<ConstantInt>(Deref->getOperand(0))->getZExtValue(),
            4u);
  EXPECT_EQ(L->getAlign().value(), 4u);
  EXPECT_EQ(test::verify(*M), "");
}

// All invariant loads of a module, in any function, share one node: the
// empty tuple that is the only operand of "trelk.invariant".
TEST_F(LoadTest, InvariantLoadsShareOneNode) {
  // The named node must not exist before the first invariant load asks for it.
  EXPECT_EQ(M->getNamedMetadata("trelk.invariant"), nullptr);
  std::vector<LoadInst *> Invariant;
  for (const char *Name : {"first", "second"}) {
    Function *F = declare(Name, KindI64, {KindPtr});
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkValueRef P = trelk_LoadArgument(B, 0);
    auto *Plain = trelk::unwrap<LoadInst>(
        trelk_Load(B, type(KindI32), P, 0, false, false, false, false));
    EXPECT_FALSE(Plain->hasMetadata()) << Name;
    // In the first function no invariant load has been built yet, so the node is absent; in the
    // second it remains from the first. A plain load must not create it in either case.
    EXPECT_EQ(M->getNamedMetadata("trelk.invariant") != nullptr,
              !Invariant.empty());
    for (int32_t Kind : {KindI64, KindI8})
      Invariant.push_back(trelk::unwrap<LoadInst>(
          trelk_Load(B, type(Kind), P, 0, false, false, true, false)));
    // The function returns i64, and of the two loads just added the i64 one is second from the
    // end.
    trelk_Return(B, trelk::wrap(Invariant[Invariant.size() - 2]));
    trelk_EndFunctionBody(B);
  }
  NamedMDNode *Named = M->getNamedMetadata("trelk.invariant");
  ASSERT_NE(Named, nullptr);
  // Four invariant loads were built, so a count of one shows that later loads reuse the operand
  // and do not append another.
  ASSERT_EQ(Named->getNumOperands(), 1u);
  MDNode *Node = Named->getOperand(0);
  EXPECT_EQ(Node->getNumOperands(), 0u);
  for (LoadInst *L : Invariant)
    EXPECT_EQ(L->getMetadata(LLVMContext::MD_invariant_load), Node);
  EXPECT_EQ(test::verify(*M), "");
}

// Integer constants of every width up to i128, stored and read back by
// generated code, agree with the host's 128-bit integers.
TEST_F(LoadTest, IntegersUpTo128BitsAgreeWithTheHost) {
  struct Row {
    int32_t Kind;
    unsigned Bytes;
    bool Signed;
    // The bit pattern; Signed decides whether it is widened by sign or by zeros.
    uint64_t Value;
  };
  // Some values are wider than their type and must be cut to its low bits: 0x1F0 in an i8 leaves
  // 0xF0, and 0x12345 in an i16 leaves 0x2345. The pair with 1 << 63 differs in the upper half of
  // the i128 alone, all ones when signed and zero when not.
  const Row Rows[] = {
      {KindI8, 1, true, uint64_t(-2)},   {KindI8, 1, false, 0x1F0},
      {KindI16, 2, true, 0x12345},       {KindI32, 4, true, uint64_t(-7)},
      {KindI64, 8, false, ~0ull},        {KindI128, 16, true, uint64_t(-1)},
      {KindI128, 16, false, ~0ull},      {KindI128, 16, true, 1ull << 63},
      {KindI128, 16, false, 1ull << 63}, {KindI128, 16, true, 0x7F},
  };
  for (size_t I = 0; I != std::size(Rows); ++I) {
    const Row &R = Rows[I];
    Function *F =
        declare(("c" + std::to_string(I)).c_str(), KindVoid, {KindPtr});
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkValueRef C = R.Signed
                          ? trelk_ConstantInt(type(R.Kind), int64_t(R.Value))
                          : trelk_ConstantUInt(type(R.Kind), R.Value);
    trelk_Store(B, trelk_LoadArgument(B, 0), C, 0, false);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }

  // out = in + (-3) in 128 bits, through loads and stores with several
  // alignments and flags.
  struct Access {
    uint32_t Alignment;
    bool Volatile;
    // Placed so that the promised alignment holds for both buffers: offset 1 goes with alignment
    // 1, and 32 with 16.
    size_t Offset;
  };
  const Access Accesses[] = {
      {0, false, 0}, {1, true, 1}, {8, false, 8}, {16, true, 32}};
  for (size_t I = 0; I != std::size(Accesses); ++I) {
    const Access &A = Accesses[I];
    Function *F = declare(("add" + std::to_string(I)).c_str(), KindVoid,
                          {KindPtr, KindPtr});
    TrelkFunctionBodyBuilderRef B = begin(F);
    Value *X =
        trelk::unwrap(trelk_Load(B, type(KindI128), trelk_LoadArgument(B, 1),
                                 A.Alignment, A.Volatile, false, false, false));
    // The constant has to be sign-extended to 128 bits. Were the upper half zero, the sum would be
    // off by 2^64.
    Value *Sum = cxx(B).CreateAdd(
        X, trelk::unwrap(trelk_ConstantInt(type(KindI128), -3)));
    trelk_Store(B, trelk_LoadArgument(B, 0), trelk::wrap(Sum), A.Alignment,
                A.Volatile);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  for (size_t I = 0; I != std::size(Rows); ++I) {
    const Row &R = Rows[I];
    SCOPED_TRACE(testing::Message() << "row " << I);
    auto *Run = Jit.function<void(uint8_t *)>("c" + std::to_string(I));
    ASSERT_NE(Run, nullptr);
    GuardedBuffer Out;
    Run(Out.payload());
    // Widening through int64_t copies the sign into the upper half, as the signed constant should;
    // the other branch fills it with zeros.
    unsigned __int128 Expected =
        R.Signed ? (unsigned __int128)(__int128)int64_t(R.Value)
                 : (unsigned __int128)R.Value;
    // Comparing the first R.Bytes bytes of the 128-bit value takes its low part, which relies on a
    // little-endian host.
    EXPECT_EQ(std::memcmp(Out.payload(), &Expected, R.Bytes), 0);
    EXPECT_TRUE(Out.untouchedOutside(0, R.Bytes));
  }
  const __int128 Max = (__int128)(~(unsigned __int128)0 >> 1);
  // Chosen around borrows: 0 to 3 cross zero, 2^64 - 3 borrows from the upper half, and 2^64 + 2 -
  // 3 lands on 2^64 - 1. The smallest value, -Max - 1, wraps round.
  const __int128 Inputs[] = {0,
                             1,
                             2,
                             3,
                             -1,
                             Max,
                             -Max - 1,
                             (__int128)UINT64_MAX,
                             (__int128)1 << 64,
                             ((__int128)1 << 64) + 2};
  for (size_t I = 0; I != std::size(Accesses); ++I) {
    const Access &A = Accesses[I];
    auto *Run =
        Jit.function<void(uint8_t *, uint8_t *)>("add" + std::to_string(I));
    ASSERT_NE(Run, nullptr);
    for (__int128 In : Inputs) {
      GuardedBuffer Out, Source;
      // Copied bytewise because the offset may be 1, where a direct 128-bit store by the host
      // would be misaligned.
      std::memcpy(Source.payload() + A.Offset, &In, 16);
      Run(Out.payload() + A.Offset, Source.payload() + A.Offset);
      // Computed unsigned, since -2^127 - 3 would overflow a signed integer, while LLVM's add
      // without flags wraps to 2^127 - 3.
      unsigned __int128 Expected = (unsigned __int128)In - 3;
      EXPECT_EQ(std::memcmp(Out.payload() + A.Offset, &Expected, 16), 0)
          << "access " << I << ", input " << uint64_t(In);
      EXPECT_TRUE(Out.untouchedOutside(A.Offset, A.Offset + 16));
    }
  }
}

// Atomic, invariant and dereferenceable loads still read the right value.
TEST_F(LoadTest, AnnotatedLoadsReadTheValue) {
  struct Row {
    int32_t Kind;
    bool Atomic, Invariant, Dereferenceable;
  };
  const Row Rows[] = {{KindI64, true, false, false},
                      {KindI32, true, true, false},
                      {KindPtr, false, false, true},
                      {KindPtr, true, true, true}};
  for (size_t I = 0; I != std::size(Rows); ++I) {
    const Row &R = Rows[I];
    Function *F =
        declare(("read" + std::to_string(I)).c_str(), KindI64, {KindPtr});
    TrelkFunctionBodyBuilderRef B = begin(F);
    Value *V = trelk::unwrap(
        trelk_Load(B, type(R.Kind), trelk_LoadArgument(B, 0), 0, false,
                   R.Atomic, R.Invariant, R.Dereferenceable));
    // Brings each result to the i64 that the function returns. Pointers need their own conversion;
    // for a value that is already i64 the extension inserts nothing.
    V = V->getType()->isPointerTy() ? cxx(B).CreatePtrToInt(V, ty(KindI64))
                                    : cxx(B).CreateZExt(V, ty(KindI64));
    trelk_Return(B, trelk::wrap(V));
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  alignas(8) uint64_t Cell = 0x8877665544332211ull;
  // The i32 row reads the first four bytes, the low half on a little-endian host: 0x44332211. The
  // pointer rows return the same bits as the i64 row, because the loaded pointer is converted and
  // not followed.
  const uint64_t Expected[] = {Cell, Cell & 0xFFFFFFFF, Cell, Cell};
  for (size_t I = 0; I != std::size(Rows); ++I) {
    auto *Run = Jit.function<uint64_t(uint64_t *)>("read" + std::to_string(I));
    ASSERT_NE(Run, nullptr);
    EXPECT_EQ(Run(&Cell), Expected[I]) << "row " << I;
  }
}

//===----------------------------------------------------------------------===//
// Stack allocations.
//===----------------------------------------------------------------------===//

using AllocaTest = MemoryTest;

TEST_F(AllocaTest, AtEntryAllocasLeadTheEntryBlock) {
  Function *F = declare("placed", KindVoid, {KindI32});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  BasicBlock &Entry = F->getEntryBlock();
  // The result is unwrapped to an AllocaInst, so the checks can use its position, count and
  // alignment directly.
  auto Alloca = [&](int32_t Kind, TrelkValueRef Count, uint32_t Alignment,
                    bool AtEntry) {
    return trelk::unwrap<AllocaInst>(
        trelk_Alloca(B, type(Kind), Count, Alignment, AtEntry));
  };
  // Into an empty entry block.
  AllocaInst *First = Alloca(KindI8, nullptr, 0, true);
  Value *Code = IRB.CreateAdd(F->getArg(0), IRB.getInt32(1));
  TrelkLabelRef Deep = trelk_CreateLabel(B, "deep");
  // Emitting the label ends the entry block with a branch to deep, so allocas asked for at the
  // entry from now on must be placed in a block that is already closed.
  trelk_EmitLabel(B, Deep);
  Value *DeepCode = IRB.CreateMul(Code, Code);
  AllocaInst *Second = Alloca(KindI32, nullptr, 0, true);
  // Placing an alloca in another block must leave the builder where it was, or the code that
  // follows would go into the entry block.
  EXPECT_EQ(IRB.GetInsertBlock(), trelk::unwrap(Deep));
  EXPECT_EQ(IRB.GetInsertPoint(), trelk::unwrap(Deep)->end());
  AllocaInst *Third = Alloca(KindI64, i32(3), 24, true);
  // The count is constant, but AtEntry is false, so this one is built at the current point in
  // deep.
  AllocaInst *Here = Alloca(KindI16, i64(5), 0, false);
  // From an insertion point in the middle of a block.
  IRB.SetInsertPoint(cast<Instruction>(DeepCode));
  AllocaInst *Fourth = Alloca(KindI16, nullptr, 1, true);
  EXPECT_EQ(IRB.GetInsertPoint(), cast<Instruction>(DeepCode)->getIterator());
  // Built without moving the builder, so its place just ahead of the multiplication shows that the
  // restored insertion point really takes effect.
  Value *BeforeMul = IRB.CreateSub(Code, Code);
  // Goes back to the end of the block; otherwise the return would be put in front of the
  // multiplication.
  IRB.SetInsertPoint(trelk::unwrap(Deep));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  std::vector<Instruction *> Top;
  for (Instruction &I : Entry)
    Top.push_back(&I);
  // Four allocas, the addition, and the branch to deep.
  ASSERT_EQ(Top.size(), 6u);
  // Each at-entry alloca goes to the very front of the block, so they stand in reverse order of
  // creation, all ahead of the first ordinary instruction.
  EXPECT_EQ(Top[0], Fourth);
  EXPECT_EQ(Top[1], Third);
  EXPECT_EQ(Top[2], Second);
  EXPECT_EQ(Top[3], First);
  EXPECT_EQ(Top[4], Code);
  std::vector<Instruction *> InDeep;
  for (Instruction &I : *trelk::unwrap(Deep))
    InDeep.push_back(&I);
  // The fourth instruction is the return.
  ASSERT_EQ(InDeep.size(), 4u);
  EXPECT_EQ(InDeep[0], BeforeMul);
  EXPECT_EQ(InDeep[1], DeepCode);
  EXPECT_EQ(InDeep[2], Here);

  EXPECT_EQ(Second->getAlign(), layout().getPrefTypeAlign(ty(KindI32)));
  // The request was 24 and is rounded down to 16.
  EXPECT_EQ(Third->getAlign().value(), 16u);
  EXPECT_EQ(Fourth->getAlign().value(), 1u);
  EXPECT_FALSE(Second->isArrayAllocation());
  // Comparing addresses works because equal constants of a context are the same object.
  EXPECT_EQ(Third->getArraySize(), trelk::unwrap(i32(3)));
  EXPECT_EQ(Here->getArraySize(), trelk::unwrap(i64(5)));
  for (AllocaInst *A : {First, Second, Third, Here, Fourth}) {
    EXPECT_FALSE(A->hasName());
    EXPECT_EQ(A->getAddressSpace(), layout().getAllocaAddrSpace());
  }
  // LLVM counts an alloca as static, with a fixed place in the frame, if its size is constant and
  // it is in the entry block. The one in deep fails the second condition in spite of its constant
  // count.
  EXPECT_TRUE(Third->isStaticAlloca());
  EXPECT_FALSE(Here->isStaticAlloca());
}

// An at-entry alloca carries the location of the entry block's first
// instruction; the builder's own location is kept for what follows.
TEST_F(AllocaTest, AtEntryTakesTheEntryLocation) {
  Function *F = declare("located", KindI32, {KindI32});
  // A location's scope must belong to the function that holds the instruction, so the subprogram
  // is attached before locations are made.
  DISubprogram *SP = test::attachSubprogram(*F);
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  IRB.SetCurrentDebugLocation(DILocation::get(context(), 3, 0, SP));
  Value *Code = IRB.CreateAdd(F->getArg(0), IRB.getInt32(1));
  trelk_EmitLabel(B, trelk_CreateLabel(B, "body"));
  DILocation *Current = DILocation::get(context(), 7, 0, SP);
  IRB.SetCurrentDebugLocation(Current);
  auto *AtEntry = trelk::unwrap<AllocaInst>(
      trelk_Alloca(B, type(KindI32), nullptr, 0, true));
  EXPECT_EQ(IRB.getCurrentDebugLocation().get(), Current);
  auto *InPlace = trelk::unwrap<AllocaInst>(
      trelk_Alloca(B, type(KindI32), nullptr, 0, false));
  trelk_Return(B, trelk::wrap(Code));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");
  EXPECT_EQ(AtEntry->getDebugLoc().getLine(), 3u);
  EXPECT_EQ(InPlace->getDebugLoc().getLine(), 7u);
}

// A 1 KiB alloca in a loop of a million iterations: at the entry it is one
// slot and the stack pointer never moves; in the loop each iteration takes
// a new one, which the comparison run shows.
TEST_F(AllocaTest, AtEntryAllocaInALongLoopKeepsTheStackFlat) {
  for (bool AtEntry : {true, false}) {
    Function *F = declare(AtEntry ? "flat" : "growing", KindI64, {KindI64});
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
    Type *I64 = ty(KindI64);
    // These three slots are at the entry in both versions, so the 1 KiB buffer is the one
    // allocation that differs between flat and growing.
    TrelkValueRef Counter = trelk_Alloca(B, type(KindI64), nullptr, 0, true);
    TrelkValueRef FirstSp = trelk_Alloca(B, type(KindPtr), nullptr, 0, true);
    TrelkValueRef LastSp = trelk_Alloca(B, type(KindPtr), nullptr, 0, true);
    trelk_Store(B, Counter, i64(0), 0, false);
    TrelkLabelRef Head = trelk_CreateLabel(B, "head");
    TrelkLabelRef Body = trelk_CreateLabel(B, "body");
    TrelkLabelRef Exit = trelk_CreateLabel(B, "exit");
    // Closes the entry block with a branch to head, so the comparison runs before the first pass
    // of the body.
    trelk_EmitLabel(B, Head);
    Value *I = trelk::unwrap(
        trelk_Load(B, type(KindI64), Counter, 0, false, false, false, false));
    trelk_GotoIfElse(B, trelk::wrap(IRB.CreateICmpSLT(I, F->getArg(0))), Body,
                     Exit);
    trelk_EmitLabel(B, Body);
    TrelkValueRef Buffer = trelk_Alloca(
        B, trelk_NewArrayType(type(KindI8), 1024), nullptr, 0, AtEntry);
    // The mask keeps the index within 0 to 1023, whatever the iteration count.
    TrelkValueRef Index = trelk::wrap(IRB.CreateAnd(I, 1023));
    TrelkValueRef Slot =
        trelk_GetElementAddress(B, type(KindI8), Buffer, &Index, 1);
    // The volatile store has to be carried out, so the buffer cannot be dropped as unused.
    trelk_Store(B, Slot, trelk::wrap(IRB.CreateTrunc(I, ty(KindI8))), 0, true);
    // Read after the allocation, so that in the growing version the value already includes this
    // iteration's buffer.
    Value *Sp = trelk::unwrap(trelk_GetStackPointer(B));
    Value *Previous = trelk::unwrap(
        trelk_Load(B, type(KindPtr), FirstSp, 0, false, false, false, false));
    // Iteration 0 records its own stack pointer, and later ones write the recorded value back, so
    // FirstSp stays fixed while LastSp follows the loop.
    trelk_Store(B, FirstSp,
                trelk::wrap(IRB.CreateSelect(
                    IRB.CreateICmpEQ(I, IRB.getInt64(0)), Sp, Previous)),
                0, false);
    trelk_Store(B, LastSp, trelk::wrap(Sp), 0, false);
    trelk_Store(B, Counter, trelk::wrap(IRB.CreateAdd(I, IRB.getInt64(1))), 0,
                false);
    trelk_Goto(B, Head);
    trelk_EmitLabel(B, Exit);
    auto Address = [&](TrelkValueRef P) {
      return IRB.CreatePtrToInt(
          trelk::unwrap(
              trelk_Load(B, type(KindPtr), P, 0, false, false, false, false)),
          I64);
    };
    // On a stack that grows downwards, first minus last is the number of bytes taken since the
    // first iteration.
    trelk_Return(B,
                 trelk::wrap(IRB.CreateSub(Address(FirstSp), Address(LastSp))));
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  auto *Flat = Jit.function<int64_t(int64_t)>("flat");
  auto *Growing = Jit.function<int64_t(int64_t)>("growing");
  ASSERT_NE(Flat, nullptr);
  ASSERT_NE(Growing, nullptr);
  // With a new kilobyte per iteration, a million iterations would need about 1 GB of stack; the
  // difference of 0 shows that the slot is reused.
  EXPECT_EQ(Flat(1000000), 0);
  // The first pointer is read after the first allocation, so eight iterations leave seven more
  // between the readings, at least 7168 bytes. Alignment may add to that, hence the lower bound.
  EXPECT_GE(Growing(8), 7 * 1024);
}

// At-entry allocas made deep in the body hold their whole size and
// alignment: each is filled and copied out into a guarded buffer.
TEST_F(AllocaTest, AtEntryAllocasHoldTheirSize) {
  Function *F = declare("fill", KindI64, {KindPtr, KindPtr});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  TrelkValueRef Out = trelk_LoadArgument(B, 0);
  TrelkValueRef In = trelk_LoadArgument(B, 1);
  // Starts a new block, so the three allocas below are requested from outside the entry.
  trelk_EmitLabel(B, trelk_CreateLabel(B, "deep"));
  // Sized by a count of five elements, 20 bytes, whereas Shorts takes its six bytes from an array
  // type. Both ways of giving a size have to reserve all of it.
  TrelkValueRef Five = trelk_Alloca(B, type(KindI32), i32(5), 0, true);
  TrelkValueRef Shorts =
      trelk_Alloca(B, trelk_NewArrayType(type(KindI16), 3), nullptr, 24, true);
  TrelkValueRef Byte = trelk_Alloca(B, type(KindI8), nullptr, 0, true);
  trelk_Memset(B, Shorts, trelk_ConstantUInt(type(KindI8), 0xB1), i64(6), 0,
               false);
  trelk_Memset(B, Byte, trelk_ConstantUInt(type(KindI8), 0xC1), i64(1), 0,
               false);
  for (uint32_t K = 0; K != 5; ++K) {
    TrelkValueRef Index = i32(K);
    TrelkValueRef From =
        trelk_GetElementAddress(B, type(KindI32), In, &Index, 1);
    TrelkValueRef To =
        trelk_GetElementAddress(B, type(KindI32), Five, &Index, 1);
    // The load promises alignment 1 because the caller passes an address one byte past an aligned
    // one; the store may rely on the alignment of the alloca.
    trelk_Store(
        B, To,
        trelk_Load(B, type(KindI32), From, 1, false, false, false, false), 0,
        false);
  }
  auto At = [&](uint64_t Offset) {
    TrelkValueRef Index = i64(Offset);
    return trelk_GetElementAddress(B, type(KindI8), Out, &Index, 1);
  };
  // The three copies lie end to end, 20 + 6 + 1 = 27 bytes. If two allocas overlapped, a later
  // fill would show up in the bytes of the earlier one.
  trelk_Memcpy(B, At(0), Five, i64(20), 0, false);
  trelk_Memcpy(B, At(20), Shorts, i64(6), 0, false);
  trelk_Memcpy(B, At(26), Byte, i64(1), 0, false);
  // The requested 24 becomes 16, so the low four bits of the address have to be zero. They are
  // returned so that the host can check the address used at run time.
  Value *Misalignment =
      IRB.CreateAnd(IRB.CreatePtrToInt(trelk::unwrap(Shorts), ty(KindI64)), 15);
  trelk_Return(B, trelk::wrap(Misalignment));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<int64_t(uint8_t *, uint8_t *)>("fill");
  ASSERT_NE(Run, nullptr);
  GuardedBuffer Output, Input;
  Input.fillPattern(40);
  EXPECT_EQ(Run(Output.payload(), Input.payload() + 1), 0);
  EXPECT_TRUE(Output.untouchedOutside(0, 27));
  EXPECT_EQ(std::memcmp(Output.payload(), Input.payload() + 1, 20), 0);
  for (size_t K = 20; K != 26; ++K)
    EXPECT_EQ(Output.payload()[K], 0xB1) << K;
  EXPECT_EQ(Output.payload()[26], 0xC1);
}

//===----------------------------------------------------------------------===//
// Element addresses, aggregates and what every builder shares.
//===----------------------------------------------------------------------===//

using AddressTest = MemoryTest;

// Host counterpart of the Record type built in the test. With usual 64-bit alignment the members
// start at 0, 4, 8 and 16 and the size is 40, so padding after A is part of what is compared.
struct HostRecord {
  int8_t A;
  int32_t B;
  int64_t C;
  double D[3];
};

TEST_F(AddressTest, ElementAddressesMatchTheHostLayout) {
  TrelkTypeRef Record = trelk_CreateStruct(Mod, "Record", 0);
  TrelkStructBodyBuilderRef SB = trelk_BeginStructBody(Mod, Record, 0);
  trelk_AddStructMember(SB, type(KindI8), "a", 0);
  trelk_AddStructMember(SB, type(KindI32), "b", 0);
  trelk_AddStructMember(SB, type(KindI64), "c", 0);
  trelk_AddStructMember(SB, trelk_NewArrayType(type(KindDouble), 3), "d", 0);
  trelk_EndStructBody(SB, false);

  Function *F = declare("element", KindPtr, {KindPtr, KindI64, KindI32});
  TrelkFunctionBodyBuilderRef B = begin(F);
  // The first index steps over whole records, the 3 selects the array member, and the last steps
  // over doubles. LLVM requires a struct member index to be a constant i32, which is why the
  // middle one is not an argument.
  TrelkValueRef Indices[] = {trelk_LoadArgument(B, 1), i32(3),
                             trelk_LoadArgument(B, 2)};
  Value *Address = trelk::unwrap(
      trelk_GetElementAddress(B, Record, trelk_LoadArgument(B, 0), Indices, 3));
  trelk_Return(B, trelk::wrap(Address));
  // Constant operands fold and insert nothing.
  TrelkValueRef ConstantIndices[] = {i64(2), i32(1)};
  Value *Folded = trelk::unwrap(trelk_GetElementAddress(
      B, Record, trelk_ConstantZero(type(KindPtr)), ConstantIndices, 2));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  auto *GEP = dyn_cast<GetElementPtrInst>(Address);
  ASSERT_NE(GEP, nullptr);
  // Without inbounds or no-wrap flags the result is defined for addresses outside an object as
  // well, which the negative indices below depend on.
  EXPECT_EQ(GEP->getNoWrapFlags(), GEPNoWrapFlags::none());
  EXPECT_EQ(GEP->getSourceElementType(), trelk::unwrap(Record));
  EXPECT_FALSE(GEP->hasName());
  EXPECT_TRUE(isa<Constant>(Folded));
  // The address computation and the return. The folded address was built after the return, where
  // an added instruction would have made the block invalid.
  EXPECT_EQ(F->getEntryBlock().size(), 2u);

  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<uintptr_t(uintptr_t, int64_t, int32_t)>("element");
  ASSERT_NE(Run, nullptr);
  // Plain address arithmetic, also outside any object.
  const uintptr_t Base = 0x10000;
  for (int64_t I : {0, 1, 5, -2, 1000})
    for (int32_t J : {0, 2, 4, -1})
      EXPECT_EQ(Run(Base, I, J), Base + uintptr_t(I) * sizeof(HostRecord) +
                                     offsetof(HostRecord, D) +
                                     uintptr_t(int64_t(J)) * sizeof(double))
          << "i = " << I << ", j = " << J;
}

TEST_F(AddressTest, AggregateElements) {
  Type *I16 = ty(KindI16), *I64 = ty(KindI64);
  auto *Pair = StructType::get(context(), {I64, I16, I64});
  Function *F = declare("pair", KindI64, {KindI64, KindI64});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  TrelkValueRef S = trelk_UndefValue(trelk::wrap(Pair));
  // The members are filled in the order 2, 0, 1, so a builder that ignored the index would mix up
  // the arguments.
  S = trelk_InsertIntoAggregate(B, S, trelk_LoadArgument(B, 0), 2);
  S = trelk_InsertIntoAggregate(B, S, trelk_LoadArgument(B, 1), 0);
  S = trelk_InsertIntoAggregate(B, S, trelk_ConstantUInt(trelk::wrap(I16), 7),
                                1);
  auto *Insert = dyn_cast<InsertValueInst>(trelk::unwrap(S));
  ASSERT_NE(Insert, nullptr);
  // S now names the last insertion, the one at index 1.
  EXPECT_EQ(Insert->getIndices(), ArrayRef<unsigned>({1}));
  Value *A = trelk::unwrap(trelk_ExtractFromAggregate(B, S, 2));
  Value *Bv = trelk::unwrap(trelk_ExtractFromAggregate(B, S, 0));
  Value *C =
      IRB.CreateZExt(trelk::unwrap(trelk_ExtractFromAggregate(B, S, 1)), I64);
  ASSERT_TRUE(isa<ExtractValueInst>(A));
  EXPECT_EQ(cast<ExtractValueInst>(A)->getIndices(), ArrayRef<unsigned>({2}));
  // 1000 * a - b + c
  trelk_Return(
      B, trelk::wrap(IRB.CreateAdd(
             IRB.CreateSub(IRB.CreateMul(A, IRB.getInt64(1000)), Bv), C)));
  // On constants both fold.
  Constant *Folded = cast<Constant>(trelk::unwrap(trelk_ExtractFromAggregate(
      B,
      trelk_InsertIntoAggregate(B, trelk_ConstantZero(trelk::wrap(Pair)),
                                trelk::wrap(IRB.getInt64(41)), 2),
      2)));
  // An equal address shows that the constant went through both calls without an instruction, which
  // matters here because the block already ends in a return.
  EXPECT_EQ(Folded, IRB.getInt64(41));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<int64_t(int64_t, int64_t)>("pair");
  ASSERT_NE(Run, nullptr);
  for (int64_t X : {0, 3, -5})
    for (int64_t Y : {0, 11, -100})
      EXPECT_EQ(Run(X, Y), 1000 * X - Y + 7) << X << ", " << Y;
}

// Every memory builder attaches the builder's current location.
TEST_F(AddressTest, BuildersAttachTheCurrentLocation) {
  Function *F = declare("located", KindVoid, {KindPtr, KindPtr, KindI64});
  DISubprogram *SP = test::attachSubprogram(*F);
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  IRB.SetCurrentDebugLocation(DILocation::get(context(), 12, 0, SP));
  TrelkValueRef P = trelk_LoadArgument(B, 0), Q = trelk_LoadArgument(B, 1),
                N = trelk_LoadArgument(B, 2);
  TrelkValueRef Byte = trelk_ConstantUInt(type(KindI8), 1);
  // 40 * 32 = 1280 bits, so storing a zero of this type takes the memset path, and that path's
  // location is checked too.
  TrelkTypeRef Big = trelk_NewArrayType(type(KindI32), 40);
  TrelkValueRef V =
      trelk_Load(B, type(KindI64), P, 0, false, false, true, false);
  // The inserted value comes from a load; with a constant the insertion would fold and there would
  // be no instruction to carry a location.
  TrelkValueRef Agg = trelk_InsertIntoAggregate(
      B, trelk_UndefValue(trelk::wrap(StructType::get(ty(KindI64)))), V, 0);
  Value *Built[] = {
      trelk::unwrap(V),
      trelk::unwrap(trelk_Store(B, Q, V, 0, false)),
      trelk::unwrap(trelk_Store(B, Q, trelk_ConstantZero(Big), 0, false)),
      trelk::unwrap(trelk_Memset(B, P, Byte, N, 0, false)),
      trelk::unwrap(trelk_Memcpy(B, P, Q, N, 0, false)),
      trelk::unwrap(trelk_Memmove(B, P, Q, N, 0, false)),
      trelk::unwrap(trelk_GetElementAddress(B, type(KindI8), P, &N, 1)),
      trelk::unwrap(trelk_Alloca(B, type(KindI8), N, 0, false)),
      trelk::unwrap(Agg),
      trelk::unwrap(trelk_ExtractFromAggregate(B, Agg, 0)),
  };
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");
  for (size_t I = 0; I != std::size(Built); ++I) {
    auto *Inst = dyn_cast<Instruction>(Built[I]);
    // Fails if a builder returned a constant or an argument in place of an instruction.
    ASSERT_NE(Inst, nullptr) << I;
    EXPECT_EQ(Inst->getDebugLoc().getLine(), 12u) << I;
    EXPECT_FALSE(Inst->hasName()) << I;
  }
}

TEST_F(AddressTest, AlignmentsRoundDownToAPowerOfTwo) {
  // The expected value is the largest power of two not above the request, since LLVM cannot
  // represent other alignments: 100 gives 64 and 24 gives 16. Rounding up would promise more than
  // the caller did.
  const std::pair<uint32_t, uint64_t> Cases[] = {
      {1, 1}, {3, 2}, {12, 8}, {16, 16}, {24, 16}, {100, 64}, {4096, 4096}};
  Function *F = declare("aligned", KindVoid, {KindPtr, KindPtr});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkValueRef P = trelk_LoadArgument(B, 0), Q = trelk_LoadArgument(B, 1);
  for (auto [Requested, Expected] : Cases) {
    SCOPED_TRACE(Requested);
    auto *L = trelk::unwrap<LoadInst>(
        trelk_Load(B, type(KindI32), P, Requested, false, false, false, false));
    auto *S = trelk::unwrap<StoreInst>(
        trelk_Store(B, Q, trelk::wrap(L), Requested, false));
    auto *Set = trelk::unwrap<MemSetInst>(trelk_Memset(
        B, P, trelk_ConstantUInt(type(KindI8), 0), i64(8), Requested, false));
    auto *Copy = trelk::unwrap<MemCpyInst>(
        trelk_Memcpy(B, P, Q, i64(8), Requested, false));
    auto *Move = trelk::unwrap<MemMoveInst>(
        trelk_Memmove(B, P, Q, i64(8), Requested, false));
    // At-entry placement keeps these allocas together at the top, although they are requested
    // between other instructions.
    auto *A = trelk::unwrap<AllocaInst>(
        trelk_Alloca(B, type(KindI64), nullptr, Requested, true));
    EXPECT_EQ(L->getAlign().value(), Expected);
    EXPECT_EQ(S->getAlign().value(), Expected);
    EXPECT_EQ(Set->getDestAlign(), MaybeAlign(Expected));
    EXPECT_EQ(Copy->getDestAlign(), MaybeAlign(Expected));
    EXPECT_EQ(Copy->getSourceAlign(), MaybeAlign(Expected));
    EXPECT_EQ(Move->getDestAlign(), MaybeAlign(Expected));
    EXPECT_EQ(Move->getSourceAlign(), MaybeAlign(Expected));
    EXPECT_EQ(A->getAlign().value(), Expected);
  }
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

} // namespace
