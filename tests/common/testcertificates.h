#pragma once
// Certificates from the openssl program, made afresh for each test in its
// own folder: a test authority (ca.pem), a server certificate for 127.0.0.1
// (good.pem, good.key) and one for another name (wrong.pem, wrong.key).

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace fwtest {

class TestCertificates : public ::testing::Test {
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
            ASSERT_TRUE(WriteFileBytes(dir / (name + ".ext"), "subjectAltName=" + san + "\n"));
            ASSERT_TRUE(run("openssl req" + key + "-keyout " + d + "/" + name + ".key -out " + d + "/" + name +
                            ".csr -subj /CN=" + name));
            ASSERT_TRUE(run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                            "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d + "/" +
                            name + ".ext"));
        }
    }
    TempDir dir;
};

} // namespace fwtest
