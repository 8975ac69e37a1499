//===- context_test.cpp - Context, embedded modules and error handler ----===//

#include "builder/context.h"
#include "builder/c_api_wrapping.h"
#include "support/jit.h"

#include "llvm/Config/llvm-config.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/GlobalVariable.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <cstdio>

using namespace llvm;
using namespace trelk;

namespace {

// Checks what a context provides: the library's version numbers, the embedded modules, and the
// fatal error for an unknown Arm module type. Fixture tests get a fresh context from SetUp and
// release it in TearDown. The Images table drives both the lazy-loading test and the verification
// test through load(), so they walk the same rows. The shared module's two tables are then
// compared bit by bit with 2/pi. Tests that end the process use a second fixture, which holds no
// context; requestArmModule creates one in the child.
class ContextTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }
  TrelkCustomContext &context() { return *trelk::unwrap(Context); }

  TrelkContextRef Context = nullptr;
};

TEST(Versions, ReportTheLibraryAndItsLLVM) {
  EXPECT_EQ(trelk_GetStubArchitecture(), 0);
  EXPECT_EQ(trelk_GetVersion(), 27648);
  // The macro comes from the headers this test is compiled with, so a library built against
  // another LLVM major version fails here.
  EXPECT_EQ(trelk_GetLLVMMajorVersion(), LLVM_VERSION_MAJOR);
}

struct ImageRow {
  int Type; // -1 for the shared module
  const char *Triple;
  const char *Prefix; // of the image's own functions
};

constexpr ImageRow Images[] = {
    {-1, "x86_64-unknown-linux-gnu", "trelk."},
    {TrelkCustomContext::Armv7Neon, "armv7-unknown-linux-gnueabihf",
     "trelk_armneon_"},
    {TrelkCustomContext::Arm64AdvSimd, "aarch64-unknown-linux-gnu",
     "trelk_armneon_"},
    {TrelkCustomContext::Arm64AdvSimdHalf, "aarch64-unknown-linux-gnu",
     "trelk_arm64_"},
};

Module *load(TrelkCustomContext &C, int Type) {
  return Type < 0 ? C.getSharedModule() : C.getArmNeonModule(Type);
}

TEST_F(ContextTest, ImagesLoadLazilyOncePerContext) {
  TrelkContextRef Other = trelk_CreateContext();
  for (const ImageRow &Row : Images) {
    SCOPED_TRACE(Row.Type);
    Module *M = load(context(), Row.Type);
    ASSERT_NE(M, nullptr);
    // The same pointer on a second request shows that the module is kept, not parsed again.
    EXPECT_EQ(load(context(), Row.Type), M);
    EXPECT_EQ(&M->getContext(), &context());
    EXPECT_EQ(M->getTargetTriple().str(), Row.Triple);

    // Bodies stay in the image until a client asks for them.
    unsigned Bodies = 0, Unread = 0;
    for (Function &F : *M) {
      Bodies += !F.isDeclaration() || F.isMaterializable();
      Unread += F.isMaterializable();
    }
    // Without this check an image with no functions would pass the next one as 0 == 0.
    EXPECT_GT(Bodies, 0u);
    EXPECT_EQ(Unread, Bodies);

    Module *Copy = load(*trelk::unwrap(Other), Row.Type);
    EXPECT_NE(Copy, M);
    EXPECT_EQ(&Copy->getContext(), trelk::unwrap(Other));
  }
  EXPECT_EQ(trelk::unwrap(trelk_GetSharedModule(Context)),
            context().getSharedModule());
  trelk_DestroyContext(Other);
}

