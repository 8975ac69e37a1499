/*===- cpu_features.c - Host processor-feature detection --------*- C -*-===*\
|*                                                                            *|
|* Built twice: into the library, where __cpu_indicator_init runs first at    *|
|* load, and into the embedded shared image (TRELK_IMAGE), where the entry    *|
|* points take the image's "trelk." names.                                    *|
|*                                                                            *|
\*===----------------------------------------------------------------------===*/

#include "cpu_features.h"

#ifdef TRELK_IMAGE
#define TRELK_ENTRY(Name) __asm__("trelk." #Name)
#define TRELK_HIDDEN
#define TRELK_EXPORT
#define TRELK_LOCAL static
#else
#define TRELK_ENTRY(Name)
#define TRELK_HIDDEN __attribute__((visibility("hidden")))
#define TRELK_EXPORT __attribute__((visibility("default")))
#define TRELK_LOCAL
#endif

TRELK_HIDDEN struct CpuModel __cpu_model;

#define BIT(Word, N) (((Word) >> (N)) & 1u)

TRELK_LOCAL unsigned cpuDecodeVendor(unsigned VendorEbx) {
  if (VendorEbx == 0x756e6547u) /* "Genu" */
    return CpuVendorIntel;
  if (VendorEbx == 0x68747541u) /* "Auth" */
    return CpuVendorAMD;
  return CpuVendorOther;
}

struct FeatureSource {
  unsigned char Bit;      /* bit in the feature word */
  unsigned char Register; /* index into the register list below */
  unsigned char Source;   /* bit in that register */
  unsigned char State;    /* register state the feature needs */
};

enum { Leaf1Ecx, Leaf1Edx, Leaf7Ebx, Leaf7Ecx, Leaf7Edx, Ext1Ecx };
enum { NoState, AvxState, Avx512State };

static const struct FeatureSource FeatureSources[] = {
    {CpuFeatureCMOV, Leaf1Edx, 15, NoState},
    {CpuFeatureMMX, Leaf1Edx, 23, NoState},
    {CpuFeaturePOPCNT, Leaf1Ecx, 23, NoState},
    {CpuFeatureSSE, Leaf1Edx, 25, NoState},
    {CpuFeatureSSE2, Leaf1Edx, 26, NoState},
    {CpuFeatureSSE3, Leaf1Ecx, 0, NoState},
    {CpuFeatureSSSE3, Leaf1Ecx, 9, NoState},
    {CpuFeatureSSE4_1, Leaf1Ecx, 19, NoState},
    {CpuFeatureSSE4_2, Leaf1Ecx, 20, NoState},
    {CpuFeatureAVX, Leaf1Ecx, 28, AvxState},
    {CpuFeatureAVX2, Leaf7Ebx, 5, AvxState},
    {CpuFeatureSSE4A, Ext1Ecx, 6, NoState},
    {CpuFeatureFMA4, Ext1Ecx, 16, NoState},
    {CpuFeatureXOP, Ext1Ecx, 11, NoState},
    {CpuFeatureFMA, Leaf1Ecx, 12, NoState},
    {CpuFeatureF16C, Leaf1Ecx, 29, NoState},
    {CpuFeatureAVX512F, Leaf7Ebx, 16, Avx512State},
    {CpuFeatureBMI, Leaf7Ebx, 3, NoState},
    {CpuFeatureERMSB, Leaf7Ebx, 9, NoState},
    {CpuFeatureAES, Leaf1Ecx, 25, NoState},
    {CpuFeaturePCLMUL, Leaf1Ecx, 1, NoState},
    {CpuFeatureAVX512VL, Leaf7Ebx, 31, Avx512State},
    {CpuFeatureAVX512BW, Leaf7Ebx, 30, Avx512State},
    {CpuFeatureAVX512DQ, Leaf7Ebx, 17, Avx512State},
    {CpuFeatureAVX512CD, Leaf7Ebx, 28, Avx512State},
    {CpuFeatureAVX512ER, Leaf7Ebx, 27, Avx512State},
    {CpuFeatureAVX512PF, Leaf7Ebx, 26, Avx512State},
    {CpuFeatureAVX512VBMI, Leaf7Ecx, 1, Avx512State},
    {CpuFeatureAVX512IFMA, Leaf7Ebx, 21, Avx512State},
    {CpuFeatureAVX5124VNNIW, Leaf7Edx, 2, Avx512State},
    {CpuFeatureAVX5124FMAPS, Leaf7Edx, 3, Avx512State},
    {CpuFeatureAVX512VPOPCNTDQ, Leaf7Ecx, 14, Avx512State},
};

