//===- cpu_features_test.cpp - Host processor-feature detection ----------===//

#include "builder/cpu_features.h"
#include "trelk.h"

#include "llvm/ADT/StringMap.h"
#include "llvm/TargetParser/Host.h"

#include <gtest/gtest.h>

// Checks processor-feature detection from two sides. Hand-made CPUID answers go through
// cpuDecodeFeatures and then cpuFeatureLevel, which needs no particular host. The record
// __cpu_model, filled from the real processor, is compared with LLVM's own detection. The decode
// rows start from avx2Processor(), apply one change and state which feature bits must be set,
// which must be clear and which level results.
extern "C" CpuModel __cpu_model;

namespace {

// The unsigned literal keeps Bit(31), used in the AVX-512 rows, well defined; N must stay below
// 32.
constexpr unsigned Bit(unsigned N) { return 1u << N; }

// CPUID answers of a processor with SSE2 to SSE4.2, POPCNT, AVX, AVX2, FMA
// and F16C, with the AVX state enabled by the operating system.
CpuidResults avx2Processor() {
  // Value initialization zeroes the registers not set below, so they report no features.
  CpuidResults R{};
  R.MaxLeaf = 0xd;
  R.VendorEbx = 0x756e6547; // "Genu"
  R.Leaf1Edx = Bit(15) | Bit(23) | Bit(25) | Bit(26);
  R.Leaf1Ecx = Bit(0) | Bit(9) | Bit(12) | Bit(19) | Bit(20) | Bit(23) |
               Bit(27) | Bit(28) | Bit(29);
  R.Leaf7Ebx = Bit(3) | Bit(5);
  R.MaxExtLeaf = 0x80000008;
  // Bits 0 to 2 say that the operating system saves x87, SSE and AVX state. The "no AVX state" row
  // clears bit 2 and must lose AVX and AVX2.
  R.Xcr0 = 0x7;
  return R;
}

// Bits named in neither Present nor Absent are not checked. In "no AVX state", FMA and F16C must
// stay set while both AVX bits are clear, and the level falls from 6 to 4.
struct DecodeRow {
  const char *Name;
  void (*Change)(CpuidResults &);
  unsigned Present, Absent;
  int Level;
};

const unsigned AvxBits = Bit(CpuFeatureAVX) | Bit(CpuFeatureAVX2);

// Rows that test a level below AVX also clear bit 28, the AVX bit, so that the lower feature
// decides the level. "no FMA" keeps AVX2 and still expects 5, so level 6 takes both.
const DecodeRow DecodeRows[] = {
    {"as reported", [](CpuidResults &) {},
     AvxBits | Bit(CpuFeatureFMA) | Bit(CpuFeatureF16C) | Bit(CpuFeatureBMI),
     Bit(CpuFeatureAVX512F), 6},
    {"no AVX state", [](CpuidResults &R) { R.Xcr0 = 0x3; },
     Bit(CpuFeatureFMA) | Bit(CpuFeatureF16C), AvxBits, 4},
    {"no OSXSAVE", [](CpuidResults &R) { R.Leaf1Ecx &= ~Bit(27); },
     Bit(CpuFeatureFMA), AvxBits, 4},
    {"no POPCNT", [](CpuidResults &R) { R.Leaf1Ecx &= ~Bit(23) & ~Bit(28); },
     Bit(CpuFeatureSSE4_2), Bit(CpuFeaturePOPCNT), 3},
    {"no SSE4.1", [](CpuidResults &R) { R.Leaf1Ecx &= ~Bit(19) & ~Bit(28); },
     Bit(CpuFeatureSSSE3), Bit(CpuFeatureSSE4_1), 2},
    {"only SSE2", [](CpuidResults &R) { R.Leaf1Ecx = 0; }, Bit(CpuFeatureSSE2),
     Bit(CpuFeatureSSE3), 1},
    {"nothing", [](CpuidResults &R) { R = CpuidResults{}; }, 0, ~0u, 0},
    {"maximum leaf 6", [](CpuidResults &R) { R.MaxLeaf = 6; },
     Bit(CpuFeatureAVX), Bit(CpuFeatureAVX2) | Bit(CpuFeatureBMI), 5},
    {"no FMA", [](CpuidResults &R) { R.Leaf1Ecx &= ~Bit(12); },
     AvxBits, Bit(CpuFeatureFMA), 5},
    {"AVX-512 state",
     [](CpuidResults &R) {
       // 0xe7 adds bits 5 to 7, the AVX-512 register state, to the 0x7 of the base answers. The
       // next row sets the same leaf 7 EBX bits without it and must report neither feature.
       R.Xcr0 = 0xe7;
       R.Leaf7Ebx |= Bit(16) | Bit(31);
       R.Leaf7Ecx |= Bit(1);
     },
     Bit(CpuFeatureAVX512F) | Bit(CpuFeatureAVX512VL) |
         Bit(CpuFeatureAVX512VBMI),
     0, 6},
    {"AVX-512 without its state",
     [](CpuidResults &R) { R.Leaf7Ebx |= Bit(16) | Bit(31); }, AvxBits,
     Bit(CpuFeatureAVX512F) | Bit(CpuFeatureAVX512VL), 6},
    {"extended leaf",
     [](CpuidResults &R) {
       // This is the smallest maximum at which leaf 0x80000001 counts. The next row lowers it by
       // one with the same ECX bits, which must then be ignored.
       R.MaxExtLeaf = 0x80000001;
       R.Ext1Ecx = Bit(6) | Bit(11) | Bit(16);
     },
     Bit(CpuFeatureSSE4A) | Bit(CpuFeatureXOP) | Bit(CpuFeatureFMA4), 0, 6},
    {"no extended leaf",
     [](CpuidResults &R) {
       R.MaxExtLeaf = 0x80000000;
       R.Ext1Ecx = Bit(6) | Bit(11) | Bit(16);
     },
     0, Bit(CpuFeatureSSE4A) | Bit(CpuFeatureXOP) | Bit(CpuFeatureFMA4), 6},
};

TEST(CpuFeatures, DecodeTable) {
  for (const DecodeRow &Row : DecodeRows) {
    SCOPED_TRACE(Row.Name);
    // A fresh copy for each row keeps one change from leaking into the next.
    CpuidResults R = avx2Processor();
    Row.Change(R);
    unsigned Features = cpuDecodeFeatures(&R);
    EXPECT_EQ(Features & Row.Present, Row.Present);
    EXPECT_EQ(Features & Row.Absent, 0u);
    EXPECT_EQ(cpuFeatureLevel(Features), Row.Level);
  }
}

TEST(CpuFeatures, Vendors) {
  EXPECT_EQ(cpuDecodeVendor(0x756e6547), unsigned(CpuVendorIntel));
  // The first letter sits in the lowest byte: 0x41, 0x75, 0x74, 0x68 read "Auth".
  EXPECT_EQ(cpuDecodeVendor(0x68747541), unsigned(CpuVendorAMD));
  EXPECT_EQ(cpuDecodeVendor(0x6f677948), unsigned(CpuVendorOther)); // "Hygo"
  EXPECT_EQ(cpuDecodeVendor(0), unsigned(CpuVendorOther));
}

// The record filled at load agrees with what LLVM reads from this host.
TEST(CpuFeatures, HostAgreesWithLLVM) {
  // An unknown vendor marks a record that was not filled, which would make the comparisons below
  // meaningless.
  ASSERT_NE(__cpu_model.Vendor, unsigned(CpuVendorUnknown));
  llvm::StringMap<bool> Host = llvm::sys::getHostCPUFeatures();
  const std::pair<const char *, unsigned> Names[] = {
      {"cmov", CpuFeatureCMOV},       {"popcnt", CpuFeaturePOPCNT},
      {"sse", CpuFeatureSSE},         {"sse2", CpuFeatureSSE2},
      {"sse3", CpuFeatureSSE3},       {"ssse3", CpuFeatureSSSE3},
      {"sse4.1", CpuFeatureSSE4_1},   {"sse4.2", CpuFeatureSSE4_2},
      {"avx", CpuFeatureAVX},         {"avx2", CpuFeatureAVX2},
      {"sse4a", CpuFeatureSSE4A},     {"fma4", CpuFeatureFMA4},
      {"xop", CpuFeatureXOP},         {"fma", CpuFeatureFMA},
      {"f16c", CpuFeatureF16C},       {"avx512f", CpuFeatureAVX512F},
      {"bmi", CpuFeatureBMI},         {"ermsb", CpuFeatureERMSB},
      {"aes", CpuFeatureAES},         {"pclmul", CpuFeaturePCLMUL},
      {"avx512vl", CpuFeatureAVX512VL}, {"avx512bw", CpuFeatureAVX512BW},
      {"avx512dq", CpuFeatureAVX512DQ}, {"avx512cd", CpuFeatureAVX512CD},
      {"avx512vbmi", CpuFeatureAVX512VBMI},
      {"avx512ifma", CpuFeatureAVX512IFMA},
      {"avx512vpopcntdq", CpuFeatureAVX512VPOPCNTDQ},
  };
  for (auto [Name, Feature] : Names) {
    auto It = Host.find(Name);
    // A name that LLVM does not report on this host is skipped, not taken as absent.
    if (It == Host.end())
      continue;
    // Both directions count: a bit set where LLVM says false fails just like a missing one.
    EXPECT_EQ(bool(__cpu_model.Features & Bit(Feature)), It->second) << Name;
  }
  EXPECT_EQ(trelk_cpu_get_feature_x86_64(),
            cpuFeatureLevel(__cpu_model.Features));
  EXPECT_GE(trelk_cpu_get_feature_x86_64(), 1); // every x86-64 has SSE2
}

} // namespace
