/*
 * Checks that whole replies, both long and MLSD, parse into the expected names and flags. It also
 * checks that the bounded write callback refuses a chunk once the byte limit would be passed.
 * ExpectListings runs each ReplyCase through ParseListing with a fresh FtpListing. It compares the
 * names in order, completeness and showsHidden, and prints the reply text on failure.
 */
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

// A reply and what its listing holds.
struct ReplyCase {
  const char* text;
  std::vector<std::string> names;
  bool complete;
  bool showsHidden;
};

void ExpectListings(ListingForm form, const std::vector<ReplyCase>& cases) {
  for (const ReplyCase& k : cases) {
    FtpListing listing;
    ParseListing(k.text, listing, form);
    EXPECT_EQ(k.names, Names(listing)) << k.text;
    EXPECT_EQ(k.complete, listing.complete) << k.text;
    EXPECT_EQ(k.showsHidden, listing.showsHidden) << k.text;
  }
}

TEST(FtpListingReplyTest, ParsesEntriesAndLeavesOutWhatIsNoEntry) {
  // The "total" line, "." and ".." leave no entry, yet "." still sets showsHidden. Names with
  // blanks and '#' are kept. A name with '/' is skipped without marking the listing incomplete. An
  // unreadable line marks it incomplete while later lines still count, and an empty reply keeps
  // the defaults.
  ExpectListings(
      ListingForm::kLong,
      {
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
      });
}

TEST(FtpListingReplyTest, MlsdEntriesAndWhatTheySayAboutDotFiles) {
  // A dot file sets showsHidden, while cdir, pdir and "." or ".." typed as dir do not. A symbolic
  // link clears complete, and a name with '/' is skipped.
  ExpectListings(
      ListingForm::kMlsd,
      {
          // The directory and its parent are listed where dot files are hidden
          // too (pure-ftpd): they show nothing about dot files.
          {"type=cdir;sizd=4096;modify=20261213133122; .\r\n"
           "type=pdir;sizd=4096;modify=20261213133122; ..\r\n"
           "type=file;size=5;modify=20261213133122; a b;c#%.tar\r\n"
           "type=dir;sizd=4096;modify=20261213133122; sub dir\r\n",
           {"a b;c#%.tar", "sub dir"},
           true,
           false},
          {"type=file;size=1;modify=20261213133122; .discovered\r\n"
           "type=file;size=5;modify=20261213133122; kept\r\n",
           {".discovered", "kept"},
           true,
           true},
          // A server that lists "." and ".." as directories.
          {"type=dir; .\r\ntype=dir; ..\r\ntype=file;size=1; f\r\n",
           {"f"},
           true,
           false},
          // A symbolic link is not understood, as in a long listing.
          {"type=OS.unix=slink:/x;size=7; link\r\ntype=file;size=1; f\r\n",
           {"f"},
           false,
           false},
          {"type=file;size=1; sub/escape\ntype=file;size=1; kept\n",
           {"kept"},
           true,
           false},
          {"", {}, true, false},
      });
}

TEST(FtpListingReplyTest, BoundedListingStopsPastTheLimit) {
  std::string text;
  // consume is CollectText and entries the string, so every accepted byte lands in text.
  BoundedListing bounded{&CollectText, &text};
  std::string chunk(1024, 'x');
  EXPECT_EQ(chunk.size(),
            BoundedListingWrite(&chunk[0], 1, chunk.size(), &bounded));
  EXPECT_EQ(chunk, text);
  // Only 10 bytes are left under the limit, so the next 1024-byte chunk must be refused.
  bounded.received = kMaxListingSize - 10;
  EXPECT_EQ(0u, BoundedListingWrite(&chunk[0], 1, chunk.size(), &bounded));
  EXPECT_TRUE(bounded.tooLarge);
  // The refused chunk never reached CollectText: text still holds only the first chunk.
  EXPECT_EQ(chunk.size(), text.size());
}

}  // namespace
}  // namespace norvik
