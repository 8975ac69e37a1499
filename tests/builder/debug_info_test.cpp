//===- debug_info_test.cpp - Debug information of modules and functions ---===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "builder/debug_functions.h"
#include "builder/debug_module.h"
#include "support/fixtures.h"
#include "support/jit.h"

#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/DebugProgramInstruction.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// Forty hex digits, the length of a SHA-1 digest. The middle sixteen use upper-case letters, so
// the checksum test also shows that both cases are accepted and that the text is kept as it was
// passed.
const char *const Sha1 = "0123456789abcdef0123456789ABCDEF01234567";
const char *const Sha256 =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Each test starts with a context and a host-target module but no debug module. A test that uses
// builtin() or subprogram() has to call create() first, with the flags it wants to exercise,
// because both helpers pass DM on.
class DebugInfoTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    MRef = trelk_BeginModule(Context, "debug");
    M = trelk::unwrap(MRef);
    test::useHostTarget(*M);
  }
  // The debug module goes before the context that holds its module. Tests that build their own
  // debug modules never call create(), so DM may still be null here.
  void TearDown() override {
    trelk_DestroyDebugModule(DM);
    trelk_DestroyContext(Context);
  }

  // Call this at most once per test. A second call would overwrite DM, and TearDown would then
  // destroy just the later debug module.
  TrelkDebugModuleRef create(uint32_t Flags) {
    DM = trelk_CreateDebugModule(MRef, Flags, "Program.cs", "/src", "9.1");
    return DM;
  }
  DICompileUnit *unit() { return trelk::unwrap(DM)->getCompileUnit(); }
  // Tests pass the same kind number here and to type() when a debug type has to describe an IR
  // type; 11, for example, is the 32-bit int on both sides.
  TrelkMetadataRef builtin(int32_t Kind) {
    return trelk_GetDebugBuiltinType(DM, Kind);
  }
  TrelkTypeRef type(int32_t Kind) {
    return trelk_GetBuiltinType(Context, Kind);
  }
  // The cast requires a non-null node of class T. Where a null handle is the expected result,
  // tests compare the raw handle with nullptr instead.
  template <typename T> static T *md(TrelkMetadataRef P) {
    return cast<T>(trelk::unwrap(P));
  }

  // A function int(int, float) named Symbol with a subprogram named Name.
  TrelkValueRef declare(const char *Symbol, std::vector<int32_t> Params) {
    // The return type is kind 11 whatever Params holds, which is why subprogram() also describes a
    // return type of kind 11.
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(MRef, type(11), 0, Symbol);
    // There are four names, so Params may hold at most four kinds; a fifth would index past the
    // array.
    const char *Names[] = {"a", "b", "c", "d"};
    for (size_t I = 0; I < Params.size(); ++I)
      trelk_AddFunctionParameter(D, type(Params[I]), Names[I], false, 0, 0);
    return trelk_EndFunction(D);
  }
  TrelkMetadataRef subprogram(const char *Name, std::vector<int32_t> Params,
                              TrelkMetadataRef File) {
    // Name serves as both the source name and the linkage name. The null owner and the index -1
    // make this a free function without an object parameter. Its parameter kinds should match
    // those given to declare() for the same function.
    TrelkDebugFunctionBuilderRef FB =
        trelk_BeginDebugFunction(DM, Name, Name, builtin(11), nullptr, -1);
    for (int32_t Kind : Params)
      trelk_AddDebugFunctionParameter(FB, builtin(Kind), "p");
    return trelk_EndDebugFunction(FB, File, 3);
  }

  // An empty result means that the module passed; otherwise the text holds the verifier's
  // messages.
  std::string verifyText() {
    std::string Text;
    raw_string_ostream OS(Text);
    bool BrokenDebugInfo = false;
    // When verifyModule is given the third argument, it reports broken debug info through that
    // flag and not through its return value. Both have to be tested, or bad metadata would pass
    // unnoticed.
    if (verifyModule(*M, &OS, &BrokenDebugInfo) || BrokenDebugInfo)
      OS << "(broken)";
    return Text;
  }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef MRef = nullptr;
  Module *M = nullptr;
  TrelkDebugModuleRef DM = nullptr;
};

//===-- Compile unit and module flags ------------------------------------===//

TEST_F(DebugInfoTest, FlagsChooseEmissionKindCodeViewIdentAndOptimised) {
  struct Row {
    uint32_t Flags;
    DICompileUnit::DebugEmissionKind Kind;
    bool CodeView;
    bool Ident;
    bool Optimized;
  };
  // Bit 8 asks for line tables and wins over bit 2: 10 is 8 + 2 and still gives LineTablesOnly.
  // Bit 2 in turn keeps the CodeView flag out, so 8 has it and 10 does not. Bit 4 affects nothing
  // but the optimised mark, as 0 against 4 and 8 against 12 show.
  const Row Rows[] = {
      {0, DICompileUnit::NoDebug, false, false, false},
      {4, DICompileUnit::NoDebug, false, false, true},
      {8, DICompileUnit::LineTablesOnly, true, true, false},
      {10, DICompileUnit::LineTablesOnly, false, true, false},
      {12, DICompileUnit::LineTablesOnly, true, true, true},
      {2, DICompileUnit::FullDebug, false, true, false},
      {0x20, DICompileUnit::FullDebug, true, true, false},
  };
  // The 9.1 at the end is the last argument of trelk_CreateDebugModule, so this string must change
  // together with the calls that pass it.
  const std::string Producer = "Trelk 0.0.108.0 (Frontend Version : 9.1)";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Flags);
    // Module flags and named metadata stay in a module once written, so each row needs a fresh
    // one; otherwise the CodeView flag of one row would show up in the next.
    TrelkModuleRef Other = trelk_BeginModule(Context, "flags");
    Module &N = *trelk::unwrap(Other);
    TrelkDebugModuleRef D =
        trelk_CreateDebugModule(Other, R.Flags, "Program.cs", "/src", "9.1");
    DICompileUnit *CU = trelk::unwrap(D)->getCompileUnit();
    EXPECT_EQ(CU->getEmissionKind(), R.Kind);
    EXPECT_EQ(CU->isOptimized(), R.Optimized);
    EXPECT_EQ(CU->getProducer(), Producer);
    EXPECT_EQ(CU->getSourceLanguage().getName(), dwarf::DW_LANG_C);
    EXPECT_EQ(CU->getFile()->getFilename(), "Program.cs");
    EXPECT_EQ(CU->getFile()->getDirectory(), "/src");
    // getModuleFlag returns null for a flag that is absent, and extract_or_null passes that null
    // through. The version flag is expected in every row, even those with NoDebug.
    auto *Version = mdconst::extract_or_null<ConstantInt>(
        N.getModuleFlag("Debug Info Version"));
    ASSERT_NE(Version, nullptr);
    EXPECT_EQ(Version->getZExtValue(), 3u);
    auto *CodeView =
        mdconst::extract_or_null<ConstantInt>(N.getModuleFlag("CodeView"));
    EXPECT_EQ(CodeView != nullptr, R.CodeView);
    if (CodeView) {
      EXPECT_EQ(CodeView->getZExtValue(), 1u);
    }
    NamedMDNode *Ident = N.getNamedMetadata("llvm.ident");
    // Presence is asserted, not just expected, because the block below reads the operand. The two
    // NoDebug rows, 0 and 4, must have no ident at all.
    ASSERT_EQ(Ident != nullptr, R.Ident);
    if (Ident) {
      ASSERT_EQ(Ident->getNumOperands(), 1u);
      EXPECT_EQ(
          cast<MDString>(Ident->getOperand(0)->getOperand(0))->getString(),
          Producer);
    }
    // The compile unit is listed even when the emission kind is NoDebug, and exactly once.
    ASSERT_NE(N.getNamedMetadata("llvm.dbg.cu"), nullptr);
    EXPECT_EQ(N.getNamedMetadata("llvm.dbg.cu")->getNumOperands(), 1u);
    // Finalising completes the metadata, so it comes before the verification, and the debug module
    // is released before the module it describes.
    trelk_FinalizeDebugModule(D, 1);
    trelk_DestroyDebugModule(D);
    EXPECT_EQ(test::verify(N), "");
    trelk_DestroyModule(Other);
  }
}

