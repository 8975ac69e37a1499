//===- platform_glue_test.cpp - Aborts, frames, set-jump and long-jump ---===//
//
// The glue's IR on every processor family, verified; set-jump, long-jump,
// the trampoline and the context chain run on this host through LLVM's JIT.
//
//===----------------------------------------------------------------------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "builder/platform_glue.h"
#include "support/fixtures.h"
#include "support/jit.h"
#include "support/linking.h"
#include "support/passes.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <optional>

using namespace llvm;
using namespace trelk;

namespace {

struct Target {
  const char *Name;
  int32_t Platform;
  uint32_t Processor;
  int32_t ObjectFormat;
};

constexpr Target LinuxX64{"x64 linux", 2, 6, 0};
constexpr Target WindowsX64{"x64 windows", 0, 6, 1};
constexpr Target MacX64{"x64 mac", 1, 4, 2};
constexpr Target LinuxArmv8{"armv8a", 13, 9, 0};
constexpr Target LinuxArmv9{"armv9a", 13, 12, 0};
constexpr Target LinuxArmv7{"armv7a", 13, 8, 0};
constexpr Target LinuxThumb2{"thumb2", 13, 10, 0};
constexpr Target LinuxX86{"x86", 2, 2, 0};
constexpr Target Wasm32{"wasm32", 7, 7, 3};

class PlatformGlueTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  trelk_TargetMachine *machine(const Target &T) {
    Machines.push_back(trelk_CreateTargetMachine(
        T.Platform, "", T.Processor, false, T.ObjectFormat, 0, 2, 0, 0, false));
    return Machines.back();
  }

  /// \p IR parsed and bound to \p T.
  Module *parse(StringRef IR, const Target &T) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    Module *Raw = M.release();
    Owned.push_back(Raw);
    trelk_SetTargetMachineForModule(trelk::wrap(Raw), machine(T));
    return Raw;
  }

  /// Installs the trampoline at \p Level and aborts through it with and
  /// without a context record.
  void runTrampoline(uint32_t Level);

  TrelkContextRef Context = nullptr;
  std::vector<trelk_TargetMachine *> Machines;
  std::vector<Module *> Owned; // deleted with the context
};

/// Replaces the body of \p Name with what \p Emit builds; \p Emit ends the
/// last block.
Function &
rebuild(Module &M, StringRef Name,
        function_ref<void(TrelkCustomFunctionBodyBuilder &, Function &)> Emit) {
  Function &F = *M.getFunction(Name);
  F.getEntryBlock().eraseFromParent();
  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(F, /*DM=*/nullptr);
  Emit(*B, F);
  endFunctionBody(B);
  return F;
}

template <typename T> std::vector<T *> instructionsOf(Function &F) {
  std::vector<T *> Found;
  for (Instruction &I : instructions(F))
    if (auto *Typed = dyn_cast<T>(&I))
      Found.push_back(Typed);
  return Found;
}

//===-- Set-jump and long-jump -------------------------------------------===//

constexpr const char *JumpIR = R"(
define i32 @job(ptr %buf) {
  ret i32 0
}
)";

