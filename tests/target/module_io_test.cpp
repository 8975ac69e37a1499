//===- module_io_test.cpp - Module reading, writing and printing ---------===//

#include "builder/c_api_wrapping.h"
#include "support/jit.h"
#include "target/90_target.h"
#include "target/91_module_io.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Bitcode/BitcodeWriter.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace llvm;
using namespace trelk;

namespace {

//===-- What the host receives --------------------------------------------===//

struct Event {
  bool Positioned;
  size_t Length;
  // Zero for sequential writes, which have no offset of their own.
  uint64_t Offset;
};

// Assembles the output as a host would; positioned writes may only replace
// bytes already received.
struct Received {
  std::string Bytes;
  std::vector<Event> Events;
  // Filled inside the callback, which has no way to report failure to the stream; the tests check
  // afterwards that it is empty.
  std::vector<std::string> Problems;

  static void write(void *UserData, const char *Bytes, size_t Length) {
    auto *R = static_cast<Received *>(UserData);
    // Sequential bytes go to the end, even after a positioned write, so patching earlier bytes
    // does not move the append position.
    R->Bytes.append(Bytes, Length);
    R->Events.push_back({false, Length, 0});
  }

  static void positionedWrite(void *UserData, const char *Bytes, size_t Length,
                              uint64_t Offset) {
    auto *R = static_cast<Received *>(UserData);
    R->Events.push_back({true, Length, Offset});
    // With 10 bytes received, 4 bytes at offset 8 would end at 12, so they are recorded as a
    // problem and Bytes stays as it is. The event was already added, so count(true) includes such
    // writes.
    if (Offset + Length > R->Bytes.size()) {
      R->Problems.push_back(std::to_string(Length) + " bytes at " +
                            std::to_string(Offset) + " with only " +
                            std::to_string(R->Bytes.size()) + " received");
      return;
    }
    // Replaces exactly as many bytes as it removes, which keeps the size and all later offsets
    // unchanged.
    R->Bytes.replace(Offset, Length, Bytes, Length);
  }

  unsigned count(bool Positioned) const {
    unsigned N = 0;
    for (const Event &E : Events)
      N += E.Positioned == Positioned;
    return N;
  }
};

// Keeps one entry per callback call, so the number of texts is also the number of messages. Each
// text is copied with its given length and needs no terminator.
struct Messages {
  std::vector<std::string> Texts;

  static void receive(void *UserData, const char *Text, size_t Length) {
    static_cast<Messages *>(UserData)->Texts.emplace_back(Text, Length);
  }
};

//===-- Reference tools ---------------------------------------------------===//

class TempFile {
public:
  // Creates the file at once, which reserves the name for a tool that writes to it later. The
  // check is an EXPECT because the ASSERT macros return and cannot be used in a constructor.
  explicit TempFile(StringRef Suffix) {
    std::error_code EC =
        sys::fs::createTemporaryFile("trelk-module-io", Suffix, Path);
    EXPECT_FALSE(EC) << EC.message();
  }
  ~TempFile() { sys::fs::remove(Path); }
  // A copy would share the path, and the first of the two to be destroyed would remove the file
  // under the other.
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  std::string path() const { return std::string(Path.str()); }

  // Replaces the whole content. The stream is closed when the function returns, so a program
  // started afterwards sees every byte.
  void write(StringRef Bytes) const {
    std::error_code EC;
    raw_fd_ostream OS(Path, EC);
    ASSERT_FALSE(EC) << EC.message();
    OS << Bytes;
  }

