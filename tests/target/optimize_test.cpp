//===- optimize_test.cpp - Optimising modules, executed in memory --------===//

#include "builder/c_api_wrapping.h"
#include "passes/pass_managers.h"
#include "support/jit.h"
#include "target/90_target.h"
#include "target/96_optimize.h"

#include "llvm/ADT/bit.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

//===-- The vector-function table ----------------------------------------===//

// Every scalar function of the table, each with its f32 and f64 names and
// its argument count.
struct ScalarPair {
  const char *F32;
  const char *F64;
  // Also the number of 'v' letters the ABI prefix must end with, one for each vector argument.
  unsigned Arguments;
};

// Eighteen pairs. The conditional abort is not among them because it has no f32 and f64 forms; the
// tests that need it name it themselves, with four arguments.
const ScalarPair ScalarPairs[] = {
    {"llvm.pow.f32", "llvm.pow.f64", 2},
    {"trelk.intrinsic.atan2.6.f32.f32", "trelk.intrinsic.atan2.6.f64.f64", 2},
    {"trelk.intrinsic.fmod.20.f32.f32", "trelk.intrinsic.fmod.20.f64.f64", 2},
    {"trelk.intrinsic.tan.38.f32", "trelk.intrinsic.tan.38.f64", 1},
    {"trelk.intrinsic.exp10.15.f32", "trelk.intrinsic.exp10.15.f64", 1},
    {"trelk.intrinsic.cosh.11.f32", "trelk.intrinsic.cosh.11.f64", 1},
    {"trelk.intrinsic.sinh.36.f32", "trelk.intrinsic.sinh.36.f64", 1},
    {"trelk.intrinsic.tanh.39.f32", "trelk.intrinsic.tanh.39.f64", 1},
    {"trelk.intrinsic.acos.2.f32", "trelk.intrinsic.acos.2.f64", 1},
    {"trelk.intrinsic.asin.4.f32", "trelk.intrinsic.asin.4.f64", 1},
    {"trelk.intrinsic.atan.7.f32", "trelk.intrinsic.atan.7.f64", 1},
    {"llvm.sqrt.f32", "llvm.sqrt.f64", 1},
    {"llvm.sin.f32", "llvm.sin.f64", 1},
    {"llvm.cos.f32", "llvm.cos.f64", 1},
    {"llvm.exp.f32", "llvm.exp.f64", 1},
    {"llvm.exp2.f32", "llvm.exp2.f64", 1},
    {"llvm.log.f32", "llvm.log.f64", 1},
    {"llvm.log2.f32", "llvm.log2.f64", 1},
};

using Mapping = std::tuple<std::string, std::string, unsigned, std::string>;

// Builds the table for one processor and returns it as tuples that own their strings. The copies
// are needed because the descriptors refer to names whose saver, storage and context all end with
// this function.
std::set<Mapping> tableOf(uint32_t Processor) {
  LLVMContext Context;
  BumpPtrAllocator Storage;
  StringSaver Names(Storage);
  std::set<Mapping> Table;
  auto Descriptions =
      getVectorFunctionTable(Context, trelk_TargetCpu(Processor), Names);
  for (const MultiLLVMVecDesc &D : Descriptions) {
    // Viewed as LLVM's own descriptor, an entry must be unmasked and of fixed width, since the
    // tuple below records neither property and a masked or scalable entry would otherwise pass
    // unnoticed.
    VecDesc Converted = D;
    EXPECT_FALSE(Converted.isMasked());
    EXPECT_FALSE(Converted.getVectorizationFactor().isScalable());
    Table.insert({D.ScalarName.str(), D.VectorName.str(), D.VectorizationFactor,
                  D.VectorABIPrefix.str()});
  }
  // A set drops repeated tuples, so a size below that of the list means that two descriptors were
  // identical in all four parts.
  EXPECT_EQ(Table.size(), Descriptions.size()) << "duplicate mappings";
  return Table;
}

// The counts follow from the widths: 18 functions at f32x2, f32x4 and f64x2 give 54 mappings, and
// the two conditional aborts make 56. The AVX processors add f32x8 and f64x4 for the same 18
// functions, 36 more, which makes 92.
TEST(VectorFunctionTableTest, FiftySixMappingsEverywhereThirtySixMoreOnAvx) {
  for (uint32_t Processor = 0; Processor <= 13; ++Processor) {
    SCOPED_TRACE(Processor);
    // Processor numbers 5 and 6 are the ones expected to have the 256-bit forms, eight floats or
    // four doubles. The other numbers in the range, 0 among them, get the common 56 mappings.
    bool Avx = Processor == 5 || Processor == 6;
    std::set<Mapping> Table = tableOf(Processor);
    EXPECT_EQ(Table.size(), Avx ? 92u : 56u);

    // Each scalar function at exactly its widths, with the ABI prefix of
    // its width and arguments.
    std::set<std::pair<std::string, unsigned>> Widths;
    for (const auto &[Scalar, Vector, Factor, Prefix] : Table) {
      Widths.insert({Scalar, Factor});
      // Zero marks a name that is neither the conditional abort nor in ScalarPairs, so the
      // assertion after the search stops the test at a table entry this file does not know.
      unsigned Arguments = Scalar == "movra.trelk.conditional.abort" ? 4 : 0;
      for (const ScalarPair &Pair : ScalarPairs)
        if (Scalar == Pair.F32 || Scalar == Pair.F64)
          Arguments = Pair.Arguments;
      ASSERT_NE(Arguments, 0u) << Scalar;
      // For example, llvm.pow.f32 at factor 4 takes two arguments and needs _ZGV_LLVM_N4vv, while
      // the conditional abort at factor 8 needs _ZGV_LLVM_N8vvvv.
      EXPECT_EQ(Prefix, "_ZGV_LLVM_N" + std::to_string(Factor) +
                            std::string(Arguments, 'v'))
          << Scalar;
    }
    // Both widths of the abort are expected whatever the processor, so they stand outside the Avx
    // condition below.
    std::set<std::pair<std::string, unsigned>> Expected = {
        {"movra.trelk.conditional.abort", 4},
        {"movra.trelk.conditional.abort", 8}};
    for (const ScalarPair &Pair : ScalarPairs) {
      Expected.insert({Pair.F32, 2});
      Expected.insert({Pair.F32, 4});
      Expected.insert({Pair.F64, 2});
      if (Avx) {
        Expected.insert({Pair.F32, 8});
        Expected.insert({Pair.F64, 4});
      }
    }
    // Comparing whole sets reports a missing width as well as one that should not be there, which
    // the count alone could confuse when one of each cancels out.
    EXPECT_EQ(Widths, Expected);
  }
}

