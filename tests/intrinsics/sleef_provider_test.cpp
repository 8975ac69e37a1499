//===- sleef_provider_test.cpp - Elementary functions of the shared image -===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/intrinsic_names.h"
#include "intrinsics/sleef_provider.h"
#include "support/jit.h"
#include "support/programs.h"
#include "target/90_target.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Program.h"

#include <gmp.h>
#include <mpfr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// Checks the provider that gives math intrinsic declarations bodies built from SLEEF functions.
// The first tests work on bare declarations and look at the candidate names, the calls placed in
// the body, the refusals and the fatal message. The others start from one table of functions:
// addWrappers builds a module with a wrapper per function and lane shape, slotsFor lays out
// inputs, and checkSlot judges the outputs against MPFR or the C library. runOnHost runs such a
// module through the JIT, and the cross tests feed the same inputs to Arm and wasm32 builds. Cases
// and slots are matched by position, so table order must stay the same between a host run and a
// cross build.
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

//===-- The search --------------------------------------------------------===//

trelk_TargetMachine record(trelk_TargetCpu Cpu, int32_t Level, int32_t Mode,
                           int32_t Platform = 2) {
  // A plain record is enough for the search, which is driven here by processor, precision level,
  // float mode and platform. No LLVM target machine is created, so there is none to own.
  trelk_TargetMachine TM;
  TM.OwnsTargetMachine = false;
  TM.Platform = Platform;
  TM.Processor = Cpu;
  TM.PrecisionLevel = Level;
  TM.FloatMode = Mode;
  return TM;
}

// Gives each test a fresh context and module. The declarations made by own() live in M, so names
// and SLEEF copies from one test cannot show up in another.
class SleefSearchTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    M = std::make_unique<Module>("search", context());
  }
  // The module goes first because an LLVM module refers to its context and must not outlive it.
  void TearDown() override {
    M.reset();
    trelk_DestroyContext(Context);
  }
  LLVMContext &context() { return *trelk::unwrap(Context); }
  // Zero lanes means the scalar type. f32(1) would give a one-lane vector, which is a different
  // type from f32().
  Type *f32(unsigned Lanes = 0) {
    Type *T = Type::getFloatTy(context());
    return Lanes ? FixedVectorType::get(T, Lanes) : T;
  }
  Type *f64(unsigned Lanes = 0) {
    Type *T = Type::getDoubleTy(context());
    return Lanes ? FixedVectorType::get(T, Lanes) : T;
  }
  // An own intrinsic declaration of one or two arguments of type Ty.
  Function *own(unsigned Number, StringRef Base, Type *Ty,
                unsigned Arguments = 1, Type *Result = nullptr) {
    // The arguments all share Ty, and Result is needed only when the return type differs, as for
    // ilogb. Rows in one test ask for the same name repeatedly, for example sin on v4f32; LLVM
    // then appends a suffix to keep names in the module unique, so the provider has to cope with
    // suffixed names.
    SmallVector<Type *, 2> Args(Arguments, Ty);
    std::string Name = getIntrinsicName(("trelk.intrinsic." + Base).str(),
                                        trelk_intrinsic_id(Number), Args);
    return Function::Create(
        FunctionType::get(Result ? Result : Ty, Args, false),
        GlobalValue::ExternalLinkage, Name, *M);
  }
  // The SLEEF copies the body of \p F calls, in call order.
  std::vector<std::string> calls(Function &F) {
    // Calls to anything without the SLEEF prefix are passed over. getCalledFunction() is null for
    // an indirect call, so this works only on bodies whose calls are all direct.
    std::vector<std::string> Names;
    for (Instruction &I : instructions(F))
      if (auto *Call = dyn_cast<CallInst>(&I))
        if (Call->getCalledFunction()->getName().starts_with("trelk.Sleef"))
          Names.push_back(Call->getCalledFunction()->getName().str());
    return Names;
  }
  TrelkContextRef Context = nullptr;
  std::unique_ptr<Module> M;
};

TEST_F(SleefSearchTest, FirstCandidatesAndChoices) {
  // First is the head of the candidate list, the name most wanted. Calls is what the body ends up
  // using, which differs when that name is not available and a later candidate or a split is
  // taken.
  struct Row {
    const char *What;
    Function *F;
    trelk_TargetMachine TM;
    const char *First;
    std::vector<std::string> Calls;
  };
  // The rows cover the ways a choice can move away from the first candidate. Exp at level 0 asks
  // for u35 and settles for u10. Three float lanes on avx2 use one four-lane call; twelve use two
  // eight-lane calls. On wasm32 a four-lane sine becomes four scalar calls. Mode 2 picks the cinz
  // names, and level 3 gives the fast form in mode 3 but u35 in mode 2.
  std::vector<Row> Rows = {
      {"sin v4f32 sse4",
       own(30, "sin", f32(4)),
       record(TargetCpuX64Sse4, 1, 0),
       "Sleef_sinf4_u10sse4",
       {"trelk.Sleef_sinf4_u10sse4"}},
      {"sin f32 strict",
       own(30, "sin", f32()),
       record(TargetCpuX64Sse4, 1, 2),
       "Sleef_cinz_sinf1_u10purec",
       {"trelk.Sleef_cinz_sinf1_u10purec"}},
      {"sin f64",
       own(30, "sin", f64()),
       record(TargetCpuX64Sse4, 1, 0),
       "Sleef_sin_u10",
       {"trelk.Sleef_sin_u10"}},
      {"sin v4f32 wasm32", own(30, "sin", f32(4)),
       record(TargetCpuWasm32, 1, 2, 7), "Sleef_sinf4_u10",
       std::vector<std::string>(4, "trelk.Sleef_sinf_u10")},
      {"sin v4f32 armv8a strict",
       own(30, "sin", f32(4)),
       record(TargetCpuArmv8a, 1, 2),
       "Sleef_cinz_sinf4_u10advsimd",
       {"trelk.Sleef_cinz_sinf4_u10advsimdnofma"}},
      {"sin v8f32 avx2 strict",
       own(30, "sin", f32(8)),
       record(TargetCpuAvx2, 1, 2),
       "Sleef_cinz_sinf8_u10avx2",
       {"trelk.Sleef_cinz_sinf8_u10avx"}},
      {"sin v4f32 fast",
       own(30, "sin", f32(4)),
       record(TargetCpuX64Sse4, 3, 3),
       "Sleef_fastsinf4_u3500sse4",
       {"trelk.Sleef_fastsinf4_u3500sse4"}},
      {"sin v4f32 level 3 strict",
       own(30, "sin", f32(4)),
       record(TargetCpuX64Sse4, 3, 2),
       "Sleef_cinz_sinf4_u35sse4",
       {"trelk.Sleef_cinz_sinf4_u35sse4"}},
      {"sin v3f32 avx2",
       own(30, "sin", f32(3)),
       record(TargetCpuAvx2, 1, 0),
       "Sleef_sinf4_u10avx2",
       {"trelk.Sleef_sinf4_u10avx2128"}},
      {"sin v3f64 sse4",
       own(30, "sin", f64(3)),
       record(TargetCpuX64Sse4, 1, 0),
       "Sleef_sind4_u10sse4",
       {"trelk.Sleef_sind2_u10sse4", "trelk.Sleef_sind2_u10sse4"}},
      {"sin v12f32 avx2",
       own(30, "sin", f32(12)),
       record(TargetCpuAvx2, 0, 0),
       "Sleef_sinf8_u35avx2",
       {"trelk.Sleef_sinf8_u35avx2", "trelk.Sleef_sinf8_u35avx2"}},
      {"exp v4f32 level 0",
       own(17, "exp", f32(4)),
       record(TargetCpuX64Sse4, 0, 0),
       "Sleef_expf4_u35sse4",
       {"trelk.Sleef_expf4_u10sse4"}},
      {"fmax v8f32 sse4",
       Intrinsic::getOrInsertDeclaration(M.get(), Intrinsic::maxnum, {f32(8)}),
       record(TargetCpuX64Sse4, 1, 0),
       "Sleef_fmaxf8_sse4",
       {"trelk.Sleef_fmaxf4_sse4", "trelk.Sleef_fmaxf4_sse4"}},
      {"fdim f32 strict",
       own(19, "fdim", f32(), 2),
       record(TargetCpuX64Sse4, 1, 2),
       "Sleef_cinz_fdimf1_purec",
       {"trelk.Sleef_cinz_fdimf1_purec"}},
  };
  for (Row &R : Rows) {
    SCOPED_TRACE(R.What);
    // The candidates are read while the function is still a bare declaration under its first name.
    // The provider call below fills it in and may rename it.
    std::vector<std::string> Names = getSleefCandidates(*R.F, R.TM, false);
    ASSERT_FALSE(Names.empty());
    EXPECT_EQ(Names[0], R.First);
    // Copied into a string, because the provider can rename the function and a reference to the
    // old name would not survive that.
    std::string Old = R.F->getName().str();
    ASSERT_TRUE(SleefIntrinsicProvider(*R.F, R.TM, false));
    EXPECT_EQ(calls(*R.F), R.Calls);
    EXPECT_TRUE(R.F->hasInternalLinkage());
    EXPECT_TRUE(R.F->hasFnAttribute(Attribute::AlwaysInline));
    // LLVM does not allow a function named llvm.* to have a body, so a filled intrinsic must move
    // to another name. For maxnum this means the old name with trelk. in front.
    if (StringRef(Old).starts_with("llvm."))
      EXPECT_EQ(R.F->getName(), "trelk." + Old);
  }
  // Two declarations that choose one function share its copy.
  Function *Again = own(30, "sin", f32(4));
  // The target equals that of the first row, so the search must arrive at Sleef_sinf4_u10sse4 a
  // second time, now from a declaration with another name.
  Again->setName("trelk.intrinsic.sin.30.v4f32.again");
  trelk_TargetMachine TM = record(TargetCpuX64Sse4, 1, 0);
  ASSERT_TRUE(SleefIntrinsicProvider(*Again, TM, false));
  unsigned Copies = 0;
  // Matching by prefix also counts a second copy that LLVM would have renamed with a suffix; an
  // exact lookup would miss it.
  for (Function &F : *M)
    Copies += F.getName().starts_with("trelk.Sleef_sinf4_u10sse4");
  EXPECT_EQ(Copies, 1u);
  EXPECT_EQ(test::verify(*M), "");
}

