//===- sse_handlers_test.cpp - x86 SSE rows against the instructions -----===//
//
// Every SSE row, for each operand type it serves and every immediate it
// takes, is built through the interface, compiled in memory for avx2 (without
// optimisation and at level 2) and run beside clang-22's <immintrin.h> on the
// same inputs; the outputs agree bit for bit, except that NaN results of the
// arithmetic need only be NaN. A sample of the rows built for armv8a and
// wasm32 and run under qemu and Node.js gives the x86 results.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/by_name.h"
#include "sse_cases.h"
#include "support/cross.h"
#include "support/jit.h"
#include "support/programs.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Support/FileSystem.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <map>
#include <set>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using CaseFunction = void(const unsigned char *, unsigned char *);

// Cases are dealt out by index modulo this number, and the same number bounds the parameter ranges
// of the suites below, so a case runs in exactly one instance: case 19 runs in instance 3, as 19 %
// 8 is 3.
constexpr unsigned Chunks = 8;

/// The functions of the cases that \p Pick selects, one per immediate.
std::vector<SseFunction> functionsOf(
    function_ref<bool(size_t Index)> Pick,
    function_ref<bool(size_t Position, size_t Count)> PickImmediate =
        [](size_t, size_t) { return true; },
    const std::vector<SseCase> &Cases = sseCases(),
    const char *Prefix = "sse_") {
  // The results hold pointers into Cases, so a list passed in must outlive them and must not be
  // resized while they are in use.
  std::vector<SseFunction> Functions;
  for (size_t I = 0; I < Cases.size(); ++I) {
    if (!Pick(I))
      continue;
    const std::vector<int32_t> &Imms = Cases[I].Immediates;
    for (size_t K = 0; K < Imms.size(); ++K)
      if (PickImmediate(K, Imms.size()))
        Functions.push_back(
            {&Cases[I], Imms[K],
             Prefix + std::to_string(I) + "_" + std::to_string(K)});
  }
  return Functions;
}

/// Inputs per case, made once.
const std::vector<std::vector<unsigned char>> &inputsOf(const SseCase &C) {
  // The key is the address of the case, so two equal cases at different addresses have separate
  // entries. Map nodes do not move, which keeps returned references valid when later cases are
  // added.
  static std::map<const SseCase *, std::vector<std::vector<unsigned char>>>
      Inputs;
  // With the key alone, try_emplace inserts an empty vector and says whether it was new, so
  // sseInputs runs once for a case and both sides of a comparison read the same bytes.
  auto [It, New] = Inputs.try_emplace(&C);
  if (New)
    It->second = sseInputs(C);
  return It->second;
}

/// Runs one function on one input set; the 64 output bytes.
std::vector<unsigned char> runOn(CaseFunction *F,
                                 const std::vector<unsigned char> &Input) {
  // An alignment of 64 satisfies aligned vector accesses of up to 64 bytes at the start of either
  // buffer.
  alignas(64) unsigned char In[InputBytes], Out[OutputBytes];
  // InputBytes bytes are read whatever the size of the vector, so Input must hold at least that
  // many.
  std::memcpy(In, Input.data(), InputBytes);
  // Filling the output first gives the bytes that a function leaves alone a known value, equal on
  // both sides, instead of stack contents that differ from run to run.
  std::memset(Out, Untouched, OutputBytes);
  F(In, Out);
  return std::vector<unsigned char>(Out, Out + OutputBytes);
}

// Builds the prefix of a failure message. Operands are each followed by a space, so two f32x4
// operands read "row(f32x4 f32x4 ) imm 3 input set 2: ".
std::string describe(const SseFunction &F, unsigned Set) {
  std::string S = std::string(F.Case->Row) + "(";
  for (const char *T : F.Case->Operands)
    S += std::string(T) + " ";
  return S + ") imm " + std::to_string(F.Immediate) + " input set " +
         std::to_string(Set) + ": ";
}

// Owns a temporary directory and the reference library built in it. A test first picks its
// functions, then calls loadReferences with them, and only then looks anything up through
// reference().
class SseHandlersTest : public testing::Test {
protected:
  void SetUp() override {
    // The call returns an error code, which converts to true on failure; hence the negated
    // assertion.
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-sse", Dir));
  }
  void TearDown() override {
    // Reference is still null when a test skipped itself or never needed the library. The library
    // is unloaded before the directory that holds its file is removed.
    if (Reference)
      dlclose(Reference);
    sys::fs::remove_directories(Dir);
  }

  std::string path(StringRef Name) const { return (Dir + "/" + Name).str(); }

