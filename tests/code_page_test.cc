// Names converted on several threads at once: kobrex's output thread and
// its main thread do so together, and so may the library's callers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/code_page.h"

namespace {

TEST(CodePageTest, NamesConvertOnTwoThreadsAtOnce) {
  const std::string stored = "\x95\x5c\x8e\xa6.txt";  // 表示.txt in code page 932
  const std::string utf8 = "\xe8\xa1\xa8\xe7\xa4\xba.txt";
  std::atomic<int> wrong{0};
  auto work = [&] {
    for (int k = 0; k < 100000; ++k) {
      std::string out;
      if (!NameToUtf8(stored.data(), stored.size(), &out) || out != utf8) ++wrong;
    }
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
