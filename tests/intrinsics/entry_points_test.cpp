//===- entry_points_test.cpp - Emitting the library's own intrinsics -----===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "intrinsics/intrinsic_names.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/TargetParser/Triple.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <xmmintrin.h>

using namespace llvm;
using namespace trelk;

namespace {

using Unary = TrelkValueRef (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef);
using Binary = TrelkValueRef (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef,
                                 TrelkValueRef);
using Ternary = TrelkValueRef (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef,
                                  TrelkValueRef, TrelkValueRef);

// Every numbered entry point with its number and base name.
struct EntryPoint {
  // The number that trelk_GetIntrinsicId must read back from the name of the emitted callee.
  uint32_t Number;
  const char *Base;
  // Chooses the function type that Function is cast to. Three-argument entries are told apart
  // further by Base, because their parameters are not all alike.
  int Arguments;
  // Held as text because the table macro turns the column into a string; the test compares it by
  // content.
  const char *Result; // SameAsFirst, ElementOfFirst, Int32 or Void
  const char *Memory; // NoMemory, ArgumentWritesOnly or Unknown
  // Stored without its type so that all signatures fit one table. It must be cast back to the
  // entry point's real signature before the call, as calling through another type is undefined.
  void *Function;
};

// Built from the library's own table, so a new row there is tested without an edit here. Each row
// takes the address of the matching trelk_Intrinsic_ function, and a row without one does not
// build.
const EntryPoint EntryPoints[] = {
#define TRELK_INTRINSIC(Number, Base, Arguments, Result, Memory)               \
  {Number,  #Base,   Arguments,                                                \
   #Result, #Memory, reinterpret_cast<void *>(&trelk_Intrinsic_##Base)},
#include "intrinsics/intrinsic_table.def"
};

// Gives each test a fresh context and one module. TearDown destroys the context only, so pointers
// to types, values or functions are good until then and no longer.
class EntryPointsTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    Module = trelk_BeginModule(Context, "intrinsics");
  }
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return *trelk::unwrap(Context); }
  llvm::Module &module() { return *trelk::unwrap(Module); }
  // Kinds are plain numbers. The callee names checked below show that 11 is tagged i32, 13 f32 and
  // 14 f64.
  TrelkTypeRef type(int Kind) { return trelk_GetBuiltinType(Context, Kind); }

  // A function of the given parameter types with its body open.
  TrelkFunctionBodyBuilderRef
  begin(const char *Name, TrelkTypeRef Result,
        std::initializer_list<TrelkTypeRef> Params) {
    // Parameters have to be added between trelk_BeginFunction and trelk_EndFunction, before the
    // body opens. The caller finishes with trelk_Return and trelk_EndFunctionBody.
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Module, Result, 0, Name);
    for (TrelkTypeRef P : Params)
      trelk_AddFunctionParameter(D, P, "", false, 0, 0);
    return trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
  }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef Module = nullptr;
};

