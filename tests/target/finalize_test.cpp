//===- finalize_test.cpp - Binding modules and finalising them -----------===//

#include "builder/c_api_wrapping.h"
#include "support/jit.h"
#include "target/90_target.h"

#include "llvm/ADT/StringSet.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;

namespace {

// Checks what binding a module to a target machine, and then finalising it, do to the IR: module
// flags, triple, data layout, PIC level, fast-math flags and function attributes. The fixture
// gives a test its own context; the test builds or parses a module there, binds it and, where
// instruction flags or function attributes are at stake, finalises it with the same machine before
// reading the IR back through LLVM. The modules are locals of the test bodies, so they are gone
// before TearDown destroys the machines and the context.
class BindingTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  // The fixture keeps the pointer and destroys the machine in TearDown, so callers must not. A
  // test may hold several machines at once, which binding a module twice relies on.
  trelk_TargetMachine *machine(int32_t Platform, uint32_t Processor,
                               int32_t FloatMode = 0) {
    Machines.push_back(trelk_CreateTargetMachine(
        Platform, "", Processor, false, -1, 0, 2, FloatMode, 0, false));
    return Machines.back();
  }

  // On a syntax error this records the parser's message as a test failure and returns null.
  std::unique_ptr<Module> parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    return M;
  }

  TrelkContextRef Context = nullptr;
  std::vector<trelk_TargetMachine *> Machines;
};

// Compares as LLVM's own wording, so a mismatch reads as flag names; an empty set gives an empty
// string.
std::string text(FastMathFlags Flags) {
  std::string Text;
  raw_string_ostream OS(Text);
  Flags.print(OS);
  return Text;
}

// The flag must be present and hold an integer constant, because the extraction does not accept a
// null.
uint64_t flagValue(const Module &M, StringRef Name) {
  return mdconst::extract<ConstantInt>(M.getModuleFlag(Name))->getZExtValue();
}

TEST_F(BindingTest, StampsProcessorTripleAndDataLayout) {
  trelk_TargetMachine *TM = machine(13, 9);
  Module M("bound", *trelk::unwrap(Context));
  trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
  EXPECT_EQ(flagValue(M, "movra.trelk.target.meta"), 9u);
  EXPECT_EQ(fetchTargetCpuFromModule(M), TargetCpuArmv8a);
  EXPECT_EQ(M.getTargetTriple(), TM->TargetMachine->getTargetTriple());
  EXPECT_EQ(M.getDataLayout(), TM->TargetMachine->createDataLayout());
  // A module flag is a node of merge behaviour, name and value, so its operand 0 is the behaviour.
  auto *Flag = cast<MDNode>(M.getModuleFlagsMetadata()->getOperand(0));
  EXPECT_EQ(mdconst::extract<ConstantInt>(Flag->getOperand(0))->getZExtValue(),
            uint64_t(Module::Override));
  EXPECT_EQ(test::verify(M), "");

  // A second binding keeps the first processor but takes the new target.
  trelk_TargetMachine *Other = machine(2, 6);
  trelk_SetTargetMachineForModule(trelk::wrap(&M), Other);
  EXPECT_EQ(flagValue(M, "movra.trelk.target.meta"), 9u);
  EXPECT_EQ(M.getTargetTriple(), Other->TargetMachine->getTargetTriple());
}

TEST_F(BindingTest, PicLevelWhereThePlatformNeedsIt) {
  struct Row {
    int32_t Platform;
    uint32_t Processor;
    bool Adds;
  };
  // Neither number decides alone: platform 3 differs between processors 8 and 9, and processor 4
  // differs between platforms 5 and 2.
  const Row Rows[] = {{5, 4, true},  {16, 4, true}, {3, 8, true},
                      {3, 9, false}, {2, 4, false}, {13, 8, false}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << R.Platform << " " << R.Processor);
    Module Fresh("fresh", *trelk::unwrap(Context));
    trelk_SetTargetMachineForModule(trelk::wrap(&Fresh),
                                    machine(R.Platform, R.Processor));
    EXPECT_EQ(Fresh.getModuleFlag("PIC Level") != nullptr, R.Adds);
    if (R.Adds) {
      EXPECT_EQ(Fresh.getPICLevel(), PICLevel::BigPIC);
    }

    // A level the module already carries wins on every row, including those where binding would
    // add BigPIC.
    Module Existing("existing", *trelk::unwrap(Context));
    Existing.setPICLevel(PICLevel::SmallPIC);
    trelk_SetTargetMachineForModule(trelk::wrap(&Existing),
                                    machine(R.Platform, R.Processor));
    EXPECT_EQ(Existing.getPICLevel(), PICLevel::SmallPIC);
  }
}

TEST_F(BindingTest, AnExistingProcessorFlagIsKept) {
  Module M("tagged", *trelk::unwrap(Context));
  M.addModuleFlag(Module::Override, "movra.trelk.target.meta", uint32_t(12));
  // The machine is made for processor 4, yet the flag must still read 12.
  trelk_SetTargetMachineForModule(trelk::wrap(&M), machine(2, 4));
  EXPECT_EQ(flagValue(M, "movra.trelk.target.meta"), 12u);
}

