//===- jit_test.cpp - The in-memory compiler and raw memory --------------===//

#include "builder/c_api_wrapping.h"
#include "support/jit.h"
#include "target/92_jit.h"

#include "llvm-c/Disassembler.h"
#include "llvm-c/Target.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/TargetParser/Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// Compiles IR in memory, calls the resulting machine code in this process, and checks the raw
// memory functions beside it. The fixture builds a context, a target machine for the host and an
// engine over both; a test then registers a module through add() and turns function names into
// callable pointers through compile(). The engine's listener records the functions of loaded
// objects, which later tests read for names, sizes, addresses and listings. Tests that end in a
// fatal error run that step in a child process.
class JitTest : public testing::Test {
protected:
  // The engine needs both the context and the machine, so it comes last. The processor is the
  // host's because the generated code runs right here. optLevel() is virtual and may be asked
  // here, since SetUp runs after the derived fixture is constructed.
  void SetUp() override {
    Context = trelk_CreateContext();
    Machine = trelk_CreateTargetMachine(2, "", trelk_GetTargetCpuFromHost(),
                                        true, 0, 0, optLevel(), 0, 0, false);
    Jit = trelk_CreateJIT(Context, Machine);
  }
  // The engine owns the target machine and every registered module.
  void TearDown() override {
    // The engine goes first: the modules it owns were created in the context and must not outlive
    // it.
    trelk_DestroyJIT(Jit);
    trelk_DestroyContext(Context);
  }

  // Overridden by the parameterised fixture to run the same tests at several levels.
  virtual int32_t optLevel() const { return 2; }

  // Parses, binds, verifies and registers a module.
  TrelkModuleRef add(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    // A parse error is reported as a failure and gives null, as the function must return a value
    // and cannot use a fatal assertion.
    if (!M) {
      ADD_FAILURE() << Err.getMessage().str();
      return nullptr;
    }
    // Binding must come before registration, which aborts on a module without a target machine.
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), Machine);
    EXPECT_EQ(test::verify(*M), "");
    // Ownership passes to the engine here; the returned reference is only for lookups and must not
    // be disposed of.
    TrelkModuleRef Ref = trelk::wrap(M.release());
    trelk_JITRegisterModule(Jit, Ref);
    return Ref;
  }

  // F must match the signature in the IR, as nothing checks the cast. An unknown name gives a null
  // pointer and a non-fatal failure, so callers assert on the result or on HasFailure() before
  // they call it.
  template <typename F> F *compile(TrelkModuleRef M, const char *Name) {
    uint64_t Address = trelk_JITCompileFunction(Jit, M, Name, nullptr);
    EXPECT_NE(Address, 0u) << Name;
    return reinterpret_cast<F *>(Address);
  }

  const std::vector<MyJITEventListener::FunctionRecord> &records() {
    return trelk::unwrap(Jit)->Listener->functions();
  }

  // Gives the first record with that name, so it cannot tell apart equal names from two modules.
  // The pointer leads into the listener's list, which grows when another object is loaded; copy
  // what is needed before that.
  const MyJITEventListener::FunctionRecord *record(StringRef Name) {
    for (const auto &R : records())
      if (R.Name == Name)
        return &R;
    ADD_FAILURE() << "no record of " << Name.str();
    return nullptr;
  }

  TrelkContextRef Context = nullptr;
  trelk_TargetMachine *Machine = nullptr;
  TrelkJitRef Jit = nullptr;
};

using JitDeathTest = JitTest;

//===-- Generated code against the same C++ ------------------------------===//

class GeneratedCodeTest : public JitTest,
                          public testing::WithParamInterface<int32_t> {
protected:
  int32_t optLevel() const override { return GetParam(); }
};

// The C++ functions below repeat these step by step. No operation has fast-math flags, so the
// floating-point results must follow the written order of rounding.
const char ArithmeticIR[] = R"(
define i32 @iarith(i32 %a, i32 %b) {
  %m = mul i32 %a, %b
  %s = sub i32 %a, %b
  %t = add i32 %m, %s
  %q = sdiv i32 %a, 7
  %r = srem i32 %b, 5
  %sh = ashr i32 %a, 3
  %x = xor i32 %t, %sh
  %y = add i32 %x, %q
  %z = sub i32 %y, %r
  ret i32 %z
}

define i64 @uarith(i64 %a, i64 %b) {
  %d = udiv i64 %a, %b
  %r = urem i64 %a, %b
  %l = shl i64 %d, 5
  %h = lshr i64 %a, 17
  %o = or i64 %l, %h
  %y = add i64 %o, %r
  ret i64 %y
}

define double @dpoly(double %x, double %y) {
  %xx = fmul double %x, %x
  %h = fmul double %xx, 5.000000e-01
  %d = fdiv double %y, 3.000000e+00
  %s = fsub double %h, %d
  %p = fmul double %x, %y
  %r = fadd double %s, %p
  ret double %r
}

define float @fmix(float %x, float %y, i32 %n) {
  %a = fadd float %x, %y
  %b = fsub float %x, %y
  %c = fmul float %a, %b
  %nf = sitofp i32 %n to float
  %d = fdiv float %c, %nf
  ret float %d
}

define i64 @loop(i32 %n, i64 %k) {
entry:
  br label %head
head:
  %i = phi i32 [ 0, %entry ], [ %next, %body ]
  %acc = phi i64 [ 0, %entry ], [ %acc2, %body ]
  %c = icmp slt i32 %i, %n
  br i1 %c, label %body, label %exit
body:
  %w = sext i32 %i to i64
  %sq = mul i64 %w, %w
  %xo = xor i64 %w, %k
  %t = add i64 %sq, %xo
  %acc2 = add i64 %acc, %t
  %next = add i32 %i, 1
  br label %head
exit:
  ret i64 %acc
}

