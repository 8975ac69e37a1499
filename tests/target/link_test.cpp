//===- link_test.cpp - Linking with lld and writing static archives ------===//
//
// Objects come from modules bound to the library's target machines; what is
// linked is run: on the host, under qemu-aarch64, in Node.js, or loaded with
// dlopen. COFF and Mach-O outputs can only be inspected here.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "support/linking.h"
#include "support/programs.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Process.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <map>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// Drives trelk_Link and trelk_CreateArchive through their C interface and checks the results by
// running, loading or inspecting what they write. Messages come back through a callback that
// appends to a vector of strings, so tests can check both their text and their number. The fixture
// parses small IR modules, binds them to target machines and writes objects into a scratch
// directory; link adds the leading entries of the argument vector and records the outcome. The
// later tests repeat links in one process, watching LLVM's option counts, in-memory compilation
// and the size of the heap.
void collect(void *UserData, const char *Text, size_t Length) {
  static_cast<std::vector<std::string> *>(UserData)->emplace_back(Text, Length);
}

// Failed holds trelk_Link's return value, which is true on failure; trelk_CreateArchive uses the
// opposite sense. Messages has one element for each time the callback ran.
struct LinkOutcome {
  bool Failed;
  std::vector<std::string> Messages;
};

/// Links with the given flavour; entry 1 holds something lld would reject,
/// so a successful link also shows that it is not passed on.
LinkOutcome link(const char *Flavour, const std::vector<std::string> &Args) {
  // Entry 0 is the program name that opens lld's diagnostics, entry 2 the flavour that selects the
  // driver. The linker's own arguments start at entry 3.
  std::vector<const char *> Argv{"trelk-link-test", "--not-for-the-linker",
                                 Flavour};
  // Argv borrows the characters of Args, which the caller keeps alive for the whole call.
  for (const std::string &A : Args)
    Argv.push_back(A.c_str());
  LinkOutcome Outcome;
  Outcome.Failed =
      trelk_Link(int(Argv.size()), Argv.data(), &Outcome.Messages, collect);
  return Outcome;
}

std::string joined(const std::vector<std::string> &Messages) {
  std::string Text;
  // The brackets make an empty message visible: a quiet link shows as [] and no message at all as
  // nothing.
  for (const std::string &M : Messages)
    Text += "[" + M + "]";
  return Text;
}

/// Expects a quiet, successful link: one empty message.
void expectQuietSuccess(const LinkOutcome &Outcome) {
  EXPECT_FALSE(Outcome.Failed) << joined(Outcome.Messages);
  // The callback has to run exactly once even when there is nothing to report, so a warning on a
  // successful link fails this check as well.
  EXPECT_EQ(Outcome.Messages, std::vector<std::string>{""});
}

// The objects' platforms: platform, processor, object format.
struct Platform {
  int32_t Number;
  uint32_t Processor;
  int32_t ObjectFormat;
};
constexpr Platform LinuxX64{2, 4, 0};
constexpr Platform LinuxArm64{13, 9, 0};
constexpr Platform Wasm32{7, 7, 3};
constexpr Platform WindowsX64{0, 4, 1};
constexpr Platform MacX64{1, 4, 2};

// A library part that calls into the C library and one that does not.
constexpr const char *GreetingIR = R"(
@hello = private unnamed_addr constant [14 x i8] c"library hello\00"
@greeting = private unnamed_addr constant [14 x i8] c"library says:\00"
declare i32 @puts(ptr)
define void @trelk_hello() {
  %r = call i32 @puts(ptr @hello)
  ret void
}
define ptr @trelk_greeting() {
  ret ptr @greeting
}
)";
// The added 5 keeps the result distinct from a plain product: scale(6, 7) is 47 and scale(2, 3) is
// 11.
constexpr const char *ScaleIR = R"(
define i32 @trelk_scale(i32 %a, i32 %b) {
  %p = mul i32 %a, %b
  %r = add i32 %p, 5
  ret i32 %r
}
)";

// Compiled by clang for each target; no headers, so the cross build needs
// only the cross C library.
constexpr const char *MainSource = R"(
int printf(const char *, ...);
void trelk_hello(void);
const char *trelk_greeting(void);
int trelk_scale(int, int);
int main(void) {
  trelk_hello();
  printf("%s %d\n", trelk_greeting(), trelk_scale(6, 7));
  return trelk_scale(2, 3);
}
)";
// The first line comes from puts inside the library object, the second from printf in main, so
// both objects must have been linked in. 47 is 6 * 7 + 5.
constexpr const char *MainOutput = "library hello\nlibrary says: 47\n";
// main returns trelk_scale(2, 3), so the generated code is checked through the exit status too.
constexpr int MainExitCode = 11;

/// Heap bytes in use, mapped blocks included.
size_t heapInUse() {
  // Large blocks that malloc maps separately are counted in hblkhd and not in uordblks, so both
  // are needed for a total.
  struct mallinfo2 Info = mallinfo2();
  return Info.uordblks + Info.hblkhd;
}