// In a vector name each type tag takes the factor, so atan2 with its two f32 tags gets v4f32
// twice. llvm.pow has two arguments but a single tag, which is widened once. The conditional abort
// has no tag at all and gets the factor as a suffix.
TEST(VectorFunctionTableTest, VectorNamesWidenEveryTypeTag) {
  // The table of processor 6 holds the 128-bit and the 256-bit widths, so one table serves for all
  // the samples.
  std::set<Mapping> Avx2 = tableOf(6);
  for (const Mapping &M : std::vector<Mapping>{
           {"trelk.intrinsic.tan.38.f32", "trelk.intrinsic.tan.38.v2f32", 2,
            "_ZGV_LLVM_N2v"},
           {"trelk.intrinsic.tan.38.f32", "trelk.intrinsic.tan.38.v8f32", 8,
            "_ZGV_LLVM_N8v"},
           {"trelk.intrinsic.tan.38.f64", "trelk.intrinsic.tan.38.v4f64", 4,
            "_ZGV_LLVM_N4v"},
           {"trelk.intrinsic.atan2.6.f32.f32",
            "trelk.intrinsic.atan2.6.v4f32.v4f32", 4, "_ZGV_LLVM_N4vv"},
           {"trelk.intrinsic.fmod.20.f64.f64",
            "trelk.intrinsic.fmod.20.v2f64.v2f64", 2, "_ZGV_LLVM_N2vv"},
           {"llvm.pow.f32", "llvm.pow.v2f32", 2, "_ZGV_LLVM_N2vv"},
           {"llvm.log2.f64", "llvm.log2.v4f64", 4, "_ZGV_LLVM_N4v"},
           {"llvm.sin.f32", "llvm.sin.v8f32", 8, "_ZGV_LLVM_N8v"},
           {"movra.trelk.conditional.abort", "movra.trelk.conditional.abort.4",
            4, "_ZGV_LLVM_N4vvvv"},
           {"movra.trelk.conditional.abort", "movra.trelk.conditional.abort.8",
            8, "_ZGV_LLVM_N8vvvv"},
       })
    EXPECT_EQ(Avx2.count(M), 1u) << std::get<1>(M);
}

// Checks the library information built from a target machine instead of the raw table: the entries
// must be found through LLVM's lookup, and the wide ones must depend on the processor the machine
// ended up with.
TEST(VectorFunctionTableTest, LibraryInformationOfTheResolvedProcessor) {
  TrelkContextRef Context = trelk_CreateContext();
  LLVMContext &C = *trelk::unwrap(Context);
  struct Row {
    int32_t Platform;
    uint32_t Processor;
    bool InMemory;
    // Whether the eight-lane sine is expected. The four-lane sine is expected in all rows, so it
    // needs no field.
    bool EightLanes;
  } Rows[] = {
      {2, 6, false, true},
      {2, 5, true, true},
      {2, 4, false, false},
      {1, 6, false, true},
      {0, 3, false, false},
      {9, 9, false, false},
      // An in-memory "auto" machine stays "auto", whatever the host has.
      {2, 0, true, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << R.Platform << "/" << R.Processor);
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        R.Platform, "", R.Processor, R.InMemory, 0, 0, 2, 0, 0, false);
    // Library information keeps references to the names instead of copies, so the storage is
    // declared before Impl and is destroyed after it.
    BumpPtrAllocator Storage;
    StringSaver Names(Storage);
    TargetLibraryInfoImpl Impl = createTargetLibraryInfo(*TM, C, Names);
    TargetLibraryInfo TLI(Impl);
    for (LibFunc Pattern : {LibFunc_memset_pattern4, LibFunc_memset_pattern8,
                            LibFunc_memset_pattern16})
      EXPECT_FALSE(TLI.has(Pattern));
    EXPECT_TRUE(
        Impl.isFunctionVectorizable("llvm.sin.f32", ElementCount::getFixed(4)));
    EXPECT_EQ(
        Impl.isFunctionVectorizable("llvm.sin.f32", ElementCount::getFixed(8)),
        R.EightLanes);
    // The eight-lane abort must be found even in rows without an eight-lane sine, because its two
    // widths do not depend on AVX. The last argument asks for an unmasked variant.
    EXPECT_EQ(Impl.getVectorizedFunction("movra.trelk.conditional.abort",
                                         ElementCount::getFixed(8), false),
              "movra.trelk.conditional.abort.8");
    // The same sine and width asked for as a masked variant must give an empty name, since the
    // table holds unmasked mappings alone.
    EXPECT_TRUE(Impl.getVectorizedFunction("llvm.sin.f32",
                                           ElementCount::getFixed(4), true)
                    .empty());
    // LLVM's own library information for the Apple triple has the pattern
    // functions: the switch-off is what removes them.
    if (R.Platform == 1) {
      TargetLibraryInfoImpl Default(TM->TargetMachine->getTargetTriple());
      EXPECT_TRUE(TargetLibraryInfo(Default).has(LibFunc_memset_pattern16));
    }
    trelk_DestroyTargetMachine(TM);
  }
  trelk_DestroyContext(Context);
}

//===-- Optimised code in memory -----------------------------------------===//

struct Build {
  uint32_t Processor = TargetCpuX64Sse4;
  // The tests use 0 for the mode in which the vectorisers may work freely and 2 for the strict
  // one, in which a loop has to ask for it.
  int32_t FloatMode = 0;
  // Goes both to the creation of the target machine and to the optimiser, so one value sets the
  // two levels together.
  unsigned Level = 2;
  bool Size = false;
  int32_t Platform = 2;
};

// One diagnostic call, kept for the test's messages.
struct Diagnostics {
  std::vector<std::string> Errors;

  // Has the signature of the library's diagnostic callback, with the Diagnostics object passed
  // through as user data. Messages of severity 0 are kept as errors and others are dropped. The
  // text is copied by its given length, so it does not depend on a terminating zero.
  static void collect(void *UserData, uint32_t, int32_t Severity, const char *,
                      size_t, const char *Message, size_t Length) {
    if (Severity == 0)
      static_cast<Diagnostics *>(UserData)->Errors.emplace_back(Message,
                                                                Length);
  }
};