define i32 @gcd(i32 %a, i32 %b) {
entry:
  %z = icmp eq i32 %b, 0
  br i1 %z, label %done, label %rec
rec:
  %r = urem i32 %a, %b
  %g = call i32 @gcd(i32 %b, i32 %r)
  ret i32 %g
done:
  ret i32 %a
}

define i32 @lcm(i32 %a, i32 %b) {
  %g = call i32 @gcd(i32 %a, i32 %b)
  %q = udiv i32 %a, %g
  %l = mul i32 %q, %b
  ret i32 %l
}
)";

// Works in unsigned because the IR's add, sub and mul wrap, while signed overflow is undefined in
// C++. Shift, division and remainder stay signed like ashr, sdiv and srem. For 1 and -1, T is -1 +
// 2 = 1, X is 1 ^ 0 = 1, A / 7 is 0 and B % 5 is -1, so the result is 2.
int32_t iarith(int32_t A, int32_t B) {
  uint32_t T = uint32_t(A) * uint32_t(B) + (uint32_t(A) - uint32_t(B));
  uint32_t X = T ^ uint32_t(A >> 3);
  return int32_t(X + uint32_t(A / 7) - uint32_t(B % 5));
}

// B must not be 0. For 5 and 9 the quotient and the shifted A are both 0, which leaves the
// remainder 5.
uint64_t uarith(uint64_t A, uint64_t B) {
  return (((A / B) << 5) | (A >> 17)) + A % B;
}

// The brackets keep the IR's grouping: the difference first, then the product added. Another
// grouping could round differently.
double dpoly(double X, double Y) { return (X * X * 0.5 - Y / 3.0) + X * Y; }

float fmix(float X, float Y, int32_t N) { return (X + Y) * (X - Y) / float(N); }

int64_t loop(int32_t N, int64_t K) {
  int64_t Sum = 0;
  for (int32_t I = 0; I < N; ++I)
    Sum += int64_t(I) * I + (int64_t(I) ^ K);
  return Sum;
}

// When A is the smaller, the first step just swaps them: 12, 18 goes to 18, 12, then 12, 6, then
// 6, 0, and gives 6.
uint32_t gcd(uint32_t A, uint32_t B) { return B == 0 ? A : gcd(B, A % B); }
// Divides before multiplying to keep the intermediate small: 12 / 6 * 18 = 36. A and B must not
// both be 0, or the divisor is 0.
uint32_t lcm(uint32_t A, uint32_t B) { return A / gcd(A, B) * B; }

TEST_P(GeneratedCodeTest, MatchesTheSameComputationInCpp) {
  TrelkModuleRef M = add(ArithmeticIR);
  auto *IArith = compile<int32_t(int32_t, int32_t)>(M, "iarith");
  auto *UArith = compile<uint64_t(uint64_t, uint64_t)>(M, "uarith");
  auto *DPoly = compile<double(double, double)>(M, "dpoly");
  auto *FMix = compile<float(float, float, int32_t)>(M, "fmix");
  auto *Loop = compile<int64_t(int32_t, int64_t)>(M, "loop");
  auto *Lcm = compile<uint32_t(uint32_t, uint32_t)>(M, "lcm");
  auto *Gcd = compile<uint32_t(uint32_t, uint32_t)>(M, "gcd");
  // A name that did not compile left a null pointer above, so the test stops before calling one.
  ASSERT_FALSE(HasFailure());

  constexpr int32_t IMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t IMin = std::numeric_limits<int32_t>::min();
  // The rows with IMax and IMin overflow in the multiplication, so they test the wrapping on both
  // sides.
  const std::pair<int32_t, int32_t> Ints[] = {
      {0, 0},     {1, -1},           {123456, -789}, {IMax, 2},
      {IMin, -3}, {-1000001, 77777}, {-8, 13}};
  for (auto [A, B] : Ints)
    EXPECT_EQ(IArith(A, B), iarith(A, B)) << A << ", " << B;

  // No divisor is 0, since udiv and urem by zero are undefined in the IR.
  const std::pair<uint64_t, uint64_t> Unsigned[] = {
      {0, 1},
      {~uint64_t(0), 3},
      {(uint64_t(1) << 40) + 12345, 97},
      {987654321987, 1000003},
      {5, 9}};
  for (auto [A, B] : Unsigned)
    EXPECT_EQ(UArith(A, B), uarith(A, B)) << A << ", " << B;

  // In the row with 1e-300 the square underflows to 0, so the generated code must underflow the
  // same way.
  const std::pair<double, double> Doubles[] = {
      {0.0, 0.0},  {1.5, -2.25},    {1e10, 3e-7},
      {-0.1, 0.7}, {1e-300, 1e300}, {3.141592653589793, 2.718281828459045}};
  for (auto [X, Y] : Doubles)
    EXPECT_EQ(DPoly(X, Y), dpoly(X, Y)) << X << ", " << Y;

  // For 1e20 and 1e19 the product is about 9.9e39, beyond the range of float, so both sides must
  // give infinity.
  const std::tuple<float, float, int32_t> Floats[] = {{1.5f, 0.25f, 3},
                                                      {-7.0f, 2.5f, -2},
                                                      {1e20f, 1e19f, 7},
                                                      {3.0f, 3.0f, 1},
                                                      {0.1f, 0.2f, 11}};
  for (auto [X, Y, N] : Floats)
    EXPECT_EQ(FMix(X, Y, N), fmix(X, Y, N)) << X << ", " << Y << ", " << N;

  // Covers no steps (0 and -4), a single step, and squares that need more than 32 bits (65536
  // steps).
  const std::pair<int32_t, int64_t> Loops[] = {
      {0, 0}, {1, 5}, {10, 3}, {1000, 0x5555}, {-4, 9}, {65536, -1}};
  for (auto [N, K] : Loops)
    EXPECT_EQ(Loop(N, K), loop(N, K)) << N << ", " << K;

  // 65536 and 65537 have no common factor, and their product 4295032832 wraps to 65536 in 32 bits
  // on both sides.
  const std::pair<uint32_t, uint32_t> Pairs[] = {
      {12, 18}, {17, 5}, {100000, 2500}, {1, 1}, {270, 192}, {65536, 65537}};
  for (auto [A, B] : Pairs) {
    EXPECT_EQ(Gcd(A, B), gcd(A, B)) << A << ", " << B;
    EXPECT_EQ(Lcm(A, B), lcm(A, B)) << A << ", " << B;
  }
}

