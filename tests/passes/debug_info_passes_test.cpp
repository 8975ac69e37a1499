//===- debug_info_passes_test.cpp - Stripping and debug-friendly exports --===//

#include "builder/c_api_wrapping.h"
#include "passes/94_pass_debug_info_move_exports.h"
#include "passes/94_pass_strip_debug_info.h"
#include "support/jit.h"
#include "support/programs.h"
#include "target/90_target.h"

#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// Tests two debug-information passes, one that strips and one that puts a forwarding wrapper in
// place of an exported function. Small programs with DWARF information are built through the C
// interface and then either finished and given to a single pass, or sent through the whole
// optimiser by a helper that finishes them itself; a program is finished once. The outcome is
// checked in the IR, in object files read with LLVM's tools, and by running the code, linked or in
// memory.
enum : int32_t { KindVoid = 0, KindInt = 11 };
// Enumerator values go to the C interface as plain integers, so the numbers must agree with the
// ones it uses.
enum : int32_t { PlatformLinux = 2, PlatformWasm = 7 };
enum : uint32_t { CpuX64Sse4 = 4, CpuWasm32 = 7 };

// A module of int functions of two int parameters, built through the C
// interface with full DWARF debug information: each mirrors its parameters,
// keeps a*b + K in a declared local and returns it.
class DebugProgram {
public:
  DebugProgram(TrelkContextRef Context, trelk_TargetMachine *TM,
               uint32_t DebugFlags = 2)
      : Context(Context) {
    Ref = trelk_BeginModule(Context, "program");
    trelk_SetTargetMachineForModule(Ref, TM);
    DM = trelk_CreateDebugModule(Ref, DebugFlags, "Program.cs", "/src", "1.0");
    File = trelk_CreateDebugFile(DM, "Program.cs", "/src", nullptr, 0);
  }
  // Releases the debug module alone; the context and the target machine are the caller's.
  ~DebugProgram() { trelk_DestroyDebugModule(DM); }

  /// \p SourceName null gives no subprogram; \p Linkage as
  /// trelk_SetFunctionLinkage.
  TrelkValueRef add(const char *Symbol, const char *SourceName, int32_t K,
                    int32_t Linkage = 0) {
    TrelkTypeRef Int = trelk_GetBuiltinType(Context, KindInt);
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Ref, Int, 0, Symbol);
    trelk_AddFunctionParameter(D, Int, "a", false, 0, 0);
    trelk_AddFunctionParameter(D, Int, "b", false, 0, 0);
    TrelkValueRef F = trelk_EndFunction(D);
    trelk_SetFunctionLinkage(F, Linkage);