  /// Compiles the references with clang-22 into a library and loads it.
  void loadReferences(const std::vector<SseFunction> &Functions) {
    std::string Src = path("reference.c"), Lib = path("reference.so");
    writeFile(Src, sseReferenceSource(Functions));
    // The error limit of 0 makes clang report all errors in the generated source, so one failing
    // run names all the intrinsics it rejects.
    RunResult R = run({toolPath("clang"), "-O0", "-mavx2", "-mfma", "-mf16c", "-mbmi", "-mbmi2",
                       "-shared", "-fPIC", "-ferror-limit=0", Src, "-o", Lib},
                      Dir);
    // A failed assertion in a helper leaves the helper but not the test that called it. Callers
    // therefore check Reference themselves before going on.
    ASSERT_EQ(R.ExitCode, 0) << R.Output;
    // RTLD_NOW resolves symbols here, so a missing one fails at the load and not in the middle of
    // a comparison. RTLD_LOCAL keeps the names out of the global scope, since the functions
    // compiled in memory carry the same ones.
    Reference = dlopen(Lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(Reference, nullptr) << dlerror();
  }

  void expectReferenceResults(const std::vector<SseFunction> &Functions,
                              int Level, bool Constrained);

  // Gives null for a name the library does not export. The library must have been loaded first.
  CaseFunction *reference(const SseFunction &F) {
    return reinterpret_cast<CaseFunction *>(dlsym(Reference, F.Name.c_str()));
  }

  SmallString<128> Dir;
  void *Reference = nullptr;
};

// The parameter is the remainder that selects this instance's share of sseCases().
class SseExecutionTest : public SseHandlersTest,
                         public testing::WithParamInterface<unsigned> {};

/// Runs the functions compiled in memory for avx2 at \p Level and their
/// references on each case's inputs; every difference is a test failure.
void SseHandlersTest::expectReferenceResults(
    const std::vector<SseFunction> &Functions, int Level, bool Constrained) {
  SCOPED_TRACE("level " + std::to_string(Level) +
               (Constrained ? ", constrained" : ""));
  // Every call has a context, module and JIT of its own, so nothing compiled at one level is
  // reused at the next. Level goes both to the target machine and to buildModule.
  TrelkContextRef Context = trelk_CreateContext();
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(2, "", 6, true, 0, 0, Level, 0, 0, false);
  TrelkModuleRef M = buildModule(Context, TM, Functions, Level, Constrained);
  TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
  trelk_JITRegisterModule(Jit, M);
  unsigned Failures = 0;
  for (const SseFunction &F : Functions) {
    auto *Lib = reinterpret_cast<CaseFunction *>(
        trelk_JITCompileFunction(Jit, M, F.Name.c_str(), nullptr));
    CaseFunction *Ref = reference(F);
    // A missing function on either side ends this run at once, since calling through the null
    // pointer would take the whole test program down.
    ASSERT_NE(Lib, nullptr) << F.Name;
    ASSERT_NE(Ref, nullptr) << F.Name;
    const auto &Inputs = inputsOf(*F.Case);
    for (unsigned S = 0; S < Inputs.size(); ++S) {
      std::vector<unsigned char> X = runOn(Lib, Inputs[S]);
      std::vector<unsigned char> Y = runOn(Ref, Inputs[S]);
      std::string Problem = compareSseOutputs(*F.Case, X.data(), Y.data());
      // The counter advances on every difference, but only the first 20 are printed; a broken row
      // with many immediates and input sets would otherwise flood the log.
      if (!Problem.empty() && ++Failures <= 20)
        ADD_FAILURE() << describe(F, S) << Problem;
    }
  }
  // Reports the full number of differences, including those past the 20 that were printed.
  EXPECT_EQ(Failures, 0u);
  // The JIT goes before the context that it and its module were made in.
  trelk_DestroyJIT(Jit);
  trelk_DestroyContext(Context);
}

// Both the library's code and the references run directly on the host, where AVX2 instructions
// would fault on a processor without them; such hosts skip the test.
TEST_P(SseExecutionTest, RowsGiveTheInstructionsResults) {
  if (trelk_cpu_get_feature_x86_64() < 6)
    GTEST_SKIP() << "the host has no AVX2";
  std::vector<SseFunction> Functions =
      functionsOf([](size_t I) { return I % Chunks == GetParam(); });
  // With no functions the loops below would compare nothing and pass.
  ASSERT_FALSE(Functions.empty());
  loadReferences(Functions);
  ASSERT_NE(Reference, nullptr);
  for (int Level : {0, 2})
    expectReferenceResults(Functions, Level, /*Constrained=*/false);
}

// A builder in strict floating-point mode gives the same results through the
// constrained operations.
TEST_F(SseHandlersTest, ConstrainedRowsGiveTheInstructionsResults) {
  if (trelk_cpu_get_feature_x86_64() < 6)
    GTEST_SKIP() << "the host has no AVX2";
  std::vector<SseFunction> Functions = functionsOf([](size_t I) {
    // The rows kept have a floating-point result and a name without any of the listed words. The
    // index is looked up in sseCases() because that is the list functionsOf walks by default.
    const SseCase &C = sseCases()[I];
    StringRef Row = C.Row;
    return StringRef(C.Result).starts_with("f") && !Row.contains("shuffle") &&
           !Row.contains("blend") && !Row.contains("unpack") &&
           !Row.contains("move") && !Row.contains("permute");
  });
  // Guards the name filter: if rows were renamed or the result types spelt differently, the
  // selection could shrink unnoticed and the test would still pass.
  ASSERT_GT(Functions.size(), 100u);
  loadReferences(Functions);
  ASSERT_NE(Reference, nullptr);
  for (int Level : {0, 2})
    expectReferenceResults(Functions, Level, /*Constrained=*/true);
}

// Range excludes its end, so the parameters are 0 to 7, the possible remainders of I % Chunks.
INSTANTIATE_TEST_SUITE_P(Chunks, SseExecutionTest, testing::Range(0u, Chunks));

// A suite of its own, so that the same parameters select from avxCases() and the test name can be
// used again.
class AvxExecutionTest : public SseHandlersTest,
                         public testing::WithParamInterface<unsigned> {};

// The AVX, gather, FMA and bit-manipulation rows likewise; gathers read
// memory in which only the elements of their active lanes are readable.
TEST_P(AvxExecutionTest, RowsGiveTheInstructionsResults) {
  if (trelk_cpu_get_feature_x86_64() < 6)
    GTEST_SKIP() << "the host has no AVX2";
  // Here Pick's index counts within avxCases(), which is passed explicitly, and the prefix keeps
  // the names apart from those of the SSE cases.
  std::vector<SseFunction> Functions =
      functionsOf([](size_t I) { return I % Chunks == GetParam(); },
                  [](size_t, size_t) { return true; }, avxCases(), "avx_");
  ASSERT_FALSE(Functions.empty());
  loadReferences(Functions);
  ASSERT_NE(Reference, nullptr);
  for (int Level : {0, 2})
    expectReferenceResults(Functions, Level, /*Constrained=*/false);
}

INSTANTIATE_TEST_SUITE_P(Chunks, AvxExecutionTest, testing::Range(0u, Chunks));

// Takes the module, the inputs, the names and the number of sets, and prints one hex line per
// function and set. Growing memory returns the old size in pages, so the buffers start past what
// the module already had: with 2 pages the input lies at 131072 and the output at 132096. The byte
// view is made anew for each call, because memory that grows detaches earlier views. The steps of
// 128 and 64 bytes have to agree with InputBytes and OutputBytes.
constexpr const char *WasmRunner = R"(
const fs = require('fs');
const api = new WebAssembly.Instance(
    new WebAssembly.Module(fs.readFileSync(process.argv[2])), {}).exports;
const inputs = fs.readFileSync(process.argv[3]);
const names = fs.readFileSync(process.argv[4], 'utf8').split('\n')
                  .filter(n => n.length);
const sets = Number(process.argv[5]);
const base = api.memory.grow(1) * 65536, input = base, output = base + 1024;
const lines = [];
let offset = 0;
for (const name of names)
  for (let s = 0; s < sets; ++s, offset += 128) {
    const memory = new Uint8Array(api.memory.buffer);
    memory.set(inputs.subarray(offset, offset + 128), input);
    memory.fill(0xa5, output, output + 64);
    api[name](input, output);
    lines.push(Buffer.from(memory.subarray(output, output + 64))
                   .toString('hex'));
  }
process.stdout.write(lines.join('\n') + '\n');
)";

