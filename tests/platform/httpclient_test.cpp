// The HTTP client's pieces that need no server; the exchanges themselves are
// tested against the lab server in tests/tools.

#include "platform/httpclient.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

namespace {

using fw::HttpFormPart;

TEST(HttpClientText, UrlEncodingKeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ("abc-._~XYZ019", fw::UrlEncode("abc-._~XYZ019"));
    EXPECT_EQ("a%26b%3Dc%20d%2B%25%2F", fw::UrlEncode("a&b=c d+%/"));
    EXPECT_EQ("%C3%BC%0D%0A", fw::UrlEncode("\xc3\xbc\r\n"));
    EXPECT_EQ("", fw::UrlEncode(""));
}

TEST(HttpClientText, MultipartLayout)
{
    EXPECT_EQ("--B\r\nContent-Disposition: form-data; name=\"ismask\"\r\n\r\n",
              fw::MultipartPartHeader(HttpFormPart::Field("ismask", "1"), "B"));
    EXPECT_EQ("--B\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"a.png\"\r\n"
              "Content-Type: image/jpeg\r\n\r\n",
              fw::MultipartPartHeader(HttpFormPart::File("picture", "/x/a.png", "a.png", "image/jpeg"), "B"));
    // A name can neither close its quotes nor start a header line of its own.
    EXPECT_EQ("--B\r\nContent-Disposition: form-data; name=\"p\"; filename=\"x%22; name=%22y%0D%0AX: 1\"\r\n"
              "Content-Type: image/jpeg\r\n\r\n",
              fw::MultipartPartHeader(HttpFormPart::File("p", "/x", "x\"; name=\"y\r\nX: 1", "image/jpeg"), "B"));
    EXPECT_EQ("--B--\r\n", fw::MultipartClosing("B"));
}

TEST(HttpClientText, MissingFilePartSendsNothing)
{
    fwtest::TempDir dir;
    fw::CHttpClient http;
    // Port 9 (discard) on loopback: the request must not even be tried.
    auto r = http.PostMultipart("http://127.0.0.1:9/upload",
                                {HttpFormPart::File("picture", dir / "gone.jpg", "gone.jpg", "image/jpeg")});
    EXPECT_EQ(fw::HttpStage::File, r.stage);
    auto d = http.PostMultipart("http://127.0.0.1:9/upload",
                                {HttpFormPart::File("picture", dir.path(), "dir", "image/jpeg")});
    EXPECT_EQ(fw::HttpStage::File, d.stage);
}

} // namespace