    // Stays null without a source name. The steps that declare the parameters and the local to the
    // debugger are then skipped, and the export test uses such a function to see that it gets no
    // wrapper.
    TrelkMetadataRef SP = nullptr;
    if (SourceName) {
      TrelkMetadataRef DInt = trelk_GetDebugBuiltinType(DM, KindInt);
      TrelkDebugFunctionBuilderRef FB =
          trelk_BeginDebugFunction(DM, SourceName, Symbol, DInt, nullptr, -1);
      trelk_AddDebugFunctionParameter(FB, DInt, "a");
      trelk_AddDebugFunctionParameter(FB, DInt, "b");
      SP = trelk_EndDebugFunction(FB, File, Line);
    }
    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, DM);
    trelk_SetCurrentDebugLocation(B, SP, Line);
    if (SP)
      trelk_MirrorParametersToStackSlot(B, SP, File, Line);
    TrelkValueRef T = trelk_CreateLocalVariable(B, Int, "t", 0);
    if (SP)
      trelk_CreateDebugLocalVariable(DM, T, SP,
                                     trelk_GetDebugBuiltinType(DM, KindInt),
                                     "t", File, Line + 1, -1);
    // The body spans three source lines, for the first function 10, 11 and 12, so the line table
    // has distinct positions to keep.
    trelk_SetCurrentDebugLocation(B, SP, Line + 1);
    TrelkValueRef Product =
        trelk_Mul(B, trelk_LoadArgument(B, 0), trelk_LoadArgument(B, 1), false);
    trelk_StoreLocal(B, T,
                     trelk_Add(B, Product, trelk_ConstantInt(Int, K), false));
    trelk_SetCurrentDebugLocation(B, SP, Line + 2);
    trelk_Return(B, trelk_LoadLocal(B, T));
    trelk_EndFunctionBody(B);
    Line += 10;
    return F;
  }

  /// void Symbol(int *p, int v): *p = v.
  TrelkValueRef addStore(const char *Symbol, const char *SourceName) {
    TrelkTypeRef Int = trelk_GetBuiltinType(Context, KindInt);
    TrelkTypeRef Ptr = trelk_NewPointerType(Int);
    TrelkFunctionDeclarationBuilderRef D = trelk_BeginFunction(
        Ref, trelk_GetBuiltinType(Context, KindVoid), 0, Symbol);
    trelk_AddFunctionParameter(D, Ptr, "p", false, 0, 0);
    trelk_AddFunctionParameter(D, Int, "v", false, 0, 0);
    TrelkValueRef F = trelk_EndFunction(D);
    trelk_SetFunctionLinkage(F, 0);
    TrelkDebugFunctionBuilderRef FB =
        trelk_BeginDebugFunction(DM, SourceName, Symbol, nullptr, nullptr, -1);
    trelk_AddDebugFunctionParameter(
        FB,
        trelk_NewDebugPointerType(DM, trelk_GetDebugBuiltinType(DM, KindInt)),
        "p");
    trelk_AddDebugFunctionParameter(FB, trelk_GetDebugBuiltinType(DM, KindInt),
                                    "v");
    TrelkMetadataRef SP = trelk_EndDebugFunction(FB, File, Line);
    // Unlike add, this declares no debug variables, just a subprogram and one source line.
    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, DM);
    trelk_SetCurrentDebugLocation(B, SP, Line);
    trelk_Store(B, trelk_LoadArgument(B, 0), trelk_LoadArgument(B, 1), 0,
                false);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
    Line += 10;
    return F;
  }

  /// Finalises the debug information and the module.
  void finish(trelk_TargetMachine *TM) {
    // The debug metadata is completed before the module is finalised with it. No function may be
    // added after this.
    trelk_FinalizeDebugModule(DM, 1);
    trelk_FinalizeModule(Ref, TM);
  }

  Module &module() { return *trelk::unwrap(Ref); }
  TrelkModuleRef ref() { return Ref; }

private:
  TrelkContextRef Context;
  TrelkModuleRef Ref;
  TrelkDebugModuleRef DM;
  TrelkMetadataRef File;
  // Line where the next function starts; add and addStore move it on by 10, so functions do not
  // overlap: 10 to 12, then 20 to 22.
  uint32_t Line = 10;
};

// Counts the variable records attached to instructions, declarations and values alike.
// Optimisation may add, merge or drop such records, so the tests look just at whether there are
// any.
unsigned countVariableRecords(const Module &M) {
  unsigned Count = 0;
  for (const Function &F : M)
    for (const Instruction &I : instructions(F))
      Count += range_size(filterDbgVars(I.getDbgRecordRange()));
  return Count;
}

// Each test gets its own target machine for x64 Linux and its own directory for objects and
// programs. The linked program runs on the machine that runs the tests, so that machine must be
// able to execute such code.
class DebugPassTest : public testing::Test {
protected:
  static void SetUpTestSuite() { Context = trelk_CreateContext(); }
  static void TearDownTestSuite() { trelk_DestroyContext(Context); }
  void SetUp() override {
    TM = trelk_CreateTargetMachine(PlatformLinux, "", CpuX64Sse4, false, 0, 0,
                                   2, 0, 0, false);
    SmallString<128> Path;
    // An error_code is true when it holds an error. The unique name keeps tests that run at the
    // same time from overwriting each other's scale.o and main.c.
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-debug-passes", Path));
    Dir = Path.str().str();
  }
  void TearDown() override {
    trelk_DestroyTargetMachine(TM);
    sys::fs::remove_directories(Dir);
  }

  void optimize(DebugProgram &P, uint32_t Level, uint32_t Flags,
                trelk_TargetMachine *With = nullptr) {
    With = With ? With : TM;
    P.finish(With);
    // Flags decides how much debug information survives, also at level 0, where the tests expect
    // the same stripping as at level 2.
    trelk_OptimizeModule(P.ref(), With, nullptr, ignoreDiagnostic, Level, false,
                         Flags);
    trelk_CleanupModule(P.ref(), With);
    EXPECT_EQ(verify(P.module()), "");
  }

  std::string writeObject(DebugProgram &P, const std::string &Name) {
    std::string Path = Dir + "/" + Name;
    // The qualifier is needed: inside the class the plain name means this method. The code is
    // generated for TM, so the program must have been built for it as well.
    writeFile(Path, test::writeObject(TM, P.ref()));
    return Path;
  }