std::string hex(const std::vector<unsigned char> &Bytes) {
  std::string S;
  // Two digits and the terminating zero that snprintf writes.
  char Digits[3];
  for (unsigned char B : Bytes) {
    snprintf(Digits, sizeof Digits, "%02x", B);
    S += Digits;
  }
  return S;
}

// Plain IR runs on every target: rows built for armv8a and wasm32 give what
// they give on x86. The row that calls an x86 intrinsic stays on x86.
TEST_F(SseHandlersTest, RowsGiveTheSameResultsOnArmAndWebAssembly) {
  std::vector<SseFunction> Functions = functionsOf(
      [](size_t I) {
        // Every third case is taken, to keep the emulated runs short of the full set.
        return I % 3 == 0 && StringRef(sseCases()[I].Row) != "wrapped.cmp.sd";
      },
      [](size_t K, size_t Count) {
        // Keeps the first, middle and last immediate and the one at position 17. Of 256 immediates
        // these are 0, 17, 128 and 255; of 8 they are 0, 4 and 7; a single immediate is taken
        // once.
        return K == 0 || K == Count / 2 || K + 1 == Count || K == 17;
      });
  ASSERT_GT(Functions.size(), 100u);
  std::string Inputs, Names;
  for (const SseFunction &F : Functions) {
    // Sets are joined without separators, function by function. The runners walk the file in this
    // order, so it must stay the order of Names and of Expected.
    for (const std::vector<unsigned char> &Set : inputsOf(*F.Case))
      Inputs.append(Set.begin(), Set.end());
    Names += F.Name + "\n";
  }
  std::string InputFile = path("inputs.bin"), NameFile = path("names.txt");
  writeFile(InputFile, Inputs);
  writeFile(NameFile, Names);

  TrelkContextRef Context = trelk_CreateContext();
  // The x86 outputs, in memory at level 2.
  std::vector<std::string> Expected;
  {
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(2, "", 6, true, 0, 0, 2, 0, 0, false);
    TrelkModuleRef M = buildModule(Context, TM, Functions, 2);
    TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
    trelk_JITRegisterModule(Jit, M);
    // The same nesting as for the input file, so that line L printed by a runner belongs to
    // Expected[L].
    for (const SseFunction &F : Functions) {
      auto *Lib = reinterpret_cast<CaseFunction *>(
          trelk_JITCompileFunction(Jit, M, F.Name.c_str(), nullptr));
      ASSERT_NE(Lib, nullptr);
      for (const std::vector<unsigned char> &Set : inputsOf(*F.Case))
        Expected.push_back(hex(runOn(Lib, Set)));
    }
    // Only the JIT goes here; the context stays for the modules of the two other targets.
    trelk_DestroyJIT(Jit);
  }

  // The fields are passed on as arguments of trelk_CreateTargetMachine, and Processor also decides
  // below which runner is used.
  struct Target {
    const char *Name;
    int32_t Platform;
    uint32_t Processor;
    int32_t Format;
  };
  for (Target T : {Target{"armv8a", 13, 9, 0}, Target{"wasm32", 7, 7, 3}}) {
    SCOPED_TRACE(T.Name);
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        T.Platform, "", T.Processor, false, T.Format, 0, 2, 0, 0, false);
    TrelkModuleRef M = buildModule(Context, TM, Functions, 2);
    std::string Object = objectOf(*trelk::unwrap(M), TM);
    // The Arm program is given the inputs alone, as its runner is generated from Functions; the
    // script has to be told the names and the number of sets.
    RunResult R =
        T.Processor == 9
            ? runArmProgram(arm64Linux(), Object,
                            runnerProgram(Functions, false), Dir, {InputFile})
            : runWasmScript(Object, WasmRunner,
                            {InputFile, NameFile, std::to_string(InputSets)},
                            Dir);
    // Released before the assertions, so that a failed run does not keep them.
    trelk_DestroyModule(M);
    trelk_DestroyTargetMachine(TM);
    ASSERT_EQ(R.ExitCode, 0) << R.Output.substr(0, 2000);
    SmallVector<StringRef, 0> Lines;
    StringRef(R.Output).split(Lines, '\n', -1, /*KeepEmpty=*/false);
    // A runner that stops early prints fewer lines; without this check the missing results would
    // go uncompared.
    ASSERT_EQ(Lines.size(), Expected.size());
    unsigned Failures = 0;
    for (size_t L = 0; L < Lines.size(); ++L) {
      const SseFunction &F = Functions[L / InputSets];
      std::vector<unsigned char> Got = unhex(Lines[L]);
      std::vector<unsigned char> Want = unhex(Expected[L]);
      // The comparison gets bare pointers, so the length has to be checked before it.
      ASSERT_EQ(Got.size(), size_t(OutputBytes));
      std::string Problem = compareSseOutputs(*F.Case, Got.data(), Want.data());
      if (!Problem.empty() && ++Failures <= 20)
        ADD_FAILURE() << describe(F, L % InputSets) << Problem;
    }
    EXPECT_EQ(Failures, 0u);
  }
  trelk_DestroyContext(Context);
}