// A link may be the library's first call in the process: the library's
// LLVM options are then set once, as in any other process. CTest runs each
// test in a process of its own.
TEST(FirstLinkTest, ContextsFollowAFirstLink) {
  // A plain TEST without the fixture, because LinkTest's SetUp creates a context and the link
  // would no longer be the first call into the library.
  std::vector<std::string> Messages;
  const char *Argv[] = {"trelk-link-test", "", "ld", "--version"};
  EXPECT_FALSE(trelk_Link(4, Argv, &Messages, collect));
  ASSERT_EQ(Messages.size(), 1u);
  // The version text is ordinary output, not a diagnostic, and still has to arrive through the
  // callback.
  EXPECT_NE(Messages[0].find("(compatible with GNU linkers)"),
            std::string::npos)
      << Messages[0];
  // The context is created after the link on purpose: this order would show a link that left the
  // library unable to start up.
  TrelkContextRef Context = trelk_CreateContext();
  ASSERT_NE(Context, nullptr);
  trelk_DestroyContext(Context);
  auto Options = cl::getRegisteredOptions();
  for (const char *Name : {"x86-asm-syntax", "disable-nounwind-inference"})
    EXPECT_EQ(Options[Name]->getNumOccurrences(), 1) << Name;
}

// Owns the context, the target machines and the scratch directory that the tests share. Machines
// are collected as they are made, so helpers can hand out plain pointers and tests need not
// destroy them.
class LinkTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    // False means success here; Dir receives the path of the new directory.
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-link", Dir));
  }
  void TearDown() override {
    // Machines go before the context. The modules that used them were locals of the tests or
    // helpers and are already gone.
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
    sys::fs::remove_directories(Dir);
  }

  std::string path(StringRef Name) const { return (Dir + "/" + Name).str(); }

  trelk_TargetMachine *machine(const Platform &P) {
    // The fixture keeps ownership and TearDown destroys the machine, so a test must not destroy
    // what it gets from here.
    Machines.push_back(trelk_CreateTargetMachine(
        P.Number, "", P.Processor, false, P.ObjectFormat, 0, 2, 0, 0, false));
    return Machines.back();
  }

  std::unique_ptr<Module> parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    // A parse error is recorded with LLVM's message and null is returned, so callers have to test
    // the pointer before using it.
    EXPECT_TRUE(M) << Err.getMessage().str();
    return M;
  }

  /// Binds \p M to a new machine of \p P and writes its object file.
  std::string emit(Module &M, const Platform &P, StringRef Name) {
    trelk_TargetMachine *TM = machine(P);
    // Binding comes before emitting, so that the module matches the machine that generates its
    // code. The machine stays alive after the module, until TearDown.
    trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
    std::string Path = path(Name);
    writeFile(Path, objectOf(M, TM));
    return Path;
  }

  std::string emit(StringRef IR, const Platform &P, StringRef Name) {
    std::unique_ptr<Module> M = parse(IR);
    // After a parse error the path is empty; the failure has already been recorded by parse.
    return M ? emit(*M, P, Name) : std::string();
  }

  /// Compiles C source with clang-22 for \p Target.
  std::string compileC(StringRef Source, StringRef Target, StringRef Name) {
    // Source and object share a base name, so a second call with the same name replaces both
    // files.
    std::string Src = path(Name.str() + ".c"), Obj = path(Name.str() + ".o");
    writeFile(Src, Source);
    RunResult R = run({toolPath("clang"), "--target=" + Target.str(), "-c",
                       "-O1", Src, "-o", Obj},
                      Dir);
    EXPECT_EQ(R.ExitCode, 0) << R.Output;
    return Obj;
  }

  /// The library's part of the main program, as two objects.
  std::vector<std::string> libraryObjects(const Platform &P) {
    // The order matters to the archive test, which expects the greeting functions in element 0 and
    // trelk_scale in element 1.
    return {emit(GreetingIR, P, "greeting.o"), emit(ScaleIR, P, "scale.o")};
  }

  /// Runs \p Program with \p Runner's prefix.
  RunResult runProgram(const std::vector<std::string> &Runner,
                       StringRef Program) {
    std::vector<std::string> Args = Runner;
    Args.push_back(Program.str());
    return run(Args, Dir);
  }

  RunResult tool(StringRef Name, std::vector<std::string> Args) {
    // Args is taken by value, so the tool's path can be put in front without touching the caller's
    // list.
    Args.insert(Args.begin(), toolPath(Name));
    return run(Args, Dir);
  }

  /// A copy of an ELF object whose section header table lies past its end;
  /// lld gives up on it with a fatal error.
  std::string corruptObject(StringRef Object, StringRef Name) {
    std::string Bytes = readFile(Object);
    EXPECT_GT(Bytes.size(), 0x30u);
    // The expectation above does not stop the function, so this test keeps the patch from writing
    // outside a shorter string.
    if (Bytes.size() > 0x30)
      for (int I = 0; I < 8; ++I) // e_shoff
        Bytes[0x28 + I] = I == 3 ? 0x7f : 0;
    std::string Path = path(Name);
    writeFile(Path, Bytes);
    return Path;
  }

  TrelkContextRef Context = nullptr;
  // Every machine made by machine(), in order of creation; TearDown destroys them all.
  std::vector<trelk_TargetMachine *> Machines;
  SmallString<128> Dir;
};

// The part of lld's message that follows the object's path; LinksInterleaveWithOtherWork compares
// it as part of the message's beginning.
constexpr const char *CorruptObjectError =
    "section header table goes past the end of the file";

TEST_F(LinkTest, LinkingIsSupported) {
  EXPECT_TRUE(trelk_IsLinkingSupported());
  // Nothing is returned to check, so the test asks only that the call comes back.
  trelk_LinkSanitizeArgs();
}

