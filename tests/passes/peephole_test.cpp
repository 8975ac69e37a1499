//===- peephole_test.cpp - Local rewrites proven by scalar evolution -----===//

#include "early_passes_fixture.h"
#include "passes/94_pass_peephole.h"

#include "llvm/ADT/APFloat.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// The base class keeps these helpers from outside callers; the using declarations make them public
// because checkRootComparisons is a free function that receives the fixture by reference.
class PeepholeTest : public EarlyPassTest {
public:
  // For the helpers templated over the float type.
  using EarlyPassTest::compile;
  using EarlyPassTest::parse;
  using EarlyPassTest::print;
  using EarlyPassTest::Stages;
  using EarlyPassTest::stages;

  // Runs the peephole pass with no other pass around it, so the IR compared afterwards shows that
  // pass's rewrites alone.
  void rewriteAlone(Module &M) {
    TrelkCustomFunctionPassManager FPM;
    trelk_AddPeepholePass(FPM);
    runAlone(M, std::move(FPM));
  }
};

//===-- Each rule's IR ---------------------------------------------------===//

struct RuleRow {
  const char *Name;
  const char *Body; // of @f, after the declarations below
  // Texts that must occur somewhere in the printed module, which includes metadata printed after
  // the functions.
  std::vector<std::string> Present;
  // Texts that must not occur in the printed @f. The declarations are not searched, since
  // "llvm.expect.i1(i1" also matches the declaration of the intrinsic, which may remain after its
  // last call is gone.
  std::vector<std::string> Absent;
};

const char RuleDeclarations[] = R"(
declare double @llvm.sqrt.f64(double)
declare <4 x float> @llvm.sqrt.v4f32(<4 x float>)
declare i1 @llvm.expect.i1(i1, i1)
declare void @use(i32)
)";