// The handlers' IR for the cases that decide their shape, built on a body of
// its own, and their refusals, which leave the module as it was.
class SseHandlerIRTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    M = trelk_BeginModule(Context, "ir");
    TM = trelk_CreateTargetMachine(2, "", 6, false, 0, 0, 2, 0, 0, false);
    trelk_SetTargetMachineForModule(M, TM);
  }
  void TearDown() override {
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  TrelkTypeRef type(const char *Name) {
    StringRef N(Name);
    if (N == "ptr")
      return trelk_GetBuiltinType(Context, 17);
    LaneType T = laneType(N);
    // Integer types are numbered by the logarithm of their size in bytes: i8 is 9 + 0, i16 is 10,
    // i32 is 11 and i64 is 12, followed by 13 for f32 and 14 for f64.
    int Kind =
        T.Kind == 'f' ? (T.Bits == 32 ? 13 : 14) : 9 + Log2_32(T.Bits / 8);
    TrelkTypeRef E = trelk_GetBuiltinType(Context, Kind);
    // A name without a lane count, such as "i32", has zero lanes and gives the scalar type.
    return T.Lanes ? trelk_NewVectorType(E, T.Lanes) : E;
  }

  /// A body whose arguments have the given types.
  void begin(std::initializer_list<const char *> Params) {
    // The counter keeps names distinct (f0, f1 and so on) when a test builds more than one body in
    // the module.
    std::string Name = "f" + std::to_string(Count++);
    TrelkFunctionDeclarationBuilderRef D = trelk_BeginFunction(
        M, trelk_GetBuiltinType(Context, 0), 0, Name.c_str());
    for (const char *P : Params)
      trelk_AddFunctionParameter(D, type(P), "", false, 0, 0);
    B = trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
  }
  Value *arg(unsigned I) { return trelk::unwrap(trelk_LoadArgument(B, I)); }
  void end() {
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }

  // Takes one or two arguments, as the count picks the interface function. A refusal comes back as
  // null, which is why callers cast with dyn_cast_or_null.
  Value *row(const char *Name, std::vector<Value *> Args, int32_t Immediate) {
    std::vector<TrelkValueRef> V;
    for (Value *A : Args)
      V.push_back(trelk::wrap(A));
    TrelkValueRef R =
        V.size() == 1
            ? trelk_Intrinsic_byname1(B, Name, V[0], Immediate, 0, 32, nullptr)
            : trelk_Intrinsic_byname2(B, Name, V[0], V[1], Immediate, 0, 32,
                                      nullptr);
    return trelk::unwrap(R);
  }

  std::string text() {
    std::string S;
    raw_string_ostream OS(S);
    trelk::unwrap(M)->print(OS, nullptr);
    return S;
  }

  void expectNull(const char *Name, std::vector<Value *> Args,
                  int32_t Immediate) {
    // Comparing the printed module before and after catches a row that emits instructions first
    // and refuses afterwards.
    std::string Before = text();
    EXPECT_EQ(row(Name, Args, Immediate), nullptr) << Name << " " << Immediate;
    EXPECT_EQ(text(), Before);
  }

  // Null or anything but a shuffle gives an empty mask, so a wrong shape shows as a failed
  // comparison and not as a crash.
  static std::vector<int> maskOf(Value *V) {
    auto *S = dyn_cast_or_null<ShuffleVectorInst>(V);
    if (!S)
      return {};
    return std::vector<int>(S->getShuffleMask().begin(),
                            S->getShuffleMask().end());
  }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef M = nullptr;
  trelk_TargetMachine *TM = nullptr;
  TrelkFunctionBodyBuilderRef B = nullptr;
  unsigned Count = 0;
};