TEST_F(PlatformGlueTest, SetJumpAndLongJumpFollowTheProcessor) {
  for (const Target &T : {LinuxX64, WindowsX64, LinuxX86, LinuxArmv7,
                          LinuxThumb2, Wasm32, LinuxArmv8, LinuxArmv9}) {
    SCOPED_TRACE(T.Name);
    Module *M = parse(JumpIR, T);
    Function &Job =
        rebuild(*M, "job", [](TrelkCustomFunctionBodyBuilder &B, Function &F) {
          TrelkValueRef Buffer = trelk::wrap(F.getArg(0));
          TrelkValueRef First = trelk_SetJump(trelk::wrap(&B), Buffer);
          trelk_SetJump(trelk::wrap(&B), Buffer);
          trelk_LongJump(trelk::wrap(&B), Buffer);
          B.CreateRet(trelk::unwrap(First));
        });
    Value *Buffer = Job.getArg(0);
    EXPECT_EQ(test::verify(*M), "");

    // One flag however many set-jumps.
    auto *Flag = mdconst::extract_or_null<ConstantInt>(
        M->getModuleFlag(UsesSjljMetaName));
    ASSERT_TRUE(Flag);
    EXPECT_EQ(Flag->getZExtValue(), 0x736A6C6Au);
    unsigned Flags = 0;
    for (const Module::ModuleFlagEntry &E : [&] {
           SmallVector<Module::ModuleFlagEntry, 8> Entries;
           M->getModuleFlagsMetadata(Entries);
           return Entries;
         }())
      Flags += E.Key->getString() == UsesSjljMetaName;
    EXPECT_EQ(Flags, 1u);

    std::vector<CallInst *> Calls = instructionsOf<CallInst>(Job);
    bool Arm64 = T.Processor == 9 || T.Processor == 12;
    Function *SetJmp = M->getFunction("setjmp");
    Function *LongJmp = M->getFunction("longjmp");
    EXPECT_EQ(bool(SetJmp), Arm64);
    EXPECT_EQ(bool(LongJmp), Arm64);
    unsigned SetJumps = 0;
    for (CallInst *Call : Calls) {
      Function *Callee = Call->getCalledFunction();
      bool IsSetJump = Callee == SetJmp ||
                       Callee->getIntrinsicID() == Intrinsic::eh_sjlj_setjmp;
      if (!IsSetJump)
        continue;
      ++SetJumps;
      EXPECT_TRUE(Call->hasFnAttr(Attribute::ReturnsTwice));
      EXPECT_EQ(Call->getArgOperand(0), Buffer);
    }
    EXPECT_EQ(SetJumps, 2u);
    if (Arm64) {
      EXPECT_EQ(SetJmp->getArg(0)->getName(), "context");
      EXPECT_EQ(SetJmp->getFunctionType(),
                FunctionType::get(Type::getInt32Ty(M->getContext()),
                                  {Buffer->getType()}, false));
      EXPECT_TRUE(SetJmp->hasFnAttribute(Attribute::ReturnsTwice));
      EXPECT_TRUE(SetJmp->hasFnAttribute(Attribute::NoUnwind));
      EXPECT_TRUE(SetJmp->hasExternalLinkage());
      EXPECT_EQ(LongJmp->getArg(0)->getName(), "context");
      EXPECT_TRUE(LongJmp->getReturnType()->isVoidTy());
      EXPECT_TRUE(LongJmp->hasFnAttribute(Attribute::NoReturn));
      EXPECT_TRUE(LongJmp->hasFnAttribute(Attribute::NoUnwind));
      EXPECT_TRUE(instructionsOf<StoreInst>(Job).empty());
      continue;
    }
    EXPECT_TRUE(M->getFunction("llvm.eh.sjlj.longjmp"));
    // Before each set-jump: the frame address into slot 0 and the stack
    // pointer into slot 2, pointer-sized slots.
    std::vector<StoreInst *> Stores = instructionsOf<StoreInst>(Job);
    ASSERT_EQ(Stores.size(), 4u);
    uint64_t PtrBytes = M->getDataLayout().getPointerSize();
    for (unsigned I = 0; I < 4; I += 2) {
      auto *Frame = dyn_cast<IntrinsicInst>(Stores[I]->getValueOperand());
      ASSERT_TRUE(Frame);
      EXPECT_EQ(Frame->getIntrinsicID(), Intrinsic::frameaddress);
      EXPECT_EQ(Stores[I]->getPointerOperand(), Buffer);
      auto *Stack = dyn_cast<IntrinsicInst>(Stores[I + 1]->getValueOperand());
      ASSERT_TRUE(Stack);
      EXPECT_EQ(Stack->getIntrinsicID(), Intrinsic::stacksave);
      auto *Slot =
          dyn_cast<GetElementPtrInst>(Stores[I + 1]->getPointerOperand());
      ASSERT_TRUE(Slot);
      APInt Offset(64, 0);
      ASSERT_TRUE(Slot->accumulateConstantOffset(M->getDataLayout(), Offset));
      EXPECT_EQ(Offset.getZExtValue(), 2 * PtrBytes);
      EXPECT_EQ(Stores[I]->getAlign().value(), PtrBytes);
    }
  }
}

TEST_F(PlatformGlueTest, LongJumpReusesTheModulesDeclaration) {
  Module *M = parse(R"(
declare void @longjmp(ptr)
define void @job(ptr %buf) {
  ret void
}
)",
                    LinuxArmv9);
  Function *Existing = M->getFunction("longjmp");
  Function &Job =
      rebuild(*M, "job", [](TrelkCustomFunctionBodyBuilder &B, Function &F) {
        createLongJump(B, F.getArg(0));
        B.CreateUnreachable();
      });
  EXPECT_EQ(test::verify(*M), "");
  EXPECT_EQ(M->getFunction("longjmp"), Existing);
  EXPECT_EQ(instructionsOf<CallInst>(Job)[0]->getCalledFunction(), Existing);
  // A long jump alone marks nothing.
  EXPECT_FALSE(M->getModuleFlag(UsesSjljMetaName));
}

