//===- memory_callers.cpp - Callers of the memory intrinsics -------------===//

#include "memory_callers.h"

#include "llvm/IR/IntrinsicInst.h"

using namespace llvm;

namespace trelk::test {

// Builds textual LLVM IR in which each defined function makes one call of a memory operation, and
// recognises such operations in a module. A test parses the text, optimises the module and runs
// the predicate over what remains. The constant-length copy and set callers reuse the i64
// declarations written by the width loop.
std::string memoryCallersIR(ArrayRef<uint64_t> ConstantLengths,
                            bool MemcmpOnly) {
  std::string IR = "declare i32 @movra.trelk.memcmp(ptr, ptr, i64)\n"
                   "define i32 @cmp(ptr %a, ptr %b, i64 %n) {\n"
                   "  %r = call i32 @movra.trelk.memcmp(ptr %a, ptr %b, i64 "
                   "%n)\n  ret i32 %r\n}\n";
  // A length may occur once in the list, since a repeat would define the same name twice and the
  // text would not parse.
  for (uint64_t L : ConstantLengths) {
    std::string N = std::to_string(L);
    IR += "define i32 @cmpc" + N + "(ptr %a, ptr %b, i64) {\n" +
          "  %r = call i32 @movra.trelk.memcmp(ptr %a, ptr %b, i64 " + N +
          ")\n  ret i32 %r\n}\n";
  }
  if (MemcmpOnly)
    return IR;
  for (unsigned Bits : MemoryLengthBits) {
    std::string T = "i" + std::to_string(Bits);
    for (auto [Op, Short] :
         {std::pair<std::string, std::string>{"memcpy", "cpy"},
          {"memmove", "mov"}})
      IR += "declare void @llvm." + Op + ".p0.p0." + T + "(ptr, ptr, " + T +
            ", i1)\ndefine void @" + Short + T + "(ptr %d, ptr %s, " + T +
            " %n) {\n  call void @llvm." + Op + ".p0.p0." + T +
            "(ptr %d, ptr %s, " + T + " %n, i1 false)\n  ret void\n}\n";
    // The value arrives as i32, as in C's memset, and the trunc keeps its low byte: 0x1FF00 stores
    // zeros.
    IR += "declare void @llvm.memset.p0." + T + "(ptr, i8, " + T +
          ", i1)\ndefine void @set" + T + "(ptr %d, i32 %v, " + T +
          " %n) {\n  %b = trunc i32 %v to i8\n  call void @llvm.memset.p0." +
          T + "(ptr %d, i8 %b, " + T + " %n, i1 false)\n  ret void\n}\n";
  }
  for (uint64_t L : ConstantLengths) {
    std::string N = std::to_string(L);
    IR += "define void @cpyc" + N + "(ptr %d, ptr %s, i64) {\n" +
          "  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 " + N +
          ", i1 false)\n  ret void\n}\n";
    IR += "define void @movc" + N + "(ptr %d, ptr %s, i64) {\n" +
          "  call void @llvm.memmove.p0.p0.i64(ptr %d, ptr %s, i64 " + N +
          ", i1 false)\n  ret void\n}\n";
    IR += "define void @setc" + N + "(ptr %d, i32 %v, i64) {\n" +
          "  %b = trunc i32 %v to i8\n  call void @llvm.memset.p0.i64(ptr " +
          "%d, i8 %b, i64 " + N + ", i1 false)\n  ret void\n}\n";
  }
  return IR;
}

// Goes by ID and name, not by the presence of a body, so a leftover declaration counts too. A loop
// routine such as trelk.memcmp.inline.i64 does not match.
bool isMemoryRoutineLeftover(const Function &F) {
  Intrinsic::ID Id = F.getIntrinsicID();
  return Id == Intrinsic::memcpy || Id == Intrinsic::memmove ||
         Id == Intrinsic::memset || F.getName() == "movra.trelk.memcmp" ||
         F.getName().contains(".inline.constant.");
}

} // namespace trelk::test