// Applies to every TEST_P of the fixture, so the library function test further down runs at levels
// 0 and 2 as well.
INSTANTIATE_TEST_SUITE_P(OptimisationLevels, GeneratedCodeTest,
                         testing::Values(0, 2),
                         [](const testing::TestParamInfo<int32_t> &Info) {
                           return "O" + std::to_string(Info.param);
                         });

//===-- External functions ------------------------------------------------===//

int32_t hostAffine(int32_t X) { return 3 * X + 1; }
int32_t hostNegate(int32_t X) { return -X; }

TEST_F(JitTest, ExternalFunctionsReachCodeThroughTheirSlots) {
  // No registered module defines the slot yet.
  EXPECT_EQ(trelk_JITRegisterExternalFunction(
                Jit, nullptr, "cb", reinterpret_cast<void *>(&hostAffine)),
            nullptr);

  // The slot for a name is the global with _Ptr appended: "cb" is stored in cb_Ptr. declared_Ptr
  // has no definition here, so it does not count as a slot, and "cb_Ptr" itself fails because
  // there is no cb_Ptr_Ptr.
  TrelkModuleRef M = add(R"(
@cb_Ptr = global ptr null
@other_Ptr = global ptr null
@declared_Ptr = external global ptr

define i32 @callcb(i32 %x) {
  %f = load ptr, ptr @cb_Ptr
  %r = call i32 %f(i32 %x)
  %g = load ptr, ptr @other_Ptr
  %s = call i32 %g(i32 %r)
  ret i32 %s
}
)");

  // Names without a defined slot: nothing is stored, nothing is fatal.
  for (const char *Name : {"missing", "declared", "callcb", "cb_Ptr"})
    EXPECT_EQ(trelk_JITRegisterExternalFunction(
                  Jit, nullptr, Name, reinterpret_cast<void *>(&hostAffine)),
              nullptr)
        << Name;

  // The result is the address of the slot, not of the function, and the slot already holds the
  // function before anything has been asked to compile.
  void *Slot = trelk_JITRegisterExternalFunction(
      Jit, nullptr, "cb", reinterpret_cast<void *>(&hostAffine));
  ASSERT_NE(Slot, nullptr);
  EXPECT_EQ(*static_cast<void **>(Slot), reinterpret_cast<void *>(&hostAffine));
  // callcb also loads other_Ptr, which starts as null, so this slot must be filled before the
  // call.
  void *Other = trelk_JITRegisterExternalFunction(
      Jit, nullptr, "other", reinterpret_cast<void *>(&hostNegate));
  ASSERT_NE(Other, nullptr);
  EXPECT_NE(Other, Slot);

  // Computes other(cb(x)): for 1, hostAffine gives 4 and hostNegate then gives -4.
  auto *CallCb = compile<int32_t(int32_t)>(M, "callcb");
  ASSERT_NE(CallCb, nullptr);
  for (int32_t X : {0, 1, -5, 1000, -123456})
    EXPECT_EQ(CallCb(X), hostNegate(hostAffine(X))) << X;

  // Registering again replaces what compiled code calls.
  EXPECT_EQ(trelk_JITRegisterExternalFunction(
                Jit, nullptr, "cb", reinterpret_cast<void *>(&hostNegate)),
            Slot);
  // The compiled code loads the slot on each call, so no new compile is needed. Both slots now
  // negate: 42 becomes -42 and then 42 again.
  EXPECT_EQ(CallCb(42), 42);
}

// One wrapper for each spelling, so that the plain, underscored and intrinsic forms are tested
// separately. The counts are parameters, so their values are unknown when the code is generated.
const char LibraryIR[] = R"(
declare ptr @memset(ptr, i32, i64)
declare ptr @_memset(ptr, i32, i64)
declare ptr @memcpy(ptr, ptr, i64)
declare ptr @_memcpy(ptr, ptr, i64)
declare ptr @memmove(ptr, ptr, i64)
declare ptr @_memmove(ptr, ptr, i64)
declare void @__bzero(ptr, i64)
declare void @___bzero(ptr, i64)
declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)
declare float @fmodf(float, float)
declare double @cos(double)

