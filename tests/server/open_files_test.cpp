// The open files the service needs and may open, and what it says at start when they differ.
#include "open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace qb {
namespace {

TEST(OpenFiles, TheLimitIsReadAsTheKernelHasIt) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) {
    EXPECT_FALSE(open_file_limit());
  } else {
    EXPECT_EQ(open_file_limit(), static_cast<size_t>(limit.rlim_cur));
  }
}

TEST(OpenFiles, AWarningOnlyBelowWhatIsNeededNamingWhatFits) {
  EXPECT_EQ(open_files_needed(512, 0), 576u);
  EXPECT_EQ(open_files_needed(512, 8), 584u);
  EXPECT_FALSE(open_file_warning(512, 576, 576));
  EXPECT_FALSE(open_file_warning(512, 576, 1024));
  auto low = open_file_warning(18000, 18064, 1024);
  ASSERT_TRUE(low);
  EXPECT_NE(low->find("--max-connections 18000 needs 18064 open files"), std::string::npos) << *low;
  EXPECT_NE(low->find("only 1024"), std::string::npos) << *low;
  EXPECT_NE(low->find("past about 960 "), std::string::npos) << *low;
  EXPECT_NE(open_file_warning(100, 164, 10)->find("past about 0 "), std::string::npos);
}

}  // namespace
}  // namespace qb
