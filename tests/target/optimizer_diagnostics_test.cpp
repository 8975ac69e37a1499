//===- optimizer_diagnostics_test.cpp - Optimiser diagnostics forwarding --===//

#include "builder/c_api_wrapping.h"
#include "builder/diagnostic_info.h"
#include "support/jit.h"
#include "target/90_target.h"
#include "target/98_optimizer_diagnostics.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/CodeGen/MachineFunction.h"
#include "llvm/CodeGen/MachineModuleInfo.h"
#include "llvm/CodeGen/MachineOptimizationRemarkEmitter.h"
#include "llvm/CodeGen/TargetSubtargetInfo.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Target/TargetMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// One callback call, as received.
struct Call {
  // Stays 0 for diagnostics that LLVM itself defines. A TrelkDiagnosticInfo arrives with the
  // number it was built with, such as 1310.
  uint32_t Code;
  // 0 is an error, 1 a warning and 2 a remark or a note.
  int32_t Severity;
  // Filled from the text given to a TrelkDiagnosticInfo. For LLVM's diagnostics it is empty, and a
  // known position stands inside Message instead, as in "Kernel.cs:12:5: ...".
  std::string Location;
  std::string Message;
};

// Test double for the host's side of the callback. A pointer to it travels as the user data, so it
// must outlive the time in which the callback can be called.
struct Calls {
  std::vector<Call> Received;
  // Whether every text arrived NUL-terminated with its length.
  bool WellFormed = true;

  // Static, so that it converts to a plain function pointer. The object comes back through
  // UserData.
  static void collect(void *UserData, uint32_t Code, int32_t Severity,
                      const char *Location, size_t LocationLength,
                      const char *Message, size_t MessageLength) {
    auto *Self = static_cast<Calls *>(UserData);
    // The lengths exclude the terminator, so the byte at index length must be NUL. The null tests
    // come first because the indexing would otherwise read through a null pointer.
    if (!Location || !Message || Location[LocationLength] != '\0' ||
        Message[MessageLength] != '\0')
      Self->WellFormed = false;
    // Copies both texts by length, so the test can compare them after the call, when the sender's
    // buffers may be gone.
    Self->Received.push_back({Code, Severity,
                              std::string(Location, LocationLength),
                              std::string(Message, MessageLength)});
  }
};

const char KernelIR[] = R"(
define void @kernel(ptr %p) !dbg !4 {
entry:
  store i32 1, ptr %p, !dbg !7
  ret void
}

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!2, !3}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, emissionKind: FullDebug)
!1 = !DIFile(filename: "Kernel.cs", directory: "/src")
!2 = !{i32 2, !"Debug Info Version", i32 3}
!3 = !{i32 2, !"Dwarf Version", i32 4}
!4 = distinct !DISubprogram(name: "kernel", scope: !1, file: !1, line: 10, type: !5, spFlags: DISPFlagDefinition, unit: !0)
!5 = !DISubroutineType(types: !6)
!6 = !{null}
!7 = !DILocation(line: 12, column: 5, scope: !4)
)";

// What the forwarding gets to raise: the IR function, its located store and
// its unlocated return, and a machine block of the same function.
struct Sources {
  // The context on which the test installs the handler. Each row must raise through this one, or
  // the callback would not see the diagnostic.
  LLVMContext &Context;
  Function &F;
  Instruction &Located;
  Instruction &Unlocated;
  // Machine remarks take a block where the IR remarks take an instruction, and they find the
  // function name through it.
  const MachineBasicBlock &Block;
};

// One table row: how to raise a single diagnostic, and what the callback must then have received.
struct DiagnosticRow {
  const char *Name;
  std::function<void(const Sources &)> Raise;
  std::optional<Call> Expected; // none: the callback is not called
};

// First line of the text for missed and analysis remarks, at IR and machine level, followed by a
// "Remark Type" line. The other kinds start directly with "Message:" or with the bare text.
const std::string Rule = "---------------------------\n";

