//===- calls_test.cpp - Direct and indirect calls, memory compare --------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "support/fixtures.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Passes/PassBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// Builds direct calls, indirect calls and memory compares through the trelk C API, then checks the
// LLVM IR that comes out and, in some tests, the results of running it. The tests share one
// fixture that opens a context and a module; functions are declared first, then given bodies
// between begin and trelk_EndFunctionBody, with a call built as a Begin, its arguments, then an
// End. Once the bodies are closed the module is verified, and after that it may go through the O2
// pipeline or to the JIT. The same LLVM objects are reached both through C handles and through
// their unwrapped C++ pointers, so a test can build with one and inspect with the other.
enum BuiltinKind : int32_t {
  KindVoid = 0,
  KindI1 = 1,
  KindI8 = 5,
  KindI16 = 6,
  KindI32 = 7,
  KindI64 = 8,
  KindDouble = 14,
  KindPtr = 17,
};

enum Passing : uint32_t { ByValue = 1, StructReturn = 2, NonNullNoCapture = 4 };
enum Extension : uint32_t { SignExt = 1, ZeroExt = 2 };

// One parameter as declare hands it to the C API. The defaults ask for no extension and no special
// passing, so a test sets just the fields it is about. Extension and Passing are plain integers
// that take the enumerators above by implicit conversion.
struct Param {
  TrelkTypeRef Type;
  bool NoAlias = false;
  uint32_t Extension = 0;
  uint32_t Passing = 0;
  // The type that goes with StructReturn or ByValue, since LLVM's sret and byval attributes carry
  // one while the pointer itself is opaque. Null means that no pointee is added.
  TrelkTypeRef Pointee = nullptr;
};

class CallTest : public testing::Test {
protected:
  // M is the C++ view of the module that Mod names, so changes made through either are seen
  // through both. The host target is set before a test declares anything, because struct sizes and
  // JIT-run code have to agree with the host.
  void SetUp() override {
    Context = trelk_CreateContext();
    Mod = trelk_BeginModule(Context, "calls");
    M = trelk::unwrap(Mod);
    test::useHostTarget(*M);
  }
  // LLVM types, constants and functions depend on their context, so nothing obtained from M may be
  // used after this point.
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return M->getContext(); }
  TrelkTypeRef type(int32_t Kind) {
    return trelk_GetBuiltinType(Context, Kind);
  }
  Type *ty(int32_t Kind) { return trelk::unwrap(type(Kind)); }
  Param param(int32_t Kind) { return Param{type(Kind)}; }

  // Declares a function with full control over each parameter; a body is added separately through
  // begin. The return type argument selects the overload: a type handle comes here, a kind number
  // goes to the shorter form below.
  Function *declare(const std::string &Name, TrelkTypeRef Ret,
                    const std::vector<Param> &Params) {
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Mod, Ret, 0, Name.c_str());
    for (const Param &P : Params) {
      trelk_AddFunctionParameter(D, P.Type, "", P.NoAlias, P.Extension,
                                 P.Passing);
      // Applies to the parameter added last, so it has to come before the next
      // trelk_AddFunctionParameter.
      if (P.Pointee)
        trelk_AddPointeeTypeToLastParameter(D, P.Pointee);
    }
    return trelk::unwrap<Function>(trelk_EndFunction(D));
  }
  // Shorthand for signatures without parameter attributes: each kind becomes a default Param and
  // the other overload does the work.
  Function *declare(const std::string &Name, int32_t Ret,
                    std::initializer_list<int32_t> Params) {
    std::vector<Param> List;
    for (int32_t P : Params)
      List.push_back(param(P));
    return declare(Name, type(Ret), List);
  }
  TrelkFunctionBodyBuilderRef begin(Function *F) {
    return trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
  }
  // Gives the C++ builder behind the handle, not a copy. Instructions created through it therefore
  // land at the same insertion point, and with the same debug location, as those made by the C
  // calls.
  static TrelkCustomFunctionBodyBuilder &cxx(TrelkFunctionBodyBuilderRef B) {
    return *trelk::unwrap(B);
  }

  // Calls F directly with the builder's function's arguments.
  CallInst *forward(TrelkFunctionBodyBuilderRef B, Function *Callee,
                    int32_t TailKind) {
    TrelkCallBuilderRef C = trelk_BeginCall(B, trelk::wrap(Callee), TailKind);
    // The count comes from the callee but the values come from the function being built, so that
    // function needs at least as many parameters, with matching types in the same positions. A
    // callee without parameters simply gets an empty call.
    for (unsigned I = 0, E = Callee->arg_size(); I != E; ++I)
      trelk_AddCallArgument(B, C, trelk_LoadArgument(B, I));
    return trelk::unwrap<CallInst>(trelk_EndCall(B, C));
  }

  // Runs LLVM's standard O2 module pipeline in place. Functions may be inlined or removed, so
  // pointers to instructions taken before the call must not be relied on afterwards.
  static void runO2(Module &Mod) {
    // The managers hold references to one another through the proxies registered below. Declaring
    // them from loop to module means they are destroyed in the reverse order, module first, as
    // LLVM requires.
    LoopAnalysisManager LAM;
    FunctionAnalysisManager FAM;
    CGSCCAnalysisManager CGAM;
    ModuleAnalysisManager MAM;
    PassBuilder PB;
    PB.registerModuleAnalyses(MAM);
    PB.registerCGSCCAnalyses(CGAM);
    PB.registerFunctionAnalyses(FAM);
    PB.registerLoopAnalyses(LAM);
    // Lets a pass at one level reach the analyses of another, for instance a module pass asking
    // for function analyses. It needs all four managers, and has to precede the run.
    PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
    PB.buildPerModuleDefaultPipeline(OptimizationLevel::O2).run(Mod, MAM);
  }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef Mod = nullptr;
  Module *M = nullptr;
};