// Target describes the generated objects and C the matching C library, with its clang target and
// the runner for the result. The two must name the same architecture.
struct ExecutableRow {
  const char *Name;
  Platform Target;
  CLibrary (*C)();
  const char *Flavour;
};

// Links the two generated objects with a C main and runs the result, so calls are resolved in both
// directions: main into the library and the library into puts.
TEST_F(LinkTest, LinkedExecutablesRun) {
  const ExecutableRow Rows[] = {
      {"host ld", LinuxX64, hostCLibrary, "ld"},
      {"host LD.LLD", LinuxX64, hostCLibrary, "LD.LLD"},
      {"host Gnu", LinuxX64, hostCLibrary, "Gnu"},
      {"aarch64 under qemu", LinuxArm64, arm64CLibrary, "ld.lld"},
  };
  for (const ExecutableRow &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    CLibrary C = Row.C();
    // Objects are written again for each row under the same names, so the inputs match the row's
    // target.
    std::vector<std::string> Inputs = libraryObjects(Row.Target);
    Inputs.push_back(compileC(MainSource, C.ClangTarget, "main"));
    std::string Exe = path("main");
    std::vector<std::string> Args = executableArgs(C, Exe, Inputs);
    expectQuietSuccess(link(Row.Flavour, Args));

    RunResult R = runProgram(C.Runner, Exe);
    EXPECT_EQ(R.Output, MainOutput);
    EXPECT_EQ(R.ExitCode, MainExitCode);
    // Removing the executable keeps a failed link in the next row from passing by running this
    // one.
    sys::fs::remove(Exe);
  }
}

TEST_F(LinkTest, SharedObjectLoadsAndRuns) {
  std::string Object = emit(R"(
@trelk_total = global i32 100
define i32 @trelk_bump(i32 %n) {
  %old = load i32, ptr @trelk_total
  %new = add i32 %old, %n
  store i32 %new, ptr @trelk_total
  ret i32 %new
}
)",
                            LinuxX64, "bump.o");
  std::string Library = path("libbump.so");
  // No C library is needed, since the object refers to nothing outside itself.
  expectQuietSuccess(link("ld", {"-shared", "-o", Library, Object}));

  // RTLD_NOW resolves all symbols during loading, so an unresolved one fails here and not at the
  // first call.
  void *Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Handle, nullptr) << dlerror();
  auto *Bump = reinterpret_cast<int (*)(int)>(dlsym(Handle, "trelk_bump"));
  auto *Total = static_cast<int *>(dlsym(Handle, "trelk_total"));
  ASSERT_NE(Bump, nullptr);
  ASSERT_NE(Total, nullptr);
  // The global starts at 100, and the second call adds to what the first one stored: 100 + 5 is
  // 105, and 105 - 20 is 85.
  EXPECT_EQ(Bump(5), 105);
  EXPECT_EQ(Bump(-20), 85);
  // Reads the variable through its own exported symbol, which shows that the function and the
  // dynamic symbol refer to the same storage.
  EXPECT_EQ(*Total, 85);
  // Bump and Total point into the library, so it is closed after their last use.
  dlclose(Handle);
}

TEST_F(LinkTest, WasmModuleRunsInNode) {
  std::string Object = emit(R"(
@squares = internal constant [6 x i32] [i32 0, i32 1, i32 4, i32 9, i32 16, i32 25]
define i32 @gcd(i32 %a, i32 %b) {
entry:
  br label %loop
loop:
  %x = phi i32 [ %a, %entry ], [ %y, %step ]
  %y = phi i32 [ %b, %entry ], [ %r, %step ]
  %zero = icmp eq i32 %y, 0
  br i1 %zero, label %done, label %step
step:
  %r = urem i32 %x, %y
  br label %loop
done:
  ret i32 %x
}
define i32 @fib(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i1, %step ]
  %a = phi i32 [ 0, %entry ], [ %b, %step ]
  %b = phi i32 [ 1, %entry ], [ %c, %step ]
  %done = icmp uge i32 %i, %n
  br i1 %done, label %exit, label %step
step:
  %c = add i32 %a, %b
  %i1 = add i32 %i, 1
  br label %loop
exit:
  ret i32 %a
}
define i32 @square(i32 %i) {
  %p = getelementptr [6 x i32], ptr @squares, i32 0, i32 %i
  %v = load i32, ptr %p
  ret i32 %v
}
define double @norm2(double %x, double %y) {
  %xx = fmul double %x, %x
  %yy = fmul double %y, %y
  %s = fadd double %xx, %yy
  ret double %s
}
)",
                            Wasm32, "math.o");
  std::string Module = path("math.wasm");
  // Nothing in the module calls these functions, so the exports are what keep them in the output
  // and make them reachable from JavaScript.
  expectQuietSuccess(link("wasm", {"--no-entry", "--export=gcd", "--export=fib",
                                   "--export=square", "--export=norm2", "-o",
                                   Module, Object}));

  // A call is one string, because it travels to the script as one command-line argument and is
  // split at the spaces there.
  struct Case {
    const char *Call; // function, then arguments
    const char *Result;
  };
  // gcd 0 9 needs a swap before it ends, since 0 % 9 leaves 9 and 0. square 5 reads the last table
  // element, so the data segment must be in place, and norm2 2.5 1.5 is 6.25 + 2.25.
  const Case Cases[] = {
      {"gcd 48 18", "6"},   {"gcd 17 5", "1"},        {"gcd 0 9", "9"},
      {"fib 0", "0"},       {"fib 1", "1"},           {"fib 10", "55"},
      {"fib 30", "832040"}, {"square 0", "0"},        {"square 5", "25"},
      {"norm2 3 4", "25"},  {"norm2 2.5 1.5", "8.5"},
  };
  std::string Script = path("run.cjs");
  // The module's path is argv[2] and the calls start at argv[3]. Results are printed through
  // String, so the double 25.0 appears as 25.
  writeFile(Script, R"(
const fs = require('fs');
const bytes = fs.readFileSync(process.argv[2]);
const api = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports;
for (const call of process.argv.slice(3)) {
  const [name, ...args] = call.split(' ');
  console.log(String(api[name](...args.map(Number))));
}
)");
  std::vector<std::string> Args{programPath("node", "/usr/bin/node"), Script,
                                Module};
  std::string Expected;
  for (const Case &C : Cases) {
    Args.push_back(C.Call);
    // The script prints one line per call in argument order, so the expected text is built in the
    // same loop that adds the calls.
    Expected += std::string(C.Result) + "\n";
  }
  RunResult R = run(Args, Dir);
  EXPECT_EQ(R.ExitCode, 0) << R.Output;
  EXPECT_EQ(R.Output, Expected);
}

