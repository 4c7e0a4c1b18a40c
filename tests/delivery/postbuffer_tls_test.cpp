// The buffer POST of the program (the online price calculation's) over TLS:
// a certificate for another name is refused and its answer never saved.

#include "service/httppostclient.h"
#include "tools/labserver.h"

#include "common/tempdir.h"
#include "common/testcertificates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class PostBufferTls : public fwtest::TestCertificates {};

TEST_F(PostBufferTls, TheCertificatesNameIsChecked)
{
    for (const std::string name : {"good", "wrong"}) {
        fw::CLabServer lab;
        ASSERT_TRUE(lab.StartTls(dir / (name + ".pem"), dir / (name + ".key")));
        fw::CHttpPostClient client("Framewright");
        client.SetConnectTimeoutMs(5000);
        client.SetCaFile(dir / "ca.pem");
        const fs::path answer = dir / (name + "-answer.txt");
        const int status = client.HttpPostBuffer(lab.Url("/finalize"), "uploadsessionid=s&status=x",
                                                 "Content-Type: application/x-www-form-urlencoded", answer);
        if (name == "good") {
            EXPECT_EQ(status, 200);
            EXPECT_TRUE(fs::exists(answer));
        } else {
            EXPECT_EQ(status, -1);
            EXPECT_FALSE(fs::exists(answer));
            EXPECT_TRUE(lab.Finalizes().empty());
        }
    }
}

} // namespace
