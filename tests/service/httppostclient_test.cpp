/*
 * Checks the HTTP post client against a lab server that the fixture starts anew for each test, so
 * files, faults and recorded requests do not carry over. Within a test the order counts: a fault
 * queued with FailNext is used up by the next requests, and the lists the lab keeps grow with each
 * accepted post. The cases go from the raw multipart text, through the result codes of whole
 * uploads and uploads driven in slices, to plain form posts whose answer is kept in a file.
 */
#include "service/httppostclient.h"

#include "tools/labserver.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using fw::CHttpPostClient;
using fw::CLabServer;
using fw::LabFault;
namespace fs = std::filesystem;

class HttpPostClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lab.Start()); }

    // Builds a new client for each call, so no field or failure of one case reaches the next.
    int Upload(const fs::path& path, int32_t mask = 0)
    {
        CHttpPostClient client("Agent");
        client.SetConnectTimeoutMs(2000);
        client.SetLowSpeedLimit(1, 2);
        return client.UploadPicture(lab.Url("/upload"), path.filename().string(), path, "/org/x.jpg", "sess",
                                    "item", mask);
    }

    fwtest::TempDir dir;
    CLabServer lab;
};

TEST_F(HttpPostClientTest, BodyLayoutAndLength)
{
    CHttpPostClient client("Agent");
    // Set against the expected order: the parts come out sorted by field name, not as they were
    // set.
    client.SetField("uploadsessionid", "s");
    client.SetField("externalItemid", "e");
    std::string parts;
    client.AppendFieldParts(parts, "B");
    EXPECT_EQ("--B\r\nContent-Disposition: form-data; name=\"externalItemid\"\r\n\r\ne\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"uploadsessionid\"\r\n\r\ns\r\n",
              parts);
    std::string header;
    // Without a path there is no picture part: the length is 0 and the header stays untouched.
    EXPECT_EQ(0, client.WriteFilePartHeader(&header, "picture", "", "a.png", "B"));
    EXPECT_TRUE(header.empty());
    const int64_t n = client.WriteFilePartHeader(&header, "picture", "/x/a.png", "a.png", "B");
    EXPECT_EQ("--B\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"a.png\"\r\n"
              "Content-Type: image/jpeg\r\n\r\n",
              header);
    EXPECT_EQ(static_cast<int64_t>(header.size()), n);
    // The 1 above the low 32 bits does not show, and the rest ends the boundary as plain hex
    // digits without zero padding.
    EXPECT_EQ("-------------------dunmere7abc", CHttpPostClient::MakeBoundary(0x100000abcLL));
}

TEST_F(HttpPostClientTest, ResultCodes)
{
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "empty.png", ""));
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "big.jpg", std::string(400000, 'x')));

    // A picture of 0 bytes is a complete upload; a mask goes as image/jpeg with ismask 1.
    EXPECT_EQ(fw::kUploadOk, Upload(dir / "empty.png", 1));
    auto uploads = lab.Uploads();
    ASSERT_EQ(1u, uploads.size());
    EXPECT_EQ("", uploads[0].FilePart()->content);
    EXPECT_EQ("image/jpeg", uploads[0].FilePart()->contentType);
    EXPECT_EQ("1", uploads[0].Field("ismask"));
    EXPECT_EQ("Agent", uploads[0].Header("user-agent"));

    EXPECT_EQ(fw::kUploadFileUnreadable, Upload(dir / "vanished.jpg"));
    // The link's target is readable, so the refusal is due to the link itself.
    fs::create_symlink(dir / "big.jpg", dir / "link.jpg");
    EXPECT_EQ(fw::kUploadFileUnreadable, Upload(dir / "link.jpg"));

    CHttpPostClient client("Agent");
    EXPECT_EQ(fw::kUploadBadUrl,
              client.UploadPicture("ftp://127.0.0.1/x", "big.jpg", dir / "big.jpg", "", "s", "i", 0));

    LabFault refuse;
    refuse.status = 403;
    lab.FailNext(1, refuse);
    EXPECT_EQ(fw::kUploadRefused, Upload(dir / "big.jpg"));

    LabFault cutEarly;
    cutEarly.cut = true;
    lab.FailNext(1, cutEarly);
    const int early = Upload(dir / "big.jpg");
    // Without a byte count the break may come during the form fields or already in the picture, so
    // either code is right.
    EXPECT_TRUE(early == fw::kUploadPartsFailed || early == fw::kUploadSendFailed) << early;

    LabFault cutLate;
    cutLate.cut = true;
    // The form fields take far less than 350000 bytes, so this break falls inside the 400000 bytes
    // of the picture and only one code fits.
    cutLate.cutAfterBytes = 350000;
    lab.FailNext(1, cutLate);
    EXPECT_EQ(fw::kUploadSendFailed, Upload(dir / "big.jpg"));

    // Still the empty picture alone: neither the refused post nor the two cut ones was recorded.
    EXPECT_EQ(1u, lab.Uploads().size());
    lab.Stop();
    EXPECT_EQ(fw::kUploadNotStarted, Upload(dir / "big.jpg"));
}

