//===- debug_info_object_test.cpp - Debug information in objects ----------===//
//
// The program of debug/Program.cs, built through the interface with the same
// names, types and lines, is written as an object and compared with what
// clang-22 -g makes of the C source: DWARF entries and line rows, and a gdb
// session that must print the same for both. A CodeView object shows the
// file checksums.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "support/programs.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Regex.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

const char *const Sha1 = "0123456789abcdef0123456789abcdef01234567";
const char *const Sha256 =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string sourcePath(StringRef Name) {
  return (Twine(TRELK_DEBUG_SOURCE_DIR) + "/" + Name).str();
}

// The locals of trelk_locals: built-in kind, name, line, stored value.
struct LocalRow {
  int32_t Kind;
  const char *Name;
  uint32_t Line;
  double Value;
};
const LocalRow Locals[] = {
    {1, "v1", 15, 1},     {2, "v2", 16, 1},      {3, "v3", 17, 1},
    {4, "v4", 18, 1},     {5, "v5", 19, 5},      {6, "v6", 20, 6},
    {7, "v7", 21, 7},     {8, "v8", 22, 8},      {9, "v9", 23, -9},
    {10, "v10", 24, -10}, {11, "v11", 25, -11},  {12, "v12", 26, -12},
    {13, "v13", 27, 1.5}, {14, "v14", 28, 2.25}, {16, "v16", 29, 0.5},
    {17, "v17", 30, 0},   {18, "v18", 31, 18},
};

// Builds debug/Program.cs into a new module of Context for TM.
class ProgramBuilder {
public:
  ProgramBuilder(TrelkContextRef Context, trelk_TargetMachine *TM,
                 uint32_t DebugFlags, const char *Directory, bool Checksums)
      : Context(Context), TM(TM) {
    M = trelk_BeginModule(Context, "Program");
    trelk_SetTargetMachineForModule(M, TM);
    DM = trelk_CreateDebugModule(M, DebugFlags, "Program.cs", Directory, "1.0");
    File = trelk_CreateDebugFile(DM, "Program.cs", Directory,
                                 Checksums ? Sha1 : nullptr, 1);
    Helpers = trelk_CreateDebugFile(DM, "Helpers.cs", Directory,
                                    Checksums ? Sha256 : nullptr, 2);
    buildPoint();
    buildSum();
    buildLocals();
    trelk_FinalizeDebugModule(DM, 1);
    trelk_DestroyDebugModule(DM);
    trelk_FinalizeModule(M, TM);
    trelk_OptimizeModule(M, TM, nullptr, ignoreDiagnostic, 0, false, 0x20);
    trelk_CleanupModule(M, TM);
  }

  std::string object() { return writeObject(TM, M); }
  TrelkModuleRef module() { return M; }

private:
  TrelkTypeRef type(int32_t Kind) {
    return trelk_GetBuiltinType(Context, Kind);
  }
  TrelkMetadataRef debugType(int32_t Kind) {
    return trelk_GetDebugBuiltinType(DM, Kind);
  }
  TrelkValueRef constant(int32_t Kind, double V) {
    if (Kind == 13)
      return trelk_ConstantFloat32(Context, float(V));
    if (Kind == 14)
      return trelk_ConstantFloat64(Context, V);
    return trelk_ConstantInt(type(Kind), int64_t(V));
  }

  void buildPoint() {
    Point = trelk_CreateStruct(M, "Point", 0);
    TrelkStructBodyBuilderRef SB = trelk_BeginStructBody(M, Point, 0);
    for (int32_t Kind : {9, 11, 14})
      trelk_AddStructMember(SB, type(Kind), "", 0);
    trelk_EndStructBody(SB, false);
    DebugPoint = trelk_CreateDebugStruct(DM, "Point");
    DebugPointPtr = trelk_NewDebugPointerType(DM, DebugPoint);
    TrelkDebugStructBodyBuilderRef B =
        trelk_BeginDebugStructBody(DM, Point, DebugPoint, 0);
    trelk_AddDebugStructMember(B, debugType(9), "tag");
    trelk_AddDebugStructMember(B, debugType(11), "x");
    trelk_AddDebugStructMember(B, debugType(14), "y");
    DebugPoint = trelk_EndDebugStructBody(B);
    trelk_BindTypeAndDebugType(M, Point, DebugPoint);
  }