  // A file that cannot be opened reads as empty, so callers that depend on the content have to
  // check for an empty result themselves.
  std::string read() const {
    auto Buffer = MemoryBuffer::getFile(Path);
    if (!Buffer)
      return "";
    return std::string((*Buffer)->getBuffer());
  }

private:
  SmallString<128> Path;
};

// Without TRELK_TOOLS the test is marked as failed but goes on with a path such as "/llc".
std::string llvmTool(StringRef Name) {
  const char *Dir = std::getenv("TRELK_TOOLS");
  EXPECT_TRUE(Dir) << "TRELK_TOOLS is not set";
  return (Twine(Dir ? Dir : "") + "/" + Name).str();
}

// Runs a program; its exit code, with standard output and error captured.
int run(StringRef Program, ArrayRef<std::string> Arguments,
        std::string *Output = nullptr, std::string *Errors = nullptr) {
  // The first argument is the program itself, as in argv[0]. The elements refer to the caller's
  // strings and are not copies.
  std::vector<StringRef> Args{Program};
  Args.insert(Args.end(), Arguments.begin(), Arguments.end());
  TempFile Out(".out"), Err(".err");
  // Named strings, because the redirects below hold references that must stay valid until the
  // program has ended.
  std::string OutPath = Out.path(), ErrPath = Err.path();
  // In the order standard input, output, error. An empty optional leaves standard input as
  // inherited.
  std::optional<StringRef> Redirects[] = {std::nullopt, StringRef(OutPath),
                                          StringRef(ErrPath)};
  std::string Failure;
  int Code = sys::ExecuteAndWait(Program, Args, std::nullopt, Redirects, 0, 0,
                                 &Failure);
  // A negative code means that the program could not be started or did not end normally. Positive
  // exit codes are returned for the caller to judge, as optMessage() expects a failure.
  EXPECT_GE(Code, 0) << Program.str() << ": " << Failure;
  // The captured text must be read here, since both temporary files are removed on return.
  if (Output)
    *Output = Out.read();
  if (Errors)
    *Errors = Err.read();
  return Code;
}

std::string nodePath() {
  auto Node = sys::findProgramByName("node");
  return Node ? *Node : "";
}

//===-- Modules -----------------------------------------------------------===//

// Target-independent code with calls, a jump table, a loop, floating point,
// globals and atomics.
constexpr const char *CodegenIR = R"(
@table = internal constant [6 x i32] [i32 3, i32 5, i32 7, i32 11, i32 13, i32 17]
@counter = global i32 0
@message = private unnamed_addr constant [6 x i8] c"hello\00"

define i32 @pick(i32 %k) {
entry:
  switch i32 %k, label %other [
    i32 0, label %a
    i32 1, label %b
    i32 2, label %c
    i32 3, label %d
    i32 4, label %e
    i32 5, label %f
  ]
a:
  ret i32 10
b:
  ret i32 21
c:
  ret i32 32
d:
  ret i32 43
e:
  ret i32 54
f:
  ret i32 65
other:
  ret i32 -1
}

define i32 @sum_table(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %acc = phi i32 [ 0, %entry ], [ %acc.next, %loop ]
  %slot = getelementptr [6 x i32], ptr @table, i32 0, i32 %i
  %v = load i32, ptr %slot
  %p = call i32 @pick(i32 %i)
  %t = mul i32 %v, %p
  %acc.next = add i32 %acc, %t
  %next = add i32 %i, 1
  %done = icmp sge i32 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i32 %acc.next
}

define double @poly(double %x) {
  %x2 = fmul double %x, %x
  %a = fmul double %x2, 3.5
  %b = fmul double %x, -2.25
  %c = fadd double %a, %b
  %d = fadd double %c, 1.0
  ret double %d
}

define i32 @bump(i32 %by) {
  %old = atomicrmw add ptr @counter, i32 %by seq_cst
  %new = add i32 %old, %by
  ret i32 %new
}

define ptr @greeting() {
  ret ptr @message
}

define i32 @mix(i32 %a, i32 %b) {
  %q = udiv i32 %a, 7
  %s = shl i32 %b, 3
  %x = xor i32 %q, %s
  %c = icmp ugt i32 %x, 1000
  %r = select i1 %c, i32 %x, i32 %b
  ret i32 %r
}
)";

// Many small functions: an object well above 16 KiB.
std::string manyFunctionsIR(unsigned Count) {
  std::string IR;
  raw_string_ostream OS(IR);
  // The end of the call chain: every later function calls the one before it, and f0 calls nothing.
  OS << "define i32 @f0(i32 %x) {\n  ret i32 %x\n}\n";
  // The constants depend on I, so the bodies differ. f2, for example, multiplies by 17, applies
  // xor with 2 and calls f1.
  for (unsigned I = 1; I < Count; ++I)
    OS << "define i32 @f" << I << "(i32 %x) {\n"
       << "  %a = mul i32 %x, " << I * 7 + 3 << "\n"
       << "  %b = xor i32 %a, " << I << "\n"
       << "  %c = call i32 @f" << I - 1 << "(i32 %b)\n"
       << "  %d = add i32 %c, %a\n"
       << "  ret i32 %d\n}\n";
  return IR;
}

// Gives null and a test failure when the text does not parse. A parsed module is also verified, so
// a mistake in the test's IR shows up here and not as an odd difference in later output.
std::unique_ptr<Module> parse(StringRef IR, LLVMContext &Context) {
  SMDiagnostic Error;
  auto M = parseAssemblyString(IR, Error, Context);
  EXPECT_TRUE(M) << Error.getMessage().str();
  if (M) {
    EXPECT_EQ(test::verify(*M), "");
  }
  return M;
}