// The job returns a value computed before its set-jump; the call below it is
// in tail position, where a sibling call would reuse the job's frame.
constexpr const char *JobIR = R"(
define internal void @thrower(ptr %buf) noinline {
  ret void
}
define internal i32 @run(ptr %buf, i32 %x) noinline {
  %fails = icmp sgt i32 %x, 0
  br i1 %fails, label %throw, label %done
throw:
  call void @thrower(ptr %buf)
  unreachable
done:
  %r = add i32 %x, 100
  ret i32 %r
}
define i32 @job(ptr %buf, i32 %x) {
  ret i32 0
}
)";

/// Gives "thrower" its long jump and "job" its set-jump.
void buildJob(Module &M) {
  rebuild(M, "thrower", [](TrelkCustomFunctionBodyBuilder &B, Function &F) {
    createLongJump(B, F.getArg(0));
    B.CreateUnreachable();
  });
  rebuild(M, "job", [&](TrelkCustomFunctionBodyBuilder &B, Function &F) {
    Value *Early = B.CreateMul(F.getArg(1), B.getInt32(3));
    Value *Jumped =
        B.CreateICmpNE(createSetJump(B, F.getArg(0)), B.getInt32(0));
    BasicBlock *Landed = B.createLabel("landed");
    BasicBlock *Direct = B.createLabel("direct");
    B.CreateCondBr(Jumped, Landed, Direct);
    B.SetInsertPoint(Landed);
    B.CreateRet(Early);
    B.SetInsertPoint(Direct);
    B.CreateRet(B.CreateCall(M.getFunction("run"), {F.getArg(0), F.getArg(1)}));
  });
}

TEST_F(PlatformGlueTest, LongJumpLandsAtTheSetJumpAtEveryLevel) {
  for (uint32_t Level : {0u, 2u, 3u}) {
    SCOPED_TRACE(Level);
    Module *M = parse(JobIR, LinuxX64);
    buildJob(*M);
    test::finalizeAndOptimize(*M, Machines.back(), Level);
    ASSERT_EQ(test::verify(*M), "");
    test::TestJit Jit;
    Jit.add(*M);
    auto *Job = Jit.function<int32_t(void *, int32_t)>("job");
    ASSERT_TRUE(Job);
    alignas(16) void *Buffer[5] = {};
    for (int32_t X : {5, -1, 7, 0, 100}) {
      SCOPED_TRACE(X);
      EXPECT_EQ(Job(Buffer, X), X > 0 ? 3 * X : X + 100);
    }
  }
}

//===-- Abort trampoline -------------------------------------------------===//

constexpr const char *InstallIR = R"(
define void @install() {
  ret void
}
)";

/// Installs the trampoline in "install" of \p M, with the first \p Count
/// (all without one) of \p Others as the modules that decide.
Function &install(Module &M, const std::vector<Module *> &Others,
                  std::optional<int32_t> Count = std::nullopt) {
  return rebuild(M, "install",
                 [&](TrelkCustomFunctionBodyBuilder &B, Function &) {
                   std::vector<TrelkModuleRef> Refs;
                   for (Module *Other : Others)
                     Refs.push_back(trelk::wrap(Other));
                   trelk_AbortTrampoline(trelk::wrap(&B), Refs.data(),
                                         Count.value_or(int32_t(Refs.size())));
                   B.CreateRetVoid();
                 });
}