// All calls go into one function whose parameters, three float vectors and two pointers, cover
// every argument shape the table needs. The body is verified once, after the last call.
TEST_F(EntryPointsTest, EveryNumberedEntryPointDeclaresAndCalls) {
  TrelkTypeRef V4F32 = trelk_NewVectorType(type(13), 4);
  TrelkTypeRef Ptr = type(17);
  TrelkFunctionBodyBuilderRef B =
      begin("user", type(0), {V4F32, V4F32, V4F32, Ptr, Ptr});
  auto Arg = [&](unsigned I) { return trelk_LoadArgument(B, I); };
  for (const EntryPoint &E : EntryPoints) {
    SCOPED_TRACE(E.Base);
    TrelkValueRef Result = nullptr;
    // Two of the three-argument entries need pointers: sincos takes two of them after its input
    // and returns nothing, and compress takes one as its second argument. A new table row with an
    // unusual signature needs its own branch here, or it receives three vectors.
    if (E.Arguments == 1)
      Result = reinterpret_cast<Unary>(E.Function)(B, Arg(0));
    else if (E.Arguments == 2)
      Result = reinterpret_cast<Binary>(E.Function)(B, Arg(0), Arg(1));
    else if (StringRef(E.Base) == "sincos")
      reinterpret_cast<void (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef,
                                TrelkValueRef, TrelkValueRef)>(E.Function)(
          B, Arg(0), Arg(3), Arg(4));
    else if (StringRef(E.Base) == "compress")
      Result = reinterpret_cast<Ternary>(E.Function)(B, Arg(0), Arg(3), Arg(1));
    else
      Result = reinterpret_cast<Ternary>(E.Function)(B, Arg(0), Arg(1), Arg(2));

    // With sincos there is no value to look at, so its call is taken as the instruction just
    // before the insertion point. This holds only while the entry point emits nothing after the
    // call.
    auto *Call = cast<CallInst>(
        Result ? trelk::unwrap(Result)
               : &*std::prev(trelk::unwrap(B)->GetInsertPoint()));
    Function *F = Call->getCalledFunction();
    ASSERT_NE(F, nullptr);
    EXPECT_TRUE(F->isDeclaration());
    EXPECT_EQ(Call->getCallingConv(), CallingConv::C);
    EXPECT_FALSE(Call->hasName());
    StringRef Base;
    // Reads number and base name back out of the callee's name, which checks the naming and the
    // parser against the table together.
    EXPECT_EQ(uint32_t(trelk_GetIntrinsicId(*F, Base)), E.Number);
    EXPECT_EQ(Base, E.Base);
    EXPECT_NE(F->getMetadata("movra.trelk.target.meta"), nullptr);

    // The first argument is always a vector of four floats here, so SameAsFirst means that vector
    // and ElementOfFirst a float. Any text other than the three tested counts as void.
    Type *First = trelk::unwrap(V4F32);
    Type *Expected = StringRef(E.Result) == "SameAsFirst" ? First
                     : StringRef(E.Result) == "ElementOfFirst"
                         ? cast<VectorType>(First)->getElementType()
                     : StringRef(E.Result) == "Int32"
                         ? Type::getInt32Ty(context())
                         : Type::getVoidTy(context());
    EXPECT_EQ(F->getReturnType(), Expected);
    // Memory effects sit on the declaration and tell the optimiser what it may move or drop.
    // ArgumentWritesOnly means the callee may write through its pointers but reads no memory; any
    // other text must leave the effects unrestricted.
    MemoryEffects Memory = F->getMemoryEffects();
    if (StringRef(E.Memory) == "NoMemory")
      EXPECT_TRUE(Memory.doesNotAccessMemory());
    else if (StringRef(E.Memory) == "ArgumentWritesOnly")
      EXPECT_EQ(Memory, MemoryEffects::argMemOnly(ModRefInfo::Mod));
    else
      EXPECT_EQ(Memory, MemoryEffects::unknown());
  }
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(module()), "");
}