// A module bound to its own in-memory machine, optimised or not, then
// handed to the library's JIT with the machine.
struct Program {
  std::string Text; // the module after optimisation
  // Not owned here. The pointer stays valid after the module has been handed to the JIT, or
  // released to the context when the host cannot run it.
  Module *M = nullptr;
  // Stays null when the host's processor ranks below the one the program was built for. Test
  // hostRuns before calling address on such a build.
  TrelkJitRef Jit = nullptr;

  // The name must exist in the module, because the lookup result is dereferenced without a check.
  // A function that the optimiser may have erased has to be looked up through M instead.
  const Function &function(StringRef Name) const {
    return *M->getFunction(Name);
  }
  // Compiles the named function through the JIT and casts its address to the type the caller
  // gives. Nothing compares F with the IR signature, so the two must be kept in step by hand.
  template <typename F> F *address(const char *Name) {
    uint64_t Address =
        trelk_JITCompileFunction(Jit, trelk::wrap(M), Name, nullptr);
    EXPECT_NE(Address, 0u) << Name;
    return reinterpret_cast<F *>(Address);
  }
};

class OptimizeTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    // The JITs go before the context, because the modules they hold were parsed into that context
    // and use its types and constants.
    for (Program *P : Programs) {
      trelk_DestroyJIT(P->Jit);
      delete P;
    }
    trelk_DestroyContext(Context);
  }

  LLVMContext &context() { return *trelk::unwrap(Context); }

  // Relies on the processor numbers being in ascending order of capability: a build counts as
  // runnable when its number is not above the host's.
  static bool hostRuns(uint32_t Processor) {
    return Processor <= trelk_GetTargetCpuFromHost();
  }

  // All modules of a test share the fixture's context, the one its JITs are created with. On a
  // syntax error the test fails with the parser's message and the result is null.
  std::unique_ptr<Module> parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M = parseAssemblyString(IR, Err, context());
    EXPECT_TRUE(M) << Err.getMessage().str();
    return M;
  }

  // Creates an in-memory machine for the build. The caller destroys it, unless it goes into
  // trelk_CreateJIT, after which the code here leaves it to the JIT.
  static trelk_TargetMachine *machine(const Build &B) {
    return trelk_CreateTargetMachine(B.Platform, "", B.Processor, true, 0, 0,
                                     B.Level, B.FloatMode, 0, false);
  }

  static std::string print(const Module &M) {
    std::string Text;
    raw_string_ostream OS(Text);
    M.print(OS, nullptr);
    return Text;
  }

  // Runs the library's optimiser on a module that has already been bound to TM, then requires that
  // the result still verifies and that no error was reported. Callers can therefore go straight to
  // the properties they are testing.
  static void optimize(Module &M, trelk_TargetMachine *TM, const Build &B) {
    Diagnostics D;
    trelk_OptimizeModule(trelk::wrap(&M), TM, &D, &Diagnostics::collect,
                         B.Level, B.Size, 0);
    EXPECT_EQ(test::verify(M), "");
    EXPECT_TRUE(D.Errors.empty()) << testing::PrintToString(D.Errors);
  }

  // The IR for \p B, optimised when \p Optimise, compiled by the library's
  // JIT when the host can run it.
  Program &build(StringRef IR, const Build &B, bool Optimise = true) {
    trelk_TargetMachine *TM = machine(B);
    std::unique_ptr<Module> M = parse(IR);
    // The binding comes before the optimiser and the JIT, so that both work on a module already
    // set up for this machine.
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    // Checked before optimising as well, so that faulty test IR is not mistaken for damage done by
    // a pass.
    EXPECT_EQ(test::verify(*M), "");
    if (Optimise)
      optimize(*M, TM, B);
    // Allocated on its own so that the returned reference survives growth of the vector: tests
    // hold the optimised program while reference() adds another one. The fixture deletes it in
    // TearDown.
    auto *P = new Program();
    Programs.push_back(P);
    // Printed before the JIT gets the module, so the text shows the result of the optimiser and
    // nothing that code generation may do later.
    P->Text = print(*M);
    P->M = M.get();
    if (hostRuns(B.Processor)) {
      P->Jit = trelk_CreateJIT(Context, TM);
      trelk_JITRegisterModule(P->Jit, trelk::wrap(M.release()));
    } else {
      // The module stays with the context, the machine with nobody else.
      M.release();
      trelk_DestroyTargetMachine(TM);
    }
    return *P;
  }

  // The same IR unoptimised for \p B's processor: the results to match.
  Program &reference(StringRef IR, Build B) {
    // Also lowers the level of the machine that build creates, not just that of the optimiser. B
    // is a copy, so the caller's settings stay as they were.
    B.Level = 0;
    return build(IR, B, /*Optimise=*/false);
  }

  TrelkContextRef Context = nullptr;
  // Owns the programs of the running test, optimised and reference alike, until TearDown.
  std::vector<Program *> Programs;
};

// The names of the functions \p F calls directly.
std::vector<std::string> callees(const Function &F) {
  // One entry per call site, so repeated calls give repeated names. A call through a pointer has
  // no called function and is left out, which means that an empty result rules out direct calls
  // only.
  std::vector<std::string> Names;
  for (const Instruction &I : instructions(F))
    if (const auto *Call = dyn_cast<CallBase>(&I))
      if (const Function *Callee = Call->getCalledFunction())
        Names.push_back(Callee->getName().str());
  return Names;
}

bool callsEndingIn(const Function &F, StringRef Suffix) {
  for (const std::string &Name : callees(F))
    if (StringRef(Name).ends_with(Suffix))
      return true;
  return false;
}

// Whether any instruction of \p F produces or reads a vector.
bool usesVectors(const Function &F) {
  for (const Instruction &I : instructions(F)) {
    // The result type alone would miss a vector store, whose own type is void; the operand check
    // below catches it.
    if (I.getType()->isVectorTy())
      return true;
    for (const Value *Operand : I.operands())
      if (Operand->getType()->isVectorTy())
        return true;
  }
  return false;
}

bool hasLoop(const Function &F) {
  // The cast is needed because the dominator tree takes a non-const function. Building the tree
  // and the loop information only reads the function.
  DominatorTree DT(const_cast<Function &>(F));
  LoopInfo LI(DT);
  return !LI.empty();
}

