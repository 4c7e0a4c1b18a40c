// The foreground download dialog against the lab server on 127.0.0.1: its
// progress while a file comes in, files that must not arrive, Cancel, and
// lists of files.

#include "delivery/httpdownloaddlg.h"

#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "core/shared/textutil.h"
#include "tools/labserver.h"

#include "common/labappenv.h"
#include "common/randombytes.h"
#include "common/tempdir.h"

#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using fw::CHttpDownloadDlg;
using fw::LabFault;

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class DownloadDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lab.Start());
        lab.AddFile("/big.bin", big);
        lab.AddFile("/a.txt", "first file");
        lab.AddFile("/c.txt", "third file");
    }

    fwtest::TempDir dir;
    fw::CLabServer lab;
    const std::string big = fwtest::XorShiftBytes(3 << 20, 7);
};

TEST_F(DownloadDlgTest, ShowsProgressSpeedAndTimeLeftWhileTheFileComesIn)
{
    // The first answer breaks off halfway and the rest comes 1.5 s later: the
    // dialog stands at about half meanwhile and then completes the file.
    LabFault half;
    half.answerCutAfterBytes = static_cast<int64_t>(big.size() / 2);
    lab.FailNext(1, half, "/big.bin");
    LabFault slow;
    slow.delayMs = 1500;
    lab.FailNext(1, slow, "/big.bin");

    CHttpDownloadDlg dlg;
    dlg.m_strURL = lab.Url("/big.bin");
    dlg.m_strLocalFile = (dir / "big.bin").string();
    dlg.m_strTitle = "Downloading";
    std::vector<int> seen;
    QString rate;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        seen.push_back(dlg.FileProgressBar()->value());
        if (!dlg.RateLabel()->text().isEmpty())
            rate = dlg.RateLabel()->text();
    });
    sampler.start(20);
    const int result = dlg.exec();
    sampler.stop();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadAll(dir / "big.bin"), big);
    EXPECT_FALSE(fs::exists(CHttpDownloadDlg::PartFilePath(dir / "big.bin")));
    EXPECT_EQ(dlg.FileProgressBar()->value(), 100);
    EXPECT_EQ(dlg.FilePercentLabel()->text(), "100 %");
    EXPECT_EQ(dlg.OverallPercentLabel()->text(), "100 %");
    EXPECT_EQ(dlg.windowTitle(), "Downloading");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p >= 40 && p <= 60; }));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(rate.contains("/s")) << rate.toStdString();
    EXPECT_TRUE(rate.contains("left")) << rate.toStdString();
    // The rest was asked for with a range.
    const auto requests = lab.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("range"), "bytes=" + std::to_string(big.size() / 2) + "-");
}

TEST_F(DownloadDlgTest, AFileThatDoesNotArriveWholeFailsAndLeavesTheOldFile)
{
    struct Case {
        const char* name;
        std::string path;
        LabFault fault;
        int times;
    };
    LabFault cut;
    cut.answerCutAfterBytes = 1000;
    LabFault unasked;
    unasked.rangeWithoutRequest = true;
    const Case cases[] = {
        {"missing", "/none.bin", {}, 0},
        {"cut twice", "/big.bin", cut, 2},
        {"206 without a range", "/big.bin", unasked, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lab.ClearFaults();
        if (c.times)
            lab.FailNext(c.times, c.fault, c.path);
        const fs::path target = dir / "target.bin";
        { std::ofstream(target) << "old"; }
        CHttpDownloadDlg dlg;
        dlg.m_strURL = lab.Url(c.path);
        dlg.m_strLocalFile = target.string();
        EXPECT_EQ(dlg.exec(), 2);
        EXPECT_EQ(ReadAll(target), "old");
        EXPECT_FALSE(fs::exists(CHttpDownloadDlg::PartFilePath(target)));
        EXPECT_EQ(dlg.StatusLabel()->text(), fwtest::LabApp().GetQText("DIALOG_DOWNLOAD_ERROR"));
    }
}

TEST_F(DownloadDlgTest, CancelEndsTheDownloadAndKeepsNothing)
{
    LabFault slow;
    slow.delayMs = 3000;
    lab.FailNext(1, slow, "/big.bin");
    CHttpDownloadDlg dlg;
    dlg.m_strURL = lab.Url("/big.bin");
    dlg.m_strLocalFile = (dir / "big.bin").string();
    QTimer::singleShot(200, &dlg, [&] { dlg.reject(); });
    EXPECT_EQ(dlg.exec(), 2);
    EXPECT_TRUE(dlg.IsAborted());
    EXPECT_FALSE(dlg.CancelButton()->isEnabled());
    EXPECT_EQ(dlg.StatusLabel()->text(), fwtest::LabApp().GetQText("DIALOG_DOWNLOAD_ABORT"));
    EXPECT_FALSE(fs::exists(dir / "big.bin"));
    EXPECT_FALSE(fs::exists(CHttpDownloadDlg::PartFilePath(dir / "big.bin")));
}

TEST_F(DownloadDlgTest, ListOfFilesStopsAtTheFirstFailure)
{
    CHttpDownloadDlg dlg;
    dlg.m_bMultiFile = true;
    dlg.m_Items = {{lab.Url("/a.txt"), (dir / "a.txt").string(), "20230405060708"},
                   {lab.Url("/b.txt"), (dir / "b.txt").string(), ""},
                   {lab.Url("/c.txt"), (dir / "c.txt").string(), ""}};
    EXPECT_EQ(dlg.exec(), 2);
    EXPECT_EQ(ReadAll(dir / "a.txt"), "first file");
    EXPECT_EQ(fw::GetFileModifiedTime(dir / "a.txt"), fw::ParseCompactTimestamp("20230405060708"));
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    EXPECT_FALSE(fs::exists(dir / "c.txt"));
    EXPECT_EQ(dlg.OverallProgressBar()->maximum(), 3);
    EXPECT_EQ(dlg.OverallPercentLabel()->text(), "33 %");

    lab.AddFile("/b.txt", "second file");
    CHttpDownloadDlg again;
    again.m_bMultiFile = true;
    again.m_Items = dlg.m_Items;
    EXPECT_EQ(again.exec(), 1);
    EXPECT_EQ(ReadAll(dir / "b.txt"), "second file");
    EXPECT_EQ(ReadAll(dir / "c.txt"), "third file");
    EXPECT_EQ(again.OverallPercentLabel()->text(), "100 %");
}

} // namespace
