//===- conditional_abort_test.cpp - Guarded aborts and their bodies ------===//
//
// The transform and the insertion pass on IR tables, every module verified;
// then checks built as a front end builds them run at levels 0 and 2 through
// LLVM's JIT, the handler recording what it sees.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "builder/platform_glue.h"
#include "passes/94_pass_conditional_abort_insert.h"
#include "passes/94_pass_conditional_abort_transform.h"
#include "support/jit.h"
#include "support/passes.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>

using namespace llvm;
using namespace trelk;

namespace {

// Fixture that owns one context and one target machine per test. A test parses textual IR with
// parse, which also stamps the module with that machine, then hands the module to transform or
// insert, which run a single pass through test::runModulePasses, and finally inspects the IR left
// behind.
class ConditionalAbortTest : public testing::Test {
protected:
  // The target chosen here is baked into expectations further down: the "_avx2" name suffix and
  // the eight-lane loop variant both follow from it, so changing an argument means revisiting
  // those strings.
  void SetUp() override {
    Context = trelk_CreateContext();
    // x64 Linux, avx2.
    TM = trelk_CreateTargetMachine(2, "", 6, false, 0, 0, 2, 0, 0, false);
  }
  void TearDown() override {
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  // A syntax error is recorded as a test failure with the parser's message and gives null. The
  // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value, so a caller that wants to stop must test the pointer itself.
  std::unique_ptr<Module> parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    if (M)
      trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    return M;
  }

  // The result is true when the pass reports that it left the module alone, and false when it
  // changed something. TransformTable relies on this sense when it compares the result with
  // !Row.Transformed.
  bool transform(Module &M) {
    return test::runModulePasses(M, [](TrelkCustomModulePassManager &MPM) {
      trelk_AddConditionalAbortTransformPass(MPM);
    });
  }
  bool insert(Module &M) {
    return test::runModulePasses(M, [&](TrelkCustomModulePassManager &MPM) {
      trelk_AddConditionalAbortInsertPass(MPM, TM);
    });
  }

  TrelkContextRef Context = nullptr;
  trelk_TargetMachine *TM = nullptr;
};

// Finds direct calls by exact name. getCalledFunction gives null for a call through a loaded
// pointer, so handler calls are skipped, and asking for the scalar conditional abort does not pick
// up its ".4" or ".8" variants.
std::vector<CallInst *> callsOf(Function &F, StringRef Callee) {
  std::vector<CallInst *> Calls;
  for (Instruction &I : instructions(F))
    if (auto *Call = dyn_cast<CallInst>(&I))
      if (Function *Fn = Call->getCalledFunction())
        if (Fn->getName() == Callee)
          Calls.push_back(Call);
  return Calls;
}

// Names come in layout order and are copied into strings, so a list taken before a pass stays
// valid after the pass has deleted blocks.
std::vector<std::string> blockNames(Function &F) {
  std::vector<std::string> Names;
  for (BasicBlock &BB : F)
    Names.push_back(BB.getName().str());
  return Names;
}

//===-- The transform ----------------------------------------------------===//

// Each function "f" guards an abort; the rows say what the guard is.
constexpr const char *Prelude = R"(
@trelk_abort_Ptr = external global ptr
@trelk_abort_PtrOther = external global ptr
declare i1 @cond()
declare void @use(ptr)
)";

// One module body and what the transform should make of it. Condition and Block are read only when
// Transformed is true; the other rows leave them empty.
struct TransformRow {
  const char *Name;
  // Appended to Prelude before parsing. It must define @f, and its value and block names matter:
  // the test looks for "q", "ok", "inner", "outer" and "fail" by name.
  const char *Body;
  bool Transformed;
  // The condition of the conditional-abort call: "cmp" the guard compare
  // itself, "inverse" a new compare with the inverse predicate, "xor" a
  // logical not, "and" an and of two edge conditions.
  const char *Condition;
  const char *Block; // the block the call ends up in
};

