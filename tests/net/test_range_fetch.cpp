// Parts of a file by range requests, against the real repository server:
// multi-range and single answers, and every answer that must not be used.

#include <gtest/gtest.h>

#include <map>

#include "net/byte_ranges.h"
#include "net_fixture.h"

namespace fwtest {
namespace {

using fw::ByteRange;
using fw::FetchResult;
using RangeAnswer = fw::HttpClient::RangeAnswer;

TEST(MergeRanges, JoinsNearbyRangesAndBoundsTheCount) {
  // Touching and near ranges join; far ones stay apart; unsorted input is sorted.
  auto merged = fw::MergeRanges({{100, 10}, {0, 10}, {10, 5}, {30, 10}}, 8, 10);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].first, 0u);
  EXPECT_EQ(merged[0].length, 15u);
  EXPECT_EQ(merged[1].first, 30u);
  EXPECT_EQ(merged[2].first, 100u);
  // With at most two, the smallest gap (15..30) goes first.
  merged = fw::MergeRanges({{100, 10}, {0, 10}, {10, 5}, {30, 10}}, 8, 2);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].length, 40u);
  EXPECT_EQ(merged[1].first, 100u);
  // Every count bound holds, whatever the gaps.
  std::vector<ByteRange> many;
  for (std::uint64_t i = 0; i < 1000; ++i) many.push_back({i * 100 + (i % 7) * 3, 10});
  for (std::size_t most : {1u, 7u, 64u, 999u}) EXPECT_EQ(fw::MergeRanges(many, 0, most).size(), most);
  EXPECT_EQ(fw::RangeHeaderValue({{0, 10}, {20, 1}}), "bytes=0-9,20-20");
}

TEST(RangeAnswerReader, MultipartAnswersReadTheSameInAnyPieces) {
  // A multipart answer as nginx lays it out (a line end before the first
  // boundary, a Content-Type per part), read whole, in small pieces and byte
  // by byte: a piece that brings a part's head, its body and the next part's
  // head at once must not mix the two heads.
  std::string file(100, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('A' + i % 26);
  const std::vector<ByteRange> asked = {{0, 10}, {50, 10}, {90, 10}};
  std::string body;
  for (const ByteRange& range : asked) {
    body += "\r\n--00000000000000000002\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
            std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1) +
            "/100\r\n\r\n" + file.substr(range.first, range.length);
  }
  body += "\r\n--00000000000000000002--\r\n";
  for (std::size_t piece : {body.size(), std::size_t{64}, std::size_t{7}, std::size_t{1}}) {
    SCOPED_TRACE(piece);
    std::string received(file.size(), '.');
    fw::RangeAnswerReader reader(asked, file.size(),
                                 [&](std::uint64_t offset, const char* data, std::size_t size) {
                                   received.replace(offset, size, data, size);
                                   return true;
                                 });
    std::string error;
    ASSERT_TRUE(reader.Begin(206, "multipart/byteranges; boundary=00000000000000000002", "", error)) << error;
    for (std::size_t at = 0; at < body.size(); at += piece)
      ASSERT_TRUE(reader.Feed(body.data() + at, std::min(piece, body.size() - at), error)) << error;
    ASSERT_TRUE(reader.Finish(error)) << error;
    for (const ByteRange& range : asked)
      EXPECT_EQ(received.substr(range.first, range.length), file.substr(range.first, range.length));
  }
}

class RangeFetchTest : public NetFixture {
 protected:
  // The bytes that arrived, by offset; fails the test on a byte given twice.
  FetchResult Fetch(const std::vector<ByteRange>& ranges, RangeAnswer& answer, std::wstring& error) {
    received.clear();
    return client->FetchRanges(
        FileUrl("pkg.bin"), ranges, content.size(),
        [&](std::uint64_t offset, const char* data, std::size_t size) {
          for (std::size_t i = 0; i < size; ++i) EXPECT_TRUE(received.emplace(offset + i, data[i]).second);
          return true;
        },
        answer, error);
  }
  void ExpectReceivedExactly(const std::vector<ByteRange>& ranges) {
    std::size_t count = 0;
    for (const ByteRange& range : ranges) {
      for (std::uint64_t i = range.first; i < range.first + range.length; ++i) {
        ASSERT_TRUE(received.contains(i)) << i;
        EXPECT_EQ(received[i], content[i]) << i;
        ++count;
      }
    }
    EXPECT_EQ(received.size(), count);
  }

