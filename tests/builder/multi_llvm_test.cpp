//===- multi_llvm_test.cpp - LLVM wrappers and the inline-cost policy ----===//

#include "builder/context.h"
#include "builder/multi_llvm.h"
#include "support/jit.h"

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/PassInstrumentation.h"
#include "llvm/IR/PassManager.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/TargetParser/Host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace llvm;
using namespace trelk;

namespace {

// Tests thin wrappers around LLVM calls and a policy that decides whether a call should be
// inlined. The policy tests parse one module of callees, give each callee a caller, and compare
// the policy's answer with LLVM's own cost model on the same call, both fed from one analysis
// manager. The wrapper tests build or parse small modules and look at the resulting attributes,
// types and instructions; the inlining test also runs its result in a JIT. Types and costs are
// turned into text, so a failed comparison prints something readable.
std::string typeName(const Type *Ty) {
  if (!Ty)
    return "null";
  std::string Text;
  raw_string_ostream OS(Text);
  Ty->print(OS);
  return Text;
}

// A parse error is recorded as a test failure with the parser's message, and the result is then
// null, so callers assert on it before use.
std::unique_ptr<Module> parse(StringRef IR, LLVMContext &Context) {
  SMDiagnostic Err;
  std::unique_ptr<Module> M = parseAssemblyString(IR, Err, Context);
  if (!M) {
    std::string Text;
    raw_string_ostream OS(Text);
    Err.print("multi_llvm_test", OS);
    ADD_FAILURE() << Text;
  }
  return M;
}

// The calls in F to the function named Callee.
SmallVector<CallBase *, 2> callsTo(Function &F, StringRef Callee) {
  // Returning a finished list lets a caller inline, and thereby erase, the calls without
  // disturbing the walk over the instructions.
  SmallVector<CallBase *, 2> Calls;
  for (Instruction &I : instructions(F))
    if (auto *Call = dyn_cast<CallBase>(&I))
      if (Call->getCalledOperand()->getName() == Callee)
        Calls.push_back(Call);
  return Calls;
}

//===----------------------------------------------------------------------===//
// Inline-cost policy
//===----------------------------------------------------------------------===//

// 400 stores through %p; far above LLVM's default threshold.
std::string largeBody() {
  std::string Body;
  // Each round puts its number into the value names, as textual IR needs unique names within a
  // function: round 2 defines %p2 and %v2. The body ends up with 1200 instructions.
  for (unsigned I = 0; I < 400; ++I) {
    std::string N = std::to_string(I);
    Body += "  %p" + N + " = getelementptr i32, ptr %p, i64 " + N + "\n";
    Body += "  %v" + N + " = add i32 %x, " + N + "\n";
    Body += "  store volatile i32 %v" + N + ", ptr %p" + N + "\n";
  }
  return Body;
}

// Callees named "writes..." are marked as only writing memory after parsing,
// and each callee gets a caller "call_<callee>" of its type that calls it once.
std::string inlineCostModule() {
  std::string Large = largeBody();
  // Each callee defined here takes (ptr, i32), because SetUp forwards exactly those two arguments.
  // The callers written by hand start with "call_", which keeps SetUp from treating them as
  // callees, and have their call as the first instruction, where callIn looks for it.
  std::string IR = R"(
define void @writes(ptr %p, i32 %x) {
  store i32 %x, ptr %p
  ret void
}

define void @writes_noinline(ptr %p, i32 %x) noinline {
  store i32 %x, ptr %p
  ret void
}

define i32 @writes_returns(ptr %p, i32 %x) {
  store i32 %x, ptr %p
  ret i32 %x
}

define void @writes_recursive(ptr %p, i32 %x) {
entry:
  store i32 %x, ptr %p
  %done = icmp eq i32 %x, 0
  br i1 %done, label %exit, label %again
again:
  %y = sub i32 %x, 1
  call void @writes_recursive(ptr %p, i32 %y)
  br label %exit
exit:
  ret void
}

define i32 @small(ptr %p, i32 %x) {
  %r = add i32 %x, 1
  ret i32 %r
}

define void @reads_and_writes(ptr %p, i32 %x) {
  %v = load i32, ptr %p
  %s = add i32 %v, %x
  store i32 %s, ptr %p
  ret void
}

define i32 @recursive(ptr %p, i32 %x) {
entry:
  %done = icmp eq i32 %x, 0
  br i1 %done, label %exit, label %again
again:
  %y = sub i32 %x, 1
  %r = call i32 @recursive(ptr %p, i32 %y)
  ret i32 %r
exit:
  ret i32 0
}

define void @writes_large(ptr %p, i32 %x) {
)" + Large + R"(
  ret void
}

define void @writes_large_noinline(ptr %p, i32 %x) noinline {
)" + Large + R"(
  ret void
}

define void @large(ptr %p, i32 %x) {
)" + Large + R"(
  ret void
}

define i32 @writes_large_returns(ptr %p, i32 %x) {
)" + Large + R"(
  ret i32 %x
}

declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
declare i32 @llvm.umax.i32(i32, i32)

define void @call_indirect(ptr %p, i32 %x) {
  call void %p(ptr %p, i32 %x)
  ret void
}

define void @call_fewer_args(ptr %p, i32 %x) {
  call void @writes(ptr %p)
  ret void
}

define void @call_other_return(ptr %p, i32 %x) {
  %r = call i32 @writes(ptr %p, i32 %x)
  ret void
}

define void @call_memset(ptr %p, i32 %x) {
  call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 16, i1 false)
  ret void
}

define void @call_umax(ptr %p, i32 %x) {
  %r = call i32 @llvm.umax.i32(i32 %x, i32 1)
  ret void
}
)";
  return IR;
}

