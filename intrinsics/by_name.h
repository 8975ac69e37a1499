//===- by_name.h - Processor intrinsics requested by name ------*- C++ -*-===//
//
// A front end asks for a processor intrinsic by name while it builds a body.
// A name beginning "llvm." becomes a call of that LLVM intrinsic, one
// beginning "trelk_armneon_" or "trelk_arm64_" a call of the function of an
// embedded Arm module, and every other name is looked up among the rows of
// the emulation handlers.
//
// Each family of handlers lists its rows in its own header as an X-macro,
//   #define TRELK_<FAMILY>_BYNAME_ROWS(X) X(Index, "name", Count, handler) ...
// declares its handlers with TRELK_DECLARE_BYNAME_HANDLER, and is added to
// TRELK_BYNAME_ROWS in by_name_table.cpp.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_BY_NAME_H
#define TRELK_INTRINSICS_BY_NAME_H

#include "builder/body_builder.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Type.h"
#include "llvm/IR/Value.h"

#include <cstdint>

namespace trelk {

/// The immediate that stands for none.
constexpr int32_t NoImmediate = -1;

/// An emulation handler: the value it emitted (or a folded constant), null
/// when it does not support the operands or the immediate. The dispatcher
/// has checked the operand count against the row.
using ByNameHandlerFunction = llvm::Value *(TrelkCustomFunctionBodyBuilder &B,
                                            llvm::ArrayRef<llvm::Value *> Args,
                                            int32_t Immediate);
using ByNameHandler = ByNameHandlerFunction *;

#define TRELK_DECLARE_BYNAME_HANDLER(Index, Name, Count, Handler)              \
  ByNameHandlerFunction Handler;

struct ByNameHandlerRow {
  int32_t Index;
  const char *Name;
  int32_t ArgumentCount;
  ByNameHandler Handler;
};

/// The hash of a row name: from 3589, hash * 33 + byte for each unsigned
/// byte, modulo 2^32.
constexpr uint32_t byNameHash(const char *Name) {
  uint32_t Hash = 3589;
  for (; *Name; ++Name)
    Hash = Hash * 33 + static_cast<unsigned char>(*Name);
  return Hash;
}

/// The rows in index order, and their name hashes, element for element.
llvm::ArrayRef<ByNameHandlerRow> byNameHandlers();
llvm::ArrayRef<uint32_t> byNameHashes();

/// Emits the intrinsic \p Name with \p Args at the builder's insertion point;
/// the call (LLVM and Arm routes), the handler's value, or null with nothing
/// emitted. On the LLVM route \p Immediate, unless NoImmediate, is a last
/// operand of \p ImmediateWidth bits (8, 16, 32 or 64), and the overload types
/// are \p ReturnOverload (unless null) followed by the type of each argument
/// whose bit is set in \p OverloadMask. Handlers receive \p Immediate alone.
llvm::Value *trelk_Intrinsic_byname(TrelkCustomFunctionBodyBuilder &B,
                                    const char *Name,
                                    llvm::ArrayRef<llvm::Value *> Args,
                                    int32_t Immediate, int32_t OverloadMask,
                                    int32_t ImmediateWidth,
                                    llvm::Type *ReturnOverload);

} // namespace trelk

#endif