TEST_F(PlatformGlueTest, TrampolineIsInstalledWhenAModuleHasTheHandler) {
  constexpr const char *WithHandler = "@trelk_abort_Ptr = external global ptr";
  constexpr const char *WithInternal =
      "@trelk_abort_Ptr = internal global ptr null";
  constexpr const char *WithPrefixOnly =
      "@trelk_abort_Ptr2 = external global ptr";
  struct Row {
    const char *Name;
    std::vector<const char *> Others; // null for a null entry
    Target T;
    std::optional<int32_t> Count; // none: the array's size
    bool Installed;
  };
  constexpr std::nullopt_t All = std::nullopt;
  const Row Rows[] = {
      {"first has it", {WithHandler, ""}, LinuxX64, All, true},
      {"second has it, null first",
       {nullptr, WithHandler},
       WindowsX64,
       All,
       true},
      {"none has it", {"", WithPrefixOnly}, LinuxX64, All, false},
      {"only an internal one", {WithInternal}, LinuxX64, All, false},
      {"count 0", {WithHandler}, LinuxX64, 0, false},
      {"negative count", {WithHandler}, LinuxX64, -3, false},
      {"arm64 module", {WithHandler}, LinuxArmv8, All, false},
      {"armv7 module", {WithHandler}, LinuxArmv7, All, false},
      {"i386 module", {WithHandler}, LinuxX86, All, false},
      {"wasm module", {WithHandler}, Wasm32, All, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Module *M = parse(InstallIR, R.T);
    std::vector<Module *> Others;
    for (const char *IR : R.Others)
      Others.push_back(IR ? parse(IR, R.T) : nullptr);
    Function *F = &install(*M, Others, R.Count);
    EXPECT_EQ(test::verify(*M), "");

    Function *Trampoline = M->getFunction(AbortTrampolineName);
    ASSERT_EQ(bool(Trampoline), R.Installed);
    if (!R.Installed) {
      EXPECT_EQ(F->getEntryBlock().size(), 1u);
      EXPECT_TRUE(M->global_empty());
      continue;
    }
    EXPECT_TRUE(Trampoline->hasFnAttribute(Attribute::NoReturn));
    EXPECT_EQ(Trampoline->getArg(0)->getName(), "a");
    EXPECT_EQ(Trampoline->getArg(1)->getName(), "b");
    GlobalVariable *Previous = M->getGlobalVariable(TrampolineHandlerName);
    ASSERT_TRUE(Previous);
    EXPECT_TRUE(Previous->getInitializer()->isNullValue());
    EXPECT_FALSE(Previous->isConstant());
    EXPECT_TRUE(M->getGlobalVariable(AbortHandlerPrefix));
    EXPECT_TRUE(M->getGlobalVariable(ThreadContextSlotGetterName));
    // Install: the old handler saved, the trampoline in its place.
    std::vector<StoreInst *> Stores = instructionsOf<StoreInst>(*F);
    ASSERT_EQ(Stores.size(), 2u);
    EXPECT_EQ(Stores[0]->getValueOperand(), Trampoline);
    EXPECT_EQ(Stores[0]->getPointerOperand(),
              M->getGlobalVariable(AbortHandlerPrefix));
    EXPECT_EQ(Stores[1]->getPointerOperand(), Previous);
    // The restoring fragment, whose call carries no memory attributes.
    unsigned Fragments = 0;
    for (CallInst *Call : instructionsOf<CallInst>(*Trampoline))
      if (auto *Asm = dyn_cast<InlineAsm>(Call->getCalledOperand())) {
        ++Fragments;
        EXPECT_FALSE(Asm->hasSideEffects());
        EXPECT_EQ(Asm->getDialect(), InlineAsm::AD_ATT);
        EXPECT_TRUE(StringRef(Asm->getAsmString())
                        .starts_with("movdqa 0x10($0),%xmm6\n"));
        EXPECT_FALSE(Call->getAttributes().hasFnAttrs());
      }
    EXPECT_EQ(Fragments, 1u);
  }
}

// The trampoline's handler: saves xmm6-xmm15 and its two arguments, then
// leaves through trelk_test_handler_landed, which long-jumps to the test.
extern "C" {
alignas(16) unsigned char trelk_test_captured[176];
[[noreturn]] void trelk_test_handler_landed();
void trelk_test_capture_stub();
}

asm(R"(
  .text
  .globl trelk_test_capture_stub
  .type trelk_test_capture_stub, @function
trelk_test_capture_stub:
  leaq trelk_test_captured(%rip), %rax
  movdqu %xmm6, 0x10(%rax)
  movdqu %xmm7, 0x20(%rax)
  movdqu %xmm8, 0x30(%rax)
  movdqu %xmm9, 0x40(%rax)
  movdqu %xmm10, 0x50(%rax)
  movdqu %xmm11, 0x60(%rax)
  movdqu %xmm12, 0x70(%rax)
  movdqu %xmm13, 0x80(%rax)
  movdqu %xmm14, 0x90(%rax)
  movdqu %xmm15, 0xA0(%rax)
  movq %rdi, 0x0(%rax)
  movq %rsi, 0x8(%rax)
  andq $-16, %rsp
  call trelk_test_handler_landed
  .size trelk_test_capture_stub, .-trelk_test_capture_stub
)");

jmp_buf HandlerReturn;
void *ThreadSlot = nullptr;

void trelk_test_handler_landed() { longjmp(HandlerReturn, 1); }

void **getThreadSlot() { return &ThreadSlot; }

/// Calls \p Trampoline, which does not return, until its handler lands.
__attribute__((noinline)) void
callUntilTheHandler(void (*Trampoline)(int64_t, int64_t)) {
  if (setjmp(HandlerReturn) == 0)
    Trampoline(0x1111, -2);
}

TEST_F(PlatformGlueTest, TrampolineRestoresTheNewestRecordAndUnlinksIt) {
  for (uint32_t Level : {0u, 2u})
    runTrampoline(Level);
}

void PlatformGlueTest::runTrampoline(uint32_t Level) {
  SCOPED_TRACE(Level);
  Module *M = parse(R"(
@trelk_abort_Ptr = global ptr null
@trelk.pForSetTLS = global ptr null
define void @install() {
  ret void
}
)",
                    LinuxX64);
  install(*M, {M});
  test::finalizeAndOptimize(*M, Machines.back(), Level);
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  auto **Handler = Jit.function<void *>("trelk_abort_Ptr");
  auto **Getter = Jit.function<void *>("trelk.pForSetTLS");
  auto *Install = Jit.function<void()>("install");
  ASSERT_TRUE(Handler && Getter && Install);
  *Getter = reinterpret_cast<void *>(getThreadSlot);
  *Handler = reinterpret_cast<void *>(trelk_test_capture_stub);
  Install();
  auto *Trampoline = reinterpret_cast<void (*)(int64_t, int64_t)>(*Handler);
  ASSERT_NE(reinterpret_cast<void *>(Trampoline),
            reinterpret_cast<void *>(trelk_test_capture_stub));

  struct alignas(32) Record {
    unsigned char Bytes[176];
  };
  for (bool WithRecord : {false, true}) {
    SCOPED_TRACE(WithRecord);
    Record R;
    void *Previous = reinterpret_cast<void *>(0x1234560);
    for (unsigned I = 0; I < sizeof(R.Bytes); ++I)
      R.Bytes[I] = uint8_t(I * 7 + 3);
    std::memcpy(R.Bytes, &Previous, sizeof(Previous));
    ThreadSlot = WithRecord ? R.Bytes : nullptr;
    std::memset(trelk_test_captured, 0, sizeof(trelk_test_captured));
    callUntilTheHandler(Trampoline);
    int64_t Arguments[2];
    std::memcpy(Arguments, trelk_test_captured, sizeof(Arguments));
    EXPECT_EQ(Arguments[0], 0x1111);
    EXPECT_EQ(Arguments[1], -2);
    if (WithRecord) {
      EXPECT_EQ(std::memcmp(trelk_test_captured + 0x10, R.Bytes + 0x10, 160),
                0);
      EXPECT_EQ(ThreadSlot, Previous);
    } else {
      EXPECT_EQ(ThreadSlot, nullptr);
    }
  }
}