std::unique_ptr<TargetMachine> hostMachine() {
  // Targets have to be registered before the registry can look one up.
  initializeLLVMOnce();
  Triple TT(sys::getProcessTriple());
  std::string Error;
  const Target *T = TargetRegistry::lookupTarget(TT, Error);
  if (!T) {
    ADD_FAILURE() << Error;
    return nullptr;
  }
  return std::unique_ptr<TargetMachine>(
      T->createTargetMachine(TT, "", "", TargetOptions(), std::nullopt));
}

// The numeric getters may only be used on a variable cost, so the always and never results are
// handled first. A null reason is replaced, since a std::string cannot be built from a null
// pointer.
std::string describe(const InlineCost &Cost) {
  if (Cost.isAlways() || Cost.isNever()) {
    const char *Reason = Cost.getReason();
    return std::string(Cost.isAlways() ? "always: " : "never: ") +
           (Reason ? Reason : "(no reason)");
  }
  return "cost " + std::to_string(Cost.getCost()) + " threshold " +
         std::to_string(Cost.getThreshold()) + " static bonus " +
         std::to_string(Cost.getStaticBonusApplied());
}

class InlineCostTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(TM, nullptr);
    ASSERT_NE(M, nullptr);
    // The module takes the host's triple and layout before any analysis runs, so the cost model
    // sees the types as the target machine does.
    M->setTargetTriple(TM->getTargetTriple());
    M->setDataLayout(TM->createDataLayout());
    // Callees are gathered first, because each new caller is added to the function list that this
    // loop walks.
    SmallVector<Function *, 16> Callees;
    for (Function &F : *M)
      if (!F.isDeclaration() && !F.getName().starts_with("call_"))
        Callees.push_back(&F);
    for (Function *F : Callees) {
      // The match is on the start of the name: "writes_large" gets the attribute, while "large"
      // and "reads_and_writes" do not. "large" therefore has the same body as "writes_large" and
      // differs only in the mark.
      if (F->getName().starts_with("writes"))
        multiLLVMSetFunctionOnlyWritesMemory(*F);
      Function *Caller =
          Function::Create(F->getFunctionType(), GlobalValue::ExternalLinkage,
                           "call_" + F->getName(), *M);
      IRBuilder<> B(BasicBlock::Create(*Context, "", Caller));
      // The call is created first in the block, which callIn relies on.
      CallInst *Call = B.CreateCall(F, {Caller->getArg(0), Caller->getArg(1)});
      if (F->getReturnType()->isVoidTy())
        B.CreateRetVoid();
      else
        B.CreateRet(Call);
    }
    ASSERT_EQ(test::verify(*M), "");

    FAM.registerPass([this] { return TM->getTargetIRAnalysis(); });
    FAM.registerPass([] { return TargetLibraryAnalysis(); });
    FAM.registerPass([] { return AssumptionAnalysis(); });
    // The analysis manager asks for this result itself whenever it runs another analysis, so it
    // must be registered even though no test requests it.
    FAM.registerPass([] { return PassInstrumentationAnalysis(); });
  }

  // The single call in "call_<Name>".
  CallBase &callIn(StringRef Name) {
    Function *Caller = M->getFunction(("call_" + Name).str());
    EXPECT_NE(Caller, nullptr) << Name.str();
    // Takes the first instruction of the entry block, so a caller that did anything ahead of its
    // call would fail the cast.
    return cast<CallBase>(*Caller->getEntryBlock().begin());
  }

  TargetTransformInfo &tti(Function &F) {
    return FAM.getResult<TargetIRAnalysis>(F);
  }
  const TargetLibraryInfo &tli(Function &F) {
    return FAM.getResult<TargetLibraryAnalysis>(F);
  }
  AssumptionCache &ac(Function &F) {
    return FAM.getResult<AssumptionAnalysis>(F);
  }

  // The policy's cost; \p Asked collects the functions whose TTI it took.
  InlineCost policy(CallBase &Call,
                    SmallVectorImpl<Function *> *Asked = nullptr) {
    // Requests are recorded in order with repeats kept, so a test can tell one request for the
    // callee from two, or from one for the caller.
    auto GetTTI = [&](Function &F) -> TargetTransformInfo & {
      if (Asked)
        Asked->push_back(&F);
      return tti(F);
    };
    auto GetTLI = [&](Function &F) -> const TargetLibraryInfo & {
      return tli(F);
    };
    auto GetAC = [&](Function &F) -> AssumptionCache & { return ac(F); };
    return multiLLVMGetInlineCost(Call, GetTTI, GetTLI, GetAC, Params,
                                  /*PSI=*/nullptr);
  }

  // LLVM's own cost model on the same call.
  InlineCost reference(CallBase &Call) {
    // The call must be direct and match its callee's type; otherwise getCalledFunction returns
    // null. The indirect and mismatched callers therefore go only to the policy.
    Function &Callee = *Call.getCalledFunction();
    auto GetTLI = [&](Function &F) -> const TargetLibraryInfo & {
      return tli(F);
    };
    auto GetAC = [&](Function &F) -> AssumptionCache & { return ac(F); };
    // Uses the same parameters and cached analyses as the policy, so a difference between the two
    // results comes from the policy alone.
    return getInlineCost(Call, Params, tti(Callee), GetAC, GetTLI);
  }

  // The order of these members matters. The context comes before the module that lives in it, and
  // the analysis manager comes after the machine and the module, so its cached results are
  // destroyed before what they describe.
  std::unique_ptr<TrelkCustomContext> Context{createContext()};
  std::unique_ptr<TargetMachine> TM = hostMachine();
  std::unique_ptr<Module> M = parse(inlineCostModule(), *Context);
  FunctionAnalysisManager FAM;
  InlineParams Params = getInlineParams();
};

