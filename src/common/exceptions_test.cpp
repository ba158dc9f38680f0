/*
 * Checks the exception family against exact expected text. Some tests render single and chained
 * exceptions through formatPlainTextMessage and check that inner exceptions are deep copies and
 * that ids have UUID form. Others check how libcurl codes map to transport statuses and which
 * status exceptions are ExTraceable, along with wrong argument counts, tag functions and
 * errno-typed system errors. Expected strings are built from the exceptions' own random ids, so
 * the tests do not depend on their values.
 */
#include "common/exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/format/exceptions.hpp>
#include <cerrno>
#include <cstring>
#include <set>
#include <type_traits>

#include "common/status_exceptions.h"
#include "common/system_error.h"

using ::testing::HasSubstr;

namespace norvik {
namespace {

// Counts non-overlapping matches: each search resumes just past the previous match.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos;
       pos = text.find(part, pos + part.size())) {
    ++count;
  }
  return count;
}

// what() gives only the filled template. The plain-text form adds the code[id] header, the place
// in brackets and the context on the next line.
TEST(ExceptionRendering, SinglePartHasHeaderAndContext) {
  auto ex = Exc<&RepositoryError>("void f(int)", "./repo", 42) % "boom";
  EXPECT_EQ(ex.code(), "RepositoryError");
  EXPECT_EQ(std::string(ex.what()), "Repository error: boom");
  EXPECT_EQ(formatPlainTextMessage(ex),
            "RepositoryError[" + ex.id() +
                "]: Repository error: boom [./repo:42]\nvoid f(int)");
}

// One separator and exactly two "]: " headers show that each part is rendered once and that the
// outer part is not repeated after the inner one.
TEST(ExceptionRendering, InnerExceptionFollowsOneSeparator) {
  auto inner = Exc<&CantStatFile>("int g()", "./files", 7) % "/x" % "gone";
  auto outer = Exc<&ArchiveError>("void h()", "./archive", 9) % "wrapped";
  outer.withInner(inner);
  const std::string text = formatPlainTextMessage(outer);
  EXPECT_EQ(text, "ArchiveError[" + outer.id() +
                      "]: Archive error: wrapped [./archive:9]\nvoid h()"
                      "\nInner exception:\n"
                      "CantStatFile[" +
                      inner.id() +
                      "]: Cannot stat /x: gone [./files:7]\nint g()");
  EXPECT_EQ(countOf(text, "\nInner exception:\n"), 1u);
  EXPECT_EQ(countOf(text, "]: "), 2u);
}

// The inner exception is destroyed at the end of the block, yet the outer keeps its own copy with
// the same id.
TEST(ExceptionRendering, InnerIsACopyThatTravelsWithTheOuter) {
  auto outer = Exc<&ImportError>("f", "./a", 1) % "outer";
  std::string innerId;
  {
    auto inner = Exc<&TransportError>("g", "./b", 2) % "inner";
    innerId = inner.id();
    outer.withInner(inner);
  }
  // Copying and clone() both produce a separate inner object and keep the dynamic Exc type, so the
  // two renderings match.
  const auto copy = outer;  // copying clones the inner exception
  ASSERT_NE(copy.inner(), nullptr);
  EXPECT_NE(copy.inner(), outer.inner());
  EXPECT_EQ(copy.inner()->id(), innerId);
  std::unique_ptr<ExTraceable> cloned(outer.clone());
  EXPECT_NE(dynamic_cast<Exc<&ImportError>*>(cloned.get()), nullptr);
  EXPECT_EQ(formatPlainTextMessage(*cloned), formatPlainTextMessage(outer));
}

TEST(ExceptionRendering, PlainInnerKeepsThePlaceOfTheOuter) {
  // A plain ExTraceable sets no place: the outer's place is printed again.
  ExTraceable plain("PlainCode", "plain %1%");
  plain % "text";
  auto outer = Exc<&CurlError>("ctx()", "./curl", 5) % "outer";
  outer.withInner(plain);
  const std::string text = formatPlainTextMessage(outer);
  EXPECT_THAT(text, HasSubstr("\nInner exception:\nPlainCode[" + plain.id() +
                              "]: plain text [./curl:5]\nctx()"));
  EXPECT_EQ(formatPlainTextMessage(plain),
            "PlainCode[" + plain.id() + "]: plain text [:0]\n");
}

// Fifty ids must all differ and keep the dashes and the fixed version and variant digits.
TEST(ExceptionIds, AreRandomVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = ExTraceable("C", "m").id();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[pos], '-') << id;
    EXPECT_EQ(id[14], '4') << id;  // position 15 counting from 1
    EXPECT_EQ(id[19], '8') << id;  // position 20 counting from 1
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos)
        << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(TransportStatus, LibcurlCodesMapToStatuses) {
  // Each code must give the same status whether it is passed directly or stored in a
  // CurlException. 0, 1, 28 and -1 all fall to TransportStatusOtherError.
  const std::pair<int, TransportOperationStatus> cases[] = {
      {9, TransportStatusAccessDenied},   {67, TransportStatusAccessDenied},
      {10, TransportStatusLoginFailed},   {11, TransportStatusLoginFailed},
      {12, TransportStatusUserRejected},  {6, TransportStatusHostNotFound},
      {15, TransportStatusHostNotFound},  {7, TransportStatusConnectFailed},
      {16, TransportStatusConnectFailed}, {0, TransportStatusOtherError},
      {1, TransportStatusOtherError},     {28, TransportStatusOtherError},
      {-1, TransportStatusOtherError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetTransportStatus(c.first), c.second) << c.first;
    CurlException ex(KMX_PLACE);
    ex.setStatus(c.first);
    EXPECT_EQ(GetTransportStatus(ex), c.second) << c.first;
  }
}

