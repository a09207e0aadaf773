// Program entry: copies standard output and standard error into the run's log and runs
// Quillmark on the command line; the run itself ends a run stopped by an input error or
// the numerical stop, an allocation failure ends here.

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "driver/output/console.h"
#include "driver/run.h"
#include "numeric/nrerror.h"

using namespace quillmark;

int main(int argc, char** argv) {
  install_console_tee();
  try {
    return run_quillmark(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    return write_numerical_stop(NumericalStop("allocation failure in the run driver"));
  }
}