// Many rows pair a rewrite with a near miss that must stay. A zero-extended i8 is at most 255, so
// adding 7 gives at most 262 and multiplying by 3 at most 765, and neither wraps; subtracting 7
// can reach -7, which fits signed but wraps unsigned. New instructions have no names and print as
// %1, %2 and %3. Where the narrow shift has another use, it stays beside the wide one. The weight
// i32 -1 is the largest unsigned 32-bit value, set against 0 for the unlikely side.
const RuleRow RuleRows[] = {
    {"bounded add gets both flags",
     "define i32 @f(i8 %a) {\n %x = zext i8 %a to i32\n"
     " %s = add i32 %x, 7\n ret i32 %s\n}",
     {"%s = add nuw nsw i32 %x, 7"},
     {}},
    {"bounded mul gets both flags",
     "define i32 @f(i8 %a) {\n %x = zext i8 %a to i32\n"
     " %s = mul i32 %x, 3\n ret i32 %s\n}",
     {"%s = mul nuw nsw i32 %x, 3"},
     {}},
    {"flagged add is not examined",
     "define i32 @f(i8 %a, i8 %b) {\n %x = zext i8 %a to i32\n"
     " %y = zext i8 %b to i32\n %s = add nsw i32 %x, %y\n ret i32 %s\n}",
     {"%s = add nsw i32 %x, %y"},
     {"nuw"}},
    {"sub that may wrap unsigned gets nsw only",
     "define i32 @f(i8 %a) {\n %x = zext i8 %a to i32\n"
     " %s = sub i32 %x, 7\n ret i32 %s\n}",
     {"%s = sub nsw i32 %x, 7"},
     {"nuw"}},
    {"unbounded sub gets none",
     "define i32 @f(i32 %a, i32 %b) {\n %s = sub i32 %a, %b\n ret i32 %s\n}",
     {"%s = sub i32 %a, %b"},
     {}},
    {"ashr of a non-negative value",
     "define i32 @f(i8 %a, i32 %b) {\n %x = zext i8 %a to i32\n"
     " %s = ashr exact i32 %x, %b\n ret i32 %s\n}",
     {"%s = lshr exact i32 %x, %b"},
     {"ashr"}},
    {"ashr of unknown sign",
     "define i32 @f(i32 %a, i32 %b) {\n %s = ashr i32 %a, %b\n ret i32 %s\n}",
     {"%s = ashr i32 %a, %b"},
     {}},
    {"sext of ashr",
     "define i32 @f(i8 %x, i8 %s) {\n %a = ashr exact i8 %x, %s\n"
     " %e = sext i8 %a to i32\n ret i32 %e\n}",
     {"%1 = sext i8 %x to i32", "%2 = zext i8 %s to i32",
      "%3 = ashr exact i32 %1, %2", "ret i32 %3"},
     {"ashr exact i8"}},
    {"sext of ashr with another use",
     "define i32 @f(i8 %x, i8 %s) {\n %a = ashr i8 %x, %s\n"
     " %e = sext i8 %a to i32\n %z = zext i8 %a to i32\n"
     " %r = add i32 %e, %z\n ret i32 %r\n}",
     {"%a = ashr i8 %x, %s", "%3 = ashr i32 %1, %2", "%r = add i32 %3, %z"},
     {}},
    {"zext of shl nuw",
     "define i32 @f(i8 %x, i8 %s) {\n %a = shl nuw nsw i8 %x, %s\n"
     " %e = zext i8 %a to i32\n ret i32 %e\n}",
     {"%1 = zext i8 %x to i32", "%2 = zext i8 %s to i32",
      "%3 = shl nuw nsw i32 %1, %2", "ret i32 %3"},
     {"shl nuw nsw i8"}},
    {"zext of shl nsw only",
     "define i32 @f(i8 %x, i8 %s) {\n %a = shl nsw i8 %x, %s\n"
     " %e = zext i8 %a to i32\n ret i32 %e\n}",
     {"%a = shl nsw i8 %x, %s", "%e = zext i8 %a to i32"},
     {}},
    {"root against an exact square",
     "define i1 @f(double %a) {\n %r = call double @llvm.sqrt.f64(double %a)\n"
     " %c = fcmp nnan oge double %r, 3.0\n ret i1 %c\n}",
     {"%c = fcmp nnan oge double %a, 9.000000e+00"},
     {}},
    {"constant on the left",
     "define i1 @f(double %a) {\n %r = call double @llvm.sqrt.f64(double %a)\n"
     " %c = fcmp nnan ult double 3.0, %r\n ret i1 %c\n}",
     {"%c = fcmp nnan ult double 9.000000e+00, %a"},
     {}},
    {"vector of exact squares",
     "define <4 x i1> @f(<4 x float> %a) {\n"
     " %r = call <4 x float> @llvm.sqrt.v4f32(<4 x float> %a)\n"
     " %c = fcmp nnan olt <4 x float> %r, <float 3.0, float 3.0, float 3.0, "
     "float 3.0>\n ret <4 x i1> %c\n}",
     {"%c = fcmp nnan olt <4 x float> %a, splat (float 9.000000e+00)"},
     {}},
    {"vector with one inexact lane",
     "define <4 x i1> @f(<4 x float> %a) {\n"
     " %r = call <4 x float> @llvm.sqrt.v4f32(<4 x float> %a)\n"
     " %c = fcmp nnan olt <4 x float> %r, <float 3.0, float "
     "0x3FB99999A0000000, float 3.0, "
     "float 3.0>\n ret <4 x i1> %c\n}",
     {"%c = fcmp nnan olt <4 x float> %r"},
     {}},
    {"no exact square",
     "define i1 @f(double %a) {\n %r = call double @llvm.sqrt.f64(double %a)\n"
     " %c = fcmp nnan oge double %r, 0.1\n ret i1 %c\n}",
     {"%c = fcmp nnan oge double %r, 1.000000e-01"},
     {}},
    {"negative constant",
     "define i1 @f(double %a) {\n %r = call double @llvm.sqrt.f64(double %a)\n"
     " %c = fcmp nnan ogt double %r, -2.0\n ret i1 %c\n}",
     {"%c = fcmp nnan ogt double %r, -2.000000e+00"},
     {}},
    {"two roots",
     "define i1 @f(double %a, double %b) {\n"
     " %r = call double @llvm.sqrt.f64(double %a)\n"
     " %q = call double @llvm.sqrt.f64(double %b)\n"
     " %c = fcmp nnan olt double %r, %q\n ret i1 %c\n}",
     {"%c = fcmp nnan olt double %r, %q"},
     {}},
    {"no nnan",
     "define i1 @f(double %a) {\n %r = call double @llvm.sqrt.f64(double %a)\n"
     " %c = fcmp oge double %r, 3.0\n ret i1 %c\n}",
     {"%c = fcmp oge double %r, 3.000000e+00"},
     {}},
    {"equality",
     "define i1 @f(double %a) {\n %r = call double @llvm.sqrt.f64(double %a)\n"
     " %c = fcmp nnan oeq double %r, 3.0\n ret i1 %c\n}",
     {"%c = fcmp nnan oeq double %r, 3.000000e+00"},
     {}},
    {"expect true on a branch",
     "define i32 @f(i1 %c) {\nentry:\n"
     " %e = call i1 @llvm.expect.i1(i1 %c, i1 true)\n"
     " br i1 %e, label %yes, label %no\nyes:\n ret i32 1\nno:\n ret i32 2\n}",
     {"br i1 %c, label %yes, label %no, !prof !0",
      "!0 = !{!\"branch_weights\", i32 -1, i32 0}"},
     {"llvm.expect.i1(i1"}},
    {"expect false on a branch",
     "define i32 @f(i1 %c) {\nentry:\n"
     " %e = call i1 @llvm.expect.i1(i1 %c, i1 false)\n"
     " br i1 %e, label %yes, label %no\nyes:\n ret i32 1\nno:\n ret i32 2\n}",
     {"br i1 %c, label %yes, label %no, !prof !0",
      "!0 = !{!\"branch_weights\", i32 0, i32 -1}"},
     {"llvm.expect.i1(i1"}},
    {"branch with weights keeps them",
     "define i32 @f(i1 %c) {\nentry:\n"
     " %e = call i1 @llvm.expect.i1(i1 %c, i1 false)\n"
     " br i1 %e, label %yes, label %no, !prof !0\nyes:\n ret i32 1\nno:\n"
     " ret i32 2\n}\n!0 = !{!\"branch_weights\", i32 7, i32 9}",
     {"br i1 %c, label %yes, label %no, !prof !0",
      "!0 = !{!\"branch_weights\", i32 7, i32 9}"},
     {}},
    {"expect with another use stays",
     "define i32 @f(i1 %c) {\nentry:\n"
     " %e = call i1 @llvm.expect.i1(i1 %c, i1 true)\n"
     " %z = zext i1 %e to i32\n call void @use(i32 %z)\n"
     " br i1 %e, label %yes, label %no\nyes:\n ret i32 1\nno:\n ret i32 2\n}",
     {"%e = call i1 @llvm.expect.i1(i1 %c, i1 true)", "zext i1 %e",
      "br i1 %c, label %yes"},
     {}},
    {"expect of a constant is replaced",
     "define i32 @f() {\n %e = call i1 @llvm.expect.i1(i1 true, i1 true)\n"
     " %z = zext i1 %e to i32\n ret i32 %z\n}",
     {"%z = zext i1 true to i32"},
     {"llvm.expect.i1(i1"}},
};

