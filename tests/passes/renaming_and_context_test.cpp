//===- renaming_and_context_test.cpp - Per-processor names, long jumps ---===//
//
// Renaming and long-jump injection, and the Windows x64 export wrappers, on
// IR tables with every module verified; the wrappers' machine code is read
// back with llvm-objdump.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "builder/function_declaration.h"
#include "builder/platform_glue.h"
#include "builder/trelk_internal.h"
#include "passes/94_pass_rename_tagged_info_and_inject_sjlj.h"
#include "passes/94_pass_save_context_for_trelk_abort.h"
#include "support/fixtures.h"
#include "support/jit.h"
#include "support/linking.h"
#include "support/passes.h"
#include "support/programs.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace llvm;
using namespace trelk;

namespace {

class RenamingAndContextTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  trelk_TargetMachine *machine(int32_t Platform, uint32_t Processor,
                               int32_t Format, int32_t Level = 2) {
    Machines.push_back(trelk_CreateTargetMachine(
        Platform, "", Processor, false, Format, 0, Level, 0, 0, false));
    return Machines.back();
  }

  /// \p IR parsed, bound to \p TM unless it is null.
  std::unique_ptr<Module> parse(StringRef IR, trelk_TargetMachine *TM) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    if (M && TM)
      trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    return M;
  }

  bool rename(Module &M) {
    return test::runModulePasses(M, [](TrelkCustomModulePassManager &MPM) {
      trelk_AddRenameTaggedInfoAndInjectSJLJPass(MPM);
    });
  }
  bool saveContext(Module &M, const trelk_TargetMachine *TM) {
    return test::runModulePasses(M, [&](TrelkCustomModulePassManager &MPM) {
      trelk_AddSaveContextForTrelkAbortPass(MPM, TM);
    });
  }

  /// Compiles the exports for Windows x64 at \p Level and reads the
  /// wrapper back from the object.
  void checkWindowsWrapper(int32_t Level);

  TrelkContextRef Context = nullptr;
  std::vector<trelk_TargetMachine *> Machines;
};

//===-- Renaming ---------------------------------------------------------===//

constexpr const char *TaggedIR = R"(
$body = comdat any
define linkonce_odr void @body() comdat !movra.trelk.target.meta !0 {
  ret void
}
declare void @runtime()
define void @plain() {
  call void @runtime()
  ret void
}
!0 = !{}
)";

TEST_F(RenamingAndContextTest, TaggedFunctionsTakeTheProcessorName) {
  struct Row {
    uint32_t Processor; // 99: a flag outside the catalogue
    const char *Suffix;
  };
  for (Row R : {Row{6, "_avx2"}, Row{9, "_armv8a"}, Row{99, "_"}}) {
    SCOPED_TRACE(R.Suffix);
    std::unique_ptr<Module> M;
    if (R.Processor == 99) {
      M = parse(TaggedIR, nullptr);
      M->addModuleFlag(Module::Override, TargetMetaName, R.Processor);
    } else {
      M = parse(TaggedIR, machine(R.Processor == 6 ? 2 : 13, R.Processor, 0));
    }
    // The text form has no metadata on declarations.
    tagFunctionAsRequiringUniqueNameForTargetCpu(*M->getFunction("runtime"));
    EXPECT_FALSE(rename(*M));
    Function *Body = M->getFunction(std::string("body") + R.Suffix);
    ASSERT_TRUE(Body);
    EXPECT_FALSE(Body->hasMetadata(TargetMetaName));
    ASSERT_TRUE(Body->getComdat());
    EXPECT_EQ(Body->getComdat()->getName(), Body->getName());
    // The comdat it left stays in the table.
    EXPECT_TRUE(M->getComdatSymbolTable().count("body"));
    Function *Runtime = M->getFunction(std::string("runtime") + R.Suffix);
    ASSERT_TRUE(Runtime);
    EXPECT_TRUE(Runtime->isDeclaration());
    EXPECT_EQ(Runtime->getNumUses(), 1u);
    EXPECT_TRUE(M->getFunction("plain"));
    // A second run finds nothing to do.
    EXPECT_TRUE(rename(*M));
  }
}

constexpr const char *AbortIR = R"(
@trelk_abort_Ptr = external global ptr
@trelk_abort_PtrB = external global ptr
declare ptr @trelk_get_ptr_context()
define void @traps(ptr %p) {
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %p, ptr %p)
  call void @llvm.debugtrap()
  ret void
}
define void @handled(ptr %p) {
  %h = load ptr, ptr @trelk_abort_PtrB
  call void %h(ptr %p, ptr %p)
  %c = call ptr @trelk_get_ptr_context()
  ret void
}
!0 = !{}
)";

