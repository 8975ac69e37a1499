//===- debug_module.cpp - Debug information of a module: types ----------===//

#include "builder/debug_module.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/BinaryFormat/Dwarf.h"

#include <array>

using namespace llvm;

namespace trelk {

namespace {

// The library's version, as the producer text spells it.
constexpr std::array<unsigned, 3> ProducerVersion = {0, 108, 0};

struct DebugBuiltinType {
  const char *Name; // null: no debug type
  uint32_t Bits;
  unsigned Encoding;
};

// Indexed by the built-in kind of trelk_GetBuiltinType; kind 17, the pointer,
// is made apart.
constexpr DebugBuiltinType DebugBuiltinTypes[] = {
    {nullptr, 0, 0},                          // 0 void
    {"bool", 1, dwarf::DW_ATE_boolean},       // 1
    {"bool", 8, dwarf::DW_ATE_boolean},       // 2
    {"bool", 16, dwarf::DW_ATE_boolean},      // 3
    {"bool", 32, dwarf::DW_ATE_boolean},      // 4
    {"byte", 8, dwarf::DW_ATE_unsigned},      // 5
    {"ushort", 16, dwarf::DW_ATE_unsigned},   // 6
    {"uint", 32, dwarf::DW_ATE_unsigned},     // 7
    {"ulong", 64, dwarf::DW_ATE_unsigned},    // 8
    {"sbyte", 8, dwarf::DW_ATE_signed},       // 9
    {"short", 16, dwarf::DW_ATE_signed},      // 10
    {"int", 32, dwarf::DW_ATE_signed},        // 11
    {"long", 64, dwarf::DW_ATE_signed},       // 12
    {"float", 32, dwarf::DW_ATE_float},       // 13
    {"double", 64, dwarf::DW_ATE_float},      // 14
    {nullptr, 0, 0},                          // 15 metadata
    {"half", 16, dwarf::DW_ATE_float},        // 16
    {nullptr, 0, 0},                          // 17 pointer
    {"UInt128", 128, dwarf::DW_ATE_unsigned}, // 18
};
constexpr int32_t DebugPointerKind = 17;
constexpr int32_t DebugBuiltinKindCount = std::size(DebugBuiltinTypes);

// Replaces every \p From in \p S by \p To, each search going on from where
// the last replacement began.
void replaceAll(std::string &S, StringRef From, StringRef To) {
  for (size_t Pos = S.find(From); Pos != std::string::npos;
       Pos = S.find(From, Pos))
    S.replace(Pos, From.size(), To);
}

// The size of a debug type in bits when it is a constant, else 0.
uint64_t sizeInBits(const DIType *Ty) { return Ty->getSizeInBits(); }

// A checksum fits its kind when it has the kind's number of hex digits.
bool checksumFits(StringRef Checksum, DIFile::ChecksumKind Kind) {
  size_t Digits = Kind == DIFile::CSK_SHA1 ? 40 : 64;
  return Checksum.size() == Digits &&
         all_of(Checksum, [](char C) { return isHexDigit(C); });
}

} // namespace

std::string debugProducer(StringRef FrontEndVersion) {
  std::string Producer = "Trelk 0";
  for (unsigned Part : ProducerVersion)
    Producer += "." + std::to_string(Part);
  return Producer + " (Frontend Version : " + FrontEndVersion.str() + ")";
}

std::string DebugMetadata_FixNamespace(StringRef Name) {
  std::string S = Name.str();
  replaceAll(S, ".", "::");
  replaceAll(S, "/", "::");
  std::string Result;
  for (size_t I = 0, E = S.size(); I != E; ++I) {
    if (S[I] != '`') {
      Result += S[I];
      continue;
    }
    while (I + 1 != E && isDigit(S[I + 1]))
      ++I;
  }
  return Result;
}

std::string DebugMetadata_FilterTypeNames(StringRef Name) {
  std::string S = Name.str();
  replaceAll(S, "<>c__DisplayClass_", "");
  return DebugMetadata_FixNamespace(S);
}

DebugModule::DebugModule(Module &M, uint32_t Flags, StringRef FileName,
                         StringRef Directory, StringRef FrontEndVersion)
    : Builder(M, /*AllowUnresolved=*/true), M(M), Flags(Flags) {
  std::string Producer = debugProducer(FrontEndVersion);
  if (!M.getModuleFlag("Debug Info Version"))
    M.addModuleFlag(Module::Warning, "Debug Info Version",
                    DEBUG_METADATA_VERSION);

  bool Wanted = Flags & ~uint32_t(DebugFlagOptimized);
  if (Wanted) {
    if (!(Flags & DebugFlagDwarf) && !M.getModuleFlag("CodeView"))
      M.addModuleFlag(Module::Warning, "CodeView", 1);
    LLVMContext &Ctx = M.getContext();
    M.getOrInsertNamedMetadata("llvm.ident")
        ->addOperand(MDNode::get(Ctx, {MDString::get(Ctx, Producer)}));
  }

  DICompileUnit::DebugEmissionKind Kind = !Wanted ? DICompileUnit::NoDebug
                                          : Flags & DebugFlagLineTablesOnly
                                              ? DICompileUnit::LineTablesOnly
                                              : DICompileUnit::FullDebug;
  DIFile *File = Builder.createFile(FileName, Directory);
  Unit = Builder.createCompileUnit(
      DISourceLanguageName(dwarf::DW_LANG_C), File, Producer, isOptimized(),
      /*Flags=*/"", /*RV=*/0, /*SplitName=*/"", Kind, /*DWOId=*/0,
      /*SplitDebugInlining=*/true, /*DebugInfoForProfiling=*/false,
      DICompileUnit::DebugNameTableKind::Default,
      /*RangesBaseAddress=*/false, /*SysRoot=*/"", /*SDK=*/"");
}

DIFile *DebugModule::createFile(StringRef FileName, StringRef Directory,
                                const char *Checksum, int32_t ChecksumKind) {
  std::optional<DIFile::ChecksumInfo<StringRef>> Info;
  if (Checksum && ChecksumKind) {
    DIFile::ChecksumKind Kind =
        ChecksumKind == 1 ? DIFile::CSK_SHA1 : DIFile::CSK_SHA256;
    // LLVM's verifier drops all debug information of a module with a
    // checksum of the wrong length or with other than hex digits.
    if (checksumFits(Checksum, Kind))
      Info.emplace(Kind, Checksum);
  }
  return Builder.createFile(FileName, Directory, Info);
}

void DebugModule::finalize(bool DeleteTemporaries) {
  if (DeleteTemporaries) {
    // Nodes that refer to a forward declaration keep it, so it cannot be
    // freed: it becomes a permanent declaration of an incomplete structure.
    for (DICompositeType *Forward : ForwardStructs)
      MDNode::replaceWithDistinct(TempDICompositeType(Forward));
    ForwardStructs.clear();
  }
  Builder.finalize();
}

DILexicalBlockFile *DebugModule::createLexicalBlock(DIScope *Scope,
                                                    DIFile *File) {
  return Builder.createLexicalBlockFile(Scope, File, /*Discriminator=*/0);
}

uint64_t DebugModule::pointerSizeInBits() const {
  return M.getDataLayout().getPointerSizeInBits(0);
}

DIType *DebugModule::getBuiltinType(int32_t Kind) {
  if (Kind == DebugPointerKind)
    return createPointerType(
        Builder.createBasicType("byte", 8, dwarf::DW_ATE_unsigned));
  if (Kind < 0 || Kind >= DebugBuiltinKindCount ||
      !DebugBuiltinTypes[Kind].Name)
    return nullptr;
  const DebugBuiltinType &Row = DebugBuiltinTypes[Kind];
  return Builder.createBasicType(Row.Name, Row.Bits, Row.Encoding);
}

DIDerivedType *DebugModule::createPointerType(DIType *Pointee) {
  return Builder.createPointerType(Pointee, pointerSizeInBits());
}

DICompositeType *DebugModule::createVectorType(DIType *Element,
                                               uint32_t Count) {
  return Builder.createVectorType(
      Count * sizeInBits(Element), /*AlignInBits=*/0, Element,
      Builder.getOrCreateArray({Builder.getOrCreateSubrange(0, Count)}));
}

DICompositeType *DebugModule::createArrayType(DIType *Element, uint32_t Count) {
  return Builder.createArrayType(
      Count * sizeInBits(Element), /*AlignInBits=*/0, Element,
      Builder.getOrCreateArray({Builder.getOrCreateSubrange(0, Count)}));
}

DICompositeType *DebugModule::createPairType(DIType *First, DIType *Second) {
  std::string Name = DebugMetadata_FixNamespace(
      ("trelk.pair_" + First->getName() + "_" + Second->getName()).str());
  DIFile *File = Unit->getFile();
  uint64_t FirstSize = sizeInBits(First), SecondSize = sizeInBits(Second);
  Metadata *Members[] = {
      Builder.createMemberType(Unit, First->getName(), File, 0, FirstSize,
                               /*AlignInBits=*/1, /*OffsetInBits=*/0,
                               DINode::FlagZero, First),
      Builder.createMemberType(Unit, Second->getName(), File, 0, SecondSize,
                               /*AlignInBits=*/1, /*OffsetInBits=*/FirstSize,
                               DINode::FlagZero, Second)};
  return Builder.createStructType(Unit, Name, File, 0, FirstSize + SecondSize,
                                  /*AlignInBits=*/1, DINode::FlagPublic,
                                  /*DerivedFrom=*/nullptr,
                                  Builder.getOrCreateArray(Members));
}

DICompositeType *DebugModule::createForwardStruct(StringRef Name) {
  DICompositeType *Forward = Builder.createReplaceableCompositeType(
      dwarf::DW_TAG_structure_type, DebugMetadata_FilterTypeNames(Name), Unit,
      Unit->getFile(), 0);
  ForwardStructs.push_back(Forward);
  return Forward;
}

DICompositeType *DebugModule::completeStruct(
    StructType *Layout, DICompositeType *Forward,
    ArrayRef<std::pair<DIType *, std::string>> Members) {
  const StructLayout *SL = M.getDataLayout().getStructLayout(Layout);
  DIFile *File = Unit->getFile();
  SmallVector<Metadata *, 8> Elements;
  for (auto [I, Member] : enumerate(Members)) {
    uint64_t Offset = SL->getElementOffsetInBits(I);
    Elements.push_back(Builder.createMemberType(
        Unit, Member.second, File, 0, sizeInBits(Member.first),
        /*AlignInBits=*/8, Offset, DINode::FlagZero, Member.first));
  }
  uint64_t Size = SL->getSizeInBits();
  DICompositeType *Uniqued = Builder.createStructType(
      Unit, Forward->getName(), File, 0, Size,
      uint32_t(SL->getAlignment().value() * 8), DINode::FlagPublic,
      /*DerivedFrom=*/nullptr, Builder.getOrCreateArray(Elements));
  // Distinct: a uniqued structure equal to one that another module of the
  // context described would merge the nodes that referred to the forward
  // declaration with that module's, and free them under the front end.
  DICompositeType *Struct = MDNode::replaceWithDistinct(Uniqued->clone());
  Forward->replaceAllUsesWith(Struct);
  erase(ForwardStructs, Forward);
  MDNode::deleteTemporary(Forward);
  return Struct;
}

} // namespace trelk
