//===- target_machine_test.cpp - The processor and platform catalogue ----===//

#include "builder/c_api_wrapping.h"
#include "builder/cpu_features.h"
#include "target/90_target.h"

#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/LegacyPassManager.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Object/ObjectFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace llvm;
using namespace trelk;

namespace {

// Checks what trelk_CreateTargetMachine builds from platform and processor numbers. Table rows
// feed the creation call, and the returned record is compared with the row: triple, features,
// processor, code model or options, depending on the test. The catalogue test also runs the
// machine's code generator and reads the emitted object back, for which it uses the fixture's
// context. Requests that end in a fatal error run in child processes, since they end the process
// that makes them.
class TargetMachineTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }
  TrelkContextRef Context = nullptr;
};

// Feature strings are compared as text, so the order of the names matters as much as the set.
constexpr const char *Sse4 =
    "+crc32,+popcnt,+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse";
constexpr const char *Avx2 = "+avx2,+fma,+f16c,+bmi,+bmi2,+avx,+crc32,+popcnt,"
                             "+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse";

// The first four fields are arguments of the creation call, the rest is what the finished machine
// must show.
struct CatalogueRow {
  int32_t Platform;
  uint32_t Processor;
  // In the table 0 puts "-elf" at the end of the triple, 1 "-coff", 2 "-macho" and 3 "-wasm". With
  // -1 the triple gets no suffix and LLVM picks the format itself: "x86_64-apple-darwin13" still
  // gives MachO.
  int32_t ObjectFormat; // not in memory
  bool Threads;
  const char *Triple;
  const char *Features;
  // Differs from Processor only where 0 is asked for and replaced: platform 0 turns 0 into 4,
  // while platform 8 keeps 0 and has an empty feature string.
  uint32_t Resolved;
  Triple::ObjectFormatType Format;
  // Read from the emitted object, not from the triple, and the two can differ: the "thumbv7a" row
  // yields an object that reports plain arm.
  Triple::ArchType ObjectArch; // UnknownArch: no object is emitted
};