// The type tag is part of the callee's name, so a float and a vector call to acos get two
// declarations while a repeated float call finds the first one again.
TEST_F(EntryPointsTest, DeclarationsAreSharedByName) {
  TrelkFunctionBodyBuilderRef B =
      begin("user", type(0),
            {type(13), trelk_NewVectorType(type(13), 4), type(14), type(11)});
  auto *A = cast<CallInst>(
      trelk::unwrap(trelk_Intrinsic_acos(B, trelk_LoadArgument(B, 0))));
  auto *V = cast<CallInst>(
      trelk::unwrap(trelk_Intrinsic_acos(B, trelk_LoadArgument(B, 1))));
  auto *Again = cast<CallInst>(
      trelk::unwrap(trelk_Intrinsic_acos(B, trelk_LoadArgument(B, 0))));
  EXPECT_NE(A->getCalledFunction(), V->getCalledFunction());
  EXPECT_EQ(A->getCalledFunction(), Again->getCalledFunction());
  EXPECT_EQ(A->getCalledFunction()->getName(), "trelk.intrinsic.acos.2.f32");
  EXPECT_EQ(V->getCalledFunction()->getName(), "trelk.intrinsic.acos.2.v4f32");
  // One tag, not one per call.
  SmallVector<MDNode *, 2> Tags;
  // This overload gathers all attachments of the kind. The float declaration was used by two
  // calls, so tagging at each call would leave two entries.
  A->getCalledFunction()->getMetadata("movra.trelk.target.meta", Tags);
  EXPECT_EQ(Tags.size(), 1u);

  // Both argument types appear in the name, in parameter order: f64 for the value and i32 for the
  // exponent.
  auto *Ldexp = cast<CallInst>(trelk::unwrap(trelk_Intrinsic_ldexp(
      B, trelk_LoadArgument(B, 2), trelk_LoadArgument(B, 3))));
  EXPECT_EQ(Ldexp->getCalledFunction()->getName(),
            "trelk.intrinsic.ldexp.23.f64.i32");
  EXPECT_EQ(Ldexp->getFunctionType(),
            FunctionType::get(
                Type::getDoubleTy(context()),
                {Type::getDoubleTy(context()), Type::getInt32Ty(context())},
                false));
  // For a scalar the element type is the type itself, so dot of two floats is a float and csum of
  // an i32 is an i32.
  auto *Dot = cast<CallInst>(trelk::unwrap(trelk_Intrinsic_dot(
      B, trelk_LoadArgument(B, 0), trelk_LoadArgument(B, 0))));
  EXPECT_TRUE(Dot->getType()->isFloatTy());
  auto *Sum = cast<CallInst>(
      trelk::unwrap(trelk_Intrinsic_csum(B, trelk_LoadArgument(B, 3))));
  EXPECT_TRUE(Sum->getType()->isIntegerTy(32));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(module()), "");
}

