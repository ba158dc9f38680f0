#include "transport/ftp_listing_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvik {
namespace {

std::vector<std::string> Names(const FtpListing& listing) {
  std::vector<std::string> names;
  for (const FtpFileInfo& e : listing.entries) names.push_back(e.name);
  return names;
}

TEST(FtpListingReplyTest, ParsesEntriesAndLeavesOutWhatIsNoEntry) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    bool complete;
    bool showsHidden;
  } cases[] = {
      {"total 8\r\n"
       "drwxr-xr-x 2 u g 4096 Dec  3 15:30 .\r\n"
       "drwxr-xr-x 9 u g 4096 Dec  3 15:30 ..\r\n"
       "-rw-r--r-- 1 u g 2956 Dec  3 15:30 backup_info_1012031530.xml\r\n"
       "drwxr-xr-x 2 u g 4096 Dec  3 15:30 domains\r\n",
       {"backup_info_1012031530.xml", "domains"},
       true,
       true},
      {"-rw-r--r-- 1 u g 1 Dec  3 15:30 .discovered\n"
       "-rw-r--r-- 1 u g 1 Dec  3 15:30 a b #1%\n",
       {".discovered", "a b #1%"},
       true,
       true},
      {"-rw-r--r-- 1 u g 1 Dec  3 15:30 sub/escape\r\n"
       "-rw-r--r-- 1 u g 1 Dec  3 15:30 kept\r\n",
       {"kept"},
       true,
       false},
      {"what is this\r\n-rw-r--r-- 1 u g 1 Dec  3 15:30 kept\r\n",
       {"kept"},
       false,
       false},
      {"", {}, true, false},
  };
  for (const Case& k : cases) {
    FtpListing listing;
    ParseListing(k.text, listing);
    EXPECT_EQ(k.names, Names(listing)) << k.text;
    EXPECT_EQ(k.complete, listing.complete) << k.text;
    EXPECT_EQ(k.showsHidden, listing.showsHidden) << k.text;
  }
}

TEST(FtpListingReplyTest, BoundedListingStopsPastTheLimit) {
  std::string text;
  BoundedListing bounded{&CollectText, &text};
  std::string chunk(1024, 'x');
  EXPECT_EQ(chunk.size(),
            BoundedListingWrite(&chunk[0], 1, chunk.size(), &bounded));
  EXPECT_EQ(chunk, text);
  bounded.received = kMaxListingSize - 10;
  EXPECT_EQ(0u, BoundedListingWrite(&chunk[0], 1, chunk.size(), &bounded));
  EXPECT_TRUE(bounded.tooLarge);
  EXPECT_EQ(chunk.size(), text.size());
}

}  // namespace
}  // namespace norvik