// Some rows repeat a platform to vary one input. The two rows for platform 7 with processor 7
// differ only in Threads, which appends "+atomics,+bulk-memory,+mutable-globals" to "-simd128".
const CatalogueRow Catalogue[] = {
    {0, 0, 1, false, "x86_64-pc-windows-msvc-coff", Sse4, 4, Triple::COFF,
     Triple::x86_64},
    {0, 0, 0, false, "x86_64-pc-windows-msvc-elf", Sse4, 4, Triple::ELF,
     Triple::x86_64},
    {1, 5, 2, false, "x86_64-apple-darwin13-macho",
     "+avx,+crc32,+popcnt,+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse", 5,
     Triple::MachO, Triple::x86_64},
    {1, 6, -1, false, "x86_64-apple-darwin13", Avx2, 6, Triple::MachO,
     Triple::x86_64},
    {2, 4, 0, false, "x86_64-pc-linux-elf", Sse4, 4, Triple::ELF,
     Triple::x86_64},
    {2, 1, 0, false, "i386-pc-linux-elf", "+sse2,+sse", 1, Triple::ELF,
     Triple::x86},
    {2, 2, 0, false, "i386-pc-linux-elf",
     "+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse", 2, Triple::ELF, Triple::x86},
    {2, 3, 0, false, "x86_64-pc-linux-elf", "+sse2,+sse", 3, Triple::ELF,
     Triple::x86_64},
    {2, 14, 0, false, "x86_64-pc-linux-elf", "", 14, Triple::ELF,
     Triple::x86_64},
    {3, 8, 0, false, "armv7--linux-android-elf",
     "+neon,+armv7-a,+thumb-mode,+dsp,+vfp3", 8, Triple::ELF, Triple::arm},
    {3, 9, 0, false, "aarch64--linux-android-elf", "+fp-armv8", 9,
     Triple::ELF, Triple::aarch64},
    {3, 10, -1, false, "thumbv7a--linux-android", "+neon", 10, Triple::ELF,
     Triple::arm},
    {4, 9, 2, false, "aarch64-apple-ios17.0-macho", "+fp-armv8", 9,
     Triple::MachO, Triple::aarch64},
    {5, 4, 0, false, "x86_64-scei-ps4-elf", Sse4, 4, Triple::ELF,
     Triple::x86_64},
    {7, 7, 3, false, "wasm32-unknown-unknown-wasm", "-simd128", 7,
     Triple::Wasm, Triple::wasm32},
    {7, 7, 3, true, "wasm32-unknown-unknown-wasm",
     "-simd128,+atomics,+bulk-memory,+mutable-globals", 7, Triple::Wasm,
     Triple::wasm32},
    {7, 13, 3, true, "wasm64-unknown-unknown-wasm",
     "-simd128,+atomics,+bulk-memory,+mutable-globals", 13, Triple::Wasm,
     Triple::wasm64},
    {8, 0, 1, false, "x86_64-pc-windows-msvc-coff", "", 0, Triple::COFF,
     Triple::x86_64},
    {9, 9, 0, false, "aarch64--linux-android-elf", "+fp-armv8", 9,
     Triple::ELF, Triple::aarch64},
    {10, 11, 0, false, "aarch64-nvidia-freebsd-elf",
     "+fullfp16,+dotprod,+crypto,+crc,+rdm,+lse,+pauth,+bti", 11,
     Triple::ELF, Triple::aarch64},
    {12, 9, 2, false, "aarch64-apple-tvos17.0-macho", "+fp-armv8", 9,
     Triple::MachO, Triple::aarch64},
    {13, 9, 0, false, "aarch64-unknown-linux-elf", "+fp-armv8", 9,
     Triple::ELF, Triple::aarch64},
    {13, 12, 0, false, "aarch64-unknown-linux-elf", "+v9a,+sve2", 12,
     Triple::ELF, Triple::aarch64},
    {14, 6, 1, false, "x86_64-pc-windows-msvc-coff", Avx2, 6, Triple::COFF,
     Triple::x86_64},
    {15, 3, 1, false, "x86_64-pc-windows-msvc-coff", "+sse2,+sse", 3,
     Triple::COFF, Triple::x86_64},
    {16, 4, 0, false, "x86_64-sie-ps5-elf", Sse4, 4, Triple::ELF,
     Triple::x86_64},
    {17, 8, 0, false, "armv7-unknown-qnxnto-elf",
     "+neon,+armv7-a,+thumb-mode,+dsp,+vfp3", 8, Triple::ELF, Triple::arm},
    {18, 9, 2, false, "aarch64-apple-xros17.0-macho", "+fp-armv8", 9,
     Triple::MachO, Triple::aarch64},
    {19, 9, 2, false, "aarch64-apple-xros17.0-simulator-macho", "+fp-armv8",
     9, Triple::MachO, Triple::aarch64},
    {20, 9, 0, false, "aarch64-nvidia-freebsd-elf", "+fp-armv8", 9,
     Triple::ELF, Triple::aarch64},
};

// Emits a small function with the record's machine; returns the object.
SmallVector<char, 0> emitObject(trelk_TargetMachine &TM, LLVMContext &C) {
  Module M("catalogue", C);
  // Done before any code is generated, because LLVM's code generator expects the module's data
  // layout to agree with the machine's.
  setTargetMachineForModule(M, TM);
  auto *Ty = FunctionType::get(Type::getInt32Ty(C), {Type::getInt32Ty(C)},
                               false);
  Function *F = Function::Create(Ty, GlobalValue::ExternalLinkage, "f", M);
  IRBuilder<> B(BasicBlock::Create(C, "", F));
  // The factor is a function argument, so the builder can't fold the product to a constant and the
  // back end has a real multiplication to select.
  B.CreateRet(B.CreateMul(F->getArg(0), B.getInt32(3)));
  SmallVector<char, 0> Object;
  raw_svector_ostream OS(Object);
  legacy::PassManager PM;
  // LLVM returns true here when the target can't emit the requested file type, so false is
  // success. The call only queues passes; the bytes are written by the run below.
  EXPECT_FALSE(TM.TargetMachine->addPassesToEmitFile(
      PM, OS, nullptr, CodeGenFileType::ObjectFile));
  PM.run(M);
  return Object;
}

