//===- abort_link_test.cpp - Aborts returning by long jump, run --------===//
//-===//
//
// A job marks its start with a set-jump, a loop of checks below it aborts,
// the runtime's handler records what it sees and returns, and the long jump
// lands back in the job. Built at levels 0 and 2, linked with trelk_Link
// against a small C runtime and run on this host, under qemu-aarch64 and
// qemu-arm; the same program registers its frame data.
//
//===----------------------------------------------------------------------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "builder/platform_glue.h"
#include "support/jit.h"
#include "support/linking.h"
#include "support/passes.h"
#include "support/programs.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// The generated part: the checks loop, the job's own frame below its
// set-jump, and the frame registration.
constexpr const char *JobIR = R"(
@trelk_abort_Ptr = external global ptr
@message = private constant [6 x i8] c"check\00"
declare ptr @trelk_get_ptr_context()

define internal void @checks(ptr noalias %a, i32 %n, i32 %limit, ptr noalias %out) noinline {
entry:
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

define internal i32 @run(ptr %a, i32 %n, i32 %limit, ptr %out) noinline {
  call void @checks(ptr %a, i32 %n, i32 %limit, ptr %out)
  %r = add i32 %n, 7
  ret i32 %r
}

define i32 @job(ptr %a, i32 %n, i32 %limit, ptr %out) {
  ret i32 0
}

define void @register_frames() {
  ret void
}

@Out = external global [64 x i32]

define internal void @two_level(i32 %a, i32 %b) noinline {
entry:
  %inner = icmp eq i32 %b, 7
  %outer = icmp slt i32 %a, 100
  br i1 %outer, label %then, label %done
then:
  store i32 11, ptr @Out
  br i1 %inner, label %fail, label %done
fail:
  %h = load ptr, ptr @trelk_abort_Ptr
  call void %h(ptr @Out, ptr @message)
  unreachable
done:
  ret void
}

define internal void @store_check_store(i32 %x) noinline {
entry:
  %second = getelementptr i32, ptr @Out, i64 1
  store i32 11, ptr @Out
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

define internal i32 @guards(i32 %kind, i32 %a, i32 %b) noinline {
entry:
  %first = icmp eq i32 %kind, 0
  br i1 %first, label %two, label %one
two:
  call void @two_level(i32 %a, i32 %b)
  ret i32 1
one:
  call void @store_check_store(i32 %a)
  ret i32 2
}

define i32 @guard_job(i32 %kind, i32 %a, i32 %b) {
  ret i32 0
}
)";

// The runtime: handler, jump buffer, frame registration, and the cases.
constexpr const char *RuntimeSource = R"(
int printf(const char *, ...);
int job(int *a, int n, int limit, int *out);
int guard_job(int kind, int a, int b);
void register_frames(void);
int main(void);

void *trelk_abort_Ptr;
void (*trelk_register_frame_info_Ptr)(void *, void *);
static long long Buffer[128] __attribute__((aligned(16)));
void *trelk_get_ptr_context(void) { return Buffer; }

static int *In;
int Out[64];
static int Seen[64];
static int Aborts, SeenIndex, MessageOk;

static void handler(void *First, void *Second) {
  const char *M = Second;
  ++Aborts;
  SeenIndex = (int)((int *)First - In);
  MessageOk = M[0] == 'c' && M[4] == 'k' && M[5] == 0;
  for (int I = 0; I < 64; ++I)
    Seen[I] = Out[I];
}

static int Registrations, ZeroBuffer;
static long FrameOffset;
static void registerFrame(void *Begin, void *Object) {
  ++Registrations;
  FrameOffset = (long)((char *)Begin - (char *)main);
  ZeroBuffer = 1;
  for (int I = 0; I < 8; ++I)
    ZeroBuffer &= ((void **)Object)[I] == 0;
}

int main(void) {
  static const int Cases[][2] = {{64, -1}, {64, 0}, {64, 1}, {64, 29},
                                 {64, 63}, {5, -1}, {5, 3}, {0, -1}};
  static int Data[64];
  trelk_abort_Ptr = (void *)handler;
  for (unsigned C = 0; C < sizeof(Cases) / sizeof(Cases[0]); ++C) {
    int N = Cases[C][0], Fail = Cases[C][1];
    for (int I = 0; I < 64; ++I) {
      Data[I] = I % 13;
      Out[I] = -1;
    }
    if (Fail >= 0)
      Data[Fail] = 1000;
    In = Data;
    Aborts = 0;
    SeenIndex = -1;
    MessageOk = 0;
    int R = job(Data, N, 100, Out);
    const int *Mem = Aborts ? Seen : Out;
    int Written = 0, Clean = 1;
    while (Written < 64 && Mem[Written] == Data[Written] * 3)
      ++Written;
    for (int I = Written; I < 64; ++I)
      Clean &= Mem[I] == -1;
    printf("%d %d %d %d %d %d %d\n", N, R, Aborts, SeenIndex, MessageOk,
           Written, Clean);
  }
  static const int Guards[][3] = {{0, 5, 7},   {0, 5, 8}, {0, 200, 7},
                                  {0, 200, 8}, {1, 0, 0}, {1, 6, 0}};
  for (unsigned C = 0; C < sizeof(Guards) / sizeof(Guards[0]); ++C) {
    for (int I = 0; I < 64; ++I)
      Out[I] = -1;
    In = Out + 1;
    Aborts = 0;
    SeenIndex = -2;
    Seen[0] = Seen[1] = -1;
    int R = guard_job(Guards[C][0], Guards[C][1], Guards[C][2]);
    const int *Mem = Aborts ? Seen : Out;
    printf("guard %d %d %d %d %d %d %d\n", Guards[C][0], Guards[C][1], R,
           Aborts, SeenIndex, Mem[0], Mem[1]);
  }
  register_frames();
  int Before = Registrations;
  trelk_register_frame_info_Ptr = registerFrame;
  register_frames();
  printf("frames %d %d %ld %d\n", Before, Registrations, FrameOffset,
         ZeroBuffer);
  return 0;
}
)";

