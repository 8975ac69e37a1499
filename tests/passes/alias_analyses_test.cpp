//===- alias_analyses_test.cpp - The managed-type, stack and return AAs --===//

#include "passes/optimized_modules.h"
#include "passes/stack_alias_analysis.h"
#include "passes/zraa_alias_analysis.h"
#include "support/jit.h"
#include "support/programs.h"

#include "builder/c_api_wrapping.h"
#include "target/90_target.h"

#include "llvm/Analysis/BasicAliasAnalysis.h"
#include "llvm/Analysis/ScopedNoAliasAA.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Passes/PassBuilder.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// Each module gets a fresh context: parsed again into the same one, its
// structures would be renamed away from their "zraa." metadata.
class AliasAnalysesTest : public OptimizedModuleTest {
protected:
  // Runs the fixture's own teardown and setup in the middle of a test. Modules and JITs made in
  // the old context have to be gone by then, which is why the callers keep them in an inner block.
  void freshContext() {
    TearDown();
    SetUp();
  }
};

// Debug types shared by the modules below: %T {x, y} and %S {a, b, c} of
// pointers to %T, %P {m0, m1} of pointers to %T, the globals @gs (a pointer
// to %P) and @direct (an %S), and the i1 and i2 constants of the kinds.
const char ManagedTypesIR[] = R"(
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!2}
!0 = distinct !DICompileUnit(language: DW_LANG_C, file: !1, emissionKind: FullDebug, globals: !{!60, !62})
!1 = !DIFile(filename: "shapes.cs", directory: "/")
!2 = !{i32 2, !"Debug Info Version", i32 3}
!10 = !DICompositeType(tag: DW_TAG_structure_type, name: "T", size: 128, elements: !{!11, !12})
!11 = !DIDerivedType(tag: DW_TAG_member, name: "x", baseType: !13, size: 64, offset: 0)
!12 = !DIDerivedType(tag: DW_TAG_member, name: "y", baseType: !13, size: 64, offset: 64)
!13 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !10, size: 64)
!14 = !DICompositeType(tag: DW_TAG_structure_type, name: "S", size: 192, elements: !{!15, !16, !17})
!15 = !DIDerivedType(tag: DW_TAG_member, name: "a", baseType: !13, size: 64, offset: 0)
!16 = !DIDerivedType(tag: DW_TAG_member, name: "b", baseType: !13, size: 64, offset: 64)
!17 = !DIDerivedType(tag: DW_TAG_member, name: "c", baseType: !13, size: 64, offset: 128)
!18 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !14, size: 64)
!27 = !DICompositeType(tag: DW_TAG_structure_type, name: "P", size: 128, elements: !{!15, !16})
!28 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !27, size: 64)
!60 = !DIGlobalVariableExpression(var: !61, expr: !DIExpression())
!61 = distinct !DIGlobalVariable(name: "gs", scope: !0, file: !1, type: !28, isDefinition: true)
!62 = !DIGlobalVariableExpression(var: !63, expr: !DIExpression())
!63 = distinct !DIGlobalVariable(name: "direct", scope: !0, file: !1, type: !14, isDefinition: true)
!80 = !{i1 false}
!81 = !{i1 true}
!82 = !{i2 0}
!83 = !{i2 1}
!84 = !{i2 -2}
)";

