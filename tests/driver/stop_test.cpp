/*
 * Checks how end_stopped_run turns a run's end into an exit status and messages: an InputError
 * raised by kill_Quillmark, a numerical stop from nrerror, and a normal return whose status passes
 * through unchanged.
 */
#include "driver/stop.h"

#include <gtest/gtest.h>

#include <string>

#include "numeric/nrerror.h"

namespace quillmark {

TEST(EndStoppedRun, AnInputErrorCarriesItsPlaceAndEndsWithItsLinesAndStatusOne) {
  // The noted location and hint are folded into the next stopped error's text, as
  // "phenotype.dat:7: … Give 0 or 1." below shows.
  note_error_location("phenotype.dat", 7);
  note_error_hint("Give 0 or 1.");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string carried;
  const int status = end_stopped_run([&]() -> int {
    try {
      kill_Quillmark();
    } catch (const InputError& error) {
      carried = error.what();
      throw;
    }
  });
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  // Without the console tee no message was seen on standard output.
  EXPECT_EQ(carried,
            "phenotype.dat:7: the run was stopped; the message is on standard output. Give 0 or 1.");
  EXPECT_EQ(err, "quillmark: error: " + carried + "\n");
  EXPECT_EQ(out, "\nQuillmark was stopped due to error(s) listed above.\n\n");
  // The location was the stopped error's only.
  EXPECT_EQ(error_line("Error: x"), "quillmark: error: x");
}

TEST(EndStoppedRun, TheNumericalStopWritesItsThreeLines) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The numerical stop writes only to standard error, and still yields status 1.
  const int status = end_stopped_run([]() -> int { nrerror("Invalid arguments in routine gammq"); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Numerical Recipes run-time error...\nInvalid arguments in routine gammq\n"
            "...now exiting to system...\n");
  EXPECT_EQ(status, 1);
}

TEST(EndStoppedRun, ACompletedRunKeepsItsStatus) {
  EXPECT_EQ(end_stopped_run([] { return 0; }), 0);
  // A nonzero returned status such as 130 is kept as is.
  EXPECT_EQ(end_stopped_run([] { return 130; }), 130);
}

}  // namespace quillmark