// Uses LLVM's own printer, which makes it the reference for what the library writes and reads
// back.
std::string printed(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  return Text;
}

// The printed module without its first line, the module identifier.
std::string withoutModuleID(StringRef Text) {
  // The identifier depends on where a module was read from, so it differs between copies that are
  // otherwise equal. Text without a newline gives an empty string.
  return Text.split('\n').second.str();
}

// Writes with LLVM's writer and not with trelk_WriteModule, so the input for llc does not depend
// on the library's bitcode output. The returned path is valid as long as File lives.
std::string bitcodeFile(const Module &M, const TempFile &File) {
  std::string Bitcode;
  raw_string_ostream OS(Bitcode);
  // The order of use lists can influence code generation; keeping it lets llc start from the same
  // state as the module in memory.
  WriteBitcodeToFile(M, OS, /*ShouldPreserveUseListOrder=*/true);
  OS.flush();
  File.write(Bitcode);
  return File.path();
}

// Gives each test a context of its own. Modules parsed into context() must be gone before
// TearDown(), which holds when they are locals of the test body.
class ModuleIOTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }
  LLVMContext &context() { return *unwrap(Context); }

  TrelkContextRef Context = nullptr;
};

//===-- Streams -----------------------------------------------------------===//

TEST_F(ModuleIOTest, PositionedWriteFlushesFirstAndKeepsThePosition) {
  // Declared outside the block so that it outlives the stream, which holds a pointer to it.
  Received R;
  {
    trelk_raw_callback_pwrite_stream OS(Received::write,
                                        Received::positionedWrite, &R);
    EXPECT_EQ(OS.GetBufferSize(), 16384u);
    OS << "0123456789";
    EXPECT_TRUE(R.Events.empty()); // still buffered
    EXPECT_EQ(OS.tell(), 10u);
    // Expected to send two events: the 10 buffered bytes, then "AB" at offset 3. In the other
    // order the positioned write would hit bytes the host does not have yet.
    OS.pwrite("AB", 2, 3);
    ASSERT_EQ(R.Events.size(), 2u);
    EXPECT_FALSE(R.Events[0].Positioned);
    EXPECT_EQ(R.Events[0].Length, 10u);
    EXPECT_TRUE(R.Events[1].Positioned);
    EXPECT_EQ(R.Events[1].Offset, 3u);
    // The positioned write replaced existing bytes, so the end of the output is still at 10 and
    // "xyz" follows there.
    EXPECT_EQ(OS.tell(), 10u);
    OS << "xyz";
    EXPECT_EQ(OS.tell(), 13u);
    OS.flush();
    OS << "unflushed";
  }
  // The destructor sends nothing.
  EXPECT_EQ(R.Bytes, "012AB56789xyz");
  // The two sequential writes are the 10 digits and "xyz"; "unflushed" is still in the buffer when
  // the stream is destroyed.
  EXPECT_EQ(R.count(false), 2u);
  EXPECT_TRUE(R.Problems.empty());
}

TEST_F(ModuleIOTest, SequentialStreamsAppendInOrder) {
  Received Plain, Assembly;
  trelk_raw_callback_stream OS(Received::write, &Plain);
  trelk_raw_pcallback_stream PS(Received::write, &Assembly);
  OS << "first " << 42;
  PS << "first ";
  PS.flush();
  PS.pwrite("42", 2, 0); // appended: the offset is ignored
  PS << " last";
  // The position includes buffered bytes: "first 42" has 8. For the other stream, 6 bytes, the 2
  // from pwrite and the 5 of " last" make 13.
  EXPECT_EQ(OS.tell(), 8u);
  EXPECT_EQ(PS.tell(), 13u);
  OS.flush();
  PS.flush();
  EXPECT_EQ(Plain.Bytes, "first 42");
  EXPECT_EQ(Assembly.Bytes, "first 42 last");
  EXPECT_EQ(Assembly.count(true), 0u);
  // Flushing hands over bytes that were already counted, so neither position may change.
  EXPECT_EQ(OS.tell(), 8u);
  EXPECT_EQ(PS.tell(), 13u);
}

//===-- Objects and assembly against llc ----------------------------------===//

struct TargetRow {
  const char *Name;
  int32_t Platform;
  uint32_t Processor;
  int32_t ObjectFormat;
  int32_t OptimizationLevel;
  const char *CommentMark; // of the assembly syntax
};

