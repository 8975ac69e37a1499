//===- error_handler.cpp - The host's fatal-error callback ---------------===//

#include "builder/error_handler.h"
#include "builder/once_flag.h"

#include "llvm/Support/ErrorHandling.h"


namespace trelk {

namespace {

// Routes LLVM's fatal errors to a host callback: the callback travels as the handler's user data,
// and a trampoline casts it back and passes on just the message.
OnceFlag ErrorHandlerInstalled{0};

void CallErrorHandler(void *UserData, const char *Message,
                      bool GenCrashDiag) {
  reinterpret_cast<ErrorCallback>(UserData)(Message);
}

} // namespace

void installErrorHandler(ErrorCallback Callback) {
  callOnce(ErrorHandlerInstalled, [Callback] {
    // LLVM holds one handler and asserts that none is set, so an earlier one goes first.
    llvm::remove_fatal_error_handler();
    llvm::install_fatal_error_handler(CallErrorHandler,
                                      reinterpret_cast<void *>(Callback));
  });
}

void removeErrorHandler() { llvm::remove_fatal_error_handler(); }

} // namespace trelk
