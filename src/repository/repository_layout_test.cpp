/*
 * Tests the type-to-directory mapping and SearchObjectDirs over a scratch local storage.
 * SearchObjectDirsTest builds a tree with a client both directly under clients and under a
 * reseller, a domain below that client, and .discovered directories laid out like the client tree,
 * so a match inside them would show that .discovered was entered. Search sorts its results, since
 * the listing order is not fixed; tests about order call SearchObjectDirs directly.
 */
#include "repository/repository_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <functional>

#include "common/status_exceptions.h"
#include "support/transport_helpers.h"
#include "transport/local_transport.h"

namespace norvik {
namespace {

using kmxtest::ScratchDir;
using kmxtest::WriteFile;
using V = std::vector<std::string>;

// Compares the whole message, which pins both the "Repository error: " prefix and the quoted type.
void ExpectUnexpectedType(const std::function<void()>& call,
                          const std::string& type) {
  try {
    call();
    ADD_FAILURE() << "no exception for type '" << type << "'";
  } catch (const RepositoryException& ex) {
    EXPECT_EQ("Repository error: unexpected object type '" + type + "'",
              std::string(ex.what()));
  }
}

TEST(RepositoryLayoutTest, GroupAndImportingDirs) {
  EXPECT_EQ("resellers", GetObjectTypeGroupDir("reseller"));
  EXPECT_EQ("clients", GetObjectTypeGroupDir("client"));
  EXPECT_EQ("domains", GetObjectTypeGroupDir("domain"));
  EXPECT_EQ("", GetObjectTypeGroupDir("server"));
  ExpectUnexpectedType([] { GetObjectTypeGroupDir("admin"); }, "admin");
  // The empty type is unexpected here, although GetObjectTypeSearchDirs accepts it as "any type".
  ExpectUnexpectedType([] { GetObjectTypeGroupDir(""); }, "");

  EXPECT_EQ("clients/john", GetObjectImportingDir("client", "john"));
  EXPECT_EQ("domains/example.com",
            GetObjectImportingDir("domain", "example.com"));
  EXPECT_EQ("resellers/r1", GetObjectImportingDir("reseller", "r1"));
  // The name is ignored for a server, even one that would not be a valid directory name.
  EXPECT_EQ("", GetObjectImportingDir("server", "anything"));
  ExpectUnexpectedType([] { GetObjectImportingDir("user", "john"); }, "user");
}

TEST(RepositoryLayoutTest, ImportingDirRefusesNamesThatLeaveTheGroup) {
  // The names cover the current and parent directory, the empty name, and both slash kinds.
  for (const char* name : {"..", ".", "", "../../etc", "a/b", "..\\x"}) {
    try {
      GetObjectImportingDir("client", name);
      ADD_FAILURE() << "accepted object name '" << name << "'";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusWrongFormat, ex.status()) << name;
    }
  }
}

TEST(RepositoryLayoutTest, SearchDirs) {
  EXPECT_EQ(V({"resellers", "clients", "domains"}),
            GetObjectTypeSearchDirs(""));
  EXPECT_EQ(V({"resellers", "clients"}), GetObjectTypeSearchDirs("reseller"));
  EXPECT_EQ(V({"clients"}), GetObjectTypeSearchDirs("client"));
  EXPECT_EQ(V({"domains"}), GetObjectTypeSearchDirs("domain"));
  EXPECT_EQ(V(), GetObjectTypeSearchDirs("server"));
  ExpectUnexpectedType([] { GetObjectTypeSearchDirs("admin"); }, "admin");
}

// A storage with john directly under clients and under a reseller, a domain
// of john, and a ".discovered" directory that looks like a client tree.
class SearchObjectDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"backup_info_1012031530.xml", "clients/john/backup_info_1.xml",
          "clients/jane/backup_info_1.xml",
          "resellers/r1/clients/john/backup_info_1.xml",
          "resellers/r1/backup_info_1.xml",
          "clients/john/domains/example.com/backup_info_1.xml",
          ".discovered/clients/john/x", "clients/.discovered/john/x"}) {
      WriteFile(root / f, "x");
    }
    transport_.reset(new tRepositoryLocal(root.path()));
  }
  // The search always starts at depth 0 and searches from the storage root unless dir is given.
  V Search(const std::string& type, const V& names,
           const std::string& dir = "") {
    V result;
    SearchObjectDirs(*transport_, type, names, result, dir, 0);
    std::sort(result.begin(), result.end());
    return result;
  }

  ScratchDir root;
  std::unique_ptr<tRepositoryTransport> transport_;
};