// Repeatable, scattered inputs between -6.15 and 6.35. Index 0 gives -50 / 8 + 0.1 = -6.15, index
// 1 gives (37 - 50) / 8 + 0.1 = -1.525 and index 2 gives 3.1. As 37 and 101 share no factor, the
// first 101 values are all different.
std::vector<float> inputs(size_t N) {
  std::vector<float> Values(N);
  for (size_t I = 0; I < N; ++I)
    Values[I] = std::ldexp(float(I * 37 % 101) - 50.0f, -3) + 0.1f;
  return Values;
}

// The noalias pointers let the loop be vectorised without overlap checks at run time. The test in
// the entry block skips the loop when n is zero or negative, so a run with N = 0 writes nothing.
const char SineLoopIR[] = R"(
declare float @llvm.sin.f32(float)

define void @sines(ptr noalias %out, ptr noalias %in, i64 %n) {
entry:
  %any = icmp sgt i64 %n, 0
  br i1 %any, label %loop, label %exit

loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %src = getelementptr inbounds float, ptr %in, i64 %i
  %x = load float, ptr %src, align 4
  %y = call float @llvm.sin.f32(float %x)
  %dst = getelementptr inbounds float, ptr %out, i64 %i
  store float %y, ptr %dst, align 4
  %next = add nuw nsw i64 %i, 1
  %more = icmp slt i64 %next, %n
  br i1 %more, label %loop, label %exit

exit:
  ret void
}
)";

TEST_F(OptimizeTest, SineLoopVectorisesThroughTheTableAtTheProcessorsWidth) {
  // The vector sines the table maps the loop to then get the shared image's
  // function of that width.
  using Sines = void(float *, const float *, int64_t);
  struct Row {
    uint32_t Processor;
    const char *Widest;
    // A name that must not occur anywhere in the module, or null for no such check. The SSE4 row
    // uses it to rule out the eight-lane function.
    const char *Absent;
  } Rows[] = {
      {TargetCpuAvx2, "trelk.Sleef_sinf8_u35avx2", nullptr},
      {TargetCpuX64Sse4, "trelk.Sleef_sinf4_u35sse4", "Sleef_sinf8"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Processor);
    Build B;
    B.Processor = R.Processor;
    Program &Optimised = build(SineLoopIR, B);
    EXPECT_NE(Optimised.Text.find(R.Widest), std::string::npos)
        << Optimised.Text;
    if (R.Absent) {
      EXPECT_EQ(Optimised.Text.find(R.Absent), std::string::npos)
          << Optimised.Text;
    }
    // Looks at all direct calls in the function, so a scalar remainder loop that still called the
    // intrinsic would fail here too.
    for (const std::string &Callee : callees(Optimised.function("sines")))
      EXPECT_FALSE(StringRef(Callee).contains("llvm.sin")) << Callee;

    // The checks on the text hold on any host; just the runs below need the processor.
    if (!hostRuns(R.Processor))
      continue;
    Program &Plain = reference(SineLoopIR, B);
    // 0 skips the loop, 1 and 7 stay below eight lanes, 8 and 64 divide evenly by both widths, and
    // 37 = 4 * 8 + 5 leaves a remainder.
    for (int64_t N : {0, 1, 7, 8, 37, 64}) {
      // The extra element keeps its -1 unless a store runs past the end, and the comparison
      // includes it. Results are compared as integers made from their bits, where neighbouring
      // floats of the same sign differ by 1, so the limit of 4 means four representable steps. The
      // 64-bit subtraction cannot overflow.
      std::vector<float> In = inputs(N), Want(N + 1, -1.0f), Got(N + 1, -1.0f);
      Plain.address<Sines>("sines")(Want.data(), In.data(), N);
      Optimised.address<Sines>("sines")(Got.data(), In.data(), N);
      // The vector sines are the shared image's (3.5 ULP at precision level
      // 0), the unoptimised scalar ones the C library's.
      for (int64_t I = 0; I <= N; ++I)
        EXPECT_LE(std::abs(int64_t(bit_cast<int32_t>(Got[I])) -
                           int64_t(bit_cast<int32_t>(Want[I]))),
                  4)
            << N << " " << I << " " << Got[I] << " " << Want[I];
    }
  }
}

TEST_F(OptimizeTest, OwnIntrinsicLoopVectorisesOnlyThroughTheTable) {
  // Nothing but the table tells the vectoriser about the own intrinsic; the
  // vector form it calls then gets the shared image's function of its width.
  const char IR[] = R"(
declare float @trelk.intrinsic.tan.38.f32(float) memory(none) nounwind willreturn

define void @tangents(ptr noalias %out, ptr noalias %in, i64 %n) {
entry:
  %any = icmp sgt i64 %n, 0
  br i1 %any, label %loop, label %exit

loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %src = getelementptr inbounds float, ptr %in, i64 %i
  %x = load float, ptr %src, align 4
  %y = call float @trelk.intrinsic.tan.38.f32(float %x)
  %dst = getelementptr inbounds float, ptr %out, i64 %i
  store float %y, ptr %dst, align 4
  %next = add nuw nsw i64 %i, 1
  %more = icmp slt i64 %next, %n
  br i1 %more, label %loop, label %exit

exit:
  ret void
}
)";
  for (auto [Processor, Variant] :
       {std::pair{TargetCpuAvx2, "trelk.Sleef_tanf8_u35avx2"},
        std::pair{TargetCpuX64Sse4, "trelk.Sleef_tanf4_u35sse4"}}) {
    Build B;
    B.Processor = Processor;
    // The module is inspected but not run, so it does not go through build, no JIT takes the
    // machine, and the loop destroys it itself.
    trelk_TargetMachine *TM = machine(B);
    std::unique_ptr<Module> M = parse(IR);
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    optimize(*M, TM, B);
    std::string Text = print(*M);
    EXPECT_NE(Text.find(Variant), std::string::npos) << Text;
    // The prefix covers scalar and vector forms of the intrinsic, so neither the vector body nor a
    // scalar remainder may still call one.
    for (const std::string &Callee : callees(*M->getFunction("tangents")))
      EXPECT_FALSE(StringRef(Callee).starts_with("trelk.intrinsic.")) << Callee;
    trelk_DestroyTargetMachine(TM);
  }
}