TEST_F(InlineCostTest, NeverWithoutACalleeOfTheCallsType) {
  // In each of these callers getCalledFunction gives null: the first calls through %p, the second
  // passes one argument where @writes takes two, and the third expects an i32 from a void
  // function.
  for (const char *Caller : {"indirect", "fewer_args", "other_return"}) {
    SCOPED_TRACE(Caller);
    InlineCost Cost = policy(callIn(Caller));
    EXPECT_EQ(describe(Cost),
              "never: Function pointer calls cannot be inlined");
  }
}

TEST_F(InlineCostTest, NeverForIntrinsics) {
  // memset returns void and only writes memory, yet stays an intrinsic.
  ASSERT_TRUE(M->getFunction("llvm.memset.p0.i64")->onlyWritesMemory());
  // The two differ in return type, void for memset and i32 for umax, and must still give the same
  // answer. For memset this means that the intrinsic check comes ahead of the rule for void
  // callees that only write.
  for (const char *Caller : {"memset", "umax"}) {
    SCOPED_TRACE(Caller);
    InlineCost Cost = policy(callIn(Caller));
    EXPECT_EQ(describe(Cost), "never: Intrinsics cannot be inlined");
  }
}

TEST_F(InlineCostTest, AlwaysForVoidCalleesThatOnlyWriteMemory) {
  struct Row {
    const char *Callee;
    bool LLVMInlines;
  };
  // LLVMInlines holds the decision of LLVM's own model. The two false rows carry the weight of the
  // test, as there the policy says always where LLVM would decline.
  const Row Rows[] = {
      {"writes", true},
      {"writes_large", false},
      {"writes_recursive", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Callee);
    CallBase &Call = callIn(R.Callee);
    // An InlineCost converts to true when its cost is below its threshold.
    EXPECT_EQ(bool(reference(Call)), R.LLVMInlines)
        << describe(reference(Call));
    SmallVector<Function *, 1> Asked;
    EXPECT_EQ(describe(policy(Call, &Asked)),
              "always: Function is void-return and only writes data");
    // Even on the path that answers always, the target information is requested once, and for the
    // callee.
    EXPECT_EQ(Asked, SmallVector<Function *>({Call.getCalledFunction()}));
  }
}