// A refusal is a false return that leaves the declaration without a body. The last argument
// matters: sin on v4f32 is refused here with true, while the test above has it filled with false.
TEST_F(SleefSearchTest, Refusals) {
  trelk_TargetMachine Sse4 = record(TargetCpuX64Sse4, 1, 0);
  trelk_TargetMachine Arm = record(TargetCpuArmv8a, 1, 0);
  Type *Half = Type::getHalfTy(context());
  // TM is a reference, so the two records it points at must be declared before the rows and live
  // as long as they do.
  struct Row {
    const char *What;
    Function *F;
    const trelk_TargetMachine &TM;
    bool AtFinalize;
  } Rows[] = {
      {"half", own(30, "sin", Half), Sse4, false},
      {"half vector", own(3, "acosh", FixedVectorType::get(Half, 4)), Sse4,
       true},
      {"vector ilogb",
       own(42, "ilogb", f32(4), 1,
           FixedVectorType::get(Type::getInt32Ty(context()), 4)),
       Sse4, true},
      {"deferred at finalisation", own(30, "sin", f32(4)), Sse4, true},
      {"llvm.sin at finalisation",
       Intrinsic::getOrInsertDeclaration(M.get(), Intrinsic::sin, {f32()}),
       Sse4, true},
      {"maxnum on armv8a",
       Intrinsic::getOrInsertDeclaration(M.get(), Intrinsic::maxnum, {f32(4)}),
       Arm, false},
      {"sqrt", own(44, "sqrt", f32()), Sse4, false},
      {"floor", own(46, "floor", f32()), Sse4, false},
      {"llvm.sqrt",
       Intrinsic::getOrInsertDeclaration(M.get(), Intrinsic::sqrt, {f32()}),
       Sse4, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    EXPECT_FALSE(SleefIntrinsicProvider(*R.F, R.TM, R.AtFinalize));
    // A false return alone is not enough. A body left half built would hide the declaration from
    // whatever handles it next.
    EXPECT_TRUE(R.F->isDeclaration());
  }
}

// The suite name ends in DeathTest, which makes GoogleTest run it ahead of the ordinary suites.
// The fixture itself is unchanged.
class SleefSearchDeathTest : public SleefSearchTest {};

TEST_F(SleefSearchDeathTest, UnservedCombinationsListEveryTriedName) {
  // In this style each EXPECT_DEATH starts the test binary anew and runs the test up to that
  // statement, so the setup before it must give the same result each time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  trelk_TargetMachine Avx2 = record(TargetCpuAvx2, 3, 0);
  Function *F = Function::Create(FunctionType::get(f32(4), {f32(4)}, false),
                                 GlobalValue::ExternalLinkage,
                                 "trelk.intrinsic.acos.41.v4f32", *M);
  std::vector<std::string> Names = getSleefCandidates(*F, Avx2, true);
  // Six instruction-set suffixes times two widths give 12 names, and three accuracy forms give 36:
  // the fast form, then the plain name with an underscore, then without one.
  ASSERT_EQ(Names.size(), 36u);
  std::string Message = "Unable to find sleef function `";
  const char *Sets[] = {"avx2", "avx", "avx2128", "sse4", "sse2", ""};
  std::vector<std::string> Want;
  // Order counts, since the list is compared element by element. The width changes fastest, then
  // the set: Sleef_fastacosf4_u3500avx2, Sleef_fastacosf_u3500avx2, Sleef_fastacosf4_u3500avx, and
  // so on. The loop below nests accuracy outside both, giving Sleef_acosf4_avx2 before
  // Sleef_acosf4avx2.
  for (const char *Set : Sets)
    for (const char *Width : {"f4", "f"})
      Want.push_back(std::string("Sleef_fastacos") + Width + "_u3500" + Set);
  for (const char *Accuracy : {"_", ""})
    for (const char *Set : Sets)
      for (const char *Width : {"f4", "f"})
        Want.push_back(std::string("Sleef_acos") + Width + Accuracy + Set);
  EXPECT_EQ(Names, Want);
  // EXPECT_DEATH treats the text as a regular expression. The names consist of letters, digits and
  // underscores, so they match literally and need no escaping.
  for (size_t I = 0; I != Want.size(); ++I)
    Message += (I ? ", " : "") + Want[I];
  Message += "`";
  EXPECT_DEATH(SleefIntrinsicProvider(*F, Avx2, true), Message);

  // No width for an integer type: nothing is tried.
  trelk_TargetMachine Sse4 = record(TargetCpuX64Sse4, 1, 0);
  // The empty pair of quotes in the message shows that the candidate list had no entries. The
  // scalar is tried with the finalisation flag off, the vector with it on.
  Function *OfInt = own(2, "acos", Type::getInt32Ty(context()));
  EXPECT_DEATH(SleefIntrinsicProvider(*OfInt, Sse4, false),
               "Unable to find sleef function ``");
  Function *OfInts =
      own(23, "ldexp", FixedVectorType::get(Type::getInt32Ty(context()), 4), 2);
  EXPECT_DEATH(SleefIntrinsicProvider(*OfInts, Sse4, true),
               "Unable to find sleef function ``");
}

//===-- Compiled and run against MPFR ------------------------------------===//

using Unary = TrelkValueRef (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef);
using Binary = TrelkValueRef (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef,
                                 TrelkValueRef);
using MpfrUnary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using MpfrBinary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// Decides how a wrapper calls the entry point and how its output is read. Ldexp goes through the
// two-operand call but takes integer exponents, SinCos writes through two pointers, and Ilogb
// returns an i32.
enum class Kind { Unary, Binary, Ldexp, SinCos, Ilogb };
// Picks the input set in inputsFor, so that the arguments fall where the function is interesting,
// not mostly where it overflows or gives NaN.
enum class Domain { Trig, Exp, Log, Pow, Any, Wide };

// One row of the table that drives the compiled tests. Entry has lost its type, and K is the only
// record of the signature to cast it back to, so the two must agree. A row that is not Exact needs
// Mpfr1 or Mpfr2, because checkSlot calls Mpfr2 if it is set and Mpfr1 otherwise; the exact rows
// leave both null.
struct Function1 {
  const char *Name;
  Kind K;
  void *Entry;
  MpfrUnary Mpfr1;
  MpfrBinary Mpfr2;
  bool HasU35; // a 3.5-ULP form exists
  bool Exact;  // exact: compared with the C library
  Domain D;
  bool AllWidths; // also at 3, 5, 7, 12, 16 float and 3, 5 double lanes
};

int mpfrFmax(mpfr_ptr R, mpfr_srcptr X, mpfr_srcptr Y, mpfr_rnd_t Rnd) {
  return mpfr_max(R, X, Y, Rnd);
}

// Fits mpfr_lgamma, which also reports the sign of gamma, to the common unary signature. The sign
// is dropped, as the functions under test return only the logarithm.
int mpfrLgamma(mpfr_ptr R, mpfr_srcptr X, mpfr_rnd_t Rnd) {
  int Sign;
  return mpfr_lgamma(R, &Sign, X, Rnd);
}

// Row order fixes the order of cases, and with it the layout of the files passed to the
// cross-built programs. For Exact rows the name is more than a label: checkSlot chooses the C
// function by it, and a name it does not list is treated as ldexp.
const Function1 Functions[] = {
    {"sin", Kind::Unary, (void *)&trelk_Intrinsic_sin, mpfr_sin, nullptr, true,
     false, Domain::Trig, true},
    {"cos", Kind::Unary, (void *)&trelk_Intrinsic_cos, mpfr_cos, nullptr, true,
     false, Domain::Trig, false},
    {"tan", Kind::Unary, (void *)&trelk_Intrinsic_tan, mpfr_tan, nullptr, true,
     false, Domain::Trig, false},
    {"sincos", Kind::SinCos, (void *)&trelk_Intrinsic_sincos, mpfr_sin, nullptr,
     true, false, Domain::Trig, true},
    {"exp", Kind::Unary, (void *)&trelk_Intrinsic_exp, mpfr_exp, nullptr, false,
     false, Domain::Exp, true},
    {"exp2", Kind::Unary, (void *)&trelk_Intrinsic_exp2, mpfr_exp2, nullptr,
     true, false, Domain::Exp, false},
    {"exp10", Kind::Unary, (void *)&trelk_Intrinsic_exp10, mpfr_exp10, nullptr,
     true, false, Domain::Exp, false},
    {"log", Kind::Unary, (void *)&trelk_Intrinsic_log, mpfr_log, nullptr, true,
     false, Domain::Log, false},
    {"log2", Kind::Unary, (void *)&trelk_Intrinsic_log2, mpfr_log2, nullptr,
     true, false, Domain::Log, false},
    {"log10", Kind::Unary, (void *)&trelk_Intrinsic_log10, mpfr_log10, nullptr,
     false, false, Domain::Log, false},
    {"pow", Kind::Binary, (void *)&trelk_Intrinsic_pow, nullptr, mpfr_pow,
     false, false, Domain::Pow, true},
    {"fmod", Kind::Binary, (void *)&trelk_Intrinsic_fmod, nullptr, nullptr,
     false, true, Domain::Any, false},
    {"maxnum", Kind::Binary, (void *)&trelk_Intrinsic_maxnum, nullptr, nullptr,
     false, true, Domain::Any, true},
    {"minnum", Kind::Binary, (void *)&trelk_Intrinsic_minnum, nullptr, nullptr,
     false, true, Domain::Any, false},
    {"fdim", Kind::Binary, (void *)&trelk_Intrinsic_fdim, nullptr, nullptr,
     false, true, Domain::Any, false},
    {"ldexp", Kind::Ldexp, (void *)&trelk_Intrinsic_ldexp, nullptr, nullptr,
     false, true, Domain::Any, true},
    {"acos", Kind::Unary, (void *)&trelk_Intrinsic_acos, mpfr_acos, nullptr,
     true, false, Domain::Wide, true},
    {"asin", Kind::Unary, (void *)&trelk_Intrinsic_asin, mpfr_asin, nullptr,
     true, false, Domain::Wide, false},
    {"atan", Kind::Unary, (void *)&trelk_Intrinsic_atan, mpfr_atan, nullptr,
     true, false, Domain::Wide, false},
    {"atan2", Kind::Binary, (void *)&trelk_Intrinsic_atan2, nullptr, mpfr_atan2,
     true, false, Domain::Wide, true},
    {"cbrt", Kind::Unary, (void *)&trelk_Intrinsic_cbrt, mpfr_cbrt, nullptr,
     true, false, Domain::Wide, false},
    {"cosh", Kind::Unary, (void *)&trelk_Intrinsic_cosh, mpfr_cosh, nullptr,
     true, false, Domain::Wide, false},
    {"sinh", Kind::Unary, (void *)&trelk_Intrinsic_sinh, mpfr_sinh, nullptr,
     true, false, Domain::Wide, false},
    {"tanh", Kind::Unary, (void *)&trelk_Intrinsic_tanh, mpfr_tanh, nullptr,
     true, false, Domain::Wide, false},
    {"acosh", Kind::Unary, (void *)&trelk_Intrinsic_acosh, mpfr_acosh, nullptr,
     false, false, Domain::Wide, false},
    {"asinh", Kind::Unary, (void *)&trelk_Intrinsic_asinh, mpfr_asinh, nullptr,
     false, false, Domain::Wide, false},
    {"atanh", Kind::Unary, (void *)&trelk_Intrinsic_atanh, mpfr_atanh, nullptr,
     false, false, Domain::Wide, false},
    {"erf", Kind::Unary, (void *)&trelk_Intrinsic_erf, mpfr_erf, nullptr, false,
     false, Domain::Wide, false},
    {"expm1", Kind::Unary, (void *)&trelk_Intrinsic_expm1, mpfr_expm1, nullptr,
     false, false, Domain::Wide, false},
    {"log1p", Kind::Unary, (void *)&trelk_Intrinsic_log1p, mpfr_log1p, nullptr,
     false, false, Domain::Wide, false},
    {"cospi", Kind::Unary, (void *)&trelk_Intrinsic_cospi, mpfr_cospi, nullptr,
     false, false, Domain::Wide, false},
    {"sinpi", Kind::Unary, (void *)&trelk_Intrinsic_sinpi, mpfr_sinpi, nullptr,
     false, false, Domain::Wide, false},
    {"lgamma", Kind::Unary, (void *)&trelk_Intrinsic_lgamma, mpfrLgamma,
     nullptr, false, false, Domain::Wide, false},
    {"tgamma", Kind::Unary, (void *)&trelk_Intrinsic_tgamma, mpfr_gamma,
     nullptr, false, false, Domain::Wide, false},
    {"hypot", Kind::Binary, (void *)&trelk_Intrinsic_hypot, nullptr, mpfr_hypot,
     true, false, Domain::Wide, false},
    {"frfrexp", Kind::Unary, (void *)&trelk_Intrinsic_frfrexp, nullptr, nullptr,
     false, true, Domain::Wide, false},
    {"nextafter", Kind::Binary, (void *)&trelk_Intrinsic_nextafter, nullptr,
     nullptr, false, true, Domain::Wide, false},
    {"ilogb", Kind::Ilogb, (void *)&trelk_Intrinsic_ilogb, nullptr, nullptr,
     false, true, Domain::Wide, false},
};

struct ExecConfig {
  uint32_t Processor;
  int32_t Level;
  int32_t Mode;
};

// GoogleTest needs parameter names that are unique and made of letters, digits and underscores.
// Processor, level and mode together tell all configurations apart.
std::string execName(const testing::TestParamInfo<ExecConfig> &Info) {
  return std::string(targetCpuName(trelk_TargetCpu(Info.param.Processor))) +
         "_level" + std::to_string(Info.param.Level) + "_mode" +
         std::to_string(Info.param.Mode);
}

struct Lanes {
  bool Double;
  unsigned N; // 0: scalar
};

// Shared by all input sets and never reset, so the values a case gets depend on how many were
// drawn before it. A fixed start makes a whole run repeatable, but a second call for the same case
// gives other inputs.
uint64_t State = 0x9e3779b97f4a7c15ull;
// A linear congruential step modulo 2^64. Dropping the 11 low bits, the weakest in such a
// generator, leaves 53, which a double holds exactly; times 2^-53 that is a fraction from 0 to
// just under 1. A fraction of 0.5 for the range -10 to 10 gives 0.
double uniform(double Lo, double Hi) {
  State = State * 6364136223846793005ull + 1442695040888963407ull;
  return Lo + (Hi - Lo) * double(State >> 11) * 0x1p-53;
}

// Returns argument pairs; the Trig, Exp and Log sets leave the second value 0. Big is smaller for
// float because 1e300 would narrow to infinity and merely repeat the Inf case.
std::vector<std::pair<double, double>> inputsFor(Domain D, bool Double) {
  std::vector<std::pair<double, double>> In;
  double Big = Double ? 1e300 : 1e30;
  switch (D) {
  // Two ranges plus fixed values: a few periods around zero, then up to 1e5, then 1e22 and -1e15,
  // where reducing the argument by multiples of pi needs far more bits than the type has.
  case Domain::Trig:
    for (int I = 0; I != 96; ++I)
      In.push_back({uniform(-10, 10), 0});
    for (int I = 0; I != 32; ++I)
      In.push_back({uniform(-1e5, 1e5), 0});
    for (double V : {0.0, -0.0, 1e22, -1e15, 0x1p-30, Inf, -Inf, NaN})
      In.push_back({V, 0});
    break;
  // The random range keeps even exp10 finite in float, at most 1e30. The fixed 2000 and -2000 are
  // past the limits of double too, so they must give infinity and zero.
  case Domain::Exp:
    for (int I = 0; I != 128; ++I)
      In.push_back({uniform(-30, 30), 0});
    for (double V : {0.0, -0.0, 1e-30, 2000.0, -2000.0, Inf, -Inf, NaN})
      In.push_back({V, 0});
    break;
  // Drawing the exponent uniformly spreads the inputs evenly over magnitudes from 2^-100 to 2^100.
  // 0x1p-140 is subnormal as a float but an ordinary double.
  case Domain::Log:
    for (int I = 0; I != 128; ++I)
      In.push_back({std::exp2(uniform(-100, 100)), 0});
    for (double V : {0.0, -0.0, -1.0, 1.0, Big, 0x1p-140, Inf, -Inf, NaN})
      In.push_back({V, 0});
    break;
  // With bases from 2^-6 to 2^6 and exponents within 12, results stay within 2^-72 and 2^72,
  // finite in float as well. The fixed pairs test the special rules: NaN to the power 0 is 1, -2
  // to the power 0.5 is NaN, and -2 cubed is -8.
  case Domain::Pow:
    for (int I = 0; I != 128; ++I)
      In.push_back({std::exp2(uniform(-6, 6)), uniform(-12, 12)});
    for (auto P : std::vector<std::pair<double, double>>{{NaN, 0.0},
                                                         {1.0, NaN},
                                                         {-2.0, 0.5},
                                                         {-2.0, 3.0},
                                                         {-Inf, 0.5},
                                                         {-1.0, Inf},
                                                         {0.0, -1.0},
                                                         {-0.0, -3.0},
                                                         {0.5, -Inf},
                                                         {2.0, 0.5}})
      In.push_back(P);
    break;
  case Domain::Wide: {
    // Near the unit interval, moderate and far magnitudes of either sign.
    auto Far = [&] {
      // The exponent limits leave room for squaring: 2^60 squared is 2^120 in float, and 2^300
      // squared is 2^600 in double, both still finite. A second draw picks the sign.
      double V = std::exp2(uniform(Double ? -300 : -60, Double ? 300 : 60));
      return uniform(-1, 1) < 0 ? -V : V;
    };
    for (int I = 0; I != 48; ++I)
      In.push_back({uniform(-1.25, 1.25), uniform(-1.25, 1.25)});
    for (int I = 0; I != 48; ++I)
      In.push_back({uniform(-30, 30), uniform(-30, 30)});
    for (int I = 0; I != 32; ++I)
      In.push_back({Far(), Far()});
    // Many of these lie outside the domain of some function that uses the set, such as acos of
    // -2.5; there NaN is the right answer and is compared as such. 0x1p-1070 is subnormal as a
    // double and becomes 0 as a float.
    for (auto P : std::vector<std::pair<double, double>>{{0.0, 0.0},
                                                         {-0.0, 1.0},
                                                         {1.0, -0.0},
                                                         {-1.0, 2.0},
                                                         {1.0 + 0x1p-20, -1.0},
                                                         {0.5, Inf},
                                                         {-2.5, -Inf},
                                                         {Big, 3.0},
                                                         {-Big, -Big},
                                                         {0x1p-140, 0x1p-1070},
                                                         {Inf, 1.0},
                                                         {-Inf, -1.0},
                                                         {NaN, 1.0},
                                                         {1.0, NaN}})
      In.push_back(P);
    break;
  }
  case Domain::Any:
    for (int I = 0; I != 128; ++I)
      In.push_back({uniform(-1000, 1000), uniform(-30, 30)});
    for (auto P : std::vector<std::pair<double, double>>{{5.0, 0.0},
                                                         {Inf, 2.0},
                                                         {5.0, Inf},
                                                         {NaN, 1.0},
                                                         {1.0, NaN},
                                                         {-0.0, 0.0},
                                                         {1e30, 3.0},
                                                         {-7.0, 2.0}})
      In.push_back(P);
    break;
  }
  return In;
}

// The error of \p Got in ULP of the result type against MPFR's exact value;
// 0 for agreeing special values, infinity for disagreeing ones.
double ulpError(double Got, mpfr_srcptr Exact, bool Double) {
  // P is the number of significand bits. MPFR writes a number as a fraction from 0.5 up to 1 times
  // a power of two, so its exponents are one above the usual ones: the smallest normal float,
  // 2^-126, has exponent -125 here.
  int P = Double ? 53 : 24;
  int Emin = Double ? -1021 : -125;
  double Max = Double ? std::numeric_limits<double>::max()
                      : double(std::numeric_limits<float>::max());
  // Special values are settled first, since the difference below only makes sense for finite
  // numbers. An exact NaN accepts any NaN, and a NaN result for anything else counts as an
  // infinite error.
  if (mpfr_nan_p(Exact))
    return std::isnan(Got) ? 0 : Inf;
  if (std::isnan(Got))
    return Inf;
  if (mpfr_inf_p(Exact))
    return std::isinf(Got) && (Got > 0) == (mpfr_sgn(Exact) > 0) ? 0 : Inf;
  // A zero of either sign is accepted, because -0.0 compares equal to 0. Signed zeros are told
  // apart only for the exact functions.
  if (mpfr_zero_p(Exact))
    return Got == 0 ? 0 : Inf;
  // An infinite result passes where the exact value is larger in magnitude than the largest finite
  // one, which is ordinary overflow.
  if (std::isinf(Got))
    return mpfr_cmp_d(Exact, Max) > 0 || mpfr_cmp_d(Exact, -Max) < 0 ? 0 : Inf;
  // One ULP is 2^(E - P). For an exact 1.0 MPFR gives E = 1, so a float ULP is 2^-23 and a result
  // of 1 + 2^-22 has error 2. Holding E at Emin or above gives subnormal results their fixed
  // spacing; otherwise tiny values would show huge errors.
  long E = std::max(long(mpfr_get_exp(Exact)), long(Emin));
  mpfr_t Diff;
  mpfr_init2(Diff, 256);
  mpfr_sub_d(Diff, Exact, Got, MPFR_RNDN);
  mpfr_abs(Diff, Diff, MPFR_RNDN);
  mpfr_mul_2si(Diff, Diff, P - E, MPFR_RNDN);
  double Err = mpfr_get_d(Diff, MPFR_RNDN);
  mpfr_clear(Diff);
  return Err;
}

// Fn points into the constant table, so a case stays valid after the context and module it was
// built with are gone.
struct Case {
  const Function1 *Fn;
  Lanes L;
  std::string Name;
};

// One wrapper per function and type: Name(out, out2, x, y) stores the result
// (sincos: the sines to out, the cosines to out2).
std::vector<Case> addWrappers(TrelkContextRef Context, TrelkModuleRef Mod) {
  TrelkTypeRef Ptr = trelk_GetBuiltinType(Context, 17);
  TrelkTypeRef I32 = trelk_GetBuiltinType(Context, 11);
  std::vector<Lanes> Shapes = {{false, 0}, {true, 0}, {false, 8}, {true, 4}};
  // Widths that do not match a register, or exceed one, so the provider has to pad or split. These
  // are where a store past the end of the vector would be most likely to appear.
  std::vector<Lanes> Extra = {{false, 3},  {false, 5}, {false, 7}, {false, 12},
                              {false, 16}, {true, 3},  {true, 5}};
  std::vector<Case> Cases;
  for (const Function1 &Fn : Functions) {
    std::vector<Lanes> All = Shapes;
    if (Fn.AllWidths)
      All.insert(All.end(), Extra.begin(), Extra.end());
    for (Lanes L : All) {
      // ilogb has scalar forms only (its declaration returns one i32).
      if (Fn.K == Kind::Ilogb && L.N)
        continue;
      // Gives names such as sin_f8 and sin_d0. They are used for the JIT lookup, as identifiers in
      // the generated C program and as wasm export names, so they must be valid C and unique.
      std::string Name =
          std::string(Fn.Name) + (L.Double ? "_d" : "_f") + std::to_string(L.N);
      TrelkTypeRef Element = trelk_GetBuiltinType(Context, L.Double ? 14 : 13);
      TrelkTypeRef Ty = L.N ? trelk_NewVectorType(Element, L.N) : Element;
      TrelkTypeRef ExpTy = L.N ? trelk_NewVectorType(I32, L.N) : I32;
      TrelkFunctionDeclarationBuilderRef D = trelk_BeginFunction(
          Mod, trelk_GetBuiltinType(Context, 0), 0, Name.c_str());
      // All wrappers take the same four pointers, even for one operand and one result. That lets a
      // single function type call any of them.
      for (int I = 0; I != 4; ++I)
        trelk_AddFunctionParameter(D, Ptr, "", false, 0, 0);
      TrelkFunctionBodyBuilderRef B =
          trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
      TrelkValueRef X = trelk_Load(B, Ty, trelk_LoadArgument(B, 2), 1, false,
                                   false, false, false);
      // Loaded for unary functions too, where the value is simply not used. Ldexp reads i32 lanes
      // instead, matching the packed integers that slotsFor stores.
      TrelkValueRef Y =
          trelk_Load(B, Fn.K == Kind::Ldexp ? ExpTy : Ty,
                     trelk_LoadArgument(B, 3), 1, false, false, false, false);
      if (Fn.K == Kind::SinCos) {
        trelk_Intrinsic_sincos(B, X, trelk_LoadArgument(B, 0),
                               trelk_LoadArgument(B, 1));
      } else {
        // The kind restores the signature that the table dropped. Ldexp shares the two-operand
        // form, as only the type of its second value differs.
        TrelkValueRef R = Fn.K == Kind::Unary || Fn.K == Kind::Ilogb
                              ? reinterpret_cast<Unary>(Fn.Entry)(B, X)
                              : reinterpret_cast<Binary>(Fn.Entry)(B, X, Y);
        trelk_Store(B, trelk_LoadArgument(B, 0), R, 1, false);
      }
      trelk_Return(B, nullptr);
      trelk_EndFunctionBody(B);
      Cases.push_back({&Fn, L, Name});
    }
  }
  return Cases;
}

// The bytes of one call: up to 16 lanes of x and y, outputs with room for
// a guard behind them.
constexpr size_t SlotBytes = 160;
// The widest results, 16 floats, take 64 of the 160 bytes, so at least 96 bytes of guard follow.
// X, Y and Out are each aligned to 64, which leaves padding between them; code that copies to or
// from files must therefore take X and Y separately. The two Out arrays are adjacent and can be
// copied as one block of 320 bytes.
struct Slot {
  alignas(64) unsigned char X[SlotBytes], Y[SlotBytes], Out[2][SlotBytes];
};

unsigned lanesOf(const Case &K) { return std::max(1u, K.L.N); }

// Cuts the input list into groups of one vector each. The last group wraps to the start so that
// all its lanes hold real inputs: 136 inputs at 12 lanes make 12 slots, and the last takes inputs
// 132 to 135 and then 0 to 7.
std::vector<Slot> slotsFor(const Case &K) {
  std::vector<std::pair<double, double>> In = inputsFor(K.Fn->D, K.L.Double);
  unsigned N = lanesOf(K);
  std::vector<Slot> Slots;
  for (size_t First = 0; First < In.size(); First += N) {
    Slot S;
    // Lanes beyond the vector stay zero, and the outputs start as 0xa5 bytes, the pattern
    // checkSlot expects to find wherever nothing should have been written.
    std::memset(&S, 0, sizeof S);
    std::memset(S.Out, 0xa5, sizeof S.Out);
    for (unsigned L = 0; L != N; ++L) {
      auto [X, Y] = In[(First + L) % In.size()];
      if (K.L.Double) {
        std::memcpy(S.X + 8 * L, &X, 8);
        std::memcpy(S.Y + 8 * L, &Y, 8);
      } else {
        float XF = float(X), YF = float(Y);
        std::memcpy(S.X + 4 * L, &XF, 4);
        std::memcpy(S.Y + 4 * L, &YF, 4);
      }
      // Replaces the floating-point value by an exponent, packed four bytes apart even for double.
      // Later lanes do not destroy earlier exponents: lane L writes its double at byte 8L, and the
      // exponents before it end at 4L.
      if (K.Fn->K == Kind::Ldexp) {
        int32_t E = int32_t(std::lround(Y));
        std::memcpy(S.Y + 4 * L, &E, 4);
      }
    }
    Slots.push_back(S);
  }
  return Slots;
}

// Widening a float to double is exact, so callers can use one type for both and still compare
// values, or their bits, without loss.
double laneValue(const unsigned char *Bytes, unsigned L, bool Double) {
  if (Double) {
    double V;
    std::memcpy(&V, Bytes + 8 * L, 8);
    return V;
  }
  float V;
  std::memcpy(&V, Bytes + 4 * L, 4);
  return V;
}

// Zero is not counted, and NaN and infinity fail the comparison. The limit depends on the type
// under test: 2^-130 is subnormal for float but not for double.
bool isSubnormal(double V, bool Double) {
  double Min = Double ? std::numeric_limits<double>::min()
                      : double(std::numeric_limits<float>::min());
  return V != 0 && std::fabs(V) < Min;
}

// Checks one call's outputs: guards intact, every lane within \p Bound ULP
// of MPFR (the exact functions equal to the C library's). Without
// subnormals: lanes where a subnormal is involved are not checked.
void checkSlot(const Case &K, const Slot &S, double Bound, bool Subnormals,
               mpfr_ptr MX, mpfr_ptr MY, mpfr_ptr MR, double &Worst) {
  const Function1 &Fn = *K.Fn;
  unsigned N = lanesOf(K);
  // Ilogb stores a single i32 whatever its argument type, so its result takes four bytes even in
  // the double case.
  size_t Size = K.L.Double && Fn.K != Kind::Ilogb ? 8 : 4;
  unsigned Results = Fn.K == Kind::SinCos ? 2 : 1;
  // For the first output the guard starts behind the last lane; with three floats it is bytes 12
  // to 159, so a full four-lane store is caught at byte 12. The second output must be untouched
  // from byte 0 unless the function is sincos. A failed assertion leaves only this call, and the
  // caller goes on with the next slot.
  for (unsigned R = 0; R != 2; ++R)
    for (size_t B = (R < Results ? N * Size : 0); B != SlotBytes; ++B)
      ASSERT_EQ(S.Out[R][B], 0xa5) << "written past the vector: byte " << B;
  for (unsigned L = 0; L != N; ++L)
    for (unsigned R = 0; R != Results; ++R) {
      double X = laneValue(S.X, L, K.L.Double);
      // For ldexp these bytes are integers, so Y is meaningless as a number here and only appears
      // in messages. The exponent is read separately below.
      double Y = laneValue(S.Y, L, K.L.Double);
      double Got = laneValue(S.Out[R], L, K.L.Double);
      if (Fn.K == Kind::Ilogb) {
        if (!Subnormals && isSubnormal(X, K.L.Double))
          continue;
        int32_t Exponent;
        // No lane offset is needed, because addWrappers makes only scalar forms of ilogb.
        std::memcpy(&Exponent, S.Out[0], 4);
        // A NaN gives INT_MAX like an infinity (C leaves it open).
        int Want = std::isnan(X) ? std::numeric_limits<int32_t>::max()
                   : K.L.Double  ? std::ilogb(X)
                                 : std::ilogb(float(X));
        EXPECT_EQ(Exponent, Want) << X;
        continue;
      }
      // A target that flushes subnormals may treat such an input as zero or return zero for it, so
      // neither value can be held to the bound.
      if (!Subnormals &&
          (isSubnormal(X, K.L.Double) || isSubnormal(Got, K.L.Double)))
        continue;
      if (Fn.Exact) {
        StringRef Name = Fn.Name;
        int32_t E;
        // Only ldexp uses this as an input. For frexp the same variable just receives the
        // exponent, which is not compared.
        std::memcpy(&E, S.Y + 4 * L, 4);
        double Want;
        // The references are computed in double, except that float nextafter needs the float
        // overload: the neighbour of 1 towards 2 is 1 + 2^-23 in float but 1 + 2^-52 in double.
        if (Name == "fmod")
          Want = std::fmod(X, Y);
        else if (Name == "maxnum")
          Want = std::fmax(X, Y);
        else if (Name == "minnum")
          Want = std::fmin(X, Y);
        else if (Name == "fdim")
          Want = std::fdim(X, Y);
        else if (Name == "frfrexp")
          Want = std::frexp(X, &E);
        else if (Name == "nextafter")
          Want = K.L.Double ? std::nextafter(X, Y)
                            : std::nextafter(float(X), float(Y));
        else
          Want = std::ldexp(X, E);
        // Brings the expected value to float precision before the bits are compared. Without it, a
        // difference such as that of fdim would keep double digits that a float result cannot
        // hold.
        if (!K.L.Double && Name != "nextafter")
          Want = Name == "ldexp" ? double(std::ldexp(float(X), E))
                                 : double(float(Want));
        if (!Subnormals && isSubnormal(Want, K.L.Double))
          continue;
        // Comparing bits also checks the sign of a zero, which == would let pass. A NaN may have
        // any payload.
        bool Same = std::isnan(Want)
                        ? std::isnan(Got)
                        : bit_cast<uint64_t>(Got) == bit_cast<uint64_t>(Want);
        // fmax and fmin may order the zeros either way.
        if (Got == 0 && Want == 0 &&
            (Name == "maxnum" || Name == "minnum" || Name == "fdim"))
          Same = true;
        EXPECT_TRUE(Same) << X << ", " << Y << ": " << Got << " want " << Want;
        continue;
      }
      // At 256 bits of precision the conversion from double is exact, so the only rounding in the
      // reference is that of the function itself, far below one ULP.
      mpfr_set_d(MX, X, MPFR_RNDN);
      mpfr_set_d(MY, Y, MPFR_RNDN);
      // For sincos the output index chooses the function: 0 holds the sines and 1 the cosines.
      if (Fn.K == Kind::SinCos)
        (R ? mpfr_cos : mpfr_sin)(MR, MX, MPFR_RNDN);
      else if (Fn.Mpfr2)
        Fn.Mpfr2(MR, MX, MY, MPFR_RNDN);
      else
        Fn.Mpfr1(MR, MX, MPFR_RNDN);
      // Covers what the earlier check cannot see: a target that flushed the result returns 0,
      // which is not subnormal, although the exact value is. mpfr_regular_p leaves out zeros,
      // infinities and NaN.
      if (!Subnormals && mpfr_regular_p(MR) &&
          isSubnormal(mpfr_get_d(MR, MPFR_RNDN), K.L.Double))
        continue;
      double Err = ulpError(Got, MR, K.L.Double);
      // lgamma beside its zeros on negative arguments: an absolute bound.
      if (StringRef(Fn.Name) == "lgamma" && X < 0 && mpfr_number_p(MR) &&
          std::fabs(Got - mpfr_get_d(MR, MPFR_RNDN)) <=
              (K.L.Double ? 1e-15 : 1e-6))
        Err = 0;
      // Collected over all slots of a case for the caller to report. Values that disagree in kind
      // give infinity, which fails any bound.
      Worst = std::max(Worst, Err);
      EXPECT_LE(Err, Bound) << X << ", " << Y << ": " << Got << " ("
                            << (R ? "cosine" : "result") << ")";
    }
}

// Within the class the search picks: 1 ULP at level 1 unless only a
// 3.5-ULP form exists, 3.5 ULP otherwise unless only a 1-ULP form exists.
double boundOf(const Function1 &Fn, int32_t Level) {
  // At level 0 sin is allowed 3.5 but exp only 1.0, in line with the search rows where exp at
  // level 0 ends up with a u10 function.
  return Level == 1 || !Fn.HasU35 ? 1.0 : 3.5;
}

using Wrapper = void(void *, void *, const void *, const void *);

// The module of every wrapper for \p Processor, finalised and optimised at
// level 2 in memory; the results of every slot on this host.
struct HostRun {
  // Slots[I] holds the calls made for Cases[I]; users walk the two by the same index.
  std::vector<Case> Cases;
  std::vector<std::vector<Slot>> Slots;
};

// The steps depend on their order: the wrappers must exist before the module is finalised and
// optimised, and the module must be registered with the JIT before a wrapper can be compiled by
// name. Outputs are written into the returned slots, so the caller needs nothing from the JIT
// afterwards.
HostRun runOnHost(uint32_t Processor, int32_t Level, int32_t Mode) {
  HostRun Run;
  TrelkContextRef Context = trelk_CreateContext();
  trelk_TargetMachine *TM = trelk_CreateTargetMachine(2, "", Processor, true, 0,
                                                      Level, 2, Mode, 0, false);
  TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
  TrelkModuleRef Mod = trelk_BeginModule(Context, "sleef");
  trelk_SetTargetMachineForModule(Mod, TM);
  Run.Cases = addWrappers(Context, Mod);
  trelk_FinalizeModule(Mod, TM);
  trelk_OptimizeModule(Mod, TM, nullptr, test::ignoreDiagnostic, 2, false, 0);
  Module &M = *trelk::unwrap(Mod);
  EXPECT_EQ(test::verify(M), "");
  // Every own intrinsic is inlined and gone, and nothing unused is left
  // but the wrappers.
  for (Function &F : M) {
    EXPECT_FALSE(F.getName().starts_with("trelk.intrinsic."))
        << F.getName().str();
    // A leftover declaration or a local function without uses means a SLEEF copy or helper was not
    // cleaned up. Wrappers have no uses either, but they are externally visible definitions and
    // pass.
    EXPECT_FALSE(F.use_empty() && (F.isDeclaration() || F.hasLocalLinkage()))
        << F.getName().str();
  }
  trelk_JITRegisterModule(Jit, Mod);
  for (const Case &K : Run.Cases) {
    auto *W = reinterpret_cast<Wrapper *>(
        trelk_JITCompileFunction(Jit, Mod, K.Name.c_str(), nullptr));
    EXPECT_TRUE(W) << K.Name;
    // The slots are made and stored even when the wrapper did not compile, which keeps Slots in
    // step with Cases.
    std::vector<Slot> Slots = slotsFor(K);
    if (W)
      for (Slot &S : Slots)
        W(S.Out[0], S.Out[1], S.X, S.Y);
    Run.Slots.push_back(std::move(Slots));
  }
  // Must come after the last wrapper call, since the compiled code belongs to the JIT. What is
  // returned is bytes, names and pointers into the constant table.
  trelk_DestroyJIT(Jit);
  trelk_DestroyContext(Context);
  return Run;
}

class SleefExecutionTest : public testing::TestWithParam<ExecConfig> {};

// Every function the provider serves, compiled at level 2 for the
// processor and run: within the class the search picks, and nothing
// written past a vector.
TEST_P(SleefExecutionTest, WithinTheClassAndNothingWrittenPastAVector) {
  ExecConfig C = GetParam();
  // Processor values are compared as an order, so a configuration above the host's own is skipped;
  // its code could use instructions this machine lacks.
  if (C.Processor > trelk_GetTargetCpuFromHost())
    GTEST_SKIP() << "the host cannot run it";
  HostRun Run = runOnHost(C.Processor, C.Level, C.Mode);
  mpfr_t MX, MY, MR;
  // The argument list is variadic and ends at a null pointer, which needs the cast to be passed
  // with the right type.
  mpfr_inits2(256, MX, MY, MR, (mpfr_ptr) nullptr);
  for (size_t I = 0; I != Run.Cases.size(); ++I) {
    const Case &K = Run.Cases[I];
    SCOPED_TRACE(K.Name);
    double Worst = 0;
    for (const Slot &S : Run.Slots[I])
      checkSlot(K, S, boundOf(*K.Fn, C.Level), true, MX, MY, MR, Worst);
    // Puts the largest error of each case into the test report even when it passes, so a loss of
    // accuracy within the bound can still be seen.
    RecordProperty(K.Name, std::to_string(Worst));
  }
  mpfr_clears(MX, MY, MR, (mpfr_ptr) nullptr);
}

// Four processors, two levels and two float modes give 16 configurations.
std::vector<ExecConfig> execConfigs() {
  std::vector<ExecConfig> Configs;
  for (uint32_t Cpu :
       {TargetCpuX64Sse2, TargetCpuX64Sse4, TargetCpuAvx, TargetCpuAvx2})
    for (int32_t Level : {0, 1})
      for (int32_t Mode : {0, 2})
        Configs.push_back({Cpu, Level, Mode});
  return Configs;
}

INSTANTIATE_TEST_SUITE_P(Processors, SleefExecutionTest,
                         testing::ValuesIn(execConfigs()), execName);

} // namespace