// Values that a module already carries win over those the debug module would write.
TEST_F(DebugInfoTest, ExistingDebugInfoVersionAndCodeViewFlagsAreKept) {
  // 2 and 7 differ from the 3 and 1 that a new module receives, so an overwritten flag could not
  // go unnoticed.
  M->addModuleFlag(Module::Warning, "Debug Info Version", 2);
  M->addModuleFlag(Module::Warning, "CodeView", 7);
  // Flags of 8 are chosen because they make the debug module want both the version flag and the
  // CodeView flag.
  create(8);
  EXPECT_EQ(
      mdconst::extract<ConstantInt>(M->getModuleFlag("Debug Info Version"))
          ->getZExtValue(),
      2u);
  EXPECT_EQ(mdconst::extract<ConstantInt>(M->getModuleFlag("CodeView"))
                ->getZExtValue(),
            7u);
  // The count catches a flag appended under the same name, which the lookups above would miss
  // because getModuleFlag returns the first match.
  EXPECT_EQ(M->getModuleFlagsMetadata()->getNumOperands(), 2u);
}

// A checksum that does not fit its kind is dropped and the file is still created, so bad input
// costs the checksum and not the file node.
TEST_F(DebugInfoTest, ChecksumsByMeaningAndOnlyWhenTheyFit) {
  create(2);
  struct Row {
    const char *Text;
    int32_t Kind;
    std::optional<DIFile::ChecksumKind> Expected;
  };
  // Kind 1 takes 40 hex digits; kinds 2, 3 and -1 take 64; kind 0 takes none. The rows without a
  // result fail for one reason each: a null text, a length belonging to the other kind, a text
  // that is too short, or, in the last row, the right length of 40 with a leading g that is no hex
  // digit.
  const Row Rows[] = {
      {Sha1, 1, DIFile::CSK_SHA1},
      {Sha256, 2, DIFile::CSK_SHA256},
      {Sha256, 3, DIFile::CSK_SHA256},
      {Sha256, -1, DIFile::CSK_SHA256},
      {Sha1, 0, std::nullopt},
      {nullptr, 1, std::nullopt},
      {Sha256, 1, std::nullopt},
      {Sha1, 2, std::nullopt},
      {"0123", 1, std::nullopt},
      {"g123456789abcdef0123456789abcdef01234567", 1, std::nullopt},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Text ? R.Text : "null") + " kind " +
                 std::to_string(R.Kind));
    DIFile *F = md<DIFile>(
        trelk_CreateDebugFile(DM, "File.cs", "/src", R.Text, R.Kind));
    EXPECT_EQ(F->getFilename(), "File.cs");
    EXPECT_FALSE(F->getSource());
    auto Checksum = F->getChecksum();
    // Asserted because the comparison below dereferences R.Expected, which is empty in the rows
    // that drop the checksum.
    ASSERT_EQ(Checksum.has_value(), R.Expected.has_value());
    if (Checksum) {
      EXPECT_EQ(Checksum->Kind, *R.Expected);
      // The digits are stored verbatim, with no change of case.
      EXPECT_EQ(Checksum->Value, R.Text);
    }
    // The verifier checks every file reachable from named metadata.
    M->getOrInsertNamedMetadata("test.files")->addOperand(F);
  }
  trelk_FinalizeDebugModule(DM, 1);
  EXPECT_EQ(verifyText(), "");
}

//===-- Names -------------------------------------------------------------===//

TEST(DebugNamesTest, NamespacesGenericAritiesAndClosureMarkers) {
  // Fixed is the result of DebugMetadata_FixNamespace and Filtered that of
  // DebugMetadata_FilterTypeNames. They differ only in rows that contain the closure marker.
  struct Row {
    const char *Name;
    const char *Fixed;
    const char *Filtered;
  };
  // Both functions turn each dot and slash into a double colon and drop a backquote together with
  // the digits after it: in the fourth row `12 and `3 vanish and the x survives. A backquote
  // without digits goes too. The filter also removes every closure marker, so the row with two of
  // them shrinks to the final 1.
  const Row Rows[] = {
      {"System.Collections.List`1", "System::Collections::List",
       "System::Collections::List"},
      {"Outer/<>c__DisplayClass_0.Inner`2", "Outer::<>c__DisplayClass_0::Inner",
       "Outer::0::Inner"},
      {"A/B.C", "A::B::C", "A::B::C"},
      {"Map`12`3x", "Mapx", "Mapx"},
      {"Tick`", "Tick", "Tick"},
      {"..", "::::", "::::"},
      {"<>c__DisplayClass_<>c__DisplayClass_1",
       "<>c__DisplayClass_<>c__DisplayClass_1", "1"},
      {"", "", ""},
  };
  for (const Row &R : Rows) {
    EXPECT_EQ(DebugMetadata_FixNamespace(R.Name), R.Fixed) << R.Name;
    EXPECT_EQ(DebugMetadata_FilterTypeNames(R.Name), R.Filtered) << R.Name;
  }
}

//===-- Types -------------------------------------------------------------===//