TEST_F(RenamingAndContextTest, AbortCallsContinueWithALongJump) {
  for (bool Sjlj : {false, true}) {
    SCOPED_TRACE(Sjlj);
    std::unique_ptr<Module> M = parse(AbortIR, machine(2, 6, 0));
    if (Sjlj)
      M->addModuleFlag(Module::Override, UsesSjljMetaName, 0x736A6C6A);
    tagFunctionAsRequiringUniqueNameForTargetCpu(
        *M->getFunction("trelk_get_ptr_context"));
    rename(*M);
    Function &Traps = *M->getFunction("traps");
    Function *Context = M->getFunction("trelk_get_ptr_context_avx2");
    ASSERT_TRUE(Context);
    EXPECT_EQ(M->getFunction("handled")->size(), 1u);
    if (!Sjlj) {
      EXPECT_EQ(Traps.size(), 1u);
      continue;
    }
    ASSERT_EQ(Traps.size(), 3u);
    BasicBlock &Head = Traps.getEntryBlock();
    auto *Branch = cast<BranchInst>(Head.getTerminator());
    ASSERT_TRUE(Branch->isConditional());
    EXPECT_EQ(Branch->getCondition(), ConstantInt::getTrue(M->getContext()));
    BasicBlock *Jump = Branch->getSuccessor(0);
    BasicBlock *Tail = Branch->getSuccessor(1);
    EXPECT_EQ(Jump->getName(), "sjlj");
    EXPECT_EQ(Jump, &Traps.back());
    EXPECT_EQ(cast<CallInst>(Tail->front()).getIntrinsicID(),
              Intrinsic::debugtrap);
    auto *Buffer = cast<CallInst>(&Jump->front());
    EXPECT_EQ(Buffer->getCalledFunction(), Context);
    auto *Long = cast<CallInst>(Buffer->getNextNode());
    EXPECT_EQ(Long->getIntrinsicID(), Intrinsic::eh_sjlj_longjmp);
    EXPECT_EQ(Long->getArgOperand(0), Buffer);
    EXPECT_TRUE(isa<UnreachableInst>(Long->getNextNode()));
  }
}

TEST_F(RenamingAndContextTest, LongJumpWithoutContextFunctionIsFatal) {
  std::unique_ptr<Module> M = parse(R"(
@trelk_abort_Ptr = external global ptr
define void @f(ptr %p) {
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr %p, ptr %p)
  ret void
})",
                                    machine(2, 6, 0));
  M->addModuleFlag(Module::Override, UsesSjljMetaName, 0x736A6C6A);
  EXPECT_DEATH(rename(*M), "trelk_get_ptr_context");
}

//===-- Context saving ---------------------------------------------------===//

constexpr const char *ExportsIR = R"(
define dllexport i32 @N(i32 %a, ptr %b) !trelk.index.meta !0 {
  %v = load i32, ptr %b
  %r = add i32 %a, %v
  ret i32 %r
}
define dllexport void @V(ptr %out) {
  store i32 7, ptr %out
  ret void
}
define dllexport void @NoDebug() {
  ret void
}
define void @NotExported() {
  ret void
}
!0 = !{i32 42}
)";

/// The exports module with subprograms on N, V and NotExported.
std::unique_ptr<Module> withSubprograms(std::unique_ptr<Module> M) {
  for (const char *Name : {"N", "V", "NotExported"})
    test::attachSubprogram(*M->getFunction(Name));
  return M;
}

TEST_F(RenamingAndContextTest, ExportsAreWrappedOnlyWhereAsked) {
  struct Row {
    const char *Name;
    int32_t Platform;
    uint32_t Processor;
    bool Switch;
  };
  for (Row R : {Row{"no switch", 0, 6, false}, Row{"linux", 2, 6, true},
                Row{"i386", 0, 2, true}, Row{"arm64", 0, 9, true}}) {
    SCOPED_TRACE(R.Name);
    trelk_TargetMachine *TM = machine(R.Platform, R.Processor, 1);
    std::unique_ptr<Module> M = withSubprograms(parse(ExportsIR, TM));
    if (R.Switch)
      trelk_EnableContextSavePassForModule(trelk::wrap(M.get()));
    EXPECT_TRUE(saveContext(*M, TM));
    EXPECT_FALSE(M->getFunction("N_avx2_safe"));
  }
}