// Emits each expectation with a source position as metadata, then inspects the declarations rather
// than the calls.
TEST_F(EntryPointsTest, Expectations) {
  TrelkFunctionBodyBuilderRef B = begin("user", type(0), {type(17), type(17)});
  TrelkValueRef Where = trelk_MetadataString(Context, "file.cs:12:3");
  TrelkValueRef Size = trelk_ConstantInt(type(12), 16);
  // The two entry points share one signature, so a single loop can call both through a function
  // pointer.
  for (auto Emit : {trelk_Intrinsic_expectAlias, trelk_Intrinsic_expectNoAlias})
    Emit(B, trelk_LoadArgument(B, 0), Size, trelk_LoadArgument(B, 1), Size,
         Where);
  trelk_Intrinsic_expectVectorized(B, Where);
  trelk_Intrinsic_expectNotVectorized(B, Where);
  // A second call to an entry point already used, which has to fit the declaration made the first
  // time.
  trelk_Intrinsic_expectAlias(B, trelk_LoadArgument(B, 0), Size,
                              trelk_LoadArgument(B, 1), Size, Where);
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);

  for (const char *Name :
       {"llvm.zraa.expect.alias", "llvm.zraa.expect.no.alias"}) {
    Function *F = module().getFunction(Name);
    ASSERT_NE(F, nullptr) << Name;
    // Unlike the numbered entry points, these declarations carry no target metadata.
    EXPECT_FALSE(F->hasMetadata("movra.trelk.target.meta"));
    // Two pairs of pointer and size, then the position.
    EXPECT_EQ(F->getFunctionType()->getNumParams(), 5u);
    // Parameters 0 and 2 are the pointers. The attributes say the call neither accesses memory
    // through them nor keeps them, so an expectation about aliasing does not itself disturb alias
    // analysis.
    for (unsigned P : {0u, 2u}) {
      EXPECT_TRUE(F->hasParamAttribute(P, Attribute::ReadNone));
      EXPECT_TRUE(capturesNothing(
          F->getParamAttribute(P, Attribute::Captures).getCaptureInfo()));
    }
    EXPECT_FALSE(F->hasParamAttribute(1, Attribute::ReadNone));
    // With no function attributes the callee counts as possibly having side effects, which keeps
    // the optimiser from deleting a call whose result nobody uses.
    EXPECT_TRUE(F->getAttributes().getFnAttrs().hasAttributes() == false);
  }
  for (const char *Name : {"llvm.trelk.loop.expect.vectorized",
                           "llvm.trelk.loop.expect.not.vectorized"}) {
    Function *F = module().getFunction(Name);
    ASSERT_NE(F, nullptr) << Name;
    EXPECT_TRUE(F->getFunctionType()->getParamType(0)->isMetadataTy());
  }
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(EntryPointsTest, PauseByArchitecture) {
  // A null name means the entry point emits nothing for that triple. The armv7 and thumbv7a rows
  // differ in just this way, so 32-bit Arm is not handled as one case.
  const std::pair<const char *, const char *> Rows[] = {
      {"armv7-unknown-linux-gnueabihf", "llvm.arm.hint"},
      {"aarch64-unknown-linux-gnu", "llvm.aarch64.hint"},
      {"x86_64-pc-linux-gnu", "llvm.x86.sse2.pause"},
      {"i386-pc-windows-msvc", "llvm.x86.sse2.pause"},
      {"thumbv7a-unknown-linux-android", nullptr},
      {"wasm32-unknown-unknown", nullptr},
      {"", nullptr},
  };
  for (auto [TripleName, Expected] : Rows) {
    SCOPED_TRACE(TripleName);
    // The triple belongs to the module, so every row needs a new one; they all live in the
    // fixture's context.
    TrelkModuleRef M = trelk_BeginModule(Context, TripleName);
    // Has to be set before trelk_Intrinsic_pause runs, since the instruction is chosen from the
    // module's triple while it is emitted.
    trelk::unwrap(M)->setTargetTriple(Triple(TripleName));
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(M, type(0), 0, "spin");
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
    TrelkValueRef Pause = trelk_Intrinsic_pause(B);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
    if (!Expected) {
      // The entry block then holds just the return, which shows that no other instruction was left
      // behind.
      EXPECT_EQ(Pause, nullptr);
      EXPECT_EQ(trelk::unwrap(M)->getFunction("spin")->getEntryBlock().size(),
                1u);
    } else {
      ASSERT_NE(Pause, nullptr);
      EXPECT_EQ(
          cast<CallInst>(trelk::unwrap(Pause))->getCalledFunction()->getName(),
          Expected);
    }
    EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
  }
}

