//===- by_name_arm_test.cpp - Arm functions requested by name, run -------===//
//
// Bodies that call embedded Arm functions by name are finalised, linked
// against Debian's cross C libraries and run under qemu beside the same
// intrinsics of clang-22's <arm_neon.h>, on each Arm processor; Thumb-2 takes
// the Armv7 functions.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "support/cross.h"
#include "support/jit.h"

#include "llvm/Support/FileSystem.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// One request: the name, the C name of the intrinsic, result and operand
// types as "f32x4", "i16x8", "i32" (IR) and their C spellings.
struct Request {
  // Also the symbol that is called in the built IR, so it has to match the embedded function
  // letter for letter.
  const char *Name;
  const char *Intrinsic;
  const char *Result;
  std::vector<const char *> Operands;
  const char *CResult;
  std::vector<const char *> COperands;
};

// Made on each of the four targets. The two 32-bit targets run just these three, while the 64-bit
// ones append further arrays to a copy.
const Request Common[] = {
    {"trelk_armneon_vaddq_f32",
     "vaddq_f32",
     "f32x4",
     {"f32x4", "f32x4"},
     "float32x4_t",
     {"float32x4_t", "float32x4_t"}},
    {"trelk_armneon_vqaddq_s16",
     "vqaddq_s16",
     "i16x8",
     {"i16x8", "i16x8"},
     "int16x8_t",
     {"int16x8_t", "int16x8_t"}},
    {"trelk_armneon_vmulq_s32",
     "vmulq_s32",
     "i32x4",
     {"i32x4", "i32x4"},
     "int32x4_t",
     {"int32x4_t", "int32x4_t"}},
};
// Added for both 64-bit targets. The result is a scalar i32, so its store fills four bytes of the
// sixteen-byte output slot.
const Request Arm64Only[] = {
    {"trelk_armneon_vaddvq_s32",
     "vaddvq_s32",
     "i32",
     {"i32x4"},
     "int32_t",
     {"int32x4_t"}},
};
// Added for the armv8a_halffp target alone. Its three operands make it the one request that goes
// through trelk_Intrinsic_byname3.
const Request HalfPrecision[] = {
    {"trelk_arm64_vdotq_s32",
     "vdotq_s32",
     "i32x4",
     {"i32x4", "i8x16", "i8x16"},
     "int32x4_t",
     {"int32x4_t", "int8x16_t", "int8x16_t"}},
};

// Turns a spelling into a type of the context C. A leading f gives kind 13 whatever digits follow,
// and an integer other than i8 or i16 gives 11, so a request with another element width needs a
// new branch here first. "i16x8" becomes kind 10 with eight lanes.
TrelkTypeRef irType(TrelkContextRef C, StringRef Name) {
  int Kind = Name[0] == 'f'            ? 13
             : Name.starts_with("i8")  ? 9
             : Name.starts_with("i16") ? 10
                                       : 11;
  TrelkTypeRef Element = trelk_GetBuiltinType(C, Kind);
  size_t X = Name.find('x');
  // A spelling without an x, such as "i32", stays a scalar and does not become a one-lane vector.
  if (X == StringRef::npos)
    return Element;
  unsigned Lanes = 0;
  Name.substr(X + 1).getAsInteger(10, Lanes);
  return trelk_NewVectorType(Element, Lanes);
}