// Many rows are small variations on the first, so that one property at a time decides the outcome.
// Making %q in the abort block, passing the parameter %p, or adding a store there turns the
// transform off, while an unused add does not. The last two rows share one control flow graph and
// differ by the store in "check": without it the call climbs to "entry" under a combined
// condition, with it the call stays in "check".
const TransformRow TransformRows[] = {
    {"false edge of a compare", R"(
define void @f(ptr %p, i32 %x) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %ok = icmp slt i32 %x, 10
  br i1 %ok, label %cont, label %fail
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     true, "inverse", "entry"},
    {"true edge", R"(
define void @f(ptr %p, i32 %x) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %bad = icmp sge i32 %x, 10
  br i1 %bad, label %fail, label %cont
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr %q)
  unreachable
cont:
  ret void
})",
     true, "cmp", "entry"},
    {"call result on the false edge", R"(
define void @f(ptr %p) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %ok = call i1 @cond()
  br i1 %ok, label %cont, label %fail
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     true, "xor", "entry"},
    {"global whose name only begins with the prefix", R"(
define void @f(ptr %p) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %ok = call i1 @cond()
  br i1 %ok, label %fail, label %cont
fail:
  %h = load ptr, ptr @trelk_abort_PtrOther
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     true, "cmp", "entry"},
    {"argument made in the abort block", R"(
define void @f(ptr %p, i32 %x) {
entry:
  %ok = icmp slt i32 %x, 10
  br i1 %ok, label %cont, label %fail
fail:
  %q = getelementptr i8, ptr %p, i64 8
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     false, "", ""},
    {"argument is a parameter", R"(
define void @f(ptr %p, i32 %x) {
entry:
  %ok = icmp slt i32 %x, 10
  br i1 %ok, label %cont, label %fail
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %p, ptr null)
  unreachable
cont:
  ret void
})",
     false, "", ""},
    {"a store beside the call", R"(
define void @f(ptr %p, i32 %x) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %ok = icmp slt i32 %x, 10
  br i1 %ok, label %cont, label %fail
fail:
  store i32 1, ptr %q
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     false, "", ""},
    {"side-effect-free instructions beside the call", R"(
define void @f(ptr %p, i32 %x) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %ok = icmp slt i32 %x, 10
  br i1 %ok, label %cont, label %fail
fail:
  %unused = add i32 %x, 1
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     true, "inverse", "entry"},
    {"switch in front", R"(
define void @f(ptr %p, i32 %x) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  switch i32 %x, label %cont [ i32 3, label %fail ]
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     false, "", ""},
    {"unconditional branch in front", R"(
define void @f(ptr %p, i32 %x) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  br label %fail
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
})",
     false, "", ""},
    {"both edges into the abort block", R"(
define void @f(ptr %p, i1 %c) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  br i1 %c, label %fail, label %fail
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
})",
     false, "", ""},
    {"climbs one block with the condition two blocks up", R"(
define void @f(ptr %p, i32 %x, i32 %y) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %outer = icmp slt i32 %x, 100
  %inner = icmp eq i32 %y, 7
  br i1 %outer, label %check, label %cont
check:
  br i1 %inner, label %fail, label %cont
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     true, "and", "entry"},
    {"a store in front stops the climb", R"(
define void @f(ptr %p, i32 %x, i32 %y) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %outer = icmp slt i32 %x, 100
  %inner = icmp eq i32 %y, 7
  br i1 %outer, label %check, label %cont
check:
  store i32 11, ptr %p
  br i1 %inner, label %fail, label %cont
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %q, ptr null)
  unreachable
cont:
  ret void
})",
     true, "cmp", "check"},
};