//===-- Windows x64 context chain ----------------------------------------===//

void *InsideRecord = nullptr;
void *InsidePrevious = nullptr;
void observeSlot() {
  InsideRecord = ThreadSlot;
  std::memcpy(&InsidePrevious, ThreadSlot, sizeof(void *));
}

TEST_F(PlatformGlueTest, SavedContextIsPushedAndPoppedAroundTheBody) {
  Module *M = parse(R"(
@trelk.pForSetTLS = global ptr null
@observe = global ptr null
define void @entry() {
  ret void
}
)",
                    WindowsX64);
  Function *F =
      &rebuild(*M, "entry", [&](TrelkCustomFunctionBodyBuilder &B, Function &) {
        trelk_EntryPointSaveExtraContextWinX64(B);
        Value *Observe =
            B.CreateLoad(B.getPtrTy(), M->getGlobalVariable("observe"));
        B.CreateCall(FunctionType::get(B.getVoidTy(), false), Observe);
        trelk_ExitPointClearExtraContextWinX64(B);
        B.CreateRetVoid();
      });
  ASSERT_EQ(test::verify(*M), "");
  AllocaInst *Record = instructionsOf<AllocaInst>(*F).at(0);
  EXPECT_EQ(Record->getName(), "contextHead");
  EXPECT_EQ(Record->getAlign().value(), 32u);
  EXPECT_EQ(Record->getAllocationSize(M->getDataLayout())->getFixedValue(),
            176u);

  // The fragment saves xmm6-xmm15 from 0x10; run it on this host with its
  // calling convention left to the host.
  test::useHostTarget(*M);
  test::TestJit Jit;
  Jit.add(*M);
  *Jit.function<void *>("trelk.pForSetTLS") =
      reinterpret_cast<void *>(getThreadSlot);
  *Jit.function<void *>("observe") = reinterpret_cast<void *>(observeSlot);
  void *Outer = reinterpret_cast<void *>(0xABC0);
  ThreadSlot = Outer;
  Jit.function<void()>("entry")();
  EXPECT_EQ(ThreadSlot, Outer);
  EXPECT_NE(InsideRecord, Outer);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(InsideRecord) % 32, 0u);
  EXPECT_EQ(InsidePrevious, Outer);
}

