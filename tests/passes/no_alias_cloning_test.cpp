//===- no_alias_cloning_test.cpp - No-alias parameters for disjoint calls ===//

#include "passes/94_pass_no_alias_cloning.h"
#include "passes/optimized_modules.h"
#include "support/jit.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/Transforms/IPO/FunctionAttrs.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using NoAliasCloningTest = OptimizedModuleTest;

// Callees touch only their arguments' memory and keep no pointer.
const char CallsIR[] = R"(
%Inner = type { i32, i32 }
%Outer = type { i32, %Inner }

define internal void @two(ptr captures(none) %p, ptr captures(none) %q) noinline memory(argmem: readwrite) {
  store i32 1, ptr %p
  store i32 2, ptr %q
  ret void
}
define internal void @three(ptr captures(none) %p, ptr captures(none) %q, ptr captures(none) %r) noinline memory(argmem: readwrite) {
  store i32 1, ptr %p
  store i32 2, ptr %q
  store i32 3, ptr %r
  ret void
}
define internal void @shared(ptr captures(none) %p, ptr captures(none) %q) noinline memory(argmem: readwrite) {
  store i32 1, ptr %p
  store i32 2, ptr %q
  ret void
}
define linkonce_odr void @odr(ptr captures(none) %p, ptr captures(none) %q) noinline memory(argmem: readwrite) {
  store i32 1, ptr %p
  store i32 2, ptr %q
  ret void
}
define void @exported(ptr captures(none) %p, ptr captures(none) %q) noinline memory(argmem: readwrite) {
  store i32 1, ptr %p
  store i32 2, ptr %q
  ret void
}
define internal void @mixed(ptr noalias captures(none) %p, i32 %n, ptr captures(none) %q) noinline memory(argmem: readwrite) {
  store i32 %n, ptr %p
  store i32 %n, ptr %q
  ret void
}
define internal void @structs(ptr captures(none) %p, ptr captures(none) %q) noinline memory(argmem: readwrite) {
  store i32 1, ptr %p
  store i32 2, ptr %q
  ret void
}

define i32 @entry() {
  %a = alloca i32
  %b = alloca [4 x i32]
  %c = alloca i32
  %d = alloca i32
  %s = alloca %Outer
  %t = alloca %Outer
  call void @two(ptr %a, ptr %b)
  call void @three(ptr %a, ptr %b, ptr %c)
  call void @three(ptr %a, ptr %c, ptr %c)
  call void @shared(ptr %a, ptr %b)
  call void @shared(ptr %c, ptr %d)
  call void @odr(ptr %a, ptr %b)
  call void @odr(ptr %a, ptr %a)
  call void @exported(ptr %a, ptr %b)
  call void @mixed(ptr %a, i32 4, ptr %b)
  call void @structs(ptr %s, ptr %t)
  %v = load i32, ptr %a
  ret i32 %v
}
)";

// Builds a pipeline holding the cloning pass alone, so what a test sees afterwards is that pass's
// own work, with no inliner or cleanup pass before or after it.
ModulePassManager cloningAlone(bool Size) {
  ModulePassManager MPM;
  MPM.addPass(NoAliasCloningPass(Size));
  return MPM;
}

// The callee of each call of @entry and its noalias parameters, e.g.
// "three.1:0,1,2".
std::vector<std::string> callees(Module &M) {
  // Rows come out in the order of the calls in @entry, which lets a test address a call by index.
  // Each parameter number is followed by a comma, so a callee with marks on 0 and 2 reads
  // "mixed:0,2," and one without marks is the bare name and colon.
  std::vector<std::string> Rows;
  for (Instruction &I : instructions(*M.getFunction("entry")))
    if (auto *Call = dyn_cast<CallInst>(&I)) {
      // This is null for an indirect call, so @entry must keep calling its callees by name.
      Function *F = Call->getCalledFunction();
      std::string Row = F->getName().str() + ":";
      for (Argument &Arg : F->args())
        if (Arg.hasNoAliasAttr())
          Row += std::to_string(Arg.getArgNo()) + ",";
      Rows.push_back(Row);
    }
  return Rows;
}

TEST_F(NoAliasCloningTest, MarksInPlaceOrOnSharedClones) {
  std::unique_ptr<Module> M = bound(CallsIR);
  runAlone(*M, cloningAlone(false));
  // @two is internal with one call, so it is marked in place. @three is called with (a, b, c),
  // which goes to a clone with three marks, and with (a, c, c), where parameter 0 alone is
  // distinct from the others. Both calls of @shared earn the same marks and use one clone. @odr(a,
  // a) keeps the unmarked callee. @exported has external linkage and stays unmarked. @mixed starts
  // with mark 0, gains 2 and skips its integer parameter 1. The suffixes .1, .2 and .3 count up
  // over the whole module.
  EXPECT_EQ(callees(*M), (std::vector<std::string>{
                             "two:0,1,",
                             "three.1:0,1,2,",
                             "three:0,",
                             "shared.2:0,1,",
                             "shared.2:0,1,",
                             "odr.3:0,1,",
                             "odr:",
                             "exported:",
                             "mixed:0,2,",
                             // A member's address lies in its structure.
                             "structs:",
                         }))
      << print(*M);
  // The shared callee lost its callers; the clone of the link-once callee
  // is link-once in a comdat of its own.
  EXPECT_FALSE(hasFunction(*M, "shared"));
  Function *Odr = M->getFunction("odr.3");
  ASSERT_NE(Odr, nullptr);
  EXPECT_EQ(Odr->getLinkage(), GlobalValue::LinkOnceODRLinkage);
  ASSERT_NE(Odr->getComdat(), nullptr);
  EXPECT_EQ(Odr->getComdat()->getName(), "odr.3");
  // Addresses and loads made for the checks are gone.
  unsigned Instructions = 0;
  // Six allocas, the load and the return make eight; a leftover address computation or load would
  // raise the count.
  for (Instruction &I : instructions(*M->getFunction("entry")))
    Instructions += !isa<CallInst>(I);
  EXPECT_EQ(Instructions, 8u) << print(*M);
}