// Runs the transform on a fresh module for each row. An untouched row must show no new declaration
// and the same blocks; a transformed row must hold exactly one conditional-abort call, whose
// position, arguments and condition are then checked.
TEST_F(ConditionalAbortTest, TransformTable) {
  for (const TransformRow &Row : TransformRows) {
    SCOPED_TRACE(Row.Name);
    std::unique_ptr<Module> M = parse(std::string(Prelude) + Row.Body);
    ASSERT_TRUE(M);
    Function &F = *M->getFunction("f");
    std::vector<std::string> Before = blockNames(F);
    bool Preserved = transform(*M);
    EXPECT_EQ(Preserved, !Row.Transformed);
    Function *Declaration = M->getFunction(ConditionalAbortFunctionName);
    if (!Row.Transformed) {
      EXPECT_FALSE(Declaration);
      EXPECT_EQ(blockNames(F), Before);
      continue;
    }
    ASSERT_TRUE(Declaration);
    EXPECT_TRUE(Declaration->hasExternalWeakLinkage());
    // The call's result has no use, so these attributes decide whether it survives. Without memory
    // effects it does not hold up other memory optimisations, but since it may unwind or may not
    // return, LLVM must not delete it as dead.
    EXPECT_TRUE(Declaration->doesNotAccessMemory());
    EXPECT_FALSE(Declaration->hasFnAttribute(Attribute::NoUnwind));
    EXPECT_FALSE(Declaration->hasFnAttribute(Attribute::WillReturn));
    EXPECT_TRUE(Declaration->hasMetadata(TargetMetaName));

    std::vector<CallInst *> Calls = callsOf(F, ConditionalAbortFunctionName);
    ASSERT_EQ(Calls.size(), 1u);
    CallInst *Call = Calls[0];
    EXPECT_EQ(Call->getParent()->getName(), Row.Block);
    // Being last before the terminator, the call comes after everything else its block does. In
    // the final row the store of 11 in "check" therefore still precedes the abort.
    EXPECT_EQ(Call->getNextNode(), Call->getParent()->getTerminator());
    // The handler slot is the global itself, the arguments the handler's.
    EXPECT_TRUE(isa<GlobalVariable>(Call->getArgOperand(1)));
    EXPECT_EQ(Call->getArgOperand(2)->getName(), "q");
    // The abort block is gone, with its load.
    std::vector<std::string> After = blockNames(F);
    EXPECT_EQ(std::count(After.begin(), After.end(), "fail"), 0);
    // The transformed bodies contain no load besides that of the handler, so any load found here
    // would be a leftover from the abort block.
    for (Instruction &I : instructions(F))
      EXPECT_FALSE(isa<LoadInst>(I));

    Value *Condition = Call->getArgOperand(0);
    // Held as a std::string so that the comparisons below compare text and not pointers.
    std::string Kind = Row.Condition;
    // Stands for the guard used unchanged, when the abort is on the true edge. The guard may also
    // be a call: the row with @trelk_abort_PtrOther branches on the result of @cond.
    if (Kind == "cmp") {
      EXPECT_TRUE(isa<CmpInst>(Condition) || isa<CallInst>(Condition));
      EXPECT_TRUE(Condition->hasName());
    } else if (Kind == "inverse") {
      auto *Cmp = dyn_cast<ICmpInst>(Condition);
      ASSERT_TRUE(Cmp);
      // The guard is x < 10 with the abort on its false edge, so the new compare must be x >= 10.
      // For x = 10 the guard is false and the inverse true, which is the case that aborts.
      EXPECT_EQ(Cmp->getPredicate(), ICmpInst::ICMP_SGE);
      EXPECT_EQ(Cmp->getParent()->getName(), "entry");
    } else if (Kind == "xor") {
      auto *Not = dyn_cast<BinaryOperator>(Condition);
      ASSERT_TRUE(Not);
      EXPECT_EQ(Not->getOpcode(), Instruction::Xor);
      EXPECT_EQ(Not->getOperand(0)->getName(), "ok");
      // The xor must directly follow the call whose result it negates, the earliest place where
      // that value is available.
      EXPECT_EQ(Not->getPrevNode()->getName(), "ok");
    } else if (Kind == "and") {
      auto *And = dyn_cast<BinaryOperator>(Condition);
      ASSERT_TRUE(And);
      EXPECT_EQ(And->getOpcode(), Instruction::And);
      // The edge nearest the abort block comes first, then the one above it. With x = 50 and y = 7
      // both hold and the abort is due; with x = 200 the outer one is false and "check" would not
      // have been reached.
      EXPECT_EQ(And->getOperand(0)->getName(), "inner");
      EXPECT_EQ(And->getOperand(1)->getName(), "outer");
    }
  }
}

// The two aborts load different handler globals. They can still share a declaration because the
// global is passed as an argument of the call.
TEST_F(ConditionalAbortTest, TwoAbortsShareOneDeclaration) {
  std::unique_ptr<Module> M = parse(std::string(Prelude) + R"(
define void @f(ptr %p, i32 %x) {
entry:
  %q = getelementptr i8, ptr %p, i64 8
  %a = icmp slt i32 %x, 10
  br i1 %a, label %next, label %fail1
fail1:
  %h1 = load ptr, ptr @trelk_abort_Ptr
  call void %h1(ptr %q, ptr null)
  unreachable
next:
  %b = icmp sgt i32 %x, 0
  br i1 %b, label %cont, label %fail2
fail2:
  %h2 = load ptr, ptr @trelk_abort_PtrOther
  call void %h2(ptr %q, ptr %q)
  unreachable
cont:
  ret void
})");
  transform(*M);
  unsigned Declarations = 0;
  // Matching by prefix also catches a second declaration that LLVM renamed with a suffix because
  // the first name was taken.
  for (Function &F : *M)
    Declarations += F.getName().starts_with(ConditionalAbortFunctionName);
  EXPECT_EQ(Declarations, 1u);
  EXPECT_EQ(callsOf(*M->getFunction("f"), ConditionalAbortFunctionName).size(),
            2u);

  // The globals and declarations alone hold no abort, so the pass must report no change and must
  // not leave an unused declaration behind.
  std::unique_ptr<Module> Without = parse(std::string(Prelude));
  EXPECT_TRUE(transform(*Without));
  EXPECT_FALSE(Without->getFunction(ConditionalAbortFunctionName));
}