//===----------------------------------------------------------------------===//
// What a call takes from its callee.
//===----------------------------------------------------------------------===//

using CallShapeTest = CallTest;

// Builds a direct and an indirect call to the same function and compares what each one carries.
// The module is verified and inspected but not run.
TEST_F(CallShapeTest, DirectCallsTakeTheCalleesConventionAndAttributes) {
  Param Pointer = param(KindPtr);
  Pointer.NoAlias = true;
  Pointer.Passing = NonNullNoCapture;
  Param Signed = param(KindI32);
  Signed.Extension = SignExt;
  Param Unsigned = param(KindI8);
  Unsigned.Extension = ZeroExt;
  Function *Callee =
      declare("callee", type(KindI32), {Pointer, Signed, Unsigned});
  // Linkage 2 also switches the function to the fast convention, which the assertion below
  // confirms. It is set before the calls are built so that the direct call has a non-default
  // convention to pick up.
  trelk_SetFunctionLinkage(trelk::wrap(Callee), 2);
  trelk_SetFunctionAttribute(trelk::wrap(Callee), 0); // noinline
  ASSERT_EQ(Callee->getCallingConv(), CallingConv::Fast);
  {
    // An internal function must have a definition to pass the verifier, so the callee gets a
    // minimal body that returns its i32 argument.
    TrelkFunctionBodyBuilderRef B = begin(Callee);
    trelk_Return(B, trelk_LoadArgument(B, 1));
    trelk_EndFunctionBody(B);
  }

  // Declared with plain parameters, so an attribute found on a call cannot have come from the
  // caller.
  Function *Caller = declare("caller", KindI32, {KindPtr, KindI32, KindI8});
  TrelkFunctionBodyBuilderRef B = begin(Caller);
  CallInst *Direct = forward(B, Callee, 0);
  TrelkCallBuilderRef C = trelk_BeginIndirectCall(
      B, trelk::wrap(Callee), trelk_GetFunctionType(trelk::wrap(Callee)), 0);
  for (unsigned I = 0; I != 3; ++I)
    trelk_AddCallArgument(B, C, trelk_LoadArgument(B, I));
  auto *Indirect = trelk::unwrap<CallInst>(trelk_EndCall(B, C));
  trelk_Return(B, trelk::wrap(Direct));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  EXPECT_EQ(Direct->getCalledFunction(), Callee);
  EXPECT_EQ(Direct->getCallingConv(), CallingConv::Fast);
  AttributeList Attrs = Direct->getAttributes();
  // Compares whole attribute sets, so an extra attribute on the call fails as well as a missing
  // one.
  for (unsigned I = 0; I != 3; ++I)
    EXPECT_EQ(Attrs.getParamAttrs(I), Callee->getAttributes().getParamAttrs(I))
        << "parameter " << I;
  AttributeSet First = Attrs.getParamAttrs(0);
  EXPECT_TRUE(First.hasAttribute(Attribute::NoAlias));
  ASSERT_TRUE(First.hasAttribute(Attribute::Captures));
  // captures(none) is how LLVM now spells the older nocapture attribute.
  EXPECT_EQ(First.getAttribute(Attribute::Captures).getCaptureInfo(),
            CaptureInfo::none());
  EXPECT_TRUE(Attrs.hasParamAttr(1, Attribute::SExt));
  EXPECT_TRUE(Attrs.hasParamAttr(2, Attribute::ZExt));
  // Only parameter attributes travel.
  EXPECT_FALSE(Attrs.getFnAttrs().hasAttributes());
  EXPECT_FALSE(Attrs.getRetAttrs().hasAttributes());

  // The operand is a known function, yet the indirect call takes nothing from it: the convention
  // stays C and the attribute list stays empty. Just the function type passed at Begin shapes this
  // call.
  EXPECT_EQ(Indirect->getCalledOperand(), Callee);
  EXPECT_EQ(Indirect->getFunctionType(), Callee->getFunctionType());
  EXPECT_EQ(Indirect->getCallingConv(), CallingConv::C);
  EXPECT_TRUE(Indirect->getAttributes().isEmpty());

  for (CallInst *Call : {Direct, Indirect}) {
    EXPECT_FALSE(Call->hasName());
    EXPECT_EQ(Call->getTailCallKind(), CallInst::TCK_None);
    EXPECT_EQ(Call->getParent(), &Caller->getEntryBlock());
  }
}