// Not valid IR as it stands: LOOPMD and LOOPNODES are placeholders that maddIR fills in before
// parsing.
const char MultiplyAddLoopIR[] = R"(
define void @madd(ptr noalias %out, ptr noalias %a, ptr noalias %b,
                  ptr noalias %c, i64 %n) {
entry:
  %any = icmp sgt i64 %n, 0
  br i1 %any, label %loop, label %exit

loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %pa = getelementptr inbounds float, ptr %a, i64 %i
  %pb = getelementptr inbounds float, ptr %b, i64 %i
  %pc = getelementptr inbounds float, ptr %c, i64 %i
  %va = load float, ptr %pa, align 4
  %vb = load float, ptr %pb, align 4
  %vc = load float, ptr %pc, align 4
  %m = fmul float %va, %vb
  %s = fadd float %m, %vc
  %dst = getelementptr inbounds float, ptr %out, i64 %i
  store float %s, ptr %dst, align 4
  %next = add nuw nsw i64 %i, 1
  %more = icmp slt i64 %next, %n
  br i1 %more, label %loop, label %exit LOOPMD

exit:
  ret void
}
LOOPNODES
)";

std::string maddIR(bool RequestsVectorisation) {
  std::string IR = MultiplyAddLoopIR;
  // Replaces the first occurrence. The placeholder must be present, because with a failed search
  // std::string::replace throws.
  auto Replace = [&IR](const std::string &From, const std::string &To) {
    IR.replace(IR.find(From), From.size(), To);
  };
  // The text starts with a comma because it continues the branch instruction as a metadata
  // attachment.
  Replace("LOOPMD", RequestsVectorisation ? ", !llvm.loop !0" : "");
  // Loop metadata needs a distinct node whose first operand is the node itself; the second operand
  // carries the request to vectorise.
  Replace("LOOPNODES",
          RequestsVectorisation
              ? "!0 = distinct !{!0, !1}\n"
                "!1 = !{!\"llvm.loop.vectorize.enable\", i1 true}\n"
              : "");
  return IR;
}

TEST_F(OptimizeTest, StrictFloatModeVectorisesOnlyLoopsThatAskForIt) {
  using Madd =
      void(float *, const float *, const float *, const float *, int64_t);
  struct Row {
    int32_t FloatMode;
    bool Requests;
    // Expected to be false just for strict mode without a request. The two rows of mode 0 show
    // that the request makes no difference there.
    bool Vectorised;
  } Rows[] = {
      {0, false, true}, {2, false, false}, {2, true, true}, {0, true, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message()
                 << "F=" << R.FloatMode << " requests=" << R.Requests);
    Build B;
    B.FloatMode = R.FloatMode;
    std::string IR = maddIR(R.Requests);
    Program &Optimised = build(IR, B);
    EXPECT_EQ(usesVectors(Optimised.function("madd")), R.Vectorised)
        << Optimised.Text;
    Program &Plain = reference(IR, B);
    for (int64_t N : {0, 3, 16, 45}) {
      // The longer arrays are passed from offsets 3 and 7, so the three operands differ at the
      // same index while the last reads still fall inside. For index 0 they are -6.15, -4.9 and
      // 0.975.
      std::vector<float> A = inputs(N), Bv = inputs(N + 3), C = inputs(N + 7);
      std::vector<float> Want(N + 1, -1.0f), Got(N + 1, -1.0f);
      Plain.address<Madd>("madd")(Want.data(), A.data(), Bv.data() + 3,
                                  C.data() + 7, N);
      Optimised.address<Madd>("madd")(Got.data(), A.data(), Bv.data() + 3,
                                      C.data() + 7, N);
      // Exact equality is possible because the lanes do not affect one another and both versions
      // round once after the multiplication and once after the addition. The untouched -1 at index
      // N is compared as well.
      EXPECT_EQ(Got, Want) << N;
    }
  }
}

TEST_F(OptimizeTest, StrictFloatModeLeavesStraightLineCodeScalar) {
  const char IR[] = R"(
define void @add4(ptr noalias %out, ptr noalias %a, ptr noalias %b) {
  %a1p = getelementptr inbounds float, ptr %a, i64 1
  %a2p = getelementptr inbounds float, ptr %a, i64 2
  %a3p = getelementptr inbounds float, ptr %a, i64 3
  %b1p = getelementptr inbounds float, ptr %b, i64 1
  %b2p = getelementptr inbounds float, ptr %b, i64 2
  %b3p = getelementptr inbounds float, ptr %b, i64 3
  %o1p = getelementptr inbounds float, ptr %out, i64 1
  %o2p = getelementptr inbounds float, ptr %out, i64 2
  %o3p = getelementptr inbounds float, ptr %out, i64 3
  %a0 = load float, ptr %a, align 4
  %a1 = load float, ptr %a1p, align 4
  %a2 = load float, ptr %a2p, align 4
  %a3 = load float, ptr %a3p, align 4
  %b0 = load float, ptr %b, align 4
  %b1 = load float, ptr %b1p, align 4
  %b2 = load float, ptr %b2p, align 4
  %b3 = load float, ptr %b3p, align 4
  %s0 = fadd float %a0, %b0
  %s1 = fadd float %a1, %b1
  %s2 = fadd float %a2, %b2
  %s3 = fadd float %a3, %b3
  store float %s0, ptr %out, align 4
  store float %s1, ptr %o1p, align 4
  store float %s2, ptr %o2p, align 4
  store float %s3, ptr %o3p, align 4
  ret void
}
)";
  using Add4 = void(float *, const float *, const float *);
  // There is no loop here, so any vectors come from joining the four neighbouring additions. There
  // is also no loop metadata that could ask for them, which leaves the float mode to decide.
  for (auto [FloatMode, Vectorised] : {std::pair{0, true}, {2, false}}) {
    SCOPED_TRACE(FloatMode);
    Build B;
    B.FloatMode = FloatMode;
    Program &Optimised = build(IR, B);
    EXPECT_EQ(usesVectors(Optimised.function("add4")), Vectorised)
        << Optimised.Text;
    Program &Plain = reference(IR, B);
    // The second operand starts at offset 5 of nine values, so its four elements are the indices 5
    // to 8.
    std::vector<float> A = inputs(4), Bv = inputs(9), Want(4), Got(4);
    Plain.address<Add4>("add4")(Want.data(), A.data(), Bv.data() + 5);
    Optimised.address<Add4>("add4")(Got.data(), A.data(), Bv.data() + 5);
    EXPECT_EQ(Got, Want);
  }
}