// The register helpers run on this host: the value read equals the
// processor's, and a rounding mode written takes effect.
TEST_F(EntryPointsTest, ControlRegisterRoundTrip) {
  // Returns the first reading. The second call is there only so that the count below can show both
  // calls using one helper.
  TrelkFunctionBodyBuilderRef Get = begin("get", type(7), {});
  TrelkValueRef First = trelk_Intrinsic_x86getcsr(Get);
  trelk_Intrinsic_x86getcsr(Get);
  trelk_Return(Get, First);
  trelk_EndFunctionBody(Get);

  TrelkFunctionBodyBuilderRef Set = begin("set", type(0), {type(7)});
  // Writing the register yields no value, so the entry point returns null.
  EXPECT_EQ(trelk_Intrinsic_x86setcsr(Set, trelk_LoadArgument(Set, 0)),
            nullptr);
  trelk_Return(Set, nullptr);
  trelk_EndFunctionBody(Set);

  // Divides its arguments at run time, under whatever rounding mode is in force; constants could
  // have been folded at compile time.
  TrelkFunctionBodyBuilderRef Div =
      begin("div", type(14), {type(14), type(14)});
  trelk_Return(Div, trelk::wrap(trelk::unwrap(Div)->CreateFDiv(
                        trelk::unwrap(trelk_LoadArgument(Div, 0)),
                        trelk::unwrap(trelk_LoadArgument(Div, 1)))));
  trelk_EndFunctionBody(Div);

  Function *Helper = module().getFunction("trelk.x86_sse_stmxcsr");
  ASSERT_NE(Helper, nullptr);
  EXPECT_TRUE(Helper->hasInternalLinkage());
  EXPECT_NE(Helper->getMetadata("movra.trelk.target.meta"), nullptr);
  unsigned Calls = 0;
  // A call whose convention differs from its callee's is undefined behaviour in LLVM, so each call
  // is compared with the helper itself.
  for (Instruction &I : instructions(*module().getFunction("get")))
    if (auto *Call = dyn_cast<CallInst>(&I)) {
      ++Calls;
      EXPECT_EQ(Call->getCalledFunction(), Helper);
      EXPECT_EQ(Call->getCallingConv(), Helper->getCallingConv());
    }
  EXPECT_EQ(Calls, 2u);
  ASSERT_EQ(test::verify(module()), "");

  // Runs the module in this process, so the generated code reads and writes the control register
  // of the test's own thread.
  test::TestJit Jit;
  Jit.add(module());
  auto *GetCsr = Jit.function<uint32_t()>("get");
  auto *SetCsr = Jit.function<void(uint32_t)>("set");
  auto *Divide = Jit.function<double(double, double)>("div");
  ASSERT_TRUE(GetCsr && SetCsr && Divide);
  // Kept so that the register can be put back: a changed rounding mode would affect all later
  // floating-point code on this thread.
  uint32_t Saved = _mm_getcsr();
  EXPECT_EQ(GetCsr(), Saved);
  // Taken before the mode changes. One tenth has no exact double: the nearest one lies slightly
  // above it, while rounding toward zero gives the neighbour just below, so the two quotients
  // differ in the last place.
  double Nearest = Divide(1.0, 10.0);
  // Bits 13 and 14 hold the rounding mode, and both set means toward zero. The other bits keep
  // their saved values: 0x1f80 would become 0x7f80.
  SetCsr((Saved & ~0x6000u) | 0x6000u); // round toward zero
  EXPECT_EQ(_mm_getcsr() & 0x6000u, 0x6000u);
  double TowardZero = Divide(1.0, 10.0);
  // Restored before the quotients are compared.
  SetCsr(Saved);
  EXPECT_EQ(_mm_getcsr(), Saved);
  EXPECT_NE(Nearest, TowardZero);
  EXPECT_LT(TowardZero, Nearest);
}

TEST_F(EntryPointsTest, AtomicAndOrReturnTheOldValue) {
  // The name serves twice, for the function built here and for the lookup in the compiled code
  // below.
  for (auto [Name, Entry] : {std::pair{"and", trelk_Intrinsic_atomic_and},
                             std::pair{"or", trelk_Intrinsic_atomic_or}}) {
    TrelkFunctionBodyBuilderRef B = begin(Name, type(8), {type(17), type(8)});
    TrelkValueRef Old =
        Entry(B, trelk_LoadArgument(B, 0), trelk_LoadArgument(B, 1));
    auto *RMW = cast<AtomicRMWInst>(trelk::unwrap(Old));
    // Full ordering across all threads matches the __ATOMIC_SEQ_CST builtins used as the
    // reference.
    EXPECT_EQ(RMW->getOrdering(), AtomicOrdering::SequentiallyConsistent);
    EXPECT_EQ(RMW->getSyncScopeID(), SyncScope::System);
    EXPECT_FALSE(RMW->isVolatile());
    trelk_Return(B, Old);
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(module()), "");
  test::TestJit Jit;
  Jit.add(module());
  auto *And = Jit.function<uint64_t(uint64_t *, uint64_t)>("and");
  auto *Or = Jit.function<uint64_t(uint64_t *, uint64_t)>("or");
  ASSERT_TRUE(And && Or);
  // No bits, the lowest bit, alternating bytes and all bits, tried in all 16 pairings.
  const uint64_t Values[] = {0, 1, 0xff00ff00ff00ff00ull, ~0ull};
  for (uint64_t Start : Values)
    for (uint64_t Operand : Values) {
      // Both the returned old value and the memory afterwards are compared. The or continues from
      // what the and left: starting at 1 with operand 0xff00ff00ff00ff00, the and returns 1 and
      // leaves 0, then the or returns 0 and leaves the operand.
      uint64_t Ours = Start, Reference = Start;
      EXPECT_EQ(And(&Ours, Operand),
                __atomic_fetch_and(&Reference, Operand, __ATOMIC_SEQ_CST));
      EXPECT_EQ(Ours, Reference);
      EXPECT_EQ(Or(&Ours, Operand),
                __atomic_fetch_or(&Reference, Operand, __ATOMIC_SEQ_CST));
      EXPECT_EQ(Ours, Reference);
    }
}