TEST_F(SseHandlerIRTest, ShapesOfTheDecodedImmediates) {
  begin({"f32x4", "f32x4", "i8x16", "i32x4", "i16x4", "f64x2", "i32", "i16x8",
         "ptr", "i8x32"});
  Value *A = arg(0), *Bv = arg(1);
  // 0x1b holds the two-bit selectors 3, 2, 1, 0 from the low end. The first two index the first
  // operand; the last two index the second, whose lanes count from 4, giving 5 and 4.
  EXPECT_EQ(maskOf(row("generic_shufflevector_split", {A, Bv}, 0x1b)),
            (std::vector<int>{3, 2, 5, 4}));
  // Selectors past bit 31 read as 0.
  std::vector<int> Low(16, 3), High(16, 0);
  // 32 lanes of two bits would need 64 bits. The immediate -1 supplies sixteen selectors of 3, and
  // the other sixteen lanes select 0.
  Low.insert(Low.end(), High.begin(), High.end());
  EXPECT_EQ(maskOf(row("generic_shufflevector_1", {arg(9)}, -1)), Low);
  // One bit per lane: 6 has bit 0 clear and bit 1 set, which selects lanes 0 and 1. Bit 2 has no
  // lane here and changes nothing.
  EXPECT_EQ(maskOf(row("emulated.permute_pd", {arg(5)}, 6)),
            (std::vector<int>{0, 1}));
  Value *Shifted = row("generic_srli_128", {arg(2)}, 4);
  std::vector<int> Down;
  // A shift by 4 bytes takes source bytes 4 to 15 and then indices 16 to 19, which fall in the
  // second, constant operand.
  for (int I = 4; I < 20; ++I)
    Down.push_back(I);
  EXPECT_EQ(maskOf(Shifted), Down);
  // 0x104 gives the same mask as 4, so the bits above the low eight do not count.
  EXPECT_EQ(maskOf(row("generic_srli_128", {arg(2)}, 0x104)), Down);
  EXPECT_TRUE(isa<Constant>(cast<ShuffleVectorInst>(Shifted)->getOperand(1)));

  // Lane shifts by the lane width or more give the zero vector.
  Value *Zero = row("generic_slli", {arg(3)}, 32);
  ASSERT_TRUE(isa<Constant>(Zero));
  EXPECT_TRUE(cast<Constant>(Zero)->isNullValue());
  Zero = row("generic_srai", {arg(7)}, 40);
  ASSERT_TRUE(isa<Constant>(Zero));
  EXPECT_TRUE(cast<Constant>(Zero)->isNullValue());

  // Alignment past the first operand shuffles the second with zeros; past
  // both it is zero.
  Value *Past = row("emulated.alignr.epi8", {arg(2), arg(2)}, 20);
  ASSERT_TRUE(isa<ShuffleVectorInst>(Past));
  EXPECT_TRUE(isa<Constant>(cast<ShuffleVectorInst>(Past)->getOperand(1)));
  EXPECT_TRUE(isa<Constant>(row("emulated.alignr.epi8", {arg(2), arg(2)}, 32)));

  // The scalar is truncated to the lane type and inserted.
  auto *Insert = dyn_cast_or_null<InsertElementInst>(
      row("generic_insert", {arg(6), arg(7)}, 3));
  ASSERT_NE(Insert, nullptr);
  EXPECT_TRUE(isa<TruncInst>(Insert->getOperand(1)));
  // The row takes the scalar first and the vector second, the reverse of the instruction's
  // operands.
  EXPECT_EQ(Insert->getOperand(0), arg(7));
  EXPECT_EQ(cast<ConstantInt>(Insert->getOperand(2))->getZExtValue(), 3u);

  // Non-temporal stores keep the natural alignment.
  auto *Stream =
      dyn_cast_or_null<StoreInst>(row("generic_store", {arg(8), arg(3)}, 1));
  ASSERT_NE(Stream, nullptr);
  EXPECT_EQ(Stream->getAlign().value(), 16u);
  // LLVM expects this metadata to be a node with the single value 1.
  MDNode *NT = Stream->getMetadata(LLVMContext::MD_nontemporal);
  ASSERT_NE(NT, nullptr);
  EXPECT_EQ(mdconst::extract<ConstantInt>(NT->getOperand(0))->getZExtValue(),
            1u);
  auto *Plain =
      dyn_cast_or_null<StoreInst>(row("generic_store", {arg(8), arg(3)}, 0));
  ASSERT_NE(Plain, nullptr);
  EXPECT_EQ(Plain->getAlign().value(), 1u);
  EXPECT_EQ(Plain->getMetadata(LLVMContext::MD_nontemporal), nullptr);

  // Comparisons: LLVM predicates, exchanged operands, x86 predicates.
  auto Compare = [&](int32_t Immediate) {
    Value *V = row("generic_fcmp", {A, Bv}, Immediate);
    auto *Cast = dyn_cast_or_null<CastInst>(V);
    Value *Ext = Cast ? Cast->getOperand(0) : nullptr;
    auto *SExt = dyn_cast_or_null<SExtInst>(Ext);
    return SExt ? dyn_cast<FCmpInst>(SExt->getOperand(0)) : nullptr;
  };
  // 0x301 asks for exchanged operands and carries 1, which is FCMP_OEQ in LLVM's numbering; the
  // first operand of the compare must therefore be the row's second.
  FCmpInst *Swapped = Compare(0x301);
  ASSERT_NE(Swapped, nullptr);
  EXPECT_EQ(Swapped->getPredicate(), CmpInst::FCMP_OEQ);
  EXPECT_EQ(Swapped->getOperand(0), Bv);
  // Without the high bits 13 is the x86 predicate GE. In LLVM's numbering 13 would be ULE, so the
  // expected OGE shows which table was used.
  FCmpInst *Ge = Compare(13);
  ASSERT_NE(Ge, nullptr);
  EXPECT_EQ(Ge->getPredicate(), CmpInst::FCMP_OGE);
  EXPECT_EQ(Ge->getOperand(0), A);
  end();
  EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
}