const TargetRow Targets[] = {
    {"x86_64_O0", 2, 4, 0, 0, "#"},
    {"x86_64_avx2_O2", 2, 6, 0, 2, "#"},
    {"aarch64_O1", 13, 9, 0, 1, "//"},
    {"aarch64_halffp_O3", 13, 11, 0, 3, "//"},
    {"wasm32_O0", 7, 7, 3, 0, "#"},
    {"wasm32_O2", 7, 7, 3, 2, "#"},
};

// Found by the test framework through the argument's type; failures then show the row's name
// instead of its raw bytes.
void PrintTo(const TargetRow &Row, std::ostream *OS) { *OS << Row.Name; }

// Runs each test once per row, with a target machine made from that row. The machine is created
// after the context and destroyed before it.
class TargetOutputTest : public ModuleIOTest,
                         public testing::WithParamInterface<TargetRow> {
protected:
  void SetUp() override {
    ModuleIOTest::SetUp();
    const TargetRow &Row = GetParam();
    TM = trelk_CreateTargetMachine(Row.Platform, "", Row.Processor, false,
                                   Row.ObjectFormat, 0, Row.OptimizationLevel,
                                   0, 0, false);
  }
  void TearDown() override {
    trelk_DestroyTargetMachine(TM);
    ModuleIOTest::TearDown();
  }

  // What llc writes for the bitcode with the record's settings.
  std::string llc(const std::string &BitcodePath, StringRef FileType,
                  std::vector<std::string> Extra = {}) {
    // The triple and features come from the record's own machine, so the comparison checks the
    // output under these settings and not the choice of the settings.
    const llvm::TargetMachine &Machine = *TM->TargetMachine;
    int32_t Level = GetParam().OptimizationLevel;
    TempFile Out(".out");
    std::vector<std::string> Args = {
        "-filetype=" + FileType.str(),
        "-relocation-model=pic",
        "-mtriple=" + Machine.getTargetTriple().str(),
        "-mattr=" + Machine.getTargetFeatureString().str(),
        Level == 2   ? "-O2"
        : Level == 3 ? "-O3"
                     : "-O0",
        "-o",
        Out.path(),
        BitcodePath};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    std::string Errors;
    // A failing llc marks the test as failed with its error text, and the function still returns
    // whatever the output file holds.
    EXPECT_EQ(run(llvmTool("llc"), Args, nullptr, &Errors), 0) << Errors;
    return Out.read();
  }

  std::vector<std::string> assemblySyntax() const {
    // The library's own setting, made when the first context is created.
    if (TM->TargetMachine->getTargetTriple().isX86())
      return {"-x86-asm-syntax=intel"};
    return {};
  }

  // Writes the object through the callbacks and compares it with llc's.
  Received checkObject(StringRef IR) {
    auto M = parse(IR, context());
    TempFile Bitcode(".bc");
    // Must come before the object is written: code generation changes the module, and llc needs
    // the state from before it.
    std::string Path = bitcodeFile(*M, Bitcode);
    Received R;
    trelk_WriteModuleObjectToMemory(TM, trelk::wrap(M.get()), &R,
                                    Received::write, Received::positionedWrite);
    // The parsed IR names no target, so the triple and data layout seen here were put into the
    // module by the call above.
    EXPECT_EQ(M->getTargetTriple(), TM->TargetMachine->getTargetTriple());
    EXPECT_EQ(M->getDataLayoutStr(),
              TM->TargetMachine->createDataLayout().getStringRepresentation());
    // The message after << is evaluated just on failure, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(R.Problems.empty()) << R.Problems.front();
    std::string Expected = llc(Path, "obj");
    // Without this check, two empty outputs would count as a match.
    EXPECT_FALSE(Expected.empty());
    // Compared as a bool so that a mismatch reports the two sizes instead of dumping binary data.
    EXPECT_TRUE(R.Bytes == Expected)
        << R.Bytes.size() << " bytes, llc wrote " << Expected.size();
    return R;
  }

  // Runs code generation on M and thereby changes it, so a module should be passed here once.
  std::string assembly(Module &M, bool Verbose) {
    Received R;
    trelk_PrintModuleAssembly(TM, Verbose, trelk::wrap(&M), &R,
                              Received::write);
    EXPECT_EQ(R.count(true), 0u);
    return R.Bytes;
  }

  trelk_TargetMachine *TM = nullptr;
};

TEST_P(TargetOutputTest, ObjectMatchesLlc) { checkObject(CodegenIR); }

