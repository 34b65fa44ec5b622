// The folder dialog's answer, kept as bytes under the text the page reads.
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace {

TEST(PickedFolder, TheBytesAreFoundByTheTextThePageReads) {
  const std::string f = "\xEF\xBF\xBD";
  shell::PickedFolder picked;
  EXPECT_EQ(picked.bytes_of("/t/caf" + f), std::nullopt) << "nothing answered yet";
  picked.keep("/t/caf\xe9");
  EXPECT_EQ(picked.bytes_of("/t/caf" + f), "/t/caf\xe9");
  EXPECT_EQ(picked.bytes_of("/t/caf\xe9"), std::nullopt) << "the page never holds the bytes";
  EXPECT_EQ(picked.bytes_of("/t/other"), std::nullopt);

  // Each byte that is not UTF-8 reads as one U+FFFD; the last answer counts.
  picked.keep("/t/\xff\xfe");
  EXPECT_EQ(picked.bytes_of("/t/" + f + f), "/t/\xff\xfe");
  EXPECT_EQ(picked.bytes_of("/t/caf" + f), std::nullopt);
  picked.keep("/t/caf" + f);
  EXPECT_EQ(picked.bytes_of("/t/caf" + f), "/t/caf" + f) << "a name that really holds U+FFFD";
}

}  // namespace