  // int Point_Sum(struct Point *this, int k), a method of Point.
  void buildSum() {
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(M, type(11), 0, "Point_Sum");
    trelk_AddFunctionParameter(D, type(17), "this", false, 0, 0);
    trelk_AddFunctionParameter(D, type(11), "k", false, 0, 0);
    Sum = trelk_EndFunction(D);
    trelk_SetFunctionLinkage(Sum, 0);
    TrelkDebugFunctionBuilderRef FB = trelk_BeginDebugFunction(
        DM, "Point_Sum", "Point_Sum", debugType(11), DebugPoint, 0);
    trelk_AddDebugFunctionParameter(FB, DebugPointPtr, "this");
    trelk_AddDebugFunctionParameter(FB, debugType(11), "k");
    TrelkMetadataRef SP = trelk_EndDebugFunction(FB, File, 10);

    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(Sum, DM);
    trelk_SetCurrentDebugLocation(B, SP, 10);
    trelk_MirrorParametersToStackSlot(B, SP, File, 10);
    TrelkValueRef Total = trelk_CreateLocalVariable(B, type(11), "total", 0);
    trelk_CreateDebugLocalVariable(DM, Total, SP, debugType(11), "total", File,
                                   11, -1);
    trelk_SetCurrentDebugLocation(B, SP, 11);
    TrelkValueRef Zero = trelk_ConstantInt(type(11), 0);
    TrelkValueRef XIndex[] = {Zero, trelk_ConstantInt(type(11), 1)};
    TrelkValueRef X = trelk_Load(
        B, type(11),
        trelk_GetElementAddress(B, Point, trelk_LoadArgument(B, 0), XIndex, 2),
        0, false, false, false, false);
    trelk_StoreLocal(B, Total,
                     trelk_Mul(B, X, trelk_LoadArgument(B, 1), false));
    trelk_SetCurrentDebugLocation(B, SP, 12);
    TrelkValueRef YIndex[] = {Zero, trelk_ConstantInt(type(11), 2)};
    TrelkValueRef Y = trelk_Load(
        B, type(14),
        trelk_GetElementAddress(B, Point, trelk_LoadArgument(B, 0), YIndex, 2),
        0, false, false, false, false);
    trelk_Return(B, trelk_Add(B, trelk_LoadLocal(B, Total),
                              trelk_ConvertTo(B, Y, 1, type(11), 1), false));
    trelk_SetCurrentDebugLocation(B, SP, 13);
    trelk_EndFunctionBody(B);
  }

  TrelkValueRef local(TrelkFunctionBodyBuilderRef B, TrelkMetadataRef Scope,
                      TrelkMetadataRef InFile, TrelkTypeRef Ty,
                      TrelkMetadataRef DebugTy, const char *Name,
                      uint32_t Line) {
    TrelkValueRef Slot = trelk_CreateLocalVariable(B, Ty, Name, 0);
    trelk_CreateDebugLocalVariable(DM, Slot, Scope, DebugTy, Name, InFile, Line,
                                   -1);
    return Slot;
  }

  // int trelk_locals(int seed)
  void buildLocals() {
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(M, type(11), 0, "trelk_locals");
    trelk_AddFunctionParameter(D, type(11), "seed", false, 0, 0);
    TrelkValueRef F = trelk_EndFunction(D);
    trelk_SetFunctionLinkage(F, 0);
    TrelkDebugFunctionBuilderRef FB = trelk_BeginDebugFunction(
        DM, "trelk_locals", "trelk_locals", debugType(11), nullptr, -1);
    trelk_AddDebugFunctionParameter(FB, debugType(11), "seed");
    TrelkMetadataRef SP = trelk_EndDebugFunction(FB, File, 14);

    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, DM);
    trelk_SetCurrentDebugLocation(B, SP, 14);
    trelk_MirrorParametersToStackSlot(B, SP, File, 14);
    std::map<int32_t, TrelkValueRef> Slots;
    for (const LocalRow &R : Locals) {
      trelk_SetCurrentDebugLocation(B, SP, R.Line);
      TrelkValueRef Slot =
          local(B, SP, File, type(R.Kind), debugType(R.Kind), R.Name, R.Line);
      Slots[R.Kind] = Slot;
      TrelkValueRef V =
          R.Kind == 17 ? trelk_LoadLocalAddress(B, Slots[5])
          : R.Kind == 16
              ? trelk_ConvertTo(B, trelk_ConstantFloat64(Context, R.Value), 1,
                                type(16), 1)
              : constant(R.Kind, R.Value);
      trelk_StoreLocal(B, Slot, V);
    }