TEST_F(DebugInfoTest, BuiltinKindsHaveTheirManagedNamesSizesAndEncodings) {
  create(2);
  struct Row {
    int32_t Kind;
    const char *Name;
    uint64_t Bits;
    unsigned Encoding;
  };
  // Four kinds share the name bool and differ in size alone, from 1 to 32 bits, so a name does not
  // identify a kind. Kinds 15 and 17 are missing because they are not basic types: 15 has no debug
  // type and 17 is a pointer, both checked below.
  const Row Rows[] = {
      {1, "bool", 1, dwarf::DW_ATE_boolean},
      {2, "bool", 8, dwarf::DW_ATE_boolean},
      {3, "bool", 16, dwarf::DW_ATE_boolean},
      {4, "bool", 32, dwarf::DW_ATE_boolean},
      {5, "byte", 8, dwarf::DW_ATE_unsigned},
      {6, "ushort", 16, dwarf::DW_ATE_unsigned},
      {7, "uint", 32, dwarf::DW_ATE_unsigned},
      {8, "ulong", 64, dwarf::DW_ATE_unsigned},
      {9, "sbyte", 8, dwarf::DW_ATE_signed},
      {10, "short", 16, dwarf::DW_ATE_signed},
      {11, "int", 32, dwarf::DW_ATE_signed},
      {12, "long", 64, dwarf::DW_ATE_signed},
      {13, "float", 32, dwarf::DW_ATE_float},
      {14, "double", 64, dwarf::DW_ATE_float},
      {16, "half", 16, dwarf::DW_ATE_float},
      {18, "UInt128", 128, dwarf::DW_ATE_unsigned},
  };
  for (const Row &R : Rows) {
    auto *T = md<DIBasicType>(builtin(R.Kind));
    EXPECT_EQ(T->getName(), R.Name) << R.Kind;
    EXPECT_EQ(T->getSizeInBits(), R.Bits) << R.Kind;
    EXPECT_EQ(T->getEncoding(), R.Encoding) << R.Kind;
    EXPECT_EQ(T->getFlags(), DINode::FlagZero) << R.Kind;
  }
  // Kinds with no debug type give a null handle, on both sides of the range and in the gaps within
  // it. The raw handle is compared because md() cannot take null.
  for (int32_t Kind : {-1, 0, 15, 19, 1000})
    EXPECT_EQ(builtin(Kind), nullptr) << Kind;

  // Kind 17 is described as an unnamed pointer to byte. Its 64 bits come from the data layout that
  // SetUp gave the module, so this expectation needs a host with 64-bit pointers.
  auto *Pointer = md<DIDerivedType>(builtin(17));
  EXPECT_EQ(Pointer->getTag(), dwarf::DW_TAG_pointer_type);
  EXPECT_EQ(Pointer->getName(), "");
  EXPECT_EQ(Pointer->getSizeInBits(), 64u);
  EXPECT_EQ(Pointer->getAlignInBits(), 0u);
  auto *Byte = cast<DIBasicType>(Pointer->getBaseType());
  EXPECT_EQ(Byte->getName(), "byte");
  EXPECT_EQ(Byte->getSizeInBits(), 8u);
  EXPECT_EQ(Byte->getEncoding(), dwarf::DW_ATE_unsigned);
}

TEST_F(DebugInfoTest, PointerSizeFollowsTheDataLayout) {
  // This replaces the host layout from SetUp before the debug module exists. Both the builtin
  // pointer and a pointer built on request must then report 32 bits.
  M->setDataLayout("e-p:32:32");
  create(2);
  EXPECT_EQ(md<DIDerivedType>(builtin(17))->getSizeInBits(), 32u);
  EXPECT_EQ(md<DIDerivedType>(trelk_NewDebugPointerType(DM, builtin(12)))
                ->getSizeInBits(),
            32u);
}

TEST_F(DebugInfoTest, PointersVectorsArraysAndPairs) {
  create(2);
  auto *Pointer = md<DIDerivedType>(trelk_NewDebugPointerType(DM, builtin(11)));
  EXPECT_EQ(Pointer->getTag(), dwarf::DW_TAG_pointer_type);
  // Comparing addresses works because basic types are uniqued in the context: asking for kind 11
  // again yields the same node.
  EXPECT_EQ(Pointer->getBaseType(), md<DIType>(builtin(11)));
  EXPECT_EQ(Pointer->getSizeInBits(), 64u);

  struct Row {
    bool Vector;
    int32_t Kind;
    uint32_t Count;
    uint64_t Bits;
  };
  // Bits is the count times the element size: 10 ints of 32 bits make 320, 3 doubles make 192, and
  // 16 signed bytes make 128. The last row shows that a count of zero is accepted and gives a size
  // of zero.
  const Row Rows[] = {{false, 11, 10, 320},
                      {false, 14, 3, 192},
                      {true, 13, 4, 128},
                      {true, 9, 16, 128},
                      {false, 5, 0, 0}};
  for (const Row &R : Rows) {
    TrelkMetadataRef Ref =
        R.Vector ? trelk_NewDebugVectorType(DM, builtin(R.Kind), R.Count)
                 : trelk_NewDebugArrayType(DM, builtin(R.Kind), R.Count);
    auto *T = md<DICompositeType>(Ref);
    SCOPED_TRACE(R.Bits);
    // Arrays and vectors share this tag, so the vector flag is what tells them apart.
    EXPECT_EQ(T->getTag(), dwarf::DW_TAG_array_type);
    EXPECT_EQ(T->isVector(), R.Vector);
    EXPECT_EQ(T->getSizeInBits(), R.Bits);
    EXPECT_EQ(T->getBaseType(), md<DIType>(builtin(R.Kind)));
    ASSERT_EQ(T->getElements().size(), 1u);
    // The single subrange holds the count as a constant. For the empty array that must be a real
    // 0, since DWARF metadata uses -1 for an unknown count.
    auto *Range = cast<DISubrange>(T->getElements()[0]);
    EXPECT_EQ(cast<ConstantInt *>(Range->getCount())->getSExtValue(),
              int64_t(R.Count));
  }

  auto *Pair = md<DICompositeType>(
      trelk_CreateDebugPairType(DM, builtin(11), builtin(13)));
  EXPECT_EQ(Pair->getTag(), dwarf::DW_TAG_structure_type);
  // The name is put together from the names of the two member types, which also become the member
  // names.
  EXPECT_EQ(Pair->getName(), "trelk::pair_int_float");
  EXPECT_EQ(Pair->getSizeInBits(), 64u);
  EXPECT_EQ(Pair->getAlignInBits(), 1u);
  EXPECT_EQ(Pair->getFlags(), DINode::FlagPublic);
  ASSERT_EQ(Pair->getElements().size(), 2u);
  auto *First = cast<DIDerivedType>(Pair->getElements()[0]);
  auto *Second = cast<DIDerivedType>(Pair->getElements()[1]);
  EXPECT_EQ(First->getName(), "int");
  EXPECT_EQ(First->getOffsetInBits(), 0u);
  EXPECT_EQ(First->getAlignInBits(), 1u);
  EXPECT_EQ(Second->getName(), "float");
  // The second member starts right where the 32-bit int ends.
  EXPECT_EQ(Second->getOffsetInBits(), 32u);
  EXPECT_EQ(Second->getBaseType(), md<DIType>(builtin(13)));

  // Packed: a byte and a long take 72 bits, the long at bit 8, as the IR
  // pair lays them out.
  auto *Packed = md<DICompositeType>(
      trelk_CreateDebugPairType(DM, builtin(5), builtin(12)));
  // 8 + 64 = 72. With natural alignment the long would start at bit 64 and the pair would take 128
  // bits.
  EXPECT_EQ(Packed->getSizeInBits(), 72u);
  // The expected offset is read from the IR pair type itself, so the debug description and the
  // memory layout cannot drift apart without failing here.
  EXPECT_EQ(cast<DIDerivedType>(Packed->getElements()[1])->getOffsetInBits(),
            M->getDataLayout()
                .getStructLayout(cast<StructType>(
                    trelk::unwrap(trelk_CreatePairType(type(5), type(12)))))
                ->getElementOffsetInBits(1));
}

