//===- zraa_intrinsic_replacement_test.cpp - Alias expectations ----------===//

#include "passes/optimized_modules.h"
#include "passes/94_pass_zraa_intrinsic_replacement.h"
#include "support/jit.h"

#include "builder/c_api_wrapping.h"
#include "target/90_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using ZRAAIntrinsicReplacementTest = OptimizedModuleTest;

// Runs a module of alias expectations through the optimiser and checks which of them come back as
// reports. optimizeCollecting binds the module to a target machine, passes a vector as the
// callback's user data and returns what collect stored there. Levels 2 and 3 must report exactly
// the unmet expectations, while levels 0 and 1 must drop the calls in silence. The pass is also
// run by itself to show what it leaves in the module.
struct Report {
  uint32_t Code;
  int32_t Severity;
  std::string Location, Message;
};

// UserData must be the vector that optimizeCollecting passes. Location and message arrive as
// pointer and length, so both are copied into strings of exactly that length, which outlive the
// callback.
void collect(void *UserData, uint32_t Code, int32_t Severity,
             const char *Location, size_t LocationLength, const char *Message,
             size_t MessageLength) {
  static_cast<std::vector<Report> *>(UserData)->push_back(
      {Code, Severity, std::string(Location, LocationLength),
       std::string(Message, MessageLength)});
}

// Reported when an expect.no.alias call is not met, as for slots:same, where both operands are %a.
const char MayText[] = "The pointer arguments may alias with each other "
                       "where it was expected that they do not alias.";
// Reported when an expect.alias call is not met, as for slots:apart, which names two separate
// allocas.
const char NoText[] = "The pointer arguments do not alias with each other "
                      "where it was expected that they may alias.";

// Each expectation's location names the function and whether it is met.
// %S's members a and b (kind 1) point apart, c (kind 0) may be a.
const char ExpectationsIR[] = R"(
%S = type { ptr, ptr, ptr }

@g = global i32 0

declare void @llvm.zraa.expect.alias(ptr readnone captures(none), i64, ptr readnone captures(none), i64, metadata)
declare void @llvm.zraa.expect.no.alias(ptr readnone captures(none), i64, ptr readnone captures(none), i64, metadata)

define void @slots(i64 %n) {
  %a = alloca [4 x i32]
  %b = alloca [4 x i32]
  %a4 = getelementptr inbounds i8, ptr %a, i64 4
  call void @llvm.zraa.expect.no.alias(ptr %a, i64 16, ptr %b, i64 16, metadata !"slots:met")
  call void @llvm.zraa.expect.no.alias(ptr %a, i64 4, ptr %a, i64 4, metadata !"slots:same")
  call void @llvm.zraa.expect.alias(ptr %a, i64 16, ptr %b, i64 16, metadata !"slots:apart")
  call void @llvm.zraa.expect.no.alias(ptr %a, i64 4, ptr %a4, i64 4, metadata !"slots:sized")
  call void @llvm.zraa.expect.no.alias(ptr %a, i64 %n, ptr %a4, i64 4, metadata !"slots:unsized")
  call void @llvm.zraa.expect.no.alias(ptr %a, i64 0, ptr %a, i64 0, metadata !"slots:empty")
  call void @llvm.zraa.expect.no.alias(ptr %a, i64 -1, ptr %a4, i64 4, metadata !"slots:huge")
  call void @llvm.zraa.expect.alias(ptr %a, i64 16, ptr %b, i64 16, metadata !{})
  ret void
}

define void @mends(ptr %p, ptr %q) {
  %s = alloca ptr
  store ptr %p, ptr %s
  %l = load ptr, ptr %s
  call void @llvm.zraa.expect.alias(ptr @g, i64 4, ptr %p, i64 4, metadata !"mends:global")
  call void @llvm.zraa.expect.alias(ptr %l, i64 4, ptr %p, i64 4, metadata !"mends:loaded")
  ret void
}

define void @members(ptr %p) !dbg !30 {
  %pa = load ptr, ptr %p
  %pb.addr = getelementptr inbounds i8, ptr %p, i64 8
  %pb = load ptr, ptr %pb.addr
  %pc.addr = getelementptr inbounds i8, ptr %p, i64 16
  %pc = load ptr, ptr %pc.addr
  call void @llvm.zraa.expect.alias(ptr %pa, i64 8, ptr %pb, i64 8, metadata !"members:apart")
  call void @llvm.zraa.expect.alias(ptr %pa, i64 8, ptr %pc, i64 8, metadata !"members:shared")
  ret void
}

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!2}
!0 = distinct !DICompileUnit(language: DW_LANG_C, file: !1, emissionKind: FullDebug)
!1 = !DIFile(filename: "shapes.cs", directory: "/")
!2 = !{i32 2, !"Debug Info Version", i32 3}
!10 = !DICompositeType(tag: DW_TAG_structure_type, name: "T", size: 64, elements: !{!11})
!11 = !DIDerivedType(tag: DW_TAG_member, name: "x", baseType: !13, size: 64, offset: 0)
!13 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !10, size: 64)
!14 = !DICompositeType(tag: DW_TAG_structure_type, name: "S", size: 192, elements: !{!15, !16, !17})
!15 = !DIDerivedType(tag: DW_TAG_member, name: "a", baseType: !13, size: 64, offset: 0)
!16 = !DIDerivedType(tag: DW_TAG_member, name: "b", baseType: !13, size: 64, offset: 64)
!17 = !DIDerivedType(tag: DW_TAG_member, name: "c", baseType: !13, size: 64, offset: 128)
!18 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !14, size: 64)
!30 = distinct !DISubprogram(name: "members", scope: !1, file: !1, type: !31, unit: !0, spFlags: DISPFlagDefinition)
!31 = !DISubroutineType(types: !{null, !18})
!zraa.S = !{!80, !83, !83, !82}
!trelk.typemap = !{!71}
!71 = !{%S zeroinitializer, !14}
!80 = !{i1 false}
!82 = !{i2 0}
!83 = !{i2 1}
)";

