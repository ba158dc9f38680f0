#include "transport/ftp_dir_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace norvik {
namespace {

using Known = tFtpDirCache::Known;

FtpListing ListingOf(std::initializer_list<const char*> files, bool dots) {
  FtpListing listing;
  for (const char* name : files) {
    FtpFileInfo info;
    info.name = name;
    listing.entries.push_back(info);
  }
  listing.showsHidden = dots;
  return listing;
}

// What a directory holds below it tells that it is a directory, whatever
// its parent's listing may have hidden; a name beside it is not told.
TEST(FtpDirCacheTest, AnEntryKnownBelowMakesADirectory) {
  struct Case {
    const char* what;
    std::function<void(tFtpDirCache&)> learn;
    const char* key;
    Known known;
  } cases[] = {
      {"a listing below",
       [](tFtpDirCache& c) {
         c.StoreServerListing("a/.discovered/item", ListingOf({"x"}, false));
       },
       "a/.discovered", Known::kDir},
      {"a stored file below",
       [](tFtpDirCache& c) { c.FileStored("a/.discovered/f", 0); },
       "a/.discovered", Known::kDir},
      {"a probed directory two levels below",
       [](tFtpDirCache& c) { c.SetFact("a/.discovered/i/j", Known::kDir); },
       "a/.discovered", Known::kDir},
      {"a missing name below",
       [](tFtpDirCache& c) { c.SetFact("a/.discovered/i", Known::kAbsent); },
       "a/.discovered", Known::kUnknown},
      {"a listing of a name that only begins alike",
       [](tFtpDirCache& c) {
         c.StoreServerListing("a/.discovered-old", ListingOf({"x"}, false));
       },
       "a/.discovered", Known::kUnknown},
      {"a removed directory below",
       [](tFtpDirCache& c) {
         c.StoreServerListing("a/.discovered/i", ListingOf({"x"}, false));
         c.Removed("a/.discovered");
       },
       "a/.discovered", Known::kAbsent},
  };
  for (const Case& c : cases) {
    tFtpDirCache cache;
    c.learn(cache);
    EXPECT_EQ(c.known, cache.Lookup(c.key)) << c.what;
  }
}

// A server that has shown dot files in one listing hides none in the
// others: a dot name missing from them is not there.
TEST(FtpDirCacheTest, DotFilesShownOnceAreTrustedEverywhere) {
  tFtpDirCache cache;
  cache.StoreServerListing("a", ListingOf({"f"}, false));
  EXPECT_EQ(Known::kUnknown, cache.Lookup("a/.discovered"));
  // A new directory's own listing tells nothing of the server.
  cache.DirCreated("n");
  EXPECT_EQ(Known::kUnknown, cache.Lookup("a/.discovered"));
  cache.StoreServerListing("b", ListingOf({".discovered"}, true));
  EXPECT_EQ(Known::kAbsent, cache.Lookup("a/.discovered"));
  EXPECT_EQ(Known::kAbsent, cache.Lookup("a/g"));
}

// The cache keeps what it was given, whether the listing was copied in (the
// caller's stays as it was) or moved in.
TEST(FtpDirCacheTest, KeepsTheListingCopiedOrMovedIn) {
  for (const bool move : {false, true}) {
    FtpListing given = ListingOf({"a.tgz", "b.tgz"}, true);
    given.complete = false;
    given.entries[1].size = 7;
    tFtpDirCache cache;
    if (move) {
      cache.StoreServerListing("d", std::move(given));
    } else {
      cache.StoreServerListing("d", given);
      ASSERT_EQ(2u, given.entries.size());
      EXPECT_EQ("b.tgz", given.entries[1].name);
    }
    const FtpListing* kept = cache.Listing("d");
    ASSERT_NE(nullptr, kept) << move;
    ASSERT_EQ(2u, kept->entries.size()) << move;
    EXPECT_EQ("a.tgz", kept->entries[0].name) << move;
    EXPECT_EQ("b.tgz", kept->entries[1].name) << move;
    EXPECT_EQ(7, kept->entries[1].size) << move;
    EXPECT_FALSE(kept->complete) << move;
    EXPECT_TRUE(cache.ShowsHidden(*kept)) << move;
    EXPECT_EQ(Known::kDir, cache.Lookup("d")) << move;
    EXPECT_EQ(Known::kFile, cache.Lookup("d/a.tgz")) << move;
  }
}

}  // namespace
}  // namespace norvik