// Managed shapes: %S {a, b, c} points to %T through members of kind 1, 2
// and 0 (c shares); %S2 {d, e} of kind 2 and 2 and the struct flag; %S0 like
// %S2 without the flag; %U has no "zraa." metadata; the global @gs holds a
// pointer to %P {m0, m1} of kind 0, which point to %T {x, y} of kind 1; the
// global @direct is an %S itself.
const std::string ShapesIR = std::string(R"(
%T = type { ptr, ptr }
%S = type { ptr, ptr, ptr }
%S2 = type { ptr, ptr }
%S0 = type { ptr, ptr }
%U = type { ptr, ptr }
%P = type { ptr, ptr }

@gs = global ptr null, !dbg !60
@direct = global %S zeroinitializer, !dbg !62
@plain = global i32 0

declare void @fill(ptr captures(none), ptr)
declare void @writes(ptr)
declare void @reads(ptr) memory(read)
declare void @reads_nocapture(ptr captures(none)) memory(read)
declare void @readnone_param(ptr readnone)
declare noalias ptr @fresh()
declare ptr @other()

define void @zraa(ptr %p, ptr %q, i1 %c, i64 %i) !dbg !30 {
  %pa.addr = getelementptr inbounds i8, ptr %p, i64 0
  %pa = load ptr, ptr %pa.addr
  %pb.addr = getelementptr inbounds i8, ptr %p, i64 8
  %pb = load ptr, ptr %pb.addr
  %pc.addr = getelementptr inbounds i8, ptr %p, i64 16
  %pc = load ptr, ptr %pc.addr
  %pa.again = load ptr, ptr %p
  %pa.x = load ptr, ptr %pa
  %pb.x = load ptr, ptr %pb
  %pc.x = load ptr, ptr %pc
  %p8 = getelementptr inbounds i8, ptr %p, i64 8
  %phi.sel = select i1 %c, ptr %pa, ptr %pb
  %var.addr = getelementptr inbounds ptr, ptr %p, i64 %i
  %var = load ptr, ptr %var.addr
  %beyond.addr = getelementptr inbounds i8, ptr %p, i64 24
  %beyond = load ptr, ptr %beyond.addr
  %before.addr = getelementptr inbounds i8, ptr %p, i64 -8
  %before = load ptr, ptr %before.addr
  ret void
}

define void @flagged(ptr %p, ptr %p0, ptr %u) !dbg !40 {
  %d = load ptr, ptr %p
  %e.addr = getelementptr inbounds i8, ptr %p, i64 8
  %e = load ptr, ptr %e.addr
  %d.x = load ptr, ptr %d
  %e.x = load ptr, ptr %e
  %d0 = load ptr, ptr %p0
  %ua = load ptr, ptr %u
  %ub.addr = getelementptr inbounds i8, ptr %u, i64 8
  %ub = load ptr, ptr %ub.addr
  ret void
}

define void @globals() {
  %s = load ptr, ptr @gs
  %m1.addr = getelementptr inbounds i8, ptr %s, i64 8
  %m0 = load ptr, ptr %s
  %m1 = load ptr, ptr %m1.addr
  %ga = load ptr, ptr @direct
  %gb.addr = getelementptr inbounds i8, ptr @direct, i64 8
  %gb = load ptr, ptr %gb.addr
  ret void
}

declare !dbg !50 %S2 @make()
declare !dbg !52 %U @make_unknown()

define void @extract() {
  %agg = call %S2 @make()
  %x = extractvalue %S2 %agg, 0
  %y = extractvalue %S2 %agg, 1
  %x.again = extractvalue %S2 %agg, 0
  %uagg = call %U @make_unknown()
  %ux = extractvalue %U %uagg, 0
  %uy = extractvalue %U %uagg, 1
  ret void
}

define void @stack(ptr %arg, i64 %i) {
  %slot = alloca [4 x i32]
  %slot.i = getelementptr inbounds i32, ptr %slot, i64 %i
  %arg.i = getelementptr inbounds i32, ptr %arg, i64 %i
  %other = alloca i32
  %stored = alloca i32
  store ptr %stored, ptr @plain
  %passed = alloca i32
  call void @writes(ptr %passed)
  %read = alloca i32
  call void @reads(ptr %read)
  %read.nc = alloca i32
  call void @reads_nocapture(ptr %read.nc)
  %readnone = alloca i32
  call void @readnone_param(ptr %readnone)
  %filled = alloca ptr
  call void @fill(ptr %filled, ptr %arg)
  %loaded = load ptr, ptr %filled
  %g.i = getelementptr inbounds i32, ptr @plain, i64 %i
  ret void
}

define void @returns(ptr %arg, i64 %i) {
  %new = call noalias ptr @fresh()
  %new.i = getelementptr inbounds i8, ptr %new, i64 %i
  %decl.only = call ptr @fresh()
  %another = call noalias ptr @fresh()
  %unknown = call ptr @other()
  %slot = alloca i32
  %arg.i = getelementptr inbounds i8, ptr %arg, i64 %i
  %escaped = call noalias ptr @fresh()
  call void @writes(ptr %escaped)
  %holder = call noalias ptr @fresh()
  store ptr %arg, ptr %holder
  %from.holder = load ptr, ptr %holder
  ret void
}


!19 = !DICompositeType(tag: DW_TAG_structure_type, name: "S2", size: 128, elements: !{!20, !21})
!20 = !DIDerivedType(tag: DW_TAG_member, name: "d", baseType: !13, size: 64, offset: 0)
!21 = !DIDerivedType(tag: DW_TAG_member, name: "e", baseType: !13, size: 64, offset: 64)
!22 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !19, size: 64)
!23 = !DICompositeType(tag: DW_TAG_structure_type, name: "S0", size: 128, elements: !{!20, !21})
!24 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !23, size: 64)
!25 = !DICompositeType(tag: DW_TAG_structure_type, name: "U", size: 128, elements: !{!20, !21})
!26 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !25, size: 64)