TEST_P(TargetOutputTest, LargeObjectArrivesInBufferedPieces) {
  Received R = checkObject(manyFunctionsIR(1200));
  // Makes sure that the object spans more than two full buffers, 32768 bytes; a smaller one would
  // prove little about the pieces.
  ASSERT_GT(R.Bytes.size(), 2u * 16384u);
  EXPECT_GE(R.count(false), 3u);
  EXPECT_GE(R.count(true), 1u);
  // The 16 KiB buffer: only a flush before a positioned write, or the last
  // one, sends a piece that is not a whole number of buffers.
  for (size_t I = 0; I + 1 < R.Events.size(); ++I)
    if (!R.Events[I].Positioned && !R.Events[I + 1].Positioned) {
      // A piece of 32768 or 16384 bytes passes. One of 5000 passes when a positioned write follows
      // it, but not when another sequential write does. The loops test I + 1 < size() because
      // size() - 1 would wrap around for an empty list.
      EXPECT_EQ(R.Events[I].Length % 16384, 0u) << "write " << I;
    }
  if (TM->TargetMachine->getTargetTriple().isWasm()) {
    // Section sizes are patched as each section ends.
    bool Interleaved = false;
    // Looks for a positioned write with a sequential one right behind it, which shows that output
    // continued at the end after a patch.
    for (size_t I = 0; I + 1 < R.Events.size(); ++I)
      Interleaved |= R.Events[I].Positioned && !R.Events[I + 1].Positioned;
    EXPECT_TRUE(Interleaved);
  }
}

TEST_P(TargetOutputTest, AssemblyMatchesLlcVerboseThenPlain) {
  auto M = parse(CodegenIR, context());
  // Done before the bitcode is written, so that whatever it sets in the module is also in the file
  // that llc reads.
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
  TempFile Bitcode(".bc");
  std::string Path = bitcodeFile(*M, Bitcode);
  // Plain is copied while Verbose holds nothing but the syntax option, so the two lists end up
  // differing in the asm-verbose setting alone.
  std::vector<std::string> Verbose = assemblySyntax(), Plain = Verbose;
  Verbose.push_back("-asm-verbose=true");
  Plain.push_back("-asm-verbose=false");

  // Code generation changes the module: each output gets a fresh copy.
  std::string VerboseText = assembly(*M, true);
  EXPECT_EQ(VerboseText, llc(Path, "asm", Verbose));
  // Gets the same preparation as the first copy. The bitcode file can serve both llc runs because
  // it was written before any code was generated.
  auto Again = parse(CodegenIR, context());
  trelk_SetTargetMachineForModule(trelk::wrap(Again.get()), TM);
  std::string PlainText = assembly(*Again, false);
  EXPECT_EQ(PlainText, llc(Path, "asm", Plain));

  // For the x86 rows this is "# -- End function", a comment that belongs to verbose output.
  // Finding it in one text and not in the other shows that the flag takes effect in both
  // directions.
  std::string EndComment =
      std::string(GetParam().CommentMark) + " -- End function";
  EXPECT_NE(VerboseText.find(EndComment), std::string::npos);
  EXPECT_EQ(PlainText.find(EndComment), std::string::npos);
  EXPECT_LT(PlainText.size(), VerboseText.size());
}

// The row name becomes the last part of the test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, TargetOutputTest, testing::ValuesIn(Targets),
                         [](const testing::TestParamInfo<TargetRow> &Info) {
                           return std::string(Info.param.Name);
                         });