//===-- The insertion ----------------------------------------------------===//

constexpr const char *InsertIR = R"(
@trelk_abort_Ptr = external global ptr
@trelk_abort_PtrX = external global ptr
@llvm.compiler.used = appending global [1 x ptr] [ptr @keep], section "llvm.metadata"
declare ptr @trelk_get_ptr_context()
declare float @movra.trelk.conditional.abort(i1, ptr, ptr, ptr) memory(none)
declare <4 x float> @movra.trelk.conditional.abort.4(<4 x i1>, <4 x ptr>, <4 x ptr>, <4 x ptr>) memory(none)
declare <8 x float> @movra.trelk.conditional.abort.8(<8 x i1>, <8 x ptr>, <8 x ptr>, <8 x ptr>) memory(none)
@dead = global ptr getelementptr (i8, ptr @movra.trelk.conditional.abort.8, i64 1)
define void @keep() {
  ret void
}
define void @f(i1 %c, <4 x i1> %v, ptr %p) {
  %s = call float @movra.trelk.conditional.abort(i1 %c, ptr @trelk_abort_Ptr, ptr %p, ptr %p)
  %t = call <4 x float> @movra.trelk.conditional.abort.4(<4 x i1> %v, <4 x ptr> zeroinitializer, <4 x ptr> zeroinitializer, <4 x ptr> zeroinitializer)
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %p, ptr %p)
  %h2 = load ptr, ptr @trelk_abort_PtrX
  call void %h2(ptr %p, ptr %p)
  ret void
}
)";

// Covers both ways a body can end, a debug trap or a long jump, chosen by the module flag. The
// expectations on linkage, attributes, calling convention and block layout are the same for the
// two.
TEST_F(ConditionalAbortTest, InsertionGivesBodiesAndTraps) {
  for (bool Sjlj : {false, true}) {
    SCOPED_TRACE(Sjlj);
    std::unique_ptr<Module> M = parse(InsertIR);
    if (Sjlj)
      M->addModuleFlag(Module::Override, UsesSjljMetaName, 0x736A6C6A);
    // The dead constant expression is the variant's only use.
    M->getGlobalVariable("dead")->eraseFromParent();
    EXPECT_FALSE(insert(*M));
    // The second argument lets the lookup return globals with local linkage too, so null means the
    // list is really gone.
    EXPECT_FALSE(M->getGlobalVariable("llvm.compiler.used", true));
    // With @dead erased nothing live refers to the eight-lane variant. It must then be removed and
    // not given a body.
    EXPECT_FALSE(M->getFunction("movra.trelk.conditional.abort.8"));

    Function &F = *M->getFunction("f");
    // One trap for each of the two handler calls written directly in @f. Their number does not
    // depend on the flag, which affects the bodies checked below.
    EXPECT_EQ(callsOf(F, "llvm.debugtrap").size(), 2u);
    // A trap must come straight after its handler call, recognised as a call without a statically
    // known callee.
    for (CallInst *Trap : callsOf(F, "llvm.debugtrap"))
      EXPECT_TRUE(isa<CallInst>(Trap->getPrevNode()) &&
                  !cast<CallInst>(Trap->getPrevNode())->getCalledFunction());

    for (const char *Name :
         {"movra.trelk.conditional.abort", "movra.trelk.conditional.abort.4"}) {
      SCOPED_TRACE(Name);
      Function *Body = M->getFunction(Name);
      ASSERT_TRUE(Body);
      EXPECT_FALSE(Body->isDeclaration());
      // With linkonce_odr linkage and a comdat, several objects can carry the same body and the
      // linker keeps one of them.
      EXPECT_TRUE(Body->hasLinkOnceODRLinkage());
      EXPECT_TRUE(Body->hasComdat());
      EXPECT_TRUE(Body->hasFnAttribute(Attribute::AlwaysInline));
      // The convention has to change on the body and on its call sites together: in LLVM a call
      // whose convention differs from the callee's is undefined behaviour. The cast in the loop
      // also asserts that the body has no users other than calls.
      EXPECT_EQ(Body->getCallingConv(), CallingConv::Fast);
      for (User *U : Body->users())
        EXPECT_EQ(cast<CallInst>(U)->getCallingConv(), CallingConv::Fast);
      EXPECT_EQ(blockNames(*Body),
                (std::vector<std::string>{"entry", "true", "false"}));
      // Tagged for renaming: the scalar one since its creation only.
      EXPECT_EQ(Body->hasMetadata(TargetMetaName),
                StringRef(Name).ends_with(".4"));
      // The second block is "true", as the layout check above has just established. Its last
      // instruction before the terminator is what runs once the handler has returned.
      BasicBlock &True = *std::next(Body->begin());
      Instruction *Last = True.getTerminator()->getPrevNode();
      auto *LastCall = cast<CallInst>(Last);
      if (Sjlj) {
        EXPECT_EQ(LastCall->getCalledFunction()->getIntrinsicID(),
                  Intrinsic::eh_sjlj_longjmp);
        // The jump buffer must be the direct result of the context function, which InsertIR
        // declares for this purpose.
        EXPECT_EQ(cast<CallInst>(LastCall->getArgOperand(0))
                      ->getCalledFunction()
                      ->getName(),
                  "trelk_get_ptr_context");
      } else {
        EXPECT_EQ(LastCall->getCalledFunction()->getIntrinsicID(),
                  Intrinsic::debugtrap);
      }
    }
  }
}