std::vector<DiagnosticRow> diagnosticRows() {
  return {
      {"passed remark",
       [](const Sources &S) {
         // A passed remark reports a success and is dropped, so the row expects no call.
         OptimizationRemark R("inline", "Inlined", &S.Located);
         R << "inlined";
         S.Context.diagnose(R);
       },
       std::nullopt},
      {"missed remark",
       [](const Sources &S) {
         // Built from the instruction, which supplies both the position 12:5 and the function
         // name.
         OptimizationRemarkMissed R("loop-vectorize", "MissedDetails",
                                    &S.Located);
         R << "loop not vectorized";
         S.Context.diagnose(R);
       },
       Call{0, 2, "",
            Rule + "Remark Type: Missed Optimization\n"
                   "Message:     Kernel.cs:12:5: loop not vectorized\n"
                   "Pass:        loop-vectorize\n"
                   "Remark:      MissedDetails\n"
                   "Function:    kernel"}},
      {"analysis remark",
       [](const Sources &S) {
         // Raised at the return, which has no debug location. The position then prints as
         // <unknown>:0:0 rather than being left out.
         OptimizationRemarkAnalysis R("loop-vectorize", "CantVectorize",
                                      &S.Unlocated);
         R << "call instruction cannot be vectorized";
         S.Context.diagnose(R);
       },
       Call{0, 2, "",
            Rule + "Remark Type: Analysis\n"
                   "Message:     <unknown>:0:0: call instruction cannot be "
                   "vectorized\n"
                   "Pass:        loop-vectorize\n"
                   "Remark:      CantVectorize\n"
                   "Function:    kernel"}},
      {"floating-point commute analysis",
       [](const Sources &S) {
         // A separate diagnostic kind in LLVM although it derives from the analysis remark. It
         // keeps severity 2 but gets neither the rule nor the "Remark Type" line, so testing for
         // the base class in the forwarding would break this row.
         OptimizationRemarkAnalysisFPCommute R(
             "loop-vectorize", "CantReorderFPOps", S.Located.getDebugLoc(),
             S.Located.getParent());
         R << "cannot prove it is safe to reorder floating-point operations";
         S.Context.diagnose(R);
       },
       Call{0, 2, "",
            "Message:     Kernel.cs:12:5: cannot prove it is safe to reorder "
            "floating-point operations\n"
            "Pass:        loop-vectorize\n"
            "Remark:      CantReorderFPOps\n"
            "Function:    kernel"}},
      {"aliasing analysis",
       [](const Sources &S) {
         OptimizationRemarkAnalysisAliasing R(
             "loop-vectorize", "CantReorderMemOps", S.Located.getDebugLoc(),
             S.Located.getParent());
         R << "cannot prove it is safe to reorder memory operations";
         S.Context.diagnose(R);
       },
       Call{0, 2, "",
            "Message:     Kernel.cs:12:5: cannot prove it is safe to reorder "
            "memory operations\n"
            "Pass:        loop-vectorize\n"
            "Remark:      CantReorderMemOps\n"
            "Function:    kernel"}},
      {"optimisation failure",
       [](const Sources &S) {
         // Failures have warning severity in LLVM, hence the 1, and no remark header.
         DiagnosticInfoOptimizationFailure R(
             "transform-warning", "FailedRequestedUnrolling",
             S.Located.getDebugLoc(), S.Located.getParent());
         R << "loop not unrolled";
         S.Context.diagnose(R);
       },
       Call{0, 1, "",
            "Message:     Kernel.cs:12:5: loop not unrolled\n"
            "Pass:        transform-warning\n"
            "Remark:      FailedRequestedUnrolling\n"
            "Function:    kernel"}},
      {"optimisation failure without a pass",
       [](const Sources &S) {
         // This constructor takes no pass or remark name. The two lines are still written, with
         // the padding after the colon kept, so the text has the same four lines as with a pass.
         S.Context.diagnose(DiagnosticInfoOptimizationFailure(
             S.F, S.Unlocated.getDebugLoc(), "unsupported ordering"));
       },
       Call{0, 1, "",
            "Message:     <unknown>:0:0: unsupported ordering\n"
            "Pass:        \n"
            "Remark:      \n"
            "Function:    kernel"}},
      {"machine passed remark",
       [](const Sources &S) {
         MachineOptimizationRemark R("prologepilog", "StackSize",
                                     DiagnosticLocation(), &S.Block);
         R << "16 stack bytes";
         S.Context.diagnose(R);
       },
       std::nullopt},
      {"machine missed remark",
       [](const Sources &S) {
         // Expects the same layout as the IR missed remark. Machine remarks are other classes, so
         // the forwarding has to recognise them separately.
         MachineOptimizationRemarkMissed R("regalloc", "LoopSpillReload",
                                           S.Located.getDebugLoc(), &S.Block);
         R << "2 spills";
         S.Context.diagnose(R);
       },
       Call{0, 2, "",
            Rule + "Remark Type: Missed Optimization\n"
                   "Message:     Kernel.cs:12:5: 2 spills\n"
                   "Pass:        regalloc\n"
                   "Remark:      LoopSpillReload\n"
                   "Function:    kernel"}},
      {"machine analysis remark",
       [](const Sources &S) {
         // A default DiagnosticLocation is invalid and prints like an instruction without debug
         // info.
         MachineOptimizationRemarkAnalysis R("asm-printer", "InstructionCount",
                                             DiagnosticLocation(), &S.Block);
         R << "7 instructions";
         S.Context.diagnose(R);
       },
       Call{0, 2, "",
            Rule + "Remark Type: Analysis\n"
                   "Message:     <unknown>:0:0: 7 instructions\n"
                   "Pass:        asm-printer\n"
                   "Remark:      InstructionCount\n"
                   "Function:    kernel"}},
      {"generic error",
       [](const Sources &S) {
         // The severity defaults to DS_Error, which arrives as 0. Diagnostics that are not about
         // an optimisation pass their text on without Message, Pass, Remark or Function lines.
         S.Context.diagnose(DiagnosticInfoGeneric("out of registers"));
       },
       Call{0, 0, "", "out of registers"}},
      {"generic warning",
       [](const Sources &S) {
         S.Context.diagnose(
             DiagnosticInfoGeneric("stack frame is large", DS_Warning));
       },
       Call{0, 1, "", "stack frame is large"}},
      {"generic note",
       [](const Sources &S) {
         // DS_Note is 3 in LLVM's enumeration but must arrive as 2, the same as a remark, so the
         // severity cannot be a plain cast.
         S.Context.diagnose(DiagnosticInfoGeneric("see the frame", DS_Note));
       },
       Call{0, 2, "", "see the frame"}},
      {"own diagnostic",
       [](const Sources &S) {
         // Code, location and text arrive separately and unchanged: the location is not put in
         // front of the message.
         S.Context.diagnose(
             TrelkDiagnosticInfo(1310, "Kernel.cs|12|5",
                                 "Expected no alias between the two arrays"));
       },
       Call{1310, 0, "Kernel.cs|12|5",
            "Expected no alias between the two arrays"}},
      {"own diagnostic without a location",
       [](const Sources &S) {
         // An empty location must still arrive as a non-null, NUL-terminated text of length 0,
         // which WellFormed checks.
         S.Context.diagnose(
             TrelkDiagnosticInfo(1321, "", "Loop not vectorized"));
       },
       Call{1321, 0, "", "Loop not vectorized"}},
  };
}