// A relocatable wasm object is a well-formed module by itself (its linking
// data lives in custom sections), so the engine validates the object as
// written; linked by wasm-ld it also runs, and agrees with the host JIT.
TEST_F(ModuleIOTest, WasmObjectValidatesAndRunsInNode) {
  // A missing node makes the test fail instead of being skipped.
  std::string Node = nodePath();
  ASSERT_FALSE(Node.empty()) << "node is not installed";
  // The same arguments as the row wasm32_O2.
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(7, "", 7, false, 3, 0, 2, 0, 0, false);
  auto M = parse(CodegenIR, context());
  test::TestJit Jit;
  // The JIT gets the module while it is still independent of any target; writing the object
  // afterwards sets the wasm target and changes the code.
  Jit.add(*M);
  Received R;
  trelk_WriteModuleObjectToMemory(TM, trelk::wrap(M.get()), &R, Received::write,
                                  Received::positionedWrite);
  // The object is already complete in R, so the machine is no longer needed.
  trelk_DestroyTargetMachine(TM);
  EXPECT_TRUE(R.Problems.empty()) << R.Problems.front();

  TempFile Object(".o"), Linked(".wasm");
  Object.write(R.Bytes);
  std::string Errors;
  // The module has no entry function, hence --no-entry. Its functions are not marked for export,
  // so --export-all is what makes them visible to the script.
  ASSERT_EQ(
      run(llvmTool("wasm-ld"),
          {"--no-entry", "--export-all", "-o", Linked.path(), Object.path()},
          nullptr, &Errors),
      0)
      << Errors;

  // With -e, process.argv[1] is the first argument after the script, here the object, and argv[2]
  // is the linked module. The instance is created without imports, so linking must leave none
  // open.
  std::string Script =
      "const fs = require('fs');"
      "const object = fs.readFileSync(process.argv[1]);"
      "const linked = fs.readFileSync(process.argv[2]);"
      "console.log(WebAssembly.validate(object), WebAssembly.validate(linked));"
      "const e = new WebAssembly.Instance(new WebAssembly.Module(linked))"
      ".exports;"
      "console.log(e.sum_table(6), e.poly(1.5), e.mix(123456, 77),"
      " e.bump(5), e.bump(6));";
  std::string Output;
  ASSERT_EQ(
      run(Node, {"-e", Script, Object.path(), Linked.path()}, &Output, &Errors),
      0)
      << Errors;

  auto *SumTable = Jit.function<int32_t(int32_t)>("sum_table");
  auto *Poly = Jit.function<double(double)>("poly");
  auto *Mix = Jit.function<int32_t(int32_t, int32_t)>("mix");
  auto *Bump = Jit.function<int32_t(int32_t)>("bump");
  ASSERT_TRUE(SumTable && Poly && Mix && Bump);
  // The second line works out as "2639 5.5 18060 5 11". For mix, 123456 / 7 is 17636 and 77 << 3
  // is 616; their xor is 18060, which is above 1000 and so is returned. bump gives 5 and then 11,
  // because the JIT and the wasm instance each have their own counter starting at 0.
  std::string Expected;
  raw_string_ostream OS(Expected);
  // Left to right, as the script calls them.
  OS << "true true\n"
     << SumTable(6) << " " << format("%g", Poly(1.5)) << " " << Mix(123456, 77)
     << " " << Bump(5) << " " << Bump(6) << "\n";
  EXPECT_EQ(Output, Expected);
}

//===-- Reading -----------------------------------------------------------===//

constexpr const char *RoundTripIR = R"(
source_filename = "round_trip.c"

%pair = type { i32, double }

@g = internal global %pair { i32 7, double 2.5 }, align 16
@alias = alias i32, ptr @g

declare i32 @external(ptr noundef) #1

define i32 @f(i32 %a, ptr nocapture readonly %p) #0 !dbg !5 {
entry:
  %v = load i32, ptr %p, align 4, !tbaa !10
  %s = add nsw i32 %v, %a, !dbg !9
  %c = call i32 @external(ptr @g)
  %r = mul i32 %s, %c
  ret i32 %r
}

attributes #0 = { nounwind "frame-pointer"="all" }
attributes #1 = { nounwind }

!llvm.module.flags = !{!0, !1}
!llvm.dbg.cu = !{!2}
!0 = !{i32 2, !"Debug Info Version", i32 3}
!1 = !{i32 1, !"movra.trelk.target.meta", i32 4}
!2 = distinct !DICompileUnit(language: DW_LANG_C99, file: !3, producer: "trelk", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug)
!3 = !DIFile(filename: "round_trip.c", directory: "/src")
!4 = !DISubroutineType(types: !{})
!5 = distinct !DISubprogram(name: "f", scope: !3, file: !3, line: 3, type: !4, scopeLine: 3, spFlags: DISPFlagDefinition, unit: !2)
!9 = !DILocation(line: 4, column: 7, scope: !5)
!10 = !{!11, !11, i64 0}
!11 = !{!"int", !12, i64 0}
!12 = !{!"omnipotent char", !13, i64 0}
!13 = !{!"Simple C TBAA"}
)";

// Goes through the library's writer, unlike bitcodeFile(), so this is output under test.
std::string writtenBitcode(Module &M) {
  Received R;
  trelk_WriteModule(trelk::wrap(&M), &R, Received::write);
  return R.Bytes;
}

std::string writtenIR(Module &M) {
  Received R;
  trelk_PrintModule(trelk::wrap(&M), &R, Received::write);
  return R.Bytes;
}