!30 = distinct !DISubprogram(name: "zraa", scope: !1, file: !1, type: !31, unit: !0, spFlags: DISPFlagDefinition)
!31 = !DISubroutineType(types: !{null, !18, !18, null, null})
!50 = !DISubprogram(name: "make", scope: !1, file: !1, type: !51, spFlags: 0)
!51 = !DISubroutineType(types: !{!19})
!52 = !DISubprogram(name: "make_unknown", scope: !1, file: !1, type: !53, spFlags: 0)
!53 = !DISubroutineType(types: !{!25})
!40 = distinct !DISubprogram(name: "flagged", scope: !1, file: !1, type: !41, unit: !0, spFlags: DISPFlagDefinition)
!41 = !DISubroutineType(types: !{null, !22, !24, !26})

!zraa.T = !{!80, !83, !83}
!zraa.S = !{!81, !83, !84, !82}
!zraa.S2 = !{!81, !84, !84}
!zraa.S0 = !{!80, !84, !84}
!zraa.P = !{!80, !82, !82}
!trelk.typemap = !{!70, !71, !72, !73, !74, !75}
!70 = !{%T zeroinitializer, !10}
!71 = !{%S zeroinitializer, !14}
!72 = !{%S2 zeroinitializer, !19}
!73 = !{%S0 zeroinitializer, !23}
!74 = !{%U zeroinitializer, !25}
!75 = !{%P zeroinitializer, !27}
)") + ManagedTypesIR;

// Folds must-alias and partial-alias into "may". The tables thus record just whether two locations
// were proved disjoint, which is the answer that lets a pass reorder or drop accesses.
const char *answer(AliasResult R) {
  return R == AliasResult::NoAlias ? "no" : "may";
}

// Finds a value by its name in the IR text. A leading "@" looks in the module; otherwise the
// arguments are searched and then the instructions, in this function alone. A name that matches
// neither is reported as a test failure, so a misspelt table entry is noticed.
Value *named(Function &F, StringRef Name) {
  if (Name.starts_with("@"))
    return F.getParent()->getNamedValue(Name.drop_front());
  for (Argument &Arg : F.args())
    if (Arg.getName() == Name)
      return &Arg;
  for (Instruction &I : instructions(F))
    if (I.getName() == Name)
      return &I;
  ADD_FAILURE() << "no value " << Name.str();
  return nullptr;
}

// One row of the table: two values of one function and the four expected answers, each "no" or
// "may". The first three columns come from an analysis asked on its own, which shows who proved a
// fact; the last comes from all of them together and can be "no" where the three are "may".
struct Query {
  const char *Function, *A, *B;
  // ZRAA alone, stack alone, return alone, the stack of levels 2 and 3
  // (where BasicAA answers for an argument against a local object and for
  // no-alias results against other objects).
  const char *Zraa, *Stack, *Return, *All;
};

const Query Queries[] = {
    // Two members of nonzero kind point apart; a member of kind 0 may share.
    {"zraa", "pa", "pb", "no", "may", "may", "no"},
    {"zraa", "pa", "pc", "may", "may", "may", "may"},
    // One level deeper: only below members of kind 2 on both sides.
    {"zraa", "pa.x", "pb.x", "may", "may", "may", "may"},
    {"flagged", "d.x", "e.x", "no", "may", "may", "no"},
    // The structure against memory reached through its members: the flag.
    {"zraa", "p", "pa", "no", "may", "may", "no"},
    {"flagged", "p", "d", "no", "may", "may", "no"},
    {"flagged", "p0", "d0", "may", "may", "may", "may"},
    // Equal paths, other offsets, other roots, unknown values.
    {"zraa", "pa", "pa.again", "may", "may", "may", "may"},
    {"zraa", "p", "p8", "may", "may", "may", "may"},
    {"zraa", "p", "q", "may", "may", "may", "may"},
    {"zraa", "pa", "phi.sel", "may", "may", "may", "may"},
    {"zraa", "pb", "var", "may", "may", "may", "may"},
    {"zraa", "pa", "beyond", "may", "may", "may", "may"},
    {"zraa", "pa", "before", "may", "may", "may", "may"},
    // No "zraa." metadata: kinds read 0.
    {"flagged", "ua", "ub", "may", "may", "may", "may"},
    // A global's debug type describes the memory at its address.
    {"globals", "m0", "m1", "may", "may", "may", "may"},
    {"globals", "ga", "gb", "no", "may", "may", "no"},
    // Members extracted from a returned structure.
    {"extract", "x", "y", "no", "may", "may", "no"},
    {"extract", "x", "x.again", "may", "may", "may", "may"},
    {"extract", "ux", "uy", "may", "may", "may", "may"},
    // Uncaptured stack slots against arguments and globals.
    {"stack", "slot.i", "arg.i", "may", "no", "may", "no"},
    {"stack", "slot.i", "g.i", "may", "no", "may", "no"},
    {"stack", "slot.i", "other", "may", "may", "may", "no"},
    {"stack", "stored", "arg.i", "may", "may", "may", "no"},
    {"stack", "passed", "arg.i", "may", "may", "may", "no"},
    {"stack", "read", "arg.i", "may", "may", "may", "no"},
    {"stack", "read.nc", "arg.i", "may", "no", "may", "no"},
    {"stack", "readnone", "arg.i", "may", "may", "may", "no"},
    // A global used directly is no exception; a loaded pointer is unknown.
    {"stack", "@plain", "arg", "may", "may", "may", "may"},
    {"stack", "loaded", "arg", "may", "may", "may", "may"},
    // Fresh call results.
    {"returns", "new.i", "arg.i", "may", "may", "no", "no"},
    {"returns", "new.i", "slot", "may", "may", "no", "no"},
    {"returns", "new.i", "@plain", "may", "may", "may", "no"},
    {"returns", "new.i", "another", "may", "may", "may", "no"},
    {"returns", "new.i", "unknown", "may", "may", "may", "no"},
    {"returns", "decl.only", "arg.i", "may", "may", "may", "no"},
    {"returns", "escaped", "arg.i", "may", "may", "may", "no"},
    {"returns", "from.holder", "arg", "may", "may", "may", "may"},
};