TEST_F(SseHandlerIRTest, UnsupportedShapesAndImmediatesAnswerNull) {
  begin({"f32x4", "i32x4", "i16x4", "f32x2"});
  // Undefined constants serve as operands because they add no instruction to the body, so the
  // printed module stays the same.
  Value *Three = trelk::unwrap(trelk_UndefValue(
      trelk_NewVectorType(trelk_GetBuiltinType(Context, 13), 3)));
  expectNull("generic_shufflevector_split", {Three, Three}, 0);
  Value *Sixteen = trelk::unwrap(trelk_UndefValue(
      trelk_NewVectorType(trelk_GetBuiltinType(Context, 9), 16)));
  expectNull("generic_shufflevector_split", {Sixteen, Sixteen}, 0);
  // 32 is the first value past the x86 predicates 0 to 31; 0x200 and 0x2ff ask for the exchange
  // without the bit 0x100 that goes with LLVM's numbering.
  for (int32_t Immediate : {32, 255, 0x200, 0x2ff, -1})
    expectNull("generic_fcmp", {arg(0), arg(0)}, Immediate);
  // Widening needs a factor of 1 up to the lane count.
  for (const char *Row : {"generic_sext", "generic_zext", "generic_sext_expand",
                          "generic_zext_expand"})
    for (int32_t Factor : {0, -1, -8, 5, 64})
      expectNull(Row, {arg(1)}, Factor);
  end();
  EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
}