TEST_F(PeepholeTest, EachRuleLeavesItsIR) {
  for (const RuleRow &R : RuleRows) {
    SCOPED_TRACE(R.Name);
    std::unique_ptr<Module> M =
        parse(std::string(RuleDeclarations) + R.Body + "\n");
    // A fatal check, since the next step dereferences the module; it also ends the loop, leaving
    // later rows unrun.
    ASSERT_TRUE(M);
    rewriteAlone(*M);
    std::string Text = print(*M->getFunction("f"));
    // Branch weights are module metadata.
    std::string All = print(*M);
    for (const std::string &P : R.Present)
      EXPECT_NE(All.find(P), std::string::npos) << P << "\n" << All;
    for (const std::string &A : R.Absent)
      EXPECT_EQ(Text.find(A), std::string::npos) << A << "\n" << Text;
  }
}

//===-- Square-root comparisons, executed --------------------------------===//

const char *const Predicates[] = {"olt", "ole", "ogt", "oge",
                                  "ult", "ule", "ugt", "uge"};

// Evaluates a predicate on the host. The first letter, ordered or unordered, is dropped because
// the two differ only for NaN, and the operands compared here are roots of non-negative numbers:
// "olt" and "ult" both become "lt". Whatever is not lt, le or gt counts as ge.
bool holds(StringRef P, double L, double R) {
  StringRef Order = P.drop_front();
  if (Order == "lt")
    return L < R;
  if (Order == "le")
    return L <= R;
  if (Order == "gt")
    return L > R;
  return L >= R;
}