// An upload driven in slices goes on where its first slice left it, on
// another thread, and ends as the whole call ends; one given up before its
// end leaves the client fit for the next, and one that cannot begin is
// known at its first slice.
TEST_F(HttpPostClientTest, UploadInSlicesGoesOnOnAnotherThreadOrIsGivenUp)
{
    const std::string bytes(400000, 'y');
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "big.jpg", bytes));
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // Far shorter than the 1000 ms delay below, so a slice ends while the answer is still due.
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(20); };
    const auto start = [&](CHttpPostClient& client, const std::string& name) {
        client.StartUploadPictureAt(lab.Url("/upload"), name, folder, "/org/" + name, "sess", "item", 0);
    };
    LabFault slow;
    slow.delayMs = 1000;
    // One delay for the upload finished on the other thread, one for the upload given up.
    lab.FailNext(2, slow);

    CHttpPostClient client("Agent");
    start(client, "big.jpg");
    EXPECT_FALSE(client.Continue(soon()));
    int result = -100;
    std::thread([&] {
        // Even without a deadline, false means not finished, so the call is repeated; the join
        // makes the result readable afterwards.
        while (!client.Continue(std::chrono::steady_clock::time_point::max())) {
        }
        result = client.FinishUpload();
    }).join();
    EXPECT_EQ(fw::kUploadOk, result);
    ASSERT_EQ(1u, lab.Uploads().size());
    EXPECT_EQ(bytes, lab.Uploads()[0].FilePart()->content);
    EXPECT_EQ("/org/big.jpg", lab.Uploads()[0].Field("originalfilename"));

    start(client, "big.jpg");
    EXPECT_FALSE(client.Continue(soon()));
    // Finishing before Continue has returned true gives the upload up and reports it as a failed
    // send.
    EXPECT_EQ(fw::kUploadSendFailed, client.FinishUpload());
    EXPECT_EQ(fw::kUploadOk, client.UploadPictureAt(lab.Url("/upload"), "big.jpg", folder, "/org/again.jpg", "sess",
                                                    "item", 0));
    EXPECT_EQ("/org/again.jpg", lab.Uploads().back().Field("originalfilename"));

    start(client, "../big.jpg");
    // True here means there is nothing left to wait for, not success; FinishUpload tells the
    // outcome.
    EXPECT_TRUE(client.Continue(soon()));
    EXPECT_EQ(fw::kUploadFileUnreadable, client.FinishUpload());
    start(client, "vanished.jpg");
    EXPECT_TRUE(client.Continue(soon()));
    EXPECT_EQ(fw::kUploadFileUnreadable, client.FinishUpload());
    ::close(folder);
}

TEST_F(HttpPostClientTest, AnswerFileOnlyForAcceptedPosts)
{
    const fs::path answer = dir / "finalize.txt";
    // Longer than the "OK" that replaces it later, so leftover text would show.
    ASSERT_TRUE(fwtest::WriteFileBytes(answer, "older answer"));
    const std::string header = "Content-Type: application/x-www-form-urlencoded";
    CHttpPostClient client("Agent");

    LabFault refuse;
    refuse.status = 500;
    refuse.body = "server error";
    lab.FailNext(1, refuse);
    // The return value is the HTTP status, even for a refusal; the answer file changes only on
    // acceptance.
    EXPECT_EQ(500, client.HttpPostBuffer(lab.Url("/finalize"), "uploadsessionid=s&status=x", header, answer));
    EXPECT_EQ("older answer", fwtest::ReadFileBytes(answer));

    EXPECT_EQ(200, client.HttpPostBuffer(lab.Url("/finalize"), "uploadsessionid=s&status=x", header, answer));
    EXPECT_EQ("OK", fwtest::ReadFileBytes(answer));
    ASSERT_EQ(1u, lab.Finalizes().size());
    EXPECT_EQ("application/x-www-form-urlencoded", lab.Finalizes()[0].Header("content-type"));

    EXPECT_EQ(-1, client.HttpPostBuffer("ftp://127.0.0.1/finalize", "x", header, answer));
    // A line break inside the header argument would add a second header, so the post fails with
    // -1, as the unsupported scheme does.
    EXPECT_EQ(-1, client.HttpPostBuffer(lab.Url("/finalize"), "x", "X: a\r\nY: b", answer));
}

} // namespace