TEST_F(ModuleIOTest, BitcodeAndTextRoundTrip) {
  auto M = parse(RoundTripIR, context());
  // Printed before the library touches the module, so a writer that changed it would be noticed.
  std::string Original = printed(*M);

  std::string IR = writtenIR(*M);
  // Compared in full, including the identifier line, since the text comes from the same module
  // object.
  EXPECT_EQ(IR, Original);
  std::string Bitcode = writtenBitcode(*M);
  // LLVM's own disassembler reads the same module from the bitcode.
  TempFile File(".bc");
  File.write(Bitcode);
  std::string Disassembled, Errors;
  ASSERT_EQ(run(llvmTool("llvm-dis"), {"-o", "-", File.path()}, &Disassembled,
                &Errors),
            0)
      << Errors;
  EXPECT_EQ(withoutModuleID(Disassembled), withoutModuleID(Original));

  for (const std::string *Input : {&Bitcode, &IR}) {
    // A context of its own: named types already there would rename the
    // copy's.
    TrelkContextRef ReadContext = trelk_CreateContext();
    Messages Got;
    TrelkModuleRef Read = trelk_ReadModule(
        ReadContext, Input->data(), Input->size(), &Got, Messages::receive);
    ASSERT_TRUE(Read);
    // The module declares debug information version 3, which the reader accepts, so not even a
    // warning is expected.
    EXPECT_TRUE(Got.Texts.empty());
    std::string Text = printed(*unwrap(Read));
    // Input from memory has no file name; the library gives every module it reads this fixed
    // identifier.
    EXPECT_EQ(Text.substr(0, Text.find('\n')),
              "; ModuleID = 'load_module_from_memory'");
    EXPECT_EQ(withoutModuleID(Text), withoutModuleID(Original));
    EXPECT_EQ(&unwrap(Read)->getContext(), unwrap(ReadContext));
    EXPECT_EQ(test::verify(*unwrap(Read)), "");
    // The module has to go before the context that owns its types and constants.
    trelk_DestroyModule(Read);
    trelk_DestroyContext(ReadContext);
  }
}

// The message of the error that opt, which reads either form through the
// same parser, reports for the input.
std::string optMessage(StringRef Input) {
  TempFile File(".in");
  File.write(Input);
  std::string Errors;
  EXPECT_NE(
      run(llvmTool("opt"), {"-o", "/dev/null", File.path()}, nullptr, &Errors),
      0);
  StringRef Line = StringRef(Errors).split('\n').first;
  size_t At = Line.find("error: ");
  EXPECT_NE(At, StringRef::npos) << Errors;
  return Line.substr(At + strlen("error: ")).str();
}

// Uses a context of its own, which may disappear on return because nothing but bytes leaves the
// function. The first half still begins with the bitcode magic, so it reaches the bitcode reader
// and fails there.
std::string truncatedBitcode() {
  LLVMContext Scratch;
  auto M = parse(CodegenIR, Scratch);
  std::string Bitcode = writtenBitcode(*M);
  return Bitcode.substr(0, Bitcode.size() / 2);
}