// With a constrained builder the floating-point rows use the constrained
// intrinsics, with the builder's rounding and exception behaviour.
TEST_F(SseHandlerIRTest, ConstrainedBuilderGivesConstrainedForms) {
  begin({"f32x4", "i32x4", "f64x2", "i64"});
  // Must precede the rows, since the builder consults the flag as it creates an operation.
  trelk::unwrap(B)->setIsFPConstrained(true);
  Value *A = arg(0);
  std::vector<std::pair<Value *, Intrinsic::ID>> Expected = {
      {row("generic_add_ps", {A, A}, -1),
       Intrinsic::experimental_constrained_fadd},
      {row("generic_sub_ps", {A, A}, -1),
       Intrinsic::experimental_constrained_fsub},
      {row("generic_mul_ps", {A, A}, -1),
       Intrinsic::experimental_constrained_fmul},
      {row("generic_div_ps", {A, A}, -1),
       Intrinsic::experimental_constrained_fdiv},
      {row("emulated.cvtsi.ps", {arg(1)}, -1),
       Intrinsic::experimental_constrained_sitofp},
      {row("emulated.pi_to_double", {arg(1)}, -1),
       Intrinsic::experimental_constrained_sitofp},
      {row("emulated.cvtsi32.pd", {arg(1)}, -1),
       Intrinsic::experimental_constrained_sitofp},
  };
  for (auto [V, Id] : Expected) {
    auto *Call = dyn_cast_or_null<IntrinsicInst>(V);
    ASSERT_NE(Call, nullptr);
    EXPECT_EQ(Call->getIntrinsicID(), Id);
  }
  // The scalar conversion is inserted into the vector, so the constrained call is found as the
  // inserted element.
  auto *Sd = dyn_cast_or_null<InsertElementInst>(
      row("emulated.cvtsi.sd", {arg(2), arg(3)}, -1));
  ASSERT_NE(Sd, nullptr);
  EXPECT_EQ(cast<IntrinsicInst>(Sd->getOperand(1))->getIntrinsicID(),
            Intrinsic::experimental_constrained_sitofp);
  // Every predicate gives a quiet compare; "false" and "true", which the
  // constrained compare lacks, give constant masks.
  for (int32_t P = 0; P < 16; ++P) {
    Value *Mask = row("generic_fcmp", {A, A}, 0x100 | P);
    ASSERT_NE(Mask, nullptr) << P;
    if (P == 0 || P == 15) {
      auto *K = dyn_cast<Constant>(Mask);
      ASSERT_NE(K, nullptr);
      // The "true" mask has a floating-point vector type; seen as i32x4, its bits can be tested as
      // integers.
      EXPECT_TRUE(
          P == 0 ? K->isNullValue()
                 : ConstantExpr::getBitCast(K, trelk::unwrap(type("i32x4")))
                       ->isAllOnesValue());
      continue;
    }
    // Two casts, the one to the result type and the sign extension, lie around the compare.
    auto *Compare = dyn_cast<IntrinsicInst>(
        cast<CastInst>(cast<CastInst>(Mask)->getOperand(0))->getOperand(0));
    ASSERT_NE(Compare, nullptr) << P;
    EXPECT_EQ(Compare->getIntrinsicID(),
              Intrinsic::experimental_constrained_fcmp);
  }
  end();
  EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
}