TEST_F(OptimizeTest, NothingIsInlinedBelowLevelTwo) {
  const char IR[] = R"(
define internal i32 @square(i32 %x) {
  %y = mul i32 %x, %x
  ret i32 %y
}

define i32 @caller(i32 %a) {
  %s = call i32 @square(i32 %a)
  %r = add i32 %s, 3
  ret i32 %r
}
)";
  for (unsigned Level = 0; Level <= 3; ++Level) {
    SCOPED_TRACE(Level);
    Build B;
    B.Level = Level;
    Program &Optimised = build(IR, B);
    // From level 2 on the own inliner decides, once it is there.
    bool Inlined = Level >= 2 && isOwnPassRegistered("InlinerPass");
    // The call to square is the only one in caller, so an empty list means that it was inlined.
    std::vector<std::string> Calls = callees(Optimised.function("caller"));
    EXPECT_EQ(Calls.empty(), Inlined) << Optimised.Text;
    Program &Plain = reference(IR, B);
    // 46341 squared is 2147488281, just above the largest int32. The IR multiplication has no nsw
    // flag and wraps to -2147479015, so both versions have a defined result, -2147479012 after
    // adding 3.
    for (int32_t A : {-7, 0, 3, 46341})
      EXPECT_EQ(Optimised.address<int32_t(int32_t)>("caller")(A),
                Plain.address<int32_t(int32_t)>("caller")(A));
  }
}

// The same body twice, once optnone; a loop for the loop passes to skip.
const char OptNoneIR[] = R"(
define i32 @untouched(i32 %a) noinline optnone {
entry:
  %slot = alloca i32, align 4
  store i32 %a, ptr %slot, align 4
  %v = load i32, ptr %slot, align 4
  %d = mul i32 %v, 2
  %e = add i32 %d, 0
  %c = icmp sgt i32 %e, 10
  br i1 %c, label %loop, label %small

loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %acc = phi i32 [ %e, %entry ], [ %sum, %loop ]
  %sum = add i32 %acc, %i
  %next = add i32 %i, 1
  %more = icmp slt i32 %next, 5
  br i1 %more, label %loop, label %done

done:
  ret i32 %sum

small:
  %f = sub i32 %e, 1
  ret i32 %f
}

define i32 @touched(i32 %a) noinline {
entry:
  %slot = alloca i32, align 4
  store i32 %a, ptr %slot, align 4
  %v = load i32, ptr %slot, align 4
  %d = mul i32 %v, 2
  %e = add i32 %d, 0
  %c = icmp sgt i32 %e, 10
  br i1 %c, label %loop, label %small

loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %acc = phi i32 [ %e, %entry ], [ %sum, %loop ]
  %sum = add i32 %acc, %i
  %next = add i32 %i, 1
  %more = icmp slt i32 %next, 5
  br i1 %more, label %loop, label %done

done:
  ret i32 %sum

small:
  %f = sub i32 %e, 1
  ret i32 %f
}

define i32 @both(i32 %a) {
  %x = call i32 @untouched(i32 %a)
  %y = call i32 @touched(i32 %a)
  %z = mul i32 %x, %y
  ret i32 %z
}
)";

TEST_F(OptimizeTest, OptNoneFunctionKeepsItsCodeAtLevelsTwoAndThree) {
  // Blocks and instructions by opcode: what function and loop passes would
  // change. Module passes still annotate the function (IPSCCP adds wrap
  // flags and a return range, GlobalOpt local_unnamed_addr).
  auto shape = [](const Function &F) {
    // One line per block with its name and opcodes, such as "small: sub ret". Operands, flags and
    // attributes are left out, so the annotations mentioned above do not count as a change.
    std::string Text;
    for (const BasicBlock &BB : F) {
      Text += BB.getName().str() + ":";
      for (const Instruction &I : BB)
        Text += std::string(" ") + I.getOpcodeName();
      Text += "\n";
    }
    return Text;
  };
  // An unoptimised parse of the same text, as the pattern for both comparisons. It is never given
  // to the optimiser.
  std::unique_ptr<Module> Original = parse(OptNoneIR);
  for (unsigned Level : {2u, 3u}) {
    SCOPED_TRACE(Level);
    Build B;
    B.Level = Level;
    Program &Optimised = build(OptNoneIR, B);
    EXPECT_EQ(shape(Optimised.function("untouched")),
              shape(*Original->getFunction("untouched")))
        << Optimised.Text;
    // The counterpart without optnone must change. If it did not, the equality above could simply
    // mean that no pass had run.
    EXPECT_NE(shape(Optimised.function("touched")),
              shape(*Original->getFunction("touched")));
    Program &Plain = reference(OptNoneIR, B);
    // The values cover both sides of the branch, which compares 2 * a with 10. For 5 the sum is
    // 10, not greater, so both functions return 9 and the product is 81. For 6 the loop adds 0 to
    // 4 to 12, giving 22 and a product of 484.
    for (int32_t A : {-9, 0, 5, 6, 1000})
      EXPECT_EQ(Optimised.address<int32_t(int32_t)>("both")(A),
                Plain.address<int32_t(int32_t)>("both")(A));
  }
}

TEST_F(OptimizeTest, SizeFlagUnrollsOnlyLoopsThatAskForIt) {
  const char IR[] = R"(
define void @four(ptr %observe) {
entry:
  br label %loop

loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  call void %observe(i32 %i)
  %next = add nuw nsw i32 %i, 1
  %more = icmp ult i32 %next, 4
  br i1 %more, label %loop, label %exit LOOPMD

exit:
  ret void
}
LOOPNODES
)";
  using Four = void(void (*)(int32_t));
  // Static, so that the lambda below can use it without a capture. A capturing lambda would not
  // convert to the plain function pointer that the IR calls.
  static std::vector<int32_t> Seen;
  auto observe = [](int32_t I) { Seen.push_back(I); };
  struct Row {
    bool Size;
    bool Requests;
    bool Unrolled;
  } Rows[] = {{false, false, true}, {true, false, false}, {true, true, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message()
                 << "S=" << R.Size << " asks=" << R.Requests);
    std::string Source = IR;
    // The lengths 6 and 9 here and below are those of the placeholders LOOPMD and LOOPNODES, and
    // must change with them.
    Source.replace(Source.find("LOOPMD"), 6,
                   R.Requests ? ", !llvm.loop !0" : "");
    Source.replace(Source.find("LOOPNODES"), 9,
                   R.Requests ? "!0 = distinct !{!0, !1}\n"
                                "!1 = !{!\"llvm.loop.unroll.full\"}\n"
                              : "");
    Build B;
    B.Size = R.Size;
    Program &Optimised = build(Source, B);
    // The loop has a constant count of four, so it can be unrolled completely. The check is for
    // that: a partly unrolled loop would still be found.
    EXPECT_EQ(hasLoop(Optimised.function("four")), !R.Unrolled)
        << Optimised.Text;
    Program &Plain = reference(Source, B);
    // Cleared before each run, since observe appends and the second run would otherwise carry the
    // calls of the first.
    Seen.clear();
    Plain.address<Four>("four")(+observe);
    std::vector<int32_t> Want = Seen;
    Seen.clear();
    Optimised.address<Four>("four")(+observe);
    EXPECT_EQ(Seen, Want);
    // Fixes the sequence itself. The comparison above would also hold if both versions made the
    // same wrong calls.
    EXPECT_EQ(Seen, (std::vector<int32_t>{0, 1, 2, 3}));
  }
}