// Two near-empty modules. The first gives the pass nothing to do; in the second there is no abort
// either, but dropping llvm.compiler.used already counts as a change.
TEST_F(ConditionalAbortTest, InsertionWithNothingToDoPreservesAll) {
  std::unique_ptr<Module> M = parse("define void @f() {\n  ret void\n}\n");
  EXPECT_TRUE(insert(*M));
  std::unique_ptr<Module> Used = parse(R"(
@llvm.compiler.used = appending global [1 x ptr] [ptr @f], section "llvm.metadata"
define void @f() {
  ret void
})");
  EXPECT_FALSE(insert(*Used));
  EXPECT_FALSE(Used->getGlobalVariable("llvm.compiler.used", true));
}

// The module asks for the long jump but does not declare trelk_get_ptr_context, so no jump buffer
// can be obtained. EXPECT_DEATH runs the pass in a child process and looks for the function's name
// in its error output.
TEST_F(ConditionalAbortTest, LongJumpWithoutContextFunctionIsFatal) {
  std::unique_ptr<Module> M = parse(R"(
declare float @movra.trelk.conditional.abort(i1, ptr, ptr, ptr) memory(none)
@trelk_abort_Ptr = external global ptr
define void @f(i1 %c) {
  %s = call float @movra.trelk.conditional.abort(i1 %c, ptr @trelk_abort_Ptr, ptr null, ptr null)
  ret void
})");
  M->addModuleFlag(Module::Override, UsesSjljMetaName, 0x736A6C6A);
  EXPECT_DEATH(insert(*M), "trelk_get_ptr_context");
}

//===-- Executed: the handler sees what level 0 shows --------------------===//

// What the handler saw: its arguments and the output buffer.
struct Observation {
  // Compared by address. That works across optimisation levels because the compiled copies write
  // to the same Out buffer and the loop runs get the same input array.
  const void *First = nullptr;
  // Kept as text because each JIT holds its own copy of @message, so the pointers need not agree
  // between levels.
  std::string Message; // the second argument
  int32_t Out[64] = {};
  bool Aborted = false;

  bool operator==(const Observation &O) const {
    return First == O.First && Message == O.Message && Aborted == O.Aborted &&
           std::memcmp(Out, O.Out, sizeof(Out)) == 0;
  }
};

int32_t Out[64];
// Shared by recordingHandler and observe: observe clears it before a run, the handler fills it.
// HandlerExit is valid only while the observe call that set it is still active.
Observation Seen;
jmp_buf HandlerExit;

// Takes its snapshot of Out at the moment of the abort and then leaves by longjmp. It must not
// return, since the checks' IR has unreachable after the handler call. Second must point to a
// terminated string, which @message is.
void recordingHandler(const void *First, const void *Second) {
  Seen.First = First;
  Seen.Message = static_cast<const char *>(Second);
  std::memcpy(Seen.Out, Out, sizeof(Out));
  Seen.Aborted = true;
  longjmp(HandlerExit, 1);
}