define void @set_plain(ptr %p, i32 %v, i64 %n) {
  call ptr @memset(ptr %p, i32 %v, i64 %n)
  ret void
}
define void @set_under(ptr %p, i32 %v, i64 %n) {
  call ptr @_memset(ptr %p, i32 %v, i64 %n)
  ret void
}
define void @set_intrinsic(ptr %p, i32 %v, i64 %n) {
  %b = trunc i32 %v to i8
  call void @llvm.memset.p0.i64(ptr %p, i8 %b, i64 %n, i1 false)
  ret void
}
define void @copy_plain(ptr %d, ptr %s, i64 %n) {
  call ptr @memcpy(ptr %d, ptr %s, i64 %n)
  ret void
}
define void @copy_under(ptr %d, ptr %s, i64 %n) {
  call ptr @_memcpy(ptr %d, ptr %s, i64 %n)
  ret void
}
define void @copy_intrinsic(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  ret void
}
define void @move_plain(ptr %d, ptr %s, i64 %n) {
  call ptr @memmove(ptr %d, ptr %s, i64 %n)
  ret void
}
define void @move_under(ptr %d, ptr %s, i64 %n) {
  call ptr @_memmove(ptr %d, ptr %s, i64 %n)
  ret void
}
define void @zero_two(ptr %p, i64 %n) {
  call void @__bzero(ptr %p, i64 %n)
  ret void
}
define void @zero_three(ptr %p, i64 %n) {
  call void @___bzero(ptr %p, i64 %n)
  ret void
}
define float @fmod_call(float %a, float %b) {
  %r = call float @fmodf(float %a, float %b)
  ret float %r
}
define float @frem_op(float %a, float %b) {
  %r = frem float %a, %b
  ret float %r
}
define double @cos_call(double %x) {
  %r = call double @cos(double %x)
  ret double %r
}
)";

TEST_P(GeneratedCodeTest, LibraryFunctionsResolveAndComputeRight) {
  TrelkModuleRef M = add(LibraryIR);

  using Set = void(void *, int32_t, int64_t);
  using Copy = void(void *, const void *, int64_t);
  using Zero = void(void *, int64_t);
  constexpr size_t N = 96;
  auto pattern = [] {
    std::vector<uint8_t> Bytes(N);
    for (size_t I = 0; I < N; ++I)
      Bytes[I] = uint8_t(I * 37 + 11);
    return Bytes;
  };

  for (const char *Name : {"set_plain", "set_under", "set_intrinsic"}) {
    auto *F = compile<Set>(M, Name);
    ASSERT_NE(F, nullptr);
    std::vector<uint8_t> Got = pattern(), Want = pattern();
    // Only the low byte 0xA7 of the value may be used. The call covers bytes 5 to 44, and
    // comparing the whole buffer catches writes on either side.
    F(Got.data() + 5, 0x1A7, 40);
    std::memset(Want.data() + 5, 0x1A7, 40);
    EXPECT_EQ(Got, Want) << Name;
  }

  // Overlapping moves tell memmove from a forward copy.
  struct CopyRow {
    const char *Name;
    size_t Dst, Src, Count;
  } CopyRows[] = {{"copy_plain", 50, 2, 40},
                  {"copy_under", 0, 48, 48},
                  {"copy_intrinsic", 60, 1, 33},
                  {"move_plain", 9, 3, 70},
                  {"move_under", 3, 9, 70}};
  // The copy rows use separate ranges, as memcpy requires. The move rows overlap in both
  // directions, six bytes apart; in the row from 3 to 9 a forward copy would repeat its first six
  // bytes.
  for (const CopyRow &Row : CopyRows) {
    auto *F = compile<Copy>(M, Row.Name);
    ASSERT_NE(F, nullptr);
    std::vector<uint8_t> Got = pattern(), Want = pattern();
    F(Got.data() + Row.Dst, Got.data() + Row.Src, Row.Count);
    // memmove can serve as the model for every row, since it equals memcpy where the ranges are
    // separate.
    std::memmove(Want.data() + Row.Dst, Want.data() + Row.Src, Row.Count);
    EXPECT_EQ(Got, Want) << Row.Name;
  }

  for (const char *Name : {"zero_two", "zero_three"}) {
    auto *F = compile<Zero>(M, Name);
    ASSERT_NE(F, nullptr);
    std::vector<uint8_t> Got = pattern(), Want = pattern();
    F(Got.data() + 7, 61);
    // 7 + 61 = 68, so the bytes from 68 on must keep their pattern.
    std::fill(Want.begin() + 7, Want.begin() + 68, 0);
    EXPECT_EQ(Got, Want) << Name;
  }

  auto *FMod = compile<float(float, float)>(M, "fmod_call");
  auto *FRem = compile<float(float, float)>(M, "frem_op");
  auto *Cos = compile<double(double)>(M, "cos_call");
  ASSERT_FALSE(HasFailure());
  // The sign follows the dividend: -7.5 by 2 gives -1.5, and 5 by -3 gives 2.
  const std::pair<float, float> Mods[] = {
      {7.5f, 2.0f}, {-7.5f, 2.0f}, {1e30f, 3.0f}, {0.3f, 0.1f}, {5.0f, -3.0f}};
  for (auto [A, B] : Mods) {
    EXPECT_EQ(FMod(A, B), std::fmod(A, B)) << A << ", " << B;
    // frem names no function in the IR, but it must give the same value as the explicit fmodf
    // call.
    EXPECT_EQ(FRem(A, B), std::fmod(A, B)) << A << ", " << B;
  }
  for (double X : {0.0, 0.5, -1.25, 3.141592653589793, 1e6, 123.456})
    EXPECT_EQ(Cos(X), std::cos(X)) << X;
}