// Builds struct Node { byte tag; int value; Node* next; } in module Ref, whose
// debug module is D, and returns the pointer type made while Node was only
// declared.
struct NodeTypes {
  // The finished definition that trelk_EndDebugStructBody returns, not the declaration it
  // replaced.
  DICompositeType *Struct;
  DIDerivedType *Pointer;
};
// Node refers to itself, so the pointer has to exist before the body does. The IR structure gets
// its body first, because the debug body takes sizes and offsets from it.
NodeTypes buildNode(TrelkContextRef Context, TrelkModuleRef Ref,
                    TrelkDebugModuleRef D) {
  TrelkTypeRef Node = trelk_CreateStruct(Ref, "Node", 0);
  TrelkStructBodyBuilderRef SB = trelk_BeginStructBody(Ref, Node, 0);
  trelk_AddStructMember(SB, trelk_GetBuiltinType(Context, 5), "tag", 0);
  trelk_AddStructMember(SB, trelk_GetBuiltinType(Context, 11), "value", 0);
  trelk_AddStructMember(SB, trelk_NewPointerType(Node), "next", 0);
  trelk_EndStructBody(SB, false);

  TrelkMetadataRef Forward = trelk_CreateDebugStruct(D, "App.Node");
  TrelkMetadataRef Pointer = trelk_NewDebugPointerType(D, Forward);
  // The IR type supplies the layout and the declaration supplies the name. Members must be added
  // in the order of the IR members, since each call passes just a type and a name, with no offset.
  TrelkDebugStructBodyBuilderRef B =
      trelk_BeginDebugStructBody(D, Node, Forward, 0);
  trelk_AddDebugStructMember(B, trelk_GetDebugBuiltinType(D, 5), "tag");
  trelk_AddDebugStructMember(B, trelk_GetDebugBuiltinType(D, 11), "value");
  trelk_AddDebugStructMember(B, Pointer, "next");
  // The returned node takes the place of Forward, and Pointer is redirected to it. Forward is not
  // used after this call.
  TrelkMetadataRef Struct = trelk_EndDebugStructBody(B);
  return {cast<DICompositeType>(trelk::unwrap(Struct)),
          cast<DIDerivedType>(trelk::unwrap(Pointer))};
}

TEST_F(DebugInfoTest, StructuresTakeTheIRLayoutAndReplaceTheirDeclaration) {
  create(2);
  // A declaration is a temporary node until its body is ended, and its name goes through the same
  // rewriting as the namespaces: dots and the slash become double colons and the arity is dropped.
  auto *Forward = md<DICompositeType>(trelk_CreateDebugStruct(DM, "A.B/C`1"));
  EXPECT_TRUE(Forward->isTemporary());
  EXPECT_EQ(Forward->getName(), "A::B::C");
  EXPECT_TRUE(Forward->isForwardDecl());
  EXPECT_EQ(
      md<DICompositeType>(trelk_CreateDebugStruct(DM, nullptr))->getName(), "");

  // The bool of kind 2 takes one byte and the int needs four-byte alignment, so the IR layout puts
  // b at bit 32 and the whole structure takes 64 bits. The debug structure below must report those
  // numbers.
  TrelkTypeRef IR = trelk_CreateStruct(MRef, "Small", 0);
  TrelkStructBodyBuilderRef SB = trelk_BeginStructBody(MRef, IR, 0);
  trelk_AddStructMember(SB, type(2), "a", 0);
  trelk_AddStructMember(SB, type(11), "b", 0);
  trelk_EndStructBody(SB, false);
  TrelkMetadataRef Small = trelk_CreateDebugStruct(DM, "Small");
  TrelkDebugStructBodyBuilderRef B =
      trelk_BeginDebugStructBody(DM, IR, Small, 0);
  trelk_AddDebugStructMember(B, builtin(2), "a");
  trelk_AddDebugStructMember(B, builtin(11), "b");
  auto *S = md<DICompositeType>(trelk_EndDebugStructBody(B));
  EXPECT_TRUE(S->isDistinct());
  EXPECT_FALSE(S->isForwardDecl());
  EXPECT_EQ(S->getName(), "Small");
  EXPECT_EQ(S->getSizeInBits(), 64u);
  EXPECT_EQ(S->getAlignInBits(), 32u);
  EXPECT_EQ(S->getFlags(), DINode::FlagPublic);
  EXPECT_EQ(S->getFile(), unit()->getFile());
  ASSERT_EQ(S->getElements().size(), 2u);
  uint64_t Offsets[] = {0, 32};
  const char *Names[] = {"a", "b"};
  for (unsigned I = 0; I < 2; ++I) {
    auto *Member = cast<DIDerivedType>(S->getElements()[I]);
    EXPECT_EQ(Member->getTag(), dwarf::DW_TAG_member);
    EXPECT_EQ(Member->getName(), Names[I]);
    EXPECT_EQ(Member->getOffsetInBits(), Offsets[I]);
    // Members state an alignment of 8 bits whatever their type, while the structure itself reports
    // the 32 bits of its IR layout.
    EXPECT_EQ(Member->getAlignInBits(), 8u);
  }

  NodeTypes Node = buildNode(Context, MRef, DM);
  EXPECT_EQ(Node.Struct->getName(), "App::Node");
  // The pointer was made on the declaration; that it now leads to the definition shows that uses
  // of the declaration were replaced.
  EXPECT_EQ(Node.Pointer->getBaseType(), Node.Struct);
  // The byte lies at bit 0, the int at 32 and the pointer at 64, which gives 128 bits with 64-bit
  // pointers.
  EXPECT_EQ(Node.Struct->getSizeInBits(), 128u);
  EXPECT_EQ(
      cast<DIDerivedType>(Node.Struct->getElements()[2])->getOffsetInBits(),
      64u);
  EXPECT_EQ(cast<DIDerivedType>(Node.Struct->getElements()[2])->getBaseType(),
            Node.Pointer);

  // A null builder is tolerated: ending it returns null and adding a member to it does nothing.
  EXPECT_EQ(trelk_EndDebugStructBody(nullptr), nullptr);
  trelk_AddDebugStructMember(nullptr, builtin(11), "x");
  // Two declarations made at the top of this test never received a body. Finalising with 1 is what
  // lets the module verify in spite of them.
  trelk_FinalizeDebugModule(DM, 1);
  EXPECT_EQ(verifyText(), "");
}