TEST_F(ModuleIOTest, UnreadableInputGivesNullAndTheBareMessage) {
  struct Case {
    const char *Name;
    std::string Input;
  };
  // The first four are textual errors from the parser, the last two errors from the bitcode
  // reader. All share one context, so a failed read must leave it usable for the next.
  const Case Cases[] = {
      {"type error", "define void @f() {\n  ret i32 0\n}\n"},
      {"not IR at all", "this is not a module"},
      {"undefined value",
       "define i32 @f() {\n  %a = add i32 %missing, 1\n  ret i32 %a\n}\n"},
      {"empty body", "define i32 @f() {\n}\n"},
      {"truncated bitcode", truncatedBitcode()},
      {"bitcode magic alone", std::string("BC\xC0\xDE", 4)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Messages Got;
    // Captured to show that the error goes to the callback and is not printed as well.
    testing::internal::CaptureStderr();
    TrelkModuleRef M = trelk_ReadModule(Context, C.Input.data(), C.Input.size(),
                                        &Got, Messages::receive);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(M);
    // Fatal on mismatch, because the lines below access the first text.
    ASSERT_EQ(Got.Texts.size(), 1u);
    EXPECT_EQ(Got.Texts[0], optMessage(C.Input));
    EXPECT_EQ(Got.Texts[0].find("load_module_from_memory"), std::string::npos);
  }
}

// The host's bytes need no terminator: text that ends right before an
// unmapped page is read without touching the page.
TEST_F(ModuleIOTest, TextEndingAtAPageBoundaryIsRead) {
  const size_t Page = sysconf(_SC_PAGESIZE);
  // Two adjacent pages: the first holds the text at its very end, and the second loses all access
  // rights below, so touching it ends the process.
  auto *Pages = static_cast<char *>(mmap(nullptr, 2 * Page,
                                         PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(Pages, MAP_FAILED);
  ASSERT_EQ(mprotect(Pages + Page, Page, PROT_NONE), 0);
  const std::string Text = "define i32 @f() {\n  ret i32 7\n}";
  // The text is 31 bytes long, so with a page of 4096 bytes it starts at offset 4065 and its last
  // byte is at 4095. No terminator is copied, and looking for one in place would fault.
  char *Start = Pages + Page - Text.size();
  std::memcpy(Start, Text.data(), Text.size());
  Messages Got;
  TrelkModuleRef M =
      trelk_ReadModule(Context, Start, Text.size(), &Got, Messages::receive);
  EXPECT_TRUE(M);
  EXPECT_TRUE(Got.Texts.empty());
  if (M) {
    EXPECT_NE(trelk::unwrap(M)->getFunction("f"), nullptr);
    trelk_DestroyModule(M);
  }
  munmap(Pages, 2 * Page);
}

TEST_F(ModuleIOTest, DiagnosticsWhileReadingGoToTheCallback) {
  // An outdated debug-information version: the reader drops the debug
  // information and warns.
  const std::string IR = R"(
define void @f() !dbg !3 {
  ret void
}
!llvm.module.flags = !{!0}
!llvm.dbg.cu = !{!1}
!0 = !{i32 2, !"Debug Info Version", i32 1}
!1 = distinct !DICompileUnit(language: DW_LANG_C99, file: !2, emissionKind: FullDebug)
!2 = !DIFile(filename: "a.c", directory: "/")
!3 = distinct !DISubprogram(name: "f", scope: !2, file: !2, spFlags: DISPFlagDefinition, unit: !1)
)";
  Messages Got;
  testing::internal::CaptureStderr();
  TrelkModuleRef M =
      trelk_ReadModule(Context, IR.data(), IR.size(), &Got, Messages::receive);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(M);
  // Exactly one text, without a "warning: " prefix. The identifier appears in it because it is
  // part of the warning itself.
  EXPECT_EQ(Got.Texts, std::vector<std::string>{
                           "ignoring debug info with an invalid version (1) in "
                           "load_module_from_memory"});
  // The module is accepted, but its compile units are gone, which confirms that the debug
  // information was dropped.
  EXPECT_FALSE(unwrap(M)->getNamedMetadata("llvm.dbg.cu"));
  trelk_DestroyModule(M);
}

// Counts its calls through the user data, so the test can tell whether it was ever reached.
void oldHandler(const DiagnosticInfo *, void *UserData) {
  ++*static_cast<int *>(UserData);
}

TEST_F(ModuleIOTest, LaterDiagnosticsGoToStandardErrorAndCompilationGoesOn) {
  int OldHandlerCalls = 0;
  // Installed before the first read to find out whether a handler set earlier comes back
  // afterwards; the final check expects that it does not.
  context().setDiagnosticHandlerCallBack(oldHandler, &OldHandlerCalls);
  const std::string Bad = "define void @f() {\n  ret i32 0\n}\n";
  const std::string Good = "define void @g() {\n  ret void\n}\n";
  // Both outcomes are tried, because the handler has to be replaced after a failed read as well as
  // after a successful one.
  for (const std::string *Input : {&Bad, &Good}) {
    Messages Got;
    TrelkModuleRef M = trelk_ReadModule(Context, Input->data(), Input->size(),
                                        &Got, Messages::receive);
    EXPECT_EQ(bool(M), Input == &Good);
    // Taken after the read, so messages from the read itself do not matter to the later
    // comparison.
    size_t Seen = Got.Texts.size();

    testing::internal::CaptureStderr();
    // Without a handler, LLVM prints an error and then exits the process, so the library must have
    // left one in place for the test to get past this line.
    context().diagnose(DiagnosticInfoGeneric("after the read", DS_Error));
    context().diagnose(DiagnosticInfoGeneric("a warning", DS_Warning));
    context().diagnose(DiagnosticInfoGeneric("a note", DS_Note));
    // Still running: an error did not end the process.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: after the read\nwarning: a warning\nnote: a note\n");
    // Got lives for one round of the loop, so a context that still pointed to it after the read
    // would write to a dead object in the next one.
    EXPECT_EQ(Got.Texts.size(), Seen);
    if (M)
      trelk_DestroyModule(M);
  }
  EXPECT_EQ(OldHandlerCalls, 0);
}

} // namespace