// Every half converts as F16C does, for avx2 and, through LLVM's software
// conversion, for x64_sse4; a NaN need only stay a NaN.
TEST_F(SseHandlersTest, EveryHalfConvertsAsTheInstructionDoes) {
  if (trelk_cpu_get_feature_x86_64() < 6)
    GTEST_SKIP() << "the host has no AVX2";
  std::vector<SseFunction> Functions = functionsOf(
      [](size_t I) {
        const SseCase &C = avxCases()[I];
        return StringRef(C.Row).starts_with("emulated.vcvtph2ps") &&
               StringRef(C.Operands[0]) == "i16x8";
      },
      [](size_t, size_t) { return true; }, avxCases(), "half_");
  // Pins the selection: a renamed row or a changed operand type would otherwise leave halves
  // untested.
  ASSERT_EQ(Functions.size(), 2u);
  loadReferences(Functions);
  ASSERT_NE(Reference, nullptr);
  // Only the library's processor changes; the references use the hardware instruction in both
  // rounds.
  for (uint32_t Processor : {6u, 4u})
    for (int Level : {0, 2}) {
      SCOPED_TRACE("processor " + std::to_string(Processor) + " level " +
                   std::to_string(Level));
      TrelkContextRef Context = trelk_CreateContext();
      trelk_TargetMachine *TM = trelk_CreateTargetMachine(
          2, "", Processor, true, 0, 0, Level, 0, 0, false);
      TrelkModuleRef M = buildModule(Context, TM, Functions, Level);
      TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
      trelk_JITRegisterModule(Jit, M);
      unsigned Failures = 0;
      for (const SseFunction &F : Functions) {
        auto *Lib = reinterpret_cast<CaseFunction *>(
            trelk_JITCompileFunction(Jit, M, F.Name.c_str(), nullptr));
        ASSERT_NE(Lib, nullptr) << F.Name;
        std::vector<unsigned char> Input(InputBytes);
        // 8192 rounds of eight consecutive values cover all 65536 bit patterns. They fill the
        // first 16 bytes of the input, and the rest stays zero.
        for (uint32_t First = 0; First < 0x10000; First += 8) {
          for (uint32_t K = 0; K < 8; ++K) {
            uint16_t Half = uint16_t(First + K);
            std::memcpy(Input.data() + 2 * K, &Half, 2);
          }
          std::vector<unsigned char> X = runOn(Lib, Input);
          std::vector<unsigned char> Y = runOn(reference(F), Input);
          std::string Problem = compareSseOutputs(*F.Case, X.data(), Y.data());
          if (!Problem.empty() && ++Failures <= 20)
            ADD_FAILURE() << F.Case->Row << " from half " << First << ": "
                          << Problem;
        }
      }
      EXPECT_EQ(Failures, 0u);
      trelk_DestroyJIT(Jit);
      trelk_DestroyContext(Context);
    }
}

TEST(SseCasesTest, EverySseRowIsExecuted) {
  std::set<std::string> Rows;
  for (const SseCase &C : sseCases())
    Rows.insert(C.Row);
  ArrayRef<ByNameHandlerRow> Table = byNameHandlers();
  // Goes by position in the table, both ends included: the first 66 rows. A row put in among them
  // without a case fails here.
  for (int32_t I = 0; I <= 65; ++I)
    EXPECT_TRUE(Rows.count(Table[I].Name)) << Table[I].Name;
}

TEST(SseCasesTest, EveryAvxRowIsExecuted) {
  std::set<std::string> Rows;
  for (const SseCase &C : avxCases())
    Rows.insert(C.Row);
  // The undefined values have nothing to compare (AvxHandlersTest).
  Rows.insert({"emulated.undefined_ps", "emulated.mm256_undefined_ps"});
  for (const ByNameHandlerRow &Row : byNameHandlers())
    if (Row.Index >= 154) {
      // Goes by the row's Index field, so a row added with an index of 154 or above needs a case
      // in avxCases() or a place in the exceptions above.
      EXPECT_TRUE(Rows.count(Row.Name)) << Row.Name;
    }
}

} // namespace