class OptimizerDiagnosticsTest : public testing::Test {
protected:
  // Context and machine are made anew for each test, so a handler left on one context cannot
  // affect the next test.
  void SetUp() override {
    Context = trelk_CreateContext();
    Machine = trelk_CreateTargetMachine(2, "", 6, false, 0, 0, 2, 0, 0, false);
  }
  void TearDown() override {
    // Modules are locals of the test bodies and are gone before this runs. That order matters,
    // because an LLVM module must not outlive its context.
    trelk_DestroyTargetMachine(Machine);
    trelk_DestroyContext(Context);
  }

  LLVMContext &context() { return *trelk::unwrap(Context); }

  std::unique_ptr<Module> parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M = parseAssemblyString(IR, Err, context());
    EXPECT_TRUE(M) << Err.getMessage().str();
    return M;
  }

  TrelkContextRef Context = nullptr;
  trelk_TargetMachine *Machine = nullptr;
};

TEST_F(OptimizerDiagnosticsTest, EachKindReachesTheCallbackAsSpecified) {
  std::unique_ptr<Module> M = parse(KernelIR);
  // Ties the module to the machine before the MachineFunction below is built from both, as LLVM
  // expects their data layouts to agree.
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), Machine);
  Function &F = *M->getFunction("kernel");
  // Relies on the order in KernelIR: the store is the first instruction and the return is the
  // terminator.
  Instruction &Store = *F.getEntryBlock().begin();
  Instruction &Return = *F.getEntryBlock().getTerminator();
  TargetMachine &TM = *Machine->TargetMachine;
  // No code is generated here. The machine objects exist so that the machine remarks have a block
  // to point at.
  MachineModuleInfo MMI(&TM);
  MachineFunction MF(F, TM, *TM.getSubtargetImpl(F), MMI.getContext(), 0);
  // The block is created for MF but not inserted into it. Its parent link is enough for a remark
  // to find the function "kernel".
  MachineBasicBlock *Block = MF.CreateMachineBasicBlock();
  Sources S{context(), F, Store, Return, *Block};

  for (const DiagnosticRow &Row : diagnosticRows()) {
    SCOPED_TRACE(Row.Name);
    // A fresh collector for each row, so that the count below covers a single diagnostic.
    Calls Received;
    OptimizerDiagnosticContext Sink{&Received, &Calls::collect};
    // The handler refers to Sink and Received, which die at the end of this iteration, so it is
    // removed right after the row is raised and before any check can leave the test.
    installOptimizerDiagnosticHandler(context(), Sink);
    Row.Raise(S);
    removeOptimizerDiagnosticHandler(context());

    // An assertion rather than an expectation, because front() below needs an element.
    ASSERT_EQ(Received.Received.size(), Row.Expected ? 1u : 0u);
    EXPECT_TRUE(Received.WellFormed);
    if (!Row.Expected)
      continue;
    const Call &Got = Received.Received.front();
    EXPECT_EQ(Got.Code, Row.Expected->Code);
    EXPECT_EQ(Got.Severity, Row.Expected->Severity);
    EXPECT_EQ(Got.Location, Row.Expected->Location);
    EXPECT_EQ(Got.Message, Row.Expected->Message);
  }
}