// Spells a constant by its bits, so no decimal rounding comes between the host's value and the
// parsed one. Widening a float to double is exact; 3.0 becomes 0x4008000000000000 for both types.
template <typename T> std::string hexConstant(T C) {
  // LLVM reads float constants in double's hexadecimal form.
  double D = C;
  uint64_t Bits;
  std::memcpy(&Bits, &D, 8);
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%016llX", (unsigned long long)Bits);
  return Text;
}

// The squares 1, 1.5625, 4, 9 and 25 are exact in float and double, so what separates these
// constants is whether a neighbour of the square has the same rounded root. A constant's index,
// not its value, goes into the function name.
const double Roots[] = {1.0, 1.25, 2.0, 3.0, 5.0};

// Left undefined, so using the helpers with a type that has no specialisation fails to compile.
template <typename T> struct FloatType;
template <> struct FloatType<float> {
  static constexpr const char *Name = "float";
  static constexpr const char *Sqrt = "llvm.sqrt.f32";
};
template <> struct FloatType<double> {
  static constexpr const char *Name = "double";
  static constexpr const char *Sqrt = "llvm.sqrt.f64";
};

// One function per root, predicate and side: the square root of %a against
// the root, as 0 or 1.
template <typename T> std::string rootComparisonsIR() {
  std::string Ty = FloatType<T>::Name, Sqrt = FloatType<T>::Sqrt;
  std::string IR = "declare " + Ty + " @" + Sqrt + "(" + Ty + ")\n";
  // Five roots, eight predicates and two sides give 80 functions. The root 3.0 at index 3 yields
  // cmp_3_olt for "%r < 3" and cmp_3_olt_left for "3 < %r". checkRootComparisons rebuilds these
  // names, so the two loops must stay in step.
  for (unsigned C = 0; C < std::size(Roots); ++C)
    for (const char *P : Predicates)
      for (bool Left : {false, true}) {
        std::string Bound = hexConstant(T(Roots[C]));
        std::string Operands = Left ? Bound + ", %r" : "%r, " + Bound;
        IR += "define i32 @cmp_" + std::to_string(C) + "_" + P +
              (Left ? "_left" : "") + "(" + Ty + " %a) {\n  %r = call " + Ty +
              " @" + Sqrt + "(" + Ty + " %a)\n  %c = fcmp nnan " + P + " " +
              Ty + " " + Operands + "\n  %z = zext i1 %c to i32\n" +
              "  ret i32 %z\n}\n";
      }
  // This function has no constant to square, so its comparison must stay on the rounded roots.
  IR += "define i32 @two_roots(" + Ty + " %a, " + Ty + " %b) {\n  %r = call " +
        Ty + " @" + Sqrt + "(" + Ty + " %a)\n  %q = call " + Ty + " @" + Sqrt +
        "(" + Ty + " %b)\n  %c = fcmp nnan olt " + Ty +
        " %r, %q\n  %z = zext i1 %c to i32\n  ret i32 %z\n}\n";
  return IR;
}

