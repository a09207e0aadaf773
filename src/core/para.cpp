/*
 * Holds one shared empty run design, created on first use, for early layouts.
 */
#include "core/para.h"

namespace quillmark {

const std::shared_ptr<const RunDesign>& empty_run_design() {
  static const std::shared_ptr<const RunDesign> empty = std::make_shared<const RunDesign>();
  return empty;
}

}  // namespace quillmark