// The engine's creation makes the process's symbols searchable.
TEST_F(JitTest, ResolveUnknownFunctionsAnswersFromTheTableThenTheProcess) {
  // The plain and the underscored spelling must give the very same address.
  const std::pair<const char *, void *> Rows[] = {
      {"fmodf", reinterpret_cast<void *>(&::fmodf)},
      {"memset", reinterpret_cast<void *>(&::memset)},
      {"_memset", reinterpret_cast<void *>(&::memset)},
      {"memcpy", reinterpret_cast<void *>(&::memcpy)},
      {"_memcpy", reinterpret_cast<void *>(&::memcpy)},
      {"memmove", reinterpret_cast<void *>(&::memmove)},
      {"_memmove", reinterpret_cast<void *>(&::memmove)}};
  for (auto [Name, Address] : Rows)
    EXPECT_EQ(ResolveUnknownFunctions(Name), Address) << Name;

  // Both bzero names are one own routine, not the C library's.
  void *Bzero = ResolveUnknownFunctions("__bzero");
  EXPECT_EQ(ResolveUnknownFunctions("___bzero"), Bzero);
  uint8_t Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Clears indexes 2 to 6, which leaves untouched bytes on both sides to reveal a wrong start or
  // length.
  reinterpret_cast<void (*)(void *, size_t)>(Bzero)(Bytes + 2, 5);
  const uint8_t Zeroed[8] = {1, 2, 0, 0, 0, 0, 0, 8};
  EXPECT_EQ(std::memcmp(Bytes, Zeroed, 8), 0);

  auto *Cos =
      reinterpret_cast<double (*)(double)>(ResolveUnknownFunctions("cos"));
  ASSERT_NE(Cos, nullptr);
  EXPECT_EQ(Cos(0.75), std::cos(0.75));
}

TEST_F(JitDeathTest, UnresolvedExternalIsFatalWhenCompiled) {
  // In this style the child starts the test program anew and runs this test up to the death
  // statement, so it has its own fixture and engine.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Registration needs nothing resolved.
  TrelkModuleRef M = add(R"(
declare i32 @trelk_test_no_such_function(i32)
define i32 @needs(i32 %x) {
  %r = call i32 @trelk_test_no_such_function(i32 %x)
  ret i32 %r
}
)");
  // The module is compiled in the child only. The parent's engine still holds it uncompiled, so
  // TearDown runs as usual.
  EXPECT_DEATH(trelk_JITCompileFunction(Jit, M, "needs", nullptr),
               "Attempt to call to an unresolved external function: "
               "trelk_test_no_such_function");
}

//===-- Modules -----------------------------------------------------------===//

TEST_F(JitDeathTest, UnboundModuleIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Built by hand because add() would bind it. The registration dies in the child, so in the
  // parent the module stays with this unique_ptr and is freed here.
  auto M = std::make_unique<Module>("unbound", *trelk::unwrap(Context));
  EXPECT_DEATH(trelk_JITRegisterModule(Jit, trelk::wrap(M.get())),
               "The specified module must be attached to a TargetMachine via "
               "trelk_SetTargetMachineForModule");
}

TEST_F(JitTest, CompileLooksOnlyInTheGivenModule) {
  TrelkModuleRef A = add("define i32 @onlya() { ret i32 11 }");
  TrelkModuleRef B = add("define i32 @onlyb() { ret i32 22 }");
  // Calls the C function directly, because compile() would report the expected 0 as a failure. A
  // wrong module or an unknown name gives 0 and is not fatal.
  EXPECT_EQ(trelk_JITCompileFunction(Jit, B, "onlya", nullptr), 0u);
  EXPECT_EQ(trelk_JITCompileFunction(Jit, A, "onlyb", nullptr), 0u);
  EXPECT_EQ(trelk_JITCompileFunction(Jit, A, "nowhere", nullptr), 0u);

  auto *OnlyA = compile<int32_t()>(A, "onlya");
  ASSERT_NE(OnlyA, nullptr);
  EXPECT_EQ(OnlyA(), 11);
  // Also once the other module is compiled.
  EXPECT_EQ(trelk_JITCompileFunction(Jit, B, "onlya", nullptr), 0u);
  auto *OnlyB = compile<int32_t()>(B, "onlyb");
  ASSERT_NE(OnlyB, nullptr);
  EXPECT_EQ(OnlyB(), 22);
}

TEST_F(JitTest, EachModuleCallsItsOwnLinkOnceOdrCopy) {
  // The two copies of dup return different values on purpose: if they were merged, one of the
  // callers would return the other module's number.
  TrelkModuleRef A = add(R"(
@shared = linkonce_odr global i32 5
define linkonce_odr hidden i32 @dup() { ret i32 1 }
define linkonce i32 @plain() { ret i32 3 }
define weak_odr i32 @weak() { ret i32 4 }
define i32 @calla() {
  %r = call i32 @dup()
  ret i32 %r
}
)");
  TrelkModuleRef B = add(R"(
define linkonce_odr protected i32 @dup() { ret i32 2 }
define i32 @callb() {
  %r = call i32 @dup()
  ret i32 %r
}
)");

  // Nothing has been compiled yet, so registration alone makes this change. LLVM allows only
  // default visibility on internal symbols, so hidden and protected have to go along with the old
  // linkage.
  for (TrelkModuleRef M : {A, B}) {
    Function *Dup = trelk::unwrap(M)->getFunction("dup");
    EXPECT_EQ(Dup->getLinkage(), GlobalValue::InternalLinkage);
    EXPECT_EQ(Dup->getVisibility(), GlobalValue::DefaultVisibility);
    EXPECT_TRUE(Dup->isDSOLocal());
  }
  // Only link-once-ODR functions change.
  Module &First = *trelk::unwrap(A);
  EXPECT_EQ(First.getFunction("plain")->getLinkage(),
            GlobalValue::LinkOnceAnyLinkage);
  EXPECT_EQ(First.getFunction("weak")->getLinkage(),
            GlobalValue::WeakODRLinkage);
  // shared has the same linkage as dup had, but it is a variable, so it stays as it is.
  EXPECT_EQ(First.getNamedGlobal("shared")->getLinkage(),
            GlobalValue::LinkOnceODRLinkage);

  auto *CallA = compile<int32_t()>(A, "calla");
  auto *CallB = compile<int32_t()>(B, "callb");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(CallA(), 1);
  EXPECT_EQ(CallB(), 2);

  // Both copies were loaded, each at its own address.
  std::vector<int32_t> Results;
  // Goes through all the records, as record() would stop at the first dup. The order is that of
  // loading: module A was compiled first, hence 1 before 2.
  for (const auto &R : records())
    if (R.Name == "dup")
      Results.push_back(reinterpret_cast<int32_t (*)()>(R.Address)());
  EXPECT_EQ(Results, (std::vector<int32_t>{1, 2}));
}