// Checks as a front end emits them: a load of the handler and its call in a
// block of their own, with a message and a value the code uses anyway (LLVM
// sinks values used only by the call into its block).
constexpr const char *ChecksIR = R"(
@trelk_abort_Ptr = global ptr null
; Filled by the host before the checks run.
@out = externally_initialized global ptr null
@message = constant [6 x i8] c"check\00"

define void @two_level(i32 %a, i32 %b) {
entry:
  %out = load ptr, ptr @out
  %inner = icmp eq i32 %b, 7
  %outer = icmp slt i32 %a, 100
  br i1 %outer, label %then, label %done
then:
  store i32 11, ptr %out
  br i1 %inner, label %fail, label %done
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %out, ptr @message)
  unreachable
done:
  ret void
}

define void @store_check_store(i32 %x) {
entry:
  %out = load ptr, ptr @out
  %second = getelementptr i32, ptr %out, i64 1
  store i32 11, ptr %out
  %bad = icmp sgt i32 %x, 5
  br i1 %bad, label %fail, label %ok
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %second, ptr @message)
  unreachable
ok:
  store i32 22, ptr %second
  ret void
}

define void @loop(ptr noalias %a, i32 %n, i32 %limit) {
entry:
  %out = load ptr, ptr @out
  %any = icmp sgt i32 %n, 0
  br i1 %any, label %body, label %done
body:
  %i = phi i32 [ 0, %entry ], [ %next, %ok ]
  %ai = getelementptr i32, ptr %a, i32 %i
  %v = load i32, ptr %ai
  %bad = icmp sgt i32 %v, %limit
  br i1 %bad, label %fail, label %ok
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %ai, ptr @message)
  unreachable
ok:
  %triple = mul i32 %v, 3
  %oi = getelementptr i32, ptr %out, i32 %i
  store i32 %triple, ptr %oi
  %next = add i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %body, label %done
done:
  ret void
}
)";

// Entry points of one compiled copy of ChecksIR. The members are in the order in which compile's
// return statement lists them.
struct CompiledChecks {
  void (*TwoLevel)(int32_t, int32_t) = nullptr;
  void (*StoreCheckStore)(int32_t) = nullptr;
  void (*Loop)(const int32_t *, int32_t, int32_t) = nullptr;
};

// At level 2 the always-inline bodies of the conditional aborts are inlined
// into their callers and none is left; for size the calls of the renamed
// bodies stay. Both forms must show the handler what level 0 shows.
class ExecutedChecksTest : public ConditionalAbortTest {
protected:
  // The base SetUp has to run first because compile needs its context and target machine. Three
  // copies are built for each test: level 0 as the reference, level 2, and level 2 for size.
  void SetUp() override {
    ConditionalAbortTest::SetUp();
    L0 = compile(0, false, Jit0);
    L2 = compile(2, false, Jit2, &IR);
    Size = compile(2, true, JitSize, &SizeIR);
  }

  /// The checks optimised at \p Level (for size when \p Size), in \p Jit.
  CompiledChecks compile(uint32_t Level, bool Size, test::TestJit &Jit,
                         std::string *IR = nullptr) {
    // Parsed anew for each copy, because optimising rewrites the module in place.
    std::unique_ptr<Module> M = parse(ChecksIR);
    test::finalizeAndOptimize(*M, TM, Level, Size);
    EXPECT_EQ(test::verify(*M), "");
    // The text is captured after optimisation and before the module goes to the JIT, so the tests
    // search the IR that was actually compiled.
    if (IR)
      raw_string_ostream(*IR) << *M;
    // The handler and output pointers can be filled in only once the module is loaded, and must be
    // before a check runs: both globals start out null.
    Jit.add(*M);
    *Jit.function<void *>("trelk_abort_Ptr") =
        reinterpret_cast<void *>(recordingHandler);
    *Jit.function<void *>("out") = Out;
    return {Jit.function<void(int32_t, int32_t)>("two_level"),
            Jit.function<void(int32_t)>("store_check_store"),
            Jit.function<void(const int32_t *, int32_t, int32_t)>("loop")};
  }

  // Runs one check from a known state and returns what could be seen of it. The buffer is filled
  // with -1, a value the checks do not store (they write 11, 22 or three times a small
  // non-negative input), so -1 marks an element that was not written.
  static Observation observe(function_ref<void()> Run) {
    Seen = Observation();
    for (int I = 0; I < 64; ++I)
      Out[I] = -1;
    // setjmp gives 0 on the way in and 1 when the handler jumps back, so an aborted run goes on
    // below without being started again.
    if (setjmp(HandlerExit) == 0)
      Run();
    Observation After = Seen;
    // After an abort the snapshot was already taken by the handler. A run that finished normally
    // has its stores copied here.
    if (!After.Aborted)
      std::memcpy(After.Out, Out, sizeof(Out));
    return After;
  }

