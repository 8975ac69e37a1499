//===- by_name_test.cpp - Processor intrinsics requested by name ---------===//
//
// The three routes of the dispatcher on IR: the table and its hashes, the
// LLVM route with its immediates and overload types, the Arm route's
// declarations and its fatal errors. Every refused request leaves the module
// text as it was.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/by_name.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

using namespace llvm;
using namespace trelk;

namespace {

// The name hash written out again from its definition.
uint32_t referenceHash(StringRef Name) {
  // The start value is also the hash of the empty name. The sum is held in 64 bits and reduced at
  // each step, so it stays below 2^38 and gives what wrapping 32-bit arithmetic gives.
  uint64_t Hash = 3589;
  // The bytes have to be read as unsigned. "\xff" then adds 255 and hashes to 3589 * 33 + 255 =
  // 118692, where a signed char would subtract 1.
  for (unsigned char C : Name)
    Hash = (Hash * 33 + C) % (uint64_t(1) << 32);
  return uint32_t(Hash);
}

// Prints the whole module, so comparing two texts shows a stray declaration as well as a stray
// instruction.
std::string text(const Module &M) {
  std::string S;
  raw_string_ostream OS(S);
  M.print(OS, nullptr);
  return S;
}

// Keeps one module and the builder of the function body opened last. begin() sets that builder,
// and arg(), byName() and end() work on it, so they need a begin() before them. A test calls end()
// before it verifies the module, since a body without its return is not valid IR.
class ByNameTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    Module = trelk_BeginModule(Context, "byname");
  }
  void TearDown() override {
    // Some tests call TearDown() and SetUp() themselves to get a fresh module for each case.
    // Clearing the list keeps the next TearDown() from destroying the same machines twice.
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    Machines.clear();
    trelk_DestroyContext(Context);
  }

  // The field Module hides LLVM's class of that name inside the fixture, hence the qualified
  // return type.
  llvm::Module &module() { return *trelk::unwrap(Module); }
  TrelkTypeRef type(int Kind) { return trelk_GetBuiltinType(Context, Kind); }
  TrelkTypeRef vector(int Kind, uint32_t Lanes) {
    return trelk_NewVectorType(type(Kind), Lanes);
  }

  /// Binds the module to a processor on a Linux platform (7: WebAssembly).
  void bind(uint32_t Processor, int32_t Platform = 13) {
    // The format shows up in the triple: the messages in ArmRouteFatalErrors end in "-wasm" for
    // platform 7 and in "-elf" for platform 2.
    int32_t Format = Platform == 7 ? 3 : 0;
    // The machine stays in the list until TearDown(), because the module remains bound to it for
    // the rest of the test.
    Machines.push_back(trelk_CreateTargetMachine(Platform, "", Processor, false,
                                                 Format, 0, 2, 0, 0, false));
    trelk_SetTargetMachineForModule(Module, Machines.back());
  }

  // A function of the given parameter types with its body open.
  TrelkFunctionBodyBuilderRef
  begin(const char *Name, std::initializer_list<TrelkTypeRef> Params) {
    // Type 0 is the result of a function that returns nothing, which matches the null value that
    // end() returns.
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Module, type(0), 0, Name);
    for (TrelkTypeRef P : Params)
      trelk_AddFunctionParameter(D, P, "", false, 0, 0);
    Builder = trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
    return Builder;
  }
  TrelkValueRef arg(unsigned I) { return trelk_LoadArgument(Builder, I); }
  void end() {
    trelk_Return(Builder, nullptr);
    trelk_EndFunctionBody(Builder);
  }

  /// The request through the exported function of its value count.
  TrelkValueRef byName(const char *Name, std::vector<TrelkValueRef> Values,
                       int32_t Immediate = -1, int32_t Mask = 0,
                       int32_t Width = 32, TrelkTypeRef Return = nullptr) {
    // An immediate of -1 means that there is none, so -1 itself cannot be requested as one. At
    // most four values may be passed, since the default case reads V[0] to V[3] and nothing
    // beyond.
    TrelkValueRef *V = Values.data();
    switch (Values.size()) {
    case 0:
      return trelk_Intrinsic_byname0(Builder, Name, Immediate, Mask, Width,
                                     Return);
    case 1:
      return trelk_Intrinsic_byname1(Builder, Name, V[0], Immediate, Mask,
                                     Width, Return);
    case 2:
      return trelk_Intrinsic_byname2(Builder, Name, V[0], V[1], Immediate, Mask,
                                     Width, Return);
    case 3:
      return trelk_Intrinsic_byname3(Builder, Name, V[0], V[1], V[2], Immediate,
                                     Mask, Width, Return);
    default:
      return trelk_Intrinsic_byname4(Builder, Name, V[0], V[1], V[2], V[3],
                                     Immediate, Mask, Width, Return);
    }
  }

  /// A request that must answer null and leave the module text unchanged.
  void expectRefused(const std::string &Name, std::vector<TrelkValueRef> Values,
                     int32_t Immediate = -1, int32_t Mask = 0,
                     int32_t Width = 32, TrelkTypeRef Return = nullptr) {
    // Taken right before the request, with the body still open, so the comparison covers just what
    // this one request did.
    std::string Before = text(module());
    EXPECT_EQ(byName(Name.c_str(), Values, Immediate, Mask, Width, Return),
              nullptr)
        << Name << " with " << Values.size() << " values";
    EXPECT_EQ(text(module()), Before) << Name;
  }

  // Answers null both for a refused request and for a result that is not a call, so one ASSERT_NE
  // in the caller covers the two.
  CallInst *call(TrelkValueRef V) {
    return dyn_cast_or_null<CallInst>(trelk::unwrap(V));
  }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef Module = nullptr;
  // Set by begin(), or by a test that opens a function with a result itself.
  TrelkFunctionBodyBuilderRef Builder = nullptr;
  std::vector<trelk_TargetMachine *> Machines;
};