// The same types described in two modules of one context stay apart: the
// handles of the first module's nodes stay valid.
TEST_F(DebugInfoTest, SameStructureInTwoModulesOfOneContext) {
  create(2);
  NodeTypes First = buildNode(Context, MRef, DM);
  TrelkModuleRef Other = trelk_BeginModule(Context, "other");
  test::useHostTarget(*trelk::unwrap(Other));
  TrelkDebugModuleRef D =
      trelk_CreateDebugModule(Other, 2, "Program.cs", "/src", "9.1");
  NodeTypes Second = buildNode(Context, Other, D);
  // Metadata belongs to the context, where uniqued nodes with equal contents are merged. The
  // structures must remain separate nodes, or finishing the second would disturb the first.
  EXPECT_NE(First.Struct, Second.Struct);
  EXPECT_NE(First.Pointer, Second.Pointer);
  // Checked after the second structure was completed, so a replacement that reached into the first
  // module would show up here.
  EXPECT_EQ(First.Pointer->getBaseType(), First.Struct);
  EXPECT_EQ(Second.Pointer->getBaseType(), Second.Struct);
  EXPECT_EQ(cast<DIDerivedType>(Second.Struct->getElements()[2])->getBaseType(),
            Second.Pointer);
  trelk_FinalizeDebugModule(D, 1);
  trelk_DestroyDebugModule(D);
  trelk_DestroyModule(Other);
}

TEST_F(DebugInfoTest, UnfinishedDeclarationsAfterFinalising) {
  // The flag decides what finalising does with declarations that never got a body: 1 makes them
  // permanent, 0 leaves them temporary and the module fails verification.
  for (int32_t Flag : {0, 1}) {
    SCOPED_TRACE(Flag);
    TrelkModuleRef Other = trelk_BeginModule(Context, "unfinished");
    test::useHostTarget(*trelk::unwrap(Other));
    TrelkDebugModuleRef D =
        trelk_CreateDebugModule(Other, 2, "Program.cs", "/src", "9.1");
    // One declaration is reached through a pointer and the other is referenced by nothing, so
    // finalising has to cope with both.
    TrelkMetadataRef Forward = trelk_CreateDebugStruct(D, "Never");
    TrelkMetadataRef Pointer = trelk_NewDebugPointerType(D, Forward);
    trelk_CreateDebugStruct(D, "Unused");
    TrelkValueRef F = trelk_EndFunction(
        trelk_BeginFunction(Other, trelk_GetBuiltinType(Context, 0), 0, "f"));
    TrelkDebugFunctionBuilderRef FB =
        trelk_BeginDebugFunction(D, "f", "f", nullptr, nullptr, -1);
    // This parameter makes the unfinished type reachable for the verifier: from the function to
    // its subprogram, then to the subroutine type, the pointer and the declaration.
    trelk_AddDebugFunctionParameter(FB, Pointer, "p");
    TrelkMetadataRef SP = trelk_EndDebugFunction(
        FB, trelk_CreateDebugFile(D, "a.cs", "/", 0, 0), 1);
    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, D);
    // Setting a location is what attaches the subprogram to the function; without it the verifier
    // would not get to the declaration this way.
    trelk_SetCurrentDebugLocation(B, SP, 2);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
    trelk_FinalizeDebugModule(D, Flag);
    trelk_DestroyDebugModule(D);

    std::string Messages;
    // The lambda captures nothing, so it converts to a plain function pointer and receives the
    // string through User. It appends because the text may arrive in several pieces.
    bool Broken = trelk_VerifyModule(
        Other, &Messages, [](void *User, const char *Text, size_t Length) {
          static_cast<std::string *>(User)->append(Text, Length);
        });
    if (Flag) {
      EXPECT_FALSE(Broken) << Messages;
      // Pointer is read after its debug module was destroyed, which works because the nodes live
      // in the context. The structure is still a forward declaration, but a distinct node and no
      // longer a temporary one.
      auto *Declared = cast<DICompositeType>(
          cast<DIDerivedType>(trelk::unwrap(Pointer))->getBaseType());
      EXPECT_TRUE(Declared->isDistinct());
      EXPECT_TRUE(Declared->isForwardDecl());
    } else {
      EXPECT_TRUE(Broken);
      // LLVM's verifier reports this when it meets a temporary node, so the text ties the failure
      // to the unfinished declaration and not to some other defect.
      EXPECT_NE(Messages.find("Expected no forward declarations!"),
                std::string::npos)
          << Messages;
    }
    trelk_DestroyModule(Other);
  }
}

//===-- Subprograms ------------------------------------------------------===//

