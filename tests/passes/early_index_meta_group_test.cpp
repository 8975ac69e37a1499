//===- early_index_meta_group_test.cpp - Index entries of reachable code -===//

#include "builder/c_api_wrapping.h"
#include "early_passes_fixture.h"
#include "passes/94_pass_early_index_meta_group.h"

#include "llvm/IR/Module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// Call graphs of every shape: the entry of each function is its number.
const char CallGraphsIR[] = R"(
; A chain through a function without an entry.
define void @chain() !trelk.index.meta !{i64 5} {
  call void @chain_g()
  ret void
}
define internal void @chain_g() !trelk.index.meta !{i64 7} {
  call void @chain_h()
  ret void
}
define internal void @chain_h() {
  call void @chain_k()
  ret void
}
define internal void @chain_k() !trelk.index.meta !{i64 9} {
  ret void
}

; Two roots, the first calling the second.
define void @root_a() !trelk.index.meta !{i64 1} {
  call void @root_b()
  call void @leaf_c()
  ret void
}
define void @root_b() !trelk.index.meta !{i64 2} {
  call void @leaf_d()
  ret void
}
define internal void @leaf_c() !trelk.index.meta !{i64 3} {
  ret void
}
define internal void @leaf_d() !trelk.index.meta !{i64 4} {
  ret void
}

; A diamond: the bottom is reached twice.
define void @top() !trelk.index.meta !{i64 10} {
  call void @left()
  call void @right()
  ret void
}
define internal void @left() !trelk.index.meta !{i64 11} {
  call void @bottom()
  ret void
}
define internal void @right() !trelk.index.meta !{i64 12} {
  call void @bottom()
  ret void
}
define internal void @bottom() !trelk.index.meta !{i64 13} {
  ret void
}

; Recursion, direct and mutual.
define void @recursive(i32 %n) !trelk.index.meta !{i64 20} {
  %done = icmp eq i32 %n, 0
  br i1 %done, label %exit, label %again
again:
  %m = sub i32 %n, 1
  call void @recursive(i32 %m)
  call void @helper(i32 %m)
  br label %exit
exit:
  ret void
}
define internal void @helper(i32 %n) !trelk.index.meta !{i64 21} {
  call void @recursive(i32 %n)
  ret void
}

; Not roots: an exported function without an entry, and a link-once ODR one.
define void @no_entry() {
  call void @under_no_entry()
  ret void
}
define internal void @under_no_entry() !trelk.index.meta !{i64 30} {
  ret void
}
define linkonce_odr void @link_once() !trelk.index.meta !{i64 50} {
  call void @under_link_once()
  ret void
}
define internal void @under_link_once() !trelk.index.meta !{i64 51} {
  ret void
}

; Reached by nothing exported.
define internal void @unreached() !trelk.index.meta !{i64 40} {
  call void @leaf_d()
  ret void
}

; Empty tuples hold no entry.
define void @empty_root() !trelk.index.meta !{} {
  call void @empty_callee()
  call void @under_empty()
  ret void
}
define internal void @empty_callee() !trelk.index.meta !{} {
  ret void
}
define internal void @under_empty() !trelk.index.meta !{i64 60} {
  ret void
}
define void @empty_alone() !trelk.index.meta !{} {
  ret void
}
)";

std::vector<int64_t> entries(const Module &M, StringRef Name) {
  const Function *F = M.getFunction(Name);
  if (!F) {
    ADD_FAILURE() << Name.str();
    return {};
  }
  std::vector<int64_t> Values;
  for (uint32_t I = 0, E = trelk_GetMetaCount(trelk::wrap(F)); I != E; ++I)
    Values.push_back(trelk_GetMetaIndex(trelk::wrap(F), I));
  return Values;
}

struct Expectation {
  const char *Function;
  std::vector<int64_t> Entries;
};

// What every exported function reads after the pass.
const Expectation ExportedEntries[] = {
    {"chain", {5, 7, 9}},      {"root_a", {1, 3, 2, 4}}, {"root_b", {2, 4}},
    {"top", {10, 12, 13, 11}}, {"recursive", {20, 21}},  {"no_entry", {}},
    {"link_once", {50}},       {"empty_root", {60}},     {"empty_alone", {}},
};

// Internal functions keep their own entries.
const Expectation InternalEntries[] = {
    {"chain_g", {7}},    {"chain_h", {}},          {"chain_k", {9}},
    {"leaf_c", {3}},     {"left", {11}},           {"bottom", {13}},
    {"helper", {21}},    {"under_no_entry", {30}}, {"under_link_once", {51}},
    {"unreached", {40}}, {"empty_callee", {}},
};

class IndexMetaGroupTest : public EarlyPassTest {};

TEST_F(IndexMetaGroupTest, RootsGatherTheEntriesTheyReachInWalkOrder) {
  std::unique_ptr<Module> M = parse(CallGraphsIR);
  ASSERT_TRUE(M);
  TrelkCustomModulePassManager MPM;
  trelk_AddEarlyIndexMetaGroupPass(MPM);
  runAlone(*M, std::move(MPM));
  for (const Expectation &E : ExportedEntries)
    EXPECT_EQ(entries(*M, E.Function), E.Entries) << E.Function;
  for (const Expectation &E : InternalEntries)
    EXPECT_EQ(entries(*M, E.Function), E.Entries) << E.Function;
}

TEST_F(IndexMetaGroupTest, ExportedEntriesSurviveTheWholePipeline) {
  for (unsigned Level : {0u, 2u}) {
    SCOPED_TRACE(Level);
    std::unique_ptr<Module> M = parse(CallGraphsIR);
    ASSERT_TRUE(M);
    optimize(*M, Level);
    for (const Expectation &E : ExportedEntries) {
      // An unused link-once ODR definition may be dropped.
      if (StringRef(E.Function) == "link_once" && !M->getFunction(E.Function))
        continue;
      EXPECT_EQ(entries(*M, E.Function), E.Entries) << E.Function;
    }
  }
}

TEST_F(IndexMetaGroupTest, ModuleWithoutEntriesIsUnchanged) {
  const char IR[] = R"(
define void @a() {
  call void @b()
  ret void
}
define internal void @b() {
  ret void
}
)";
  std::unique_ptr<Module> M = parse(IR);
  ASSERT_TRUE(M);
  std::string Before = print(*M);
  EXPECT_FALSE(EarlyIndexMetaGroup().run(*M));
  EXPECT_EQ(print(*M), Before);
  // A root that reaches only empty tuples keeps its own.
  std::unique_ptr<Module> Empty = parse(R"(
define void @e() !trelk.index.meta !{} {
  ret void
}
)");
  ASSERT_TRUE(Empty);
  EXPECT_FALSE(EarlyIndexMetaGroup().run(*Empty));
}

} // namespace