// The neighbours of C² and C² itself, two steps each way.
template <typename T> std::vector<T> aroundSquare(T C) {
  // These are the inputs where a wrong rewrite would show: if a neighbour of the square rounds to
  // the same root, comparing the radicand gives another answer than comparing the root. Zero and
  // 1e30 add one input far to each side, and both fit a float.
  T Square = C * C;
  T Down1 = std::nextafter(Square, T(0)), Down2 = std::nextafter(Down1, T(0));
  T Up1 = std::nextafter(Square, T(INFINITY)),
    Up2 = std::nextafter(Up1, T(INFINITY));
  return {Down2, Down1, Square, Up1, Up2, T(0), T(1e30)};
}

// Checks the rewrite in two ways: which functions were changed, noted right after the pass, and
// what the compiled code returns, compared with the host's own square root for the unoptimised
// reference and for levels 2 and 3.
template <typename T> void checkRootComparisons(PeepholeTest &Test) {
  const std::string IR = rootComparisonsIR<T>();
  std::set<std::string> Rewritten;
  PeepholeTest::Stages S = Test.stages(
      IR,
      [&](Module &M) {
        Test.rewriteAlone(M);
        // Before the pass a comparison has the root and a constant, or two roots, as operands, so
        // neither is an argument. After a rewrite exactly one is: "%r, 3.0" has become "%a, 9.0".
        // The names go into a set, so seeing a function again does no harm.
        for (const Function &F : M)
          for (const Instruction &I : instructions(F))
            if (isa<FCmpInst>(I) && isa<Argument>(I.getOperand(0)) !=
                                        isa<Argument>(I.getOperand(1)))
              Rewritten.insert(F.getName().str());
      },
      {2u, 3u});

  for (unsigned C = 0; C < std::size(Roots); ++C)
    for (const char *P : Predicates)
      for (bool Left : {false, true}) {
        std::string Name =
            "cmp_" + std::to_string(C) + "_" + P + (Left ? "_left" : "");
        // 9 is exact and its neighbours have other roots than 3.
        if (Roots[C] == 3.0) {
          EXPECT_TRUE(Rewritten.count(Name)) << Name;
        }
        T Root = T(Roots[C]);
        for (T A : aroundSquare(Root)) {
          // std::sqrt picks the overload for T, so a float input is rounded to float as the
          // intrinsic's result is.
          T HostRoot = std::sqrt(A);
          int32_t Host =
              Left ? holds(P, Root, HostRoot) : holds(P, HostRoot, Root);
          // The reference is held to the host as well, so a mismatch between host and compiled
          // square root shows up here and is not blamed on the pass.
          EXPECT_EQ(S.Reference->function<int32_t(T)>(Name)(A), Host)
              << Name << " " << A;
          for (const auto &J : S.Optimised)
            EXPECT_EQ(J->function<int32_t(T)>(Name)(A), Host)
                << Name << "(" << A << ")";
        }
      }
  EXPECT_FALSE(Rewritten.count("two_roots"));

  // Two roots compare as their rounded values, not as their radicands.
  const T Pairs[][2] = {{T(1), std::nextafter(T(1), T(2))},
                        {T(4), std::nextafter(T(4), T(5))},
                        {T(25), std::nextafter(T(25), T(26))},
                        {T(2), T(3)}};
  for (const auto &Pair : Pairs) {
    int32_t Host = std::sqrt(Pair[0]) < std::sqrt(Pair[1]);
    EXPECT_EQ(
        S.Reference->function<int32_t(T, T)>("two_roots")(Pair[0], Pair[1]),
        Host);
    for (const auto &J : S.Optimised)
      EXPECT_EQ(J->function<int32_t(T, T)>("two_roots")(Pair[0], Pair[1]), Host)
          << Pair[0] << " " << Pair[1];
  }
}