TRELK_LOCAL unsigned cpuDecodeFeatures(const struct CpuidResults *R) {
  int HasLeaf7 = R->MaxLeaf >= 7;
  int HasExt1 = R->MaxExtLeaf >= 0x80000001u;
  unsigned Registers[6] = {R->Leaf1Ecx,
                           R->Leaf1Edx,
                           HasLeaf7 ? R->Leaf7Ebx : 0,
                           HasLeaf7 ? R->Leaf7Ecx : 0,
                           HasLeaf7 ? R->Leaf7Edx : 0,
                           HasExt1 ? R->Ext1Ecx : 0};
  int XSave = BIT(R->Leaf1Ecx, 27) && BIT(R->Leaf1Ecx, 28);
  int States[3] = {1, XSave && (R->Xcr0 & 0x6) == 0x6,
                   XSave && (R->Xcr0 & 0xe6) == 0xe6};
  unsigned Features = 0;
  for (unsigned I = 0; I < sizeof(FeatureSources) / sizeof(FeatureSources[0]);
       ++I) {
    const struct FeatureSource *S = &FeatureSources[I];
    if (BIT(Registers[S->Register], S->Source) && States[S->State])
      Features |= 1u << S->Bit;
  }
  return Features;
}

TRELK_LOCAL int cpuFeatureLevel(unsigned Features) {
  static const unsigned Masks[] = {0xC7B4, 0x3B4, 0x1B4, 0xB0, 0x30, 0x10};
  for (int I = 0; I < 6; ++I)
    if ((Features & Masks[I]) == Masks[I])
      return 6 - I;
  return 0;
}

#if defined(__x86_64__) || defined(__i386__)
static void cpuid(unsigned Leaf, unsigned Regs[4]) {
  __asm__ volatile("cpuid"
                   : "=a"(Regs[0]), "=b"(Regs[1]), "=c"(Regs[2]), "=d"(Regs[3])
                   : "a"(Leaf), "c"(0));
}

static unsigned long long xgetbv0(void) {
  unsigned Low, High;
  __asm__ volatile("xgetbv" : "=a"(Low), "=d"(High) : "c"(0));
  return ((unsigned long long)High << 32) | Low;
}

TRELK_HIDDEN int __cpu_indicator_init(void) {
  if (__atomic_load_n(&__cpu_model.Vendor, __ATOMIC_ACQUIRE))
    return 0;
  struct CpuidResults R = {0};
  unsigned Regs[4];
  cpuid(0, Regs);
  R.MaxLeaf = Regs[0];
  R.VendorEbx = Regs[1];
  if (R.MaxLeaf == 0) {
    __atomic_store_n(&__cpu_model.Vendor, CpuVendorOther, __ATOMIC_RELEASE);
    return -1;
  }
  cpuid(1, Regs);
  R.Leaf1Ecx = Regs[2];
  R.Leaf1Edx = Regs[3];
  if (BIT(R.Leaf1Ecx, 27) && BIT(R.Leaf1Ecx, 28))
    R.Xcr0 = xgetbv0();
  if (R.MaxLeaf >= 7) {
    cpuid(7, Regs);
    R.Leaf7Ebx = Regs[1];
    R.Leaf7Ecx = Regs[2];
    R.Leaf7Edx = Regs[3];
  }
  cpuid(0x80000000u, Regs);
  R.MaxExtLeaf = Regs[0];
  if (R.MaxExtLeaf >= 0x80000001u) {
    cpuid(0x80000001u, Regs);
    R.Ext1Ecx = Regs[2];
  }
  __cpu_model.Features = cpuDecodeFeatures(&R);
  __atomic_store_n(&__cpu_model.Vendor, cpuDecodeVendor(R.VendorEbx),
                   __ATOMIC_RELEASE);
  return 0;
}

#ifndef TRELK_IMAGE
/* The record is filled before any other initialiser of the library runs. */
__attribute__((constructor(101))) static void detectAtLoad(void) {
  __cpu_indicator_init();
}
#endif

TRELK_EXPORT int
trelk_cpu_get_feature_x86_64(void) TRELK_ENTRY(cpu_get_feature_x86_64);
TRELK_EXPORT int trelk_cpu_get_feature_x86_64(void) {
  __cpu_indicator_init();
  return cpuFeatureLevel(__cpu_model.Features);
}

#ifdef TRELK_IMAGE
/* The 32-bit entry reads the same record; the levels are defined by
   features that 32-bit code can use as well. */
int trelk_cpu_get_feature_x86(void) TRELK_ENTRY(cpu_get_feature_x86);
int trelk_cpu_get_feature_x86(void) {
  __cpu_indicator_init();
  return cpuFeatureLevel(__cpu_model.Features);
}
#endif
#endif