TEST_F(InlineCostTest, OtherCalleesGoToLLVMsCostModel) {
  // Each callee misses some condition of the always rule: it is noinline, returns a value, or is
  // not marked as only writing memory. The large variants are there so that both cheap and
  // expensive bodies reach the cost model.
  for (const char *Callee : {"writes_noinline", "writes_large_noinline",
                             "writes_returns", "writes_large_returns", "small",
                             "reads_and_writes", "large", "recursive"}) {
    SCOPED_TRACE(Callee);
    CallBase &Call = callIn(Callee);
    SmallVector<Function *, 1> Asked;
    InlineCost Ours = policy(Call, &Asked);
    // The text includes cost, threshold and static bonus, so agreeing only on whether to inline is
    // not enough.
    EXPECT_EQ(describe(Ours), describe(reference(Call)));
    EXPECT_EQ(Asked, SmallVector<Function *>({Call.getCalledFunction()}));
  }
}

//===----------------------------------------------------------------------===//
// Wrappers
//===----------------------------------------------------------------------===//

class MultiLLVMTest : public ::testing::Test {
protected:
  std::unique_ptr<TrelkCustomContext> Context{createContext()};
};

TEST_F(MultiLLVMTest, AttributeSetsByParameterNumber) {
  std::unique_ptr<Module> M = parse(
      "declare zeroext i8 @f(i8 signext, i8 zeroext, ptr nonnull) nounwind\n",
      *Context);
  ASSERT_NE(M, nullptr);
  AttributeList Attrs = M->getFunction("f")->getAttributes();

  struct Row {
    unsigned ParamNo;
    Attribute::AttrKind Kind;
    bool Has;
  };
  // Parameters count from 0 and must not be mixed up with the return value, whose attributes sit
  // in the same list. The return value is zeroext and parameter 0 is signext, so a lookup that is
  // off by one would find ZExt in the second row, where false is expected.
  const Row Rows[] = {
      {0, Attribute::SExt, true},      {0, Attribute::ZExt, false},
      {0, Attribute::NoUnwind, false}, {1, Attribute::ZExt, true},
      {1, Attribute::SExt, false},     {1, Attribute::NonNull, false},
      {2, Attribute::NonNull, true},   {2, Attribute::ZExt, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message()
                 << R.ParamNo << " "
                 << Attribute::getNameFromAttrKind(R.Kind).str());
    EXPECT_EQ(multiLLVMHasParamAttr(Attrs, R.ParamNo, R.Kind), R.Has);
    EXPECT_EQ(multiLLVMGetParamAttrs(Attrs, R.ParamNo).hasAttribute(R.Kind),
              R.Has);
  }
  EXPECT_EQ(multiLLVMGetParamAttrs(Attrs, 0).getNumAttributes(), 1u);
  EXPECT_EQ(multiLLVMGetRetAttrs(Attrs).getAsString(), "zeroext");
  EXPECT_EQ(multiLLVMGetFnAttrs(Attrs).getAsString(), "nounwind");
}