// Both types are needed because rounding differs between them: which neighbour shares a root
// depends on the precision.
TEST_F(PeepholeTest, RootComparisonsAgreeWithTheHostAtTheSquaresNeighbours) {
  checkRootComparisons<float>(*this);
  checkRootComparisons<double>(*this);
}

// Calls the helper behind the root rule directly, which reaches formats and constants that the
// executed tests leave out. A null result means the comparison must stay on the root.
TEST(SquaredConstantTest, OnlyExactSquaresWithoutANeighbourOfTheSameRoot) {
  LLVMContext Context;
  struct Row {
    const fltSemantics &Sem;
    // Given as a double and converted to Sem before the call.
    double C;
    CmpInst::Predicate P;
    bool Squared;
  };
  // A shared root breaks the rewrite in either direction. With 5 and OLT, the value just below 25
  // has the root 5, which is not less than 5, though the value itself is less than 25. With 1 and
  // OLE, the value just above 1 has the root 1 and passes, though the value itself does not. The
  // square of 0.1 is inexact, and negative, zero and infinite constants are refused. The x87 row
  // expects a refusal even though 9 is exact in that format.
  const Row Rows[] = {
      {APFloat::IEEEdouble(), 3.0, CmpInst::FCMP_OGE, true},
      {APFloat::IEEEdouble(), 3.0, CmpInst::FCMP_OLE, true},
      // sqrt(4 + 2^-50) is 2; both neighbours of 25 have the root 5.
      {APFloat::IEEEdouble(), 2.0, CmpInst::FCMP_OGT, false},
      {APFloat::IEEEdouble(), 5.0, CmpInst::FCMP_OLT, false},
      {APFloat::IEEEdouble(), 5.0, CmpInst::FCMP_OGT, false},
      // The upper neighbours of 1 and of float 4 have the roots 1 and 2.
      {APFloat::IEEEdouble(), 1.0, CmpInst::FCMP_OLE, false},
      {APFloat::IEEEsingle(), 2.0, CmpInst::FCMP_UGT, false},
      {APFloat::IEEEdouble(), 0.1, CmpInst::FCMP_OLT, false},
      {APFloat::IEEEdouble(), -3.0, CmpInst::FCMP_OLT, false},
      {APFloat::IEEEdouble(), 0.0, CmpInst::FCMP_OLT, false},
      {APFloat::IEEEdouble(), INFINITY, CmpInst::FCMP_OLT, false},
      {APFloat::IEEEhalf(), 3.0, CmpInst::FCMP_OGE, true},
      {APFloat::x87DoubleExtended(), 3.0, CmpInst::FCMP_OGE, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << R.C << " " << int(R.P));
    APFloat C(R.C);
    bool LosesInfo;
    // The conversion works in place and requires the flag as an output; its value is not used.
    C.convert(R.Sem, APFloat::rmNearestTiesToEven, &LosesInfo);
    Constant *Square =
        replaceWithSquaredConstant(ConstantFP::get(Context, C), R.P);
    EXPECT_EQ(Square != nullptr, R.Squared);
    // The comparison runs only when a square was both expected and returned, so an unexpected null
    // is reported once and not dereferenced.
    if (Square && R.Squared) {
      APFloat Expected = C;
      // multiply changes its object, so it works on a copy and C keeps the unsquared factor. The
      // product is formed in the row's own format, because the bitwise comparison also requires
      // equal formats.
      Expected.multiply(C, APFloat::rmNearestTiesToEven);
      EXPECT_TRUE(
          cast<ConstantFP>(Square)->getValueAPF().bitwiseIsEqual(Expected));
    }
  }
}

//===-- Integer rules and expectations, executed -------------------------===//

const char IntegerRulesIR[] = R"(
declare i1 @llvm.expect.i1(i1, i1)

define i32 @sext_ashr(i8 %x, i8 %s) {
  %a = ashr i8 %x, %s
  %e = sext i8 %a to i32
  ret i32 %e
}

define i32 @zext_shl_nsw(i8 %x, i8 %s) {
  %a = shl nsw i8 %x, %s
  %e = zext i8 %a to i32
  ret i32 %e
}

