//===- types_test.cpp - Types and struct layouts -------------------------===//

#include "builder/c_api_wrapping.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <functional>

using namespace llvm;
using namespace trelk;

namespace {

// Builds types through the C interface and compares them with LLVM's own type objects, with the
// metadata recorded for structures, and with sizes and alignments that clang computed. The fixture
// gives each test a fresh context and module, and the helpers read from those two. LLVM keeps one
// object per distinct type in a context, so pointer equality is enough for types without a name.
// The layout test walks LayoutRows beside a table of constants parsed from IR, pairing them by
// position, so the two must keep the same order and length.
class TypesTest : public testing::Test {
protected:
  void SetUp() override {
    // The context comes first because the module is created inside it.
    Context = trelk_CreateContext();
    Module = trelk_BeginModule(Context, "types");
  }
  // No separate call is made for Module here, whereas LayoutsAgreeWithClang destroys the modules
  // it begins itself.
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return *trelk::unwrap(Context); }
  llvm::Module &module() { return *trelk::unwrap(Module); }
  TrelkTypeRef builtin(int Kind) { return trelk_GetBuiltinType(Context, Kind); }

  // The operands of "zraa." + Name as (width, value) pairs.
  std::vector<std::pair<unsigned, uint64_t>> zraaEntries(StringRef Name) {
    std::vector<std::pair<unsigned, uint64_t>> Entries;
    // The lookup does not create the node. A missing name gives an empty list, which then shows up
    // as a mismatch in the caller's comparison.
    NamedMDNode *Node = module().getNamedMetadata(("zraa." + Name).str());
    if (!Node)
      return Entries;
    for (MDNode *Entry : Node->operands()) {
      EXPECT_EQ(Entry->getNumOperands(), 1u);
      EXPECT_TRUE(Entry->isUniqued());
      // The width is kept beside the value because it tells entries apart: the structure's own
      // flag is one bit wide, a member's kind two bits.
      auto *C = mdconst::extract<ConstantInt>(Entry->getOperand(0));
      Entries.emplace_back(C->getBitWidth(), C->getZExtValue());
    }
    return Entries;
  }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef Module = nullptr;
};

TEST_F(TypesTest, BuiltinKinds) {
  // Indexed by kind number, so the order is part of the check. Kinds 5 to 8 and 9 to 12 name the
  // same four integer types, since LLVM integers carry no sign.
  const char *Expected[] = {"void",     "i1",   "i8",  "i16",   "i32",
                            "i8",       "i16",  "i32", "i64",   "i8",
                            "i16",      "i32",  "i64", "float", "double",
                            "metadata", "half", "ptr", "i128"};
  for (int Kind = 0; Kind <= 18; ++Kind) {
    std::string Text;
    // The temporary stream is gone at the end of the statement, so Text is complete before it is
    // compared.
    raw_string_ostream(Text) << *trelk::unwrap(builtin(Kind));
    EXPECT_EQ(Text, Expected[Kind]) << Kind;
  }
}