//===-- Frame registration and debug trap --------------------------------===//

Function &registerFrameInfoIn(Module &M) {
  return rebuild(M, "install",
                 [&](TrelkCustomFunctionBodyBuilder &B, Function &) {
                   registerFrameInfo(M, B);
                   B.CreateRetVoid();
                 });
}

TEST_F(PlatformGlueTest, FrameRegistrationCallsOnlyAFunctionThatIsThere) {
  Module *M = parse(InstallIR, LinuxX64);
  BasicBlock *After = nullptr;
  Function *F = &rebuild(
      *M, "install", [&](TrelkCustomFunctionBodyBuilder &B, Function &) {
        trelk_RegisterFrameInfo(trelk::wrap(M), trelk::wrap(&B));
        After = B.GetInsertBlock();
        B.CreateRetVoid();
      });
  ASSERT_EQ(test::verify(*M), "");
  EXPECT_EQ(After->getName(), "post_register");
  std::vector<StringRef> Blocks;
  for (BasicBlock &BB : *F)
    Blocks.push_back(BB.getName());
  EXPECT_EQ(Blocks,
            (std::vector<StringRef>{"entry", "post_register", "do_regsiter"}));
  GlobalVariable *Begin = M->getGlobalVariable(FrameBeginName, true);
  ASSERT_TRUE(Begin);
  EXPECT_EQ(Begin->getSection(), ".eh_frame");
  EXPECT_TRUE(Begin->hasInternalLinkage());
  EXPECT_TRUE(Begin->isConstant());
  GlobalVariable *Buffer = M->getGlobalVariable(FrameObjectBufferName, true);
  ASSERT_TRUE(Buffer);
  EXPECT_EQ(M->getDataLayout().getTypeAllocSize(Buffer->getValueType()),
            8 * M->getDataLayout().getPointerSize());

  Module *Mac = parse(InstallIR, MacX64);
  EXPECT_EQ(registerFrameInfoIn(*Mac).size(), 1u);
  EXPECT_TRUE(Mac->global_empty());
}

TEST_F(PlatformGlueTest, FrameRegistrationObjectsAreWrittenForEveryFormat) {
  for (const Target &T : {LinuxX64, WindowsX64, MacX64, Wasm32, LinuxArmv8}) {
    SCOPED_TRACE(T.Name);
    EXPECT_EXIT(
        {
          Module *M = parse(InstallIR, T);
          registerFrameInfoIn(*M);
          std::string Bytes = test::objectOf(*M, Machines.back());
          std::exit(Bytes.size() > 16 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST_F(PlatformGlueTest, DebugTrapRaisesSigtrap) {
  Module *M = parse(InstallIR, LinuxX64);
  TrelkValueRef Trap = nullptr;
  rebuild(*M, "install", [&](TrelkCustomFunctionBodyBuilder &B, Function &) {
    Trap = trelk_DebugTrap(trelk::wrap(&B));
    B.CreateRetVoid();
  });
  auto *Call = dyn_cast<IntrinsicInst>(trelk::unwrap(Trap));
  ASSERT_TRUE(Call);
  EXPECT_EQ(Call->getIntrinsicID(), Intrinsic::debugtrap);
  ASSERT_EQ(test::verify(*M), "");
  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<void()>("install");
  ASSERT_TRUE(Run);
  EXPECT_EXIT(Run(), testing::KilledBySignal(SIGTRAP), "");
}

} // namespace