  std::string tool(const std::string &Name,
                   const std::vector<std::string> &Args) {
    return runTool(Name, Args, Dir);
  }

  // Links the object with a C main that prints f(a, b) over a table.
  std::string linkAndRun(const std::string &Object, const std::string &Name) {
    std::string Main = Dir + "/main.c";
    // The inputs must match those in expectedScaleOutput in value and order, since the outputs are
    // compared as one string. The object has to export trelk_scale, made with K = 5.
    writeFile(Main, R"(
int printf(const char *, ...);
int trelk_scale(int, int);
int main(void) {
  static const int Inputs[][2] = {{0, 0}, {6, 7}, {-3, 9}, {46341, 46341},
                                  {-2147483647, 1}, {1, -1}};
  for (unsigned I = 0; I < sizeof Inputs / sizeof Inputs[0]; ++I)
    printf("%d\n", trelk_scale(Inputs[I][0], Inputs[I][1]));
  return 0;
}
)");
    std::string Exe = Dir + "/" + Name;
    tool("clang", {Main, Object, "-o", Exe});
    RunResult R = run({Exe}, Dir);
    EXPECT_EQ(R.ExitCode, 0);
    return R.Output;
  }

  // Static because gtest sets it before the first fixture object exists and keeps it for the whole
  // suite.
  static TrelkContextRef Context;
  trelk_TargetMachine *TM = nullptr;
  std::string Dir;
};
TrelkContextRef DebugPassTest::Context = nullptr;

std::string expectedScaleOutput() {
  std::string Out;
  const int Inputs[][2] = {{0, 0},         {6, 7},           {-3, 9},
                           {46341, 46341}, {-2147483647, 1}, {1, -1}};
  // The arithmetic is unsigned because int overflow is undefined in C++. 46341 * 46341 + 5 is
  // 2147488286, which does not fit in int32_t and becomes -2147479010, the wrapped value that the
  // compiled function must give too.
  for (auto &In : Inputs)
    Out +=
        std::to_string(int32_t(uint32_t(In[0]) * uint32_t(In[1]) + 5u)) + "\n";
  return Out;
}

//===-- Stripping --------------------------------------------------------===//

TEST_F(DebugPassTest, FlagsKeepAllLineTablesOrNoDebugInformation) {
  struct Row {
    uint32_t Flags;
    bool Sections;  // any .debug_ section
    bool Variables; // variables and parameters in the DWARF
  };
  // Bit 0x20 keeps the variables unless bit 8 is also set: 8 and 0x28 both leave just line tables.
  // 2 without either keeps nothing, and adding 4 to 0x20 makes no difference here.
  const Row Rows[] = {{0, false, false},   {8, true, false},
                      {0x28, true, false}, {0x20, true, true},
                      {0x24, true, true},  {2, false, false}};
  for (uint32_t Level : {0u, 2u}) {
    for (const Row &R : Rows) {
      SCOPED_TRACE("level " + std::to_string(Level) + " flags " +
                   std::to_string(R.Flags));
      DebugProgram P(Context, TM);
      P.add("trelk_scale", "Program.Scale", 5);
      optimize(P, Level, R.Flags);
      Module &M = P.module();
      EXPECT_EQ(countVariableRecords(M) != 0, R.Variables);
      std::string Object = writeObject(P, "scale.o");

      std::string Sections = tool("llvm-readobj", {"--sections", Object});
      EXPECT_EQ(Sections.find(".debug_") != std::string::npos, R.Sections);
      if (R.Sections) {
        EXPECT_NE(Sections.find(".debug_line"), std::string::npos);
        std::string Info = tool("llvm-dwarfdump", {"--debug-info", Object});
        // Line tables only: no subprogram entries either.
        EXPECT_EQ(Info.find("\"Program.Scale\"") != std::string::npos,
                  R.Variables)
            << Info;
        EXPECT_EQ(Info.find("DW_TAG_formal_parameter") != std::string::npos,
                  R.Variables)
            << Info;
        std::string Verify = tool("llvm-dwarfdump", {"--verify", Object});
        EXPECT_NE(Verify.find("No errors."), std::string::npos) << Verify;
        std::string Lines = tool("llvm-dwarfdump", {"--debug-line", Object});
        EXPECT_NE(Lines.find("Program.cs"), std::string::npos) << Lines;
      }
      EXPECT_EQ(linkAndRun(Object, "scale"), expectedScaleOutput());
    }
  }
}