TEST_F(RenamingAndContextTest, ExportsWithSubprogramsAreWrapped) {
  trelk_TargetMachine *TM = machine(0, 6, 1);
  std::unique_ptr<Module> M = withSubprograms(parse(ExportsIR, TM));
  trelk_EnableContextSavePassForModule(trelk::wrap(M.get()));
  EXPECT_FALSE(saveContext(*M, TM));

  for (const char *Name : {"N", "V"}) {
    SCOPED_TRACE(Name);
    Function *Inner = M->getFunction(std::string(Name) + "_avx2_safe");
    Function *Wrapper = M->getFunction(Name);
    ASSERT_TRUE(Inner && Wrapper);
    EXPECT_TRUE(Inner->hasInternalLinkage());
    EXPECT_FALSE(Inner->hasDLLExportStorageClass());
    EXPECT_TRUE(Inner->hasFnAttribute(Attribute::NoInline));
    EXPECT_TRUE(Inner->getSubprogram());
    EXPECT_TRUE(Wrapper->hasExternalLinkage());
    EXPECT_TRUE(Wrapper->hasDLLExportStorageClass());
    EXPECT_FALSE(Wrapper->getSubprogram());
    EXPECT_EQ(Wrapper->getFunctionType(), Inner->getFunctionType());
    EXPECT_EQ(Wrapper->getMetadata(IndexMetaName),
              Inner->getMetadata(IndexMetaName));
    // Save, call with the wrapper's arguments, clear, return the result.
    CallInst *Call = nullptr;
    unsigned Fragments = 0;
    for (Instruction &I : instructions(*Wrapper))
      if (auto *C = dyn_cast<CallInst>(&I)) {
        Fragments += C->isInlineAsm();
        if (C->getCalledFunction() == Inner)
          Call = C;
      }
    EXPECT_EQ(Fragments, 1u);
    ASSERT_TRUE(Call);
    for (unsigned I = 0; I < Wrapper->arg_size(); ++I)
      EXPECT_EQ(Call->getArgOperand(I), Wrapper->getArg(I));
    auto *Ret = cast<ReturnInst>(Wrapper->back().getTerminator());
    EXPECT_EQ(Ret->getReturnValue(),
              Inner->getReturnType()->isVoidTy() ? nullptr : Call);
  }
  EXPECT_TRUE(M->getFunction("N")->getMetadata(IndexMetaName));
  EXPECT_FALSE(M->getFunction("NoDebug_avx2_safe"));
  EXPECT_FALSE(M->getFunction("NotExported_avx2_safe"));
  // A second run finds nothing to wrap.
  EXPECT_TRUE(saveContext(*M, TM));
}

TEST_F(RenamingAndContextTest, WindowsWrapperSavesXmm6ToXmm15InItsRecord) {
  // The fragments carry no memory attributes: every level keeps and orders
  // them.
  for (int32_t Level : {0, 1, 2, 3})
    checkWindowsWrapper(Level);
}

void RenamingAndContextTest::checkWindowsWrapper(int32_t Level) {
  SCOPED_TRACE(Level);
  trelk_TargetMachine *TM = machine(0, 6, 1, Level);
  std::unique_ptr<Module> M = withSubprograms(parse(ExportsIR, TM));
  trelk_EnableContextSavePassForModule(trelk::wrap(M.get()));
  test::finalizeAndOptimize(*M, TM, uint32_t(Level));
  ASSERT_EQ(test::verify(*M), "");
  std::string Object = test::objectOf(*M, TM);

  SmallString<128> Dir;
  ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-context", Dir));
  std::string Path = (Dir + "/exports.obj").str();
  test::writeFile(Path, Object);
  test::RunResult R =
      test::run({test::toolPath("llvm-objdump"), "-d", "-r",
                 "--no-show-raw-insn", "--x86-asm-syntax=att", Path},
                Dir);
  test::RunResult Symbols =
      test::run({test::toolPath("llvm-objdump"), "-t", Path}, Dir);
  sys::fs::remove_directories(Dir);
  ASSERT_EQ(R.ExitCode, 0) << R.Output;

  // The wrapper N: ten saves into one base register at 0x10 to 0xa0, in
  // register order, then the call of N_avx2_safe.
  size_t Start = R.Output.find("<N>:");
  ASSERT_NE(Start, std::string::npos) << R.Output;
  size_t End = R.Output.find("\n\n", Start);
  std::string Wrapper = R.Output.substr(Start, End - Start);
  std::regex Save(R"(movdqa\s+%xmm(\d+), 0x([0-9a-f]+)\((%r\w+)\))");
  std::vector<std::pair<int, int>> Saves;
  std::set<std::string> Bases;
  for (std::sregex_iterator I(Wrapper.begin(), Wrapper.end(), Save), E; I != E;
       ++I) {
    Saves.push_back({std::stoi((*I)[1]), std::stoi((*I)[2], nullptr, 16)});
    Bases.insert((*I)[3]);
  }
  ASSERT_EQ(Saves.size(), 10u) << Wrapper;
  for (int I = 0; I < 10; ++I)
    EXPECT_EQ(Saves[I], std::make_pair(6 + I, 0x10 * (I + 1))) << Wrapper;
  EXPECT_EQ(Bases.size(), 1u);
  EXPECT_NE(Wrapper.find("N_avx2_safe"), std::string::npos) << Wrapper;
  EXPECT_LT(Wrapper.find("movdqa"), Wrapper.find("N_avx2_safe"));
  // N is exported, N_avx2_safe is local to the object.
  EXPECT_NE(R.Output.find("<N_avx2_safe>:"), std::string::npos);
  std::regex Exported(R"(\(scl\s+2\).*\s+N\n)");
  std::regex Local(R"(\(scl\s+3\).*\s+N_avx2_safe\n)");
  EXPECT_TRUE(std::regex_search(Symbols.Output, Exported)) << Symbols.Output;
  EXPECT_TRUE(std::regex_search(Symbols.Output, Local)) << Symbols.Output;
}

} // namespace