// Asks each analysis by itself and then the combined stack about the same pairs. A change that
// moves an answer from one analysis to another is thus noticed even when the combined answer stays
// the same.
TEST_F(AliasAnalysesTest, AnswersOfEachAnalysisAndOfTheStack) {
  std::unique_ptr<Module> M = bound(ShapesIR);
  TargetLibraryInfoImpl TLII(M->getTargetTriple());

  FunctionAnalysisManager FAM;
  // The standard analyses are added first and the library's own after them. The manager has to be
  // complete before it is registered, because registration moves it away.
  AAManager Stack;
  Stack.registerFunctionAnalysis<BasicAA>();
  Stack.registerFunctionAnalysis<ScopedNoAliasAA>();
  trelk_AddExtraAliasAnalysisPass(
      static_cast<TrelkCustomFunctionAnalysisManager &>(FAM), Stack);
  // Registered before PassBuilder adds its defaults: an analysis manager keeps the first
  // registration of an analysis, so the default alias stack does not replace this one. Registering
  // calls the lambda at once, which is why it can move from a local variable.
  FAM.registerPass([&] { return std::move(Stack); });
  PassBuilder PB(machine(2)->TargetMachine);
  // Supplies the other function analyses that the alias analyses ask for, such as the dominator
  // tree and the assumption cache.
  PB.registerFunctionAnalyses(FAM);

  for (const Query &Q : Queries) {
    SCOPED_TRACE(std::string(Q.Function) + ": " + Q.A + " against " + Q.B);
    Function &F = *M->getFunction(Q.Function);
    // Such a location reaches an unknown distance before and after the pointer. The question
    // becomes whether two pointers can lead to the same object at all, and constant offsets do not
    // help: p and p8 stay "may" although they are 8 bytes apart.
    MemoryLocation A = MemoryLocation::getBeforeOrAfter(named(F, Q.A));
    MemoryLocation B = MemoryLocation::getBeforeOrAfter(named(F, Q.B));
    TargetLibraryInfo TLI(TLII, &F);
    // No analysis is added to this result object. It is there because a query needs one, and being
    // empty it cannot contribute an answer of its own to the three separate checks.
    AAResults Results(TLI);
    SimpleAAQueryInfo AAQI(Results);

    // This analysis is given the function through update before it is asked. The two below are
    // asked directly.
    ZRAAAliasAnalysis Zraa;
    Zraa.update(F);
    StackAliasAnalysis StackAA;
    ReturnNoAliasAnalysis ReturnAA;
    // Disjointness is symmetric, so each pair is asked in both orders; a rule that examines just
    // its first argument would fail in one of them.
    for (auto [L, R] : {std::pair(A, B), std::pair(B, A)}) {
      EXPECT_STREQ(answer(Zraa.alias(L, R, AAQI, nullptr)), Q.Zraa);
      EXPECT_STREQ(answer(StackAA.alias(L, R, AAQI, nullptr)), Q.Stack);
      EXPECT_STREQ(answer(ReturnAA.alias(L, R, AAQI, nullptr)), Q.Return);
      // The manager builds the combined stack for a function on the first request and hands out
      // the cached result afterwards, which holds because nothing here changes the IR.
      EXPECT_STREQ(answer(FAM.getResult<AAManager>(F).alias(L, R)), Q.All);
    }
  }
}