TEST_F(MultiLLVMTest, PointeeType) {
  std::unique_ptr<Module> M = parse(R"(
declare void @f(ptr byval(i32), ptr sret({ i8, i16 }), ptr byref([4 x i8]),
                ptr elementtype(i64), ptr inalloca(i16),
                ptr preallocated(double), ptr dereferenceable(8), ptr)
)",
                                    *Context);
  ASSERT_NE(M, nullptr);
  Function *F = M->getFunction("f");
  // One entry for each parameter, in order. The first six attributes carry a type;
  // dereferenceable(8) holds only a byte count and the last parameter has no attribute, so both
  // give a null type, which typeName prints as "null".
  const char *Expected[] = {"i32", "{ i8, i16 }", "[4 x i8]", "i64",
                            "i16", "double",      "null",     "null"};
  ASSERT_EQ(F->arg_size(), std::size(Expected));
  for (Argument &Arg : F->args())
    EXPECT_EQ(typeName(multiLLVMGetPointeeType(Arg)), Expected[Arg.getArgNo()])
        << "argument " << Arg.getArgNo();
}

TEST_F(MultiLLVMTest, VecDescIsFixedAndUnmasked) {
  // The descriptor is given only two names, a lane count and a prefix. The conversion has to
  // settle the rest: a fixed count, no mask and no calling convention.
  MultiLLVMVecDesc Desc{"sinf", "_ZGVbN4v_sinf", 4, "_ZGV_LLVM_N4v"};
  VecDesc VD = Desc;
  EXPECT_EQ(VD.getScalarFnName(), "sinf");
  EXPECT_EQ(VD.getVectorFnName(), "_ZGVbN4v_sinf");
  EXPECT_EQ(VD.getVectorizationFactor(), ElementCount::getFixed(4));
  EXPECT_FALSE(VD.isMasked());
  EXPECT_EQ(VD.getVABIPrefix(), "_ZGV_LLVM_N4v");
  EXPECT_FALSE(VD.getCallingConv().has_value());

  // Registered with the library information, it maps only the fixed,
  // unmasked four-lane form.
  TargetLibraryInfoImpl TLII{Triple(sys::getProcessTriple())};
  TLII.addVectorizableFunctions({VD});
  EXPECT_EQ(
      TLII.getVectorizedFunction("sinf", ElementCount::getFixed(4), false),
      "_ZGVbN4v_sinf");
  // A lookup that finds no matching entry returns an empty name.
  EXPECT_EQ(TLII.getVectorizedFunction("sinf", ElementCount::getFixed(4), true),
            "");
  EXPECT_EQ(
      TLII.getVectorizedFunction("sinf", ElementCount::getScalable(4), false),
      "");
}