// One host or emulated target for the job. Number and Processor go to trelk_CreateTargetMachine,
// while C supplies the C library, clang target and runner; both halves must describe the same
// architecture, because the generated object and the C runtime are linked into one executable.
struct Platform {
  const char *Name;
  int32_t Number;
  uint32_t Processor;
  CLibrary (*C)();
};

/// Gives "job" its set-jump and "register_frames" the registration.
void buildGlue(Module &M) {
  Function &Job = *M.getFunction("job");
  // The IR text gives job a one-block placeholder so that it parses as a definition. Erasing that
  // block empties the function for the builder but keeps the signature and external linkage that
  // the C runtime calls.
  Job.getEntryBlock().eraseFromParent();
  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(Job, nullptr);
  // Computed before the set-jump, returned after the long jump.
  Value *Early = B->CreateMul(Job.getArg(1), B->getInt32(3));
  // The runtime returns the address of one static array here, so job and guard_job share a single
  // jump buffer. That works because main runs them one after the other.
  Value *Buffer = B->CreateCall(M.getFunction("trelk_get_ptr_context"), {});
  // Control passes this point twice when a check aborts: the set-jump answers zero on the way in
  // and non-zero when the long jump lands, and the comparison turns that into the branch
  // condition.
  Value *Jumped = B->CreateICmpNE(
      trelk::unwrap(trelk_SetJump(trelk::wrap(B), trelk::wrap(Buffer))),
      B->getInt32(0));
  BasicBlock *Landed = B->createLabel("landed");
  BasicBlock *Direct = B->createLabel("direct");
  B->CreateCondBr(Jumped, Landed, Direct);
  B->SetInsertPoint(Landed);
  // Early has to survive everything the callees did between the set-jump and the landing. For n =
  // 64 the caller must get 192.
  B->CreateRet(Early);
  B->SetInsertPoint(Direct);
  SmallVector<Value *, 4> Args;
  // run takes the same four parameters in the same order, so job forwards its own. Its normal
  // result is n + 7, which cannot equal 3 * n for an integer n, so the return value alone tells
  // the two paths apart.
  for (Argument &A : Job.args())
    Args.push_back(&A);
  B->CreateRet(B->CreateCall(M.getFunction("run"), Args));
  // Closes this body before the next beginFunctionBody; B is then reassigned for guard_job and
  // again for register_frames.
  endFunctionBody(B);

  Function &GuardJob = *M.getFunction("guard_job");
  GuardJob.getEntryBlock().eraseFromParent();
  B = beginFunctionBody(GuardJob, nullptr);
  // The counterpart of Early: a + b is computed before the set-jump and returned after a landing.
  // For a = 5 and b = 7 that is 12, while guards itself returns 1 or 2.
  Value *Sum = B->CreateAdd(GuardJob.getArg(1), GuardJob.getArg(2));
  Buffer = B->CreateCall(M.getFunction("trelk_get_ptr_context"), {});
  // Calls createSetJump directly, where job goes through the C function trelk_SetJump, so both
  // ways of emitting a set-jump get run.
  Jumped = B->CreateICmpNE(createSetJump(*B, Buffer), B->getInt32(0));
  Landed = B->createLabel("landed");
  Direct = B->createLabel("direct");
  B->CreateCondBr(Jumped, Landed, Direct);
  B->SetInsertPoint(Landed);
  B->CreateRet(Sum);
  B->SetInsertPoint(Direct);
  // guard_job's frame must still be active when the long jump arrives, so guards is called from
  // here and its result returned only afterwards.
  B->CreateRet(B->CreateCall(
      M.getFunction("guards"),
      {GuardJob.getArg(0), GuardJob.getArg(1), GuardJob.getArg(2)}));
  endFunctionBody(B);

  Function &Register = *M.getFunction("register_frames");
  Register.getEntryBlock().eraseFromParent();
  B = beginFunctionBody(Register, nullptr);
  // Adds the registration code at the builder's position. The runtime calls the finished function
  // twice, first with trelk_register_frame_info_Ptr null and then with it set, so the emitted code
  // has to cope with both.
  trelk_RegisterFrameInfo(trelk::wrap(&M), trelk::wrap(B));
  B->CreateRetVoid();
  endFunctionBody(B);
}