// The target machine must be set on the module before the optimiser runs with the same one. The
// module is verified afterwards, so a pass that breaks the IR fails the test even when the reports
// are right.
std::vector<Report> optimizeCollecting(OptimizedModuleTest &T, Module &M,
                                       trelk_TargetMachine *TM,
                                       unsigned Level) {
  std::vector<Report> Reports;
  trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
  trelk_OptimizeModule(trelk::wrap(&M), TM, &Reports, &collect, Level, false,
                       0);
  EXPECT_EQ(verify(M), "");
  (void)T;
  return Reports;
}

// Expected holds only the unmet expectations. slots:sized is missing because bytes 0 to 3 and 4 to
// 7 of %a do not overlap, and slots:empty because zero bytes overlap nothing. slots:unsized and
// slots:huge are listed because a size of %n or -1 does not show that the first range ends before
// %a4.
TEST_F(ZRAAIntrinsicReplacementTest, UnmetExpectationsAreReportedAt2And3) {
  // Reports come in the order of the declarations' use lists.
  std::vector<std::pair<std::string, std::string>> Expected = {
      {"slots:same", MayText},    {"slots:apart", NoText},
      {"slots:unsized", MayText}, {"slots:huge", MayText},
      {"members:apart", NoText},
  };
  for (unsigned Level : {2u, 3u}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    std::unique_ptr<Module> M = bound(ExpectationsIR);
    std::vector<Report> Reports =
        optimizeCollecting(*this, *M, machine(Level), Level);
    std::vector<std::pair<std::string, std::string>> Seen;
    for (const Report &R : Reports) {
      EXPECT_EQ(R.Code, 1310u);
      EXPECT_EQ(R.Severity, 0);
      Seen.push_back({R.Location, R.Message});
    }
    // Sorting both sides makes the comparison independent of report order, yet a duplicate report
    // still fails because the vectors would differ in length.
    llvm::sort(Seen);
    llvm::sort(Expected);
    // Equality also proves the silent cases: the met expectations, and the expect.alias call on %a
    // and %b whose metadata is an empty node, give no report although that last one is not met.
    EXPECT_EQ(Seen, Expected);
    // At these levels the declarations must be gone too, not just their calls.
    for (const char *Name :
         {"llvm.zraa.expect.alias", "llvm.zraa.expect.no.alias"})
      EXPECT_FALSE(hasFunction(*M, Name)) << Name;
    // A structure parsed again into this context is renamed away from its
    // metadata; the next level needs a fresh one.
    M.reset();
    // The module is released first because an LLVM module must not outlive its context. SetUp then
    // leaves a live fixture both for the next level and for the TearDown that GoogleTest calls
    // after the test body.
    TearDown();
    SetUp();
  }
}

// The same IR holds five unmet expectations, so an empty report list shows that these levels do
// not check them at all.
TEST_F(ZRAAIntrinsicReplacementTest, LowLevelsEraseCallsUnchecked) {
  for (unsigned Level : {0u, 1u}) {
    // The modules of this test share one fixture. A renamed %S does no harm here, since no result
    // depends on what the structure's metadata says.
    std::unique_ptr<Module> M = bound(ExpectationsIR);
    std::vector<Report> Reports =
        optimizeCollecting(*this, *M, machine(Level), Level);
    EXPECT_TRUE(Reports.empty()) << "level " << Level;
    // The declaration may be gone or still be there at these levels; if it is there, nothing may
    // call it.
    for (const char *Name :
         {"llvm.zraa.expect.alias", "llvm.zraa.expect.no.alias"})
      if (Function *F = M->getFunction(Name))
        EXPECT_TRUE(F->use_empty()) << Name;
  }

  // Erasing alone keeps the declarations.
  std::unique_ptr<Module> M = bound(ExpectationsIR);
  ModulePassManager Passes;
  // The adaptor runs the pass on one function at a time. The pass gets true here, which erases the
  // calls and leaves the declarations alone.
  Passes.addPass(
      createModuleToFunctionPassAdaptor(ZRAAIntrinsicReplacementPass(true)));
  runAlone(*M, std::move(Passes));
  for (const char *Name :
       {"llvm.zraa.expect.alias", "llvm.zraa.expect.no.alias"}) {
    Function *F = M->getFunction(Name);
    // This must be an assertion that ends the test, because the next line dereferences F.
    ASSERT_NE(F, nullptr) << Name;
    EXPECT_TRUE(F->use_empty()) << Name;
  }
}

} // namespace