// With the size flag a callee is cloned when its calls agree on one set of parameters. The two
// calls of @three would need the sets {0, 1, 2} and {0}, so both stay on the unmarked original,
// while both calls of @shared need {0, 1}.
TEST_F(NoAliasCloningTest, SizeFlagClonesOnlyForOneSharedSet) {
  std::unique_ptr<Module> M = bound(CallsIR);
  runAlone(*M, cloningAlone(true));
  std::vector<std::string> Rows = callees(*M);
  // Row 0 is the call of @two; rows 1 and 2 are the calls of @three, rows 3 and 4 those of
  // @shared. The clone is shared.1 here, not shared.2, because no clone of @three took the first
  // suffix.
  EXPECT_EQ(Rows[1], "three:");
  EXPECT_EQ(Rows[2], "three:");
  EXPECT_EQ(Rows[3], "shared.1:0,1,");
  EXPECT_EQ(Rows[4], "shared.1:0,1,");
}

// A callee that also reaches its argument's slot through a global must not
// get noalias; two local slots nobody else sees do, and the callee's reload
// goes.
const char ReachedIR[] = R"(
@gp = global ptr null

define internal i32 @through_global(ptr %p, ptr %q) noinline {
  store i32 1, ptr %p
  %g = load ptr, ptr @gp
  store i32 2, ptr %g
  %v = load i32, ptr %p
  store i32 %v, ptr %q
  ret i32 %v
}
define i32 @run_through_global(i32 %unused) {
  %a = alloca i32
  %b = alloca i32
  store ptr %a, ptr @gp
  %r = call i32 @through_global(ptr %a, ptr %b)
  ret i32 %r
}

define internal i32 @reload(ptr %p, ptr %q) noinline {
  store i32 1, ptr %p
  store i32 2, ptr %q
  %v = load i32, ptr %p
  ret i32 %v
}
define i32 @run_reload(i32 %same) {
  %a = alloca i32
  %b = alloca i32
  %r = call i32 @reload(ptr %a, ptr %b)
  %s = call i32 @reload(ptr %a, ptr %a)
  %t = mul i32 %s, 10
  %u = add i32 %r, %t
  ret i32 %u
}
)";

TEST_F(NoAliasCloningTest, OptimisedCallsComputeWhatLevelZeroComputes) {
  for (unsigned Level : {0u, 2u, 3u})
    for (bool Size : {false, true}) {
      SCOPED_TRACE("level " + std::to_string(Level) + " size " +
                   std::to_string(Size));
      std::unique_ptr<Module> M = optimized(ReachedIR, Level, Size);
      TestJit Jit;
      Jit.add(*M);
      // @gp holds the address of %a, so the store of 2 through it overwrites the 1 and the reload
      // gives 2. A noalias mark on %p would allow the reload to be folded to 1.
      EXPECT_EQ(Jit.function<int32_t(int32_t)>("run_through_global")(0), 2);
      // The call with two slots reloads 1, the call with the same slot twice reloads 2, and 1 + 2
      // * 10 is 21. Sending the second call to a marked callee could turn it into 11.
      EXPECT_EQ(Jit.function<int32_t(int32_t)>("run_reload")(0), 21);
      // Below level 2 the results are checked but not the shape of the IR.
      if (Level < 2)
        continue;
      // The optimiser may have removed or renamed the function, so a null result is accepted.
      Function *Through = M->getFunction("through_global");
      if (Through)
        EXPECT_FALSE(Through->getArg(0)->hasNoAliasAttr()) << print(*M);
      // The call of two slots reaches a callee without the reload.
      unsigned WithoutReload = 0;
      // The prefix matches @reload and its suffixed clones but not @run_reload. Declarations are
      // left out because they have no instructions and would pass for a body without loads.
      for (Function &F : *M)
        if (F.getName().starts_with("reload") && !F.isDeclaration() &&
            F.getArg(0)->hasNoAliasAttr()) {
          unsigned Loads = 0;
          for (Instruction &I : instructions(F))
            Loads += isa<LoadInst>(I);
          WithoutReload += Loads == 0;
        }
      // The two calls of @reload differ in what can be marked, so under the size flag no marked
      // copy is expected; otherwise exactly one is.
      EXPECT_EQ(WithoutReload, Size ? 0u : 1u) << print(*M);
    }
}

} // namespace
