// The buffer POST of the program (the online price calculation's) over TLS:
// a certificate for another name is refused and its answer never saved.

#include "service/httppostclient.h"
#include "tools/labserver.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class PostBufferTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("openssl version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no openssl program";
        const std::string d = dir.path().string();
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
        ASSERT_TRUE(run("openssl req -x509" + key + "-keyout " + d + "/ca.key -out " + d +
                        "/ca.pem -days 2 -subj /CN=FwTestCA"));
        for (const std::string name : {"good", "wrong"}) {
            const std::string san = name == "good" ? "IP:127.0.0.1" : "DNS:wrong.example";
            std::ofstream(dir / (name + ".ext")) << "subjectAltName=" << san << "\n";
            ASSERT_TRUE(run("openssl req" + key + "-keyout " + d + "/" + name + ".key -out " + d + "/" + name +
                            ".csr -subj /CN=" + name));
            ASSERT_TRUE(run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                            "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d + "/" +
                            name + ".ext"));
        }
    }
    fwtest::TempDir dir;
};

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