// Pins the table by position as well as by content. A row put in anywhere but at the end shifts
// the numbers checked below, and even a row added at the end changes the expected size of 240.
TEST_F(ByNameTest, TableHoldsUniqueNamesWithTheirHashes) {
  ArrayRef<ByNameHandlerRow> Rows = byNameHandlers();
  ArrayRef<uint32_t> Hashes = byNameHashes();
  ASSERT_EQ(Rows.size(), Hashes.size());
  ASSERT_EQ(Rows.size(), 240u);
  std::set<std::string> Names;
  std::set<uint32_t> Distinct;
  for (size_t I = 0; I < Rows.size(); ++I) {
    SCOPED_TRACE(Rows[I].Name);
    // Each row repeats its own position, which has to follow when rows move.
    EXPECT_EQ(Rows[I].Index, int32_t(I));
    // The stored hash is compared with the copy of the definition above, and byNameHash with the
    // stored one, so an error shared by the function and the table still shows.
    EXPECT_EQ(Hashes[I], referenceHash(Rows[I].Name));
    EXPECT_EQ(byNameHash(Rows[I].Name), Hashes[I]);
    // The exported entry points take zero to four values, so a row outside this range could not be
    // requested.
    EXPECT_GE(Rows[I].ArgumentCount, 0);
    EXPECT_LE(Rows[I].ArgumentCount, 4);
    EXPECT_NE(Rows[I].Handler, nullptr);
    // insert() answers false in second when the element is already there.
    EXPECT_TRUE(Names.insert(Rows[I].Name).second) << "repeated name";
    EXPECT_TRUE(Distinct.insert(Hashes[I]).second) << "repeated hash";
  }
  EXPECT_EQ(byNameHash(""), 3589u);
  EXPECT_EQ(byNameHash("\xff"), 3589u * 33 + 255);
  // The rows of the SSE family by number.
  EXPECT_STREQ(Rows[0].Name, "generic_add_ps");
  EXPECT_STREQ(Rows[45].Name, "generic_extract");
  EXPECT_STREQ(Rows[65].Name, "emulated.permute_pd");
  // The other families by number; two rows share one handler.
  EXPECT_STREQ(Rows[66].Name, "emulated.vcopy.lane");
  EXPECT_STREQ(Rows[128].Name, "emulated.vlsra");
  EXPECT_STREQ(Rows[153].Name, "emulated.udot.lane");
  EXPECT_STREQ(Rows[154].Name, "emulated.mm256_permute_pd");
  EXPECT_STREQ(Rows[181].Name, "emulated.x86.avx2.pmulu.dq");
  EXPECT_EQ(Rows[181].Handler, Rows[39].Handler);
  EXPECT_STREQ(Rows[192].Name, "gather_i32_f32_128");
  EXPECT_STREQ(Rows[223].Name, "mask_gather_i64_i64_256");
  EXPECT_STREQ(Rows[239].Name, "emulated.sqrt.ss");
}