TEST_F(CallShapeTest, NoAliasResultsOfDirectCalls) {
  Function *Fresh = declare("fresh", KindPtr, {});
  // Attribute 6 marks the returned pointer noalias, as the check on FromFresh below shows. Plain
  // is the control, with the same signature and no attribute.
  trelk_SetFunctionAttribute(trelk::wrap(Fresh), 6);
  Function *Plain = declare("plain", KindPtr, {});
  Function *Caller = declare("caller", KindVoid, {});
  TrelkFunctionBodyBuilderRef B = begin(Caller);
  CallInst *FromFresh = forward(B, Fresh, 0);
  CallInst *FromPlain = forward(B, Plain, 0);
  TrelkCallBuilderRef C = trelk_BeginIndirectCall(
      B, trelk::wrap(Fresh), trelk_GetFunctionType(trelk::wrap(Fresh)), 0);
  auto *Indirect = trelk::unwrap<CallInst>(trelk_EndCall(B, C));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");
  // On the call itself, not only through its callee.
  EXPECT_TRUE(FromFresh->getAttributes().hasRetAttr(Attribute::NoAlias));
  EXPECT_FALSE(FromPlain->getAttributes().hasRetAttr(Attribute::NoAlias));
  // Same callee as FromFresh, but reached as a pointer, so its return attribute is not picked up.
  EXPECT_FALSE(Indirect->getAttributes().hasRetAttr(Attribute::NoAlias));
}

// Every tail kind verifies, musttail included, and the calls run.
TEST_F(CallShapeTest, TailKinds) {
  // Pairs each number accepted by the C API with the kind LLVM should report. The last two, 4 and
  // -1, lie just outside the known range and fall back to no marking.
  const std::pair<int32_t, CallInst::TailCallKind> Kinds[] = {
      {0, CallInst::TCK_None}, {1, CallInst::TCK_NoTail},
      {2, CallInst::TCK_Tail}, {3, CallInst::TCK_MustTail},
      {4, CallInst::TCK_None}, {-1, CallInst::TCK_None}};
  // Shares its signature with the callers below, because musttail requires caller and callee
  // prototypes to match.
  Function *Target = declare("target", KindI32, {KindI32, KindI64});
  {
    TrelkFunctionBodyBuilderRef B = begin(Target);
    TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
    Value *X = trelk::unwrap(trelk_LoadArgument(B, 0));
    Value *Y =
        IRB.CreateTrunc(trelk::unwrap(trelk_LoadArgument(B, 1)), ty(KindI32));
    trelk_Return(
        B, trelk::wrap(IRB.CreateAdd(IRB.CreateMul(X, Y), IRB.getInt32(1))));
    trelk_EndFunctionBody(B);
  }
  for (auto [Kind, Expected] : Kinds) {
    // Adding 1 keeps the names free of a minus sign: kind -1 becomes tail0 and kind 4 becomes
    // tail5. The lookup in the JIT has to use the same formula.
    Function *F =
        declare("tail" + std::to_string(Kind + 1), KindI32, {KindI32, KindI64});
    TrelkFunctionBodyBuilderRef B = begin(F);
    CallInst *Call = forward(B, Target, Kind);
    // musttail is valid when the call is directly followed by a return of its result, so nothing
    // may be emitted between forward and this line.
    trelk_Return(B, trelk::wrap(Call));
    trelk_EndFunctionBody(B);
    EXPECT_EQ(Call->getTailCallKind(), Expected) << Kind;
  }
  ASSERT_EQ(test::verify(*M), "");

  test::TestJit Jit;
  Jit.add(*M);
  for (auto [Kind, Expected] : Kinds) {
    auto *Run = Jit.function<int32_t(int32_t, int64_t)>(
        "tail" + std::to_string(Kind + 1));
    ASSERT_NE(Run, nullptr);
    // Target computes X * trunc(Y) + 1, here 6 * 7 + 1 = 43.
    EXPECT_EQ(Run(6, 7), 43) << Kind;
    // Y does not fit in 32 bits: 0x100000005 truncates to 5, giving -3 * 5 + 1 = -14. A call that
    // mixed up the argument widths or order would miss this.
    EXPECT_EQ(Run(-3, 0x100000005), -14) << Kind;
  }
}

//===----------------------------------------------------------------------===//
// Result ranges.
//===----------------------------------------------------------------------===//

using CallRangeTest = CallTest;