// LLVM's DWARF writer crashes on variables of a line-tables-only unit: such
// a debug module declares none, and its objects carry line tables.
TEST_F(DebugPassTest, LineTablesOnlyDebugModulesCompile) {
  for (uint32_t Level : {0u, 2u}) {
    SCOPED_TRACE(Level);
    DebugProgram P(Context, TM, /*DebugFlags=*/10);
    P.add("trelk_scale", "Program.Scale", 5);
    // 0x20 strips nothing, so the absence of variable records comes from the debug module's own
    // flags and not from the pass.
    optimize(P, Level, 0x20);
    EXPECT_EQ(countVariableRecords(P.module()), 0u);
    std::string Object = writeObject(P, "scale.o");
    std::string Verify = tool("llvm-dwarfdump", {"--verify", Object});
    EXPECT_NE(Verify.find("No errors."), std::string::npos) << Verify;
    std::string Lines = tool("llvm-dwarfdump", {"--debug-line", Object});
    EXPECT_NE(Lines.find("Program.cs"), std::string::npos) << Lines;
    EXPECT_EQ(linkAndRun(Object, "scale"), expectedScaleOutput());
  }
}

TEST_F(DebugPassTest, StripReportsWhatItPreserved) {
  struct Row {
    uint32_t Flags;
    bool Changed;
  };
  // 0x20 keeps the information as it is, so the pass must report everything preserved. A wrong
  // report would make a pass manager throw away valid analyses or, worse, keep stale ones.
  for (Row R : {Row{0x20, false}, Row{0, true}, Row{8, true}}) {
    DebugProgram P(Context, TM);
    P.add("trelk_scale", "Program.Scale", 5);
    P.finish(TM);
    // No analyses are registered here, so this works as long as the pass requests none from the
    // manager.
    ModuleAnalysisManager MAM;
    PreservedAnalyses PA = StripDebugInfoPass(R.Flags).run(P.module(), MAM);
    EXPECT_EQ(!PA.areAllPreserved(), R.Changed) << R.Flags;
    EXPECT_EQ(verify(P.module()), "");
    // Nothing left to strip: a second run changes nothing (LLVM's line-table
    // stripping reports a change on every run).
    if (R.Flags != 8) {
      EXPECT_TRUE(
          StripDebugInfoPass(R.Flags).run(P.module(), MAM).areAllPreserved())
          << R.Flags;
    }
  }
  EXPECT_TRUE(StripDebugInfoPass::isRequired());
  EXPECT_EQ(StripDebugInfoPass::name(), "Trelk Strip Debug Info Pass");
}

//===-- Debug-friendly exports -------------------------------------------===//