TEST_F(EntryPointsTest, DirectIntrinsics) {
  TrelkFunctionBodyBuilderRef B =
      begin("user", type(11), {type(17), type(11), type(13)});
  TrelkValueRef I32 = trelk_LoadArgument(B, 1);
  TrelkValueRef F = trelk_LoadArgument(B, 2);
  auto *Prefetch = cast<CallInst>(trelk::unwrap(trelk_Intrinsic_prefetch(
      B, trelk_LoadArgument(B, 0), trelk_ConstantInt(type(11), 1),
      trelk_ConstantInt(type(11), 3))));
  EXPECT_EQ(Prefetch->getCalledFunction()->getIntrinsicID(),
            Intrinsic::prefetch);
  // The entry point takes no cache type, so the intrinsic's last operand is supplied for it: 1,
  // the data cache.
  EXPECT_EQ(cast<ConstantInt>(Prefetch->getArgOperand(3))->getZExtValue(), 1u);
  // The i32 is first turned into a one-bit condition, since the expected value, true here and
  // false for unlikely, has that type.
  auto *Likely = cast<CallInst>(trelk::unwrap(trelk_Intrinsic_likely(B, I32)));
  EXPECT_EQ(Likely->getCalledFunction()->getIntrinsicID(), Intrinsic::expect);
  EXPECT_TRUE(Likely->getType()->isIntegerTy(1));
  EXPECT_TRUE(cast<ConstantInt>(Likely->getArgOperand(1))->isOne());
  auto *Unlikely =
      cast<CallInst>(trelk::unwrap(trelk_Intrinsic_unlikely(B, F)));
  EXPECT_TRUE(cast<ConstantInt>(Unlikely->getArgOperand(1))->isZero());
  // A float converts to a boolean by an ordered not-equal compare.
  auto *Compare = cast<FCmpInst>(Unlikely->getArgOperand(0));
  // An ordered comparison is false when an operand is NaN, so NaN converts to false just as zero
  // does.
  EXPECT_EQ(Compare->getPredicate(), CmpInst::FCMP_ONE);
  // llvm.assume accepts only a one-bit condition, so the i32 has to be converted here too.
  auto *Assume = cast<CallInst>(trelk::unwrap(trelk_Intrinsic_assume(B, I32)));
  EXPECT_EQ(Assume->getCalledFunction()->getIntrinsicID(), Intrinsic::assume);
  // No conversion in this case: the question is about the value itself, so the float goes in
  // unchanged and the callee carries the f32 suffix.
  auto *IsConstant =
      cast<CallInst>(trelk::unwrap(trelk_Intrinsic_is_constant(B, F)));
  EXPECT_EQ(IsConstant->getCalledFunction()->getName(), "llvm.is.constant.f32");
  trelk_Return(B, I32);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(module()), "");
}

} // namespace