TEST_F(CallRangeTest, InclusiveBoundsBecomeAHalfOpenRange) {
  // ResultBits is the width of the call's result and BoundBits that of the constants passed as
  // bounds. Low and High are both inclusive, whereas ExpectedEnd is the first value past the
  // range, taken modulo the result width. In the 8-bit row, 0xFD to 3 wraps through 0 and ends at
  // 4; in the last row 0x10000 becomes 0 and 0x1FFFE becomes 0xFFFE, so the end is 0xFFFF.
  struct Row {
    unsigned ResultBits, BoundBits;
    uint64_t Low, High;
    uint64_t ExpectedLow, ExpectedEnd;
  };
  const Row Rows[] = {
      {32, 32, 0, 9, 0, 10},
      // Up to the top of the type: the end wraps to 0.
      {32, 32, 5, 0xFFFFFFFF, 5, 0},
      {8, 8, 0xFD, 3, 0xFD, 4},
      {64, 64, 0, INT64_MAX, 0, 1ull << 63},
      // Wider bounds are truncated to the result.
      {32, 64, 1, 100, 1, 101},
      {16, 32, 0x10000, 0x1FFFE, 0, 0xFFFF},
  };
  for (size_t I = 0; I != std::size(Rows); ++I) {
    const Row &R = Rows[I];
    SCOPED_TRACE(testing::Message() << "row " << I);
    Type *Result = IntegerType::get(context(), R.ResultBits);
    Type *Bound = IntegerType::get(context(), R.BoundBits);
    // The rows share one module, so the index keeps both names unique.
    Function *Callee =
        declare("opaque" + std::to_string(I), trelk::wrap(Result), {});
    Function *F =
        declare("ranged" + std::to_string(I), trelk::wrap(Result), {});
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkCallBuilderRef C = trelk_BeginCall(B, trelk::wrap(Callee), 0);
    // Given while the call is still open; the range shows up as metadata on the instruction that
    // trelk_EndCall returns.
    trelk_AddReturnIntRangeAssumptionToCall(
        B, C, trelk_ConstantUInt(trelk::wrap(Bound), R.Low),
        trelk_ConstantUInt(trelk::wrap(Bound), R.High));
    auto *Call = trelk::unwrap<CallInst>(trelk_EndCall(B, C));
    trelk_Return(B, trelk::wrap(Call));
    trelk_EndFunctionBody(B);

    MDNode *Range = Call->getMetadata(LLVMContext::MD_range);
    ASSERT_NE(Range, nullptr);
    // Two operands make one interval, even when it wraps, as with 0xFD to 4.
    ASSERT_EQ(Range->getNumOperands(), 2u);
    auto *Low = mdconst::extract<ConstantInt>(Range->getOperand(0));
    auto *End = mdconst::extract<ConstantInt>(Range->getOperand(1));
    // LLVM requires range operands to have the type of the instruction, which is why wider bounds
    // must be truncated rather than kept.
    EXPECT_EQ(Low->getType(), Result);
    EXPECT_EQ(End->getType(), Result);
    EXPECT_EQ(Low->getZExtValue(), R.ExpectedLow);
    EXPECT_EQ(End->getZExtValue(), R.ExpectedEnd);
  }
  EXPECT_EQ(test::verify(*M), "");
}

