/*===- cpu_features.h - Host processor-feature detection ---------*- C -*-===*\
|*                                                                            *|
|* The process-wide CPU-feature record and its decoding. The same source is  *|
|* compiled into the library and into the embedded shared image.              *|
|*                                                                            *|
\*===----------------------------------------------------------------------===*/

#ifndef TRELK_BUILDER_CPU_FEATURES_H
#define TRELK_BUILDER_CPU_FEATURES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor word of the record. */
enum {
  CpuVendorUnknown = 0, /* not yet detected */
  CpuVendorIntel = 1,
  CpuVendorAMD = 2,
  CpuVendorOther = 3
};

/* Feature bits of the record. */
enum {
  CpuFeatureCMOV = 0,
  CpuFeatureMMX,
  CpuFeaturePOPCNT,
  CpuFeatureSSE,
  CpuFeatureSSE2,
  CpuFeatureSSE3,
  CpuFeatureSSSE3,
  CpuFeatureSSE4_1,
  CpuFeatureSSE4_2,
  CpuFeatureAVX,
  CpuFeatureAVX2,
  CpuFeatureSSE4A,
  CpuFeatureFMA4,
  CpuFeatureXOP,
  CpuFeatureFMA,
  CpuFeatureF16C,
  CpuFeatureAVX512F,
  CpuFeatureBMI,
  CpuFeatureERMSB,
  CpuFeatureAES,
  CpuFeaturePCLMUL,
  CpuFeatureAVX512VL,
  CpuFeatureAVX512BW,
  CpuFeatureAVX512DQ,
  CpuFeatureAVX512CD,
  CpuFeatureAVX512ER,
  CpuFeatureAVX512PF,
  CpuFeatureAVX512VBMI,
  CpuFeatureAVX512IFMA,
  CpuFeatureAVX5124VNNIW,
  CpuFeatureAVX5124FMAPS,
  CpuFeatureAVX512VPOPCNTDQ
};

struct CpuModel {
  unsigned Vendor;
  unsigned Features;
};

/* What CPUID and XGETBV answered. Leaves that were not read hold zero and
   are not looked at: leaf 7 needs MaxLeaf >= 7, leaf 0x80000001 needs
   MaxExtLeaf >= 0x80000001, XCR0 needs leaf 1 ECX bits 27 and 28. */
struct CpuidResults {
  unsigned MaxLeaf, VendorEbx;
  unsigned Leaf1Ecx, Leaf1Edx;
  unsigned Leaf7Ebx, Leaf7Ecx, Leaf7Edx;
  unsigned MaxExtLeaf, Ext1Ecx;
  unsigned long long Xcr0;
};

/* In the embedded image these are local to the routines that use them. */
#ifndef TRELK_IMAGE
unsigned cpuDecodeVendor(unsigned VendorEbx);
unsigned cpuDecodeFeatures(const struct CpuidResults *R);
/* The x86-64 feature level 0 to 6 of a feature word. */
int cpuFeatureLevel(unsigned Features);
#endif

#ifdef __cplusplus
}
#endif

#endif