    TrelkValueRef Zero = trelk_ConstantInt(type(11), 0);
    TrelkTypeRef ArrTy = trelk_NewArrayType(type(11), 4);
    trelk_SetCurrentDebugLocation(B, SP, 32);
    TrelkValueRef Arr =
        local(B, SP, File, ArrTy, trelk_NewDebugArrayType(DM, debugType(11), 4),
              "arr", 32);
    for (int I = 0; I < 4; ++I) {
      TrelkValueRef Index[] = {Zero, trelk_ConstantInt(type(11), I)};
      trelk_Store(B, trelk_GetElementAddress(B, ArrTy, Arr, Index, 2),
                  trelk_ConstantInt(type(11), I + 1), 0, false);
    }
    trelk_SetCurrentDebugLocation(B, SP, 33);
    TrelkValueRef P = local(B, SP, File, Point, DebugPoint, "p", 33);
    TrelkValueRef Fields[] = {trelk_ConstantInt(type(9), 1),
                              trelk_LoadArgument(B, 0),
                              trelk_ConstantFloat64(Context, 2.5)};
    for (int I = 0; I < 3; ++I) {
      TrelkValueRef Index[] = {Zero, trelk_ConstantInt(type(11), I)};
      trelk_Store(B, trelk_GetElementAddress(B, Point, P, Index, 2), Fields[I],
                  0, false);
    }
    // Only the interface's program has a vector and a pair.
    TrelkValueRef Vec =
        local(B, SP, File, trelk_NewVectorType(type(13), 4),
              trelk_NewDebugVectorType(DM, debugType(13), 4), "vec", 34);
    trelk_StoreLocal(
        B, Vec,
        trelk_ConvertToVector(B, trelk_ConstantFloat32(Context, 4), 4, false));
    TrelkValueRef Pair =
        local(B, SP, File, trelk_CreatePairType(type(11), type(13)),
              trelk_CreateDebugPairType(DM, debugType(11), debugType(13)),
              "pair", 35);
    trelk_StoreLocal(
        B, Pair,
        trelk_InsertIntoAggregate(
            B,
            trelk_InsertIntoAggregate(
                B, trelk_UndefValue(trelk_CreatePairType(type(11), type(13))),
                trelk_ConstantInt(type(11), 7), 0),
            trelk_ConstantFloat32(Context, 0.25f), 1));

    // A block in the second file.
    TrelkMetadataRef Block = trelk_CreateDebugLexicalBlock(DM, SP, Helpers);
    trelk_SetCurrentDebugLocation(B, Block, 7);
    TrelkValueRef Helper =
        local(B, Block, Helpers, type(11), debugType(11), "helper", 7);
    TrelkValueRef Index[] = {Zero, trelk_ConstantInt(type(11), 2)};
    TrelkValueRef K = trelk_Load(
        B, type(11), trelk_GetElementAddress(B, ArrTy, Arr, Index, 2), 0, false,
        false, false, false);
    TrelkCallBuilderRef Call = trelk_BeginCall(B, Sum, 0);
    trelk_AddCallArgument(B, Call, P);
    trelk_AddCallArgument(B, Call, K);
    trelk_StoreLocal(B, Helper, trelk_EndCall(B, Call));
    trelk_SetCurrentDebugLocation(B, SP, 36);
    trelk_Return(B, trelk_Add(B, trelk_LoadLocal(B, Helper),
                              trelk_LoadLocal(B, Slots[11]), false));
    trelk_EndFunctionBody(B);
  }

  TrelkContextRef Context;
  trelk_TargetMachine *TM;
  TrelkModuleRef M;
  TrelkDebugModuleRef DM;
  TrelkMetadataRef File, Helpers;
  TrelkTypeRef Point;
  TrelkMetadataRef DebugPoint, DebugPointPtr;
  TrelkValueRef Sum;
};

class DebugObjectTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    SmallString<128> Path;
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-debug-object", Path));
    Dir = Path.str().str();
  }
  void TearDown() override {
    trelk_DestroyContext(Context);
    sys::fs::remove_directories(Dir);
  }

  trelk_TargetMachine *linuxTarget() {
    return trelk_CreateTargetMachine(2, "", 4, false, 0, 0, 0, 0, 0, false);
  }

  std::string tool(const std::string &Name,
                   const std::vector<std::string> &Args) {
    // gdb is Debian's; the others are LLVM's tools.
    return runTool(Name == "gdb" ? "/usr/bin/gdb" : Name, Args, Dir);
  }

  // Our object and clang's of the same program, in Dir.
  std::string ours(const std::string &Name) {
    trelk_TargetMachine *TM = linuxTarget();
    ProgramBuilder P(Context, TM, 2, Dir.c_str(), false);
    std::string Path = Dir + "/" + Name;
    writeFile(Path, P.object());
    trelk_DestroyModule(P.module());
    trelk_DestroyTargetMachine(TM);
    return Path;
  }
  std::string clangs() {
    std::string Path = Dir + "/clang.o";
    // In Dir, which both name as the compilation directory.
    writeFile(Dir + "/Program.cs", readFile(sourcePath("Program.cs")));
    tool("clang", {"-g", "-O0", "-x", "c", "-fdebug-compilation-dir=" + Dir,
                   Dir + "/Program.cs", "-c", "-o", Path});
    return Path;
  }

  TrelkContextRef Context = nullptr;
  std::string Dir;
};

// The attributes of the entry of a name: its tag and attribute values as
// llvm-dwarfdump prints them, one line each.
std::map<std::string, std::string> entry(const std::string &Dump) {
  std::map<std::string, std::string> Attributes;
  SmallVector<StringRef, 32> Lines;
  StringRef(Dump).split(Lines, '\n');
  for (StringRef Line : Lines) {
    Line = Line.trim();
    if (Line.contains("DW_TAG_") && Attributes.empty())
      Attributes["tag"] = Line.substr(Line.find("DW_TAG_")).str();
    if (!Line.starts_with("DW_AT_"))
      continue;
    auto [Key, Value] = Line.split('\t');
    if (!Attributes.count(Key.str()))
      Attributes[Key.str()] = Value.trim().str();
  }
  return Attributes;
}