TEST_F(DebugInfoTest, MethodsMarkTheirObjectPointerOnACopyOfItsType) {
  create(2);
  NodeTypes Node = buildNode(Context, MRef, DM);
  TrelkMetadataRef File = trelk_CreateDebugFile(DM, "Node.cs", "/src", 0, 0);
  // A pointer with flags of its own, which the copy does not keep.
  DIType *This = DIBuilder::createArtificialType(Node.Pointer);
  ASSERT_EQ(This->getFlags(), DINode::FlagArtificial);

  // ThisIndex counts the parameters from 0 and names the one to mark as the object pointer. Method
  // chooses between the structure and a plain int as the owner.
  struct Row {
    int32_t ThisIndex;
    bool Method;
  };
  // Index 1 marks a float, so the marked parameter need not be a pointer. -1 marks nothing, and
  // neither does 2, which lies past the two parameters. The last row shows that the mark does not
  // depend on the owner being a structure.
  for (Row R : {Row{0, true}, Row{1, true}, Row{-1, true}, Row{2, false},
                Row{0, false}}) {
    SCOPED_TRACE(std::to_string(R.ThisIndex) + (R.Method ? " method" : ""));
    TrelkDebugFunctionBuilderRef FB = trelk_BeginDebugFunction(
        DM, "Next", "Node_Next", builtin(11),
        R.Method ? trelk::wrap(Node.Struct) : builtin(11), R.ThisIndex);
    trelk_AddDebugFunctionParameter(FB, trelk::wrap(This), "this");
    trelk_AddDebugFunctionParameter(FB, builtin(13), "x");
    auto *SP = md<DISubprogram>(trelk_EndDebugFunction(FB, File, 12));
    EXPECT_TRUE(SP->isDistinct());
    EXPECT_EQ(SP->getName(), "Next");
    EXPECT_EQ(SP->getLinkageName(), "Node_Next");
    EXPECT_EQ(SP->getLine(), 12u);
    EXPECT_EQ(SP->getFile(), md<DIFile>(File));
    EXPECT_TRUE(SP->isDefinition());
    EXPECT_FALSE(SP->isOptimized());
    EXPECT_EQ(SP->getFlags(), DINode::FlagZero);
    EXPECT_EQ(SP->getUnit(), unit());
    // A structure as the owner becomes the scope. Any owner of another kind, here an int, is
    // passed over in favour of the file.
    if (R.Method) {
      EXPECT_EQ(SP->getScope(), Node.Struct);
    } else {
      EXPECT_EQ(SP->getScope(), md<DIFile>(File));
      EXPECT_EQ(SP->getScopeLine(), 12u);
    }
    DITypeRefArray Types = SP->getType()->getTypeArray();
    ASSERT_EQ(Types.size(), 3u);
    EXPECT_EQ(Types[0], md<DIType>(builtin(11)));
    DIType *Params[] = {This, md<DIType>(builtin(13))};
    for (int I = 0; I < 2; ++I) {
      if (I != R.ThisIndex) {
        EXPECT_EQ(Types[I + 1], Params[I]) << I;
        continue;
      }
      // The mark goes on a distinct copy, because changing the shared type would mark every other
      // use of it. The copy keeps the tag and the name but carries the object pointer flag alone:
      // the artificial flag of This is gone.
      EXPECT_NE(Types[I + 1], Params[I]);
      EXPECT_TRUE(Types[I + 1]->isDistinct());
      EXPECT_EQ(Types[I + 1]->getFlags(), DINode::FlagObjectPointer);
      EXPECT_EQ(Types[I + 1]->getTag(), Params[I]->getTag());
      EXPECT_EQ(Types[I + 1]->getName(), Params[I]->getName());
    }
  }
  // As with structure bodies, a null builder gives a null result, and adding a parameter to it is
  // ignored.
  EXPECT_EQ(trelk_EndDebugFunction(nullptr, File, 1), nullptr);
  trelk_AddDebugFunctionParameter(nullptr, builtin(11), "x");
}

TEST_F(DebugInfoTest, OptimisedFlagOfSubprograms) {
  // Each emission kind appears with and without bit 4: 12 and 8 for line tables, 6 and 2 for full
  // debug info. The subprogram has to follow bit 4 alone.
  for (uint32_t Flags : {12u, 8u, 6u, 2u}) {
    TrelkModuleRef Other = trelk_BeginModule(Context, "optimised");
    TrelkDebugModuleRef D =
        trelk_CreateDebugModule(Other, Flags, "Program.cs", "/src", "9.1");
    TrelkDebugFunctionBuilderRef FB = trelk_BeginDebugFunction(
        D, "f", "f", trelk_GetDebugBuiltinType(D, 11), nullptr, -1);
    auto *SP = cast<DISubprogram>(trelk::unwrap(trelk_EndDebugFunction(
        FB, trelk_CreateDebugFile(D, "a.cs", "/", 0, 0), 1)));
    EXPECT_EQ(SP->isOptimized(), bool(Flags & 4)) << Flags;
    trelk_DestroyDebugModule(D);
    trelk_DestroyModule(Other);
  }
}

//===-- Locations, variables and mirrored parameters ---------------------===//

TEST_F(DebugInfoTest, LocationsAttachTheSubprogramOnce) {
  create(2);
  TrelkMetadataRef File = trelk_CreateDebugFile(DM, "a.cs", "/src", 0, 0);
  TrelkValueRef F = declare("f", {11});
  TrelkMetadataRef SP = subprogram("f", {11}, File);
  // A second subprogram, used below to try to displace the one already attached.
  TrelkMetadataRef Other = subprogram("g", {11}, File);
  // The block wraps the subprogram as a lexical block file, so a location in it still belongs to
  // f.
  TrelkMetadataRef Block = trelk_CreateDebugLexicalBlock(DM, SP, File);
  auto *BlockFile = md<DILexicalBlockFile>(Block);
  EXPECT_EQ(BlockFile->getScope(), md<DISubprogram>(SP));
  EXPECT_EQ(BlockFile->getDiscriminator(), 0u);

  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, DM);
  TrelkValueRef One = trelk_ConstantInt(type(11), 1);
  trelk_SetCurrentDebugLocation(B, nullptr, 4); // nothing yet
  // The sum involves an argument, so it cannot fold to a constant and the cast to Instruction
  // holds. The same is true of the two sums chained onto it.
  auto *First = cast<Instruction>(
      trelk::unwrap(trelk_Add(B, trelk_LoadArgument(B, 0), One, false)));
  // The first location with a scope attaches SP to the function and applies to the instructions
  // that follow, not to the sum already built.
  trelk_SetCurrentDebugLocation(B, SP, 5);
  auto *Second = cast<Instruction>(
      trelk::unwrap(trelk_Add(B, trelk::wrap(First), One, false)));
  // The next call replaces this location before an instruction is built, so no instruction ends up
  // with a scope from another function's subprogram.
  trelk_SetCurrentDebugLocation(B, Other, 6); // the subprogram stays
  trelk_SetCurrentDebugLocation(B, Block, 7);
  auto *Third = cast<Instruction>(
      trelk::unwrap(trelk_Add(B, trelk::wrap(Second), One, false)));
  trelk_SetCurrentDebugLocation(B, nullptr, 9); // keeps line 7
  trelk_Return(B, trelk::wrap(Third));
  trelk_EndFunctionBody(B);

  Function *Fn = trelk::unwrap<Function>(F);
  EXPECT_EQ(Fn->getSubprogram(), md<DISubprogram>(SP));
  // Built while there was no scope, this sum must have no location at all; later calls do not fill
  // it in.
  EXPECT_FALSE(First->getDebugLoc());
  EXPECT_EQ(Second->getDebugLoc().getLine(), 5u);
  EXPECT_EQ(Second->getDebugLoc().getCol(), 0u);
  EXPECT_EQ(Second->getDebugLoc()->getScope(), md<DISubprogram>(SP));
  EXPECT_FALSE(Second->getDebugLoc()->getInlinedAt());
  EXPECT_EQ(Third->getDebugLoc()->getScope(), BlockFile);
  EXPECT_EQ(Fn->getEntryBlock().getTerminator()->getDebugLoc().getLine(), 7u);
}