// The range is what lets O2 decide a comparison of the result.
TEST_F(CallRangeTest, RangesLetO2FoldComparisons) {
  // Has no body, so O2 can learn nothing about its result except from the range on the call.
  Function *Opaque = declare("opaque", KindI32, {KindI32});
  struct Row {
    const char *Name;
    bool WithRange;
    // Read just when WithRange is set; the zeros in the plain row are placeholders.
    uint32_t Low, High;
    CmpInst::Predicate Pred;
    uint32_t Rhs;
  };
  // Each ranged row asks a question whose answer is false for the whole range: nothing in 0 to 9
  // is above 9, and nothing from 5 upwards is below 5. The second also checks that an end wrapped
  // to 0 is understood as the top of the type. The plain row repeats the first comparison without
  // a range, to show that the folding comes from the range.
  const Row Rows[] = {
      {"below", true, 0, 9, CmpInst::ICMP_UGT, 9},
      {"toTheTop", true, 5, 0xFFFFFFFF, CmpInst::ICMP_ULT, 5},
      {"plain", false, 0, 0, CmpInst::ICMP_UGT, 9},
  };
  for (const Row &R : Rows) {
    Function *F = declare(R.Name, KindI1, {KindI32});
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkCallBuilderRef C = trelk_BeginCall(B, trelk::wrap(Opaque), 0);
    trelk_AddCallArgument(B, C, trelk_LoadArgument(B, 0));
    if (R.WithRange)
      trelk_AddReturnIntRangeAssumptionToCall(
          B, C, trelk_ConstantUInt(type(KindI32), R.Low),
          trelk_ConstantUInt(type(KindI32), R.High));
    Value *Result = trelk::unwrap(trelk_EndCall(B, C));
    trelk_Return(B, trelk::wrap(cxx(B).CreateICmp(R.Pred, Result,
                                                  cxx(B).getInt32(R.Rhs))));
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");
  runO2(*M);
  ASSERT_EQ(test::verify(*M), "");
  for (const Row &R : Rows) {
    // Fetched by name after the pipeline has run. The functions have no branches, so the last
    // block is the one that returns.
    auto *Ret =
        cast<ReturnInst>(M->getFunction(R.Name)->back().getTerminator());
    // Null when the function still returns a computed comparison, which is what the plain row
    // expects.
    auto *Folded = dyn_cast<ConstantInt>(Ret->getReturnValue());
    if (R.WithRange) {
      ASSERT_NE(Folded, nullptr) << R.Name;
      EXPECT_TRUE(Folded->isZero()) << R.Name;
    } else {
      EXPECT_EQ(Folded, nullptr) << R.Name;
    }
  }
}

//===----------------------------------------------------------------------===//
// Calls that run, against the host.
//===----------------------------------------------------------------------===//

using CallExecutionTest = CallTest;

// An internal fast-convention callee with extended narrow parameters, once
// kept out of line and once inlinable, still computes its result after
// LLVM's O2 pipeline.
TEST_F(CallExecutionTest, FastCalleeSurvivesO2) {
  // The two narrow parameters use opposite extensions, so treating one like the other changes the
  // sum for values with the top bit set.
  Param Byte = param(KindI8);
  Byte.Extension = ZeroExt;
  Param Short = param(KindI16);
  Short.Extension = SignExt;
  std::vector<Param> Params = {param(KindI64), param(KindDouble), Byte, Short,
                               param(KindPtr)};
  for (const char *Name : {"mix", "mixInline"}) {
    Function *F = declare(Name, type(KindI64), Params);
    trelk_SetFunctionLinkage(trelk::wrap(F), 2);
    // Both functions get the same body and linkage; noinline on mix alone keeps a real call in the
    // optimized module.
    if (StringRef(Name) == "mix")
      trelk_SetFunctionAttribute(trelk::wrap(F), 0);
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
    Type *I64 = ty(KindI64);
    auto Arg = [&](unsigned I) {
      return trelk::unwrap(trelk_LoadArgument(B, I));
    };
    // Computes A * 3 + int(D) + zext(byte) * 1000 + sext(short) * 100000 + *P, so each argument
    // contributes and a swapped or badly extended one shows up. With 5, 2.75, 0x12345680, 0x18001
    // and a cell of -77 the terms are 15, 2, 128000, -3276700000 and -77, in total -3276572060.
    Value *Sum = IRB.CreateMul(Arg(0), IRB.getInt64(3));
    Sum = IRB.CreateAdd(Sum, IRB.CreateFPToSI(Arg(1), I64));
    Sum = IRB.CreateAdd(
        Sum, IRB.CreateMul(IRB.CreateZExt(Arg(2), I64), IRB.getInt64(1000)));
    Sum = IRB.CreateAdd(
        Sum, IRB.CreateMul(IRB.CreateSExt(Arg(3), I64), IRB.getInt64(100000)));
    Sum = IRB.CreateAdd(Sum, trelk::unwrap(trelk_Load(
                                 B, type(KindI64), trelk_LoadArgument(B, 4), 0,
                                 false, false, false, false)));
    trelk_Return(B, trelk::wrap(Sum));
    trelk_EndFunctionBody(B);
  }
  // Takes the narrow values as i32, so the test can pass set bits above the low 8 or 16 and leave
  // the truncation to the generated code.
  Function *Run =
      declare("run", KindI64, {KindI64, KindDouble, KindI32, KindI32, KindPtr});
  TrelkFunctionBodyBuilderRef B = begin(Run);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  Value *Results[2];
  for (unsigned K = 0; K != 2; ++K) {
    TrelkCallBuilderRef C = trelk_BeginCall(
        B, trelk::wrap(M->getFunction(K ? "mixInline" : "mix")), 0);
    trelk_AddCallArgument(B, C, trelk_LoadArgument(B, 0));
    trelk_AddCallArgument(B, C, trelk_LoadArgument(B, 1));
    trelk_AddCallArgument(
        B, C,
        trelk::wrap(IRB.CreateTrunc(trelk::unwrap(trelk_LoadArgument(B, 2)),
                                    ty(KindI8))));
    trelk_AddCallArgument(
        B, C,
        trelk::wrap(IRB.CreateTrunc(trelk::unwrap(trelk_LoadArgument(B, 3)),
                                    ty(KindI16))));
    trelk_AddCallArgument(B, C, trelk_LoadArgument(B, 4));
    Results[K] = trelk::unwrap(trelk_EndCall(B, C));
  }
  // Equals the common value when both calls agree. A plain difference would be 0 even if both were
  // wrong in the same way, while this form exposes that too.
  trelk_Return(B, trelk::wrap(IRB.CreateSub(
                      IRB.CreateMul(Results[0], IRB.getInt64(2)), Results[1])));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");
  runO2(*M);
  ASSERT_EQ(test::verify(*M), "");

  // The out-of-line call is still there, on the callee's convention.
  Function *Mix = M->getFunction("mix");
  ASSERT_NE(Mix, nullptr);
  unsigned Calls = 0;
  for (User *U : Mix->users())
    if (auto *Call = dyn_cast<CallInst>(U)) {
      ++Calls;
      // Compared with the convention mix has now rather than with a fixed one, since the optimizer
      // may change a local function's convention along with its calls. A mismatch between the two
      // would make the call undefined.
      EXPECT_EQ(Call->getCallingConv(), Mix->getCallingConv());
    }
  EXPECT_EQ(Calls, 1u);

  test::TestJit Jit;
  Jit.add(*M);
  auto *Fn =
      Jit.function<int64_t(int64_t, double, int32_t, int32_t, const int64_t *)>(
          "run");
  ASSERT_NE(Fn, nullptr);
  // The same formula in C++, with casts that mirror the IR: uint8_t for the zero extension,
  // int16_t for the sign extension, and a conversion from double that drops the fraction, so
  // -100.5 gives -100.
  auto Reference = [](int64_t A, double D, int32_t C, int32_t S,
                      const int64_t *P) {
    int64_t Mix = A * 3 + int64_t(D) + int64_t(uint8_t(C)) * 1000 +
                  int64_t(int16_t(S)) * 100000 + *P;
    return Mix * 2 - Mix;
  };
  const int64_t Cell = -77;
  // The narrow inputs carry bits that must be ignored: 0x12345680 has the low byte 0x80, read as
  // 128, and 0x18001 has the low half 0x8001, read as -32767.
  for (int64_t A : {0, 5, -9})
    for (double D : {0.0, 2.75, -100.5})
      for (int32_t C : {0, 0x7F, 0x12345680, -1})
        for (int32_t S : {0, 0x18001, -2, 0x7FFF})
          ASSERT_EQ(Fn(A, D, C, S, &Cell), Reference(A, D, C, S, &Cell))
              << A << " " << D << " " << C << " " << S;
}

// A 32-byte structure: passed in memory and returned through a hidden
// pointer by the host's C ABI, as byval and sret describe.
struct Quad {
  int64_t A;
  int64_t B;
  double C;
  // The fields take 28 bytes; alignment to 8 pads the structure to 32.
  int32_t D;
};

// Crosses A and B and changes each field differently, so a misplaced field is noticed: {1, 2, 3.0,
// 4} with K = 10 gives {12, 2, 1.5, 3}. The integer work is done unsigned because the inputs
// overflow on purpose, for example INT64_MAX + 10 and INT32_MIN - 1, which would be undefined in
// signed arithmetic.
Quad combineOnHost(Quad In, int64_t K) {
  return Quad{int64_t(uint64_t(In.B) + uint64_t(K)),
              int64_t(uint64_t(In.A) * 2), In.C * 0.5,
              int32_t(uint32_t(In.D) - 1)};
}

TEST_F(CallExecutionTest, ByValAndSRetFollowTheHostCAbi) {
  TrelkTypeRef QuadTy = trelk_CreateStruct(Mod, "Quad", 0);
  TrelkStructBodyBuilderRef SB = trelk_BeginStructBody(Mod, QuadTy, 0);
  for (int32_t Kind : {KindI64, KindI64, KindDouble, KindI32})
    trelk_AddStructMember(SB, type(Kind), "", 0);
  trelk_EndStructBody(SB, false);
  // The IR structure has to occupy as much memory as the C++ one, or byval would copy the wrong
  // number of bytes.
  ASSERT_EQ(trelk_TypeAllocSize(Mod, QuadTy), sizeof(Quad));

  Param Out = param(KindPtr);
  Out.Passing = StructReturn;
  Out.Pointee = QuadTy;
  Param In = param(KindPtr);
  In.Passing = ByValue;
  In.Pointee = QuadTy;

  // combine(out, in, k) computes what combineOnHost does.
  Function *Combine =
      declare("combine", type(KindVoid), {Out, In, param(KindI64)});
  {
    TrelkFunctionBodyBuilderRef B = begin(Combine);
    TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
    // Address of one field of the structure that parameter Arg points to. The leading 0 stays on
    // the pointed-to structure and the second index selects the field.
    auto Field = [&](unsigned Arg, uint32_t Index) {
      TrelkValueRef Indices[] = {trelk_ConstantUInt(type(KindI32), 0),
                                 trelk_ConstantUInt(type(KindI32), Index)};
      return trelk_GetElementAddress(B, QuadTy, trelk_LoadArgument(B, Arg),
                                     Indices, 2);
    };
    auto Read = [&](int32_t Kind, uint32_t Index) {
      return trelk::unwrap(trelk_Load(B, type(Kind), Field(1, Index), 0, false,
                                      false, false, false));
    };
    auto Write = [&](uint32_t Index, Value *V) {
      trelk_Store(B, Field(0, Index), trelk::wrap(V), 0, false);
    };
    // The result's A is written before the input's A is read. That order is harmless because byval
    // gives the callee its own copy of the input. The plain add, mul and sub wrap on overflow,
    // matching the unsigned arithmetic in combineOnHost.
    Write(0, IRB.CreateAdd(Read(KindI64, 1),
                           trelk::unwrap(trelk_LoadArgument(B, 2))));
    Write(1, IRB.CreateMul(Read(KindI64, 0), IRB.getInt64(2)));
    Write(2, IRB.CreateFMul(Read(KindDouble, 2),
                            ConstantFP::get(ty(KindDouble), 0.5)));
    Write(3, IRB.CreateSub(Read(KindI32, 3), IRB.getInt32(1)));
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
  // relay(out, in, k) calls combine directly: the call copies byval and
  // sret from the callee.
  Function *Relay = declare("relay", type(KindVoid), {Out, In, param(KindI64)});
  // Kept outside the block so that its attributes can be checked once the module has been
  // verified.
  CallInst *RelayCall;
  {
    TrelkFunctionBodyBuilderRef B = begin(Relay);
    RelayCall = forward(B, Combine, 0);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
  // callHost(out, fn, in, k) calls the host function fn through a pointer,
  // with the attributes copied from combine.
  Function *CallHost = declare("callHost", type(KindVoid),
                               {Out, param(KindPtr), In, param(KindI64)});
  {
    TrelkFunctionBodyBuilderRef B = begin(CallHost);
    // The pointer argument says nothing about the signature, so the function type is borrowed from
    // combine.
    TrelkCallBuilderRef C =
        trelk_BeginIndirectCall(B, trelk_LoadArgument(B, 1),
                                trelk_GetFunctionType(trelk::wrap(Combine)), 0);
    // Skips argument 1, the function pointer itself; the remaining three line up with combine's
    // out, in and k.
    for (unsigned I : {0, 2, 3})
      trelk_AddCallArgument(B, C, trelk_LoadArgument(B, I));
    TrelkValueRef Call = trelk_EndCall(B, C);
    // Done after trelk_EndCall because it needs the finished instruction. An indirect call starts
    // without attributes, and without sret and byval the two structures would be passed as
    // ordinary pointers, not in the way the host function receives them.
    trelk_CopyFunctionAttributesToCall(trelk::wrap(Combine), Call);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
  ASSERT_EQ(test::verify(*M), "");
  EXPECT_EQ(RelayCall->getParamByValType(1), trelk::unwrap(QuadTy));
  EXPECT_EQ(RelayCall->getParamStructRetType(0), trelk::unwrap(QuadTy));

  test::TestJit Jit;
  Jit.add(*M);
  using Direct = Quad(Quad, int64_t);
  using ThroughHost = Quad(Direct *, Quad, int64_t);
  // In the C++ signature the out pointer is the hidden return slot, so combine(out, in, k) is
  // called as Quad(Quad, int64_t). Likewise callHost's function pointer is the first visible
  // argument.
  auto *RunCombine = Jit.function<Direct>("combine");
  auto *RunRelay = Jit.function<Direct>("relay");
  auto *RunCallHost = Jit.function<ThroughHost>("callHost");
  ASSERT_TRUE(RunCombine && RunRelay && RunCallHost);
  // Apart from the simple first row, these cover integer wraparound, negative values and a large
  // double. Halving these doubles is exact, so the results can be compared for equality.
  const Quad Inputs[] = {{1, 2, 3.0, 4},
                         {-5, INT64_MAX, -0.25, INT32_MIN},
                         {0x123456789, -1, 1e300, 77}};
  for (const Quad &Q : Inputs)
    for (int64_t K : {0, 10, -3}) {
      Quad Expected = combineOnHost(Q, K);
      // Three routes to one result: host into generated code, generated code into generated code,
      // and generated code back into the host.
      for (Quad Got : {RunCombine(Q, K), RunRelay(Q, K),
                       RunCallHost(&combineOnHost, Q, K)}) {
        EXPECT_EQ(Got.A, Expected.A);
        EXPECT_EQ(Got.B, Expected.B);
        EXPECT_EQ(Got.C, Expected.C);
        EXPECT_EQ(Got.D, Expected.D);
      }
    }
}

//===----------------------------------------------------------------------===//
// Attribute copies and the memory compare.
//===----------------------------------------------------------------------===//

using CallHelperTest = CallTest;

TEST_F(CallHelperTest, CopiedAttributesReplaceTheCallsOwn) {
  Param Out = param(KindPtr);
  Out.Passing = StructReturn;
  Out.Pointee = type(KindI64);
  Param Signed = param(KindI32);
  Signed.Extension = SignExt;
  Function *Source = declare("source", type(KindVoid), {Out, Signed});
  trelk_SetFunctionAttribute(trelk::wrap(Source), 8); // cold
  // Has the parameter types of source but none of its attributes, so source's list is valid on a
  // call to it and bare's own list can serve to clear one.
  Function *Bare = declare("bare", KindVoid, {KindPtr, KindI32});
  Function *Caller = declare("caller", KindVoid, {KindPtr, KindI32});
  TrelkFunctionBodyBuilderRef B = begin(Caller);
  CallInst *Call = forward(B, Bare, 0);
  CallInst *Cleared = forward(B, Bare, 0);
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  // Attributes that neither function has. If the copy merged lists instead of replacing them,
  // these would survive.
  for (CallInst *C : {Call, Cleared}) {
    C->addFnAttr(Attribute::NoInline);
    C->addParamAttr(1, Attribute::InReg);
    C->addParamAttr(0, Attribute::NonNull);
  }
  trelk_CopyFunctionAttributesToCall(trelk::wrap(Source), trelk::wrap(Call));
  trelk_CopyFunctionAttributesToCall(trelk::wrap(Bare), trelk::wrap(Cleared));
  // The whole list is copied, function attributes such as cold included, unlike a direct call,
  // which takes none of the callee's function attributes.
  EXPECT_EQ(Call->getAttributes(), Source->getAttributes());
  EXPECT_TRUE(Call->getAttributes().hasFnAttr(Attribute::Cold));
  EXPECT_TRUE(Call->getAttributes().hasParamAttr(1, Attribute::SExt));
  EXPECT_FALSE(Call->getAttributes().hasFnAttr(Attribute::NoInline));
  EXPECT_FALSE(Call->getAttributes().hasParamAttr(1, Attribute::InReg));
  // Copying from a function without these attributes removes them from the call.
  EXPECT_EQ(Cleared->getAttributes(), Bare->getAttributes());
  EXPECT_FALSE(Cleared->getAttributes().hasFnAttr(Attribute::NoInline));
  EXPECT_FALSE(Cleared->getAttributes().hasParamAttr(0, Attribute::NonNull));
  EXPECT_EQ(test::verify(*M), "");
}

// Emits a compare in two separate functions and checks that both refer to a single external
// declaration in the module.
TEST_F(CallHelperTest, MemoryComparesShareOneDeclaration) {
  std::vector<CallInst *> Calls;
  for (const char *Name : {"first", "second"}) {
    Function *F = declare(Name, KindI32, {KindPtr, KindPtr, KindI64});
    TrelkFunctionBodyBuilderRef B = begin(F);
    Calls.push_back(trelk::unwrap<CallInst>(
        trelk_Memcmp(B, trelk_LoadArgument(B, 0), trelk_LoadArgument(B, 1),
                     trelk_LoadArgument(B, 2))));
    trelk_Return(B, trelk::wrap(Calls.back()));
    trelk_EndFunctionBody(B);
    EXPECT_EQ(Calls.back()->getArgOperand(0), F->getArg(0));
    EXPECT_EQ(Calls.back()->getArgOperand(1), F->getArg(1));
    EXPECT_EQ(Calls.back()->getArgOperand(2), F->getArg(2));
  }
  ASSERT_EQ(test::verify(*M), "");
  Function *Memcmp = M->getFunction("movra.trelk.memcmp");
  ASSERT_NE(Memcmp, nullptr);
  PointerType *Ptr = PointerType::get(context(), 0);
  // Two pointers and a 64-bit length, returning i32, the same shape as the C library's memcmp on a
  // 64-bit host.
  EXPECT_EQ(Memcmp->getFunctionType(),
            FunctionType::get(ty(KindI32), {Ptr, Ptr, ty(KindI64)}, false));
  EXPECT_TRUE(Memcmp->isDeclaration());
  EXPECT_EQ(Memcmp->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_TRUE(Memcmp->getAttributes().isEmpty());
  // No per-processor tag, nor any other metadata.
  EXPECT_FALSE(Memcmp->hasMetadata());
  for (CallInst *Call : Calls) {
    EXPECT_EQ(Call->getCalledFunction(), Memcmp);
    EXPECT_FALSE(Call->hasName());
    EXPECT_EQ(Call->getType(), ty(KindI32));
  }
  // One use for each call. Had the second compare created its own function, LLVM would have
  // renamed it and this one would have a single use.
  EXPECT_EQ(Memcmp->getNumUses(), 2u);
}

// The call is placed where the builder is at End, not at Begin, and
// carries the current location.
TEST_F(CallHelperTest, CallsAreEmittedAtEndWithTheCurrentLocation) {
  Function *Callee = declare("callee", KindI64, {KindI64});
  Function *F = declare("located", KindI64, {KindI64, KindPtr});
  // A debug location needs a scope, so the subprogram is attached before the first location is
  // made.
  DISubprogram *SP = test::attachSubprogram(*F);

  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  IRB.SetCurrentDebugLocation(DILocation::get(context(), 4, 0, SP));
  TrelkCallBuilderRef C = trelk_BeginCall(B, trelk::wrap(Callee), 0);
  // An argument built after Begin comes before the call.
  Value *Argument =
      IRB.CreateAdd(trelk::unwrap(trelk_LoadArgument(B, 0)), IRB.getInt64(1));
  trelk_AddCallArgument(B, C, trelk::wrap(Argument));
  TrelkLabelRef Later = trelk_CreateLabel(B, "later");
  // Moves the builder into a new block while the call is still open, leaving the add behind in the
  // entry block.
  trelk_EmitLabel(B, Later);
  IRB.SetCurrentDebugLocation(DILocation::get(context(), 8, 0, SP));
  auto *Call = trelk::unwrap<CallInst>(trelk_EndCall(B, C));
  TrelkValueRef P = trelk_LoadArgument(B, 1);
  auto *Compare = trelk::unwrap<CallInst>(
      trelk_Memcmp(B, P, P, trelk_ConstantUInt(type(KindI64), 16)));
  trelk_Return(B, trelk::wrap(IRB.CreateAdd(
                      Call, IRB.CreateSExt(Compare, ty(KindI64)))));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");
  EXPECT_EQ(Call->getParent(), trelk::unwrap(Later));
  // Being first in the new block shows that trelk_EndCall inserted the call there and that nothing
  // was emitted ahead of it.
  EXPECT_EQ(&trelk::unwrap(Later)->front(), Call);
  for (CallInst *I : {Call, Compare})
    EXPECT_EQ(I->getDebugLoc().getLine(), 8u);
}

} // namespace
