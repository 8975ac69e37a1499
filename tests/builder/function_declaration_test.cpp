//===- function_declaration_test.cpp - Declarations and attributes -------===//

#include "builder/c_api_wrapping.h"
#include "builder/context.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/TargetParser/Host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// Checks the C interface that builds function declarations and the calls that later decorate,
// find, rename or copy them. The fixture opens a context and a module per test; its helpers take
// the declaration builder from begin, through the parameters, to end and hand back the LLVM
// function. Tests then compare its attributes and metadata with values built directly in LLVM, and
// many run the verifier on the module as well. The last test compiles a finished function and
// calls it, so that the host compiler's own calling sequence becomes the reference.
enum BuiltinKind : int32_t {
  Void = 0,
  I8 = 9,
  I16 = 10,
  I32 = 11,
  I64 = 12,
  Double = 14,
  Ptr = 17,
  I128 = 18,
};

// Describes one argument for declare(). The defaults stand for a plain parameter: unnamed, no
// alias claim, no extension, no special passing. Pointee is passed on when it is set, and the rows
// with Passing 1 or 2 fill it because byval and sret carry a type.
struct Param {
  int32_t Type;
  const char *Name = "";
  bool NoAlias = false;
  // 1 gives signext and 2 gives zeroext; the rows below expect no attribute for 0 or 3.
  uint32_t Extension = 0;
  // 1 is byval, 2 sret, 3 inreg and 4 nonnull without capture; the rows below expect nothing for 0
  // or 5.
  uint32_t Passing = 0;
  TrelkTypeRef Pointee = nullptr;
};

// googletest constructs a new fixture for each test, so functions and metadata do not carry over.
// LLVM uniques types, constants and plain metadata tuples per context, which is why the tests can
// compare them by pointer with EXPECT_EQ.
class DeclarationTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    M = trelk_BeginModule(Context, "declarations");
  }
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return *trelk::unwrap(Context); }
  Module &module() { return *trelk::unwrap(M); }
  TrelkTypeRef type(int32_t Kind) {
    return trelk_GetBuiltinType(Context, Kind);
  }

  // A module with the triple and the data layout of a target machine for it.
  TrelkModuleRef moduleFor(const std::string &TripleName) {
    // The triple doubles as the module's name.
    TrelkModuleRef Ref = trelk_BeginModule(Context, TripleName.c_str());
    // Normalising puts the components in their canonical places. "i686-linux-android" has no
    // vendor, so without this step "linux" would be read in the vendor position and the Android
    // environment would be missed.
    Triple TT(Triple::normalize(TripleName));
    std::string Error;
    const Target *T = TargetRegistry::lookupTarget(TT, Error);
    // ASSERT macros need a function returning void, so the failure is recorded with ADD_FAILURE.
    // The caller still gets a module, but one without triple or data layout.
    if (!T) {
      ADD_FAILURE() << TripleName << ": " << Error;
      return Ref;
    }
    // Empty CPU and feature strings select the target's defaults. The machine is needed just for
    // its data layout and is freed on return.
    std::unique_ptr<TargetMachine> TM(
        T->createTargetMachine(TT, "", "", TargetOptions(), std::nullopt));
    trelk::unwrap(Ref)->setTargetTriple(TT);
    // Must be in place before parameters with a pointee are added: the dereferenceable sizes
    // expected below differ between targets for the same structure.
    trelk::unwrap(Ref)->setDataLayout(TM->createDataLayout());
    return Ref;
  }

  // Runs the builder in its fixed order: begin, parameters from left to right, optional index,
  // end. The function exists for the caller once trelk_EndFunction has returned it.
  Function *declare(TrelkModuleRef In, int32_t Ret, const char *Name,
                    std::initializer_list<Param> Params, int64_t Index = -1) {
    TrelkFunctionDeclarationBuilderRef B =
        trelk_BeginFunction(In, type(Ret), 1, Name);
    for (const Param &P : Params) {
      trelk_AddFunctionParameter(B, type(P.Type), P.Name, P.NoAlias,
                                 P.Extension, P.Passing);
      // The pointee goes to whichever parameter was added last, so this call has to come before
      // the next trelk_AddFunctionParameter.
      if (P.Pointee)
        trelk_AddPointeeTypeToLastParameter(B, P.Pointee);
    }
    // -1 means "no index" here, the same value trelk_GetMetaIndex answers when there is none, so
    // the metadata call is left out entirely.
    if (Index != -1)
      trelk_AddInt64MetadataToFunction(B, Index);
    return trelk::unwrap<Function>(trelk_EndFunction(B));
  }
  Function *declare(int32_t Ret, const char *Name,
                    std::initializer_list<Param> Params = {}) {
    return declare(M, Ret, Name, Params);
  }

  // A named structure of the given built-in member kinds.
  TrelkTypeRef structType(TrelkModuleRef In, const char *Name,
                          std::initializer_list<int32_t> Members) {
    // The body is filled in by a builder of its own, and members keep their natural alignment:
    // {I64, I32} takes 16 bytes on x86-64, tail padding included, as the passing test expects.
    TrelkTypeRef S = trelk_CreateStruct(In, Name, 0);
    TrelkStructBodyBuilderRef B = trelk_BeginStructBody(In, S, 0);
    for (int32_t Kind : Members)
      trelk_AddStructMember(B, type(Kind), "", 0);
    trelk_EndStructBody(B, false);
    return S;
  }

  // Turns a declaration into the smallest valid definition. A void function needs a bare return;
  // for other types the null value serves, such as a null pointer for Ptr.
  static void addBody(Function &F) {
    IRBuilder<> B(BasicBlock::Create(F.getContext(), "", &F));
    if (F.getReturnType()->isVoidTy())
      B.CreateRetVoid();
    else
      B.CreateRet(Constant::getNullValue(F.getReturnType()));
  }

  // Yields the context's unique true or false constant, so a metadata operand can be matched
  // against it by pointer.
  ConstantInt *i1(bool Value) { return ConstantInt::getBool(context(), Value); }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef M = nullptr;
};