// The instruction names are the keys of the test below. Some instructions start with a flag and
// some without, so both wiping and leaving alone can be seen.
constexpr const char *FloatIR = R"(
declare float @llvm.sqrt.f32(float)
declare <4 x float> @vector(<4 x float>)
declare i32 @integer(float)
declare float @unknown(float)

define float @f(float %a, float %b, <4 x float> %v) {
  %add = fadd nnan float %a, %b
  %sub = fsub float %add, %b
  %mul = fmul arcp float %sub, %a
  %div = fdiv float %mul, %b
  %rem = frem float %div, %a
  %neg = fneg ninf float %rem
  %cmp = fcmp nsz olt float %neg, %a
  %sqrt = call contract float @llvm.sqrt.f32(float %a)
  %vec = call reassoc <4 x float> @vector(<4 x float> %v)
  %int = call i32 @integer(float %sqrt)
  %sel = select i1 %cmp, float %sqrt, float %neg
  ret float %sel
}
)";

TEST_F(BindingTest, FloatModeSetsFastMathFlags) {
  // The instructions whose flags finalisation owns, by their name.
  const StringSet<> Selected = {"add", "sub", "mul", "div", "rem",
                                "cmp", "sqrt", "vec"};
  for (int32_t Mode : {0, 1, 2, 3, 4, -1}) {
    SCOPED_TRACE(Mode);
    std::unique_ptr<Module> M = parse(FloatIR);
    // Taken before binding, so a change made by either call would show.
    std::map<std::string, std::string> Before;
    for (Instruction &I : instructions(*M->getFunction("f")))
      if (isa<FPMathOperator>(I))
        Before[I.getName().str()] = text(I.getFastMathFlags());

    trelk_TargetMachine *TM = machine(2, 4, Mode);
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    trelk_FinalizeModule(trelk::wrap(M.get()), TM);
    EXPECT_EQ(test::verify(*M), "");

    FastMathFlags All;
    All.setFast();
    for (Instruction &I : instructions(*M->getFunction("f"))) {
      // The call named int returns an integer, so it carries no fast-math flags and asking for
      // them would be invalid.
      if (!isa<FPMathOperator>(I))
        continue;
      std::string Name = I.getName().str();
      std::string Expected = Before[Name];
      // Modes 0 and 1 leave the flags as parsed. From 2 on the selected ones are replaced, by the
      // full set for mode 3 and by none otherwise. Mode -1 becomes 4294967295 as unsigned, so it
      // clears as well: add loses its nnan.
      if (uint32_t(Mode) >= 2 && Selected.contains(Name))
        Expected = text(Mode == 3 ? All : FastMathFlags());
      EXPECT_EQ(text(I.getFastMathFlags()), Expected) << Name;
    }
  }
}

TEST_F(BindingTest, DefinitionsGetCodeGenerationAttributes) {
  for (int32_t Platform : {1, 2, 0}) {
    SCOPED_TRACE(Platform);
    // The definition starts with the frame pointer set to none, so finding "all" later proves that
    // finalising overwrites an existing value.
    std::unique_ptr<Module> M = parse(R"(
      declare void @declared()
      define void @defined() "frame-pointer"="none" {
        call void @declared()
        ret void
      }
    )");
    trelk_TargetMachine *TM = machine(Platform, 4);
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    trelk_FinalizeModule(trelk::wrap(M.get()), TM);
    Function *Defined = M->getFunction("defined");
    Function *Declared = M->getFunction("declared");
    EXPECT_EQ(Defined->getFnAttribute("frame-pointer").getValueAsString(),
              "all");
    // Of the three platforms tried, platform 1 alone gets this attribute.
    EXPECT_EQ(Defined->hasFnAttribute("no-jump-tables"), Platform == 1);
    if (Platform == 1) {
      EXPECT_EQ(Defined->getFnAttribute("no-jump-tables").getValueAsString(),
                "true");
    }
    // Declarations no provider knows stay declarations, without attributes.
    EXPECT_TRUE(Declared->isDeclaration());
    EXPECT_FALSE(Declared->hasFnAttribute("frame-pointer"));
    EXPECT_FALSE(Declared->hasFnAttribute("no-jump-tables"));
    EXPECT_EQ(test::verify(*M), "");
  }
}

TEST_F(BindingTest, ContextSaveSwitchIsANamedMarker) {
  Module M("switch", *trelk::unwrap(Context));
  trelk_EnableContextSavePassForModule(trelk::wrap(&M));
  trelk_EnableContextSavePassForModule(trelk::wrap(&M));
  // Enabling twice must leave the same result as once: the marker has no operands, and its
  // presence alone is the switch.
  NamedMDNode *Marker =
      M.getNamedMetadata("movra.trelk.enable.context.save.for.trelk.abort");
  ASSERT_NE(Marker, nullptr);
  EXPECT_EQ(Marker->getNumOperands(), 0u);
  EXPECT_EQ(test::verify(M), "");
}

} // namespace