//===-- The listener and the listing --------------------------------------===//

TEST_F(JitTest, ListenerRecordsFunctionSymbolsOfLoadedObjects) {
  TrelkModuleRef M = add(R"(
@gv = global i32 5
declare ptr @memset(ptr, i32, i64)
define void @nothing() { ret void }
define i32 @answer() { ret i32 42 }
define internal i32 @inner(i32 %x) {
  %y = add i32 %x, 1
  ret i32 %y
}
define i32 @outer(i32 %x, ptr %p) {
  call ptr @memset(ptr %p, i32 0, i64 4)
  %r = call i32 @inner(i32 %x)
  ret i32 %r
}
)");
  // Registering a module loads nothing; the records appear with the first compile.
  EXPECT_TRUE(records().empty());
  // Asking for one function loads its whole module, so the other three definitions are recorded
  // too.
  uint64_t Outer = trelk_JITCompileFunction(Jit, M, "outer", nullptr);
  ASSERT_NE(Outer, 0u);

  std::map<std::string, int> Count;
  for (const auto &R : records())
    ++Count[R.Name];
  // The variable gv and the merely declared memset must be absent. Counting by name would show a
  // symbol recorded twice as 2.
  EXPECT_EQ(Count,
            (std::map<std::string, int>{
                {"answer", 1}, {"inner", 1}, {"nothing", 1}, {"outer", 1}}));
  ASSERT_FALSE(HasFailure());

  // Sizes and addresses are those of the loaded code.
  const auto *Nothing = record("nothing");
  // An empty void function is a bare return, which takes one byte on x86.
  EXPECT_EQ(Nothing->Size, 1u);
  EXPECT_EQ(*reinterpret_cast<const uint8_t *>(Nothing->Address), 0xC3);
  const auto *Answer = record("answer");
  const uint8_t MovRet[] = {0xB8, 42, 0, 0, 0, 0xC3};
  // Checked as fatal, so the comparison below does not read beyond a shorter function.
  ASSERT_EQ(Answer->Size, sizeof(MovRet));
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(Answer->Address), MovRet,
                        sizeof(MovRet)),
            0);
  // The recorded address must be the one the compile call returned.
  EXPECT_EQ(record("outer")->Address, Outer);
  EXPECT_GT(record("outer")->Size, 0u);
  EXPECT_EQ(
      reinterpret_cast<int32_t (*)(int32_t)>(record("inner")->Address)(41), 42);

  // A later object appends; nothing is recorded twice.
  uint64_t AnswerAddress = Answer->Address;
  // Names are copied as strings, and the address of answer as a number, because the next compile
  // may move the records that Answer points into.
  std::vector<std::string> Before;
  for (const auto &R : records())
    Before.push_back(R.Name);
  TrelkModuleRef Later = add("define i32 @later() { ret i32 9 }");
  ASSERT_NE(compile<int32_t()>(Later, "later"), nullptr);
  // The module is already loaded, so this returns the old address and must add no record.
  EXPECT_EQ(trelk_JITCompileFunction(Jit, M, "answer", nullptr), AnswerAddress);
  std::vector<std::string> After;
  for (const auto &R : records())
    After.push_back(R.Name);
  Before.push_back("later");
  EXPECT_EQ(After, Before);
}

// Global because the listing callback is a plain function pointer with no room for user data. It
// keeps growing across compiles, so a test clears it before it collects.
std::vector<std::string> Lines;
// Copies the text, so the pointer need not stay valid after the call.
void collect(const char *Line) { Lines.push_back(Line); }

TEST_F(JitTest, ListingWithoutDisassemblerCallsNothing) {
  std::string ProcessTriple = sys::getProcessTriple();
  // This test holds only while no disassembler is registered in the process, so that is asserted
  // first. It is the reason why the listing test registers one in its child alone.
  ASSERT_EQ(
      LLVMCreateDisasm(ProcessTriple.c_str(), nullptr, 0, nullptr, nullptr),
      nullptr);
  TrelkModuleRef M = add("define i32 @seven() { ret i32 7 }");
  Lines.clear();
  // Asks with, without and again with the callback: the address must be the same each time, and no
  // line may arrive.
  uint64_t Listed = trelk_JITCompileFunction(Jit, M, "seven", collect);
  uint64_t Plain = trelk_JITCompileFunction(Jit, M, "seven", nullptr);
  // Shows that there was a function to list, so the empty listing is not due to missing records.
  EXPECT_FALSE(records().empty());
  EXPECT_EQ(trelk_JITCompileFunction(Jit, M, "seven", collect), Plain);
  EXPECT_EQ(Listed, Plain);
  EXPECT_TRUE(Lines.empty());
  ASSERT_NE(Plain, 0u);
  EXPECT_EQ(reinterpret_cast<int32_t (*)()>(Plain)(), 7);
}