TEST_F(ContextTest, EveryImageVerifies) {
  for (const ImageRow &Row : Images) {
    SCOPED_TRACE(Row.Type);
    Module *M = load(context(), Row.Type);
    // Bodies must be read first, or the verifier would have no instructions to look at. An
    // llvm::Error converts to true on failure.
    ASSERT_FALSE(bool(M->materializeAll()));
    EXPECT_EQ(test::verify(*M), "");
    for (Function &F : *M) {
      if (F.isDeclaration())
        continue;
      EXPECT_TRUE(F.getName().starts_with(Row.Prefix) ||
                  F.getName() == "__cpu_indicator_init" ||
                  (Row.Type < 0 && F.getName().starts_with("Sleef_")))
          << F.getName().str();
      // A CPU attribute on a function takes precedence over the target machine's CPU, so one left
      // in an image would override the client's choice.
      EXPECT_FALSE(F.hasFnAttribute("target-cpu")) << F.getName().str();
      EXPECT_FALSE(F.hasFnAttribute("tune-cpu")) << F.getName().str();
    }
  }
}

TEST_F(ContextTest, SharedModuleHoldsTheCpuFeatureRoutines) {
  Module *M = context().getSharedModule();
  for (const char *Name :
       {"trelk.cpu_get_feature_x86", "trelk.cpu_get_feature_x86_64",
        "trelk.cpu_get_feature_armv8", "__cpu_indicator_init"})
    EXPECT_NE(M->getFunction(Name), nullptr) << Name;
}

// Each entry of a table is ((2/pi) * 2^(i - Bias)) mod 4 in four exact,
// non-overlapping parts of Precision bits; returns its bits from weight 2^1
// down.
long double element(const ConstantDataArray &Table, unsigned Index) {
  return Table.getElementType()->isFloatTy() ? Table.getElementAsFloat(Index)
                                             : Table.getElementAsDouble(Index);
}

// Index 4 * Precision - 1 holds weight 2^1 and index 0 the lowest weight, so shifting the bitset
// left by one doubles the entry modulo 4.
template <size_t Precision>
std::bitset<4 * Precision> entryBits(const ConstantDataArray &Table,
                                     unsigned Entry) {
  std::bitset<4 * Precision> Bits;
  for (unsigned Part = 0; Part < 4; ++Part) {
    long double Value = element(Table, 4 * Entry + Part);
    // The part's bits as an integer of Precision bits.
    long double Scaled = std::ldexp(Value, int(Precision - 2 + Precision * Part));
    // A whole number has no bits below this part's window, and a value under 2^Precision has none
    // above it. With Precision 24, part 0 is scaled by 2^22 and part 1 by 2^46.
    EXPECT_EQ(Scaled, std::floor(Scaled)) << Entry << " " << Part;
    EXPECT_LT(Scaled, std::ldexp(1.0L, Precision)) << Entry << " " << Part;
    auto Integer = static_cast<unsigned long long>(Scaled);
    // With Precision 24, part 0 ends at index 72 and part 1 starts at 95 - 24 = 71, so the parts
    // join without a gap.
    for (size_t B = 0; B < Precision; ++B)
      Bits[4 * Precision - 1 - (Precision * Part + B)] =
          (Integer >> (Precision - 1 - B)) & 1;
  }
  return Bits;
}

template <size_t Precision>
void checkTable(Module &M, const char *Name, unsigned Entries, int Bias) {
  SCOPED_TRACE(Name);
  // Private globals count as local, and the lookup returns null for them unless AllowInternal is
  // set.
  GlobalVariable *G = M.getGlobalVariable(Name, /*AllowInternal=*/true);
  ASSERT_NE(G, nullptr);
  EXPECT_TRUE(G->hasPrivateLinkage());
  EXPECT_TRUE(G->isDSOLocal());
  EXPECT_EQ(G->getVisibility(), GlobalValue::DefaultVisibility);
  ASSERT_FALSE(bool(G->materialize()));
  auto *Table = dyn_cast<ConstantDataArray>(G->getInitializer());
  ASSERT_NE(Table, nullptr);
  ASSERT_EQ(Table->getNumElements(), 4 * Entries);

  // Entry Bias is 2/pi itself: its leading parts agree with long double.
  long double Sum = 0;
  for (unsigned Part = 0; Part < 4; ++Part)
    Sum += element(*Table, 4 * Bias + Part);
  // The subtraction is done in long double and only the small difference is narrowed; narrowing
  // the operands first would lose the digits being compared.
  EXPECT_NEAR(double(Sum - 2.0L / std::acos(-1.0L)), 0.0, 1e-18);

  // Each entry is the one before shifted left by a bit: one sequence of bits.
  constexpr size_t Bits = 4 * Precision;
  std::bitset<Bits> Previous = entryBits<Precision>(*Table, 0);
  for (unsigned Entry = 1; Entry < Entries; ++Entry) {
    std::bitset<Bits> Current = entryBits<Precision>(*Table, Entry);
    // The left side clears the top bit, which the shift pushes out; the right side drops the
    // lowest bit, which the previous entry cannot predict. In four bits, 1011 may be followed by
    // 0110 or 0111, and both sides give 0011.
    ASSERT_EQ((Previous << 1) >> 1, Current >> 1) << Entry;
    Previous = Current;
  }
}

