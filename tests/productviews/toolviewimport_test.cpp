// The tool panel's browse button, 0x5BF and its sink for scanned pictures,
// reached through the picture import.

#include "common/labappenv.h"
#include "common/tempdir.h"
#include "photos/import/importfakes.h"
#include "photos/pictureimport.h"
#include "photos/thumbnaillistview.h"
#include "platform/qt/postmessage.h"
#include "productviews/toolview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace fw;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// SANE's test backend for this program, set before the library starts.
struct SaneTestConfig {
    fs::path folder;
    SaneTestConfig()
    {
        char tmpl[] = "/tmp/fwtest-sane-XXXXXX";
        if (char* p = mkdtemp(tmpl)) {
            folder = p;
            fwtest::WriteFileBytes(folder / "dll.conf", "test\n");
            fwtest::WriteFileBytes(folder / "test.conf", "number_of_devices 2\nresolution 50.0\n");
            setenv(kSaneConfigDirVariable, p, 1);
        }
    }
    ~SaneTestConfig()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};
const SaneTestConfig g_saneConfig;

struct ImportPanel {
    fwtest::TempDir dir;
    fwtest::ImportSeamsScope seams;
    std::unique_ptr<CToolView> tools;
    ImportPanel()
    {
        fwtest::LabApp();
        tools = std::make_unique<CToolView>();
        tools->resize(296, 760);
        tools->OnInitialUpdate();
        for (const char* name : {"b.jpg", "a.jpg"}) {
            QImage image(40, 30, QImage::Format_RGB888);
            image.fill(Qt::darkGreen);
            image.save(QString::fromStdString((dir / name).string()), "JPEG");
        }
        seams.browser.answer.folder = dir.path().string();
        seams.browser.answer.pictures = {(dir / "a.jpg").string(), (dir / "b.jpg").string()};
    }
};

TEST(ToolPanelImport, BrowseAndGetPicturesFillTheList)
{
    ImportPanel p;
    ASSERT_NE(p.tools->Import(), nullptr);
    p.tools->OnCommand(CToolView::kIdBrowse);
    EXPECT_EQ(p.seams.browser.calls, 1);
    EXPECT_EQ(p.tools->GetThumbnailList()->GetItemCount(), 2);
    EXPECT_EQ(p.tools->GetItemFileName(0), (p.dir / "a.jpg").string());
    PostWindowMessage(p.tools.get(), toolmsg::kGetPictures);
    QCoreApplication::processEvents();
    EXPECT_EQ(p.seams.browser.calls, 2);
}

TEST(ToolPanelImport, ScannedPicturesGoThroughThePanelsSink)
{
    ImportPanel p;
    CPictureImport* import = p.tools->Import();
    import->m_bShowUserInterface = false;
    const fs::path target = p.dir / "scans";
    fs::create_directories(target);
    ASSERT_TRUE(import->AcquireFrom("frontend-tester", target.string()));
    ASSERT_TRUE(import->WaitForAcquisition(60000));
    EXPECT_TRUE(fs::exists(target / "0001.jpg"));
    EXPECT_EQ(p.tools->GetTransferFolder(), target.string());
    EXPECT_EQ(p.tools->GetThumbnailList()->GetItemCount(), 1);
}

} // namespace