TEST_F(DebugPassTest, ExportsForwardToTheFunctionUnderItsSourceName) {
  DebugProgram P(Context, TM);
  TrelkValueRef Scale = P.add("trelk_scale", "Program.Scale", 5);
  // A function without a body that already holds the name Program.Taken, so renaming trelk_taken
  // to it meets a clash and LLVM appends a suffix.
  trelk_EndFunction(trelk_BeginFunction(
      P.ref(), trelk_GetBuiltinType(Context, KindVoid), 0, "Program.Taken"));
  TrelkValueRef Taken = P.add("trelk_taken", "Program.Taken", 6);
  // Source name and symbol are equal, so the function could not move to its source name and leave
  // the symbol to a wrapper.
  TrelkValueRef Same = P.add("trelk_same", "trelk_same", 7);
  TrelkValueRef Always = P.add("trelk_always", "Program.Always", 8);
  trelk_SetFunctionAttribute(Always, 1); // alwaysinline
  TrelkValueRef NoDebug = P.add("trelk_nodebug", nullptr, 9);
  TrelkValueRef External = P.add("trelk_external", "Program.External", 10, 1);
  TrelkValueRef Store = P.addStore("trelk_store", "Program.Store");
  Function *ScaleF = trelk::unwrap<Function>(Scale);
  // An empty node serves as a marker: the wrapper must carry the same node and the original must
  // keep it.
  ScaleF->setMetadata("trelk.index.meta",
                      MDNode::get(P.module().getContext(), {}));
  P.finish(TM);

  Module &M = P.module();
  ModuleAnalysisManager MAM;
  DebugInfoMoveExportsPass Pass(TM);
  EXPECT_FALSE(Pass.run(M, MAM).areAllPreserved());
  EXPECT_EQ(verify(M), "");

  struct Row {
    TrelkValueRef F;
    const char *Symbol;
    const char *Internal; // null: no wrapper; a name taken gets a suffix
  };
  const Row Rows[] = {{Scale, "trelk_scale", "Program.Scale"},
                      {Taken, "trelk_taken", "Program.Taken."},
                      {Always, "trelk_always", "Program.Always"},
                      {Same, "trelk_same", nullptr},
                      {NoDebug, "trelk_nodebug", nullptr},
                      {External, "trelk_external", nullptr}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Symbol);
    // R.F was taken before the pass and still refers to the function with the body, whereas the
    // lookup by symbol finds the wrapper, if there is one.
    Function *F = trelk::unwrap<Function>(R.F);
    Function *Export = M.getFunction(R.Symbol);
    ASSERT_NE(Export, nullptr);
    if (!R.Internal) {
      EXPECT_EQ(Export, F);
      EXPECT_FALSE(F->hasFnAttribute(Attribute::NoInline));
      continue;
    }
    if (StringRef(R.Internal).ends_with("."))
      EXPECT_TRUE(F->getName().starts_with(R.Internal)) << F->getName().str();
    else
      EXPECT_EQ(F->getName(), R.Internal);
    EXPECT_TRUE(F->hasInternalLinkage());
    EXPECT_TRUE(F->isDSOLocal());
    EXPECT_EQ(F->getDLLStorageClass(), GlobalValue::DefaultStorageClass);
    // noinline keeps the body from being inlined back into the wrapper, which would lose the
    // separate function. LLVM rejects it together with alwaysinline, so trelk_always must have
    // lost that attribute.
    EXPECT_TRUE(F->hasFnAttribute(Attribute::NoInline));
    EXPECT_FALSE(F->hasFnAttribute(Attribute::AlwaysInline));
    EXPECT_NE(F->getSubprogram(), nullptr);

    EXPECT_NE(Export, F);
    EXPECT_TRUE(Export->hasExternalLinkage());
    EXPECT_EQ(Export->getDLLStorageClass(), GlobalValue::DLLExportStorageClass);
    EXPECT_EQ(Export->getSubprogram(), nullptr);
    // In LLVM a call whose convention differs from the callee's is undefined behaviour, so the two
    // must agree.
    EXPECT_EQ(Export->getCallingConv(), F->getCallingConv());
    EXPECT_EQ(Export->getArg(0)->getName(), "a");
    EXPECT_EQ(Export->getMetadata("trelk.index.meta"),
              F->getMetadata("trelk.index.meta"));
    ASSERT_EQ(Export->size(), 1u);
    // The single block must begin with the call, and the return must follow directly, with no
    // stack slots or copies of the arguments.
    auto *Call = dyn_cast<CallInst>(&Export->front().front());
    ASSERT_NE(Call, nullptr);
    EXPECT_EQ(Call->getCalledFunction(), F);
    EXPECT_EQ(Call->getArgOperand(0), Export->getArg(0));
    EXPECT_EQ(Call->getArgOperand(1), Export->getArg(1));
    EXPECT_EQ(Call->getAttributes(), Export->getAttributes());
    auto *Ret = cast<ReturnInst>(Call->getNextNode());
    EXPECT_EQ(Ret->getReturnValue(), Call);
  }
  EXPECT_NE(ScaleF->getMetadata("trelk.index.meta"), nullptr);

  // A function without result: the wrapper returns nothing.
  Function *StoreF = trelk::unwrap<Function>(Store);
  EXPECT_EQ(StoreF->getName(), "Program.Store");
  Function *StoreExport = M.getFunction("trelk_store");
  ASSERT_NE(StoreExport, StoreF);
  auto *Call = cast<CallInst>(&StoreExport->front().front());
  EXPECT_EQ(Call->getCalledFunction(), StoreF);
  EXPECT_EQ(cast<ReturnInst>(Call->getNextNode())->getReturnValue(), nullptr);

  // Through the wrappers, every export computes what it computed before.
  TestJit Jit;
  Jit.add(M);
  const std::pair<const char *, int> Exports[] = {
      {"trelk_scale", 5},  {"trelk_taken", 6},   {"trelk_same", 7},
      {"trelk_always", 8}, {"trelk_nodebug", 9}, {"trelk_external", 10}};
  // For 6 and 7 trelk_taken gives 48 and trelk_external 52, so a wrapper that forwards to the
  // wrong function is noticed by its K.
  for (auto [Symbol, K] : Exports) {
    auto *Fn = Jit.function<int(int, int)>(Symbol);
    for (auto [A, B] : {std::pair{6, 7}, std::pair{-3, 9}, std::pair{0, 0}})
      EXPECT_EQ(Fn(A, B), A * B + K) << Symbol;
  }
  int Slot = 0;
  Jit.function<void(int *, int)>("trelk_store")(&Slot, 42);
  EXPECT_EQ(Slot, 42);

  // The wrappers have no subprogram: a second run changes nothing.
  EXPECT_TRUE(Pass.run(M, MAM).areAllPreserved());
  EXPECT_TRUE(DebugInfoMoveExportsPass::isRequired());
  EXPECT_EQ(DebugInfoMoveExportsPass::name(),
            "Trelk Make Exports Debug Friendly");
}

