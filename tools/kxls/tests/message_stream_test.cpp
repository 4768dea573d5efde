// Framing: what the reader hands out for each way a client can frame (or fail to
// frame) its messages, and that it is back in step for the next message.
#include <gtest/gtest.h>

#include <sstream>

#include "message_stream.h"

namespace kxls {
namespace {

// Feeds raw bytes to a MessageReader through a string stream and collects what Next hands out
// until the input ends. Each entry pairs a status with a body, so a skipped or oversized message
// still takes its place in the sequence. The message after a bad one shows whether the reader
// found its footing again.
struct Read {
  ReadStatus status;
  std::string body;
};

std::vector<Read> ReadAll(const std::string& input) {
  std::istringstream in(input);
  MessageReader reader(in);
  std::vector<Read> out;
  for (;;) {
    std::string body, why;
    ReadStatus status = reader.Next(&body, &why);
    if (status == ReadStatus::kEnd) break;
    if (status != ReadStatus::kMessage) {
      // Each failure other than the end of input must come with a reason.
      EXPECT_FALSE(why.empty());
    }
    // The body is blanked for a failed read, so leftovers in the buffer do not reach a comparison.
    out.push_back({status, status == ReadStatus::kMessage ? body : ""});
  }
  return out;
}

TEST(MessageReader, FramesEachWayAClientWrites) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> bodies;  // "!" for a skipped header block
  };
  // Input that stops inside a header or a body counts as the end, not as an error, so those cases
  // yield an empty list.
  const Case cases[] = {
      {"one message", "Content-Length: 2\r\n\r\n{}", {"{}"}},
      {"two back to back", "Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]", {"{}", "[1]"}},
      {"another header and any case", "content-length: 2\r\nContent-Type: application/json\r\n\r\n{}", {"{}"}},
      {"LF alone ends header lines", "Content-Length: 2\n\n{}", {"{}"}},
      {"a body holding CR LF and a header-like text", Frame("{\"a\":\"Content-Length: 9\"}\r\n"),
       {"{\"a\":\"Content-Length: 9\"}\r\n"}},
      {"no length: skipped, the next one read", "Content-Type: x\r\n\r\nContent-Length: 2\r\n\r\n{}", {"!", "{}"}},
      {"a bad length: its body is passed over, the header glued to it found",
       "Content-Length: abc\r\n\r\n{\"x\":1}Content-Length: 2\r\n\r\n{}",
       {"!", "{}"}},
      {"a negative length", "Content-Length: -5\r\n\r\nContent-Length: 2\r\n\r\n{}", {"!", "{}"}},
      {"a length past 64 bits", "Content-Length: 99999999999999999999999\r\n\r\n", {"!"}},
      {"blank lines between messages", "\r\n\r\nContent-Length: 2\r\n\r\n{}", {"{}"}},
      {"a body cut off by the end", "Content-Length: 10\r\n\r\n{}", {}},
      {"a header cut off by the end", "Content-Length: 2\r\n", {}},
      {"nothing at all", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Read& r : ReadAll(c.input)) got.push_back(r.status == ReadStatus::kMessage ? r.body : "!");
    EXPECT_EQ(got, c.bodies) << c.what;
  }
}

TEST(MessageReader, ReadsPastABodyTooLargeToHoldAndStaysInStep) {
  // One byte over the limit, the smallest size that must be refused.
  std::string big(kMaxMessageBytes + 1, ' ');
  std::string input = "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big + "Content-Length: 2\r\n\r\n{}";
  std::vector<Read> got = ReadAll(input);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].status, ReadStatus::kTooLarge);
  EXPECT_EQ(got[1].body, "{}");
}

TEST(MessageReader, ReadsWhatFrameWrites) {
  // The accented letter is two bytes. A length counted in characters would be one short, and the
  // second frame would then be read out of step.
  std::string body = "{\"text\":\"\xC3\xA9\\r\\n\"}";
  std::vector<Read> got = ReadAll(Frame(body) + Frame("[]"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, body);
  EXPECT_EQ(got[1].body, "[]");
}

}  // namespace
}  // namespace kxls