// Asks the parsed object itself for its format. A format outside these four gives false, so a row
// that expects one fails instead of passing unnoticed.
bool hasFormat(const object::ObjectFile &O, Triple::ObjectFormatType F) {
  switch (F) {
  case Triple::ELF:
    return O.isELF();
  case Triple::COFF:
    return O.isCOFF();
  case Triple::MachO:
    return O.isMachO();
  case Triple::Wasm:
    return O.isWasm();
  default:
    return false;
  }
}

TEST_F(TargetMachineTest, CatalogueOfPlatformsAndProcessors) {
  for (const CatalogueRow &Row : Catalogue) {
    SCOPED_TRACE(testing::Message() << "platform " << Row.Platform
                                    << ", processor " << Row.Processor);
    // The version "17.0" shows up only in the ios, tvos and xros triples; the other rows prove
    // that it leaves their triples alone. The call passes level 2 and float mode 0.
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        Row.Platform, "17.0", Row.Processor, false, Row.ObjectFormat, 0, 2, 0,
        0, Row.Threads);
    // The lines below dereference both pointers, so a null ends the whole test here, including the
    // rows still to come.
    ASSERT_NE(TM, nullptr);
    ASSERT_NE(TM->TargetMachine, nullptr);
    EXPECT_EQ(TM->TargetMachine->getTargetTriple().str(), Row.Triple);
    EXPECT_EQ(TM->TargetMachine->getTargetFeatureString(), Row.Features);
    // No CPU name is handed to LLVM: processors are told apart by the architecture and the feature
    // string alone.
    EXPECT_EQ(TM->TargetMachine->getTargetCPU(), "");
    EXPECT_EQ(uint32_t(TM->Processor), Row.Resolved);
    EXPECT_EQ(TM->Platform, Row.Platform);
    EXPECT_EQ(TM->TargetMachine->getTargetTriple().getObjectFormat(),
              Row.Format);
    // Not in memory: position-independent, small code model.
    EXPECT_EQ(TM->TargetMachine->getRelocationModel(), Reloc::PIC_);
    EXPECT_EQ(TM->TargetMachine->getCodeModel(), CodeModel::Small);

    SmallVector<char, 0> Bytes = emitObject(*TM, *trelk::unwrap(Context));
    // The format is detected from the leading bytes, independently of what the row asked for. The
    // parsed object refers to Bytes without copying, so Bytes has to outlive it.
    auto Object = object::ObjectFile::createObjectFile(
        MemoryBufferRef(StringRef(Bytes.data(), Bytes.size()), "object"));
    ASSERT_TRUE(bool(Object)) << toString(Object.takeError());
    EXPECT_TRUE(hasFormat(**Object, Row.Format));
    EXPECT_EQ((*Object)->getArch(), Row.ObjectArch);
    trelk_DestroyTargetMachine(TM);
  }
}