// A function for the foreign formats, exported from DLLs and dylibs.
constexpr const char *AnswerIR = R"(
define dllexport i32 @trelk_answer() {
  ret i32 42
}
)";

// One link followed by one inspection of its output. The Expected strings are searched for
// independently, so their order in the tool's output does not matter.
struct InspectionRow {
  const char *Name;
  Platform Target;
  const char *Flavour;
  std::vector<std::string> Args; // the output and the object are added
  const char *Tool;
  std::vector<std::string> ToolArgs; // the output is added
  std::vector<const char *> Expected;
};

TEST_F(LinkTest, CoffAndMachOOutputsInspect) {
  // Mach-O symbols carry a leading underscore, so the entry and the expected names there are
  // _trelk_answer, while COFF uses the bare name. The expected 0x2a in the disassembly is the 42
  // that the function returns.
  const InspectionRow Rows[] = {
      {"COFF executable",
       WindowsX64,
       "link",
       {"/entry:trelk_answer", "/subsystem:console", "/nodefaultlib"},
       "llvm-readobj",
       {"--file-headers"},
       {"Format: COFF-x86-64", "Arch: x86_64",
        "Subsystem: IMAGE_SUBSYSTEM_WINDOWS_CUI", "AddressOfEntryPoint: 0x"}},
      {"COFF executable code",
       WindowsX64,
       "LINK",
       {"/entry:trelk_answer", "/subsystem:console", "/nodefaultlib"},
       "llvm-objdump",
       {"-d"},
       {"file format coff-x86-64", "movl\t$0x2a, %eax", "retq"}},
      {"COFF DLL exports",
       WindowsX64,
       "link",
       {"/dll", "/noentry", "/nodefaultlib"},
       "llvm-readobj",
       {"--coff-exports"},
       {"Export {", "Name: trelk_answer"}},
      {"Mach-O dylib",
       MacX64,
       "ld64",
       {"-arch", "x86_64", "-platform_version", "macos", "11.0", "11.0",
        "-dylib"},
       "llvm-readobj",
       {"--file-headers"},
       {"Format: Mach-O 64-bit x86-64", "FileType: DynamicLibrary (0x6)"}},
      {"Mach-O executable",
       MacX64,
       "ld64.lld",
       {"-arch", "x86_64", "-platform_version", "macos", "11.0", "11.0",
        "-execute", "-e", "_trelk_answer"},
       "llvm-objdump",
       {"--macho", "--private-headers"},
       {"EXECUTE", "cmd LC_MAIN"}},
      {"Mach-O dylib exports",
       MacX64,
       "LD64",
       {"-arch", "x86_64", "-platform_version", "macos", "11.0", "11.0",
        "-dylib"},
       "llvm-objdump",
       {"--macho", "--exports-trie"},
       {"_trelk_answer"}},
      {"Mach-O dylib code",
       MacX64,
       "darwin",
       {"-arch", "x86_64", "-platform_version", "macos", "11.0", "11.0",
        "-dylib"},
       "llvm-objdump",
       {"-d"},
       {"file format mach-o 64-bit x86-64",
        "<_trelk_answer>:", "movl\t$0x2a, %eax"}},
  };
  for (const InspectionRow &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    std::string Object = emit(AnswerIR, Row.Target, "answer.o");
    std::string Output = path("answer.out");
    std::vector<std::string> Args = Row.Args;
    bool Coff = Row.Target.Number == WindowsX64.Number;
    // The COFF driver takes the output path joined to its option, as /out:PATH, and the others
    // take -o and the path as two arguments; hence the second push below.
    Args.push_back(Coff ? "/out:" + Output : "-o");
    if (!Coff)
      Args.push_back(Output);
    Args.push_back(Object);
    expectQuietSuccess(link(Row.Flavour, Args));

    std::vector<std::string> ToolArgs = Row.ToolArgs;
    ToolArgs.push_back(Output);
    RunResult R = tool(Row.Tool, ToolArgs);
    EXPECT_EQ(R.ExitCode, 0) << R.Output;
    for (const char *Text : Row.Expected)
      EXPECT_NE(R.Output.find(Text), std::string::npos)
          << Text << " missing from:\n"
          << R.Output;
    // All rows write the same name, so the output is removed lest the next row inspect an old one.
    sys::fs::remove(Output);
  }
}