namespace {

// Single-precision fmod during optimisation is exact for every pair: random
// bit patterns give quotients far beyond any wider type's integers.
TEST(SleefFmodTest, FloatFmodEqualsFmodfForRandomBitPatterns) {
  TrelkContextRef Context = trelk_CreateContext();
  trelk_TargetMachine *TM = trelk_CreateTargetMachine(
      2, "", trelk_GetTargetCpuFromHost(), true, 0, 1, 2, 0, 0, false);
  TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
  TrelkModuleRef Mod = trelk_BeginModule(Context, "fmod");
  trelk_SetTargetMachineForModule(Mod, TM);
  TrelkTypeRef Ptr = trelk_GetBuiltinType(Context, 17);
  TrelkTypeRef F32 = trelk_GetBuiltinType(Context, 13);
  // Zero again stands for the scalar. The names fmod0, fmod4 and fmod8 are looked up in the same
  // way further down.
  for (unsigned Lanes : {0u, 4u, 8u}) {
    TrelkTypeRef Ty = Lanes ? trelk_NewVectorType(F32, Lanes) : F32;
    std::string Name = "fmod" + std::to_string(Lanes);
    TrelkFunctionDeclarationBuilderRef D = trelk_BeginFunction(
        Mod, trelk_GetBuiltinType(Context, 0), 0, Name.c_str());
    for (int I = 0; I != 3; ++I)
      trelk_AddFunctionParameter(D, Ptr, "", false, 0, 0);
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
    TrelkValueRef X = trelk_Load(B, Ty, trelk_LoadArgument(B, 1), 1, false,
                                 false, false, false);
    TrelkValueRef Y = trelk_Load(B, Ty, trelk_LoadArgument(B, 2), 1, false,
                                 false, false, false);
    trelk_Store(B, trelk_LoadArgument(B, 0), trelk_Intrinsic_fmod(B, X, Y), 1,
                false);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
  trelk_FinalizeModule(Mod, TM);
  trelk_OptimizeModule(Mod, TM, nullptr, test::ignoreDiagnostic, 2, false, 0);
  ASSERT_EQ(test::verify(*trelk::unwrap(Mod)), "");
  trelk_JITRegisterModule(Jit, Mod);
  using Wrapper = void(float *, const float *, const float *);
  // The xorshift state must not be zero, because shifts and exclusive ors would then keep it at
  // zero for good. The upper half of the 64 bits is returned.
  uint64_t Seed = 88172645463325252ull;
  auto Next = [&] {
    Seed ^= Seed << 13;
    Seed ^= Seed >> 7;
    Seed ^= Seed << 17;
    return uint32_t(Seed >> 32);
  };
  for (unsigned Lanes : {0u, 4u, 8u}) {
    SCOPED_TRACE(Lanes);
    auto *W = reinterpret_cast<Wrapper *>(trelk_JITCompileFunction(
        Jit, Mod, ("fmod" + std::to_string(Lanes)).c_str(), nullptr));
    ASSERT_TRUE(W);
    unsigned N = std::max(1u, Lanes);
    // Pairs by position: 1e10 by 0.3, a quotient too large for 32 bits; -0.0, whose sign must
    // survive; 5 by zero, which is NaN; 1e38 by the smallest subnormal, a quotient near 2^275; and
    // that subnormal by 3, which must come back unchanged.
    std::vector<float> Xs = {0x1.2a05f2p+33f, -0.0f, 5.0f, 1e38f, 0x1p-149f};
    std::vector<float> Ys = {0x1.333334p-2f, 2.0f, 0.0f, 0x1p-149f, 3.0f};
    // The random bits also produce subnormals, infinities and NaN. 40000 is a multiple of 4 and of
    // 8, so the vector loops below reach the last pair without a remainder.
    while (Xs.size() < 40000) {
      Xs.push_back(bit_cast<float>(Next()));
      Ys.push_back(bit_cast<float>(Next()));
    }
    for (size_t I = 0; I + N <= Xs.size(); I += N) {
      float Got[8];
      W(Got, &Xs[I], &Ys[I]);
      for (unsigned L = 0; L != N; ++L) {
        // With float arguments this is the float overload, whose result is exact, so any
        // difference in bits is an error. That includes the sign of a zero.
        float Want = std::fmod(Xs[I + L], Ys[I + L]);
        ASSERT_TRUE(std::isnan(Want) ? std::isnan(Got[L])
                                     : bit_cast<uint32_t>(Got[L]) ==
                                           bit_cast<uint32_t>(Want))
            << std::hexfloat << Xs[I + L] << " % " << Ys[I + L] << " = "
            << Got[L] << ", fmodf " << Want;
      }
    }
  }
  trelk_DestroyJIT(Jit);
  trelk_DestroyContext(Context);
}

} // namespace

namespace {

// A callback whose UserData is the string to extend. It receives both the object bytes and the
// linker's messages.
void appendBytes(void *UserData, const char *Bytes, size_t Length) {
  static_cast<std::string *>(UserData)->append(Bytes, Length);
}

// Overwrites bytes that were appended earlier, for fields whose value is known only once later
// parts are written. Replacing a range by the same number of bytes leaves the rest in place; an
// offset beyond the end makes replace throw.
void patchBytes(void *UserData, const char *Bytes, size_t Length,
                uint64_t Offset) {
  static_cast<std::string *>(UserData)->replace(Offset, Length, Bytes, Length);
}

// The program that runs every wrapper of the object over the slots of an
// input file and writes their outputs.
std::string crossMain(const HostRun &Run) {
  // The generated C knows nothing about lanes or types. It gets a table of wrappers and a table of
  // slot counts in the same order, and reads 160 bytes of X and 160 of Y for each call.
  std::string Src = "#include <stdio.h>\n#include <stdlib.h>\n"
                    "#include <string.h>\n"
                    "typedef void W(void *, void *, const void *, "
                    "const void *);\n";
  for (const Case &K : Run.Cases)
    Src += "W " + K.Name + ";\n";
  Src += "static W *const Fns[] = {";
  for (const Case &K : Run.Cases)
    Src += K.Name + ", ";
  Src += "};\nstatic const int Slots[] = {";
  for (const std::vector<Slot> &S : Run.Slots)
    Src += std::to_string(S.size()) + ", ";
  Src += "};\n#define B " + std::to_string(SlotBytes) + "\n";
  // Exit code 2 means a file could not be opened and 3 that the input ended early, so a mismatch
  // between slots and file is reported. The outputs are refilled with 0xa5 before each call,
  // because the input file carries no outputs and checkSlot still checks the guards.
  Src += R"(int main(int argc, char **argv) {
  FILE *In = fopen(argv[1], "rb"), *Out = fopen(argv[2], "wb");
  if (!In || !Out)
    return 2;
  static unsigned char X[B] __attribute__((aligned(64)));
  static unsigned char Y[B] __attribute__((aligned(64)));
  static unsigned char R[2][B] __attribute__((aligned(64)));
  for (unsigned K = 0; K != sizeof Fns / sizeof Fns[0]; ++K)
    for (int S = 0; S != Slots[K]; ++S) {
      if (fread(X, 1, B, In) != B || fread(Y, 1, B, In) != B)
        return 3;
      memset(R, 0xa5, sizeof R);
      Fns[K](R[0], R[1], X, Y);
      fwrite(R, 1, sizeof R, Out);
    }
  fclose(Out);
  return 0;
}
)";
  return Src;
}

