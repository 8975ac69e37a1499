//===- 94_pass_loop_expectations.cpp - Loop vectorisation expectations ----===//

#include "passes/94_pass_loop_expectations.h"

#include "builder/diagnostic_info.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"

#include <iterator>
#include <string>

using namespace llvm;

namespace trelk {

namespace {

// Turns expectation calls into metadata on loops and later compares that metadata with what became
// of the loops. Replacement gathers a function's calls in code order, builds one tuple for each
// innermost loop that holds a usable call, and stores that same tuple in two places: the loop's ID
// and the function's list. Validation relies on both. It walks the loops that still exist and
// remembers the tuples it meets, then treats listed tuples it did not meet as loops that are gone.
// The tuple node itself is the key, so both places must hold the identical node.
constexpr StringLiteral EntryName = "trelk.loop";
constexpr StringLiteral IsVectorizedName = "llvm.loop.isvectorized";

constexpr uint32_t OutsideLoopError = 1320;
constexpr uint32_t MismatchError = 1321;
constexpr uint32_t OptimizedAwayError = 1322;

// Method is the text put in front of the outside-loop message. Replacement pairs rows with
// declarations by position, and Gathered keeps pointers to rows, which stay valid because the
// table is static.
struct Statement {
  StringLiteral Intrinsic;
  StringLiteral Method;
  bool Expected;
};

constexpr Statement Statements[] = {
    {"llvm.trelk.loop.expect.vectorized",
     "`Movra.Trelk.CompilerServices.Loop.ExpectVectorized()`", true},
    {"llvm.trelk.loop.expect.not.vectorized",
     "`Movra.Trelk.CompilerServices.Loop.ExpectNotVectorized()`", false},
};

struct Gathered {
  CallInst *Call;
  const Statement *Kind;
};

// The location string of an expectation call; null for a call whose
// argument is not a metadata string (a hand-written or damaged module).
MDString *locationOf(const CallInst &Call) {
  if (Call.arg_size() != 1)
    return nullptr;
  if (auto *MAV = dyn_cast<MetadataAsValue>(Call.getArgOperand(0)))
    return dyn_cast<MDString>(MAV->getMetadata());
  return nullptr;
}

// getTrelkLoopMetadata expects exactly these four operands in this order, so the two must change
// together. The number is cut to 16 bits: entry 65536 gets 0 again, and ImplicitTrunc keeps
// ConstantInt::get from asserting on it.
MDNode *makeEntry(LLVMContext &C, unsigned Number, bool Expected,
                  MDString *Location) {
  return MDTuple::get(
      C,
      {MDString::get(C, EntryName),
       ConstantAsMetadata::get(ConstantInt::get(Type::getInt16Ty(C), Number,
                                                /*IsSigned=*/false,
                                                /*ImplicitTrunc=*/true)),
       ConstantAsMetadata::get(ConstantInt::getBool(C, Expected)), Location});
}

// The entry, and the follow-up options that make LLVM's vectoriser give it
// to the vector loop, the vector epilogue and the scalar remainder.
void addEntryToLoop(Loop &L, MDNode *Entry) {
  LLVMContext &C = L.getHeader()->getContext();
  // Follow-up options take the place of the marks the vectoriser would otherwise set itself, so
  // this mark has to be restated. Without it isVectorized would answer false for a loop that was
  // vectorised.
  MDNode *IsVectorized =
      MDTuple::get(C, {MDString::get(C, IsVectorizedName),
                       ConstantAsMetadata::get(ConstantInt::getTrue(C))});
  MDNode *RuntimeUnrollDisable =
      MDTuple::get(C, {MDString::get(C, "llvm.loop.unroll.runtime.disable"),
                       ConstantAsMetadata::get(ConstantInt::getTrue(C))});
  MDNode *FollowupAll =
      MDTuple::get(C, {MDString::get(C, "llvm.loop.vectorize.followup_all"),
                       IsVectorized, Entry});
  MDNode *FollowupEpilogue = MDTuple::get(
      C, {MDString::get(C, "llvm.loop.vectorize.followup_epilogue"),
          RuntimeUnrollDisable, Entry});
  // Existing options are kept, as no prefix is given for removal. Entry is also added directly,
  // for a loop the vectoriser leaves alone: its follow-ups are not applied, yet validation must
  // still find the entry.
  L.setLoopID(makePostTransformationMetadata(
      C, L.getLoopID(), {}, {Entry, FollowupAll, FollowupEpilogue}));
}

bool isVectorized(const Loop &L) {
  MDNode *Option = findOptionMDForLoop(&L, IsVectorizedName);
  if (!Option)
    return false;
  // A mark without a value counts as set; a zero value, or one that is no integer constant, counts
  // as not set.
  if (Option->getNumOperands() < 2)
    return true;
  auto *Value =
      mdconst::dyn_extract_or_null<ConstantInt>(Option->getOperand(1));
  return Value && !Value->isZero();
}

StringRef state(bool Vectorized) {
  return Vectorized ? "is vectorized" : "is not vectorized";
}

} // namespace

// Loop information is requested only once a call has been found, so functions without expectations
// do not pay for it. With EraseOnly the calls just disappear: no entry, no diagnostic, and the
// declarations stay.
bool LoopIntrinsicReplacement::run(Function &F,
                                   function_ref<LoopInfo &()> GetLI) {
  Module &M = *F.getParent();
  Function *Decls[std::size(Statements)];
  bool Any = false;
  // zip yields tuples of references, so assigning Decl fills Decls although the binding looks like
  // a copy. The |= does not short-circuit, so both names are looked up.
  for (auto [Decl, Kind] : zip(Decls, Statements))
    Any |= (Decl = M.getFunction(Kind.Intrinsic)) != nullptr;
  if (!Any)
    return false;
  // In the function's order, so that "first" means first in the code; use
  // lists run newest first and do not survive writing and reading.
  SmallVector<Gathered, 4> Calls;
  for (BasicBlock &BB : F)
    for (Instruction &I : BB)
      if (auto *Call = dyn_cast<CallInst>(&I))
        for (auto [Decl, Kind] : zip(Decls, Statements))
          if (Decl && Call->getCalledOperand() == Decl)
            Calls.push_back({Call, &Kind});
  if (Calls.empty())
    return false;

  if (!EraseOnly) {
    LoopInfo &LI = GetLI();
    LLVMContext &C = F.getContext();
    // A null member stands for "outside any loop".
    SmallPtrSet<Loop *, 4> Handled;
    SmallVector<Metadata *, 4> Entries;
    for (const Gathered &G : Calls) {
      MDString *Location = locationOf(*G.Call);
      // Tested before Handled is touched, so a call without a readable location does not use up
      // its loop's turn. It is still erased below.
      if (!Location)
        continue;
      Loop *L = LI.getLoopFor(G.Call->getParent());
      // Later statements for the same loop are dropped without a message, even contradicting ones.
      // Through the null member, only the first call outside any loop is diagnosed in each
      // function.
      if (!Handled.insert(L).second)
        continue;
      if (L) {
        MDNode *Entry =
            makeEntry(C, Entries.size(), G.Kind->Expected, Location);
        addEntryToLoop(*L, Entry);
        Entries.push_back(Entry);
      } else {
        std::string Message =
            (G.Kind->Method + " must be called inside a loop.").str();
        C.diagnose(TrelkDiagnosticInfo(OutsideLoopError, Location->getString(),
                                       Message));
      }
    }
    F.setMetadata(EntryName, MDTuple::get(C, Entries));
  }

  for (const Gathered &G : Calls)
    G.Call->eraseFromParent();
  // The run that removes the last call also removes the declaration; later runs then return early
  // at the lookup above.
  if (!EraseOnly)
    for (const Statement &Kind : Statements)
      if (Function *Decl = M.getFunction(Kind.Intrinsic))
        if (Decl->use_empty())
          Decl->eraseFromParent();
  return true;
}

std::optional<LoopIntrinsicValidation::Entry>
LoopIntrinsicValidation::getTrelkLoopMetadata(const MDNode &Node) {
  if (Node.getNumOperands() != 4)
    return std::nullopt;
  auto *Name = dyn_cast<MDString>(Node.getOperand(0));
  auto *Number = mdconst::dyn_extract_or_null<ConstantInt>(Node.getOperand(1));
  auto *Expected =
      mdconst::dyn_extract_or_null<ConstantInt>(Node.getOperand(2));
  auto *Location = dyn_cast_or_null<MDString>(Node.getOperand(3));
  if (!Name || Name->getString() != EntryName || !Number || !Expected ||
      !Location)
    return std::nullopt;
  // An i1 true is all ones, hence the test for Expected. The number comes back signed: 40000 is
  // returned as -25536.
  return Entry{int16_t(Number->getValue().trunc(16).getZExtValue()),
               Expected->isAllOnesValue(), Location->getString()};
}

void LoopIntrinsicValidation::run(Function &F,
                                  function_ref<LoopInfo &()> GetLI) {
  LLVMContext &C = F.getContext();
  LoopInfo &LI = GetLI();
  // Entries are told apart by their tuples: numbers restart in every
  // function, and inlining brings a callee's entries into the caller. The
  // vectoriser gives one entry to several loops; the first that does not
  // match is reported.
  SmallPtrSet<const MDNode *, 8> Seen;
  SmallPtrSet<const MDNode *, 8> Reported;
  for (Loop *L : LI.getLoopsInPreorder()) {
    MDNode *Node = findOptionMDForLoop(L, EntryName);
    if (!Node)
      continue;
    std::optional<Entry> E = getTrelkLoopMetadata(*Node);
    if (!E)
      continue;
    // Recorded before the comparison, so that a loop that matches is not taken for a removed one
    // below.
    Seen.insert(Node);
    bool Vectorized = isVectorized(*L);
    // The insertion is reached only on a mismatch, so a matching loop does not silence a later
    // mismatching one with the same entry.
    if (Vectorized == E->Expected || !Reported.insert(Node).second)
      continue;
    std::string Message =
        ("The loop " + state(Vectorized) + " where it was expected that it " +
         state(E->Expected) + ".")
            .str();
    C.diagnose(TrelkDiagnosticInfo(MismatchError, E->Location, Message));
  }

  MDNode *List = F.getMetadata(EntryName);
  if (!List)
    return;
  for (const MDOperand &Op : List->operands()) {
    auto *Node = dyn_cast_or_null<MDNode>(Op.get());
    if (!Node || Seen.count(Node))
      continue;
    std::optional<Entry> E = getTrelkLoopMetadata(*Node);
    if (!E)
      continue;
    std::string Message =
        ("The loop was optimized away but it was expected that it would " +
         StringRef(E->Expected ? "be vectorized" : "not be vectorized") + ".")
            .str();
    C.diagnose(TrelkDiagnosticInfo(OptimizedAwayError, E->Location, Message));
  }
}

PreservedAnalyses
LoopIntrinsicReplacementPass::run(Function &F, FunctionAnalysisManager &FAM) {
  bool Changed = LoopIntrinsicReplacement{EraseOnly}.run(
      F, [&]() -> LoopInfo & { return FAM.getResult<LoopAnalysis>(F); });
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

PreservedAnalyses
LoopIntrinsicValidationPass::run(Function &F, FunctionAnalysisManager &FAM) {
  LoopIntrinsicValidation().run(
      F, [&]() -> LoopInfo & { return FAM.getResult<LoopAnalysis>(F); });
  return PreservedAnalyses::none();
}

void trelk_AddLoopIntrinsicReplacementPass(TrelkCustomFunctionPassManager &FPM,
                                           bool EraseOnly) {
  FPM.addPass(LoopIntrinsicReplacementPass(EraseOnly));
}

void trelk_AddLoopIntrinsicValidationPass(TrelkCustomFunctionPassManager &FPM) {
  FPM.addPass(LoopIntrinsicValidationPass());
}

} // namespace trelk