TEST_F(OptimizeTest, CompilerUsedAndDeadConstantUsersAreGoneAfterTheRun) {
  const char IR[] = R"(
@llvm.compiler.used = appending global [1 x ptr] [ptr @keep], section "llvm.metadata"

declare double @llvm.sqrt.f64(double)
declare double @other(double)

define internal i32 @keep() {
  ret i32 7
}

define i32 @entry() {
  %v = call i32 @keep()
  ret i32 %v
}
)";
  for (unsigned Level : {0u, 2u})
    for (bool Internal : {false, true}) {
      SCOPED_TRACE(testing::Message() << Level << " " << Internal);
      Build B;
      B.Level = Level;
      // Set up by hand because the module has to be changed between parsing and optimising, at a
      // point that build does not offer.
      trelk_TargetMachine *TM = machine(B);
      std::unique_ptr<Module> M = parse(IR);
      trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
      if (Internal) {
        // Not valid IR, but a module may hold it: it goes just the same.
        GlobalVariable *Used = M->getGlobalVariable("llvm.compiler.used");
        // Created without a name because the old variable still holds it. Setting the name before
        // the old one is erased would give the copy a suffixed name.
        auto *Copy = new GlobalVariable(*M, Used->getValueType(), false,
                                        GlobalValue::InternalLinkage,
                                        Used->getInitializer(), "");
        Used->eraseFromParent();
        Copy->setName("llvm.compiler.used");
      }
      // Constant users that nothing uses.
      Type *Int64 = Type::getInt64Ty(context());
      // Merely creating the expression makes it a user of the function, even though nothing uses
      // the expression. The declaration then has a use list that is not empty but holds no
      // instruction.
      Constant *DeadOfIntrinsic =
          ConstantExpr::getPtrToInt(M->getFunction("llvm.sqrt.f64"), Int64);
      Constant *DeadOfOther =
          ConstantExpr::getPtrToInt(M->getFunction("other"), Int64);
      // Confirms that the dead user really exists, since otherwise the erasure checked below would
      // prove nothing about dead constants.
      ASSERT_FALSE(M->getFunction("llvm.sqrt.f64")->use_empty());
      (void)DeadOfIntrinsic;
      (void)DeadOfOther;

      optimize(*M, TM, B);
      // The second argument allows internal linkage. Without it the lookup would return null for
      // the internal copy even if that were still in the module.
      EXPECT_EQ(M->getGlobalVariable("llvm.compiler.used", true), nullptr);
      // Declarations that only dead constants use are erased.
      EXPECT_EQ(M->getFunction("llvm.sqrt.f64"), nullptr);
      EXPECT_EQ(M->getFunction("other"), nullptr);
      TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
      // The reference is kept because registering hands the module to the JIT, and the later
      // lookup still needs to name it.
      TrelkModuleRef Ref = trelk::wrap(M.release());
      trelk_JITRegisterModule(Jit, Ref);
      auto *Entry = reinterpret_cast<int32_t (*)()>(
          trelk_JITCompileFunction(Jit, Ref, "entry", nullptr));
      ASSERT_NE(Entry, nullptr);
      // keep has lost its entry in the list but is still called by entry, so its result must
      // survive, inlined or not.
      EXPECT_EQ(Entry(), 7);
      trelk_DestroyJIT(Jit);
    }
}

// Only the definitions a caller may look up stay unused: nothing that
// "llvm.compiler.used" alone kept alive is left.
void expectNothingUnusedButDefinitions(const Module &M) {
  // Covers functions, variables and aliases alike. Names starting with "llvm." are exempt; any
  // other unused value must be a definition visible outside the module.
  for (const GlobalValue &GV : M.global_values())
    if (GV.use_empty() && !GV.getName().starts_with("llvm."))
      EXPECT_TRUE(!GV.isDeclaration() && !GV.hasLocalLinkage())
          << GV.getName().str();
}

// The list names only_used twice, and some values hang on others: other is used by helper alone,
// and helper by only_used and trelk.llvm.sin.v2f32. Removal must therefore cope with a duplicate
// entry and go on until nothing newly unused is left.
TEST_F(OptimizeTest, WhatOnlyCompilerUsedKeptIsGone) {
  const char IR[] = R"(
@llvm.compiler.used = appending global [8 x ptr] [ptr @keep, ptr @only_used, ptr @declared, ptr @exported, ptr @table, ptr @only_used, ptr @trelk.intrinsic.tan.38.v4f32, ptr @trelk.llvm.sin.v2f32], section "llvm.metadata"

@table = internal constant [2 x i32] [i32 1, i32 2]
@other = internal constant [2 x i32] [i32 3, i32 4]

declare i32 @declared(i32)
declare <4 x float> @trelk.intrinsic.tan.38.v4f32(<4 x float>)

define internal <2 x float> @trelk.llvm.sin.v2f32(<2 x float> %x) {
  %h = call i32 @helper(i32 1)
  ret <2 x float> %x
}

define internal i32 @helper(i32 %x) {
  %p = getelementptr inbounds [2 x i32], ptr @other, i64 0, i64 1
  %t = load i32, ptr %p
  %v = add i32 %x, %t
  ret i32 %v
}

define internal i32 @only_used(i32 %x) {
  %a = call i32 @helper(i32 %x)
  %b = call i32 @helper(i32 %a)
  %t = load i32, ptr @table
  %v = add i32 %b, %t
  ret i32 %v
}

define internal i32 @keep() {
  ret i32 7
}

define i32 @exported() {
  ret i32 3
}

define i32 @entry() {
  %v = call i32 @keep()
  ret i32 %v
}
)";
  // Both levels must give the same result, so the removal cannot depend on the passes of the
  // higher level.
  for (unsigned Level : {0u, 2u}) {
    SCOPED_TRACE(Level);
    Build B;
    B.Level = Level;
    Program &P = build(IR, B);
    // Searched by name among all global values, so the constants table and other are covered as
    // well as the functions.
    for (const char *Gone :
         {"only_used", "helper", "declared", "table", "other",
          "trelk.intrinsic.tan.38.v4f32", "trelk.llvm.sin.v2f32"})
      EXPECT_EQ(P.M->getNamedValue(Gone), nullptr) << Gone;
    // exported is on the list too and has no caller, but it is an external definition that can
    // still be looked up, so it has to stay.
    EXPECT_NE(P.M->getFunction("exported"), nullptr);
    expectNothingUnusedButDefinitions(*P.M);
    if (!hostRuns(B.Processor))
      continue;
    EXPECT_EQ(P.address<int32_t()>("entry")(), 7);
    EXPECT_EQ(P.address<int32_t()>("exported")(), 3);
  }
}