// The operand of a value-metadata entry.
Constant *constantOf(const MDOperand &Op) {
  // Null operands and operands that are not constants, such as strings, give a null result. A
  // malformed entry therefore shows up as a failed comparison instead of a failed cast.
  auto *C = dyn_cast_or_null<ConstantAsMetadata>(Op.get());
  return C ? C->getValue() : nullptr;
}

// Comparing the printed form makes a mismatch readable in the test log.
std::string attrs(AttributeSet S) { return S.getAsString(); }
// Goes through an AttributeSet, which orders the attributes itself, so the order in which a row
// adds its expectations has no effect.
std::string attrs(LLVMContext &C, const AttrBuilder &B) {
  return AttributeSet::get(C, B).getAsString();
}

//===-- Declarations ------------------------------------------------------===//

TEST_F(DeclarationTest, NoParameters) {
  Function *F = declare(Void, "f");
  EXPECT_EQ(F->getName(), "f");
  EXPECT_TRUE(F->isDeclaration());
  EXPECT_TRUE(F->hasExternalLinkage());
  EXPECT_EQ(F->getCallingConv(), CallingConv::C);
  EXPECT_FALSE(F->isVarArg());
  EXPECT_EQ(F->getFunctionType(), FunctionType::get(Type::getVoidTy(context()),
                                                    /*isVarArg=*/false));
  // The alias list is attached even without parameters, as an empty tuple, whereas the range and
  // index attachments are absent when nothing was recorded for them.
  auto *NoAlias = dyn_cast_or_null<MDTuple>(F->getMetadata("zraa."));
  ASSERT_NE(NoAlias, nullptr);
  EXPECT_EQ(NoAlias->getNumOperands(), 0u);
  EXPECT_EQ(F->getMetadata("movra.trelk.function.assumption"), nullptr);
  EXPECT_EQ(F->getMetadata("trelk.index.meta"), nullptr);
  // The fixture gives M no triple, so the unwind-table attribute checked in the Android test must
  // not appear here either.
  EXPECT_FALSE(F->getAttributes().hasFnAttrs());
  EXPECT_EQ(trelk_GetFunctionTypeParameterCount(
                trelk_GetFunctionType(trelk::wrap(F))),
            0u);
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(DeclarationTest, ParameterNamesTypesAndConvention) {
  Function *F = declare(Double, "", {{I32, "a"}, {Ptr, ""}, {I128, "c"}});
  // An empty name leaves the function unnamed, which lets tests declare many functions in one
  // module without name clashes.
  EXPECT_FALSE(F->hasName());
  EXPECT_EQ(F->getCallingConv(), CallingConv::C);
  EXPECT_EQ(F->getReturnType(), Type::getDoubleTy(context()));
  EXPECT_EQ(trelk_GetFunctionTypeParameterCount(
                trelk_GetFunctionType(trelk::wrap(F))),
            3u);
  ASSERT_EQ(F->arg_size(), 3u);
  EXPECT_EQ(F->getArg(0)->getName(), "a");
  EXPECT_FALSE(F->getArg(1)->hasName());
  EXPECT_EQ(F->getArg(2)->getName(), "c");
  EXPECT_EQ(F->getArg(0)->getType(), Type::getInt32Ty(context()));
  EXPECT_TRUE(F->getArg(1)->getType()->isPointerTy());
  EXPECT_EQ(F->getArg(2)->getType(), Type::getInt128Ty(context()));
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(DeclarationTest, RangesGiveOneEntryPerParameter) {
  // Signedness 1 is signed; any other value unsigned.
  for (uint32_t Signedness : {1u, 0u, 2u}) {
    SCOPED_TRACE(Signedness);
    // The last argument marks -3 as signed, so it is sign-extended to the 32 bits of the type.
    Constant *Low = ConstantInt::get(Type::getInt32Ty(context()), -3, true);
    Constant *High = ConstantInt::get(Type::getInt32Ty(context()), 40);
    TrelkFunctionDeclarationBuilderRef B =
        trelk_BeginFunction(M, type(Void), 0, "");
    trelk_AddFunctionParameter(B, type(I64), "x", false, 0, 0);
    trelk_AddFunctionParameter(B, type(I32), "y", false, 0, 0);
    // Applies to "y", the most recently added parameter. After "z" had been added, the same call
    // would put the range in the third entry.
    trelk_AddIntRangeAssumptionToLastParameter(B, Signedness, trelk::wrap(Low),
                                               trelk::wrap(High));
    trelk_AddFunctionParameter(B, type(I8), "z", false, 0, 0);
    auto *F = trelk::unwrap<Function>(trelk_EndFunction(B));

    MDNode *Ranges = F->getMetadata("movra.trelk.function.assumption");
    ASSERT_NE(Ranges, nullptr);
    ASSERT_EQ(Ranges->getNumOperands(), 3u);
    auto *First = cast<MDTuple>(Ranges->getOperand(0));
    auto *Second = cast<MDTuple>(Ranges->getOperand(1));
    auto *Third = cast<MDTuple>(Ranges->getOperand(2));
    EXPECT_EQ(First->getNumOperands(), 0u);
    EXPECT_EQ(Third->getNumOperands(), 0u);
    ASSERT_EQ(Second->getNumOperands(), 3u);
    EXPECT_EQ(constantOf(Second->getOperand(0)), Low);
    EXPECT_EQ(constantOf(Second->getOperand(1)), High);
    // The third operand holds the signedness as an i1: true for 1, false for both 0 and 2.
    EXPECT_EQ(constantOf(Second->getOperand(2)), i1(Signedness == 1));
    // Ranges do not mark the arguments no-alias.
    MDNode *NoAlias = F->getMetadata("zraa.");
    // This list has one flag per parameter whether or not a range was given.
    ASSERT_EQ(NoAlias->getNumOperands(), 3u);
    for (const MDOperand &Op : NoAlias->operands())
      EXPECT_EQ(constantOf(Op), i1(false));
  }
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(DeclarationTest, NoAliasListCoversEveryArgument) {
  // "a" asks for no-alias although it is an integer, where LLVM does not allow the attribute. The
  // request is still recorded in the metadata list.
  Function *F = declare(Void, "f",
                        {{I32, "a", true},
                         {Ptr, "b", true},
                         {Ptr, "c", false},
                         {I64, "d", false},
                         {Ptr, "e", true}});
  MDNode *NoAlias = F->getMetadata("zraa.");
  ASSERT_NE(NoAlias, nullptr);
  const bool Flags[] = {true, true, false, false, true};
  // Differs from Flags just at index 0: the i32 keeps its flag in the list but gets no attribute,
  // while the pointers "b" and "e" get both.
  const bool Attribute[] = {false, true, false, false, true};
  ASSERT_EQ(NoAlias->getNumOperands(), std::size(Flags));
  for (unsigned I = 0; I < std::size(Flags); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(constantOf(NoAlias->getOperand(I)), i1(Flags[I]));
    EXPECT_EQ(F->getArg(I)->hasNoAliasAttr(), Attribute[I]);
  }
  EXPECT_EQ(test::verify(module()), "");
}

// Declares one function per row and compares the complete attribute set of its parameter, so a
// surplus attribute fails the test just as a missing one does.
TEST_F(DeclarationTest, PassingKindsAndExtensions) {
  TrelkModuleRef X64 = moduleFor("x86_64-pc-linux-gnu");
  TrelkModuleRef X86 = moduleFor("i686-pc-linux-gnu");
  // {i32, i32, i32} is 12 bytes everywhere, {i64, i32} only where i64 is
  // 4-byte aligned.
  TrelkTypeRef Three = structType(X64, "three", {I32, I32, I32});
  // On x86-64 the i64 is 8-byte aligned: 8 + 4 = 12 bytes are rounded up to 16.
  TrelkTypeRef Padded64 = structType(X64, "padded", {I64, I32});
  // On i686 the i64 is 4-byte aligned, so the same members stay at 12 bytes. Together the two
  // structures show that the size comes from the module's own data layout.
  TrelkTypeRef Padded32 = structType(X86, "padded", {I64, I32});
  TrelkTypeRef FP80 = trelk::wrap(Type::getX86_FP80Ty(context()));
  struct Row {
    TrelkModuleRef In;
    Param P;
    std::function<void(AttrBuilder &)> Expected;
  };
  // What byval and sret have in common: the pointer refers to a whole object of Size bytes, is not
  // null and is not captured.
  auto InMemory = [](AttrBuilder &B, uint64_t Size) {
    B.addDereferenceableAttr(Size);
    B.addAttribute(Attribute::NonNull);
    B.addCapturesAttr(CaptureInfo::none());
  };
  Type *ThreeTy = trelk::unwrap(Three);
  const Row Rows[] = {
      {X64,
       {Ptr, "byval", false, 0, 1, Three},
       [&](AttrBuilder &B) {
         B.addByValAttr(ThreeTy);
         InMemory(B, 12);
       }},
      {X64,
       {Ptr, "sret", false, 0, 2, Three},
       [&](AttrBuilder &B) {
         B.addStructRetAttr(ThreeTy);
         InMemory(B, 12);
       }},
      {X64,
       {Ptr, "padded", true, 0, 1, Padded64},
       [&](AttrBuilder &B) {
         B.addByValAttr(trelk::unwrap(Padded64));
         InMemory(B, 16);
         // A no-alias request is added to what the passing kind gives and replaces nothing.
         B.addAttribute(Attribute::NoAlias);
       }},
      {X86,
       {Ptr, "padded", false, 0, 1, Padded32},
       [&](AttrBuilder &B) {
         B.addByValAttr(trelk::unwrap(Padded32));
         InMemory(B, 12);
       }},
      // The allocation size, not the store size.
      {X64,
       {Ptr, "fp80", false, 0, 2, FP80},
       [&](AttrBuilder &B) {
         B.addStructRetAttr(trelk::unwrap(FP80));
         // x86_fp80 stores 10 bytes, but its 16-byte alignment on x86-64 makes the allocation 16.
         InMemory(B, 16);
       }},
      {X64,
       {I32, "inreg", false, 0, 3},
       [](AttrBuilder &B) { B.addAttribute(Attribute::InReg); }},
      {X64,
       {Ptr, "nonnull", false, 0, 4},
       [](AttrBuilder &B) {
         // The same as the in-memory kinds without a dereferenceable size, as there is no pointee
         // type to measure.
         B.addAttribute(Attribute::NonNull);
         B.addCapturesAttr(CaptureInfo::none());
       }},
      {X64, {Ptr, "other", false, 0, 5}, [](AttrBuilder &) {}},
      {X64,
       {I8, "signext", false, 1, 0},
       [](AttrBuilder &B) { B.addAttribute(Attribute::SExt); }},
      {X64,
       {I16, "zeroext", false, 2, 3},
       [](AttrBuilder &B) {
         // Extension and passing are independent settings: extension 2 with passing 3 yields
         // zeroext and inreg together.
         B.addAttribute(Attribute::ZExt);
         B.addAttribute(Attribute::InReg);
       }},
      {X64, {I8, "noext", false, 3, 0}, [](AttrBuilder &) {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.P.Name);
    Function *F = declare(R.In, Void, "", {R.P});
    AttrBuilder Expected(context());
    R.Expected(Expected);
    EXPECT_EQ(attrs(F->getAttributes().getParamAttrs(0)),
              attrs(context(), Expected));
    // Parameter settings must not spill over to the function or its return value.
    EXPECT_FALSE(F->getAttributes().hasFnAttrs());
    EXPECT_FALSE(F->getAttributes().getRetAttrs().hasAttributes());
  }
  EXPECT_EQ(test::verify(*trelk::unwrap(X64)), "");
  EXPECT_EQ(test::verify(*trelk::unwrap(X86)), "");
}

// The unwind-table kind follows the module's triple, so moduleFor() has to set it before the
// functions are declared.
TEST_F(DeclarationTest, AndroidDeclarationsUnwindSynchronously) {
  const std::pair<const char *, UWTableKind> Rows[] = {
      {"i686-linux-android", UWTableKind::Sync},
      {"aarch64-linux-android", UWTableKind::Sync},
      {"armv7-none-linux-androideabi", UWTableKind::Sync},
      {"x86_64-pc-linux-gnu", UWTableKind::None},
      {"x86_64-pc-windows-msvc", UWTableKind::None},
      {"x86_64-apple-macosx", UWTableKind::None},
  };
  for (auto [TripleName, Kind] : Rows) {
    SCOPED_TRACE(TripleName);
    TrelkModuleRef In = moduleFor(TripleName);
    Function *F = declare(In, Void, "f", {});
    // A second shape, with a result and a parameter, shows that the kind does not depend on the
    // signature.
    Function *G = declare(In, I32, "g", {{I32, "x"}});
    EXPECT_EQ(F->getUWTableKind(), Kind);
    EXPECT_EQ(G->getUWTableKind(), Kind);
    EXPECT_EQ(test::verify(*trelk::unwrap(In)), "");
    // F and G go away with their module, so the checks on them come first.
    trelk_DestroyModule(In);
  }
}

// Writes an index through the builder and reads it back through the query calls, including both
// ends of the 64-bit range.
TEST_F(DeclarationTest, IndexRoundTrips) {
  for (int64_t Index : {int64_t(0), int64_t(7), int64_t(-5), INT64_MIN,
                        INT64_MAX, int64_t(-1)}) {
    SCOPED_TRACE(Index);
    Function *F = declare(M, Void, "", {}, Index);
    TrelkValueRef Ref = trelk::wrap(F);
    // declare() makes no metadata call for -1. The queries then report a count of 0 and the index
    // -1, so that answer alone cannot tell a missing index from a stored -1.
    if (Index == -1) {
      EXPECT_EQ(F->getMetadata("trelk.index.meta"), nullptr);
      EXPECT_EQ(trelk_GetMetaCount(Ref), 0u);
      EXPECT_EQ(trelk_GetMetaIndex(Ref, 0), -1);
      continue;
    }
    MDNode *Node = F->getMetadata("trelk.index.meta");
    ASSERT_NE(Node, nullptr);
    ASSERT_EQ(Node->getNumOperands(), 1u);
    // The signed flag lets negative indices such as -5 become the matching i64 constant.
    EXPECT_EQ(constantOf(Node->getOperand(0)),
              ConstantInt::get(Type::getInt64Ty(context()), Index, true));
    EXPECT_EQ(trelk_GetMetaCount(Ref), 1u);
    EXPECT_EQ(trelk_GetMetaIndex(Ref, 0), Index);
    // Position 1 lies just past the single operand and answers -1 without failing.
    EXPECT_EQ(trelk_GetMetaIndex(Ref, 1), -1);
  }
  EXPECT_EQ(test::verify(module()), "");
}

// Attaches the metadata by hand, because the builder writes single i64 operands and the reader
// must also cope with other widths, null operands and strings.
TEST_F(DeclarationTest, IndexOperandsOfOtherWidths) {
  Function *F = declare(Void, "f");
  auto Int = [&](const APInt &V) {
    return ConstantAsMetadata::get(ConstantInt::get(context(), V));
  };
  Metadata *Ops[] = {
      Int(APInt(32, -7, true)),
      Int(APInt(8, 200)),
      Int(APInt(64, 5)),
      nullptr,
      // Only the low 64 bits of a wider operand count.
      Int((APInt(128, 1) << 100) | APInt(128, 0xFFFFFFFFFFFFFFFEull)),
      MDString::get(context(), "text"),
  };
  F->setMetadata("trelk.index.meta", MDTuple::get(context(), Ops));
  TrelkValueRef Ref = trelk::wrap(F);
  // Counts operands of any sort, including the null one and the string.
  EXPECT_EQ(trelk_GetMetaCount(Ref), 6u);
  EXPECT_EQ(trelk_GetMetaIndex(Ref, 0), -7);
  // 200 in 8 bits is 0xC8 with its top bit set, so sign extension gives 200 - 256 = -56.
  EXPECT_EQ(trelk_GetMetaIndex(Ref, 1), -56);
  EXPECT_EQ(trelk_GetMetaIndex(Ref, 2), 5);
  EXPECT_EQ(trelk_GetMetaIndex(Ref, 3), -1);
  // The bit at position 100 is dropped. The remaining low half, 0xFFFFFFFFFFFFFFFE, reads as -2
  // when signed.
  EXPECT_EQ(trelk_GetMetaIndex(Ref, 4), -2);
  EXPECT_EQ(trelk_GetMetaIndex(Ref, 5), -1);
  EXPECT_EQ(trelk_GetMetaIndex(Ref, 6), -1);
  // The largest position must be caught by the bounds check as well, without wrapping round to a
  // valid operand.
  EXPECT_EQ(trelk_GetMetaIndex(Ref, UINT32_MAX), -1);
}

//===-- Attributes --------------------------------------------------------===//

TEST_F(DeclarationTest, FunctionAttributeKinds) {
  // Each row applies its kinds in order to a fresh ptr-returning definition.
  struct Row {
    // Order matters, since a later kind can remove what an earlier one added.
    std::vector<int32_t> Kinds;
    std::function<void(AttrBuilder &)> Fn;
    // Kept apart from Fn because noalias belongs to the return value, not to the function's own
    // attribute set.
    bool NoAliasReturn;
    bool Spmd;
  };
  // The inner lambda copies Kinds, so it stays valid in the row after this call has returned.
  auto Add = [](std::vector<Attribute::AttrKind> Kinds) {
    return [Kinds](AttrBuilder &B) {
      for (Attribute::AttrKind K : Kinds)
        B.addAttribute(K);
    };
  };
  // Kinds 11 and -1 are unknown and change nothing. In the pairs, {3, 1} ends with alwaysinline
  // alone, so optnone and its noinline both go, while {3, 0} keeps both. The inline hint depends
  // on the order: {2, 0} drops it, but {0, 2} leaves it beside noinline.
  const Row Rows[] = {
      {{0}, Add({Attribute::NoInline}), false, false},
      {{1}, Add({Attribute::AlwaysInline}), false, false},
      {{2}, Add({Attribute::InlineHint}), false, false},
      // optnone is only valid with noinline.
      {{3}, Add({Attribute::OptimizeNone, Attribute::NoInline}), false, false},
      {{4},
       [](AttrBuilder &B) { B.addMemoryAttr(MemoryEffects::readOnly()); },
       false,
       false},
      {{5},
       [](AttrBuilder &B) { B.addMemoryAttr(MemoryEffects::argMemOnly()); },
       false,
       false},
      {{6}, Add({}), true, false},
      {{7}, Add({Attribute::NoReturn}), false, false},
      {{8}, Add({Attribute::Cold}), false, false},
      {{9}, Add({Attribute::NoInline}), false, true},
      {{10},
       [](AttrBuilder &B) { B.addAttribute("no-inline-line-tables", ""); },
       false,
       false},
      {{11}, Add({}), false, false},
      {{-1}, Add({}), false, false},
      // Later requests win where two would be invalid together.
      {{1, 0}, Add({Attribute::NoInline}), false, false},
      {{2, 0}, Add({Attribute::NoInline}), false, false},
      {{1, 9}, Add({Attribute::NoInline}), false, true},
      {{0, 1}, Add({Attribute::AlwaysInline}), false, false},
      {{3, 1}, Add({Attribute::AlwaysInline}), false, false},
      {{1, 3},
       Add({Attribute::OptimizeNone, Attribute::NoInline}),
       false,
       false},
      {{3, 0},
       Add({Attribute::OptimizeNone, Attribute::NoInline}),
       false,
       false},
      {{0, 2}, Add({Attribute::NoInline, Attribute::InlineHint}), false, false},
      {{4, 5},
       [](AttrBuilder &B) {
         // The two memory kinds are intersected: read-only combined with argument memory only
         // leaves reads of argument memory.
         B.addMemoryAttr(MemoryEffects::argMemOnly(ModRefInfo::Ref));
       },
       false,
       false},
      {{6, 7, 8}, Add({Attribute::NoReturn, Attribute::Cold}), true, false},
  };
  for (const Row &R : Rows) {
    std::string Trace;
    for (int32_t K : R.Kinds)
      Trace += std::to_string(K) + " ";
    SCOPED_TRACE("kinds " + Trace);
    // Returning a pointer gives kind 6 a place for its noalias; integer and void results are
    // covered by NoAliasOnlyOnPointers.
    Function *F = declare(Ptr, "");
    addBody(*F);
    for (int32_t K : R.Kinds)
      trelk_SetFunctionAttribute(trelk::wrap(F), K);
    AttrBuilder Fn(context());
    R.Fn(Fn);
    EXPECT_EQ(attrs(F->getAttributes().getFnAttrs()), attrs(context(), Fn));
    EXPECT_EQ(F->returnDoesNotAlias(), R.NoAliasReturn);
    MDNode *Spmd = F->getMetadata("trelk.spmd");
    EXPECT_EQ(Spmd != nullptr, R.Spmd);
    // EXPECT_EQ does not stop the test, so a missing node has to be skipped here before its
    // operands are counted.
    if (Spmd) {
      EXPECT_EQ(Spmd->getNumOperands(), 0u);
    }
  }
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(DeclarationTest, NoAliasOnlyOnPointers) {
  Function *Ints = declare(I32, "ints", {{I32, "a"}, {Ptr, "b"}, {I64, "c"}});
  Function *Nothing = declare(Void, "nothing");
  // On an integer or void result the request is ignored, as noalias is valid on pointers alone.
  trelk_SetFunctionAttribute(trelk::wrap(Ints), 6);
  trelk_SetFunctionAttribute(trelk::wrap(Nothing), 6);
  EXPECT_FALSE(Ints->getAttributes().getRetAttrs().hasAttributes());
  EXPECT_FALSE(Nothing->getAttributes().getRetAttrs().hasAttributes());

  // Tries all five kinds on all three parameters. Together they must leave exactly three
  // attributes on the pointer "b" and none on the integers; which kind gives which attribute is
  // not told apart here.
  for (uint32_t Index = 0; Index < 3; ++Index)
    for (int32_t Kind : {0, 1, 2, 3, -1})
      trelk_SetParameterAttribute(trelk::wrap(Ints), Index, Kind);
  AttrBuilder Pointer(context());
  Pointer.addCapturesAttr(CaptureInfo::none());
  Pointer.addAttribute(Attribute::ReadOnly);
  Pointer.addAttribute(Attribute::NonNull);
  EXPECT_EQ(attrs(Ints->getAttributes().getParamAttrs(0)), "");
  EXPECT_EQ(attrs(Ints->getAttributes().getParamAttrs(1)),
            attrs(context(), Pointer));
  EXPECT_EQ(attrs(Ints->getAttributes().getParamAttrs(2)), "");
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(DeclarationTest, StackProtectorLevels) {
  struct Row {
    // 1, 2 and 3 select ssp, sspstrong and sspreq; 0, 4 and -1 leave the function as it was.
    int32_t Level;
    uint32_t Size;
    // Empty means that neither the protector nor the buffer size is expected: an ignored level
    // drops its size, too.
    std::optional<Attribute::AttrKind> Kind;
  };
  const Row Rows[] = {
      {0, 8, std::nullopt},
      {1, 16, Attribute::StackProtect},
      {2, 8, Attribute::StackProtectStrong},
      {3, 0, Attribute::StackProtectReq},
      {2, UINT32_MAX, Attribute::StackProtectStrong},
      {4, 8, std::nullopt},
      {-1, 8, std::nullopt},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::to_string(R.Level) + " " + std::to_string(R.Size));
    Function *F = declare(Void, "");
    trelk_SetFunctionStackProtectorLevel(trelk::wrap(F), R.Level, R.Size);
    AttrBuilder Expected(context());
    if (R.Kind) {
      Expected.addAttribute(*R.Kind);
      // The size is written as unsigned decimal text, so UINT32_MAX must come out as "4294967295"
      // and not as a negative number.
      Expected.addAttribute("stack-protector-buffer-size",
                            std::to_string(R.Size));
    }
    EXPECT_EQ(attrs(F->getAttributes().getFnAttrs()),
              attrs(context(), Expected));
  }
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(DeclarationTest, LibraryAndNameReplaceEachOther) {
  Function *F = declare(Void, "f");
  // Collects the strings of all nodes attached under this kind. If a second call added a node
  // instead of replacing the first, the result would hold four strings, not two.
  auto Binding = [&]() -> std::vector<std::string> {
    SmallVector<MDNode *, 2> Nodes;
    F->getMetadata("pinvokeInfo", Nodes);
    std::vector<std::string> Strings;
    for (MDNode *N : Nodes)
      for (const MDOperand &Op : N->operands())
        Strings.push_back(cast<MDString>(Op.get())->getString().str());
    return Strings;
  };
  trelk_SetFunctionLibraryAndName(trelk::wrap(F), "kernel32", "Sleep");
  EXPECT_EQ(Binding(), (std::vector<std::string>{"kernel32", "Sleep"}));
  // A null library or name is stored as an empty string, so the node keeps two operands and the
  // name stays in second place. Nothing is left over from the previous call.
  trelk_SetFunctionLibraryAndName(trelk::wrap(F), nullptr, "entry");
  EXPECT_EQ(Binding(), (std::vector<std::string>{"", "entry"}));
  trelk_SetFunctionLibraryAndName(trelk::wrap(F), "lib", nullptr);
  EXPECT_EQ(Binding(), (std::vector<std::string>{"lib", ""}));
  trelk_SetFunctionLibraryAndName(trelk::wrap(F), nullptr, nullptr);
  EXPECT_EQ(Binding(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(test::verify(module()), "");
}

//===-- Look-up, renaming and copying ------------------------------------===//

TEST_F(DeclarationTest, FindAndRename) {
  Function *F = declare(Void, "f", {{I32, "x"}});
  // Functions and global variables share the module's symbol table; this variable is there to show
  // that the look-up does not return it as a function.
  trelk_CreateGlobalString(M, "text", "abc");
  EXPECT_EQ(trelk_FindFunctionByName(M, "f"), trelk::wrap(F));
  EXPECT_EQ(trelk_FindFunctionByName(M, "g"), nullptr);
  EXPECT_EQ(trelk_FindFunctionByName(M, "text"), nullptr);

  trelk_SetFunctionName(trelk::wrap(F), "g");
  EXPECT_EQ(trelk_FindFunctionByName(M, "g"), trelk::wrap(F));
  EXPECT_EQ(trelk_FindFunctionByName(M, "f"), nullptr);
  // The call accepts arguments as well as functions.
  trelk_SetFunctionName(trelk::wrap(F->getArg(0)), "y");
  EXPECT_EQ(F->getArg(0)->getName(), "y");
  trelk_SetFunctionName(trelk::wrap(F->getArg(0)), "");
  EXPECT_FALSE(F->getArg(0)->hasName());
  trelk_SetFunctionName(trelk::wrap(F), "");
  EXPECT_FALSE(F->hasName());
  EXPECT_EQ(trelk_FindFunctionByName(M, "g"), nullptr);
  // F is now unnamed, and an empty search string must not find it.
  EXPECT_EQ(trelk_FindFunctionByName(M, ""), nullptr);
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(DeclarationTest, VoidReturnType) {
  const std::pair<int32_t, bool> Rows[] = {
      {Void, true}, {I32, false}, {Ptr, false}, {Double, false}};
  for (auto [Ret, IsVoid] : Rows)
    EXPECT_EQ(trelk_IsFunctionWithVoidReturnType(
                  trelk::wrap(declare(Ret, "", {{Ptr, "p"}}))),
              IsVoid)
        << Ret;
}

TEST_F(DeclarationTest, RenameForOneDefinitionTags) {
  Function *F = declare(Void, "f");
  // Adds one empty tuple as a tag; the function's name stays as it is.
  trelk_RenameFunctionForOneDefinition(trelk::wrap(F));
  SmallVector<MDNode *, 2> Tags;
  F->getMetadata("movra.trelk.target.meta", Tags);
  ASSERT_EQ(Tags.size(), 1u);
  EXPECT_EQ(Tags[0], MDTuple::get(context(), {}));
  EXPECT_EQ(F->getName(), "f");
  EXPECT_EQ(test::verify(module()), "");
}

// Builds a function with as many kinds of decoration as possible, then checks which of them a copy
// takes over and which it leaves behind.
TEST_F(DeclarationTest, CopySignature) {
  TrelkModuleRef In = moduleFor("x86_64-pc-linux-gnu");
  TrelkTypeRef Three = structType(In, "three", {I32, I32, I32});
  TrelkFunctionDeclarationBuilderRef B =
      trelk_BeginFunction(In, type(Ptr), 0, "source");
  trelk_AddFunctionParameter(B, type(Ptr), "in", true, 0, 1);
  trelk_AddPointeeTypeToLastParameter(B, Three);
  trelk_AddFunctionParameter(B, type(I32), "n", false, 1, 0);
  trelk_AddIntRangeAssumptionToLastParameter(
      B, 1, trelk::wrap(ConstantInt::get(Type::getInt32Ty(context()), 0)),
      trelk::wrap(ConstantInt::get(Type::getInt32Ty(context()), 9)));
  trelk_AddFunctionParameter(B, type(Ptr), "", false, 0, 0);
  trelk_AddInt64MetadataToFunction(B, 42);
  auto *F = trelk::unwrap<Function>(trelk_EndFunction(B));
  // With a body in the source, the isDeclaration() check below proves that only the signature is
  // copied.
  addBody(*F);
  TrelkValueRef Ref = trelk::wrap(F);
  trelk_SetFunctionAttribute(Ref, 9);
  trelk_SetFunctionAttribute(Ref, 6);
  trelk_SetParameterAttribute(Ref, 2, 1);
  trelk_SetFunctionStackProtectorLevel(Ref, 1, 4);
  trelk_SetFunctionLibraryAndName(Ref, "lib", "entry");
  // Called twice on purpose: each call adds its own tag, so the copy has to cope with two
  // attachments of one kind.
  trelk_RenameFunctionForOneDefinition(Ref);
  trelk_RenameFunctionForOneDefinition(Ref);
  // Visibility and calling convention get unusual values here because the copy is expected to
  // return to the defaults.
  F->setVisibility(GlobalValue::ProtectedVisibility);
  F->setCallingConv(CallingConv::Fast);

  // Gives pairs of kind and node. Both functions live in one context, so equal lists mean that the
  // copy shares the very same nodes.
  auto Attachments = [](const Function &G) {
    SmallVector<std::pair<unsigned, MDNode *>, 8> MDs;
    G.getAllMetadata(MDs);
    return MDs;
  };
  for (const char *Name : {"copy", ""}) {
    SCOPED_TRACE(Name);
    auto *Copy =
        trelk::unwrap<Function>(trelk_CopyFunctionSignature(Ref, Name));
    EXPECT_EQ(Copy->getName(), Name);
    EXPECT_NE(Copy, F);
    EXPECT_EQ(Copy->getParent(), F->getParent());
    EXPECT_TRUE(Copy->isDeclaration());
    EXPECT_EQ(Copy->getFunctionType(), F->getFunctionType());
    EXPECT_EQ(Copy->getLinkage(), F->getLinkage());
    EXPECT_EQ(Copy->getAttributes(), F->getAttributes());
    EXPECT_EQ(Attachments(*Copy), Attachments(*F));
    // One each for alias flags, ranges, index, spmd mark and library binding, plus the two tags: 5
    // + 2 = 7.
    EXPECT_EQ(Attachments(*Copy).size(), 7u);
    for (unsigned I = 0; I < F->arg_size(); ++I)
      EXPECT_EQ(Copy->getArg(I)->getName(), F->getArg(I)->getName()) << I;
    EXPECT_EQ(Copy->getCallingConv(), CallingConv::C);
    EXPECT_EQ(Copy->getVisibility(), GlobalValue::DefaultVisibility);
  }
  // The linkage kind goes along, too.
  trelk_SetFunctionLinkage(Ref, 6);
  auto *Internal =
      trelk::unwrap<Function>(trelk_CopyFunctionSignature(Ref, "internal"));
  EXPECT_TRUE(Internal->hasInternalLinkage());
  // LLVM rejects an internal function without a body, so this copy needs one before the module is
  // verified. The earlier copies are external and may stay declarations.
  addBody(*Internal);
  EXPECT_EQ(test::verify(*trelk::unwrap(In)), "");
}

//===-- Running a declaration ---------------------------------------------===//

struct Big {
  int64_t A;
  int32_t B;
  int64_t C;
};
// The members lie at offsets 0, 8 and 16, with four bytes of padding after B. System V passes
// structures above 16 bytes in memory, which is what byval and sret describe; a smaller Big could
// travel in registers and no longer match.
static_assert(sizeof(Big) == 24, "passed in memory by the host C ABI");

TEST_F(DeclarationTest, ByValueAndStructReturnFollowTheHostABI) {
  Triple Host(sys::getProcessTriple());
  if (Host.getArch() != Triple::x86_64 || Host.isOSWindows())
    GTEST_SKIP() << "byval and sret here follow the x86-64 System V ABI";
  // Using the host's triple gives the structure the same layout as the C++ type above.
  TrelkModuleRef In = moduleFor(Host.str());
  TrelkTypeRef BigTy = structType(In, "big", {I64, I32, I64});
  // Big combine(Big In, int32_t K) as the host C compiler passes it.
  TrelkFunctionDeclarationBuilderRef B =
      trelk_BeginFunction(In, type(Void), 0, "combine");
  // The result pointer comes first, where the C convention puts the hidden address of a returned
  // structure.
  trelk_AddFunctionParameter(B, type(Ptr), "out", true, 0, 2);
  trelk_AddPointeeTypeToLastParameter(B, BigTy);
  trelk_AddFunctionParameter(B, type(Ptr), "in", false, 0, 1);
  trelk_AddPointeeTypeToLastParameter(B, BigTy);
  trelk_AddFunctionParameter(B, type(I32), "k", false, 1, 0);
  auto *F = trelk::unwrap<Function>(trelk_EndFunction(B));

  Type *Ty = trelk::unwrap(BigTy);
  IRBuilder<> IRB(BasicBlock::Create(context(), "entry", F));
  Argument *Out = F->getArg(0), *InArg = F->getArg(1), *K = F->getArg(2);
  auto Field = [&](Value *P, unsigned I) {
    return IRB.CreateStructGEP(Ty, P, I);
  };
  Value *A = IRB.CreateLoad(IRB.getInt64Ty(), Field(InArg, 0));
  Value *Mid = IRB.CreateLoad(IRB.getInt32Ty(), Field(InArg, 1));
  Value *C = IRB.CreateLoad(IRB.getInt64Ty(), Field(InArg, 2));
  IRB.CreateStore(IRB.CreateAdd(A, C), Field(Out, 0));
  IRB.CreateStore(IRB.CreateMul(Mid, K), Field(Out, 1));
  // Mid is signed, so it must be sign-extended: zero extension would turn -7 into 4294967289 and
  // spoil the difference.
  IRB.CreateStore(IRB.CreateSub(A, IRB.CreateSExt(Mid, IRB.getInt64Ty())),
                  Field(Out, 2));
  IRB.CreateRetVoid();
  ASSERT_EQ(test::verify(*trelk::unwrap(In)), "");

  test::TestJit Jit;
  Jit.add(*trelk::unwrap(In));
  // The C++ type takes and returns Big by value, so the host compiler itself sets up the hidden
  // result pointer and the stack copy that the generated code reads.
  auto *Combine = Jit.function<Big(Big, int32_t)>("combine");
  ASSERT_NE(Combine, nullptr);
  // A + C = 1000000000000 + 5, Mid * K = -7 * -3 = 21, and A - Mid = 1000000000000 + 7. A wrong
  // offset or a misplaced argument would change at least one of them.
  Big Result = Combine(Big{1000000000000, -7, 5}, -3);
  EXPECT_EQ(Result.A, 1000000000005);
  EXPECT_EQ(Result.B, 21);
  EXPECT_EQ(Result.C, 1000000000007);
}

} // namespace