define i32 @zext_shl_nuw(i8 %x, i8 %s) {
  %m = and i8 %x, 15
  %a = shl nuw i8 %m, 4
  %e = zext i8 %a to i32
  %t = zext i8 %s to i32
  %r = add i32 %e, %t
  ret i32 %r
}

define i32 @ashr_non_negative(i8 %x, i8 %s) {
  %w = zext i8 %x to i32
  %t = zext i8 %s to i32
  %k = and i32 %t, 7
  %a = ashr i32 %w, %k
  ret i32 %a
}

define i32 @sum_to(i8 %x, i8 %s) {
entry:
  %n = zext i8 %x to i32
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i1, %loop ]
  %acc = phi i32 [ 0, %entry ], [ %acc1, %loop ]
  %acc1 = add i32 %acc, %i
  %i1 = add i32 %i, 1
  %more = icmp ult i32 %i1, %n
  br i1 %more, label %loop, label %exit
exit:
  %d = sub i32 %acc1, %n
  ret i32 %d
}

define i32 @expected_branch(i8 %x, i8 %s) {
entry:
  %c = icmp slt i8 %x, %s
  %e = call i1 @llvm.expect.i1(i1 %c, i1 true)
  br i1 %e, label %yes, label %no
yes:
  ret i32 10
no:
  %f = call i1 @llvm.expect.i1(i1 %c, i1 false)
  br i1 %f, label %odd, label %even
odd:
  ret i32 20
even:
  ret i32 30
}
)";

// Compares optimised code with the unoptimised reference over a grid of inputs, for the rules that
// add flags, widen shifts or drop expectations. @expected_branch returns 10 when x < s and 30
// otherwise; when x is not below s, its first expectation is wrong and its second right, so a
// swapped branch would show.
TEST_F(PeepholeTest, IntegerRulesAndExpectationsKeepTheirResults) {
  Stages S =
      stages(IntegerRulesIR, [&](Module &M) { rewriteAlone(M); }, {2u, 3u});
  for (const char *Name : {"sext_ashr", "zext_shl_nsw", "zext_shl_nuw",
                           "ashr_non_negative", "sum_to", "expected_branch"}) {
    // Every function has the same signature, even where the second argument plays no part in the
    // shift, so one table of names and one call shape serve them all.
    auto *Expected = S.Reference->function<int32_t(int8_t, int8_t)>(Name);
    ASSERT_TRUE(Expected);
    for (const auto &J : S.Optimised) {
      auto *Actual = J->function<int32_t(int8_t, int8_t)>(Name);
      ASSERT_TRUE(Actual);
      // The step of three gives 86 values from -128 to 127, both ends included. Functions that
      // zero-extend %x see the negative ones as large counts: -128 makes @sum_to run 128 rounds.
      // The inner loop's S is the shift amount and hides the Stages object of the same name.
      for (int X = -128; X < 128; X += 3)
        // Shift amounts inside the width: wider ones give poison.
        for (int S = 0; S < 8; ++S) {
          // shl nsw overflows for these: poison, nothing to compare.
          if (StringRef(Name) == "zext_shl_nsw" &&
              ((X << S) < -128 || (X << S) > 127))
            continue;
          // For @zext_shl_nsw the pairs that get here keep the product within i8: 64 shifted by
          // one would be 128 and is skipped, while -2 shifted by one is -4, whose i8 pattern
          // widens to 252. The grid steps over -1, which is why that value has a check of its own
          // after the loops.
          EXPECT_EQ(Actual(int8_t(X), int8_t(S)),
                    Expected(int8_t(X), int8_t(S)))
              << Name << "(" << X << ", " << S << ")";
        }
    }
  }
  // The shape the zext rule must not take: the narrow shift of -1 by one is
  // 254 when widened, not 510.
  EXPECT_EQ(S.Optimised.front()->function<int32_t(int8_t, int8_t)>(
                "zext_shl_nsw")(-1, 1),
            254);
}

} // namespace