  std::string content = Pattern(3 * 262144 + 17);
  std::map<std::uint64_t, char> received;
};

TEST_F(RangeFetchTest, MultipleAndSingleRangesArriveExactly) {
  Publish("pkg.bin", content);
  const std::vector<std::vector<ByteRange>> cases = {
      {{0, 1}},                                  // one byte
      {{5, 300000}},                             // one range across chunks
      {{0, 10}, {100, 20}, {262140, 10}},        // several: multipart
      {{1, 1}, {content.size() - 1, 1}},         // the last byte
      {{0, 262144}, {262144 * 2, 262144 + 17}},  // large parts
  };
  for (const auto& ranges : cases) {
    SCOPED_TRACE(fw::RangeHeaderValue(ranges));
    RangeAnswer answer{};
    std::wstring error;
    ASSERT_EQ(Fetch(ranges, answer, error), FetchResult::Ok) << fw::WideToUtf8(error);
    EXPECT_EQ(answer, RangeAnswer::Ranges);
    ExpectReceivedExactly(ranges);
  }
}

TEST_F(RangeFetchTest, AnswersThatDoNotMatchAreRefused) {
  Publish("pkg.bin", content);
  struct Case {
    const char* what;
    fw::FaultRule fault;
    std::vector<ByteRange> ranges;
    RangeAnswer answer;
    const char* reason;
  };
  const std::vector<ByteRange> two = {{0, 10}, {1000, 10}};
  const std::vector<Case> cases = {
      {"whole file for several ranges", {.ignoreRange = true}, two, RangeAnswer::WholeFile, "whole file"},
      {"whole file for one range", {.ignoreRange = true}, {{7, 3}}, RangeAnswer::WholeFile, "whole file"},
      {"ranges one byte off", {.misanswerRanges = true}, two, RangeAnswer::Unusable, "does not hold"},
      {"one range one byte off", {.misanswerRanges = true}, {{7, 3}}, RangeAnswer::Unusable, "does not hold"},
      {"a body cut short", {.dropAfterBytes = 100}, two, RangeAnswer::Ranges, ""},
      {"an error status", {.status = 503}, two, RangeAnswer::Unusable, "HTTP 503"},
      {"206 with a plain body",
       {.status = 206, .body = "0123456789"},
       two,
       RangeAnswer::Unusable,
       "unexpected Content-Range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.ClearFaults();
    fw::FaultRule fault = c.fault;
    fault.match = "pkg.bin";
    server.AddFault(fault);
    RangeAnswer answer{};
    std::wstring error;
    EXPECT_EQ(Fetch(c.ranges, answer, error), FetchResult::Failed);
    EXPECT_EQ(answer, c.answer);
    EXPECT_NE(fw::WideToUtf8(error).find(c.reason), std::string::npos) << fw::WideToUtf8(error);
  }
}

TEST_F(RangeFetchTest, AFileOfAnotherLengthIsRefused) {
  Publish("pkg.bin", content + "more");
  RangeAnswer answer{};
  std::wstring error;
  EXPECT_EQ(Fetch({{0, 10}}, answer, error), FetchResult::Failed);
  EXPECT_NE(fw::WideToUtf8(error).find("another length"), std::string::npos);
}

TEST_F(RangeFetchTest, TheReceiverStopsTheTransfer) {
  Publish("pkg.bin", content);
  RangeAnswer answer{};
  std::wstring error;
  const FetchResult result = client->FetchRanges(
      FileUrl("pkg.bin"), {{0, 10}, {500000, 10}}, content.size(),
      [](std::uint64_t offset, const char*, std::size_t) { return offset < 100; }, answer, error);
  EXPECT_EQ(result, FetchResult::Cancelled);
  EXPECT_EQ(error, L"Cancelled");
}

}  // namespace
}  // namespace fwtest