  // One JIT for each copy, as the three modules define the same symbols.
  test::TestJit Jit0, Jit2, JitSize;
  std::string IR, SizeIR; // after level 2, and for size
  CompiledChecks L0, L2, Size;
};

// Counts plain substring matches, moving on by one character, so overlapping matches count too. A
// needle without the opening parenthesis also matches longer names that begin with it.
size_t occurrences(const std::string &Text, StringRef Needle) {
  size_t Count = 0;
  for (size_t At = Text.find(Needle); At != std::string::npos;
       At = Text.find(Needle, At + 1))
    ++Count;
  return Count;
}

// Compares both optimised forms with level 0 on the two straight-line checks. Equality includes
// the output buffer, so a call moved above an earlier store or below a later one would show.
TEST_F(ExecutedChecksTest, GuardsSeeWhatLevelZeroShows) {
  ASSERT_TRUE(L0.TwoLevel && L2.TwoLevel && Size.TwoLevel);
  // Both guards became conditional aborts (the loop adds its own).
  EXPECT_GE(
      occurrences(SizeIR,
                  "call fastcc float @movra.trelk.conditional.abort_avx2("),
      2u)
      << SizeIR;
  // The needle is the common start of the scalar and vector names, so zero rules out calls,
  // declarations and leftover bodies of either kind.
  EXPECT_EQ(occurrences(IR, "@movra.trelk.conditional.abort"), 0u) << IR;
  for (const CompiledChecks *Optimised : {&L2, &Size}) {
    SCOPED_TRACE(Optimised == &Size ? "size" : "level 2");
    // The pairs cover the four outcomes of the two conditions. (5, 7) stores 11 and aborts, (5, 8)
    // stores 11 and returns, and with A = 200 nothing is stored.
    for (auto [A, B] : {std::pair{5, 7}, {5, 8}, {200, 7}, {200, 8}}) {
      SCOPED_TRACE(testing::Message() << A << " " << B);
      Observation Ref = observe([&] { L0.TwoLevel(A, B); });
      EXPECT_TRUE(Ref == observe([&] { Optimised->TwoLevel(A, B); }));
      // Checks the reference itself; otherwise two copies that both failed to abort would compare
      // equal.
      EXPECT_EQ(Ref.Aborted, A < 100 && B == 7);
    }
    // 5 and 6 lie on either side of the x > 5 check. For 6 the handler must see 11 in the first
    // element and -1 in the second, as the store of 22 comes after the check.
    for (int X : {0, 5, 6, 100}) {
      SCOPED_TRACE(X);
      Observation Ref = observe([&] { L0.StoreCheckStore(X); });
      EXPECT_TRUE(Ref == observe([&] { Optimised->StoreCheckStore(X); }));
      EXPECT_EQ(Ref.Aborted, X > 5);
    }
  }
}