TEST_F(ContextTest, PayneHanekTablesArePrivateBitsOfTwoOverPi) {
  Module *M = context().getSharedModule();
  // The last entries scale 2/pi by 2^(1031 - 60) = 2^971 and 2^(134 - 30) = 2^104, the weights of
  // the lowest bit in the largest double and float.
  checkTable<53>(*M, "rempitabdp", 1032, 60);
  checkTable<24>(*M, "rempitabsp", 135, 30);
}

// Fatal errors end the process: checked in child processes, where the
// process-wide error handler may also be installed.

void printingCallback(const char *Message) {
  std::fprintf(stderr, "first callback: %s\n", Message);
}

void otherCallback(const char *Message) {
  std::fprintf(stderr, "second callback: %s\n", Message);
}

// The context is not destroyed because the last request is expected to end the process. Loading
// types 0 to 2 first repeats the check on a context that already holds its valid modules.
void requestArmModule(int Type, bool LoadOthersFirst) {
  TrelkCustomContext &C = *trelk::unwrap(trelk_CreateContext());
  if (LoadOthersFirst)
    for (int Loaded = 0; Loaded < 3; ++Loaded)
      C.getArmNeonModule(Loaded);
  C.getArmNeonModule(Type);
}

class FatalErrorTest : public testing::Test {
protected:
  // This style runs the test binary again for the child instead of continuing from a bare fork, so
  // the child does not depend on threads of the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalErrorTest, UnknownArmModuleType) {
  // 3 is the first value past the valid types. Here -1 reaches getArmNeonModule directly; it
  // selects the shared module only in load().
  for (int Type : {3, -1, 100}) {
    for (bool LoadOthersFirst : {false, true}) {
      EXPECT_DEATH(requestArmModule(Type, LoadOthersFirst),
                   "^LLVM ERROR: Non-existent Arm Neon module type "
                   "requested\\.\n");
      // The handler is installed inside the death statement, so it exists in the child and the
      // parent stays unchanged.
      EXPECT_DEATH(
          {
            trelk_InstallErrorHandler(printingCallback);
            requestArmModule(Type, LoadOthersFirst);
          },
          "^first callback: Non-existent Arm Neon module type requested\\.\n");
    }
  }
}

TEST_F(FatalErrorTest, OnlyTheFirstHandlerIsEverInstalled) {
  EXPECT_DEATH(
      {
        trelk_InstallErrorHandler(printingCallback);
        trelk_InstallErrorHandler(otherCallback);
        requestArmModule(3, false);
      },
      "^first callback: Non-existent");
  // Removing the first handler does not make room for another: the message carries LLVM's own
  // prefix, not that of the second callback.
  EXPECT_DEATH(
      {
        trelk_InstallErrorHandler(printingCallback);
        trelk_RemoveErrorHandler();
        trelk_InstallErrorHandler(otherCallback);
        requestArmModule(3, false);
      },
      "^LLVM ERROR: Non-existent Arm Neon module type requested\\.\n");
}

} // namespace
