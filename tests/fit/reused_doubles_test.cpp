// The arrays that fits keep on their thread between fits: storage passes from one array to
// the next, values never do, and a thread never takes another thread's storage.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fit/reused_doubles.h"

namespace quillmark {

namespace {

TEST(ReusedDoubles, StoragePassesToTheNextArrayButNoValue) {
  const double* storage = nullptr;
  {
    ReusedDoubles first;
    first.assign(1000, 7.0);
    storage = first.data();
  }
  ReusedDoubles second;
  EXPECT_TRUE(second.empty());
  EXPECT_GE(second.capacity(), 1000u);
  second.resize(1000);
  EXPECT_EQ(second.data(), storage);
  for (const double x : second) ASSERT_EQ(x, 0.0);

  // A copy has storage of its own and the same values.
  second[3] = 2.5;
  const ReusedDoubles copy(second);
  EXPECT_NE(copy.data(), second.data());
  EXPECT_EQ(copy, second);
}

TEST(ReusedDoubles, EachThreadKeepsItsOwnStorage) {
  const double* here = nullptr;
  {
    ReusedDoubles array;
    array.assign(500, 1.0);
    here = array.data();
  }
  const double* there = nullptr;
  std::thread other([&there] {
    ReusedDoubles array;
    array.resize(500);
    there = array.data();
  });
  other.join();
  EXPECT_NE(there, here);
  ReusedDoubles again;
  again.resize(500);
  EXPECT_EQ(again.data(), here);
}

}  // namespace

}  // namespace quillmark
