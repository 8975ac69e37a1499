//===- llvm_provider_test.cpp - Own intrinsics from LLVM intrinsics ------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/intrinsic_names.h"
#include "intrinsics/llvm_provider.h"
#include "support/jit.h"
#include "target/90_target.h"

#include "llvm/ADT/APFloat.h"
#include "llvm/ADT/bit.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

using Unary = TrelkValueRef (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef);
using Binary = TrelkValueRef (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef,
                                 TrelkValueRef);
using Ternary = TrelkValueRef (*)(TrelkFunctionBodyBuilderRef, TrelkValueRef,
                                  TrelkValueRef, TrelkValueRef);

// Function has lost its type. Arguments is what tells callEntryPoint which function type to cast
// it back to, so the two must agree.
struct EntryPoint {
  uint32_t Number;
  int Arguments;
  void *Function;
};

// The table is included with a macro that turns each row into an EntryPoint. A new row appears
// here by itself, and its trelk_Intrinsic_ function has to exist for the test to link.
const EntryPoint EntryPoints[] = {
#define TRELK_INTRINSIC(Number, Base, Arguments, Result, Memory)               \
  {Number, Arguments, reinterpret_cast<void *>(&trelk_Intrinsic_##Base)},
#include "intrinsics/intrinsic_table.def"
};

// An unknown number stops the whole run, so a mistyped number in the lists below cannot pass
// unnoticed.
const EntryPoint &entryPoint(uint32_t Number) {
  for (const EntryPoint &E : EntryPoints)
    if (E.Number == Number)
      return E;
  abort();
}

// Calls the exported function with as many values as its row declares, so Args needs at least that
// many. Number 31 returns nothing and fits none of the three types; its test calls it directly.
TrelkValueRef callEntryPoint(TrelkFunctionBodyBuilderRef B, uint32_t Number,
                             ArrayRef<TrelkValueRef> Args) {
  const EntryPoint &E = entryPoint(Number);
  switch (E.Arguments) {
  case 1:
    return reinterpret_cast<Unary>(E.Function)(B, Args[0]);
  case 2:
    return reinterpret_cast<Binary>(E.Function)(B, Args[0], Args[1]);
  default:
    return reinterpret_cast<Ternary>(E.Function)(B, Args[0], Args[1], Args[2]);
  }
}

// The numbers that get a body when the provider runs with true as its last argument. Number 20 is
// missing because its body is built when the provider runs with false, and any number from 44 up
// counts as implemented.
bool implementedAtFinalization(uint32_t N) {
  return N == 1 || N == 10 || N == 16 || N == 17 || N == 25 || N == 27 ||
         N == 29 || N == 30 || (N >= 32 && N <= 35) || N >= 44;
}

uint32_t hostCpu() { return trelk_GetTargetCpuFromHost(); }

// An integer kind follows from its size: one byte has no trailing zeros and gives 8 + 0 + 1 = 9,
// two bytes give 10, four give 11 and eight give 12.
template <typename T> int32_t builtinKind() {
  if constexpr (std::is_same_v<T, float>)
    return 13;
  else if constexpr (std::is_same_v<T, double>)
    return 14;
  else
    return 8 + int32_t(llvm::countr_zero(sizeof(T)) + 1);
}

template <typename T> constexpr bool IsFloat = std::is_floating_point_v<T>;

// Integers count as finite, so the filters below let them all through.
template <typename T> bool isFinite(T V) {
  if constexpr (IsFloat<T>)
    return std::isfinite(V);
  else
    return true;
}

//===-- A module built with the entry points, finalised and compiled -----===//

struct Config {
  uint32_t Processor; // 9 (armv8a) runs the Arm bodies on this host
  // The references treat 3 as the fast mode, with a tolerance and no care for NaN. The other modes
  // are compared bit by bit.
  int32_t FloatMode;
};

// The names of a suite's parameters must differ. Processor and mode together are unique in the
// list of configurations.
std::string configName(const testing::TestParamInfo<Config> &Info) {
  return std::string(targetCpuName(trelk_TargetCpu(Info.param.Processor))) +
         "_mode" + std::to_string(Info.param.FloatMode);
}

using Wrapper = void(void *Out, const void *A, const void *B, const void *C);

// Collects wrapper functions in one module, together with a check for each. run() then finalises
// the module, hands it to the JIT and passes the address of each compiled wrapper to its check, so
// wrappers have to be added before run().
class Harness {
public:
  explicit Harness(Config C) : Cfg(C) {
    Context = trelk_CreateContext();
    bool Arm = isArmCpu(trelk_TargetCpu(C.Processor));
    // An Arm configuration gets a machine for the host's own processor, because the JIT code has
    // to run here. The Arm processor is kept in ArmRecord and steers just the choice of the
    // bodies.
    Machine = trelk_CreateTargetMachine(2, "", Arm ? hostCpu() : C.Processor,
                                        true, 0, 0, 2, C.FloatMode, 0, false);
    Jit = trelk_CreateJIT(Context, Machine);
    Module = trelk_BeginModule(Context, "provider");
    trelk_SetTargetMachineForModule(Module, Machine);
    // The Arm bodies are built for a record of an Arm processor and run
    // here.
    ArmRecord.OwnsTargetMachine = false;
    ArmRecord.Platform = 2;
    ArmRecord.Processor = trelk_TargetCpu(C.Processor);
    ArmRecord.FloatMode = C.FloatMode;
    UseArmRecord = Arm;
  }
  ~Harness() {
    // Once registered, the module belongs to the JIT and must not be destroyed here as well. The
    // JIT goes before the context, whose types and module it uses.
    if (!Registered)
      trelk_DestroyModule(Module);
    trelk_DestroyJIT(Jit);
    trelk_DestroyContext(Context);
  }

  TrelkTypeRef type(int32_t Kind) {
    return trelk_GetBuiltinType(Context, Kind);
  }
  TrelkTypeRef type(int32_t Kind, unsigned Lanes) {
    // Zero lanes stand for the scalar type. The shape lists below use 0 in this sense.
    return Lanes ? trelk_NewVectorType(type(Kind), Lanes) : type(Kind);
  }
  llvm::Module &module() { return *trelk::unwrap(Module); }

  /// void Name(ptr out, ptr a, ptr b, ptr c): stores the intrinsic of the
  /// loaded arguments to out. \p Bool turns the last argument into i1 lanes.
  void addWrapper(const std::string &Name, uint32_t Number,
                  ArrayRef<TrelkTypeRef> Types, bool Bool = false) {
    TrelkTypeRef Ptr = type(17);
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Module, type(0), 0, Name.c_str());
    for (int I = 0; I != 4; ++I)
      trelk_AddFunctionParameter(D, Ptr, "", false, 0, 0);
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
    SmallVector<TrelkValueRef, 3> Args;
    for (unsigned I = 0; I != Types.size(); ++I) {
      TrelkValueRef Address = trelk_LoadArgument(B, I + 1);
      Args.push_back(Types[I] ? trelk_Load(B, Types[I], Address, 1, false,
                                           false, false, false)
                              : Address);
    }
    // The comparison with zero needs a type for the last argument, so Bool cannot go with a null
    // last type.
    if (Bool)
      Args.back() = trelk_CompareNotEqual(B, Args.back(),
                                          trelk_ConstantZero(Types.back()));
    TrelkValueRef R = callEntryPoint(B, Number, Args);
    // The result is stored in its own type, and the check has to provide a buffer that holds it.
    trelk_Store(B, trelk_LoadArgument(B, 0), R, 1, false);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }

  /// Finalises, verifies and compiles; the checks then run.
  void run() {
    // Finalising with the record picks the bodies of the Arm processor, and the JIT still compiles
    // them for the host.
    if (UseArmRecord)
      finalizeModule(module(), ArmRecord);
    else
      trelk_FinalizeModule(Module, Machine);
    // A failure here returns while Registered is still false, so the destructor destroys the
    // module itself.
    ASSERT_EQ(test::verify(module()), "");
    trelk_JITRegisterModule(Jit, Module);
    // Set directly after the registration, since the destructor relies on it to leave the module
    // to the JIT.
    Registered = true;
    for (auto &[Name, Check] : Checks) {
      SCOPED_TRACE(Name);
      uint64_t Address =
          trelk_JITCompileFunction(Jit, Module, Name.c_str(), nullptr);
      // Ends run() as a whole: the checks after a wrapper that did not compile are not run.
      ASSERT_NE(Address, 0u);
      Check(reinterpret_cast<Wrapper *>(Address));
    }
  }

  Config Cfg;
  TrelkContextRef Context = nullptr;
  trelk_TargetMachine *Machine = nullptr;
  TrelkJitRef Jit = nullptr;
  TrelkModuleRef Module = nullptr;
  trelk_TargetMachine ArmRecord;
  bool UseArmRecord = false;
  bool Registered = false;
  std::vector<std::pair<std::string, std::function<void(Wrapper *)>>> Checks;
};

//===-- References on the host
//---------------------------------------------===//

template <typename T> T unfusedMulAdd(T A, T B, T C) {
  // The volatile store forces the product to be rounded to T. Without it the compiler could fuse
  // the two steps and give the result of fma.
  volatile T Product = A * B;
  return Product + C;
}

// With a NaN on either side A > B is false. Outside the fast mode a NaN in A is then returned as
// A, and one in B comes back as B, so either one wins. In fast mode maxOf(NaN, 1) is 1, while
// maxOf(1, NaN) is still NaN. Equal values give B, which fixes the sign of a zero.
template <typename T> T maxOf(T A, T B, bool Fast) {
  if constexpr (IsFloat<T>)
    return A > B ? A : (!Fast && A != A ? A : B);
  else
    return A > B ? A : B;
}

// Mirrors maxOf, with the same rules for NaN and for equal values.
template <typename T> T minOf(T A, T B, bool Fast) {
  if constexpr (IsFloat<T>)
    return A < B ? A : (!Fast && A != A ? A : B);
  else
    return A < B ? A : B;
}

// The expected value of one lane. Some numbers, such as 52 and 53, have a case in both halves,
// while the bit counts and the unsigned maximum and minimum exist for integers alone.
template <typename T>
T elementReference(uint32_t N, T A, T B, T C, const Config &Cfg) {
  bool Fast = Cfg.FloatMode == 3;
  using U = std::make_unsigned_t<std::conditional_t<IsFloat<T>, int, T>>;
  if constexpr (IsFloat<T>) {
    switch (N) {
    case 10:
      return std::cos(A);
    case 16:
      return std::exp2(A);
    case 17:
      return std::exp(A);
    case 25:
      return std::log10(A);
    case 27:
      return std::log(A);
    case 29:
      return std::pow(A, B);
    case 30:
      return std::sin(A);
    case 44:
      return std::sqrt(A);
    case 45:
      // Rounded once on processor 6 and twice on the others, the same split that
      // FmaIsFusedOnlyOnAvx2 looks for in the IR.
      return Cfg.Processor == 6 ? std::fma(A, B, C) : unfusedMulAdd(A, B, C);
    case 46:
      return std::floor(A);
    case 47:
      return std::ceil(A);
    case 48:
      return std::trunc(A);
    case 49:
      // Halves go away from zero here and to the even neighbour in rint: -2.5 gives -3 against -2,
      // and 0.5 gives 1 against 0. Both inputs are in the value list to keep the two apart.
      return std::round(A);
    case 50:
      return std::rint(A);
    case 51:
      return std::copysign(A, B);
    case 52:
      // NaN and both zeros give a positive zero. The sign counts, as number 52 is not among those
      // that zeroSignFree lets off.
      return A == 0 || A != A ? T(0) : std::copysign(T(1), A);
    case 53:
      return maxOf(A, B, Fast);
    case 54:
      // Unlike maxOf outside the fast mode, fmax drops a NaN when the other value is a number.
      return Fast ? (A > B ? A : B) : std::fmax(A, B);
    case 56:
      return minOf(A, B, Fast);
    case 57:
      return Fast ? (A < B ? A : B) : std::fmin(A, B);
    case 59:
      return std::fabs(A);
    case 68:
      return std::log2(A);
    case 69:
      // Stays at two roundings on processor 6 too, where number 45 is fused.
      return unfusedMulAdd(A, B, C);
    }
  } else {
    // The bit operations need the unsigned type of the same width: -1 as int8_t is 0xff with eight
    // bits set and no leading zeros.
    U UA = U(A), UB = U(B);
    switch (N) {
    case 33:
      return T(llvm::popcount(UA));
    case 34:
      return T(llvm::countl_zero(UA));
    case 35:
      return T(llvm::countr_zero(UA));
    case 52:
      return A == 0 ? T(0) : A < 0 ? T(-1) : T(1);
    case 53:
      return maxOf(A, B, Fast);
    case 55:
      return T(maxOf(UA, UB, Fast));
    case 56:
      return minOf(A, B, Fast);
    case 58:
      return T(minOf(UA, UB, Fast));
    case 59:
      // Negating in the unsigned type avoids signed overflow. The smallest value has no positive
      // counterpart and comes back unchanged, -128 for int8_t.
      return A >= 0 ? A : T(U(0) - UA);
    }
  }
  // A number without a case here is reported as a failure and cannot pass against a default value.
  ADD_FAILURE() << "no reference for " << N;
  return T();
}

// Lanes as the body reads them: a scalar is one lane.
template <typename T>
T reductionReference(uint32_t N, const std::vector<T> &X,
                     const std::vector<T> &Y) {
  using U = std::make_unsigned_t<std::conditional_t<IsFloat<T>, int, T>>;
  size_t Lanes = X.size();
  switch (N) {
  // Each product is rounded first, and the sum then goes through case 64, so dot and csum share
  // one order of additions.
  case 1: {
    std::vector<T> Products;
    for (size_t I = 0; I != Lanes; ++I) {
      if constexpr (IsFloat<T>) {
        volatile T P = X[I] * Y[I];
        Products.push_back(T(P));
      } else {
        // Multiplying as uint64_t wraps without undefined behaviour, and the low bits are the same
        // as for the signed product.
        Products.push_back(T(uint64_t(X[I]) * uint64_t(Y[I])));
      }
    }
    return reductionReference<T>(64, Products, {});
  }
  case 64: {
    if constexpr (IsFloat<T>) {
      // Four floats are added in pairs. For 1e8, 1, -1e8, 1 both pairs lose the 1 and the sum is
      // 0, whereas adding from left to right gives 1.
      if (std::is_same_v<T, float> && Lanes == 4)
        return (X[0] + X[1]) + (X[2] + X[3]);
      // Other shapes are added strictly from the first lane to the last.
      T Sum = X[0];
      for (size_t I = 1; I != Lanes; ++I)
        Sum += X[I];
      return Sum;
    } else {
      // The sum is kept unsigned so that it wraps, as signed overflow would be undefined in the
      // reference.
      U Sum = 0;
      for (T V : X)
        Sum += U(V);
      return T(Sum);
    }
  }
  default: {
    // Numbers 60 and 61 are the maxima, 62 and 63 the minima, and the odd one of each pair
    // compares unsigned.
    bool Max = N == 60 || N == 61;
    bool Unsigned = N == 61 || N == 63;
    T R = X[0];
    // For floats fmax and fmin skip a NaN lane, and a NaN in the first lane gives way to the first
    // number that follows.
    for (size_t I = 1; I != Lanes; ++I) {
      if constexpr (IsFloat<T>)
        R = Max ? std::fmax(R, X[I]) : std::fmin(R, X[I]);
      else if (Unsigned)
        R = T(Max ? std::max(U(R), U(X[I])) : std::min(U(R), U(X[I])));
      else
        R = Max ? std::max(R, X[I]) : std::min(R, X[I]);
    }
    return R;
  }
  }
}

// A NaN matches any other NaN, whatever its bits. In mode 3 the tolerance is absolute up to 1 and
// relative above: with 100 expected, a float may be off by 1e-3. Otherwise the bytes have to
// agree, which tells -0.0 from 0.0 unless the caller lets the sign go.
template <typename T>
testing::AssertionResult same(T Got, T Expected, bool IgnoreZeroSign,
                              int32_t FloatMode) {
  bool Equal;
  if constexpr (IsFloat<T>) {
    if (std::isnan(Expected))
      Equal = std::isnan(Got);
    else if (FloatMode == 3)
      Equal = std::fabs(Got - Expected) <=
              (std::is_same_v<T, float> ? 1e-5 : 1e-13) *
                  std::max<T>(1, std::fabs(Expected));
    else if (IgnoreZeroSign && Expected == 0)
      Equal = Got == 0;
    else
      Equal = std::memcmp(&Got, &Expected, sizeof(T)) == 0;
  } else {
    Equal = Got == Expected;
  }
  if (Equal)
    return testing::AssertionSuccess();
  // The unary plus widens int8_t to int, so that it is printed as a number and not as a character.
  return testing::AssertionFailure()
         << "got " << +Got << ", expected " << +Expected;
}

template <typename T> std::vector<T> inputValues() {
  if constexpr (IsFloat<T>) {
    constexpr T Inf = std::numeric_limits<T>::infinity();
    return {std::numeric_limits<T>::quiet_NaN(),
            T(0),
            T(-0.0),
            Inf,
            -Inf,
            T(1),
            T(-1),
            T(0.5),
            T(-2.5),
            T(3.75),
            T(100),
            T(-7.25),
            T(1.5),
            T(0.1),
            T(2),
            T(-0.75)};
  } else {
    // The casts cut wide constants down to the type: 0x12345678 becomes 0x78 for int8_t and 0x5678
    // for int16_t.
    return {T(0),
            T(1),
            T(-1),
            T(2),
            T(-3),
            T(7),
            T(100),
            T(-100),
            T(0x12345678),
            T(0x40),
            std::numeric_limits<T>::min(),
            std::numeric_limits<T>::max()};
  }
}

// Few enough values that every pair and triple is tried.
template <typename T> std::vector<T> operandValues() {
  // The first nine values make 81 pairs and 729 triples. The order of inputValues therefore
  // matters: for floats NaN, both zeros and both infinities come first, while the integer limits
  // stand last and are not used here.
  std::vector<T> All = inputValues<T>();
  return std::vector<T>(All.begin(), All.begin() + 9);
}

// Zeros of both signs, NaN and other values that count as true.
template <typename T> std::vector<T> booleanValues() {
  if constexpr (IsFloat<T>)
    return {T(0),
            T(-0.0),
            std::numeric_limits<T>::quiet_NaN(),
            T(2.5),
            -std::numeric_limits<T>::infinity(),
            T(1)};
  else
    return {T(0), T(1), T(-1), std::numeric_limits<T>::min()};
}

template <typename T> bool anyNonFinite(std::initializer_list<T> Values) {
  for (T V : Values)
    if (!isFinite(V))
      return true;
  return false;
}

// Results whose zero may carry either sign.
bool zeroSignFree(uint32_t N) {
  // fmax and fmin may return either zero when given both, and the horizontal forms inherit that
  // freedom. Numbers 53 and 56 are not listed, because their result on equal values is fixed.
  return N == 54 || N == 57 || (N >= 60 && N <= 63);
}

//===-- Adding cases
//-------------------------------------------------------===//

template <typename T>
void addElementwise(Harness &H, uint32_t N, unsigned Lanes) {
  // "e45_13_4" is number 45 on four lanes of kind 13. The name has to be unique in the module, as
  // run() finds the compiled function by it.
  std::string Name = "e" + std::to_string(N) + "_" +
                     std::to_string(builtinKind<T>()) + "_" +
                     std::to_string(Lanes);
  int Arity = entryPoint(N).Arguments;
  TrelkTypeRef Ty = H.type(builtinKind<T>(), Lanes);
  H.addWrapper(Name, N, SmallVector<TrelkTypeRef, 3>(Arity, Ty));
  Config Cfg = H.Cfg;
  // The check runs later, from run(), so it holds copies of all it needs, the configuration among
  // them.
  H.Checks.emplace_back(Name, [=](Wrapper *Fn) {
    std::vector<T> Values = Arity == 1 ? inputValues<T>() : operandValues<T>();
    size_t V = Values.size();
    // For floats this makes 16 calls' worth of single values, 81 pairs or 729 triples.
    size_t Tuples = Arity == 1 ? V : Arity == 2 ? V * V : V * V * V;
    unsigned Count = std::max(1u, Lanes);
    for (size_t J = 0; J < Tuples; J += Count) {
      // Sixteen is the widest shape in use, int8_t with 16 lanes. A wider one needs larger
      // buffers.
      T In[3][16] = {}, Out[16] = {};
      for (unsigned K = 0; K != Count; ++K) {
        // The last batch wraps round to the first tuples so that each lane has a value. 81 pairs
        // on four lanes take 21 calls, and the last one holds pair 80 and then pairs 0, 1 and 2.
        size_t Tuple = (J + K) % Tuples;
        // The digits of the tuple number in base V pick the operands. With nine values, tuple 10
        // takes value 1 for A, value 1 for B and value 0 for C.
        In[0][K] = Values[Tuple % V];
        In[1][K] = Values[Tuple / V % V];
        In[2][K] = Values[Tuple / V / V % V];
      }
      Fn(Out, In[0], In[1], In[2]);
      for (unsigned K = 0; K != Count; ++K) {
        T A = In[0][K], B = In[1][K], C = In[2][K];
        T Expected = elementReference(N, A, B, C, Cfg);
        if (Cfg.FloatMode == 3 && anyNonFinite({A, B, C, Expected}))
          continue;
        EXPECT_TRUE(same(Out[K], Expected, zeroSignFree(N), Cfg.FloatMode))
            << "lane " << K << " of (" << +A << ", " << +B << ", " << +C << ")";
      }
    }
  });
}

template <typename T>
std::vector<std::vector<T>> reductionInputs(unsigned Lanes, bool Exact) {
  std::vector<T> Values = inputValues<T>();
  // Inputs drawn from the full list often hold a NaN or an infinity, which would swallow a wrong
  // sum. A second round uses finite values alone.
  std::vector<T> Finite;
  for (T V : Values)
    if (isFinite(V))
      Finite.push_back(V);
  std::vector<std::vector<T>> Inputs;
  unsigned Count = std::max(1u, Lanes);
  for (const std::vector<T> *Set : {&Values, &Finite})
    for (size_t J = 0; J != Set->size(); ++J) {
      std::vector<T> X;
      // Lanes take values three places apart, so neighbouring lanes differ: input 0 on four lanes
      // uses the values 0, 3, 6 and 9.
      for (unsigned K = 0; K != Count; ++K)
        X.push_back((*Set)[(J + 3 * K) % Set->size()]);
      Inputs.push_back(X);
    }
  // A sum whose value depends on the order of the additions.
  if (IsFloat<T> && Exact) {
    // Left out in fast mode, where the additions may be reordered and no single sum is the right
    // one.
    const T Cancelling[4] = {T(1e8), T(1), T(-1e8), T(1)};
    std::vector<T> X;
    for (unsigned K = 0; K != Count; ++K)
      X.push_back(Cancelling[K % 4]);
    Inputs.push_back(X);
  }
  return Inputs;
}

// dot, csum and the horizontal maximum and minimum.
template <typename T>
void addReduction(Harness &H, uint32_t N, unsigned Lanes) {
  std::string Name = "r" + std::to_string(N) + "_" +
                     std::to_string(builtinKind<T>()) + "_" +
                     std::to_string(Lanes);
  TrelkTypeRef Ty = H.type(builtinKind<T>(), Lanes);
  int Arity = entryPoint(N).Arguments;
  H.addWrapper(Name, N, SmallVector<TrelkTypeRef, 2>(Arity, Ty));
  Config Cfg = H.Cfg;
  H.Checks.emplace_back(Name, [=](Wrapper *Fn) {
    std::vector<std::vector<T>> Inputs =
        reductionInputs<T>(Lanes, Cfg.FloatMode != 3);
    for (size_t J = 0; J != Inputs.size(); ++J) {
      const std::vector<T> &X = Inputs[J];
      // The second operand is the input five places further on, so that dot multiplies different
      // vectors. The reductions with one argument ignore it.
      const std::vector<T> &Y = Inputs[(J + 5) % Inputs.size()];
      T Out[2] = {};
      Fn(Out, X.data(), Y.data(), nullptr);
      T Expected = reductionReference(N, X, Y);
      if (Cfg.FloatMode == 3 && IsFloat<T>) {
        // Fast mode promises nothing for NaN or infinity, whether in a lane or in the result, so
        // such inputs are passed over.
        bool Skip = !isFinite(Expected);
        for (size_t K = 0; K != X.size(); ++K)
          Skip |= !isFinite(X[K]) || !isFinite(Y[K]);
        if (Skip)
          continue;
      }
      std::string Lane;
      for (T V : X)
        Lane += std::to_string(+V) + " ";
      EXPECT_TRUE(same(Out[0], Expected, zeroSignFree(N), Cfg.FloatMode))
          << "input " << Lane;
    }
  });
}

// any and all of values of T, bitmask of four booleans.
template <typename T>
void addBoolean(Harness &H, uint32_t N, unsigned Lanes, bool Bool) {
  // The suffix keeps the two versions of number 65 on int32_t apart, which otherwise differ in
  // nothing but Bool.
  std::string Name = "b" + std::to_string(N) + "_" +
                     std::to_string(builtinKind<T>()) + "_" +
                     std::to_string(Lanes) + (Bool ? "_i1" : "");
  H.addWrapper(Name, N, {H.type(builtinKind<T>(), Lanes)}, Bool);
  // H is captured by reference, which holds because the checks are a member of H and run while it
  // is alive.
  H.Checks.emplace_back(Name, [=, &H](Wrapper *Fn) {
    std::vector<T> Values = booleanValues<T>();
    // Two values on four lanes give sixteen combinations, one for each possible bitmask.
    if (N == 65)
      Values = {T(0), T(1)};
    unsigned Count = std::max(1u, Lanes);
    // Six float values on four lanes make 1296 combinations, and all are tried. Four integer
    // values on 16 lanes make 2^32, so the loop stops at 4096.
    size_t Combinations = 1;
    for (unsigned K = 0; K != Count; ++K)
      Combinations *= Values.size();
    for (size_t J = 0; J != std::min<size_t>(Combinations, 4096); ++J) {
      T X[16] = {};
      // Wide vectors take scattered combinations.
      size_t Rest =
          Combinations > 4096 ? size_t(J * 0x9E3779B97F4A7C15ull >> 17) : J;
      // Reads Rest as a number in base Values.size(), one digit for each lane.
      for (unsigned K = 0; K != Count; ++K, Rest /= Values.size())
        X[K] = Values[Rest % Values.size()];
      // Fast mode has no NaN or infinity.
      if (H.Cfg.FloatMode == 3 &&
          std::any_of(X, X + Count, [](T V) { return !isFinite(V); }))
        continue;
      // No any, all or bitmask result is negative, so a wrapper that stores nothing is noticed.
      int32_t Out = -7;
      Fn(&Out, X, nullptr, nullptr);
      // "All" starts from 1 and is narrowed by and; the other two start from 0 and collect by or.
      int32_t Expected = N == 67;
      for (unsigned K = 0; K != Count; ++K) {
        // Written as a negated comparison, so that a NaN counts as true and both zeros as false.
        bool True = !(X[K] == 0);
        if (N == 65)
          Expected |= int32_t(True) << K;
        else if (N == 66)
          Expected |= True;
        else
          Expected &= True;
      }
      EXPECT_EQ(Out, Expected) << "combination " << J;
    }
  });
}

// The numbers with a float case in elementReference. One without such a case would be reported as
// having no reference.
constexpr uint32_t FloatElementwise[] = {10, 16, 17, 25, 27, 29, 30, 44,
                                         45, 46, 47, 48, 49, 50, 51, 52,
                                         53, 54, 56, 57, 59, 68, 69};
constexpr uint32_t IntElementwise[] = {33, 34, 35, 52, 53, 55, 56, 58, 59};
constexpr uint32_t Reductions[] = {1, 60, 61, 62, 63, 64};

template <typename T>
void addFloatCases(Harness &H, ArrayRef<unsigned> Shapes) {
  for (unsigned Lanes : Shapes) {
    for (uint32_t N : FloatElementwise)
      addElementwise<T>(H, N, Lanes);
    // Numbers 61 and 63 compare unsigned and so have no float form.
    for (uint32_t N : {1u, 60u, 62u, 64u})
      addReduction<T>(H, N, Lanes);
    for (uint32_t N : {66u, 67u})
      addBoolean<T>(H, N, Lanes, false);
  }
}

template <typename T> void addIntCases(Harness &H, ArrayRef<unsigned> Shapes) {
  for (unsigned Lanes : Shapes) {
    for (uint32_t N : IntElementwise)
      addElementwise<T>(H, N, Lanes);
    for (uint32_t N : Reductions)
      addReduction<T>(H, N, Lanes);
    for (uint32_t N : {66u, 67u})
      addBoolean<T>(H, N, Lanes, false);
  }
}

class LlvmProviderRunTest : public testing::TestWithParam<Config> {
protected:
  void SetUp() override {
    // Relies on the x86 processors being numbered in order of their features. Arm configurations
    // are never skipped, since their bodies are compiled for the host.
    if (!isArmCpu(trelk_TargetCpu(GetParam().Processor)) &&
        GetParam().Processor > hostCpu())
      GTEST_SKIP() << "the host lacks the processor's features";
  }
};

// Puts all shapes and types into one module, so that several overloads of each number are
// finalised together. Shape 0 is the scalar, and three lanes cover a vector whose size is no power
// of two.
TEST_P(LlvmProviderRunTest, EveryNumberMatchesTheHostLibrary) {
  Harness H(GetParam());
  addFloatCases<float>(H, {0, 3, 4, 8});
  addFloatCases<double>(H, {0, 2, 4});
  addIntCases<int8_t>(H, {0, 16});
  addIntCases<int16_t>(H, {0, 8});
  addIntCases<int32_t>(H, {0, 3, 4});
  addIntCases<int64_t>(H, {0, 2});
  addBoolean<int32_t>(H, 65, 4, false);
  addBoolean<int32_t>(H, 65, 4, true);
  addBoolean<int8_t>(H, 65, 4, true);
  H.run();
}

// Four-lane data, a sentinel-filled buffer and every mask.
template <typename T> void addCompress(Harness &H, bool WritesWholeVector) {
  // CompressPacksTheSelectedLanes looks up "compress_13" by this name after the run.
  std::string Name = "compress_" + std::to_string(builtinKind<T>());
  TrelkTypeRef Ty = H.type(builtinKind<T>(), 4);
  // The null type passes the address of the destination buffer. The third argument is loaded as
  // four i32 lanes, which Bool then turns into i1.
  H.addWrapper(Name, 32, {Ty, nullptr, H.type(11, 4)}, /*Bool=*/true);
  H.Checks.emplace_back(Name, [=](Wrapper *Fn) {
    const T Data[4] = {T(11.5), T(-22), T(33), T(44.25)};
    for (int32_t Mask = 0; Mask != 16; ++Mask) {
      SCOPED_TRACE(Mask);
      int32_t Lanes[4];
      for (int K = 0; K != 4; ++K)
        Lanes[K] = Mask >> K & 1;
      // Twice the size of the vector, so that a write past its 16 bytes destroys the sentinel and
      // is seen.
      unsigned char Buffer[32];
      std::memset(Buffer, 0xA5, sizeof(Buffer));
      int32_t Count = -1;
      Fn(&Count, Data, Buffer, Lanes);
      EXPECT_EQ(Count, llvm::popcount(uint32_t(Mask)));
      unsigned char Expected[32];
      std::memset(Expected, 0xA5, sizeof(Expected));
      // For mask 10 the lanes 1 and 3 are packed to the front. The other eight bytes of the vector
      // become zero where the whole vector is written and keep the sentinel elsewhere. The zeros
      // have to be laid down before the selected lanes are copied over them.
      if (WritesWholeVector)
        std::memset(Expected, 0, 16);
      unsigned Written = 0;
      for (int K = 0; K != 4; ++K)
        if (Lanes[K])
          std::memcpy(Expected + sizeof(T) * Written++, &Data[K], sizeof(T));
      EXPECT_EQ(std::memcmp(Buffer, Expected, sizeof(Buffer)), 0);
    }
  });
}

TEST_P(LlvmProviderRunTest, CompressPacksTheSelectedLanes) {
  Harness H(GetParam());
  // These three processors shuffle with a table and store the whole vector. On the others the
  // module must not contain the table at all.
  bool Shuffle = GetParam().Processor == TargetCpuX64Sse4 ||
                 GetParam().Processor == TargetCpuAvx ||
                 GetParam().Processor == TargetCpuAvx2;
  addCompress<float>(H, Shuffle);
  addCompress<int32_t>(H, Shuffle);
  H.run();
  Function *F = H.module().getFunction("compress_13");
  ASSERT_TRUE(F);
  GlobalVariable *Masks =
      H.module().getNamedGlobal(CompressShuffleMaskArrayName);
  EXPECT_EQ(Masks != nullptr, Shuffle);
  if (Masks) {
    EXPECT_TRUE(Masks->hasInternalLinkage());
    EXPECT_FALSE(Masks->isConstant());
    auto *Init = cast<ConstantArray>(Masks->getInitializer());
    auto *Entry10 = cast<ConstantDataVector>(Init->getOperand(10));
    const uint64_t Want[16] = {0,   1,   2,   3,   8,   9,   10,  11,
                               128, 128, 128, 128, 128, 128, 128, 128};
    for (unsigned I = 0; I != 16; ++I)
      EXPECT_EQ(Entry10->getElementAsInteger(I), Want[I]);
    auto *Counts = cast<ConstantDataArray>(
        H.module().getNamedGlobal(CompressPopcountArrayName)->getInitializer());
    // The count falls as the index grows, so the tables are indexed by the lanes left out: index 0
    // keeps four and index 15 none. Entry 10 accordingly keeps lanes 0 and 2, whose bits are clear
    // in 1010.
    EXPECT_EQ(Counts->getElementAsInteger(0), 4u);
    EXPECT_EQ(Counts->getElementAsInteger(15), 0u);
  }
}

// Five processors, each in the modes 0, 2 and 3. Processor 9 is the one that takes the ArmRecord
// path.
INSTANTIATE_TEST_SUITE_P(
    Processors, LlvmProviderRunTest,
    testing::Values(Config{3, 0}, Config{3, 2}, Config{3, 3}, Config{4, 0},
                    Config{4, 2}, Config{4, 3}, Config{5, 0}, Config{5, 2},
                    Config{5, 3}, Config{6, 0}, Config{6, 2}, Config{6, 3},
                    Config{9, 0}, Config{9, 2}, Config{9, 3}),
    configName);

//===-- Bodies in the IR
//-----------------------------------------------------===//

// A module bound to an in-memory machine, finalised without compiling.
class LlvmProviderIRTest : public testing::Test {
protected:
  void TearDown() override {
    // Frees the last harness. A test that needs several deletes each one itself and sets H to
    // null, which keeps this from deleting it again.
    if (H)
      delete H;
  }
  Harness &harness(uint32_t Processor, int32_t FloatMode) {
    // Replaces the pointer without freeing what it held, so H has to be null when this is called.
    H = new Harness(Config{Processor, FloatMode});
    return *H;
  }
  void finalize() {
    // Makes the same choice as Harness::run but stops before the JIT, so the bodies can be read as
    // finalisation left them.
    if (H->UseArmRecord)
      finalizeModule(H->module(), H->ArmRecord);
    else
      trelk_FinalizeModule(H->Module, H->Machine);
    EXPECT_EQ(test::verify(H->module()), "");
  }
  // Returns the first function with this number. A module that holds several overloads of it has
  // to be searched by hand, as the tests of numbers 35 and 20 do.
  Function *body(uint32_t Number) {
    for (Function &F : H->module()) {
      StringRef Base;
      if (trelk_GetIntrinsicId(F, Base) == Number)
        return &F;
    }
    return nullptr;
  }
  static bool calls(const Function &F, Intrinsic::ID Id) {
    // Counts direct calls of LLVM intrinsics in this body and does not follow calls to other
    // functions.
    for (const Instruction &I : instructions(F))
      if (auto *Call = dyn_cast<IntrinsicInst>(&I))
        if (Call->getIntrinsicID() == Id)
          return true;
    return false;
  }
  static unsigned count(const Function &F, unsigned Opcode) {
    unsigned N = 0;
    for (const Instruction &I : instructions(F))
      N += I.getOpcode() == Opcode;
    return N;
  }
  Harness *H = nullptr;
};

TEST_F(LlvmProviderIRTest, OnlyTheImplementedNumbersGetBodies) {
  Harness &Hs = harness(TargetCpuX64Sse4, 0);
  TrelkTypeRef F32 = Hs.type(13), V4F32 = Hs.type(13, 4), Ptr = Hs.type(17);
  TrelkTypeRef V4I1 = Hs.type(1, 4);
  for (const EntryPoint &E : EntryPoints) {
    // Scalar floats suit most numbers. The cases below replace them where the intrinsic needs a
    // pointer, integers or booleans.
    SmallVector<TrelkTypeRef, 3> Types(E.Arguments, F32);
    if (E.Number == 32)
      Types = {V4F32, nullptr, V4I1};
    if (E.Number == 33 || E.Number == 34 || E.Number == 35)
      Types = {Hs.type(11)};
    if (E.Number == 65)
      Types = {V4I1};
    if (E.Number == 31) {
      // sincos returns nothing: call it directly.
      TrelkFunctionDeclarationBuilderRef D =
          trelk_BeginFunction(Hs.Module, Hs.type(0), 0, "sincos_user");
      trelk_AddFunctionParameter(D, Ptr, "", false, 0, 0);
      TrelkFunctionBodyBuilderRef B =
          trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
      TrelkValueRef P = trelk_LoadArgument(B, 0);
      trelk_Intrinsic_sincos(B, trelk_ConstantFloat32(Hs.Context, 1), P, P);
      trelk_Return(B, nullptr);
      trelk_EndFunctionBody(B);
      continue;
    }
    Hs.addWrapper("user" + std::to_string(E.Number), E.Number, Types);
  }
  // This provider alone: finalisation offers the others to the next ones.
  SmallVector<Function *, 64> Declarations;
  // Collected first, because the provider adds declarations of LLVM intrinsics to the same
  // function list while it writes the bodies.
  for (Function &F : Hs.module())
    if (F.isDeclaration())
      Declarations.push_back(&F);
  for (Function *F : Declarations)
    LlvmIntrinsicProvider(*F, *Hs.Machine, true);
  EXPECT_EQ(test::verify(Hs.module()), "");
  for (const EntryPoint &E : EntryPoints) {
    SCOPED_TRACE(E.Number);
    Function *F = body(E.Number);
    ASSERT_TRUE(F);
    // Checks both directions: a listed number must have a body, and one that is not listed must
    // have been left as a declaration.
    EXPECT_EQ(F->isDeclaration(), !implementedAtFinalization(E.Number));
    if (F->isDeclaration())
      continue;
    EXPECT_TRUE(F->hasInternalLinkage());
    EXPECT_TRUE(F->isDSOLocal());
    EXPECT_TRUE(F->hasFnAttribute(Attribute::InlineHint));
    EXPECT_FALSE(F->hasFnAttribute(Attribute::OptimizeNone));
  }
  // The LLVM intrinsics of the one-call bodies are strict.
  for (Intrinsic::ID Id : {Intrinsic::cos, Intrinsic::pow, Intrinsic::sqrt,
                           Intrinsic::log2, Intrinsic::ctpop}) {
    // Looked up by ID, since the name of the declaration also carries a suffix for its type.
    Function *Decl = nullptr;
    for (Function &F : Hs.module())
      if (F.getIntrinsicID() == Id)
        Decl = &F;
    ASSERT_TRUE(Decl) << Intrinsic::getBaseName(Id).str();
    EXPECT_TRUE(Decl->hasFnAttribute(Attribute::StrictFP));
  }
}

TEST_F(LlvmProviderIRTest, SqrtOfTheCLibraryButNoOtherName) {
  Harness &Hs = harness(TargetCpuX64Sse2, 0);
  llvm::Module &M = Hs.module();
  Type *F32 = Type::getFloatTy(M.getContext());
  Type *F64 = Type::getDoubleTy(M.getContext());
  Type *F80 = Type::getX86_FP80Ty(M.getContext());
  // Created through LLVM directly, because these are plain C names without a number in the
  // intrinsic table. The float and double forms get a body, while the 80-bit one stays a
  // declaration.
  for (auto [Name, Ty] : {std::pair<const char *, Type *>{"sqrtf", F32},
                          {"sqrt", F64},
                          {"sqrtl", F80}})
    Function::Create(FunctionType::get(Ty, {Ty}, false),
                     GlobalValue::ExternalLinkage, Name, M);
  finalize();
  Function *Sqrtf = M.getFunction("sqrtf");
  EXPECT_FALSE(Sqrtf->isDeclaration());
  EXPECT_TRUE(Sqrtf->hasInternalLinkage());
  EXPECT_TRUE(Sqrtf->hasFnAttribute(Attribute::InlineHint));
  EXPECT_TRUE(M.getFunction("llvm.sqrt.f32"));
  EXPECT_TRUE(calls(*Sqrtf, Intrinsic::sqrt));
  EXPECT_FALSE(M.getFunction("sqrt")->isDeclaration());
  EXPECT_TRUE(M.getFunction("sqrtl")->isDeclaration());
}

TEST_F(LlvmProviderIRTest, FmaIsFusedOnlyOnAvx2) {
  for (uint32_t Cpu : {3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(Cpu);
    Harness &Hs = harness(Cpu, 2);
    TrelkTypeRef F32 = Hs.type(13);
    // Both numbers share a module, so that fma and mad are compared under the same processor and
    // mode.
    Hs.addWrapper("fma", 45, {F32, F32, F32});
    Hs.addWrapper("mad", 69, {F32, F32, F32});
    finalize();
    Function *Fma = body(45), *Mad = body(69);
    EXPECT_EQ(calls(*Fma, Intrinsic::fma), Cpu == 6);
    EXPECT_EQ(count(*Fma, Instruction::FMul), Cpu == 6 ? 0u : 1u);
    EXPECT_EQ(count(*Fma, Instruction::FAdd), Cpu == 6 ? 0u : 1u);
    EXPECT_FALSE(calls(*Mad, Intrinsic::fma));
    EXPECT_EQ(count(*Mad, Instruction::FMul), 1u);
    EXPECT_EQ(count(*Mad, Instruction::FAdd), 1u);
    // The IR is checked for all four processors, but the code runs only where the host can execute
    // it.
    if (Cpu <= hostCpu()) {
      // Registered by hand and not through run(), which would finalise the module a second time.
      // Registered has to follow, or the destructor would destroy the JIT's module.
      trelk_JITRegisterModule(Hs.Jit, Hs.Module);
      Hs.Registered = true;
      auto *FmaFn = reinterpret_cast<Wrapper *>(
          trelk_JITCompileFunction(Hs.Jit, Hs.Module, "fma", nullptr));
      auto *MadFn = reinterpret_cast<Wrapper *>(
          trelk_JITCompileFunction(Hs.Jit, Hs.Module, "mad", nullptr));
      // (1 + 2^-23)(1 - 2^-23) - 1 is -2^-46 fused, 0 rounded twice.
      float A = 1 + 0x1p-23f, B = 1 - 0x1p-23f, C = -1, R = 5;
      FmaFn(&R, &A, &B, &C);
      EXPECT_EQ(R, Cpu == 6 ? -0x1p-46f : 0.0f);
      MadFn(&R, &A, &B, &C);
      EXPECT_EQ(R, 0.0f);
    }
    delete H;
    H = nullptr;
  }
}

TEST_F(LlvmProviderIRTest, FastModeMinMaxAreCompareAndSelect) {
  for (int32_t Mode : {0, 3}) {
    SCOPED_TRACE(Mode);
    Harness &Hs = harness(TargetCpuAvx, Mode);
    TrelkTypeRef V4F32 = Hs.type(13, 4);
    for (uint32_t N : {53u, 54u, 56u, 57u})
      Hs.addWrapper("m" + std::to_string(N), N, {V4F32, V4F32});
    finalize();
    for (uint32_t N : {53u, 56u}) {
      // The unordered comparison is the test for a NaN in the first operand, as in maxOf and
      // minOf. Fast mode does without it.
      unsigned Uno = 0;
      for (const Instruction &I : instructions(*body(N)))
        if (auto *Cmp = dyn_cast<FCmpInst>(&I))
          Uno += Cmp->getPredicate() == CmpInst::FCMP_UNO;
      EXPECT_EQ(Uno, Mode == 3 ? 0u : 1u);
    }
    // Outside the fast mode these two call LLVM's maxnum and minnum, which drop a NaN as fmax and
    // fmin do.
    EXPECT_EQ(calls(*body(54), Intrinsic::maxnum), Mode != 3);
    EXPECT_EQ(calls(*body(57), Intrinsic::minnum), Mode != 3);
    delete H;
    H = nullptr;
  }
}

TEST_F(LlvmProviderIRTest, ThreeLaneTzcntOnArmIsNotOptimised) {
  // An Arm processor and an x86 one, to show that the special case depends on the processor as
  // well as on the lane count.
  for (uint32_t Cpu : {9u, 4u}) {
    SCOPED_TRACE(Cpu);
    Harness &Hs = harness(Cpu, 0);
    Hs.addWrapper("t3", 35, {Hs.type(11, 3)});
    Hs.addWrapper("t4", 35, {Hs.type(11, 4)});
    finalize();
    // The module holds two overloads of number 35, so body() would find just one of them.
    for (Function &F : Hs.module()) {
      StringRef Base;
      if (trelk_GetIntrinsicId(F, Base) != 35)
        continue;
      bool Three =
          cast<FixedVectorType>(F.getReturnType())->getNumElements() == 3;
      bool Special = Three && Cpu == 9;
      EXPECT_EQ(F.hasFnAttribute(Attribute::OptimizeNone), Special);
      // LLVM accepts OptimizeNone on a function only together with NoInline, so the two have to
      // come and go as a pair.
      EXPECT_EQ(F.hasFnAttribute(Attribute::NoInline), Special);
      EXPECT_TRUE(F.hasFnAttribute(Attribute::InlineHint));
    }
    delete H;
    H = nullptr;
  }
}

//===-- fmod during optimisation
//---------------------------------------------===//

// Single precision quotients outgrow every wider type: only half precision
// fmod is built here (exact through double), the others are left to the
// shared image.
TEST_F(LlvmProviderIRTest, FmodOfHalfPrecisionMatchesFmodfForEveryPair) {
  // Compiled for the host's own processor, as the two half precision wrappers are run at the end.
  Harness &Hs = harness(hostCpu(), 2);
  Hs.addWrapper("fmodh", 20, {Hs.type(16), Hs.type(16)});
  Hs.addWrapper("fmodh8", 20, {Hs.type(16, 8), Hs.type(16, 8)});
  Hs.addWrapper("fmodf", 20, {Hs.type(13), Hs.type(13)});
  Hs.addWrapper("fmodf4", 20, {Hs.type(13, 4), Hs.type(13, 4)});
  Hs.addWrapper("fmodd", 20, {Hs.type(14), Hs.type(14)});
  trelk_FinalizeModule(Hs.Module, Hs.Machine);
  // Finalisation leaves every fmod alone.
  SmallVector<Function *, 5> Fmods;
  for (Function &F : Hs.module()) {
    StringRef Base;
    if (trelk_GetIntrinsicId(F, Base) == 20) {
      EXPECT_TRUE(F.isDeclaration());
      Fmods.push_back(&F);
    }
  }
  // One function for each wrapper, since all five differ in type.
  ASSERT_EQ(Fmods.size(), 5u);
  for (Function *F : Fmods) {
    bool Half = F->getReturnType()->getScalarType()->isHalfTy();
    // The last argument selects the step during optimisation. The answer tells whether the
    // provider wrote a body, which it does for the two half precision forms.
    EXPECT_EQ(LlvmIntrinsicProvider(*F, *Hs.Machine, false), Half);
    EXPECT_EQ(F->isDeclaration(), !Half);
    if (!Half)
      continue;
    EXPECT_TRUE(F->hasInternalLinkage());
    EXPECT_FALSE(F->hasFnAttribute(Attribute::InlineHint));
    for (const Instruction &I : instructions(*F))
      if (isa<FPMathOperator>(I)) {
        // A fast-math flag would let the optimiser rewrite steps whose results have to be exact to
        // the bit.
        EXPECT_FALSE(I.getFastMathFlags().any());
      }
    // The calls follow the body's calling convention.
    for (User *U : F->users())
      EXPECT_EQ(cast<CallBase>(U)->getCallingConv(), F->getCallingConv());
  }
  EXPECT_EQ(test::verify(Hs.module()), "");
  // The float and double forms still have no body, so the JIT could not resolve them. Their
  // wrappers have to go first, because a function must not be erased while calls to it remain.
  for (const char *Name : {"fmodf", "fmodf4", "fmodd"})
    Hs.module().getFunction(Name)->eraseFromParent();
  for (Function *F : Fmods)
    if (!F->getReturnType()->getScalarType()->isHalfTy())
      F->eraseFromParent();
  trelk_JITRegisterModule(Hs.Jit, Hs.Module);
  Hs.Registered = true;
  auto *Scalar = reinterpret_cast<Wrapper *>(
      trelk_JITCompileFunction(Hs.Jit, Hs.Module, "fmodh", nullptr));
  auto *Vector = reinterpret_cast<Wrapper *>(
      trelk_JITCompileFunction(Hs.Jit, Hs.Module, "fmodh8", nullptr));
  ASSERT_TRUE(Scalar && Vector);

  auto ToFloat = [](uint16_t Bits) {
    bool Lost;
    APFloat V(APFloat::IEEEhalf(), APInt(16, Bits));
    // Each half fits a float exactly, so Lost is there because convert() asks for it.
    V.convert(APFloat::IEEEsingle(), APFloat::rmNearestTiesToEven, &Lost);
    return V.convertToFloat();
  };
  // fmod is exact: fmodf of the widened halves is a half.
  auto Expected = [&](uint16_t X, uint16_t Y) -> uint16_t {
    float R = std::fmod(ToFloat(X), ToFloat(Y));
    // One fixed quiet NaN stands for them all, as Same accepts any NaN for another.
    if (std::isnan(R))
      return 0x7e00;
    bool Lost;
    APFloat V(R);
    V.convert(APFloat::IEEEhalf(), APFloat::rmNearestTiesToEven, &Lost);
    return uint16_t(V.bitcastToAPInt().getZExtValue());
  };
  auto Same = [](uint16_t A, uint16_t B) {
    // Masking with 0x7fff drops the sign. 0x7c00 is infinity, so anything above it is a NaN.
    bool NaNA = (A & 0x7fff) > 0x7c00, NaNB = (B & 0x7fff) > 0x7c00;
    // Apart from NaN the bits must be equal. The pair 0x8000 and 0x4000 therefore has to give a
    // negative zero, as fmod keeps the sign of its first operand.
    return NaNA || NaNB ? NaNA && NaNB : A == B;
  };
  // A fixed start value gives the same pairs on each run, so a failure can be repeated.
  uint32_t State = 12345;
  auto Next = [&] {
    State = State * 1664525u + 1013904223u;
    // The upper half is taken because the low bits of such a generator repeat after short periods.
    return uint16_t(State >> 16);
  };
  // Covers a zero divisor, infinity and NaN on either side, a negative zero and the smallest
  // subnormals. 0x7bff over 0x0001 is 65504 over 2^-24, a quotient of nearly 2^40, far beyond the
  // 24 bits of a float.
  std::vector<std::pair<uint16_t, uint16_t>> Pairs = {
      {0x4580, 0x0000}, {0x7c00, 0x4000}, {0x4740, 0x7c00}, {0x7e00, 0x3c00},
      {0x3c00, 0x7e00}, {0x8000, 0x4000}, {0x7bff, 0x0001}, {0x7bff, 0x8001},
      {0xfbff, 0x03ff}, {0x3e00, 0x4400}};
  for (int I = 0; I != 200000; ++I)
    Pairs.push_back({Next(), Next()});
  // Takes whole groups of eight. The 200010 pairs make 25001 groups, and the last two pairs are
  // left out.
  for (size_t I = 0; I + 8 <= Pairs.size(); I += 8) {
    uint16_t Xs[8], Ys[8], Gots[8];
    for (int K = 0; K != 8; ++K)
      std::tie(Xs[K], Ys[K]) = Pairs[I + K];
    Vector(Gots, Xs, Ys, nullptr);
    for (int K = 0; K != 8; ++K) {
      uint16_t Got = 0;
      Scalar(&Got, &Xs[K], &Ys[K], nullptr);
      uint16_t E = Expected(Xs[K], Ys[K]);
      // Holds the scalar and the vector body to the same expected bits and stops at the first pair
      // that differs.
      ASSERT_TRUE(Same(Got, E) && Same(Gots[K], E))
          << std::hex << Xs[K] << " % " << Ys[K] << ": " << Got << " "
          << Gots[K] << " want " << E;
    }
  }
}

} // namespace
