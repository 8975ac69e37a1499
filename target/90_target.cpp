//===- 90_target.cpp - Target machines, binding and finalisation ---------===//

#include "target/90_target.h"
#include "intrinsics/intrinsic_providers.h"
#include "trelk.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Operator.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/TargetSelect.h"
#include "llvm/TargetParser/SubtargetFeature.h"

using namespace llvm;

namespace trelk {

namespace {

// Turns a platform number and a processor into an LLVM target machine and prepares modules for it.
// describeTarget takes the triple from the platform table and the features and architecture from
// the processor table; createTargetMachine adds the code-generation options and keeps the result
// in a record. Binding a module to that record stamps it with the processor, triple and data
// layout, and finalisation later reads the record's platform and float mode. Both tables are
// indexed by position, so their rows cannot be reordered.
struct PlatformRow {
  // An empty Vendor leaves a double dash: row 3 starts as "unknown--linux" and becomes
  // "unknown--linux-android". An Arch of "unknown" or "" stands until setArchitecture puts the
  // processor's own architecture in its place.
  const char *Arch, *Vendor, *OS;
  Triple::EnvironmentType Environment;
  // When set, OSVersion is appended directly to the OS name and so must not be null.
  bool AppendsOSVersion;
  bool AllowsAuto;
};

constexpr Triple::EnvironmentType NoEnv = Triple::UnknownEnvironment;

// Indexed by platform number; a null architecture leaves the triple empty.
constexpr PlatformRow Platforms[] = {
    /* 0 */ {"x86_64", "pc", "windows", Triple::MSVC, false, true},
    /* 1 */ {"x86_64", "apple", "darwin", NoEnv, false, true},
    /* 2 */ {"x86_64", "pc", "linux", NoEnv, false, true},
    /* 3 */ {"unknown", "", "linux", Triple::Android, false, false},
    /* 4 */ {"unknown", "apple", "ios", NoEnv, true, false},
    /* 5 */ {"x86_64", "scei", "ps4", NoEnv, false, false},
    /* 6 */ {nullptr, nullptr, nullptr, NoEnv, false, true},
    /* 7 */ {"wasm32", "unknown", "unknown", NoEnv, false, false},
    /* 8 */ {"x86_64", "pc", "windows", Triple::MSVC, false, true},
    /* 9 */ {"aarch64", "", "linux", Triple::Android, false, false},
    /* 10 */ {"aarch64", "nvidia", "freebsd", NoEnv, false, false},
    /* 11 */ {nullptr, nullptr, nullptr, NoEnv, false, true},
    /* 12 */ {"unknown", "apple", "tvos", NoEnv, true, false},
    /* 13 */ {"", "unknown", "linux", NoEnv, false, false},
    /* 14 */ {"x86_64", "pc", "windows", Triple::MSVC, false, false},
    /* 15 */ {"x86_64", "pc", "windows", Triple::MSVC, false, false},
    /* 16 */ {nullptr, nullptr, nullptr, NoEnv, false, false}, // "x86_64-sie-ps5"
    /* 17 */ {"", "unknown", "qnxnto", NoEnv, false, false},
    /* 18 */ {"unknown", "apple", "xros", NoEnv, true, false},
    /* 19 */ {"unknown", "apple", "xros", Triple::Simulator, true, false},
    /* 20 */ {"aarch64", "nvidia", "freebsd", NoEnv, false, false},
};

constexpr int32_t PlayStation5Platform = 16;

struct ProcessorRow {
  Triple::ArchType Arch;  // UnknownArch: see ArchName
  const char *ArchName;   // set by name when not null
  const char *Features[8];
  // Since 0 means none, row 0 cannot be included by another row. The links must stay free of
  // cycles, because addFeatures follows them recursively.
  uint32_t MoreFeaturesOf; // appends another row's features; 0 for none
};

// Indexed by processor; rows 7 and 13 get their features from the threads
// flag as well.
const ProcessorRow Processors[] = {
    /* 0 auto */ {Triple::UnknownArch, nullptr, {}, 0},
    /* 1 x86_sse2 */ {Triple::x86, nullptr, {"sse2", "sse"}, 0},
    /* 2 x86_sse4 */
    {Triple::x86,
     nullptr,
     {"sse4.2", "sse4.1", "ssse3", "sse3", "sse2", "sse"},
     0},
    /* 3 x64_sse2 */ {Triple::x86_64, nullptr, {"sse2", "sse"}, 0},
    /* 4 x64_sse4 */
    {Triple::x86_64,
     nullptr,
     {"crc32", "popcnt", "sse4.2", "sse4.1", "ssse3", "sse3", "sse2", "sse"},
     0},
    /* 5 avx */ {Triple::x86_64, nullptr, {"avx"}, TargetCpuX64Sse4},
    /* 6 avx2 */
    {Triple::x86_64, nullptr, {"avx2", "fma", "f16c", "bmi", "bmi2"},
     TargetCpuAvx},
    /* 7 wasm32 */ {Triple::UnknownArch, nullptr, {"-simd128"}, 0},
    /* 8 armv7a */
    {Triple::UnknownArch,
     "armv7",
     {"neon", "armv7-a", "thumb-mode", "dsp", "vfp3"},
     0},
    /* 9 armv8a */ {Triple::aarch64, nullptr, {"fp-armv8"}, 0},
    /* 10 arm_thumb2 */ {Triple::UnknownArch, "thumbv7a", {"neon"}, 0},
    /* 11 armv8a_halffp */
    {Triple::aarch64,
     nullptr,
     {"fullfp16", "dotprod", "crypto", "crc", "rdm", "lse", "pauth", "bti"},
     0},
    /* 12 armv9a */ {Triple::aarch64, nullptr, {"v9a", "sve2"}, 0},
    /* 13 wasm64 */ {Triple::UnknownArch, nullptr, {"-simd128"}, 0},
};

// Appends the row's own features, then those of the rows it builds on. For avx2 that is row 6
// (avx2 to bmi2), row 5 (avx) and row 4 (crc32 to sse), whose 0 ends the recursion. Processor is
// used as an index unchecked, so callers must keep it in range.
void addFeatures(uint32_t Processor, bool WasmThreads,
                 SubtargetFeatures &Features) {
  const ProcessorRow &Row = Processors[Processor];
  for (const char *Feature : Row.Features)
    if (Feature)
      Features.AddFeature(Feature);
  if (Row.MoreFeaturesOf)
    addFeatures(Row.MoreFeaturesOf, WasmThreads, Features);
  if ((Processor == TargetCpuWasm32 || Processor == TargetCpuWasm64) &&
      WasmThreads)
    for (const char *Feature : {"atomics", "bulk-memory", "mutable-globals"})
      Features.AddFeature(Feature);
}

void setArchitecture(uint32_t Processor, Triple &T) {
  const ProcessorRow &Row = Processors[Processor];
  if (Row.ArchName)
    T.setArchName(Row.ArchName);
  else if (Row.Arch != Triple::UnknownArch)
    T.setArch(Row.Arch);
}

// Platform 4 with OSVersion "12.0" gives "unknown-apple-ios12.0", which processor 9 later turns
// into "aarch64-apple-ios12.0". A platform number outside the table gives an empty triple, not an
// error.
Triple platformTriple(int32_t Platform, uint32_t Processor,
                      const char *OSVersion) {
  // Must come before the table test, which would return an empty triple for row 16's null
  // architecture.
  if (Platform == PlayStation5Platform)
    return Triple("x86_64-sie-ps5");
  if (Platform < 0 || Platform >= int32_t(std::size(Platforms)) ||
      !Platforms[Platform].Arch)
    return Triple();
  const PlatformRow &Row = Platforms[Platform];
  std::string OS = Row.OS;
  if (Row.AppendsOSVersion)
    OS += OSVersion;
  StringRef Arch = Row.Arch;
  // Chosen here because the wasm rows of Processors name no architecture, so setArchitecture would
  // leave "wasm32" in place.
  if (Platform == 7 && Processor == TargetCpuWasm64)
    Arch = "wasm64";
  Triple T((Arch + "-" + Row.Vendor + "-" + OS).str());
  if (Row.Environment != NoEnv)
    T.setEnvironment(Row.Environment);
  return T;
}

bool isHostPlatform(int32_t Platform) { return Platform >= 0 && Platform <= 2; }

// The processor row that "auto" uses for in-memory code on this host.
trelk_TargetCpu hostProcessorRow() {
  switch (trelk_cpu_get_feature_x86_64()) {
  case 3:
  case 4:
    return TargetCpuX64Sse4;
  case 5:
    return TargetCpuAvx;
  case 6:
    return TargetCpuAvx2;
  default:
    return TargetCpuX64Sse2;
  }
}

[[noreturn]] void reportMissingTarget(const Triple &T) {
  std::string Message =
      "Can't find target using triple: " + T.str() + " Enabled targets: ";
  for (const Target &Each : TargetRegistry::targets())
    Message += std::string("     ") + Each.getName() + " -- " +
               Each.getShortDescription();
  report_fatal_error(Twine(Message));
}

} // namespace

trelk_TargetCpu getTargetCpuFromHost() { return hostProcessorRow(); }

// Later steps overwrite parts of the triple set by earlier ones, so their order decides the
// result. A processor number past the table adds no features and keeps the platform's
// architecture.
TargetDescription describeTarget(const TargetMachineSettings &S) {
  Triple T = platformTriple(S.Platform, S.Processor, S.OSVersion);
  SubtargetFeatures Features;
  auto Resolved = trelk_TargetCpu(S.Processor);

  if (S.Processor == TargetCpuAuto) {
    bool Known = S.Platform >= 0 && S.Platform < int32_t(std::size(Platforms));
    if (Known && !Platforms[S.Platform].AllowsAuto)
      report_fatal_error("Platform does not support auto target!");
    if (isHostPlatform(S.Platform)) {
      // In-memory code runs on this host and can use its features; a file may run elsewhere and
      // gets the fixed SSE4 row.
      uint32_t Row = S.InMemory ? hostProcessorRow() : TargetCpuX64Sse4;
      addFeatures(Row, S.WasmThreads, Features);
      setArchitecture(Row, T);
      // In memory, Resolved stays TargetCpuAuto even though the features come from the host's row,
      // so the record then says auto, not avx2.
      if (!S.InMemory)
        Resolved = TargetCpuX64Sse4;
    }
  } else if (S.Processor < std::size(Processors)) {
    addFeatures(S.Processor, S.WasmThreads, Features);
    setArchitecture(S.Processor, T);
  }

  if (S.InMemory) {
    if (S.Platform == 1) {
      T.setObjectFormat(Triple::MachO);
      T.setOSName("darwin13");
    } else if (Resolved == TargetCpuWasm32 || Resolved == TargetCpuWasm64) {
      // Drops the platform's vendor and OS as well: platform 2 with processor 7 ends as plain
      // wasm32-unknown-unknown.
      T = Triple(Resolved == TargetCpuWasm64 ? "wasm64-unknown-unknown"
                                             : "wasm32-unknown-unknown");
      T.setObjectFormat(Triple::Wasm);
    } else {
      T.setObjectFormat(S.Platform == 0 ? Triple::COFF : Triple::ELF);
    }
  } else {
    static constexpr Triple::ObjectFormatType Formats[] = {
        Triple::ELF, Triple::COFF, Triple::MachO, Triple::Wasm};
    // ObjectFormat 2 selects Mach-O; a number outside 0 to 3 keeps the format that the triple
    // implies.
    if (S.ObjectFormat >= 0 && S.ObjectFormat < int32_t(std::size(Formats)))
      T.setObjectFormat(Formats[S.ObjectFormat]);
    if (S.Platform == 1)
      T.setOSName("darwin13");
  }
  return {T, Features.getString(), Resolved};
}

trelk_TargetMachine *createTargetMachine(const TargetMachineSettings &S) {
#define TRELK_TARGETS(LAYER)                                                   \
  LAYER(ARM) LAYER(X86) LAYER(AArch64) LAYER(WebAssembly)
#define TRELK_INFO(T) LLVMInitialize##T##TargetInfo();
#define TRELK_TARGET(T) LLVMInitialize##T##Target();
  // Runs on each call, which is harmless because LLVM accepts repeated registration. It must
  // precede lookupTarget, which searches only registered targets.
  TRELK_TARGETS(TRELK_INFO)
  TRELK_TARGETS(TRELK_TARGET)
#undef TRELK_TARGET
#undef TRELK_INFO
#undef TRELK_TARGETS

  std::optional<Reloc::Model> Relocation;
  CodeModel::Model Code = CodeModel::Small;
  // Files get position-independent code. In memory the relocation model is left to the target, and
  // the large code model is used except for the two 32-bit x86 processors, because generated code
  // may lie more than 2 GiB from what it calls. Auto counts as 64-bit here, since S.Processor is
  // still unresolved.
  if (!S.InMemory)
    Relocation = Reloc::PIC_;
  else if (S.Processor != TargetCpuX86Sse2 && S.Processor != TargetCpuX86Sse4)
    Code = CodeModel::Large;

  TargetDescription D = describeTarget(S);
  std::string Error;
  const Target *T = TargetRegistry::lookupTarget("", D.Triple, Error);
  if (!T)
    reportMissingTarget(D.Triple);

  TargetOptions Options;
  CodeGenOptLevel Level = CodeGenOptLevel::None;
  // Levels other than 2 and 3 share the unoptimised path, where FastISel favours compile time over
  // code quality.
  if (S.OptimizationLevel == 2)
    Level = CodeGenOptLevel::Default;
  else if (S.OptimizationLevel == 3)
    Level = CodeGenOptLevel::Aggressive;
  else
    Options.EnableFastISel = true;
  if (S.Platform == 17 && D.Processor == TargetCpuArmv7a)
    Options.FloatABIType = FloatABI::Hard;
  if (S.FloatMode == 2)
    Options.AllowFPOpFusion = FPOpFusion::Strict;
  else if (S.FloatMode == 3)
    Options.AllowFPOpFusion = FPOpFusion::Fast;

  auto *Record = new trelk_TargetMachine();
  Record->Platform = S.Platform;
  // The resolved processor is stored: auto for a file on platform 2 is recorded as x64_sse4.
  Record->Processor = D.Processor;
  Record->PrecisionLevel = S.PrecisionLevel;
  Record->FloatMode = S.FloatMode;
  Record->BranchProtection = S.BranchProtection;
  Record->TargetMachine = T->createTargetMachine(
      D.Triple, "", D.Features, Options, Relocation, Code, Level,
      /*JIT=*/false);
  return Record;
}

void setTripleAndDataLayout(Module &M, const trelk_TargetMachine &TM) {
  M.setTargetTriple(TM.TargetMachine->getTargetTriple());
  M.setDataLayout(TM.TargetMachine->createDataLayout());
}

void setTargetMachineForModule(Module &M, const trelk_TargetMachine &TM) {
  // The check keeps a second binding from appending a duplicate flag. The first processor
  // therefore stays recorded, while triple and data layout follow the latest machine.
  if (!M.getModuleFlag(TargetMetaName))
    M.addModuleFlag(Module::Override, TargetMetaName, uint32_t(TM.Processor));
  bool NeedsPIC = TM.Platform == 5 || TM.Platform == PlayStation5Platform ||
                  (TM.Platform == 3 && TM.Processor == TargetCpuArmv7a);
  if (NeedsPIC && !M.getModuleFlag("PIC Level"))
    M.setPICLevel(PICLevel::BigPIC);
  setTripleAndDataLayout(M, TM);
}

void trelk_ApplyFastFloatMode(Module *M, const trelk_TargetMachine *TM) {
  if (uint32_t(TM->FloatMode) < 2)
    return;
  // Mode 3 sets all the flags, mode 2 leaves them empty. copyFastMathFlags replaces an
  // instruction's flags and does not add to them, so mode 2 strips flags set while the code was
  // built.
  FastMathFlags Flags;
  if (TM->FloatMode == 3)
    Flags.setFast();
  for (Function &F : *M) {
    for (Instruction &I : instructions(F)) {
      switch (I.getOpcode()) {
      case Instruction::FAdd:
      case Instruction::FSub:
      case Instruction::FMul:
      case Instruction::FDiv:
      case Instruction::FRem:
      case Instruction::FCmp:
        break;
      case Instruction::Call:
        // A call with, say, an integer or void result cannot carry fast-math flags.
        if (I.getType()->isFPOrFPVectorTy())
          break;
        continue;
      default:
        continue;
      }
      I.copyFastMathFlags(Flags);
    }
  }
}

// Providers run first, so that a body one of them supplies also receives the float flags and the
// function attributes.
void finalizeModule(Module &M, const trelk_TargetMachine &TM) {
  // Providers may append declarations; the walk reaches them in turn.
  ArrayRef<IntrinsicProvider> Providers = getIntrinsicProviders();
  for (Function &F : M) {
    if (!F.isDeclaration())
      continue;
    // The first provider to return true ends the search. F must still be in the module afterwards,
    // because the outer loop advances from it.
    for (IntrinsicProvider Provide : Providers)
      if (Provide(F, TM, /*AtFinalize=*/true))
        break;
  }
  trelk_ApplyFastFloatMode(&M, &TM);
  for (Function &F : M) {
    if (F.isDeclaration())
      continue;
    if (TM.Platform == 1)
      F.addFnAttr("no-jump-tables", "true");
    F.addFnAttr("frame-pointer", "all");
  }
}

// The node gets no operands; its presence is the signal. A repeated call finds the existing node.
void enableContextSavePassForModule(Module &M) {
  M.getOrInsertNamedMetadata(EnableContextSaveMetaName);
}

} // namespace trelk