TEST_F(DebugPassTest, ExportedSymbolsInTheObjectAndFlagsThatStripFirst) {
  for (uint32_t Flags : {8u, 0x20u, 0u}) {
    SCOPED_TRACE(Flags);
    DebugProgram P(Context, TM);
    P.add("trelk_scale", "Program.Scale", 5);
    optimize(P, 2, Flags);
    std::string Object = writeObject(P, "scale.o");
    std::string Symbols = tool("llvm-nm", {Object});
    // nm prints T for a global and t for a local symbol of the text section; the newline in the
    // pattern rules out longer names.
    EXPECT_NE(Symbols.find("T trelk_scale\n"), std::string::npos) << Symbols;
    // With flags 0 the stripping comes first and leaves no subprograms, so the export pass finds
    // nothing to wrap. What flag 8 keeps for the line tables is enough for a wrapper.
    bool Wrapped = Flags != 0;
    EXPECT_EQ(Symbols.find("t Program.Scale\n") != std::string::npos, Wrapped)
        << Symbols;
    if (Wrapped) {
      std::string Code = tool("llvm-objdump", {"-d", Object});
      size_t Wrapper = Code.find("<trelk_scale>:");
      ASSERT_NE(Wrapper, std::string::npos) << Code;
      EXPECT_NE(Code.find("<Program.Scale>", Wrapper), std::string::npos)
          << Code;
    }
    EXPECT_EQ(linkAndRun(Object, "scale"), expectedScaleOutput());
  }
}

TEST_F(DebugPassTest, WebAssemblyExportsAreLeftAlone) {
  trelk_TargetMachine *Wasm = trelk_CreateTargetMachine(
      PlatformWasm, "", CpuWasm32, false, 3, 0, 2, 0, 0, false);
  DebugProgram P(Context, Wasm);
  TrelkValueRef F = P.add("trelk_scale", "Program.Scale", 5);
  P.finish(Wasm);
  ModuleAnalysisManager MAM;
  EXPECT_TRUE(
      DebugInfoMoveExportsPass(Wasm).run(P.module(), MAM).areAllPreserved());
  EXPECT_EQ(P.module().getFunction("trelk_scale"), trelk::unwrap(F));
  EXPECT_EQ(P.module().getFunction("Program.Scale"), nullptr);
  trelk_DestroyTargetMachine(Wasm);
}

// Compiling by the export's symbol must reach the wrapper and, through its call, the internal
// body, so (6, 7) gives 47.
TEST_F(DebugPassTest, InMemoryTheExportIsFoundUnderItsSymbol) {
  for (uint32_t Level : {0u, 2u}) {
    TrelkContextRef Own = trelk_CreateContext();
    // The code runs in this process, so the target is the CPU of the host.
    trelk_TargetMachine *Host = trelk_CreateTargetMachine(
        PlatformLinux, "", trelk_GetTargetCpuFromHost(), true, 0, 0, 2, 0, 0,
        false);
    {
      // The block ends the program's lifetime, and with it the debug module's, before the context
      // is destroyed.
      DebugProgram P(Own, Host);
      P.add("trelk_scale", "Program.Scale", 5);
      optimize(P, Level, 8, Host);
      ASSERT_NE(P.module().getFunction("Program.Scale"), nullptr);
      TrelkJitRef Jit = trelk_CreateJIT(Own, Host);
      trelk_JITRegisterModule(Jit, P.ref());
      auto *Scale = reinterpret_cast<int (*)(int, int)>(
          trelk_JITCompileFunction(Jit, P.ref(), "trelk_scale", nullptr));
      ASSERT_NE(Scale, nullptr);
      for (auto [A, B] : {std::pair{6, 7}, std::pair{-3, 9}, std::pair{0, 0}})
        EXPECT_EQ(Scale(A, B), A * B + 5);
      trelk_DestroyJIT(Jit);
    }
    trelk_DestroyContext(Own);
  }
}

} // namespace