TEST_F(DebugObjectTest, DwarfMatchesTheInterfaceAndClang) {
  std::string Ours = ours("ours.o");
  std::string Clang = clangs();
  std::string Verify = tool("llvm-dwarfdump", {"--verify", Ours});
  EXPECT_NE(Verify.find("No errors."), std::string::npos) << Verify;

  // Names both programs have: variables, parameters, members, functions
  // and the structure, with the attributes both must agree on.
  std::vector<std::string> Names = {
      "this", "k", "total", "seed",  "arr",       "p",           "helper",
      "tag",  "x", "y",     "Point", "Point_Sum", "trelk_locals"};
  for (const LocalRow &R : Locals)
    Names.push_back(R.Name);
  const char *Compared[] = {"tag",
                            "DW_AT_type",
                            "DW_AT_decl_line",
                            "DW_AT_decl_file",
                            "DW_AT_data_member_location",
                            "DW_AT_byte_size"};
  for (const std::string &Name : Names) {
    SCOPED_TRACE(Name);
    std::map<std::string, std::string> Mine =
        entry(tool("llvm-dwarfdump", {"--name=" + Name, Ours}));
    std::map<std::string, std::string> Theirs =
        entry(tool("llvm-dwarfdump", {"--name=" + Name, Clang}));
    ASSERT_TRUE(Mine.count("tag")) << "no entry";
    for (const char *Key : Compared) {
      std::string A = Mine[Key], B = Theirs[Key];
      // Type references: compare the names after the offsets.
      if (StringRef(Key) == "DW_AT_type") {
        A = A.substr(A.find('"') == std::string::npos ? 0 : A.find('"'));
        B = B.substr(B.find('"') == std::string::npos ? 0 : B.find('"'));
      }
      // Structures and members are described without a line.
      if (StringRef(Key).starts_with("DW_AT_decl_") &&
          (Name == "Point" || Name == "tag" || Name == "x" || Name == "y"))
        continue;
      // Our 1, 16 and 32-bit bools are not C's _Bool.
      if (StringRef(Key) == "DW_AT_byte_size" &&
          (Name == "v1" || Name == "v3" || Name == "v4"))
        continue;
      EXPECT_EQ(A, B) << Key;
    }
  }

  // The types as the interface gave them.
  std::string Info = tool("llvm-dwarfdump", {"--debug-info", Ours});
  struct TypeRow {
    const char *Name;
    const char *Encoding;
    const char *Size;
  };
  const TypeRow Types[] = {{"bool", "DW_ATE_boolean", "0x01"},
                           {"byte", "DW_ATE_unsigned", "0x01"},
                           {"ushort", "DW_ATE_unsigned", "0x02"},
                           {"uint", "DW_ATE_unsigned", "0x04"},
                           {"ulong", "DW_ATE_unsigned", "0x08"},
                           {"sbyte", "DW_ATE_signed", "0x01"},
                           {"short", "DW_ATE_signed", "0x02"},
                           {"int", "DW_ATE_signed", "0x04"},
                           {"long", "DW_ATE_signed", "0x08"},
                           {"float", "DW_ATE_float", "0x04"},
                           {"double", "DW_ATE_float", "0x08"},
                           {"half", "DW_ATE_float", "0x02"},
                           {"UInt128", "DW_ATE_unsigned", "0x10"}};
  for (const TypeRow &T : Types) {
    std::string Pattern =
        std::string("DW_TAG_base_type\n[^\n]*DW_AT_name\t\\(\"") + T.Name +
        "\"\\)\n[^\n]*DW_AT_encoding\t\\(" + T.Encoding +
        "\\)\n[^\n]*DW_AT_byte_size\t\\(" + T.Size + "\\)";
    EXPECT_TRUE(Regex(Pattern).match(Info)) << T.Name << "\n" << Info;
  }
  std::map<std::string, std::string> Pair =
      entry(tool("llvm-dwarfdump", {"--name=trelk::pair_int_float", Ours}));
  EXPECT_EQ(Pair["DW_AT_byte_size"], "(0x08)");
  std::map<std::string, std::string> Vec =
      entry(tool("llvm-dwarfdump", {"--name=vec", Ours}));
  EXPECT_EQ(Vec["DW_AT_decl_line"], "(34)");
  EXPECT_NE(Info.find("DW_AT_GNU_vector"), std::string::npos);
  EXPECT_NE(Info.find("DW_AT_object_pointer"), std::string::npos);
  EXPECT_NE(Info.find("DW_AT_name\t(\"int\")\n"), std::string::npos);

  // Line rows: every (file, line) we emit, clang emits too, and the lines
  // the program steps through are there.
  auto Rows = [&](const std::string &Object) {
    std::string Dump = tool("llvm-dwarfdump", {"--debug-line", Object});
    std::map<std::string, std::string> Files;
    std::set<std::string> Result;
    Regex FileName("file_names\\[ *([0-9]+)\\]:\n +name: \"([^\"]+)\"");
    StringRef Rest = Dump;
    SmallVector<StringRef, 3> Match;
    while (FileName.match(Rest, &Match)) {
      Files[Match[1].str()] = sys::path::filename(Match[2]).str();
      Rest = Rest.substr(Rest.find(Match[0]) + Match[0].size());
    }
    Regex Row("^0x[0-9a-f]+ +([0-9]+) +[0-9]+ +([0-9]+) ");
    SmallVector<StringRef, 64> Lines;
    StringRef(Dump).split(Lines, '\n');
    for (StringRef Line : Lines)
      if (Row.match(Line, &Match) && Match[1] != "0")
        Result.insert(Files[Match[2].str()] + ":" + Match[1].str());
    return Result;
  };
  std::set<std::string> MyRows = Rows(Ours), TheirRows = Rows(Clang);
  for (const std::string &R : MyRows)
    EXPECT_TRUE(TheirRows.count(R)) << R;
  for (const char *R :
       {"Program.cs:11", "Program.cs:12", "Program.cs:15", "Program.cs:31",
        "Program.cs:33", "Helpers.cs:7", "Program.cs:36"})
    EXPECT_TRUE(MyRows.count(R)) << R;
}