// Vector code checks several elements before it stores their results, so on an abort it may have
// written less than level 0. The handler's arguments must still match exactly, while the buffer is
// held to a prefix rule.
TEST_F(ExecutedChecksTest, VectorisedLoopAbortsAtTheFailingStep) {
  ASSERT_TRUE(L0.Loop && L2.Loop && Size.Loop);
  // avx2: eight lanes, renamed, with a body; at level 2 that body is inlined,
  // its lowest failing lane chosen in the loop.
  EXPECT_NE(SizeIR.find("define linkonce_odr fastcc <8 x float> "
                        "@movra.trelk.conditional.abort.8_avx2(<8 x i1>"),
            std::string::npos)
      << SizeIR;
  EXPECT_NE(SizeIR.find("call fastcc <8 x float> "
                        "@movra.trelk.conditional.abort.8_avx2("),
            std::string::npos);
  EXPECT_NE(IR.find("call i32 @llvm.vector.reduce.umin.v8i32("),
            std::string::npos)
      << IR;
  EXPECT_EQ(occurrences(IR, "@movra.trelk.conditional.abort"), 0u);

  int32_t A[64];
  // Values run from 0 to 12, well below the limit of 100, so the loop aborts only where a row
  // plants 1000.
  for (int I = 0; I < 64; ++I)
    A[I] = I % 13;
  struct Row {
    int32_t N;
    int32_t Fail; // -1: none
  };
  for (const CompiledChecks *Optimised : {&L2, &Size}) {
    SCOPED_TRACE(Optimised == &Size ? "size" : "level 2");
    // The lengths exercise different paths for eight lanes: 64 divides evenly, 33 leaves one
    // element over and fails on it, 5 is shorter than a vector, and 0 skips the loop.
    for (Row R : {Row{64, -1}, Row{64, 0}, Row{64, 1}, Row{64, 29}, Row{64, 63},
                  Row{5, -1}, Row{5, 3}, Row{0, -1}, Row{33, 32}}) {
      SCOPED_TRACE(testing::Message() << R.N << " " << R.Fail);
      int32_t Input[64];
      std::memcpy(Input, A, sizeof(A));
      if (R.Fail >= 0)
        Input[R.Fail] = 1000;
      Observation Ref = observe([&] { L0.Loop(Input, R.N, 100); });
      Observation Got = observe([&] { Optimised->Loop(Input, R.N, 100); });
      EXPECT_EQ(Got.Aborted, R.Fail >= 0);
      // This is the address of the failing element, so choosing the wrong lane within a vector
      // shows up here.
      EXPECT_EQ(Got.First, Ref.First);
      EXPECT_EQ(Got.Message, Ref.Message);
      if (R.Fail < 0) {
        EXPECT_TRUE(Got == Ref);
        continue;
      }
      // A prefix of level 0's stores, ending at most one vector step (eight
      // lanes, up to four interleaved) before the failing iteration; nothing
      // from the failing iteration on.
      int32_t Written = 0;
      // Stopping at -1 matters, since elements untouched in both runs are equal too and would be
      // counted. If Fail is 29, level 0 has written elements 0 to 28; code that stores eight at a
      // time would have written 0 to 23, giving 24.
      while (Written < 64 && Got.Out[Written] == Ref.Out[Written] &&
             Got.Out[Written] != -1)
        ++Written;
      // The first loop stops at a mismatch as well, so a wrong value or a store beyond a gap is
      // caught here.
      for (int32_t I = Written; I < 64; ++I)
        EXPECT_EQ(Got.Out[I], -1) << I;
      EXPECT_LE(Written, R.Fail);
      // 32 is eight lanes times four. The bound has effect for late failures: with Fail at 63 at
      // least 31 elements must have been written.
      EXPECT_GE(Written, R.Fail - 32);
    }
  }
}

// armv8a: four lanes. For size the loop calls the renamed variant, which has
// a body; at level 2 that body is inlined into the loop.
TEST_F(ConditionalAbortTest, Armv8LoopCallsTheFourLaneVariant) {
  trelk_TargetMachine *Arm =
      trelk_CreateTargetMachine(13, "", 9, false, 0, 0, 2, 0, 0, false);
  for (bool Size : {true, false}) {
    SCOPED_TRACE(Size);
    SMDiagnostic Err;
    // Parsed directly and not through parse, which would attach the fixture's x64 machine to the
    // module.
    std::unique_ptr<Module> M =
        parseAssemblyString(ChecksIR, Err, *trelk::unwrap(Context));
    ASSERT_TRUE(M) << Err.getMessage().str();
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), Arm);
    test::finalizeAndOptimize(*M, Arm, 2, Size);
    EXPECT_EQ(test::verify(*M), "");
    Function &Loop = *M->getFunction("loop");
    Function *Variant =
        M->getFunction("movra.trelk.conditional.abort.4_armv8a");
    // Once inlined, the variant must be gone and its work visible in the loop: the or-reduction
    // tells whether any of the four lanes fails, and the umin-reduction picks the lowest failing
    // one.
    if (!Size) {
      EXPECT_FALSE(Variant);
      EXPECT_FALSE(callsOf(Loop, "llvm.vector.reduce.or.v4i1").empty());
      EXPECT_FALSE(callsOf(Loop, "llvm.vector.reduce.umin.v4i32").empty());
      continue;
    }
    ASSERT_TRUE(Variant);
    EXPECT_FALSE(Variant->isDeclaration());
    EXPECT_EQ(Variant->getArg(0)->getType(),
              FixedVectorType::get(Type::getInt1Ty(M->getContext()), 4));
    EXPECT_FALSE(
        callsOf(Loop, "movra.trelk.conditional.abort.4_armv8a").empty());
  }
  // Destroyed after the loop, when the modules that were set up for this machine are already gone.
  trelk_DestroyTargetMachine(Arm);
}

} // namespace