// The vectoriser's library mappings list every vector variant of a called
// function; those it did not call leave no declaration or body behind.
TEST_F(OptimizeTest, UncalledVectorVariantsLeaveNothingBehind) {
  using Sines = void(float *, const float *, int64_t);
  // Two processors, four levels and two float modes make 16 builds of the sine loop. Some call
  // vector variants and some do not, and the condition on leftovers is the same for all.
  for (uint32_t Processor : {TargetCpuX64Sse4, TargetCpuAvx2})
    for (unsigned Level : {0u, 1u, 2u, 3u})
      for (int32_t FloatMode : {0, 2}) {
        SCOPED_TRACE(testing::Message() << Processor << " level " << Level
                                        << " mode " << FloatMode);
        Build B;
        B.Processor = Processor;
        B.Level = Level;
        B.FloatMode = FloatMode;
        Program &Optimised = build(SineLoopIR, B);
        expectNothingUnusedButDefinitions(*Optimised.M);
        if (!hostRuns(Processor))
          continue;
        Program &Plain = reference(SineLoopIR, B);
        // 0 skips the loop, 1 is below any vector width, and 5 and 37 leave a remainder at four
        // lanes as well as at eight.
        for (int64_t N : {0, 1, 5, 37}) {
          std::vector<float> In = inputs(N), Want(N + 1, -1.0f),
                             Got(N + 1, -1.0f);
          Plain.address<Sines>("sines")(Want.data(), In.data(), N);
          Optimised.address<Sines>("sines")(Got.data(), In.data(), N);
          // The same limit of four representable steps as in the sine test above, again with the
          // guard element at index N.
          for (int64_t I = 0; I <= N; ++I)
            EXPECT_LE(std::abs(int64_t(bit_cast<int32_t>(Got[I])) -
                               int64_t(bit_cast<int32_t>(Want[I]))),
                      4)
                << N << " " << I;
        }
      }
}

TEST_F(OptimizeTest, PatternStoreLoopOnAppleFormsNoMemsetPattern) {
  const char IR[] = R"(
define void @fill(ptr %p, i64 %n) {
entry:
  %any = icmp sgt i64 %n, 0
  br i1 %any, label %loop, label %exit

loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %dst = getelementptr inbounds i32, ptr %p, i64 %i
  store i32 287454020, ptr %dst, align 4
  %next = add nuw nsw i64 %i, 1
  %more = icmp slt i64 %next, %n
  br i1 %more, label %loop, label %exit

exit:
  ret void
}
)";
  // LLVM 22 forms its pattern intrinsic where the library has the pattern
  // functions; code generation then calls memset_pattern16.
  auto formsPattern = [](const Module &M) {
    // Counts a pattern function or intrinsic only when something uses it, so a declaration left
    // without uses does not matter.
    for (const Function &F : M)
      if ((F.getName().starts_with("memset_pattern") ||
           F.getName().starts_with("llvm.experimental.memset.pattern")) &&
          !F.use_empty())
        return true;
    return false;
  };
  Build B;
  B.Platform = 1;
  // LLVM's own O2 pipeline turns the loop into memset_pattern16 here.
  {
    // Shows first that this loop does become a pattern under LLVM's default library information.
    // Without that, its absence from the library's own output could be due to the IR alone.
    trelk_TargetMachine *TM = machine(B);
    std::unique_ptr<Module> M = parse(IR);
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    PassBuilder PB(TM->TargetMachine);
    // Declared from the innermost level outwards, so they are destroyed in the opposite order. The
    // proxies registered below make the outer managers refer to the inner ones.
    LoopAnalysisManager LAM;
    FunctionAnalysisManager FAM;
    CGSCCAnalysisManager CGAM;
    ModuleAnalysisManager MAM;
    PB.registerModuleAnalyses(MAM);
    PB.registerCGSCCAnalyses(CGAM);
    PB.registerFunctionAnalyses(FAM);
    PB.registerLoopAnalyses(LAM);
    // Must come before the run: it lets passes at one level reach the analyses of another, on
    // which the default pipeline relies.
    PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
    PB.buildPerModuleDefaultPipeline(OptimizationLevel::O2).run(*M, MAM);
    EXPECT_TRUE(formsPattern(*M)) << print(*M);
    trelk_DestroyTargetMachine(TM);
  }
  for (unsigned Level : {2u, 3u}) {
    B.Level = Level;
    Program &Optimised = build(IR, B);
    // An assertion, so the test stops before running code in which a pattern call was formed.
    ASSERT_FALSE(formsPattern(*Optimised.M)) << Optimised.Text;
    Program &Plain = reference(IR, B);
    using Fill = void(int32_t *, int64_t);
    for (int64_t N : {0, 1, 5, 100}) {
      // Two extra elements stay at -1 and are compared with the rest, so a fill that runs past N
      // shows up.
      std::vector<int32_t> Want(N + 2, -1), Got(N + 2, -1);
      Plain.address<Fill>("fill")(Want.data(), N);
      Optimised.address<Fill>("fill")(Got.data(), N);
      EXPECT_EQ(Got, Want) << N;
    }
  }
}

} // namespace
