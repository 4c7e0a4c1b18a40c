// A product whose content files are missing fetches them from the lab
// before it opens; a failed or cancelled download leaves the view.

#include "common/labappenv.h"
#include "common/tempdir.h"
#include "core/shared/xmlfile.h"
#include "delivery/httpdownloaddlg.h"
#include "delivery/updatequeue.h"
#include "productviewfixture.h"
#include "tools/labserver.h"
#include "controls/tooltipcontrols.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>


namespace fs = std::filesystem;
using namespace fw;
using fwtest::TestProductView;
using fwtest::ViewFixture;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

const char* const kMissing = "bg_mask_window.png";

// A copy of the sample lab's content whose version record points at the
// server, without one background.
fs::path MakeDataFolder(const fs::path& root, const std::string& server)
{
    const fs::path data = fwtest::CopyLabData(root);
    std::string xml = fwtest::ReadFileBytes(data / "version.xml");
    for (size_t at; (at = xml.find("{server}")) != std::string::npos;)
        xml.replace(at, 8, server);
    EXPECT_TRUE(fwtest::WriteFileBytes(data / "version.xml", xml));
    fs::remove(data / "backgrounds" / kMissing);
    return data;
}

struct ContentFixture {
    ContentFixture()
    {
        EXPECT_TRUE(lab.Start());
        lab.SetPublishFolder(fwtest::LabFolder());
        std::string base = lab.Url("/");
        base.pop_back();
        data = MakeDataFolder(root.path(), base);
    }
    XmlPlatformScope xml;   // the version record is read with the XML library
    fwtest::TempDir root;
    CLabServer lab;
    fs::path data;
};

} // namespace

TEST(ProductContent, MissingFilesAreFetchedBeforeTheProductOpens)
{
    ContentFixture c;
    ViewFixture f(c.data);
    TestProductView& view = f.OpenNew();
    EXPECT_TRUE(view.asked.empty());
    EXPECT_EQ(view.GetSpreadCount(), 3);
    EXPECT_TRUE(fs::exists(c.data / "backgrounds" / kMissing));
}

// A data folder copied as a checkout leaves it: every content file has a time
// of its own, not the one the catalogue records, so the product's files are
// out of date and are fetched again before it opens.
TEST(ProductContent, OutOfDateFilesAreFetchedAgainBeforeTheProductOpens)
{
    ContentFixture c;
    std::mutex mutex;
    std::vector<std::string> requests;
    c.lab.SetLogger([&](const std::string& line) {
        std::lock_guard lock(mutex);
        requests.push_back(line);
    });
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::recursive_directory_iterator(c.data))
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(), now);
    ViewFixture f(c.data);
    TestProductView& view = f.OpenNew();
    EXPECT_TRUE(view.asked.empty()) << (view.asked.empty() ? "" : view.asked[0]);
    EXPECT_EQ(view.GetSpreadCount(), 3);
    std::lock_guard lock(mutex);
    const auto fetched = [&](const std::string& path) {
        return std::any_of(requests.begin(), requests.end(),
                           [&](const std::string& r) { return r.starts_with("GET " + path + " -> 200"); });
    };
    EXPECT_TRUE(fetched("/backgrounds/bg_white.png"));
    EXPECT_TRUE(fetched("/constellations/const_hard_spread.png"));
    EXPECT_TRUE(fs::exists(c.data / "backgrounds" / kMissing));
}

// The first start has no version record until the version check answers:
// the update queue read before it knows no server, and the files are fetched
// from the record's.
TEST(ProductContent, AVersionRecordThatCameAfterTheStartNamesTheServer)
{
    ContentFixture c;
    const fs::path record = c.data / "version.xml";
    const fs::path aside = c.root.path() / "version.xml";
    fs::rename(record, aside);
    ViewFixture f(c.data);
    ASSERT_FALSE(f.doc->GetUpdateQueue().IsValid());
    fs::rename(aside, record);
    TestProductView& view = f.OpenNew();
    EXPECT_TRUE(view.asked.empty()) << (view.asked.empty() ? "" : view.asked[0]);
    EXPECT_EQ(view.GetSpreadCount(), 3);
    EXPECT_TRUE(fs::exists(c.data / "backgrounds" / kMissing));
}

TEST(ProductContent, AFailedDownloadLeavesTheViewAndFreesTheFiles)
{
    ContentFixture c;
    LabFault notFound;
    notFound.status = 404;
    c.lab.FailNext(100, notFound, std::string("/backgrounds/") + kMissing);
    ViewFixture f(c.data);
    TestProductView& view = f.OpenNew();
    ASSERT_FALSE(view.asked.empty());
    EXPECT_EQ(view.asked[0], "PRODUCTVIEW_COULD_NOT_LOAD");
    EXPECT_EQ(view.GetSpreadCount(), 0);
    EXPECT_FALSE(fs::exists(c.data / "backgrounds" / kMissing));
    for (const CUpdateFileInfo& entry : f.doc->GetUpdateQueue().GetEntries())
        EXPECT_EQ(entry.nobits, 0) << entry.filename << ": the background download may fetch it again";
}

TEST(ProductContent, CancellingTheDownloadLeavesTheView)
{
    ContentFixture c;
    LabFault slow;
    slow.delayMs = 3000;
    c.lab.FailNext(100, slow, std::string("/backgrounds/") + kMissing);
    ViewFixture f(c.data);
    // Cancel the download dialog as soon as it is up.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<CHttpDownloadDlg*>(QApplication::activeModalWidget())) {
            dialog->CancelButton()->click();
            poll.stop();
        }
    });
    poll.start(20);
    TestProductView& view = f.OpenNew();
    ASSERT_FALSE(view.asked.empty());
    EXPECT_EQ(view.asked[0], "PRODUCTVIEW_COULD_NOT_LOAD");
    EXPECT_EQ(view.GetSpreadCount(), 0);
}