// Another value count, a prefix, one character more and another case are
// all unknown; the handler is never reached.
TEST_F(ByNameTest, NearNamesAndOtherCountsAnswerNull) {
  bind(6, 2);
  begin("near", {type(11)});
  // The type of the value plays no part here: the request has to be refused before a handler could
  // look at it.
  std::vector<TrelkValueRef> Pool(5, arg(0));
  for (const ByNameHandlerRow &R : byNameHandlers()) {
    std::string Name = R.Name;
    auto Values = [&](int Count) {
      return std::vector<TrelkValueRef>(Pool.begin(), Pool.begin() + Count);
    };
    // Four wrong counts, a cut name, a longer name and an upper-case name make seven refusals for
    // a row, 1680 for the 240 rows.
    for (int Count = 0; Count <= 4; ++Count)
      if (Count != R.ArgumentCount)
        expectRefused(Name, Values(Count), 0);
    // The right count is passed for the changed names, so the name alone is the reason for the
    // refusal. A new row that equals another row less its last character, or plus an x, and takes
    // as many values would make these lines fail.
    expectRefused(Name.substr(0, Name.size() - 1), Values(R.ArgumentCount), 0);
    expectRefused(Name + "x", Values(R.ArgumentCount), 0);
    std::string Upper = Name;
    // toupper() is undefined for negative values, so the character is made unsigned first.
    for (char &C : Upper)
      C = char(std::toupper(static_cast<unsigned char>(C)));
    expectRefused(Upper, Values(R.ArgumentCount), 0);
  }
  expectRefused("", {});
  expectRefused("no_such_intrinsic", {Pool[0], Pool[1]});
  end();
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(ByNameTest, LLVMRouteCallsTheIntrinsic) {
  TrelkTypeRef V2F64 = vector(14, 2);
  begin("llvm", {V2F64, V2F64, type(11), vector(11, 4), vector(9, 16)});

  CallInst *Pause = call(byName("llvm.x86.sse2.pause", {}));
  ASSERT_NE(Pause, nullptr);
  EXPECT_EQ(Pause->getIntrinsicID(), Intrinsic::x86_sse2_pause);
  EXPECT_EQ(Pause->arg_size(), 0u);
  EXPECT_FALSE(Pause->hasName());

  // The immediate: its low bits at the given width.
  struct Immediate {
    int32_t Value;
    int32_t Width;
    int64_t Expected;
  };
  // The operand is read back with its sign extended from the given width. 0x110 at 8 bits keeps
  // 0x10, which is 16, and 0x12345 at 16 bits keeps 0x2345. -2 at 8 bits is 0xfe and reads as -2
  // again, and -5 at 64 bits shows that the value is widened with its sign.
  for (Immediate I : {Immediate{3, 8, 3}, Immediate{0x110, 8, 16},
                      Immediate{-2, 8, -2}, Immediate{0x12345, 16, 0x2345},
                      Immediate{-7, 32, -7}, Immediate{-5, 64, -5}}) {
    SCOPED_TRACE(I.Value);
    CallInst *C = call(
        byName("llvm.x86.sse2.cmp.sd", {arg(0), arg(1)}, I.Value, 0, I.Width));
    ASSERT_NE(C, nullptr);
    // Two values and the immediate, which comes after them.
    ASSERT_EQ(C->arg_size(), 3u);
    auto *K = dyn_cast<ConstantInt>(C->getArgOperand(2));
    ASSERT_NE(K, nullptr);
    // The constant takes its width from the request and not from the intrinsic's signature. A call
    // with a width other than 8 therefore has to be erased before the module is verified at the
    // end.
    EXPECT_EQ(K->getBitWidth(), unsigned(I.Width));
    EXPECT_EQ(K->getSExtValue(), I.Expected);
    if (I.Width != 8)
      C->eraseFromParent(); // the intrinsic takes an i8
  }

  // Overload types: the return overload, then the values whose bit is set.
  TrelkTypeRef V4I32 = vector(11, 4);
  // Mask 2 sets bit 1 and so picks the type of the second value, v16i8. It follows the return type
  // v4i32 in the name, and the third value adds nothing.
  CallInst *Dot = call(byName("llvm.aarch64.neon.sdot",
                              {arg(3), arg(4), arg(4)}, -1, 2, 32, V4I32));
  ASSERT_NE(Dot, nullptr);
  EXPECT_EQ(Dot->getCalledFunction()->getName(),
            "llvm.aarch64.neon.sdot.v4i32.v16i8");
  CallInst *Scmp =
      call(byName("llvm.scmp", {arg(2), arg(2)}, -1, 1, 32, type(9)));
  ASSERT_NE(Scmp, nullptr);
  EXPECT_EQ(Scmp->getCalledFunction()->getName(), "llvm.scmp.i8.i32");
  // With a null return type the list starts at the values. Bit 0 alone gives v2f64.
  CallInst *Fma =
      call(byName("llvm.fma", {arg(0), arg(0), arg(0)}, -1, 1, 32, nullptr));
  ASSERT_NE(Fma, nullptr);
  EXPECT_EQ(Fma->getCalledFunction()->getName(), "llvm.fma.v2f64");
  end();
  EXPECT_EQ(test::verify(module()), "");
}

// Calls of the LLVM route compute what the intrinsics compute.
TEST_F(ByNameTest, LLVMRouteCallsRun) {
  // These functions return a value, so they are opened by hand: begin() and end() serve functions
  // that return nothing.
  TrelkTypeRef F64 = type(14), I32 = type(11);
  TrelkFunctionDeclarationBuilderRef D =
      trelk_BeginFunction(Module, F64, 0, "fused");
  for (int I = 0; I < 3; ++I)
    trelk_AddFunctionParameter(D, F64, "", false, 0, 0);
  Builder = trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
  trelk_Return(Builder, byName("llvm.fma", {arg(0), arg(1), arg(2)}, -1, 1));
  trelk_EndFunctionBody(Builder);

  // The overload types: the i8 result, then the i32 operands (bit 0 only).
  D = trelk_BeginFunction(Module, type(9), 0, "compare");
  trelk_AddFunctionParameter(D, I32, "", false, 0, 0);
  trelk_AddFunctionParameter(D, I32, "", false, 0, 0);
  Builder = trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
  trelk_Return(Builder,
               byName("llvm.scmp", {arg(0), arg(1)}, -1, 1, 32, type(9)));
  trelk_EndFunctionBody(Builder);

  // The immediate as the last operand: llvm.fshl(a, b, 8).
  D = trelk_BeginFunction(Module, I32, 0, "funnel");
  trelk_AddFunctionParameter(D, I32, "", false, 0, 0);
  trelk_AddFunctionParameter(D, I32, "", false, 0, 0);
  Builder = trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
  trelk_Return(Builder, byName("llvm.fshl", {arg(0), arg(1)}, 8, 1, 32));
  trelk_EndFunctionBody(Builder);
  // Checked before the module goes to the JIT, since compiling invalid IR could crash instead of
  // failing the test.
  ASSERT_EQ(test::verify(module()), "");

  test::TestJit Jit;
  Jit.add(module());
  auto *Fused = Jit.function<double(double, double, double)>("fused");
  auto *Compare = Jit.function<int8_t(int32_t, int32_t)>("compare");
  auto *Funnel = Jit.function<int32_t(int32_t, int32_t)>("funnel");
  ASSERT_TRUE(Fused && Compare && Funnel);
  // 1 + 2^-30 squared, less 1 + 2^-29: only the fused form keeps 2^-60.
  double X = 1 + std::ldexp(1.0, -30);
  EXPECT_EQ(Fused(X, X, -(1 + std::ldexp(1.0, -29))), std::ldexp(1.0, -60));
  EXPECT_EQ(Fused(X, X, -(1 + std::ldexp(1.0, -29))),
            std::fma(X, X, -(1 + std::ldexp(1.0, -29))));
  // INT32_MIN - 5 wraps to a positive number, so a comparison made by subtracting would answer 1
  // here.
  EXPECT_EQ(Compare(INT32_MIN, 5), -1);
  EXPECT_EQ(Compare(7, 7), 0);
  EXPECT_EQ(Compare(7, -7), 1);
  // The shift works on a followed by b and keeps the upper word: 0x12345678 loses its top byte
  // 0x12 and takes 0x9a from the top of b. The cast is there because the constant does not fit a
  // positive int32_t.
  EXPECT_EQ(Funnel(0x12345678, int32_t(0x9abcdef0)), 0x3456789a);
}

TEST_F(ByNameTest, LLVMRouteRefusals) {
  begin("refused", {vector(14, 2), type(11), vector(11, 4), vector(9, 16)});
  // Unknown names; a name that only starts like an intrinsic.
  expectRefused("llvm.no.such.intrinsic", {arg(0)});
  expectRefused("llvm.", {});
  expectRefused("llvm.x86.sse2.pause.more", {});
  // Widths other than 8, 16, 32 and 64 add not even the declaration, with
  // or without an immediate.
  for (int32_t Width : {12, 0, -8, 128, 7})
    for (int32_t Immediate : {3, -1})
      expectRefused("llvm.x86.sse2.cmp.sd", {arg(0), arg(0)}, Immediate, 0,
                    Width);
  // Fewer overload types than the intrinsic takes.
  expectRefused("llvm.fma", {arg(0), arg(0), arg(0)});
  // llvm.scmp takes two overload types, and each of these two requests supplies one: first the
  // return type without an operand type, then the reverse.
  expectRefused("llvm.scmp", {arg(1), arg(1)}, -1, 0, 32, type(9));
  expectRefused("llvm.scmp", {arg(1), arg(1)}, -1, 1, 32, nullptr);
  // Here too the return type comes alone, since mask 0 leaves out the v16i8 that the intrinsic
  // also needs.
  expectRefused("llvm.aarch64.neon.sdot", {arg(2), arg(3), arg(3)}, -1, 0, 32,
                vector(11, 4));
  // The mask's bits past the values select nothing.
  expectRefused("llvm.fma", {arg(0), arg(0), arg(0)}, -1, int32_t(0xfffffff8));
  end();
}

// The name alone picks the route: case matters, and table names never
// reach LLVM.
TEST_F(ByNameTest, RouteIsChosenByTheWholePrefix) {
  bind(6, 2);
  begin("routes", {vector(13, 4)});
  expectRefused("LLVM.x86.sse2.pause", {});
  expectRefused("llvm_x86_sse2_pause", {});
  expectRefused("x86.sse2.pause", {});
  // On this processor and platform a name taken by the Arm route ends the process, as
  // ArmRouteFatalErrors shows. A null answer therefore proves that neither this name nor the next
  // one went that way.
  expectRefused("trelk_armneon", {arg(0), arg(0)});
  expectRefused("Trelk_armneon_vaddq_f32", {arg(0), arg(0)});
  Value *Sum = trelk::unwrap(byName("generic_add_ps", {arg(0), arg(0)}));
  ASSERT_NE(Sum, nullptr);
  // The table route builds a plain addition in place and calls nothing.
  EXPECT_TRUE(isa<BinaryOperator>(Sum));
  EXPECT_EQ(cast<BinaryOperator>(Sum)->getOpcode(), Instruction::FAdd);
  expectRefused("generic_add_ps", {arg(0)});
  end();
  EXPECT_EQ(test::verify(module()), "");
}

TEST_F(ByNameTest, ArmRouteDeclaresTheEmbeddedFunction) {
  struct Case {
    uint32_t Processor;
    const char *Name;
    // Also picks the operands below: 4 takes two f32x4, 8 takes two i16x8, and 0 takes the three
    // operands of the dot product.
    int Lanes; // of i32 or float
  };
  // "trelk_arm64_vdotq_s32" lives in the half-precision module only.
  for (Case C : {Case{9, "trelk_armneon_vaddq_f32", 4},
                 Case{9, "trelk_arm64_vdotq_s32", 0},
                 Case{11, "trelk_arm64_vdotq_s32", 0},
                 Case{8, "trelk_armneon_vqaddq_s16", 8},
                 Case{10, "trelk_armneon_vqaddq_s16", 8}}) {
    SCOPED_TRACE(C.Name);
    // A declaration left by an earlier case would be called as it stands, without a look-up for
    // the new processor, so each case needs an empty module.
    TearDown();
    SetUp();
    bind(C.Processor);
    TrelkTypeRef V4I32 = vector(11, 4), V16I8 = vector(9, 16);
    TrelkTypeRef V4F32 = vector(13, 4), V8I16 = vector(10, 8);
    begin("arm", {V4F32, V4I32, V16I8, V8I16});
    CallInst *Call;
    // Width 12 is refused on the LLVM route, and the return type given here is not that of the
    // function. The request still has to succeed, as the Arm route ignores both.
    if (C.Lanes == 4)
      Call = call(byName(C.Name, {arg(0), arg(0)}, 7, 3, 12, V4I32));
    else if (C.Lanes == 8)
      Call = call(byName(C.Name, {arg(3), arg(3)}));
    else
      Call = call(byName(C.Name, {arg(1), arg(2), arg(2)}));
    ASSERT_NE(Call, nullptr);
    Function *F = Call->getCalledFunction();
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(F->getName(), C.Name);
    // The request adds just the declaration, without a body.
    EXPECT_TRUE(F->isDeclaration());
    EXPECT_FALSE(Call->hasName());
    // The immediate and the overload arguments are not read.
    EXPECT_EQ(Call->arg_size(), F->arg_size());
    // A second request calls the same declaration.
    CallInst *Again = call(
        byName(C.Name, C.Lanes == 4   ? std::vector{arg(0), arg(0)}
                       : C.Lanes == 8 ? std::vector{arg(3), arg(3)}
                                      : std::vector{arg(1), arg(2), arg(2)}));
    ASSERT_NE(Again, nullptr);
    // Comparing the pointers matters, because LLVM would give a second function of the same name a
    // new one with a suffix.
    EXPECT_EQ(Again->getCalledFunction(), F);
    end();
    EXPECT_EQ(test::verify(module()), "");
  }
}

// An existing function of the name is called as it stands, on any target.
TEST_F(ByNameTest, ArmRouteCallsADeclaredFunctionEverywhere) {
  // The same processor and platform lead to a fatal error when the name is not declared yet, so
  // the call below shows that the module is searched first.
  bind(6, 2);
  TrelkTypeRef V4F32 = vector(13, 4);
  TrelkTypeRef Params[] = {V4F32, V4F32};
  TrelkFunctionDeclarationBuilderRef D =
      trelk_BeginFunction(Module, V4F32, 0, "trelk_armneon_vaddq_f32");
  for (TrelkTypeRef P : Params)
    trelk_AddFunctionParameter(D, P, "", false, 0, 0);
  Value *Declared = trelk::unwrap(trelk_EndFunction(D));
  begin("x86", {V4F32});
  CallInst *Call = call(byName("trelk_armneon_vaddq_f32", {arg(0), arg(0)}));
  ASSERT_NE(Call, nullptr);
  EXPECT_EQ(Call->getCalledOperand(), Declared);
  // The declared function and "x86" itself, so the request has added no function.
  EXPECT_EQ(module().size(), 2u);
  end();
  EXPECT_EQ(test::verify(module()), "");
}

// The fatal message is compared whole by an error callback in the child.
std::string ExpectedMessage;

// A handler passed as a plain function pointer cannot capture, so the expected text has to be a
// global. _Exit ends the child at once, with code 0 for the right message and 1 for another.
void exitOnExpectedMessage(const char *Message) {
  std::_Exit(Message == ExpectedMessage ? 0 : 1);
}

class ByNameDeathTest : public ByNameTest {
protected:
  void SetUp() override {
    // In this style the child runs the test binary again and does not continue from a bare fork.
    // It has to be set before EXPECT_EXIT is reached.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ByNameTest::SetUp();
  }
};

TEST_F(ByNameDeathTest, ArmRouteFatalErrors) {
  struct Case {
    int32_t Platform;
    uint32_t Processor;
    const char *Name;
    std::string Message;
  };
  // The first two cases fail on the triple, though other targets know their names. The others have
  // an Arm triple and fail in the look-up: the first name exists nowhere, and vaddvq_s32 is
  // available to the 64-bit processors but not to 8 and 10.
  const Case Cases[] = {
      {2, 6, "trelk_armneon_vaddq_f32",
       "Unsupported Arm triple: `x86_64-pc-linux-elf`"},
      {7, 7, "trelk_arm64_vdotq_s32",
       "Unsupported Arm triple: `wasm32-unknown-unknown-wasm`"},
      {13, 9, "trelk_armneon_no_such_function",
       "Unable to find Arm Neon function `trelk_armneon_no_such_function`"},
      {13, 8, "trelk_armneon_vaddvq_s32",
       "Unable to find Arm Neon function `trelk_armneon_vaddvq_s32`"},
      {13, 10, "trelk_armneon_vaddvq_s32",
       "Unable to find Arm Neon function `trelk_armneon_vaddvq_s32`"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TearDown();
    SetUp();
    bind(C.Processor, C.Platform);
    begin("fatal", {vector(11, 4)});
    // The message and the handler are set inside the statement, so they change the child and leave
    // the parent alone. If byName() returned, the child would not exit with code 0 and the check
    // would fail.
    EXPECT_EXIT(
        {
          ExpectedMessage = C.Message;
          trelk_InstallErrorHandler(exitOnExpectedMessage);
          byName(C.Name, {arg(0)});
        },
        testing::ExitedWithCode(0), "")
        << C.Message << " (module triple " << module().getTargetTriple().str()
        << ")";
  }
}

} // namespace