TEST_F(TargetMachineTest, InMemoryFormatsAndCodeModel) {
  uint32_t Host = trelk_GetTargetCpuFromHost();
  // Naming the host's processor explicitly gives the feature string that the automatic choice,
  // processor 0, must produce in memory. It is computed at run time because it depends on the
  // computer running the test.
  std::string HostFeatures =
      describeTarget({2, "", Host, false, 0, 0, 2, 0, 0, false}).Features;
  struct Row {
    int32_t Platform;
    uint32_t Processor;
    const char *Triple;
    const char *Features; // null: the host's processor row
    // Processor 0 stays 0 in memory even though the features are the host's. Outside memory
    // platform 0 resolves it to 4.
    uint32_t Resolved;
    CodeModel::Model Code;
  };
  // The processor decides the architecture, even across platforms: platform 13 gives wasm32 with
  // processor 7 and aarch64 with 9. The code model is large except on 32-bit x86, which stays
  // small.
  const Row Rows[] = {
      {2, 0, "x86_64-pc-linux-elf", nullptr, 0, CodeModel::Large},
      {0, 0, "x86_64-pc-windows-msvc-coff", nullptr, 0, CodeModel::Large},
      {1, 0, "x86_64-apple-darwin13-macho", nullptr, 0, CodeModel::Large},
      {1, 6, "x86_64-apple-darwin13-macho", Avx2, 6, CodeModel::Large},
      {2, 1, "i386-pc-linux-elf", "+sse2,+sse", 1, CodeModel::Small},
      {2, 2, "i386-pc-linux-elf", "+sse4.2,+sse4.1,+ssse3,+sse3,+sse2,+sse",
       2, CodeModel::Small},
      {13, 7, "wasm32-unknown-unknown-wasm", "-simd128", 7, CodeModel::Large},
      {7, 13, "wasm64-unknown-unknown-wasm", "-simd128", 13, CodeModel::Large},
      {13, 9, "aarch64-unknown-linux-elf", "+fp-armv8", 9, CodeModel::Large},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << R.Platform << " " << R.Processor);
    // The object format argument is not read in memory.
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        R.Platform, "", R.Processor, true, 3, 0, 2, 0, 0, false);
    EXPECT_EQ(TM->TargetMachine->getTargetTriple().str(), R.Triple);
    EXPECT_EQ(TM->TargetMachine->getTargetFeatureString(),
              R.Features ? std::string(R.Features) : HostFeatures);
    EXPECT_EQ(uint32_t(TM->Processor), R.Resolved);
    EXPECT_EQ(TM->TargetMachine->getCodeModel(), R.Code);
    trelk_DestroyTargetMachine(TM);
  }
}

TEST_F(TargetMachineTest, HostProcessorFollowsTheFeatureLevel) {
  // Indexed by the feature level, so levels 0 to 2 give processor 3, levels 3 and 4 give 4, level
  // 5 gives 5 and level 6 gives 6. A further level needs an entry here, or the lookup runs past
  // the end.
  const uint32_t ByLevel[] = {3, 3, 3, 4, 4, 5, 6};
  EXPECT_EQ(trelk_GetTargetCpuFromHost(),
            ByLevel[trelk_cpu_get_feature_x86_64()]);
}

TEST_F(TargetMachineTest, OptionsFromLevelsAndModes) {
  struct Row {
    int32_t Platform;
    uint32_t Processor;
    int32_t Level, FloatMode;
    CodeGenOptLevel CodeGen;
    bool FastISel;
    FPOpFusion::FPOpFusionMode Fusion;
    FloatABI::ABIType FloatABI;
  };
  // Levels 0 and 1 both mean no optimisation with fast instruction selection. Float mode 2 forbids
  // fused operations, 3 allows them freely, and the others keep the standard rule. The row with
  // level 7 and float mode 4 shows that unknown values fall back to None and Standard.
  const Row Rows[] = {
      {2, 4, 0, 0, CodeGenOptLevel::None, true, FPOpFusion::Standard,
       FloatABI::Default},
      {2, 4, 1, 2, CodeGenOptLevel::None, true, FPOpFusion::Strict,
       FloatABI::Default},
      {2, 4, 2, 3, CodeGenOptLevel::Default, false, FPOpFusion::Fast,
       FloatABI::Default},
      {2, 4, 3, 1, CodeGenOptLevel::Aggressive, false, FPOpFusion::Standard,
       FloatABI::Default},
      {2, 4, 7, 4, CodeGenOptLevel::None, true, FPOpFusion::Standard,
       FloatABI::Default},
      {17, 8, 2, 0, CodeGenOptLevel::Default, false, FPOpFusion::Standard,
       FloatABI::Hard},
      // LLVM resolves the default ABI of Armv7 Android to soft float.
      {3, 8, 2, 0, CodeGenOptLevel::Default, false, FPOpFusion::Standard,
       FloatABI::Soft},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << R.Platform << " level " << R.Level
                                    << " float mode " << R.FloatMode);
    // Precision level and branch protection are passed as 1, not 0, so that the checks below can
    // tell a stored argument from a zeroed field.
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        R.Platform, "", R.Processor, false, 0, 1, R.Level, R.FloatMode, 1,
        false);
    EXPECT_EQ(TM->TargetMachine->getOptLevel(), R.CodeGen);
    EXPECT_EQ(bool(TM->TargetMachine->Options.EnableFastISel), R.FastISel);
    EXPECT_EQ(TM->TargetMachine->Options.AllowFPOpFusion, R.Fusion);
    EXPECT_EQ(TM->TargetMachine->Options.FloatABIType, R.FloatABI);
    EXPECT_EQ(TM->FloatMode, R.FloatMode);
    EXPECT_EQ(TM->PrecisionLevel, 1);
    EXPECT_EQ(TM->BranchProtection, 1);
    trelk_DestroyTargetMachine(TM);
  }
}