// undecodable comes from assembly with a function type and a size of 3, which makes it a recorded
// function like the others. Together with helper, entry and empty that makes the four records the
// check expects.
const char ListingIR[] = R"(
module asm ".text"
module asm ".globl undecodable"
module asm ".type undecodable,@function"
module asm "undecodable:"
module asm ".byte 0x06, 0x06, 0xc3"
module asm ".size undecodable, 3"

define i32 @helper(i32 %x) {
  %y = mul i32 %x, 3
  ret i32 %y
}
define i32 @entry(i32 %x) {
  %h = call i32 @helper(i32 %x)
  %r = add i32 %h, 1
  ret i32 %r
}
define void @empty() { ret void }
)";

// What is wrong with the listing of \p Main; empty when nothing is.
std::string
checkListing(const std::vector<MyJITEventListener::FunctionRecord> &Records,
             const std::string &Main) {
  std::string Problems;
  std::vector<std::string> Headers;
  std::map<std::string, std::vector<std::string>> Body;
  for (const std::string &Line : Lines) {
    // A line with this prefix opens a new function; the lines up to the next one are its
    // instructions.
    if (StringRef(Line).starts_with("function ")) {
      Headers.push_back(Line);
      continue;
    }
    // An instruction line needs a header before it, must not be empty or contain a line break, and
    // stays below 255 characters. Headers are exempt, as they end in a line break.
    if (Headers.empty() || Line.empty() || Line.find('\n') != Line.npos ||
        Line.size() >= 255)
      Problems += "bad line '" + Line + "'\n";
    else
      Body[Headers.back()].push_back(Line);
  }
  // With entry as Main, its header is "function entry: (main)" and helper's is "function helper:",
  // both with a line break. Comparing the lists checks the order as well as the text.
  std::vector<std::string> Expected;
  for (const auto &R : Records)
    Expected.push_back("function " + R.Name + ":" +
                       (R.Name == Main ? " (main)" : "") + "\n");
  if (Headers != Expected)
    Problems += "headers differ from the records\n";
  if (Records.size() != 4)
    Problems += "expected four records\n";

  for (const auto &R : Records) {
    // Indexing adds an empty list for a function without lines, so it is reported below as having
    // 0 instructions.
    const auto &Instructions = Body["function " + R.Name + ":" +
                                    (R.Name == Main ? " (main)" : "") + "\n"];
    // Its header must still appear, but no instruction may follow.
    if (R.Name == "undecodable") {
      if (!Instructions.empty())
        Problems += "undecodable bytes listed\n";
      continue;
    }
    // empty must have exactly one instruction, the others at least two. R.Size is the upper bound
    // because an instruction takes at least one byte.
    size_t Least = R.Name == "empty" ? 1 : 2;
    if (Instructions.size() < Least || Instructions.size() > R.Size ||
        (R.Name == "empty" && Instructions.size() != 1))
      Problems += R.Name + ": " + std::to_string(Instructions.size()) +
                  " instructions\n";
    else if (Instructions.back().find("ret") == std::string::npos)
      Problems +=
          R.Name + " does not end in ret: " + Instructions.back() + "\n";
  }
  return Problems;
}

