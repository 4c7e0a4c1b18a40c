// Scanners and cameras over SANE, against its "test" backend.

#include "photos/twain.h"

#include "common/labappenv.h"
#include "common/sanetestconfig.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QComboBox>

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

const fwtest::SaneTestConfig g_saneConfig;

class RecordingScanner : public fw::CTwain {
public:
    std::vector<QImage> images;
    std::vector<fw::AcquireEnd> ends;

protected:
    void ImageTransferred(const QImage& image) override { images.push_back(image); }
    void AcquisitionEnded(fw::AcquireEnd end) override { ends.push_back(end); }
};

class SaneTest : public ::testing::Test {
protected:
    RecordingScanner scanner;

    void SetUp() override
    {
        fwtest::LabApp();
        ASSERT_TRUE(scanner.InitTwain());
        scanner.m_bShowUserInterface = false;
        ASSERT_TRUE(scanner.RefreshSources());
    }

    // Opens test:0 with these options set; the backend keeps a device's
    // options from one opening to the next, so the others are put back first.
    void Open(const std::vector<std::pair<std::string, std::string>>& options)
    {
        ASSERT_TRUE(scanner.GetFirstSource());
        ASSERT_TRUE(scanner.OpenSource());
        std::vector<std::pair<std::string, std::string>> all = {
            {"mode", "Gray"}, {"depth", "8"}, {"hand-scanner", "false"}, {"source", "Flatbed"},
            {"read-return-value", "Default"}, {"resolution", "50"}};
        all.insert(all.end(), options.begin(), options.end());
        for (const auto& [name, value] : all) {
            if (value == "true" || value == "false")
                ASSERT_TRUE(scanner.SetOption(name, value == "true" ? 1 : 0)) << name;
            else if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
                ASSERT_TRUE(scanner.SetOption(name, std::atoi(value.c_str()))) << name;
            else
                ASSERT_TRUE(scanner.SetOption(name, value)) << name << "=" << value;
        }
    }

    void AcquireAndWait(int count)
    {
        ASSERT_TRUE(scanner.SetImageCount(count));
        ASSERT_TRUE(scanner.EnableSource(false));
        ASSERT_TRUE(scanner.WaitForAcquisition(60000));
    }
};

TEST_F(SaneTest, TestBackendListsItsTwoDevices)
{
    std::vector<std::string> names;
    for (bool more = scanner.GetFirstSource(); more; more = scanner.GetNextSource())
        names.push_back(scanner.CurrentSource().name);
    EXPECT_EQ(names, (std::vector<std::string>{"test:0", "test:1"}));
    EXPECT_EQ(scanner.Sources()[0].product, "frontend-tester");
}

TEST_F(SaneTest, OneScanGivesOnePictureAndClosesTheSource)
{
    Open({});
    AcquireAndWait(1);
    ASSERT_EQ(scanner.images.size(), 1u);
    EXPECT_EQ(scanner.ends, std::vector<fw::AcquireEnd>{fw::AcquireEnd::Done});
    EXPECT_FALSE(scanner.IsSourceOpen());
    // The next acquisition opens the same source again.
    ASSERT_TRUE(scanner.Acquire(1));
    ASSERT_TRUE(scanner.WaitForAcquisition(60000));
    EXPECT_EQ(scanner.images.size(), 2u);
}

TEST_F(SaneTest, FeederGivesTenPagesThenEndsNormally)
{
    Open({{"source", "Automatic Document Feeder"}});
    AcquireAndWait(1000);
    EXPECT_EQ(scanner.images.size(), 10u);
    EXPECT_EQ(scanner.LastEnd(), fw::AcquireEnd::NoMoreDocuments);
}

// A read that fails ends the batch at once instead of reading again.
TEST_F(SaneTest, ReadErrorsEndWithoutSpinning)
{
    for (const char* status : {"SANE_STATUS_IO_ERROR", "SANE_STATUS_JAMMED", "SANE_STATUS_ACCESS_DENIED",
                               "SANE_STATUS_NO_MEM", "SANE_STATUS_COVER_OPEN"}) {
        scanner.images.clear();
        Open({{"source", "Automatic Document Feeder"}, {"read-return-value", status}});
        AcquireAndWait(1000);
        EXPECT_TRUE(scanner.images.empty()) << status;
        EXPECT_EQ(scanner.LastEnd(), fw::AcquireEnd::Failed) << status;
        EXPECT_FALSE(scanner.IsSourceOpen());
    }
}

struct FrameCase {
    std::vector<std::pair<std::string, std::string>> options;
    bool grey;
};

TEST_F(SaneTest, EveryFrameKindGivesAPictureOfTheScannedSize)
{
    const std::vector<FrameCase> cases = {
        {{{"mode", "Gray"}, {"depth", "1"}}, true},
        {{{"mode", "Gray"}, {"depth", "8"}}, true},
        {{{"mode", "Gray"}, {"depth", "16"}}, true},
        {{{"mode", "Color"}, {"depth", "8"}}, false},
        {{{"mode", "Color"}, {"depth", "16"}}, false},
        {{{"mode", "Color"}, {"three-pass", "true"}, {"depth", "8"}}, false},
        {{{"mode", "Color"}, {"three-pass", "true"}, {"depth", "16"}}, false},
        {{{"mode", "Gray"}, {"hand-scanner", "true"}}, true},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.options.back().first + "=" + c.options.back().second + " " + c.options.front().second);
        scanner.images.clear();
        Open(c.options);
        AcquireAndWait(1);
        ASSERT_EQ(scanner.images.size(), 1u) << scanner.LastStatus();
        const QImage& image = scanner.images[0];
        // 80 x 100 mm at 50 dpi; a hand scanner has its own width, and its
        // height is known only at the end.
        if (c.options.back().first != "hand-scanner") {
            EXPECT_EQ(image.width(), 157);
            EXPECT_EQ(image.height(), 196);
        } else {
            EXPECT_GT(image.width(), 0);
            EXPECT_GT(image.height(), 0);
        }
        EXPECT_EQ(image.format() == QImage::Format_Grayscale8, c.grey);
    }
}

TEST_F(SaneTest, ScanDialogShowsModesAndResolutions)
{
    Open({});
    fw::CScanDialog dialog(scanner);
    EXPECT_GE(dialog.ModeBox()->count(), 2);
    EXPECT_EQ(dialog.ModeBox()->currentText(), QStringLiteral("Gray"));
    EXPECT_GT(dialog.ResolutionBox()->count(), 2);
    dialog.ModeBox()->setCurrentText(QStringLiteral("Color"));
    dialog.Apply();
    std::string mode;
    ASSERT_TRUE(scanner.GetOption("mode", mode));
    EXPECT_EQ(mode, "Color");
    dialog.adjustSize();
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        dialog.grab().save(QString::fromStdString((fs::path(build) / "import-scan-dialog.png").string()));
    scanner.CloseSource();
}

TEST(TransferCountTest, CamerasTakeAsManyAsTheyHave)
{
    const std::vector<std::pair<std::string, int>> table = {
        {"still camera", 1000}, {"Digital Camera", 1000}, {"video camera", 1000},
        {"flatbed scanner", 1}, {"virtual device", 1}, {"", 1}};
    for (const auto& [family, count] : table)
        EXPECT_EQ(fw::TransferCountForFamily(family), count) << family;
}

} // namespace