// Collects every variable record attached to an instruction, in instruction order. Records hang on
// the instruction they precede, so a block has to be complete before its trailing records are
// found here.
std::vector<DbgVariableRecord *> declares(Function &F) {
  std::vector<DbgVariableRecord *> Result;
  for (Instruction &I : instructions(F))
    for (DbgVariableRecord &R : filterDbgVars(I.getDbgRecordRange()))
      Result.push_back(&R);
  return Result;
}

TEST_F(DebugInfoTest, VariablesAreDeclaredAfterTheirStorage) {
  create(2);
  TrelkMetadataRef File = trelk_CreateDebugFile(DM, "a.cs", "/src", 0, 0);
  TrelkValueRef F = declare("f", {11});
  TrelkMetadataRef SP = subprogram("f", {11}, File);
  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, DM);
  trelk_SetCurrentDebugLocation(B, SP, 2);
  TrelkValueRef Slot = trelk_CreateLocalVariable(B, type(11), "x", 0);
  // The slot is the last instruction: the declaration waits at the block's
  // end for the next one.
  TrelkDebugRecordRef Auto = trelk_CreateDebugLocalVariable(
      DM, Slot, SP, builtin(11), "List`1.x", File, 3, -1);
  // This store is the next instruction, so the waiting declaration attaches to it, as the check on
  // the marker below confirms.
  TrelkValueRef Store =
      trelk_StoreLocal(B, Slot, trelk_ConstantInt(type(11), 5));
  TrelkValueRef Second = trelk_CreateLocalVariable(B, type(13), "y", 0);
  // The last argument is the parameter number: 1 makes this a parameter, whereas the -1 above made
  // a plain local whose argument number reads 0. The null name becomes an empty one.
  TrelkDebugRecordRef Param = trelk_CreateDebugLocalVariable(
      DM, Second, SP, builtin(13), nullptr, File, 4, 1);
  // An argument is not an instruction, so there is nothing to place the record after; it goes to
  // the start of the entry block. Its number has to differ from the 1 used above, because the
  // verifier rejects two variables that claim the same argument.
  TrelkDebugRecordRef OfArgument = trelk_CreateDebugLocalVariable(
      DM, trelk_LoadArgument(B, 0), SP, builtin(11), "a", File, 1, 2);
  trelk_Return(B, trelk_LoadLocal(B, Slot));
  trelk_EndFunctionBody(B);

  auto *AutoRecord = cast<DbgVariableRecord>(trelk::unwrap(Auto));
  EXPECT_TRUE(AutoRecord->isDbgDeclare());
  // Variable names are rewritten like type names: the arity is dropped and the dot becomes a
  // double colon.
  EXPECT_EQ(AutoRecord->getVariable()->getName(), "List::x");
  EXPECT_EQ(AutoRecord->getVariable()->getArg(), 0u);
  EXPECT_EQ(AutoRecord->getVariable()->getLine(), 3u);
  EXPECT_EQ(AutoRecord->getVariable()->getFlags(), DINode::FlagZero);
  // The record points at the slot itself and its expression is empty, so the variable lives
  // directly at that address.
  EXPECT_EQ(AutoRecord->getVariableLocationOp(0), trelk::unwrap(Slot));
  EXPECT_EQ(AutoRecord->getExpression()->getNumElements(), 0u);
  EXPECT_EQ(AutoRecord->getDebugLoc().getLine(), 3u);
  EXPECT_EQ(AutoRecord->getMarker()->MarkedInstr, trelk::unwrap(Store));

  auto *ParamRecord = cast<DbgVariableRecord>(trelk::unwrap(Param));
  EXPECT_EQ(ParamRecord->getVariable()->getArg(), 1u);
  EXPECT_EQ(ParamRecord->getVariable()->getName(), "");
  // The second slot went to the top of the entry block; its declaration
  // follows it.
  EXPECT_EQ(ParamRecord->getMarker()->MarkedInstr,
            cast<Instruction>(trelk::unwrap(Second))->getNextNode());

  Function *Fn = trelk::unwrap<Function>(F);
  auto *ArgRecord = cast<DbgVariableRecord>(trelk::unwrap(OfArgument));
  EXPECT_EQ(ArgRecord->getVariable()->getArg(), 2u);
  EXPECT_EQ(ArgRecord->getMarker()->MarkedInstr, &Fn->getEntryBlock().front());
  EXPECT_EQ(declares(*Fn).size(), 3u);
  trelk_FinalizeDebugModule(DM, 1);
  EXPECT_EQ(verifyText(), "");
}

