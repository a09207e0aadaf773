/*
 * Throws the numerical stop as NumericalStop and writes its three standard-error lines, returning
 * exit status 1.
 */
#include "numeric/nrerror.h"

#include <cstdio>

namespace quillmark {

void nrerror(const char* error_text) { throw NumericalStop(error_text); }

int write_numerical_stop(const NumericalStop& stop) {
  std::fprintf(stderr, "Numerical Recipes run-time error...\n");
  std::fprintf(stderr, "%s\n", stop.what());
  std::fprintf(stderr, "...now exiting to system...\n");
  return 1;
}

}  // namespace quillmark