// What it takes to build and run for one foreign processor. Sysroot supplies the headers, the
// startup objects and libraries, and the prefix under which qemu looks up the dynamic linker.
struct CrossTarget {
  const char *Name;
  uint32_t Processor;
  std::vector<std::string> ClangFlags;
  std::string Sysroot;
  std::string DynamicLinker;
  std::string Qemu;
  bool Subnormals; // Armv7 NEON flushes them
};

// Objects for aarch64 and armv7, linked with lld against Debian's cross C
// libraries and run under qemu: within the class, nothing written past a
// vector, and in float mode 2 the host's deterministic bits.
TEST(SleefCrossTest, ArmObjectsRunUnderQemu) {
  const CrossTarget Targets[] = {
      {"aarch64",
       TargetCpuArmv8a,
       {"--target=aarch64-linux-gnu"},
       "/usr/aarch64-linux-gnu",
       "/lib/ld-linux-aarch64.so.1",
       "qemu-aarch64",
       true},
      {"armv7",
       TargetCpuArmv7a,
       {"--target=arm-linux-gnueabihf", "-march=armv7-a", "-mfpu=neon",
        "-mfloat-abi=hard"},
       "/usr/arm-linux-gnueabihf",
       "/lib/ld-linux-armhf.so.3",
       "qemu-arm",
       false},
  };
  SmallString<128> Dir;
  ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-sleef-cross", Dir));
  auto Path = [&](const std::string &Name) { return (Dir + "/" + Name).str(); };
  mpfr_t MX, MY, MR;
  mpfr_inits2(256, MX, MY, MR, (mpfr_ptr) nullptr);
  for (int32_t Mode : {2, 0}) {
    // One host run per mode serves both targets. It provides the inputs, the case names and, in
    // mode 2, the expected bits.
    HostRun Host = runOnHost(trelk_GetTargetCpuFromHost(), 1, Mode);
    for (const CrossTarget &T : Targets) {
      SCOPED_TRACE(testing::Message() << T.Name << " mode " << Mode);
      ErrorOr<std::string> Qemu = sys::findProgramByName(T.Qemu);
      // The skip leaves the whole test, not just this target, so the remaining targets and modes
      // are not run either.
      if (!Qemu || !sys::fs::exists(T.Sysroot + "/lib/crt1.o"))
        GTEST_SKIP() << "no " << T.Qemu << " or " << T.Sysroot;
      TrelkContextRef Context = trelk_CreateContext();
      trelk_TargetMachine *TM = trelk_CreateTargetMachine(
          13, "", T.Processor, false, 0, 1, 2, Mode, 0, false);
      TrelkModuleRef Mod = trelk_BeginModule(Context, "cross");
      trelk_SetTargetMachineForModule(Mod, TM);
      std::vector<Case> Cases = addWrappers(Context, Mod);
      // Both lists come from the same table. The generated program takes its names and order from
      // the host's list, so the object must define the same wrappers.
      ASSERT_EQ(Cases.size(), Host.Cases.size());
      trelk_FinalizeModule(Mod, TM);
      trelk_OptimizeModule(Mod, TM, nullptr, test::ignoreDiagnostic, 2, false,
                           0);
      ASSERT_EQ(test::verify(*trelk::unwrap(Mod)), "");
      std::string Object;
      trelk_WriteModuleObjectToMemory(TM, Mod, &Object, appendBytes,
                                      patchBytes);
      // The object is already a string of its own. The module goes before the context it was
      // created in.
      trelk_DestroyModule(Mod);
      trelk_DestroyTargetMachine(TM);
      trelk_DestroyContext(Context);

      std::string Stem = std::string(T.Name) + std::to_string(Mode);
      std::string Lib = Path(Stem + "-lib.o"), Src = Path(Stem + "-main.c");
      std::string Main = Path(Stem + "-main.o"), Exe = Path(Stem);
      writeFile(Lib, Object);
      writeFile(Src, crossMain(Host));
      std::vector<std::string> Clang{toolPath("clang")};
      Clang.insert(Clang.end(), T.ClangFlags.begin(), T.ClangFlags.end());
      // Clang only compiles the main program. Linking is left to trelk_Link below, which is
      // thereby tested on real objects as well.
      Clang.insert(Clang.end(), {"-isystem", T.Sysroot + "/include", "-O1",
                                 "-c", Src, "-o", Main});
      RunResult Compiled = run(Clang, Dir);
      ASSERT_EQ(Compiled.ExitCode, 0) << Compiled.Output;
      std::string Crt = T.Sysroot + "/lib";
      // Order matters to the linker: crti.o must come before the objects and crtn.o after them,
      // because they hold the opening and closing parts of the init and fini sections. The
      // libraries follow the objects that need them.
      std::vector<std::string> Args{"trelk-sleef-cross",
                                    "",
                                    "ld",
                                    "-o",
                                    Exe,
                                    "-dynamic-linker",
                                    T.DynamicLinker,
                                    Crt + "/crt1.o",
                                    Crt + "/crti.o",
                                    Main,
                                    Lib,
                                    "-L" + Crt,
                                    "-lc",
                                    "-lm",
                                    Crt + "/crtn.o"};
      // Holds pointers into Args, which must not change until the link is done.
      std::vector<const char *> Argv;
      for (const std::string &A : Args)
        Argv.push_back(A.c_str());
      std::string Messages;
      ASSERT_FALSE(
          trelk_Link(int(Argv.size()), Argv.data(), &Messages, appendBytes))
          << Messages;

      // X and Y are written separately to leave out the padding inside Slot; the program reads
      // exactly these two blocks per call.
      std::string Input;
      for (const std::vector<Slot> &Slots : Host.Slots)
        for (const Slot &S : Slots) {
          Input.append(reinterpret_cast<const char *>(S.X), SlotBytes);
          Input.append(reinterpret_cast<const char *>(S.Y), SlotBytes);
        }
      writeFile(Path(Stem + ".in"), Input);
      RunResult R = run({*Qemu, "-L", T.Sysroot, Exe, Path(Stem + ".in"),
                         Path(Stem + ".out")},
                        Dir);
      ASSERT_EQ(R.ExitCode, 0) << R.Output;
      std::string Output = readFile(Path(Stem + ".out"));
      // Moves on by 320 bytes per slot, in the same order the program wrote them. The check inside
      // the loop stops a short output from being read past its end.
      size_t Offset = 0;
      for (size_t I = 0; I != Host.Cases.size(); ++I) {
        const Case &K = Host.Cases[I];
        SCOPED_TRACE(K.Name);
        double Worst = 0;
        unsigned N = lanesOf(K);
        for (const Slot &HostSlot : Host.Slots[I]) {
          ASSERT_LE(Offset + 2 * SlotBytes, Output.size());
          // Keeps the host's inputs and replaces only the outputs, so checkSlot can judge the
          // foreign results like local ones.
          Slot S = HostSlot;
          std::memcpy(S.Out, Output.data() + Offset, 2 * SlotBytes);
          Offset += 2 * SlotBytes;
          checkSlot(K, S, boundOf(*K.Fn, 1), T.Subnormals, MX, MY, MR, Worst);
          // Only mode 2 promises the same bits on all processors; in mode 0 the accuracy bound is
          // the whole requirement.
          if (Mode != 2)
            continue;
          unsigned Results = K.Fn->K == Kind::SinCos ? 2 : 1;
          for (unsigned Out = 0; Out != Results; ++Out)
            for (unsigned L = 0; L != N; ++L) {
              double Got = laneValue(S.Out[Out], L, K.L.Double);
              double Want = laneValue(HostSlot.Out[Out], L, K.L.Double);
              double X = laneValue(S.X, L, K.L.Double);
              // Ilogb results are read here as floating-point bits, which needs two exceptions. As
              // a float, the integer -3 looks like a NaN, so without the flag any other NaN
              // pattern would pass for it. The integer 3 looks like a subnormal and would be
              // skipped on armv7.
              bool Integer = K.Fn->K == Kind::Ilogb;
              if (!T.Subnormals &&
                  (isSubnormal(X, K.L.Double) ||
                   (!Integer && isSubnormal(Want, K.L.Double))))
                continue;
              // maxnum and minnum of two zeros may give either (64-bit Arm
              // keeps LLVM's own).
              StringRef Name = K.Fn->Name;
              if (Got == 0 && Want == 0 &&
                  (Name == "maxnum" || Name == "minnum"))
                continue;
              EXPECT_TRUE(std::isnan(Want) && !Integer
                              ? std::isnan(Got)
                              : bit_cast<uint64_t>(Got) ==
                                    bit_cast<uint64_t>(Want))
                  << X << ": " << Got << ", host " << Want;
            }
        }
      }
    }
  }
  mpfr_clears(MX, MY, MR, (mpfr_ptr) nullptr);
  sys::fs::remove_directories(Dir);
}

} // namespace