// A loop that asks to be vectorised but calls an unknown function.
const char ForcedLoopIR[] = R"(
declare void @observe(i32)

define void @forced(i32 %n) {
entry:
  %any = icmp sgt i32 %n, 0
  br i1 %any, label %loop, label %exit

loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  call void @observe(i32 %i)
  %next = add nuw nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit, !llvm.loop !0

exit:
  ret void
}

!0 = distinct !{!0, !1}
!1 = !{!"llvm.loop.vectorize.enable", i1 true}
)";

TEST_F(OptimizerDiagnosticsTest,
       ForcedButUnvectorisableLoopWarnsThroughTheCallback) {
  std::unique_ptr<Module> M = parse(ForcedLoopIR);
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), Machine);
  Calls Received;
  // Level 2 is the lowest at which the pipeline contains the vectoriser and the transform-warning
  // pass, and this test needs both.
  trelk_OptimizeModule(trelk::wrap(M.get()), Machine, &Received,
                       &Calls::collect, 2, false, 0);
  EXPECT_EQ(test::verify(*M), "");
  EXPECT_TRUE(Received.WellFormed);
  // The vectoriser explains a forced loop it gives up on, unasked; the
  // missed-transformation pass then warns.
  ASSERT_EQ(Received.Received.size(), 2u);
  // The Pass line is blank because the vectoriser reports on a forced loop under the empty pass
  // name, by which LLVM marks remarks to print without being asked for.
  const Call &Why = Received.Received[0];
  EXPECT_EQ(Why.Code, 0u);
  EXPECT_EQ(Why.Severity, 2);
  EXPECT_EQ(Why.Location, "");
  EXPECT_EQ(Why.Message,
            Rule + "Remark Type: Analysis\n"
                   "Message:     <unknown>:0:0: loop not vectorized: call "
                   "instruction cannot be vectorized\n"
                   "Pass:        \n"
                   "Remark:      CantVectorizeLibcall\n"
                   "Function:    forced");
  // Comes second because the warning pass runs after the vectoriser and finds the loop's request
  // still unmet. ForcedLoopIR has no debug info, so both positions are <unknown>:0:0.
  const Call &Warning = Received.Received[1];
  EXPECT_EQ(Warning.Code, 0u);
  EXPECT_EQ(Warning.Severity, 1);
  EXPECT_EQ(Warning.Location, "");
  EXPECT_EQ(Warning.Message,
            "Message:     <unknown>:0:0: loop not vectorized: the optimizer "
            "was unable to perform the requested transformation; the "
            "transformation might be disabled or specified as part of an "
            "unsupported transformation ordering\n"
            "Pass:        transform-warning\n"
            "Remark:      FailedRequestedVectorization\n"
            "Function:    forced");
}

TEST_F(OptimizerDiagnosticsTest, AfterTheCallDiagnosticsGoToStandardError) {
  std::unique_ptr<Module> M = parse(ForcedLoopIR);
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), Machine);
  Calls Received;
  // At level 0 neither the vectoriser nor the warning pass runs, so the same forced loop yields no
  // diagnostic.
  trelk_OptimizeModule(trelk::wrap(M.get()), Machine, &Received,
                       &Calls::collect, 0, false, 0);
  EXPECT_TRUE(Received.Received.empty());

  // An error no longer reaches the callback and does not end the process.
  testing::internal::CaptureStderr();
  // LLVM exits the process on an error that no handler consumes, so getting past the second of
  // these lines shows that a handler is still in place after the call.
  context().diagnose(DiagnosticInfoGeneric("late warning", DS_Warning));
  context().diagnose(DiagnosticInfoGeneric("late error"));
  context().diagnose(TrelkDiagnosticInfo(1320, "Kernel.cs|3|1", "late own"));
  std::string Printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Received.Received.empty());
  // Each line is the severity, a colon and the text. The own diagnostic prints without its code
  // 1320 and without its location.
  EXPECT_EQ(Printed,
            "warning: late warning\nerror: late error\nerror: late own\n");
}

} // namespace