// Shapes that each wrong rule of disjointness would miscompile, and managed
// shapes that keep their kinds' promises. Every entry run_* returns what a C
// program doing the same returns.
const std::string ExecutedIR = std::string(R"(
%T = type { ptr, ptr }
%S = type { ptr, ptr, ptr }
%P = type { ptr, ptr }

@gi = global i32 0
@ga = global [4 x i32] zeroinitializer
@gs = global ptr null, !dbg !60
@direct = global %S zeroinitializer, !dbg !62

declare noalias ptr @malloc(i64)
declare void @free(ptr)

define internal i32 @global_arg(ptr %p) noinline {
  store i32 1, ptr @gi
  store i32 2, ptr %p
  %v = load i32, ptr @gi
  ret i32 %v
}
define i32 @run_global_arg() {
  %r = call i32 @global_arg(ptr @gi)
  ret i32 %r
}

define internal i32 @global_index(ptr %p, i64 %i) noinline {
  %e = getelementptr inbounds [4 x i32], ptr @ga, i64 0, i64 %i
  store i32 1, ptr %e
  store i32 2, ptr %p
  %v = load i32, ptr %e
  ret i32 %v
}
define i32 @run_global_index(i64 %i) {
  %r = call i32 @global_index(ptr @ga, i64 %i)
  ret i32 %r
}

define internal i32 @global_loaded(ptr %pp) noinline {
  %p = load ptr, ptr %pp
  store i32 1, ptr @gi
  store i32 2, ptr %p
  %v = load i32, ptr @gi
  ret i32 %v
}
define i32 @run_global_loaded() {
  %slot = alloca ptr
  store ptr @gi, ptr %slot
  %r = call i32 @global_loaded(ptr %slot)
  ret i32 %r
}

define internal i32 @global_select(i1 %c, ptr %q) noinline {
  %p = select i1 %c, ptr @gi, ptr %q
  store i32 1, ptr @gi
  store i32 2, ptr %p
  %v = load i32, ptr @gi
  ret i32 %v
}
define i32 @run_global_select(i32 %c) {
  %other = alloca i32
  %b = icmp ne i32 %c, 0
  %r = call i32 @global_select(i1 %b, ptr %other)
  ret i32 %r
}

define internal void @fill(ptr captures(none) %slot, ptr %p) noinline {
  store ptr %p, ptr %slot
  ret void
}
define internal i32 @slot_filled(ptr %p) noinline {
  %slot = alloca ptr
  call void @fill(ptr %slot, ptr %p)
  %q = load ptr, ptr %slot
  store i32 1, ptr %p
  store i32 2, ptr %q
  %v = load i32, ptr %p
  ret i32 %v
}
define i32 @run_slot_filled() {
  %x = alloca i32
  %r = call i32 @slot_filled(ptr %x)
  ret i32 %r
}

define internal i32 @fresh_holder(ptr %p) noinline {
  %m = call noalias ptr @malloc(i64 8)
  store ptr %p, ptr %m
  %q = load ptr, ptr %m
  store i32 1, ptr %p
  store i32 2, ptr %q
  %v = load i32, ptr %p
  call void @free(ptr %m)
  ret i32 %v
}
define i32 @run_fresh_holder() {
  %x = alloca i32
  %r = call i32 @fresh_holder(ptr %x)
  ret i32 %r
}

define internal void @kernel(ptr %p) noinline !trelk.spmd !{} {
  store i32 7, ptr %p
  ret void
}
define i32 @run_kernel() {
  %x = alloca i32
  store i32 0, ptr %x
  call void @kernel(ptr %x)
  %v = load i32, ptr %x
  ret i32 %v
}

; s->m0 and s->m1 of the %P behind @gs (kind 0) may point to one %T.
define internal i32 @global_struct() noinline {
  %s = load ptr, ptr @gs
  %m1.addr = getelementptr inbounds i8, ptr %s, i64 8
  %a = load ptr, ptr %s
  %b = load ptr, ptr %m1.addr
  store ptr null, ptr %a
  store ptr %s, ptr %b
  %v = load ptr, ptr %a
  %r = icmp eq ptr %v, %s
  %z = zext i1 %r to i32
  ret i32 %z
}
define i32 @run_global_struct(i32 %share) {
  %t = alloca %T
  %u = alloca %T
  %p = alloca %P
  %m1.addr = getelementptr inbounds i8, ptr %p, i64 8
  %shared = icmp ne i32 %share, 0
  %second = select i1 %shared, ptr %t, ptr %u
  store ptr %t, ptr %p
  store ptr %second, ptr %m1.addr
  store ptr %p, ptr @gs
  %r = call i32 @global_struct()
  store ptr null, ptr @gs
  ret i32 %r
}

; Kinds 1 and 2 promise that a and b point apart; c (kind 0) may be a.
define internal i32 @members(ptr %p) noinline !dbg !30 {
  %pa = load ptr, ptr %p
  %pb.addr = getelementptr inbounds i8, ptr %p, i64 8
  %pb = load ptr, ptr %pb.addr
  %pc.addr = getelementptr inbounds i8, ptr %p, i64 16
  %pc = load ptr, ptr %pc.addr
  store ptr %pa, ptr %pa
  store ptr %pb, ptr %pb
  store ptr %p, ptr %pc
  %va = load ptr, ptr %pa
  %vb = load ptr, ptr %pb
  %ea = icmp eq ptr %va, %p
  %eb = icmp eq ptr %vb, %pb
  %za = zext i1 %ea to i32
  %zb = zext i1 %eb to i32
  %zb2 = shl i32 %zb, 1
  %r = or i32 %za, %zb2
  ret i32 %r
}
define i32 @run_members(i32 %share) {
  %a = alloca %T
  %b = alloca %T
  %c = alloca %T
  %s = alloca %S
  store ptr %a, ptr %s
  %b.addr = getelementptr inbounds i8, ptr %s, i64 8
  store ptr %b, ptr %b.addr
  %c.addr = getelementptr inbounds i8, ptr %s, i64 16
  %shared = icmp ne i32 %share, 0
  %third = select i1 %shared, ptr %a, ptr %c
  store ptr %third, ptr %c.addr
  %r = call i32 @members(ptr %s)
  ret i32 %r
}

; @direct's members a and b (kinds 1, 2) point apart.
define internal i32 @direct_members() noinline {
  %a = load ptr, ptr @direct
  %b.addr = getelementptr inbounds i8, ptr @direct, i64 8
  %b = load ptr, ptr %b.addr
  store ptr null, ptr %a
  store ptr %a, ptr %b
  %v = load ptr, ptr %a
  %r = icmp eq ptr %v, null
  %z = zext i1 %r to i32
  ret i32 %z
}
define i32 @run_direct_members() {
  %a = alloca %T
  %b = alloca %T
  store ptr %a, ptr @direct
  %b.addr = getelementptr inbounds i8, ptr @direct, i64 8
  store ptr %b, ptr %b.addr
  %r = call i32 @direct_members()
  ret i32 %r
}

!30 = distinct !DISubprogram(name: "members", scope: !1, file: !1, type: !31, unit: !0, spFlags: DISPFlagDefinition)
!31 = !DISubroutineType(types: !{null, !18})
!zraa.T = !{!80, !83, !83}
!zraa.S = !{!81, !83, !84, !82}
!zraa.P = !{!80, !82, !82}
!trelk.typemap = !{!70, !71, !75}
!70 = !{%T zeroinitializer, !10}
!71 = !{%S zeroinitializer, !14}
!75 = !{%P zeroinitializer, !27}
)") + ManagedTypesIR;