// Absent names add nothing, and an empty names list finds no client at all.
TEST_F(SearchObjectDirsTest, FindsAClientAtAnyDepth) {
  EXPECT_EQ(V({"clients/john", "resellers/r1/clients/john"}),
            Search("client", {"john"}));
  EXPECT_EQ(V({"clients/jane", "clients/john", "resellers/r1/clients/john"}),
            Search("client", {"john", "jane", "nobody"}));
  EXPECT_EQ(V(), Search("client", {}));
}

TEST_F(SearchObjectDirsTest, ResellersDomainsAndServer) {
  // The domain is found below the client's directory because clients and clients/john are not
  // domain groups and are walked. A server search returns the start directory whatever the names
  // are.
  EXPECT_EQ(V({"resellers/r1"}), Search("reseller", {"r1"}));
  EXPECT_EQ(V({"clients/john/domains/example.com"}),
            Search("domain", {"example.com"}));
  EXPECT_EQ(V({""}), Search("server", {"john"}));
  EXPECT_EQ(V({"resellers/r1"}), Search("server", {}, "resellers/r1"));
}

// The root is checked at the front before sorting, since the empty type pushes it first.
TEST_F(SearchObjectDirsTest, AnyTypeStartsWithTheRootItself) {
  V result;
  SearchObjectDirs(*transport_, "", {"john"}, result, "", 0);
  ASSERT_FALSE(result.empty());
  EXPECT_EQ("", result.front());
  std::sort(result.begin(), result.end());
  EXPECT_EQ(V({"", "clients/john", "resellers/r1/clients/john"}), result);
}

TEST_F(SearchObjectDirsTest, MissingStartDirAddsNothing) {
  EXPECT_EQ(V(), Search("client", {"john"}, "no/such/dir"));
  EXPECT_EQ(V(), Search("server", {}, "no/such/dir"));
  // A file given as the start counts as a missing directory.
  EXPECT_EQ(V(), Search("client", {"john"}, "backup_info_1012031530.xml"));
}

TEST_F(SearchObjectDirsTest, NamesThatLeaveTheStorageAreSkipped) {
  // Unfiltered, "clients/.." (the root) and "clients/../clients" would be
  // found as directories of the client.
  EXPECT_EQ(V({"clients/john", "resellers/r1/clients/john"}),
            Search("client", {"..", ".", "../clients", "john", "/tmp", ""}));
}

TEST_F(SearchObjectDirsTest, UnknownTypeThrows) {
  V result;
  EXPECT_THROW(SearchObjectDirs(*transport_, "admin", {"john"}, result, "", 0),
               RepositoryException);
}

// clients/linked is a link to a directory and counts as a client. The file plain and the dangling
// link do not. Through the resellers/via-link link, the same linked client is also found a second
// time.
TEST_F(SearchObjectDirsTest, LinkedDirsAreFollowedAndFilesAreNotDirs) {
  // Names are looked up one by one (few) or in the group's listing (many);
  // both ways give the same directories in the same order.
  WriteFile(root / "elsewhere/clients/linked/backup_info_1.xml", "x");
  WriteFile(root / "clients/plain", "a file named like a client");
  boost::filesystem::create_symlink(root.path() + "/elsewhere/clients/linked",
                                    root.path() + "/clients/linked");
  boost::filesystem::create_symlink(root.path() + "/elsewhere",
                                    root.path() + "/resellers/via-link");
  boost::filesystem::create_symlink("nowhere",
                                    root.path() + "/clients/dangling");
  const V expected = {"clients/john", "clients/linked",
                      "elsewhere/clients/linked", "resellers/r1/clients/john",
                      "resellers/via-link/clients/linked"};
  const V few = {"john", "linked", "plain", "dangling"};
  V many = few;
  // Twenty absent names raise the count from four to 24, above the four-name limit, so the listing
  // path is taken.
  for (int i = 0; i < 20; ++i) many.push_back("absent" + std::to_string(i));
  EXPECT_EQ(expected, Search("client", few));
  EXPECT_EQ(expected, Search("client", many));
  V unsorted;
  SearchObjectDirs(*transport_, "client", few, unsorted, "", 0);
  V unsortedMany;
  SearchObjectDirs(*transport_, "client", many, unsortedMany, "", 0);
  // Both paths give the same unsorted result, so they also agree on order.
  EXPECT_EQ(unsorted, unsortedMany);
  // Any type: the root, then what the walk finds.
  V any = expected;
  any.insert(any.begin(), "");
  // With the empty type the walk also enters groups, so r1 is found under resellers, and the root
  // itself leads.
  any.push_back("resellers/r1");
  std::sort(any.begin(), any.end());
  EXPECT_EQ(any, Search("", {"john", "linked", "r1", "plain", "dangling"}));
}

}  // namespace
}  // namespace norvik