namespace {

// wasm32 in Node.js: the vector functions become per-lane scalar calls.
TEST(SleefCrossTest, Wasm32RunsInNode) {
  ErrorOr<std::string> Node = sys::findProgramByName("node");
  if (!Node)
    GTEST_SKIP() << "no node";
  SmallString<128> Dir;
  ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-sleef-wasm", Dir));
  auto Path = [&](const std::string &Name) { return (Dir + "/" + Name).str(); };
  mpfr_t MX, MY, MR;
  mpfr_inits2(256, MX, MY, MR, (mpfr_ptr) nullptr);
  for (int32_t Mode : {2, 0}) {
    SCOPED_TRACE(Mode);
    // Here the host run supplies the inputs, the names and the slot counts. Its outputs are
    // replaced, as wasm32 results are held to the accuracy bound and not compared with the host's
    // bits.
    HostRun Host = runOnHost(trelk_GetTargetCpuFromHost(), 1, Mode);
    TrelkContextRef Context = trelk_CreateContext();
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        7, "", TargetCpuWasm32, false, 3, 1, 2, Mode, 0, false);
    TrelkModuleRef Mod = trelk_BeginModule(Context, "wasm");
    trelk_SetTargetMachineForModule(Mod, TM);
    std::vector<Case> Cases = addWrappers(Context, Mod);
    trelk_FinalizeModule(Mod, TM);
    trelk_OptimizeModule(Mod, TM, nullptr, test::ignoreDiagnostic, 2, false, 0);
    ASSERT_EQ(test::verify(*trelk::unwrap(Mod)), "");
    std::string Object;
    trelk_WriteModuleObjectToMemory(TM, Mod, &Object, appendBytes, patchBytes);
    trelk_DestroyModule(Mod);
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);