TEST_F(TypesTest, DerivedTypes) {
  Type *I32 = trelk::unwrap(builtin(11));
  // Pointers are opaque: the pointee type double leaves no trace in the result, which is the plain
  // pointer of address space 0.
  EXPECT_EQ(trelk::unwrap(trelk_NewPointerType(builtin(14))),
            PointerType::get(context(), 0));
  EXPECT_EQ(trelk::unwrap(trelk_NewVectorType(builtin(11), 4)),
            FixedVectorType::get(I32, 4));
  TrelkTypeRef Array = trelk_NewArrayType(builtin(11), 7);
  EXPECT_EQ(trelk::unwrap(Array), ArrayType::get(I32, 7));
  EXPECT_EQ(trelk_GetArrayElementType(Array), builtin(11));
  EXPECT_EQ(trelk_GetArrayElementCount(Array), 7u);

  TrelkTypeRef Params[] = {builtin(11), builtin(17)};
  auto *FT = cast<FunctionType>(
      trelk::unwrap(trelk_NewFunctionType(builtin(14), Params, 2)));
  EXPECT_FALSE(FT->isVarArg());
  EXPECT_EQ(FT->getReturnType(), Type::getDoubleTy(context()));
  EXPECT_EQ(FT->getNumParams(), 2u);
  EXPECT_EQ(FT->getParamType(1), PointerType::get(context(), 0));
  // A null parameter array is accepted together with a count of 0.
  EXPECT_EQ(trelk::unwrap(trelk_NewFunctionType(builtin(0), nullptr, 0)),
            FunctionType::get(Type::getVoidTy(context()), false));

  auto *Pair = cast<StructType>(
      trelk::unwrap(trelk_CreatePairType(builtin(11), builtin(2))));
  EXPECT_TRUE(Pair->isLiteral());
  EXPECT_TRUE(Pair->isPacked());
  // Packed, i32 and i8 take 4 + 1 = 5 bytes; with padding to the alignment of i32 it would be 8.
  EXPECT_EQ(trelk_TypeAllocSize(Module, trelk::wrap(Pair)), 5u);

  EXPECT_TRUE(trelk_IsVectorType(trelk_NewVectorType(builtin(13), 8)));
  // A vector whose length is scaled at run time counts as a vector too, while an array of the same
  // kind of elements does not.
  EXPECT_TRUE(trelk_IsVectorType(
      trelk::wrap(ScalableVectorType::get(Type::getFloatTy(context()), 4))));
  EXPECT_FALSE(trelk_IsVectorType(Array));
  Constant *Zero = Constant::getNullValue(trelk::unwrap(Array));
  EXPECT_EQ(trelk_GetTypeOfValue(trelk::wrap(Zero)), Array);
}

TEST_F(TypesTest, StructsRecordTheirAliasKinds) {
  TrelkTypeRef S = trelk_CreateStruct(Module, "Point", 1);
  auto *Struct = cast<StructType>(trelk::unwrap(S));
  // The structure has a name but no body yet; it stays opaque until the body builder is ended.
  EXPECT_TRUE(Struct->isOpaque());
  EXPECT_EQ(Struct->getName(), "Point");
  TrelkStructBodyBuilderRef B = trelk_BeginStructBody(Module, S, 0);
  trelk_AddStructMember(B, builtin(2), "x", 3);
  trelk_AddStructMember(B, builtin(3), "y", 0);
  trelk_AddStructMember(B, builtin(17), "next", 2);
  trelk_EndStructBody(B, false);

  EXPECT_FALSE(Struct->isOpaque());
  EXPECT_FALSE(Struct->isPacked());
  ASSERT_EQ(Struct->getNumElements(), 3u);
  EXPECT_EQ(Struct->getElementType(2), PointerType::get(context(), 0));
  using Entries = std::vector<std::pair<unsigned, uint64_t>>;
  // Entries follow the order of the calls. The 1 given to trelk_CreateStruct becomes the one-bit
  // entry, then the members' last arguments 3, 0 and 2 become two-bit entries.
  EXPECT_EQ(zraaEntries("Point"), (Entries{{1, 1}, {2, 3}, {2, 0}, {2, 2}}));
}

TEST_F(TypesTest, StructNamesAreMadeUnique) {
  auto *First =
      cast<StructType>(trelk::unwrap(trelk_CreateStruct(Module, "S", 0)));
  auto *Second =
      cast<StructType>(trelk::unwrap(trelk_CreateStruct(Module, "S", 1)));
  EXPECT_NE(First, Second);
  // LLVM renames the second structure because names are unique within a context. Its entries must
  // be filed under the new name, or both flags would end up in the list of "S".
  EXPECT_NE(Second->getName(), "S");
  using Entries = std::vector<std::pair<unsigned, uint64_t>>;
  EXPECT_EQ(zraaEntries("S"), (Entries{{1, 0}}));
  EXPECT_EQ(zraaEntries(Second->getName()), (Entries{{1, 1}}));

  // Unnamed structures share "zraa.", each adding its own entries.
  TrelkTypeRef A = trelk_CreateStruct(Module, nullptr, 0);
  TrelkTypeRef B = trelk_CreateStruct(Module, "", 1);
  TrelkStructBodyBuilderRef Builder = trelk_BeginStructBody(Module, A, 0);
  trelk_AddStructMember(Builder, builtin(11), "a", 1);
  trelk_EndStructBody(Builder, true);
  // The order is that of the calls, not of the structures: the flags of A and B from their
  // creation, then the member added to A afterwards.
  EXPECT_EQ(zraaEntries(""), (Entries{{1, 0}, {1, 1}, {2, 1}}));
  EXPECT_TRUE(cast<StructType>(trelk::unwrap(A))->isPacked());
  EXPECT_TRUE(cast<StructType>(trelk::unwrap(B))->isOpaque());
}