// Names an entry point, its argument and the value it must return. All entries are called through
// one signature, int(int64_t), and those that declare no parameter are listed with 0.
struct Execution {
  const char *Entry;
  int64_t Argument;
  int Expected;
};

// The values follow from the memory the two pointers share. In run_global_arg the parameter is @gi
// itself, so the reload sees the second store, 2. run_global_index(1) writes ga[1] and ga[0],
// which are apart, and keeps 1. run_members(1) passes a as c: the store through c puts %p into a,
// setting bit 0, and b still holds its own address, setting bit 1, which makes 3. With separate
// objects only bit 1 is set, giving 2.
const Execution Executions[] = {
    {"run_global_arg", 0, 2},    {"run_global_index", 0, 2},
    {"run_global_index", 1, 1},  {"run_global_loaded", 0, 2},
    {"run_global_select", 1, 2}, {"run_global_select", 0, 1},
    {"run_slot_filled", 0, 2},   {"run_fresh_holder", 0, 2},
    {"run_kernel", 0, 7},        {"run_global_struct", 1, 1},
    {"run_global_struct", 0, 0}, {"run_members", 1, 3},
    {"run_members", 0, 2},       {"run_direct_members", 0, 1},
};

// The expected values are the same at all levels. Level 0 shows that the shapes themselves compute
// them, so a difference at level 2 or 3 points to an optimisation that relied on a wrong answer.
TEST_F(AliasAnalysesTest, OptimisedShapesComputeWhatLevelZeroComputes) {
  for (unsigned Level : {0u, 2u, 3u}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    {
      // The module and the JIT live in this inner block so that both are destroyed before the
      // context is replaced below. The JIT is declared second and therefore goes first.
      std::unique_ptr<Module> M = optimized(ExecutedIR, Level);
      TestJit Jit;
      Jit.add(*M);
      for (const Execution &R : Executions) {
        SCOPED_TRACE(std::string(R.Entry) + "(" + std::to_string(R.Argument) +
                     ")");
        // A missing entry gives null; stopping here keeps the call below from going through it.
        auto *F = Jit.function<int(int64_t)>(R.Entry);
        ASSERT_NE(F, nullptr);
        EXPECT_EQ(F(R.Argument), R.Expected);
      }
    }
    // The next level parses the same text, and its structure names have to be free again for the
    // "zraa." nodes to match.
    freshContext();
  }
}