TEST_F(JitDeathTest, ListingDisassemblesEveryRecordedFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, entry(5) must be 5 * 3 + 1 = 16. Both listings cover the whole module, so naming
  // helper instead of entry moves the main mark but leaves the number of lines equal. Problems go
  // to stderr and turn the exit code to 1.
  TrelkModuleRef M = add(ListingIR);
  // The disassembler is process-wide: it is registered in the child only.
  EXPECT_EXIT(
      {
        LLVMInitializeX86Disassembler();
        std::string Problems;
        Lines.clear();
        uint64_t Entry = trelk_JITCompileFunction(Jit, M, "entry", collect);
        Problems += checkListing(records(), "entry");
        if (Entry != trelk_JITCompileFunction(Jit, M, "entry", nullptr) ||
            reinterpret_cast<int32_t (*)(int32_t)>(Entry)(5) != 16)
          Problems += "wrong address of entry\n";
        std::vector<std::string> First = Lines;
        Lines.clear();
        trelk_JITCompileFunction(Jit, M, "helper", collect);
        Problems += checkListing(records(), "helper");
        if (Lines.size() != First.size())
          Problems += "listings differ in length\n";
        std::fputs(Problems.c_str(), stderr);
        std::exit(Problems.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

//===-- Raw memory --------------------------------------------------------===//

// The protections of the mapping that holds \p Address, "" when none does.
// Reads without allocating, so the map does not change while it is read.
std::string protectionAt(const void *Address) {
  // Static, as a buffer of this size is too large to put on the stack, and allocating it could
  // alter the map being read.
  static char Maps[1 << 20];
  int File = ::open("/proc/self/maps", O_RDONLY);
  // "?" equals none of the expected strings, so a failed open shows as a mismatch.
  if (File < 0)
    return "?";
  size_t Length = 0;
  ssize_t Read;
  // One read may return only part of the file, so this repeats until nothing more comes. One byte
  // stays free for the terminator.
  while ((Read = ::read(File, Maps + Length, sizeof(Maps) - 1 - Length)) > 0)
    Length += size_t(Read);
  ::close(File);
  Maps[Length] = '\0';
  auto Target = reinterpret_cast<uintptr_t>(Address);
  for (char *Line = Maps; *Line;) {
    char *End = nullptr;
    uintptr_t Begin = std::strtoull(Line, &End, 16);
    // After the first number End is at the dash, so the second starts one further. It then stops
    // at the space before the protections.
    uintptr_t Limit = std::strtoull(End + 1, &End, 16);
    // The end address is exclusive. Three characters such as "rw-" are taken; the fourth, for
    // shared or private, is left out.
    if (Target >= Begin && Target < Limit)
      return std::string(End + 1, 3);
    char *Next = std::strchr(Line, '\n');
    if (!Next)
      break;
    Line = Next + 1;
  }
  return "";
}

TEST(RawMemoryTest, BlocksHaveTheRequestedProtections) {
  const size_t Page = size_t(::sysconf(_SC_PAGESIZE));
  // Only the low three bits count: 1 reads, 2 writes, 4 executes. So 3 | 0x100 acts like 3, and
  // 0xFFFFFFF9, whose low bits are 001, like 1.
  const struct {
    uint32_t Flags;
    const char *Protection;
  } Rows[] = {{1, "r--"}, {2, "-w-"}, {3, "rw-"},         {4, "--x"},
              {5, "r-x"}, {7, "rwx"}, {3 | 0x100, "rw-"}, {0xFFFFFFF9u, "r--"}};
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Flags);
    // One byte more than two pages must occupy three: with pages of 4096 bytes, 8193 becomes
    // 12288, and 3 * Page - 1 is the last byte.
    auto *Block =
        static_cast<uint8_t *>(trelk_AllocateMemory(2 * Page + 1, Row.Flags));
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % Page, 0u);
    // Rounded up to whole pages.
    for (size_t Offset : {size_t(0), Page, 3 * Page - 1})
      EXPECT_EQ(protectionAt(Block + Offset), Row.Protection) << Offset;
    // Touches the memory only where both reading and writing are allowed; otherwise the access
    // would crash the test.
    if ((Row.Flags & 3) == 3) {
      Block[3 * Page - 1] = 0x5A;
      EXPECT_EQ(Block[3 * Page - 1], 0x5A);
    }
    // Takes the size that was requested, not the rounded one, and must still release all three
    // pages.
    trelk_FreeMemory(Block, 2 * Page + 1);
    for (size_t Offset : {size_t(0), Page, 3 * Page - 1})
      EXPECT_EQ(protectionAt(Block + Offset), "") << Offset;
  }
  // A size of zero gives null and is not fatal.
  EXPECT_EQ(trelk_AllocateMemory(0, 3), nullptr);
}

TEST(RawMemoryDeathTest, UnmappableProtectionsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Higher bits do not help: 8 has the low bits 000 like 0, and 14 has 110 like 6. The message
  // still prints the full number. The brackets are escaped because the text is matched as a
  // regular expression.
  const struct {
    uint32_t Flags;
    const char *Message;
  } Rows[] = {{0, "flags 0 \\(no access\\)"},
              {8, "flags 8 \\(no access\\)"},
              {6, "flags 6 \\(write and execute without read\\)"},
              {14, "flags 14 \\(write and execute without read\\)"}};
  for (const auto &Row : Rows)
    EXPECT_DEATH(trelk_AllocateMemory(4096, Row.Flags),
                 std::string("trelk_AllocateMemory: unsupported memory "
                             "protection ") +
                     Row.Message)
        << Row.Flags;
}

TEST(RawMemoryTest, JitWriteCopiesForwardByteByByte) {
  constexpr size_t Size = 4096;
  auto *Block = static_cast<uint8_t *>(trelk_AllocateMemory(Size, 3));
  ASSERT_NE(Block, nullptr);
  // Covers a destination just ahead of and just behind the source, the same place, a count of 0,
  // and adjacent halves. The last row ends exactly at the end of the block, as 4000 + 96 = 4096.
  const struct {
    size_t Dst, Src;
    uint32_t Count;
  } Rows[] = {{1, 0, 200},   {0, 1, 200},     {100, 100, 50},
              {0, 300, 64},  {5, 0, 0},       {64, 60, 300},
              {60, 64, 300}, {0, 2048, 2048}, {4000, 3990, 96}};
  for (const auto &Row : Rows) {
    SCOPED_TRACE(testing::Message()
                 << Row.Dst << " " << Row.Src << " " << Row.Count);
    std::vector<uint8_t> Want(Size);
    // Refills both buffers for each row, so no row depends on the one before.
    for (size_t I = 0; I < Size; ++I)
      Want[I] = Block[I] = uint8_t(I * 7 + 3);
    // This loop is the rule itself: low to high, one byte at a time, so a byte written earlier may
    // be read again. With 64 from 60, the first four bytes repeat through the range.
    for (size_t I = 0; I < Row.Count; ++I)
      Want[Row.Dst + I] = Want[Row.Src + I];
    trelk_JitWrite(Block + Row.Dst, Block + Row.Src, Row.Count);
    // Compares the whole block, so writes outside the range show up too.
    EXPECT_EQ(std::memcmp(Block, Want.data(), Size), 0);
  }

  // One position ahead, every byte becomes the first.
  Block[0] = 0xAB;
  // A memmove would set only Block[1] to 0xAB and shift the older bytes behind it.
  trelk_JitWrite(Block + 1, Block, 100);
  // The bound is inclusive because 100 bytes written from index 1 end at index 100.
  for (size_t I = 0; I <= 100; ++I)
    ASSERT_EQ(Block[I], 0xAB) << I;
  trelk_FreeMemory(Block, Size);
}

} // namespace