TEST_F(TypesTest, EmptyStructIsSizedAndZeroBytes) {
  TrelkTypeRef S = trelk_CreateStruct(Module, "Empty", 0);
  // Ending a body without members still matters: an opaque structure is not sized, one with an
  // empty body is.
  trelk_EndStructBody(trelk_BeginStructBody(Module, S, 0), false);
  EXPECT_TRUE(trelk::unwrap(S)->isSized());
  EXPECT_EQ(trelk_TypeAllocSize(Module, S), 0u);
}

TEST_F(TypesTest, DumpTypePrintsOnStandardError) {
  // Capturing has to start before the dump. The expected text also fixes that no newline follows
  // the type.
  testing::internal::CaptureStderr();
  trelk_DumpType(trelk_NewVectorType(builtin(13), 4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "<4 x float>");
}

TEST_F(TypesTest, ScalableAllocSizeIsFatal) {
  // The threadsafe style runs the test again from the start in a new process instead of continuing
  // in a forked copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The size of such a vector is a multiple of a factor known only at run time, so it has no fixed
  // number of bytes to return.
  TrelkTypeRef Scalable =
      trelk::wrap(ScalableVectorType::get(Type::getInt32Ty(context()), 4));
  EXPECT_DEATH(trelk_TypeAllocSize(Module, Scalable),
               "Cannot implicitly convert a scalable size to a fixed-width "
               "size");
}

// One row per C type of type_layout_reference.c, in its order: how to build
// the same type through the interface.
using TypeMaker = std::function<TrelkTypeRef(TrelkContextRef, TrelkModuleRef)>;

// Makes a named structure with the members in the given order, unnamed and with alias kind 0. The
// context outlives the per-target modules, so a name used again for the next target is made
// unique; the layout does not depend on it.
TrelkTypeRef structOf(TrelkModuleRef M, const char *Name,
                      std::initializer_list<TrelkTypeRef> Members,
                      bool Packed) {
  TrelkTypeRef S = trelk_CreateStruct(M, Name, 0);
  TrelkStructBodyBuilderRef B = trelk_BeginStructBody(M, S, 0);
  for (TrelkTypeRef Member : Members)
    trelk_AddStructMember(B, Member, "", 0);
  trelk_EndStructBody(B, Packed);
  return S;
}

// The names are more than labels: LayoutsAgreeWithClang compares them to find its special cases.
// _Bool is built from kind 2, an i8, because it occupies a whole byte in memory.
const std::pair<const char *, TypeMaker> LayoutRows[] = {
    {"_Bool", [](TrelkContextRef C,
                 TrelkModuleRef) { return trelk_GetBuiltinType(C, 2); }},
    {"char", [](TrelkContextRef C,
                TrelkModuleRef) { return trelk_GetBuiltinType(C, 9); }},
    {"short", [](TrelkContextRef C,
                 TrelkModuleRef) { return trelk_GetBuiltinType(C, 10); }},
    {"int", [](TrelkContextRef C,
               TrelkModuleRef) { return trelk_GetBuiltinType(C, 11); }},
    {"long long", [](TrelkContextRef C,
                     TrelkModuleRef) { return trelk_GetBuiltinType(C, 12); }},
    {"float", [](TrelkContextRef C,
                 TrelkModuleRef) { return trelk_GetBuiltinType(C, 13); }},
    {"double", [](TrelkContextRef C,
                  TrelkModuleRef) { return trelk_GetBuiltinType(C, 14); }},
    {"void *", [](TrelkContextRef C,
                  TrelkModuleRef) { return trelk_GetBuiltinType(C, 17); }},
    {"__int128", [](TrelkContextRef C,
                    TrelkModuleRef) { return trelk_GetBuiltinType(C, 18); }},
    {"_Float16", [](TrelkContextRef C,
                    TrelkModuleRef) { return trelk_GetBuiltinType(C, 16); }},
    {"float x 4",
     [](TrelkContextRef C, TrelkModuleRef) {
       return trelk_NewVectorType(trelk_GetBuiltinType(C, 13), 4);
     }},
    {"int x 8",
     [](TrelkContextRef C, TrelkModuleRef) {
       return trelk_NewVectorType(trelk_GetBuiltinType(C, 11), 8);
     }},
    {"int[3]",
     [](TrelkContextRef C, TrelkModuleRef) {
       return trelk_NewArrayType(trelk_GetBuiltinType(C, 11), 3);
     }},
    {"struct Mixed",
     [](TrelkContextRef C, TrelkModuleRef M) {
       // With i64 aligned to 8, the members sit at offsets 0, 2 and 8 and the size is 16; a target
       // that aligns i64 to 4 gives 0, 2, 4 and 12.
       return structOf(M, "Mixed",
                       {trelk_GetBuiltinType(C, 9), trelk_GetBuiltinType(C, 10),
                        trelk_GetBuiltinType(C, 12)},
                       false);
     }},
    {"struct Pair",
     [](TrelkContextRef C, TrelkModuleRef) {
       return trelk_CreatePairType(trelk_GetBuiltinType(C, 11),
                                   trelk_GetBuiltinType(C, 9));
     }},
    {"struct Tail",
     [](TrelkContextRef C, TrelkModuleRef M) {
       // The size includes tail padding: 8 + 1 bytes round up to 16 where double is aligned to 8.
       return structOf(
           M, "Tail", {trelk_GetBuiltinType(C, 14), trelk_GetBuiltinType(C, 9)},
           false);
     }},
    {"struct Empty",
     [](TrelkContextRef, TrelkModuleRef M) {
       return structOf(M, "Empty", {}, false);
     }},
};

TEST_F(TypesTest, LayoutsAgreeWithClang) {
  for (const char *Triple :
       {"x86_64-unknown-linux-gnu", "i686-unknown-linux-gnu",
        "i686-pc-windows-msvc", "aarch64-unknown-linux-gnu",
        "wasm32-unknown-unknown"}) {
    SCOPED_TRACE(Triple);
    // The reference is parsed into its own context, so just numbers and the data layout cross over
    // to the types under test. Declared before Reference, the context is destroyed after the
    // module that uses it.
    LLVMContext ReferenceContext;
    SMDiagnostic Err;
    std::string Path =
        std::string(TRELK_LAYOUT_DIR) + "/layout-" + Triple + ".ll";
    std::unique_ptr<llvm::Module> Reference =
        parseIRFile(Path, Err, ReferenceContext);
    ASSERT_TRUE(Reference) << Path;
    auto *Table = cast<ConstantDataArray>(
        Reference->getGlobalVariable("layout")->getInitializer());
    // Two numbers per row, so 17 rows need 34 elements. This check keeps the indexing below in
    // range.
    ASSERT_EQ(Table->getNumElements(), 2 * std::size(LayoutRows));

    TrelkModuleRef M = trelk_BeginModule(Context, Triple);
    // Both sides must answer for the same target, so the layout is copied before any size is
    // queried.
    trelk::unwrap(M)->setDataLayout(Reference->getDataLayout());
    for (size_t Row = 0; Row < std::size(LayoutRows); ++Row) {
      // Size and alignment alternate: row 3, int, reads elements 6 and 7.
      uint64_t Size = Table->getElementAsInteger(2 * Row);
      uint64_t Align = Table->getElementAsInteger(2 * Row + 1);
      if (Size == 0 && Align == 0)
        continue; // the target has no such C type
      StringRef Name = LayoutRows[Row].first;
      // Microsoft's C gives an empty structure a size; in IR it has none.
      if (Name == "struct Empty" && Size != 0)
        continue;
      TrelkTypeRef Ty = LayoutRows[Row].second(Context, M);
      EXPECT_EQ(trelk_TypeAllocSize(M, Ty), Size) << Name.str();
      // The C ABI may align vectors wider than 16 bytes less than IR does.
      if (Name != "int x 8" || Align == Size) {
        // For "int x 8" this is reached just where the reference alignment equals the size of 32
        // bytes.
        EXPECT_EQ(trelk_TypeAlignment(M, Ty), Align) << Name.str();
      }
    }
    trelk_DestroyModule(M);
  }
}

} // namespace