TEST_F(MultiLLVMTest, ShuffleVectorMask) {
  std::unique_ptr<Module> M =
      parse("declare void @use(<6 x i32>)\n"
            "define void @f(<4 x i32> %a, <4 x i32> %b) {\n  ret void\n}\n",
            *Context);
  ASSERT_NE(M, nullptr);
  Function *F = M->getFunction("f");
  // New instructions go in front of the existing return. The operands are function arguments, not
  // constants, so the builder cannot fold the shuffle away.
  IRBuilder<> B(&*F->getEntryBlock().begin());
  // Indices 0 to 3 pick lanes of %a and 4 to 7 pick lanes of %b, so 7 is lane 3 of %b and 5 is
  // lane 1 of %b. The six indices make a six-lane result from four-lane inputs, and the repeated 3
  // shows that a lane may be used twice.
  Value *Shuffle = multiLLVMCreateShuffleVector(B, F->getArg(0), F->getArg(1),
                                                {7, 0, 5, 2, 3, 3});
  auto *SV = dyn_cast<ShuffleVectorInst>(Shuffle);
  ASSERT_NE(SV, nullptr);
  EXPECT_EQ(SV->getOperand(0), F->getArg(0));
  EXPECT_EQ(SV->getOperand(1), F->getArg(1));
  EXPECT_EQ(SV->getShuffleMask(), ArrayRef<int>({7, 0, 5, 2, 3, 3}));
  EXPECT_EQ(typeName(SV->getType()), "<6 x i32>");
  B.CreateCall(M->getFunction("use"), {SV});
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(MultiLLVMTest, ExtractElementHasAnI64Index) {
  std::unique_ptr<Module> M =
      parse("define i16 @f(<8 x i16> %v) {\n  ret i16 0\n}\n", *Context);
  ASSERT_NE(M, nullptr);
  Function *F = M->getFunction("f");
  IRBuilder<> B(&*F->getEntryBlock().begin());
  auto *EE =
      dyn_cast<ExtractElementInst>(multiLLVMExtractElement(B, F->getArg(0), 5));
  ASSERT_NE(EE, nullptr);
  EXPECT_EQ(EE->getVectorOperand(), F->getArg(0));
  auto *Index = dyn_cast<ConstantInt>(EE->getIndexOperand());
  ASSERT_NE(Index, nullptr);
  // The width is checked apart from the value, since a 32-bit 5 would pass the value check below.
  EXPECT_TRUE(Index->getType()->isIntegerTy(64));
  EXPECT_EQ(Index->getZExtValue(), 5u);
}

// The callee is built to leave traces when inlined: its stack slot brings lifetime markers into
// the caller, and noimplicitfloat, which @twice lacks, shows whether attributes were merged.
constexpr char InlineModule[] = R"(
define internal i32 @scale(i32 %x) noimplicitfloat {
  %slot = alloca i32
  store volatile i32 %x, ptr %slot
  %v = load volatile i32, ptr %slot
  %m = mul i32 %v, 3
  %r = add i32 %m, 1
  ret i32 %r
}

define i32 @twice(i32 %x) {
  %a = call i32 @scale(i32 %x)
  %b = call i32 @scale(i32 %a)
  ret i32 %b
}
)";

TEST_F(MultiLLVMTest, InlineFunction) {
  for (bool WithAA : {false, true}) {
    SCOPED_TRACE(WithAA);
    // Parsed afresh in each round, because inlining changes the module.
    std::unique_ptr<Module> M = parse(InlineModule, *Context);
    ASSERT_NE(M, nullptr);
    Function *Twice = M->getFunction("twice");
    TargetLibraryInfoImpl TLII{Triple(sys::getProcessTriple())};
    TargetLibraryInfo TLI(TLII);
    // No alias analysis is added to it. What sets the second round apart is that the wrapper
    // receives a non-null pointer.
    AAResults AAR(TLI);
    for (CallBase *Call : callsTo(*Twice, "scale")) {
      InlineFunctionInfo IFI;
      multiLLVMInlineFunction(*Call, IFI, WithAA ? &AAR : nullptr);
    }
    EXPECT_TRUE(callsTo(*Twice, "scale").empty());
    // Two calls were inlined with one slot each, hence two markers of each kind.
    EXPECT_EQ(callsTo(*Twice, "llvm.lifetime.start.p0").size(), 2u);
    EXPECT_EQ(callsTo(*Twice, "llvm.lifetime.end.p0").size(), 2u);
    // Caller attributes take in the callee's only when merging was asked for.
    EXPECT_EQ(Twice->hasFnAttribute(Attribute::NoImplicitFloat), WithAA);
    ASSERT_EQ(test::verify(*M), "");

    test::TestJit Jit;
    Jit.add(*M);
    auto *Run = Jit.function<uint32_t(uint32_t)>("twice");
    ASSERT_NE(Run, nullptr);
    // The arithmetic wraps modulo 2^32 in both the IR and the expected value. For 0x55555555,
    // three times X is 0xFFFFFFFF, adding 1 gives 0, and the second step gives 1. For 1 the steps
    // are 4 and 13.
    for (uint32_t X : {0u, 1u, 7u, 0x55555555u, 0xFFFFFFFFu})
      EXPECT_EQ(Run(X), (X * 3 + 1) * 3 + 1) << X;
  }
}

} // namespace
