/*
 * Rethrows the stored exception so that the catch clauses can sort it by type. REQUIRES: error is
 * not null.
 */
#include "base/exception_text.h"

namespace zorvane::base {

std::string exception_text(std::exception_ptr error, std::string_view otherwise) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(otherwise);
  }
}

}  // namespace zorvane::base