// An exception built only with KMX_PLACE has status None. The rendered place contains __FILE__,
// which shows that the place recorded is this test file.
TEST(StatusExceptions, CarryTheirStatusAndMessage) {
  TransportException plain(KMX_PLACE);
  EXPECT_EQ(plain.status(), TransportStatusNone);
  auto notFound = KMX_TRANSPORT_EXC(TransportStatusNotFound) % "no file";
  EXPECT_EQ(notFound.status(), TransportStatusNotFound);
  EXPECT_EQ(std::string(notFound.what()), "Transport error: no file");
  EXPECT_EQ(notFound.LoggablePart().code(), "TransportError");

  auto repo = KMX_REPO_EXC(RepositoryStatusAlreadyExists) % "exists";
  EXPECT_EQ(repo.status(), RepositoryStatusAlreadyExists);
  EXPECT_EQ(std::string(repo.what()), "Repository error: exists");
  EXPECT_EQ(RepositoryException(KMX_PLACE).status(), RepositoryStatusNone);
  EXPECT_THAT(formatPlainTextMessage(repo.LoggablePart()),
              HasSubstr("]: Repository error: exists [" __FILE__ ":"));
}

// Only ArchiveException derives from ExTraceable. A repository exception passes a catch of
// ExTraceable and is caught as std::exception, whose what() is still the filled template.
TEST(StatusExceptions, OnlyArchiveExceptionIsAnExTraceable) {
  static_assert(std::is_base_of<ExTraceable, ArchiveException>::value, "");
  static_assert(!std::is_convertible<RepositoryException*, ExTraceable*>::value,
                "");
  static_assert(!std::is_convertible<TransportException*, ExTraceable*>::value,
                "");
  try {
    throw KMX_ARCHIVE_EXC() % "bad archive";
  } catch (const ExTraceable& e) {
    EXPECT_EQ(std::string(e.what()), "Archive error: bad archive");
    EXPECT_EQ(e.code(), "ArchiveError");
  }

  bool caughtAsTraceable = false;
  bool caughtAsStd = false;
  try {
    throw KMX_REPO_EXC(RepositoryStatusNotFound) % "missing";
  } catch (const ExTraceable&) {
    caughtAsTraceable = true;
  } catch (const std::exception& e) {
    caughtAsStd = true;
    EXPECT_EQ(std::string(e.what()), "Repository error: missing");
  }
  EXPECT_FALSE(caughtAsTraceable);
  EXPECT_TRUE(caughtAsStd);
}

TEST(ExceptionTemplates, WrongArgumentCountsAreFormatErrors) {
  // Feeding one argument too many throws at the % itself.
  auto tooMany = [] { throw Exc<&RepositoryError>(KMX_PLACE) % "one" % "two"; };
  EXPECT_THROW(tooMany(), boost::io::too_many_args);

  // A template fed too few arguments renders the format error, not a crash.
  auto tooFew = Exc<&CantRenameFile>(KMX_PLACE) % "a";
  std::string text;
  EXPECT_NO_THROW(text = tooFew.what());
  EXPECT_THAT(text, HasSubstr("too_few_args"));
}

TEST(ExceptionTemplates, TagsGiveCodeNamesAndTemplates) {
  EXPECT_STREQ(XmlWriterError(true), "XmlWriterError");
  EXPECT_EQ(std::string((Exc<&XmlWriterError>(KMX_PLACE) %
                         "error at xmlTextWriterStartElement")
                            .what()),
            "Xml writer error:error at xmlTextWriterStartElement");
  EXPECT_EQ(
      std::string((Exc<&UnexpectedValueError>(KMX_PLACE) % "a" % "b").what()),
      "'a' has unexpected value 'b'");
  EXPECT_EQ(std::string(Exc<&InvalidHandle>(KMX_PLACE).what()),
            "Invalid handle passed");
}

// An empty message gives only the strerror text; otherwise the text is "message: " followed by the
// strerror text.
TEST(SystemErrors, TextIsMessageAndErrorText) {
  EXPECT_EQ(std::string(SystemError("", EACCES).what()), std::strerror(EACCES));
  EXPECT_EQ(std::string(SystemError("open", EACCES).what()),
            std::string("open: ") + std::strerror(EACCES));
  EXPECT_EQ(SystemError("x", EIO).errorNumber(), EIO);
}

// Returns true only when throwSystemError throws exactly ExSystemError<N> carrying N.
template <int N>
bool throwsExactly() {
  try {
    throwSystemError("msg", N);
  } catch (const ExSystemError<N>& e) {
    return e.errorNumber() == N;
  } catch (...) {
  }
  return false;
}

TEST(SystemErrors, ThrowSystemErrorPicksTheTypedError) {
  EXPECT_TRUE(throwsExactly<EPERM>());
  EXPECT_TRUE(throwsExactly<ENOENT>());
  EXPECT_TRUE(throwsExactly<EINTR>());
  EXPECT_TRUE(throwsExactly<ECHILD>());
  EXPECT_TRUE(throwsExactly<EAGAIN>());
  // EACCES has no typed error here, so it arrives as a plain SystemError that is none of the typed
  // ones.
  try {
    throwSystemError("msg", EACCES);
    FAIL() << "no exception";
  } catch (const SystemError& e) {
    EXPECT_EQ(dynamic_cast<const ExSystemError<EPERM>*>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const ExSystemError<ENOENT>*>(&e), nullptr);
    EXPECT_EQ(e.errorNumber(), EACCES);
    EXPECT_EQ(std::string(e.what()),
              std::string("msg: ") + std::strerror(EACCES));
  }
}

}  // namespace
}  // namespace norvik