// Once parameters are mirrored, reading an argument loads from its slot. The test checks the
// records, the number of slots and the results of the compiled function.
TEST_F(DebugInfoTest, MirroredParametersAreReadFromTheirDeclaredSlots) {
  // 2 gives full debug info and 8 line tables only. The slots must be there in both cases, and the
  // variable records just in the first.
  for (uint32_t Flags : {2u, 8u}) {
    SCOPED_TRACE(Flags);
    TrelkModuleRef Ref = trelk_BeginModule(Context, "mirror");
    Module &N = *trelk::unwrap(Ref);
    test::useHostTarget(N);
    TrelkDebugModuleRef D =
        trelk_CreateDebugModule(Ref, Flags, "Program.cs", "/src", "9.1");
    TrelkTypeRef Int = type(11), Double = type(14);
    TrelkFunctionDeclarationBuilderRef Decl =
        trelk_BeginFunction(Ref, Double, 0, "mix");
    // The double stands between two ints, so a mix-up of neighbouring parameters changes a type
    // and not merely a value.
    trelk_AddFunctionParameter(Decl, Int, "n", false, 0, 0);
    trelk_AddFunctionParameter(Decl, Double, "x", false, 0, 0);
    trelk_AddFunctionParameter(Decl, Int, "m", false, 0, 0);
    TrelkValueRef F = trelk_EndFunction(Decl);
    TrelkMetadataRef File = trelk_CreateDebugFile(D, "a.cs", "/src", 0, 0);
    TrelkDebugFunctionBuilderRef FB = trelk_BeginDebugFunction(
        D, "Mix", "mix", trelk_GetDebugBuiltinType(D, 14), nullptr, -1);
    for (int32_t Kind : {11, 14, 11})
      trelk_AddDebugFunctionParameter(FB, trelk_GetDebugBuiltinType(D, Kind),
                                      "p");
    TrelkMetadataRef SP = trelk_EndDebugFunction(FB, File, 10);

    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, D);
    trelk_SetCurrentDebugLocation(B, SP, 10);
    // Mirroring has to come before the arguments are read; from here on trelk_LoadArgument yields
    // a load, as the check on N0 shows.
    trelk_MirrorParametersToStackSlot(B, SP, File, 10);
    trelk_SetCurrentDebugLocation(B, SP, 11);
    // (n - m) * x, every argument read through its slot
    TrelkValueRef N0 = trelk_LoadArgument(B, 0);
    EXPECT_TRUE(isa<LoadInst>(trelk::unwrap(N0)));
    TrelkValueRef Diff = trelk_Sub(B, N0, trelk_LoadArgument(B, 2), false);
    TrelkValueRef Result = trelk_Mul(B, trelk_ConvertTo(B, Diff, 1, Double, 1),
                                     trelk_LoadArgument(B, 1), false);
    trelk_Return(B, Result);
    trelk_EndFunctionBody(B);
    trelk_FinalizeDebugModule(D, 1);
    trelk_DestroyDebugModule(D);

    Function *Fn = trelk::unwrap<Function>(F);
    std::vector<DbgVariableRecord *> Records = declares(*Fn);
    if (Flags & 8) {
      EXPECT_TRUE(Records.empty());
    } else {
      ASSERT_EQ(Records.size(), 3u);
      std::vector<unsigned> Args;
      // Argument numbers start at 1. The IR argument is therefore at the number minus 1, while the
      // type array, with the return type in front, is indexed by the number itself. The names come
      // from the IR parameters, not from the p given to the debug function builder.
      for (DbgVariableRecord *R : Records) {
        EXPECT_TRUE(isa<AllocaInst>(R->getVariableLocationOp(0)));
        EXPECT_EQ(R->getVariable()->getName(),
                  Fn->getArg(R->getVariable()->getArg() - 1)->getName());
        EXPECT_EQ(R->getVariable()->getType(),
                  cast<DISubprogram>(trelk::unwrap(SP))
                      ->getType()
                      ->getTypeArray()[R->getVariable()->getArg()]);
        Args.push_back(R->getVariable()->getArg());
      }
      // Sorted because the order of the records does not matter, just that each parameter is
      // described exactly once.
      std::sort(Args.begin(), Args.end());
      EXPECT_EQ(Args, (std::vector<unsigned>{1, 2, 3}));
    }
    unsigned Slots = 0;
    for (Instruction &I : Fn->getEntryBlock())
      Slots += isa<AllocaInst>(I);
    // One slot per parameter: reading the arguments afterwards must not create more.
    EXPECT_EQ(Slots, 3u);
    EXPECT_EQ(test::verify(N), "");

    test::TestJit Jit;
    Jit.add(N);
    auto *Mix = Jit.function<double(int, double, int)>("mix");
    // The first row gives (7 - 3) * 0.5 = 2 and the second (-2 - 6) * 3.25 = -26. Swapping n and m
    // would flip the sign, and the values are exact in binary, so plain equality is enough.
    for (auto [A, X, C] : {std::tuple{7, 0.5, 3}, std::tuple{-2, 3.25, 6},
                           std::tuple{0, -1.0, 0}})
      EXPECT_EQ(Mix(A, X, C), double(A - C) * X);
    trelk_DestroyModule(Ref);
  }
}

TEST_F(DebugInfoTest, LineTablesOnlyDeclaresNoVariables) {
  create(8);
  TrelkMetadataRef File = trelk_CreateDebugFile(DM, "a.cs", "/src", 0, 0);
  TrelkValueRef F = declare("f", {11});
  TrelkMetadataRef SP = subprogram("f", {11}, File);
  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, DM);
  trelk_SetCurrentDebugLocation(B, SP, 2);
  TrelkValueRef Slot = trelk_CreateLocalVariable(B, type(11), "x", 0);
  // Without full debug info no record is created and the handle is null, so callers must be ready
  // for that result. The slot itself is still made and the function is built as usual.
  EXPECT_EQ(trelk_CreateDebugLocalVariable(DM, Slot, SP, builtin(11), "x", File,
                                           3, -1),
            nullptr);
  trelk_Return(B, trelk_LoadArgument(B, 0));
  trelk_EndFunctionBody(B);
  EXPECT_TRUE(declares(*trelk::unwrap<Function>(F)).empty());
}

//===-- Type bindings ----------------------------------------------------===//

TEST_F(DebugInfoTest, TypeBindingsInCallOrder) {
  create(2);
  NodeTypes Node = buildNode(Context, MRef, DM);
  // buildNode returns debug types only, so the IR structure is looked up by its name in the
  // context.
  TrelkTypeRef IRNode =
      trelk::wrap(StructType::getTypeByName(M->getContext(), "Node"));
  TrelkTypeRef Vec = trelk_NewVectorType(type(13), 4);
  trelk_BindTypeAndDebugType(MRef, IRNode, trelk::wrap(Node.Struct));
  trelk_BindTypeAndDebugType(MRef, type(17), builtin(17)); // pointer: none
  trelk_BindTypeAndDebugType(MRef, type(11), nullptr);     // none
  trelk_BindTypeAndDebugType(MRef, type(11), builtin(11));
  trelk_BindTypeAndDebugType(MRef, Vec,
                             trelk_NewDebugVectorType(DM, builtin(13), 4));
  // The first binding is repeated on purpose, to show that repeats are recorded again and not
  // merged away.
  trelk_BindTypeAndDebugType(MRef, IRNode, trelk::wrap(Node.Struct));

  NamedMDNode *Map = M->getNamedMetadata("trelk.typemap");
  ASSERT_NE(Map, nullptr);
  // Of the seven calls above, those with a pointer type and with a null debug type add nothing,
  // and the remaining ones are recorded in call order.
  ASSERT_EQ(Map->getNumOperands(), 4u);
  Type *Expected[] = {trelk::unwrap(IRNode), trelk::unwrap(type(11)),
                      trelk::unwrap(Vec), trelk::unwrap(IRNode)};
  for (unsigned I = 0; I < 4; ++I) {
    MDNode *Pair = Map->getOperand(I);
    EXPECT_TRUE(Pair->isUniqued());
    ASSERT_EQ(Pair->getNumOperands(), 2u);
    // Metadata operands cannot refer to an IR type directly, so each pair carries a null constant
    // whose type is the bound one.
    auto *Null = mdconst::extract<Constant>(Pair->getOperand(0));
    EXPECT_TRUE(Null->isNullValue());
    EXPECT_EQ(Null->getType(), Expected[I]) << I;
    EXPECT_TRUE(isa<DIType>(Pair->getOperand(1)));
  }
  EXPECT_EQ(Map->getOperand(0)->getOperand(1), Node.Struct);
  // The pairs are uniqued, so the repeated binding lists the same node twice and does not create a
  // second one.
  EXPECT_EQ(Map->getOperand(0), Map->getOperand(3));
}

} // namespace