// The first bytes of the output show which driver ran: each object format has its own magic, so a
// name mapped to the wrong driver could not produce the expected start.
TEST_F(LinkTest, FlavourNamesSelectTheirDriverWhateverTheCase) {
  struct Row {
    const char *Flavour;
    Platform Target;
    std::vector<std::string> Args; // output and object follow
    StringRef Magic;
  };
  const std::vector<std::string> Elf{"-shared"}, Wasm{"--no-entry"},
      Coff{"/dll", "/noentry", "/nodefaultlib"},
      MachO{"-arch", "x86_64", "-platform_version", "macos", "11.0",
            "11.0",  "-dylib"};
  // The WebAssembly magic begins with a zero byte, so its length has to be given. Taken as a C
  // string it would be empty, and every file starts with an empty string. The Mach-O bytes are
  // 0xfeedfacf in little-endian order.
  const StringRef ElfMagic("\177ELF"), WasmMagic("\0asm", 4), PeMagic("MZ"),
      MachOMagic("\xcf\xfa\xed\xfe");
  // The spellings mix upper and lower case on purpose; the lookup has to ignore it.
  const Row Rows[] = {
      {"ld", LinuxX64, Elf, ElfMagic},
      {"Ld.Lld", LinuxX64, Elf, ElfMagic},
      {"GNU", LinuxX64, Elf, ElfMagic},
      {"WASM", Wasm32, Wasm, WasmMagic},
      {"ld-Wasm", Wasm32, Wasm, WasmMagic},
      {"Link", WindowsX64, Coff, PeMagic},
      {"LD64", MacX64, MachO, MachOMagic},
      {"ld64.LLD", MacX64, MachO, MachOMagic},
      {"Darwin", MacX64, MachO, MachOMagic},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Flavour);
    std::string Object = emit(AnswerIR, R.Target, "answer.o");
    std::string Output = path("answer.out");
    std::vector<std::string> Args = R.Args;
    if (R.Target.Number == WindowsX64.Number) {
      Args.push_back("/out:" + Output);
    } else {
      Args.push_back("-o");
      Args.push_back(Output);
    }
    Args.push_back(Object);
    expectQuietSuccess(link(R.Flavour, Args));
    // An expected magic that is missing also catches an output that was never written or is empty.
    EXPECT_TRUE(StringRef(readFile(Output)).starts_with(R.Magic));
    sys::fs::remove(Output);
  }
}