    std::string Stem = "wasm" + std::to_string(Mode);
    std::string Lib = Path(Stem + ".o"), Wasm = Path(Stem + ".wasm");
    writeFile(Lib, Object);
    // The module has no main function, hence --no-entry. --export-all makes the wrappers callable
    // by name and also exposes __heap_base, which the script needs to find free memory.
    std::vector<std::string> Args{
        "trelk-sleef-wasm", "",   "wasm", "--no-entry",
        "--export-all",     "-o", Wasm,   Lib};
    std::vector<const char *> Argv;
    for (const std::string &A : Args)
      Argv.push_back(A.c_str());
    std::string Messages;
    ASSERT_FALSE(
        trelk_Link(int(Argv.size()), Argv.data(), &Messages, appendBytes))
        << Messages;

    // The plan is text with one line per case, a name and a slot count: a sine with 8 float lanes
    // and 136 inputs gives "sin_f8 17".
    std::string Input, Plan;
    for (size_t I = 0; I != Host.Cases.size(); ++I) {
      Plan += Host.Cases[I].Name + " " + std::to_string(Host.Slots[I].size()) +
              "\n";
      for (const Slot &S : Host.Slots[I]) {
        Input.append(reinterpret_cast<const char *>(S.X), SlotBytes);
        Input.append(reinterpret_cast<const char *>(S.Y), SlotBytes);
      }
    }
    writeFile(Path(Stem + ".in"), Input);
    writeFile(Path(Stem + ".plan"), Plan);
    std::string Script = Path("run.cjs");
    // The instance is created without imports, so the linked module must need none. Four blocks of
    // 160 bytes, X, Y and the two outputs, are placed at the heap base rounded up to 64; one more
    // page of 64 KiB is enough if they do not fit. Each slot reads and writes 320 bytes, so one
    // offset serves both buffers.
    writeFile(Script, R"(
const fs = require('fs');
const [wasm, plan, input, output] = process.argv.slice(2);
const api = new WebAssembly.Instance(
    new WebAssembly.Module(fs.readFileSync(wasm))).exports;
const B = )" + std::to_string(SlotBytes) +
                          R"(;
const base = (api.__heap_base.value + 63) & ~63;
if (api.memory.buffer.byteLength < base + 4 * B)
  api.memory.grow(1);
const inBytes = fs.readFileSync(input);
const out = Buffer.alloc(inBytes.length);
let offset = 0;
for (const line of fs.readFileSync(plan, 'utf8').trim().split('\n')) {
  const [name, count] = line.split(' ');
  for (let s = 0; s < Number(count); ++s) {
    const mem = new Uint8Array(api.memory.buffer);
    mem.set(inBytes.subarray(offset, offset + 2 * B), base);
    mem.fill(0xa5, base + 2 * B, base + 4 * B);
    api[name](base + 2 * B, base + 3 * B, base, base + B);
    out.set(new Uint8Array(api.memory.buffer, base + 2 * B, 2 * B), offset);
    offset += 2 * B;
  }
}
fs.writeFileSync(output, out);
)");
    RunResult R = run({*Node, Script, Wasm, Path(Stem + ".plan"),
                       Path(Stem + ".in"), Path(Stem + ".out")},
                      Dir);
    ASSERT_EQ(R.ExitCode, 0) << R.Output;
    std::string Output = readFile(Path(Stem + ".out"));
    // Two blocks go in and two come out per slot, so the sizes must agree. With that established,
    // the copies below need no bounds check.
    ASSERT_EQ(Output.size(), Input.size());
    size_t Offset = 0;
    for (size_t I = 0; I != Host.Cases.size(); ++I) {
      const Case &K = Host.Cases[I];
      SCOPED_TRACE(K.Name);
      double Worst = 0;
      for (const Slot &HostSlot : Host.Slots[I]) {
        Slot S = HostSlot;
        std::memcpy(S.Out, Output.data() + Offset, 2 * SlotBytes);
        Offset += 2 * SlotBytes;
        checkSlot(K, S, boundOf(*K.Fn, 1), true, MX, MY, MR, Worst);
      }
    }
  }
  mpfr_clears(MX, MY, MR, (mpfr_ptr) nullptr);
  sys::fs::remove_directories(Dir);
}

} // namespace