TEST_F(DebugObjectTest, TheSameProgramTwiceInOneContext) {
  std::string First = ours("first.o");
  std::string Second = ours("second.o");
  for (const std::string &Object : {First, Second}) {
    std::string Verify = tool("llvm-dwarfdump", {"--verify", Object});
    EXPECT_NE(Verify.find("No errors."), std::string::npos) << Verify;
  }
  auto Dump = [&](const std::string &Object) {
    std::string Text = tool("llvm-dwarfdump", {"--debug-info", Object});
    return Text.substr(Text.find(".debug_info contents:"));
  };
  EXPECT_EQ(Dump(First), Dump(Second));
}

TEST_F(DebugObjectTest, GdbSessionPrintsTheSameForClangsAndOurs) {
  writeFile(Dir + "/main.c", readFile(sourcePath("main.c")));
  std::string Script = sourcePath("session.gdb");
  std::string Clang = clangs();
  std::string Ours = ours("ours.o");
  const char *Expected[] = {
      "Breakpoint 1, Point_Sum (this=0x",
      "k=3) at ",
      "Program.cs:11",
      "$1 = 3\n",
      "$2 = {tag = 1",
      "x = 3, y = 2.5}",
      "$3 = 2.5\n",
      "in trelk_locals (seed=3) at ",
      "Helpers.cs:7",
      "$4 = 3\n",
      "$5 = true\n",
      "$6 = 5",
      "$7 = 6\n",
      "$8 = 7\n",
      "$9 = 8\n",
      "$10 = -9",
      "$11 = -10\n",
      "$12 = -11\n",
      "$13 = -12\n",
      "$14 = 1.5\n",
      "$15 = 2.25\n",
      "$16 = 0.5\n",
      "$17 = 5",
      "$18 = 18\n",
      "$19 = {1, 2, 3, 4}\n",
      "$20 = {tag = 1",
      "type = bool\ntype = bool\ntype = bool\ntype = bool\ntype = byte\n"
      "type = ushort\ntype = uint\ntype = ulong\ntype = sbyte\n"
      "type = short\ntype = int\ntype = long\ntype = float\n"
      "type = double\ntype = half\ntype = byte *\ntype = UInt128\n"
      "type = struct Point\n",
      "args: seed=3",
      "[Inferior 1 (process"};
  for (const auto &[Name, Object] :
       {std::pair{"clang", Clang}, std::pair{"ours", Ours}}) {
    SCOPED_TRACE(Name);
    std::string Exe = Dir + "/" + Name;
    tool("clang", {Dir + "/main.c", Object, "-o", Exe});
    RunResult R = run({Exe}, Dir);
    EXPECT_EQ(R.Output, "0\n");
    std::string Session = tool("gdb", {"-nx", "-batch", "-x", Script, Exe});
    for (const char *Text : Expected)
      EXPECT_NE(Session.find(Text), std::string::npos) << Text << "\n"
                                                       << Session;
  }
}

TEST_F(DebugObjectTest, CodeViewShowsTheChecksumsAndTheLineTable) {
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(0, "", 4, false, 1, 0, 0, 0, 0, false);
  ProgramBuilder P(Context, TM, 0x20, "C:\\src", true);
  std::string Path = Dir + "/ours.obj";
  writeFile(Path, P.object());
  trelk_DestroyModule(P.module());
  trelk_DestroyTargetMachine(TM);
  std::string CodeView = tool("llvm-readobj", {"--codeview", Path});
  for (const char *Text :
       {"ChecksumKind: SHA1", "ChecksumKind: SHA256",
        "0000: 01234567 89ABCDEF 01234567 89ABCDEF",
        "0000: 00112233 44556677 8899AABB CCDDEEFF", "C:\\src\\Helpers.cs",
        "FunctionLineTable", "LineNumberStart: 11", "LineNumberStart: 7",
        "Point_Sum", "trelk_locals"})
    EXPECT_NE(CodeView.find(Text), std::string::npos) << Text << "\n"
                                                      << CodeView;
}

} // namespace