TEST_F(LinkTest, RejectedArgumentVectors) {
  struct Row {
    const char *Name;
    // Plain pointers instead of strings, so that a row can hold a null flavour.
    std::vector<const char *> Argv;
    const char *Message;
  };
  // Expected whenever the vector has fewer than three entries, since the flavour stands in the
  // third.
  const char *Short = "trelk_Link: the argument vector needs a program name, "
                      "an ignored entry and a flavour name";
  const char *Known = "; known flavours: ld ld.lld gnu wasm ld-wasm link ld64 "
                      "ld64.lld darwin";
  // A null flavour is reported like an empty one. The row with ld.gold shows that the whole name
  // has to match, not just a known beginning such as ld.
  const Row Rows[] = {
      {"empty", {}, Short},
      {"two entries", {"prog", "x"}, Short},
      {"unknown flavour",
       {"prog", "x", "gold", "-o", "out"},
       "trelk_Link: unknown linker flavour \"gold\""},
      {"empty flavour",
       {"prog", "x", ""},
       "trelk_Link: unknown linker flavour \"\""},
      {"null flavour",
       {"prog", "x", nullptr},
       "trelk_Link: unknown linker flavour \"\""},
      {"near miss",
       {"prog", "x", "ld.gold"},
       "trelk_Link: unknown linker flavour \"ld.gold\""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> Messages;
    EXPECT_TRUE(
        trelk_Link(int(R.Argv.size()), R.Argv.data(), &Messages, collect));
    std::string Expected = R.Message;
    // The list of known flavours follows the messages about a flavour; the one about a short
    // vector comes without it.
    if (Expected != Short)
      Expected += Known;
    EXPECT_EQ(Messages, std::vector<std::string>{Expected});
  }
}

TEST_F(LinkTest, DiagnosticsArriveInOneMessage) {
  // Calls a function that is defined nowhere, so the first row can fail on an undefined symbol.
  std::string Object = emit(R"(
declare i32 @trelk_missing()
define i32 @trelk_call() {
  %r = call i32 @trelk_missing()
  ret i32 %r
}
)",
                            LinuxX64, "call.o");
  std::string Good = emit(ScaleIR, LinuxX64, "scale.o");
  struct Row {
    const char *Name;
    std::vector<std::string> Args;
    bool Failed;
    std::vector<std::string> Expected; // in order, within the one message
  };
  // A shared library may normally leave symbols undefined, so the first row needs --no-undefined
  // to get its error. The second row shows that lld goes on after the first error, and the third
  // that a warning leaves the link successful.
  const Row Rows[] = {
      {"undefined symbol",
       {"-o", path("out"), "--no-undefined", "-shared", Object},
       true,
       {"trelk-link-test: error: undefined symbol: trelk_missing",
        ">>> referenced by"}},
      {"two errors",
       {"-o", path("out"), "--no-such-option", path("absent.o")},
       true,
       {"error: unknown argument '--no-such-option'",
        "error: cannot open " + path("absent.o") +
            ": No such file or directory"}},
      {"warning only",
       {"-o", path("out"), "-shared", "-z", "no-such-keyword", Good},
       false,
       {"trelk-link-test: warning: unknown -z value: no-such-keyword"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    LinkOutcome Outcome = link("ld", R.Args);
    EXPECT_EQ(Outcome.Failed, R.Failed);
    // Fatal, because the search below reads element 0.
    ASSERT_EQ(Outcome.Messages.size(), 1u);
    size_t At = 0;
    for (const std::string &Text : R.Expected) {
      // The search starts from the previous match, so the texts must appear in the order listed.
      // After a miss, At is npos and the searches that follow fail too.
      At = Outcome.Messages[0].find(Text, At);
      EXPECT_NE(At, std::string::npos)
          << Text << " missing from " << Outcome.Messages[0];
    }
  }
}

TEST_F(LinkTest, ArchivesAreDeterministicAndLinkable) {
  std::vector<std::string> Objects = libraryObjects(LinuxX64);
  // Members borrows its pointers from Objects, which must stay unchanged as long as Members is in
  // use.
  std::vector<const char *> Members;
  for (const std::string &O : Objects)
    Members.push_back(O.c_str());

  std::string First = path("libfirst.a"), Second = path("libsecond.a");
  std::vector<std::string> Messages;
  // The result is true on success, unlike that of trelk_Link.
  ASSERT_TRUE(trelk_CreateArchive(First.c_str(), Members.data(),
                                  int(Members.size()), &Messages, collect));
  // Other time stamps on the members change nothing.
  for (const std::string &O : Objects) {
    int FD;
    // Append mode on an existing file opens it for writing without truncating it, so only the time
    // stamps change and the contents stay the same.
    ASSERT_FALSE(sys::fs::openFileForWrite(O, FD, sys::fs::CD_OpenExisting,
                                           sys::fs::OF_Append));
    // The stamp lies in 2009, while the listing below must show 1970; a member's own time reaching
    // the archive would break both comparisons.
    sys::fs::setLastAccessAndModificationTime(FD, sys::toTimePoint(1234567890));
    sys::Process::SafelyCloseFileDescriptor(FD);
  }
  ASSERT_TRUE(trelk_CreateArchive(Second.c_str(), Members.data(),
                                  int(Members.size()), &Messages, collect));
  // Success is silent here: the callback does not run at all, where a quiet link delivers one
  // empty message.
  EXPECT_TRUE(Messages.empty()) << joined(Messages);
  std::string Bytes = readFile(First);
  EXPECT_EQ(Bytes, readFile(Second));
  EXPECT_TRUE(StringRef(Bytes).starts_with("!<arch>\n"));
  // The name of the symbol table with 64-bit offsets in Darwin-style archives, which is the kind
  // written here even for ELF members.
  EXPECT_NE(Bytes.find("__.SYMDEF_64"), std::string::npos);

  // Members in order, with no owner, group or time.
  RunResult Table = tool("llvm-ar", {"tv", First});
  EXPECT_EQ(Table.ExitCode, 0) << Table.Output;
  SmallVector<StringRef> Lines;
  StringRef(Table.Output).trim().split(Lines, '\n');
  // Fatal, since the loop indexes Objects with the line number and there are two of those.
  ASSERT_EQ(Lines.size(), 2u) << Table.Output;
  for (size_t I = 0; I < Lines.size(); ++I) {
    EXPECT_TRUE(Lines[I].contains(" 0/0 ")) << Lines[I].str();
    EXPECT_TRUE(Lines[I].contains(" 1970 ")) << Lines[I].str();
    EXPECT_TRUE(Lines[I].ends_with(Objects[I])) << Lines[I].str();
  }
  // Prints the symbol table, which has to tie each function to the object that defines it.
  RunResult Map = tool("llvm-nm", {"--print-armap", First});
  EXPECT_EQ(Map.ExitCode, 0) << Map.Output;
  // Member names are the paths as given.
  for (const std::string &Entry :
       {std::string("Archive map"), "trelk_hello in " + Objects[0],
        "trelk_greeting in " + Objects[0], "trelk_scale in " + Objects[1]})
    EXPECT_NE(Map.Output.find(Entry), std::string::npos) << Map.Output;

  // An executable takes the members it needs from the archive.
  CLibrary C = hostCLibrary();
  std::string Exe = path("main");
  // Links the archive in place of the two separate objects; the program must behave just as in
  // LinkedExecutablesRun.
  expectQuietSuccess(link(
      "ld", executableArgs(
                C, Exe, {compileC(MainSource, C.ClangTarget, "main"), First})));
  RunResult R = runProgram({}, Exe);
  EXPECT_EQ(R.Output, MainOutput);
  EXPECT_EQ(R.ExitCode, MainExitCode);
}

TEST_F(LinkTest, ArchiveWithoutMembersHoldsOnlyTheSymbolTable) {
  std::string Archive = path("libempty.a");
  std::vector<std::string> Messages;
  // With a count of zero the member array may be null.
  EXPECT_TRUE(
      trelk_CreateArchive(Archive.c_str(), nullptr, 0, &Messages, collect));
  EXPECT_TRUE(Messages.empty()) << joined(Messages);
  std::string Bytes = readFile(Archive);
  EXPECT_TRUE(StringRef(Bytes).starts_with("!<arch>\n"));
  EXPECT_NE(Bytes.find("__.SYMDEF_64"), std::string::npos);
  RunResult Table = tool("llvm-ar", {"t", Archive});
  EXPECT_EQ(Table.ExitCode, 0) << Table.Output;
  // Listing the archive prints nothing, because the symbol table is not shown as a member.
  EXPECT_EQ(Table.Output, "");
}

TEST_F(LinkTest, FailedArchivesAreNotWritten) {
  std::string Object = emit(ScaleIR, LinuxX64, "scale.o");
  // Only a path: nothing creates this file.
  std::string Missing = path("missing.o");
  struct Row {
    const char *Name;
    std::string Archive;
    // These pointers refer to Object and Missing, which outlive the rows.
    std::vector<const char *> Members;
    std::string Message;
  };
  // In the first row a good member comes before and after the missing one, so the archive must be
  // given up as a whole. An empty Archive stands for a null path.
  const Row Rows[] = {
      {"missing member",
       path("lib.a"),
       {Object.c_str(), Missing.c_str(), Object.c_str()},
       "No such file or directory"},
      {"null member", path("lib.a"), {nullptr}, "No such file or directory"},
      {"missing directory",
       path("absent/lib.a"),
       {Object.c_str()},
       "No such file or directory"},
      {"null archive path", "", {Object.c_str()}, "No such file or directory"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> Messages;
    const char *Archive = R.Archive.empty() ? nullptr : R.Archive.c_str();
    EXPECT_FALSE(trelk_CreateArchive(
        Archive, R.Members.data(), int(R.Members.size()), &Messages, collect));
    // One failure gives one message, even where several members were listed.
    ASSERT_EQ(Messages.size(), 1u) << joined(Messages);
    EXPECT_NE(Messages[0].find(R.Message), std::string::npos) << Messages[0];
    // With a null path there is no file name to look for.
    if (Archive) {
      EXPECT_FALSE(sys::fs::exists(Archive));
    }
  }
}

/// The occurrence count of every registered LLVM option.
std::map<std::string, int> optionOccurrences() {
  // Names and counts are copied, so a snapshot stays as it was when options are later registered,
  // reset or removed.
  std::map<std::string, int> Counts;
  for (const auto &Entry : cl::getRegisteredOptions())
    Counts[Entry.first.str()] = Entry.second->getNumOccurrences();
  return Counts;
}

/// The options whose counts differ, as "name before->after"; lld's own
/// options, registered unset by its first link, do not count.
std::string optionChanges(const std::map<std::string, int> &Before,
                          const std::map<std::string, int> &After) {
  std::string Changes;
  auto Count = [](const std::map<std::string, int> &Counts,
                  const std::string &Name) {
    // A missing option gives "none" and not 0, so an option that was unregistered can be told from
    // one that was reset.
    auto It = Counts.find(Name);
    return It == Counts.end() ? std::string("none")
                              : std::to_string(It->second);
  };
  std::map<std::string, int> All = Before;
  // Adds the options that are new in After and set; insert leaves names already taken from Before
  // alone. A new option with a count of zero is skipped, one set twice appears as none->2.
  for (const auto &Entry : After)
    if (Entry.second)
      All.insert(Entry);
  // An option reset from 1 to 0 is reported as "name 1->0; ", one that disappeared as "name
  // 1->none; ". An empty result means nothing changed.
  for (const auto &Entry : All)
    if (Count(Before, Entry.first) != Count(After, Entry.first))
      Changes += Entry.first + " " + Count(Before, Entry.first) + "->" +
                 Count(After, Entry.first) + "; ";
  return Changes;
}

// Links share the process with the rest of the library: contexts, target
// machines, emitting and in-memory compilation go on working around them,
// and a fatal lld error fails its link only. lld resets LLVM's options and
// llvm_shutdown() would unregister them; the library's settings survive.
TEST_F(LinkTest, LinksInterleaveWithOtherWork) {
  CLibrary C = hostCLibrary();
  // These inputs are made once and used in all rounds; only the scale object is new each time.
  std::string Main = compileC(MainSource, C.ClangTarget, "main");
  std::string Greeting = emit(GreetingIR, LinuxX64, "greeting.o");
  std::string Corrupt =
      corruptObject(emit(ScaleIR, LinuxX64, "good.o"), "corrupt.o");
  std::string Exe = path("main");
  // Taken after the objects were emitted, when the library has already set its options, and
  // compared again at the end of each round.
  std::map<std::string, int> Options = optionOccurrences();
  ASSERT_EQ(Options["x86-asm-syntax"], 1);
  ASSERT_EQ(Options["disable-nounwind-inference"], 1);

  // Several rounds are needed, because the work at the start of a round shows what the links of
  // the round before left behind.
  for (int Round = 0; Round < 4; ++Round) {
    SCOPED_TRACE(Round);
    // A context and target machines created after the previous links.
    TrelkContextRef Own = trelk_CreateContext();
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        LinuxX64.Number, "", LinuxX64.Processor, false, 0, 0, 2, 0, 0, false);
    // A second machine for code that runs in this process, made for the host's own processor and
    // with the fourth argument true where the object machine has false.
    trelk_TargetMachine *InMemory = trelk_CreateTargetMachine(
        2, "", trelk_GetTargetCpuFromHost(), true, 0, 0, 2, 0, 0, false);
    TrelkJitRef Jit = trelk_CreateJIT(Own, InMemory);
    // The round number is the added constant, so an object or function left from an earlier round
    // gives a wrong result and is noticed.
    std::string Scale = (Twine("define i32 @trelk_scale(i32 %a, i32 %b) {\n"
                               "  %p = mul i32 %a, %b\n"
                               "  %r = add i32 %p, ") +
                         Twine(Round) + "\n  ret i32 %r\n}\n")
                            .str();
    // Two modules from the same text: the first is emitted as an object and as assembly, the
    // second goes to the in-memory compiler.
    std::unique_ptr<Module> Modules[2];
    for (std::unique_ptr<Module> &M : Modules) {
      SMDiagnostic Err;
      M = parseAssemblyString(Scale, Err, *trelk::unwrap(Own));
      ASSERT_TRUE(M) << Err.getMessage().str();
    }
    Module &Emitted = *Modules[0];
    trelk_SetTargetMachineForModule(trelk::wrap(&Emitted), TM);
    std::string Object = path("scale.o");
    writeFile(Object, objectOf(Emitted, TM));
    std::string Assembly;
    trelk_PrintModuleAssembly(TM, false, trelk::wrap(&Emitted), &Assembly,
                              appendBytes);
    // The library's Intel syntax, not LLVM's default.
    EXPECT_NE(Assembly.find(".intel_syntax"), std::string::npos) << Assembly;
    // Registers written with a percent sign, such as %eax, belong to the AT&T syntax.
    EXPECT_EQ(Assembly.find("%e"), std::string::npos) << Assembly;

    // In-memory compilation by the library.
    TrelkModuleRef Compiled = trelk::wrap(Modules[1].release());
    trelk_SetTargetMachineForModule(Compiled, InMemory);
    // The module is bound to its machine and registered before a function is requested from it by
    // name.
    trelk_JITRegisterModule(Jit, Compiled);
    auto *Fn = reinterpret_cast<int (*)(int, int)>(
        trelk_JITCompileFunction(Jit, Compiled, "trelk_scale", nullptr));
    ASSERT_NE(Fn, nullptr);
    // 6 * 7 plus the round number, the same value that the linked program must print below.
    EXPECT_EQ(Fn(6, 7), 42 + Round);

    expectQuietSuccess(
        link("ld", executableArgs(C, Exe, {Main, Greeting, Object})));
    RunResult R = runProgram({}, Exe);
    EXPECT_EQ(R.Output, "library hello\nlibrary says: " +
                            std::to_string(42 + Round) + "\n");
    // main returns trelk_scale(2, 3), which is 6 plus the round number.
    EXPECT_EQ(R.ExitCode, 6 + Round);

    // A fatal error in the middle of the round: the call still has to return with its message, and
    // the next round repeats all the work after it.
    LinkOutcome Bad = link("ld", {"-o", path("bad"), Corrupt});
    EXPECT_TRUE(Bad.Failed);
    ASSERT_EQ(Bad.Messages.size(), 1u);
    EXPECT_TRUE(StringRef(Bad.Messages[0])
                    .starts_with("trelk-link-test: error: " + Corrupt + ": " +
                                 CorruptObjectError))
        << Bad.Messages[0];
    // The failed link must not leave an output behind.
    EXPECT_FALSE(sys::fs::exists(path("bad")));
    EXPECT_EQ(optionChanges(Options, optionOccurrences()), "");

    trelk_DestroyJIT(Jit);
    // A module has to go before the context it was parsed into, so this one is reset ahead of
    // trelk_DestroyContext. Modules[1] was released to the compiler above and is already null.
    Modules[0].reset();
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Own);
  }
}

// Each link, good or fatally failed, frees lld's linker context: left
// allocated, it would cost about 86 KB per link here, 8 KB after a fatal
// error. A fatal error still loses about 2 KB of lld's own locals, which
// crash recovery skips. One lld thread keeps the heap figures steady.
TEST_F(LinkTest, RepeatedLinksDoNotGrowTheHeap) {
  std::string Object = emit(ScaleIR, LinuxX64, "scale.o");
  std::string Corrupt = corruptObject(Object, "corrupt.o");
  std::string Library = path("libscale.so");
  struct Row {
    const char *Name;
    std::string Input;
    bool Failed;
    size_t BytesPerLink; // at most
  };
  // Each limit lies between the normal loss and the cost of a leaked linker context. Over 50 links
  // the good row may grow by 800 KB, where leaking would take about 4300 KB; the fatal row may
  // grow by 200 KB, against about 400 KB.
  const Row Rows[] = {
      {"good link", Object, false, 16 * 1024},
      {"fatal error", Corrupt, true, 4 * 1024},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto Link = [&] {
      // The result is checked on every link, so a row whose links stop behaving as expected cannot
      // pass on its heap figures alone.
      EXPECT_EQ(
          link("ld", {"--threads=1", "-shared", "-o", Library, R.Input}).Failed,
          R.Failed);
    };
    // A few links run before the first measurement, so that memory allocated once and then kept
    // does not count as growth.
    for (int I = 0; I < 5; ++I)
      Link();
    size_t Before = heapInUse();
    constexpr int Links = 50;
    for (int I = 0; I < Links; ++I)
      Link();
    size_t After = heapInUse();
    // The allowance is added to Before instead of subtracting the two figures, since an unsigned
    // difference would wrap if the heap had shrunk. The division in the message is evaluated only
    // on failure, when After is the larger.
    EXPECT_LT(After, Before + Links * R.BytesPerLink)
        << "grew by " << (After - Before) / Links << " bytes per link";
  }
}

} // namespace