// Gives each test its own context and scratch directory. Modules are locals of the test body or of
// jobObject, so they are gone before TearDown destroys the context they were parsed into.
class AbortLinkTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    // createUniqueDirectory returns an error code, where false means success, and stores the
    // chosen path in Dir. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-abort-link", Dir));
  }
  void TearDown() override {
    trelk_DestroyContext(Context);
    sys::fs::remove_directories(Dir);
  }

  std::string path(StringRef Name) const { return (Dir + "/" + Name).str(); }

  /// The job's object for \p P at \p Level.
  std::string jobObject(const Platform &P, uint32_t Level) {
    // The machine lives for this one object: it is created here, used for binding, optimising and
    // emitting, and destroyed once the bytes have been copied into a string.
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        P.Number, "", P.Processor, false, 0, 0, 2, 0, 0, false);
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(JobIR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    // The module is bound to its machine before buildGlue adds the set-jumps and the frame
    // registration, so that code is generated into a module that already has its target.
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    buildGlue(*M);
    // The fail blocks in the IR call the handler and end in unreachable, yet the C handler
    // returns. Getting from there back to the landed blocks depends on what finalizing does to
    // those calls.
    finalizeAndOptimize(*M, TM, Level);
    EXPECT_EQ(verify(*M), "");
    std::string Bytes = objectOf(*M, TM);
    trelk_DestroyTargetMachine(TM);
    // The level is part of the name, giving job0.o and job2.o. The next platform overwrites both,
    // which is fine because its executables are linked after that.
    std::string Path = path("job" + std::to_string(Level) + ".o");
    writeFile(Path, Bytes);
    return Path;
  }

  // The runtime does not depend on the optimisation level of the job, so the test compiles it once
  // per platform and links the same object twice.
  std::string compileRuntime(const CLibrary &C) {
    std::string Src = path("runtime.c"), Obj = path("runtime.o");
    writeFile(Src, RuntimeSource);
    RunResult R = run({toolPath("clang"), "--target=" + C.ClangTarget, "-c",
                       "-O1", "-fPIE", Src, "-o", Obj},
                      Dir);
    EXPECT_EQ(R.ExitCode, 0) << R.Output;
    return Obj;
  }

  TrelkContextRef Context = nullptr;
  // Holds every file the tests write; TearDown removes it with its contents.
  SmallString<128> Dir;
};