// What the kinds prove reaches LLVM's passes: the reload through member a
// after the store through member b is gone at levels 2 and 3.
TEST_F(AliasAnalysesTest, MembersOfKindOneLetTheReloadGo) {
  // Level 0 is left out, as the reload can be expected to go only where the optimiser runs.
  for (unsigned Level : {2u, 3u}) {
    {
      std::unique_ptr<Module> M = optimized(ExecutedIR, Level);
      // The function is marked noinline in the source text, so it still has a body of its own to
      // count in after the optimisation.
      Function *F = M->getFunction("direct_members");
      ASSERT_NE(F, nullptr);
      unsigned Loads = 0;
      for (Instruction &I : instructions(*F))
        Loads += isa<LoadInst>(I);
      // The two loads left fetch the pointers a and b from @direct. The third, the reload through
      // a, is replaced by the null stored there, which is allowed only if the store through b
      // cannot reach a. An answer of "may" for that pair would leave three loads.
      EXPECT_EQ(Loads, 2u) << print(*M);
    }
    freshContext();
  }
}

// The same promises on a shape built through the interface: %S's members a
// and b (kind 1) point apart, c (kind 0) may be a.
TEST_F(AliasAnalysesTest, InterfaceBuiltMembersKeepTheirPromises) {
  // The module is built anew for each level, since the optimiser changes it in place and the
  // target machine set on it belongs to the level.
  for (unsigned Level : {0u, 2u, 3u}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    TrelkModuleRef MRef = trelk_BeginModule(Context, "members");
    trelk_SetTargetMachineForModule(MRef, machine(Level));
    TrelkDebugModuleRef DM =
        trelk_CreateDebugModule(MRef, 2, "members.cs", "/src", "1");
    TrelkMetadataRef File =
        trelk_CreateDebugFile(DM, "members.cs", "/src", nullptr, 0);
    // Both structures use this type: T has one member of it, and the members of S are pointers to
    // it. The debug types below describe those pointers as pointers to T.
    TrelkTypeRef Long = trelk_GetBuiltinType(Context, 12);
    TrelkTypeRef Ptr = trelk_NewPointerType(Long);

    TrelkTypeRef T = trelk_CreateStruct(MRef, "T", 0);
    TrelkStructBodyBuilderRef TB = trelk_BeginStructBody(MRef, T, 0);
    trelk_AddStructMember(TB, Long, "v", 0);
    trelk_EndStructBody(TB, false);
    TrelkTypeRef S = trelk_CreateStruct(MRef, "S", 0);
    TrelkStructBodyBuilderRef SB = trelk_BeginStructBody(MRef, S, 0);
    // The last argument of trelk_AddStructMember carries the kind, so a promise is made for a and
    // b and none for c.
    for (auto [Name, Kind] :
         {std::pair("a", 1u), std::pair("b", 1u), std::pair("c", 0u)})
      trelk_AddStructMember(SB, Ptr, Name, Kind);
    trelk_EndStructBody(SB, false);

    // The pointer type is made before the body of the structure is filled in, so a member list can
    // already use it; S does so below with DTPtr.
    TrelkMetadataRef DT = trelk_CreateDebugStruct(DM, "T");
    TrelkMetadataRef DTPtr = trelk_NewDebugPointerType(DM, DT);
    TrelkDebugStructBodyBuilderRef DTB =
        trelk_BeginDebugStructBody(DM, T, DT, 0);
    trelk_AddDebugStructMember(DTB, trelk_GetDebugBuiltinType(DM, 12), "v");
    // Ending the body returns the metadata to use from here on. The variable is reassigned so that
    // the binding below gets the finished type and not the one from before the body.
    DT = trelk_EndDebugStructBody(DTB);
    TrelkMetadataRef DS = trelk_CreateDebugStruct(DM, "S");
    TrelkMetadataRef DSPtr = trelk_NewDebugPointerType(DM, DS);
    TrelkDebugStructBodyBuilderRef DSB =
        trelk_BeginDebugStructBody(DM, S, DS, 0);
    // The same names in the same order as the members of S above, so that a debug member and its
    // kind speak of the same field.
    for (const char *Name : {"a", "b", "c"})
      trelk_AddDebugStructMember(DSB, DTPtr, Name);
    DS = trelk_EndDebugStructBody(DSB);
    // Ties each structure to its debug type. The textual modules above write these pairs by hand
    // in !trelk.typemap; without them a debug type would not lead to a structure and its kinds.
    trelk_BindTypeAndDebugType(MRef, T, DT);
    trelk_BindTypeAndDebugType(MRef, S, DS);

    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(MRef, Long, 0, "members");
    // In the IR the parameter is merely a pointer to Long. That it points to an S is said by the
    // debug function's parameter below, so the two lists must stay in step.
    trelk_AddFunctionParameter(D, Ptr, "p", false, 0, 0);
    TrelkValueRef F = trelk_EndFunction(D);
    trelk_SetFunctionLinkage(F, 0);
    TrelkDebugFunctionBuilderRef FB = trelk_BeginDebugFunction(
        DM, "members", "members", trelk_GetDebugBuiltinType(DM, 12), nullptr,
        -1);
    trelk_AddDebugFunctionParameter(FB, DSPtr, "p");
    TrelkMetadataRef SP = trelk_EndDebugFunction(FB, File, 1);

    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, DM);
    trelk_SetCurrentDebugLocation(B, SP, 2);
    TrelkTypeRef I32 = trelk_GetBuiltinType(Context, 11);
    TrelkValueRef P = trelk_LoadArgument(B, 0);
    TrelkValueRef Member[3];
    for (int32_t I = 0; I < 3; ++I) {
      // The first index stays at the structure p points to, and the second picks the member,
      // giving the address of a, b or c in turn. The load then fetches the pointer stored there.
      TrelkValueRef Indices[] = {trelk_ConstantInt(I32, 0),
                                 trelk_ConstantInt(I32, I)};
      TrelkValueRef Address = trelk_GetElementAddress(B, S, P, Indices, 2);
      Member[I] = trelk_Load(B, Ptr, Address, 0, false, false, false, false);
    }
    // Both helpers go through the pointers fetched above and not through p again, so the three
    // pointer loads are made once.
    auto store = [&](int Index, int64_t Value) {
      trelk_Store(B, Member[Index], trelk_ConstantInt(Long, Value), 0, false);
    };
    auto load = [&](int Index) {
      return trelk_Load(B, Long, Member[Index], 0, false, false, false, false);
    };
    // The order carries the test. c is written first, so if it is the same object as a, the store
    // of 1 replaces its 3. Had the stores run the other way, a would hold 3 in the shared case and
    // the promise about c would be tested differently.
    store(2, 3);
    store(0, 1);
    store(1, 2);
    TrelkValueRef R = load(0), R2 = load(1), R3 = load(2);
    // Puts the three reloads into separate decimal digits, a * 100 + b * 10 + c, so that a wrong
    // result shows which member was read wrongly.
    TrelkValueRef Sum = trelk_Add(
        B,
        trelk_Add(B, trelk_Mul(B, R, trelk_ConstantInt(Long, 100), false),
                  trelk_Mul(B, R2, trelk_ConstantInt(Long, 10), false), false),
        R3, false);
    trelk_Return(B, Sum);
    trelk_EndFunctionBody(B);
    // The debug information is completed before the module is verified and optimised, and the
    // debug module is released once nothing more will be added through it.
    trelk_FinalizeDebugModule(DM, 1);
    trelk_DestroyDebugModule(DM);

    Module &M = *trelk::unwrap(MRef);
    // Checked before and after the optimisation, so that a malformed module can be put down to the
    // building or to the passes.
    ASSERT_EQ(verify(M), "");
    trelk_OptimizeModule(MRef, machine(Level), nullptr, &ignoreDiagnostic,
                         Level, false, 0);
    ASSERT_EQ(verify(M), "");
    unsigned Loads = 0;
    for (Instruction &I : instructions(*M.getFunction("members")))
      Loads += isa<LoadInst>(I);
    // Four loads remain: the three member pointers and the reload through c. The reloads through a
    // and b become the constants 1 and 2. c may be a, so its value cannot be taken from the store
    // of 3; a count of three would mean that it had been. Level 0 is not counted, as it promises
    // no removal.
    if (Level >= 2)
      EXPECT_EQ(Loads, 4u) << print(M);

    TestJit Jit;
    Jit.add(M);
    auto *Members = Jit.function<int64_t(void **)>("members");
    ASSERT_NE(Members, nullptr);
    // The arrays below stand in for an S, since three consecutive pointers have the layout of its
    // members a, b and c. Shared passes A for both a and c, which kind 0 allows; a and b differ in
    // both arrays, as their kinds demand.
    int64_t A = 0, Bv = 0, C = 0;
    void *Shared[] = {&A, &Bv, &A};
    void *Apart[] = {&A, &Bv, &C};
    // With c equal to a, the reload through c sees the later store of 1: 100 + 20 + 1. With c
    // apart it keeps 3, which makes 123. The first call leaves nothing that could affect the
    // second, because the function writes all its targets before reading them.
    EXPECT_EQ(Members(Shared), 121);
    EXPECT_EQ(Members(Apart), 123);
    trelk_DestroyModule(MRef);
  }
}

} // namespace