/// @trelk_test_run(in, out): operand k read from byte 16 k of the input,
/// result r stored at byte 16 r of the output, every call by name.
void buildRun(TrelkContextRef C, TrelkModuleRef M,
              const std::vector<Request> &Requests) {
  TrelkTypeRef Ptr = trelk_GetBuiltinType(C, 17);
  TrelkTypeRef I8 = trelk_GetBuiltinType(C, 9);
  TrelkTypeRef I64 = trelk_GetBuiltinType(C, 12);
  TrelkFunctionDeclarationBuilderRef D =
      trelk_BeginFunction(M, trelk_GetBuiltinType(C, 0), 0, "trelk_test_run");
  trelk_AddFunctionParameter(D, Ptr, "in", false, 0, 0);
  trelk_AddFunctionParameter(D, Ptr, "out", false, 0, 0);
  TrelkFunctionBodyBuilderRef B =
      trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
  // The element type is I8, so Offset counts bytes whatever type is loaded or stored at the
  // address.
  auto At = [&](TrelkValueRef Base, unsigned Offset) {
    TrelkValueRef Index = trelk_ConstantInt(I64, Offset);
    return trelk_GetElementAddress(B, I8, Base, &Index, 1);
  };
  TrelkValueRef In = trelk_LoadArgument(B, 0), Out = trelk_LoadArgument(B, 1);
  for (size_t R = 0; R < Requests.size(); ++R) {
    const Request &Q = Requests[R];
    std::vector<TrelkValueRef> V;
    // The requests share their input: operand k is loaded from byte 16 k again for each of them,
    // under the type that the request names.
    for (size_t K = 0; K < Q.Operands.size(); ++K)
      V.push_back(trelk_Load(B, irType(C, Q.Operands[K]), At(In, 16 * K), 1,
                             false, false, false, false));
    // The immediate and the overload arguments are not read on this route.
    TrelkValueRef Result =
        V.size() == 1
            ? trelk_Intrinsic_byname1(B, Q.Name, V[0], 5, 1, 9, nullptr)
        : V.size() == 2
            ? trelk_Intrinsic_byname2(B, Q.Name, V[0], V[1], -1, 0, 32, nullptr)
            : trelk_Intrinsic_byname3(B, Q.Name, V[0], V[1], V[2], -1, 0, 32,
                                      nullptr);
    // ASSERT_NE returns from the function it stands in, so buildRun has to stay void.
    ASSERT_NE(Result, nullptr) << Q.Name;
    // LLVM keeps one object per type in a context, so building the type again from its spelling
    // gives an equal pointer.
    EXPECT_EQ(trelk_GetTypeOfValue(Result), irType(C, Q.Result)) << Q.Name;
    trelk_Store(B, At(Out, 16 * R), Result, 1, false);
  }
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
}

// Walks the same vector in the same order as buildRun, so that call r of the C program and output
// slot r belong to one request. Reordering one side alone would compare unlike results.
std::vector<NeonCall> neonCalls(const std::vector<Request> &Requests) {
  std::vector<NeonCall> Calls;
  for (const Request &Q : Requests)
    Calls.push_back(
        {Q.Intrinsic, Q.CResult,
         std::vector<std::string>(Q.COperands.begin(), Q.COperands.end())});
  return Calls;
}

// Each target gets its own context, machine and module. The module is built, verified, finalised,
// verified again and turned into an object, which then runs beside the C program made from the
// same requests.
TEST(ByNameArmTest, ArmFunctionsByNameRunAsClangsIntrinsics) {
  struct Target {
    const char *Name;
    uint32_t Processor;
    ArmLinux Linux;
    std::vector<Request> Requests;
  };
  std::vector<Request> Armv7(std::begin(Common), std::end(Common));
  // Both copies start from the three common requests. Arm64 ends with four and Half with five, as
  // vaddvq_s32 and then vdotq_s32 are appended.
  std::vector<Request> Arm64 = Armv7, Half = Armv7;
  Arm64.insert(Arm64.end(), std::begin(Arm64Only), std::end(Arm64Only));
  Half.insert(Half.end(), std::begin(Arm64Only), std::end(Arm64Only));
  Half.insert(Half.end(), std::begin(HalfPrecision), std::end(HalfPrecision));
  const Target Targets[] = {{"armv8a", 9, arm64Linux(), Arm64},
                            {"armv8a_halffp", 11, arm64Linux(), Half},
                            {"armv7a", 8, armv7Linux(), Armv7},
                            {"arm_thumb2", 10, armv7Linux(), Armv7}};
  SmallString<128> Dir;
  // A std::error_code is true on failure, hence ASSERT_FALSE. The one directory serves all targets
  // and is removed after the loop.
  ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-byname-arm", Dir));
  for (const Target &T : Targets) {
    SCOPED_TRACE(T.Name);
    TrelkContextRef C = trelk_CreateContext();
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        13, "", T.Processor, false, 0, 0, 2, 0, 0, false);
    TrelkModuleRef M = trelk_BeginModule(C, "arm");
    // The machine is bound before buildRun, because Arm names are looked up for the module's
    // processor while the calls are being built.
    trelk_SetTargetMachineForModule(M, TM);
    buildRun(C, M, T.Requests);
    // Verifying before and after finalisation tells a badly built call apart from a bad body
    // brought in by finalisation.
    ASSERT_EQ(test::verify(*trelk::unwrap(M)), "");
    trelk_FinalizeModule(M, TM);
    ASSERT_EQ(test::verify(*trelk::unwrap(M)), "");
    std::string Object = objectOf(*trelk::unwrap(M), TM);
    expectEqualNeonOutputs(
        runArmProgram(T.Linux, Object,
                      neonComparisonMain(neonCalls(T.Requests)), Dir),
        T.Requests.size());
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(C);
  }
  sys::fs::remove_directories(Dir);
}

} // namespace