// One line of the runtime's output for a checks case. The fields are extracted in the order main
// prints them, so a change to that printf has to be made here and in the extraction too.
struct CaseLine {
  int N, Returned, Aborts, Index, MessageOk, Written, Clean;
};

// Builds, links and runs the program for each platform and level, then reads its output strictly
// in sequence: the checks cases, the guards, and last the frame line. The tables here must list
// the same cases in the same order as those in RuntimeSource.
TEST_F(AbortLinkTest, AbortsLandAtTheJobsSetJump) {
  const Platform Platforms[] = {
      {"x86-64", 2, 6, hostCLibrary},
      {"aarch64 under qemu", 13, 9, arm64CLibrary},
      {"armv7 under qemu", 13, 8, armhfCLibrary},
      {"thumb-2 under qemu", 13, 10, armhfCLibrary},
  };
  // (n, failing index or -1), as the runtime runs them.
  const int Cases[][2] = {{64, -1}, {64, 0}, {64, 1}, {64, 29},
                          {64, 63}, {5, -1}, {5, 3},  {0, -1}};
  for (const Platform &P : Platforms) {
    SCOPED_TRACE(P.Name);
    CLibrary C = P.C();
    std::string Runtime = compileRuntime(C);
    // At level 0 the loop runs element by element and its results are exact; at level 2 it may be
    // vectorised, which loosens what the handler can be expected to see.
    for (uint32_t Level : {0u, 2u}) {
      SCOPED_TRACE(Level);
      std::string Exe = path("job" + std::to_string(Level));
      std::string Messages;
      // jobObject writes the object while the argument list is being built, so the file exists by
      // the time the linker starts.
      ASSERT_TRUE(linkWith(
          "ld.lld", executableArgs(C, Exe, {jobObject(P, Level), Runtime}),
          Messages))
          << Messages;
      std::vector<std::string> Args = C.Runner;
      Args.push_back(Exe);
      RunResult R = run(Args, Dir);
      // Fatal, because a program that crashed leaves partial output and the parsing below would
      // only report follow-on errors.
      ASSERT_EQ(R.ExitCode, 0) << R.Output;

      std::istringstream Lines(R.Output);
      for (auto [N, Fail] : Cases) {
        SCOPED_TRACE(testing::Message() << N << " " << Fail);
        CaseLine L{};
        Lines >> L.N >> L.Returned >> L.Aborts >> L.Index >> L.MessageOk >>
            L.Written >> L.Clean;
        // A missing or malformed field puts the stream into a failed state that would spoil all
        // later reads, so the test stops here and shows the whole output.
        ASSERT_TRUE(Lines) << R.Output;
        EXPECT_EQ(L.N, N);
        bool Aborted = Fail >= 0;
        // With n = 5 and a failing index of 3 the job returns 15 from its landed block; with n = 5
        // and no failure it returns 12 from run.
        EXPECT_EQ(L.Returned, Aborted ? 3 * N : N + 7);
        EXPECT_EQ(L.Aborts, Aborted ? 1 : 0);
        // The runtime presets its index to -1, the same value that marks a case without a failure,
        // so one comparison covers both. On an abort it is the failing element's distance from the
        // start of the data.
        EXPECT_EQ(L.Index, Fail);
        EXPECT_EQ(L.MessageOk, Aborted ? 1 : 0);
        // The runtime counts the leading elements that hold the tripled input and requires -1 in
        // all the others, so a store past the failing element or past n clears this flag.
        EXPECT_EQ(L.Clean, 1);
        if (!Aborted || Level == 0) {
          EXPECT_EQ(L.Written, Aborted ? Fail : N);
        } else {
          // Everything before the failing vector step (at most eight lanes
          // four times interleaved), nothing from the failing iteration on.
          EXPECT_LE(L.Written, Fail);
          // For a failing index of 63 the count must lie between 31 and 63. For 0, 1, 3 and 29
          // this bound is negative, so only the upper limit has an effect.
          EXPECT_GE(L.Written, Fail - 32);
        }
      }

      // The guards: two levels, and a check between two stores (the
      // handler's first argument is the second slot, index 0).
      struct Guard {
        int Kind, A, B;
      };
      for (Guard G : {Guard{0, 5, 7}, Guard{0, 5, 8}, Guard{0, 200, 7},
                      Guard{0, 200, 8}, Guard{1, 0, 0}, Guard{1, 6, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << "guard " << G.Kind << " " << G.A << " " << G.B);
        std::string Word;
        int Kind, A, Returned, Aborts, Index, Out0, Out1;
        Lines >> Word >> Kind >> A >> Returned >> Aborts >> Index >> Out0 >>
            Out1;
        ASSERT_TRUE(Lines) << R.Output;
        // Restates the conditions in the IR: two_level aborts for a below 100 with b equal to 7,
        // store_check_store for a above 5. So {0, 5, 7} and {1, 6, 0} abort and the other four
        // return.
        bool Aborted = G.Kind == 0 ? G.A < 100 && G.B == 7 : G.A > 5;
        EXPECT_EQ(Aborts, Aborted ? 1 : 0);
        EXPECT_EQ(Returned, Aborted ? G.A + G.B : G.Kind + 1);
        // The runtime measures from Out + 1. two_level passes Out itself, giving -1, and
        // store_check_store passes the second slot, giving 0; the preset -2 means that the handler
        // was not called.
        EXPECT_EQ(Index, Aborted ? (G.Kind == 0 ? -1 : 0) : -2);
        // What the handler sees, or the memory after a normal return.
        bool Stored = G.Kind == 1 || G.A < 100;
        // The SLP vectoriser of aarch64 merges the two stores into one after
        // the check: the handler does not see the first (documented).
        bool Merged = P.Processor == 9 && Level == 2 && G.Kind == 1 && Aborted;
        EXPECT_EQ(Out0, Stored && !Merged ? 11 : -1);
        // The second store comes after the check, so on an abort the handler must still find -1
        // here. A 22 would mean that the store had been moved above the check.
        EXPECT_EQ(Out1, G.Kind == 1 && !Aborted ? 22 : -1);
      }

      // Frame registration: nothing while the runtime has no function,
      // then one call with the start of this object's frame data.
      std::string Word;
      // If the line is missing, reading the word fails first and these keep -1, which the checks
      // below do not accept.
      int Before = -1, Calls = -1, Zero = -1;
      long Offset = 0;
      Lines >> Word >> Before >> Calls >> Offset >> Zero;
      EXPECT_EQ(Word, "frames");
      EXPECT_EQ(Before, 0);
      EXPECT_EQ(Calls, 1);
      EXPECT_EQ(Zero, 1);
      // The program prints the frame data's address as a distance from main, because the address
      // it is loaded at need not match the file. Section and symbol tables of the executable turn
      // that distance back into a link-time address.
      RunResult Headers = run({toolPath("llvm-objdump"), "-h", Exe}, Dir);
      RunResult Symbols = run({toolPath("llvm-nm"), Exe}, Dir);
      uint64_t FrameStart = 0, FrameSize = 0, Main = 0;
      std::istringstream H(Headers.Output);
      for (std::string Line; std::getline(H, Line);) {
        std::istringstream Fields(Line);
        std::string Index, Name, Size, Address;
        Fields >> Index >> Name >> Size >> Address;
        // Size and address are the third and fourth columns of the section list, in hexadecimal
        // without a prefix. Heading lines pass through the same split but never carry this name.
        if (Name == ".eh_frame") {
          FrameSize = std::stoull(Size, nullptr, 16);
          FrameStart = std::stoull(Address, nullptr, 16);
        }
      }
      std::istringstream S(Symbols.Output);
      for (std::string Line; std::getline(S, Line);) {
        std::istringstream Fields(Line);
        std::string Address, Kind, Name;
        Fields >> Address >> Kind >> Name;
        // Undefined symbols are listed without an address, so their fields shift left and Name
        // stays empty.
        if (Name == "main")
          Main = std::stoull(Address, nullptr, 16);
      }
      ASSERT_NE(FrameSize, 0u) << Headers.Output;
      // Offset may be negative; the unsigned addition wraps to the right address. With main at
      // 0x2000 and an offset of -0x1800, Begin is 0x800.
      uint64_t Begin = Main + Offset;
      EXPECT_GE(Begin, FrameStart);
      // A range is checked, not the exact start, because the linker merges the frame data of all
      // inputs into one section and the job's part need not come first.
      EXPECT_LT(Begin, FrameStart + FrameSize);
    }
  }
}

// Checks the set-jump and long jump on WebAssembly by running them in Node.js: the first must
// answer a plain zero, and the second must stop with a trap instead of returning.
TEST_F(AbortLinkTest, WasmSetJumpAnswersZeroAndALongJumpTraps) {
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(7, "", 7, false, 3, 0, 2, 0, 0, false);
  SMDiagnostic Err;
  std::unique_ptr<Module> M = parseAssemblyString(R"(
@buffer = internal global [5 x ptr] zeroinitializer
define i32 @set_jump() {
  ret i32 0
}
define void @long_jump() {
  ret void
}
)",
                                                  Err, *trelk::unwrap(Context));
  ASSERT_TRUE(M) << Err.getMessage().str();
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
  // The second argument admits internal globals; without it the lookup would return null for this
  // one.
  Value *Buffer = M->getGlobalVariable("buffer", true);
  for (const char *Name : {"set_jump", "long_jump"}) {
    Function &F = *M->getFunction(Name);
    F.getEntryBlock().eraseFromParent();
    TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(F, nullptr);
    // The return type tells the two functions apart: the void one becomes the long jump, the other
    // returns the set-jump's answer. An unreachable closes the long jump's block, since a block
    // needs a terminator.
    if (F.getReturnType()->isVoidTy()) {
      trelk_LongJump(trelk::wrap(B), trelk::wrap(Buffer));
      B->CreateUnreachable();
    } else {
      B->CreateRet(
          trelk::unwrap(trelk_SetJump(trelk::wrap(B), trelk::wrap(Buffer))));
    }
    endFunctionBody(B);
  }
  trelk_FinalizeModule(trelk::wrap(M.get()), TM);
  ASSERT_EQ(verify(*M), "");
  std::string Bytes = objectOf(*M, TM);
  trelk_DestroyTargetMachine(TM);
  std::string Object = path("jumps.o"), Wasm = path("jumps.wasm");
  writeFile(Object, Bytes);
  std::string Messages;
  // The module has no start function, hence --no-entry. The exports keep both functions in the
  // output and make them visible to the script.
  ASSERT_TRUE(linkWith("wasm",
                       {"--no-entry", "--export=set_jump", "--export=long_jump",
                        "-o", Wasm, Object},
                       Messages))
      << Messages;

  // The .cjs extension makes Node.js treat the script as CommonJS, which its use of require needs.
  std::string Script = path("run.cjs");
  writeFile(Script, R"(
const bytes = require('fs').readFileSync(process.argv[2]);
const api = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports;
console.log(api.set_jump());
try {
  api.long_jump();
  console.log('returned');
} catch (e) {
  console.log(e instanceof WebAssembly.RuntimeError, e.message);
}
)");
  RunResult R = run({programPath("node", "/usr/bin/node"), Script, Wasm}, Dir);
  EXPECT_EQ(R.ExitCode, 0) << R.Output;
  // An exact match: had long_jump come back, the second line would read "returned", and a
  // different kind of exception would print false.
  EXPECT_EQ(R.Output, "0\ntrue unreachable\n");
}

} // namespace