class TargetMachineDeathTest : public TargetMachineTest {
protected:
  void SetUp() override {
    // In this style the child starts the test program again instead of continuing from a bare
    // fork, so it reaches the death statement by running the test from its beginning.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TargetMachineTest::SetUp();
  }
};

TEST_F(TargetMachineDeathTest, AutoIsRefusedWhereThePlatformHasNoDefault) {
  // Platforms 0 and 8 are left out because the catalogue gets a machine from them with processor
  // 0. Numbers 6 and 11 fail earlier, on the missing target, and are tested below.
  for (int32_t Platform : {3, 4, 5, 7, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19,
                           20})
    EXPECT_DEATH(trelk_CreateTargetMachine(Platform, "", 0, false, 0, 0, 2,
                                           0, 0, false),
                 "^LLVM ERROR: Platform does not support auto target!\n")
        << Platform;
}

// The fatal message is compared whole by an error callback in the child.
std::string ExpectedMessage;

// The handler type carries no user data here, hence the global for the expected text. The exit
// code is the verdict, 0 for an exact match, and _Exit leaves without running destructors or exit
// handlers.
void exitOnExpectedMessage(const char *Message) {
  std::_Exit(Message == ExpectedMessage ? 0 : 1);
}

TEST_F(TargetMachineDeathTest, MissingTargetListsTheRegisteredOnes) {
  // The gaps in the platform numbers, 6 and 11, and the values just outside both ends, 21 and -1.
  for (int32_t Platform : {6, 11, 21, -1}) {
    // The expected text is built inside the statement because only the child needs it. If creation
    // returned without reporting an error, the child would not exit by itself and the expectation
    // would fail.
    EXPECT_EXIT(
        {
          ExpectedMessage = "Can't find target using triple:  Enabled targets: ";
          for (const Target &T : TargetRegistry::targets())
            ExpectedMessage += std::string("     ") + T.getName() + " -- " +
                               T.getShortDescription();
          trelk_InstallErrorHandler(exitOnExpectedMessage);
          trelk_CreateTargetMachine(Platform, "", 0, false, -1, 0, 2, 0, 0,
                                    false);
        },
        testing::ExitedWithCode(0), "")
        << Platform;
  }
  // The list names the back ends of all four targets.
  std::string Names;
  for (const Target &T : TargetRegistry::targets())
    Names += std::string(T.getName()) + " ";
  // The blank after each name keeps a short name from matching inside a longer one: "x86" alone
  // would be found in "x86-64", but "x86 " is not.
  for (const char *Name : {"x86-64", "x86", "aarch64", "arm", "thumb",
                           "wasm32", "wasm64"})
    EXPECT_NE(Names.find(std::string(Name) + " "), std::string::npos) << Name;
}

} // namespace
