// The page objects of the catalogue and the upload service, and the member
// tables of every page object of ordering.

#include "ordering/productdefinitions.h"
#include "ordering/uploadjobs.h"

#include <map>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "common/ownaccount.h"
#include "common/scopedenv.h"
#include "common/tempdir.h"
#include "membertable.h"
#include "core/shared/atomicfile.h"
#include "ordering/ordercalculation.h"
#include "ordering/pricelist.h"
#include "ordering/shoppingcart.h"
#include "platform/servicecontrol.h"
#include "service/myservice.h"
#include "service/ntservice.h"
#include "service/uploadjob.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::TempDir;

// ---- Product definitions ----------------------------------------------------------

const char kPageCatalogue[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<productdefinitions>
  <version>3</version>
  <producttype>
    <id>7</id><classification>2</classification><productcode>ALB</productcode><producttitle>Photo album</producttitle>
    <largeimage>alb_large.png</largeimage><smallimage>not_downloaded.png</smallimage>
    <predefprod><id>30</id><position>3</position><theme>4</theme><title>Third</title><previewimage>pp30.png</previewimage></predefprod>
    <predefprod><id>10</id><position>1</position><theme>5</theme><title>First</title><previewimage>../escape.png</previewimage></predefprod>
    <predefprod><id>11</id><position>1</position><theme>6</theme><title>Second</title></predefprod>
  </producttype>
  <producttype><id>8</id><classification>6</classification><productcode>CARD</productcode><producttitle>Card</producttitle></producttype>
  <producttype><id>9</id><classification>6</classification><productcode>card</productcode><producttitle>Small card</producttitle></producttype>
</productdefinitions>
)";

// A loaded catalogue with real pictures beside it. The two pictures in the content folders have
// different sizes, 40 by 30 and 12 by 9, so a test can tell which file was measured. The catalogue
// also names not_downloaded.png, which is left out here to stand for a picture that has yet to
// arrive.
struct CatalogueWorld {
    CatalogueWorld()
    {
        const CContentFolders folders = CContentFolders::InDataFolder(dir.path());
        fs::create_directories(folders.productTypes);
        fs::create_directories(folders.predefProds);
        QImage(40, 30, QImage::Format_RGB32).save(QString::fromStdString((folders.productTypes / "alb_large.png").string()));
        QImage(12, 9, QImage::Format_RGB32).save(QString::fromStdString((folders.predefProds / "pp30.png").string()));
        // Put outside the content folders, where the catalogue's ../escape.png points. Because the
        // file exists, an empty path for that product comes from the name being refused and not
        // from a missing picture.
        QImage(5, 5, QImage::Format_RGB32).save(QString::fromStdString((dir / "escape.png").string()));
        WriteFileAtomically(dir / "products.ini", kPageCatalogue);
        // The location has to be set before Load, which is given a bare file name and finds it
        // through these folders. A constructor cannot use ASSERT, so a failed load is reported and
        // the test goes on.
        store.SetLocation(folders, false);
        EXPECT_EQ(store.Load("products.ini"), 0);
    }
    TempDir dir;
    CProdDefStore store;
};

TEST(ProductDefinitions, ListsTheCatalogue)
{
    CatalogueWorld world;
    CProductDefinitions defs;
    defs.Build(*world.store.Get());
    ASSERT_EQ(defs.numProductTypes(), 3);
    // The index just before the first and the one just past the last of the three types both give
    // a null handle instead of failing.
    EXPECT_EQ(defs.getProductType(-1), nullptr);
    EXPECT_EQ(defs.getProductType(3), nullptr);

    const auto album = defs.getProductType(0);
    ASSERT_TRUE(album);
    EXPECT_EQ(album->id(), 7);
    EXPECT_EQ(album->classification(), 2);
    EXPECT_EQ(album->productcode(), "ALB");
    EXPECT_EQ(album->title(), "Photo album");
    EXPECT_EQ(album->largeImagePath(), (world.dir / "producttypes" / "alb_large.png").string());
    EXPECT_EQ(album->largeImageWidth(), 40);
    EXPECT_EQ(album->largeImageHeight(), 30);
    // Not downloaded yet: no path, no size.
    EXPECT_EQ(album->smallImagePath(), "");
    EXPECT_EQ(album->smallImageWidth(), 0);
    EXPECT_EQ(album->smallImageHeight(), 0);

    // By position; equal positions keep their order.
    ASSERT_EQ(album->numPredefinedProducts(), 3);
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(album->getPredefinedProduct(i)->id());
    // The file lists 30 at position 3, then 10 and 11 both at position 1, which gives 10, 11, 30.
    // A sort that is not stable could swap the first two.
    EXPECT_EQ(ids, (std::vector<int> {10, 11, 30}));
    EXPECT_EQ(album->getPredefinedProduct(3), nullptr);
    EXPECT_EQ(album->getPredefinedProduct(-1), nullptr);
    const auto third = album->getPredefinedProduct(2);
    EXPECT_EQ(third->title(), "Third");
    EXPECT_EQ(third->theme(), 4);
    EXPECT_EQ(third->previewImageWidth(), 12);
    // A picture name may not leave its folder.
    EXPECT_EQ(album->getPredefinedProduct(0)->previewImagePath(), "");

    // Codes are matched exactly.
    EXPECT_EQ(defs.getProductTypeByProductCode("card")->id(), 9);
    // Types 8 and 9 have codes that differ just in case, so a lookup that ignored case would
    // return the same type for both, and "Card" would find one of them.
    EXPECT_EQ(defs.getProductTypeByProductCode("CARD")->id(), 8);
    EXPECT_EQ(defs.getProductTypeByProductCode("Card"), nullptr);
}

TEST(ProductDefinitions, AHandleOutlivesARebuild)
{
    CatalogueWorld world;
    CProductDefinitions defs;
    defs.Build(*world.store.Get());
    // The handle shares ownership of the object. The second Build empties the list, but a page
    // that still holds a product type can go on reading it.
    const auto kept = defs.getProductType(0);
    CProdDef empty;
    defs.Build(empty);
    EXPECT_EQ(defs.numProductTypes(), 0);
    EXPECT_EQ(kept->productcode(), "ALB");
}

// Its values differ from what the page variables and the catalogue give in the test (title "Card",
// classification 6 or 2, save status 1), so an answer shows which source it came from.
class FakeProductView : public IProductViewInfo {
public:
    std::string GetProductTypeTitle() const override { return "View title"; }
    std::string GetProductName() const override { return "My album"; }
    int32_t GetProductSaveStatus() const override { return 0; }
    int32_t GetProductTypeClassification() const override { return 5; }
};

// Stands in for the page around the current product. A null view means that no product view is
// open, and a setting that was not made reads as empty text. The store has to be set before the
// catalogue is asked for, because its pointer is followed without a check.
class FakeProductSource : public ICurrentProductSource {
public:
    const IProductViewInfo* GetCurrentProductView() const override { return view; }
    std::string GetProductSetting(const std::string& name) const override
    {
        auto it = settings.find(name);
        return it == settings.end() ? std::string() : it->second;
    }
    std::shared_ptr<const CProdDef> GetProductCatalogue() const override { return store->Get(); }

    const IProductViewInfo* view = nullptr;
    std::map<std::string, std::string> settings;
    const CProdDefStore* store = nullptr;
};

TEST(CurrentProduct, AnswersFromTheViewOrThePageVariables)
{
    CatalogueWorld world;
    FakeProductSource source;
    source.store = &world.store;
    CCurrentProduct current(source);
    // No product view: the page variables and the catalogue.
    EXPECT_EQ(current.title(), "");
    // With neither a view nor page variables the save status is 1 and the classification 0; the
    // view below reports status 0, so the two cases stay distinct.
    EXPECT_EQ(current.saveStatus(), 1);
    EXPECT_EQ(current.classification(), 0);
    // The code and the classification are looked up together: CARD with 6 finds the title "Card".
    // The name has no such fallback and stays empty without a view.
    source.settings = {{"productcode", "CARD"}, {"product_classification", "6"}};
    EXPECT_EQ(current.title(), "Card");
    EXPECT_EQ(current.name(), "");
    EXPECT_EQ(current.classification(), 6);
    source.settings["product_classification"] = "2";
    EXPECT_EQ(current.title(), "");   // CARD is no album

    FakeProductView view;
    // The page variables are still set, so these answers show that the view goes before them. The
    // same CCurrentProduct sees the change, which means it asks its source on each call and keeps
    // no earlier answer.
    source.view = &view;
    EXPECT_EQ(current.title(), "View title");
    EXPECT_EQ(current.name(), "My album");
    EXPECT_EQ(current.saveStatus(), 0);
    EXPECT_EQ(current.classification(), 5);
}

// ---- Upload jobs ---------------------------------------------------------------------

struct JobSpec {
    const char* stage;
    const char* folder;
    const char* session;
    int64_t lastUpdated;
    // The job's own stored status, 0 unless the test wants it patched into the file; the numbers
    // the page shows are others.
    int status;
    std::vector<int> files;   // file statuses
};

// Saves a job through the real CUploadJob, so the file has the form the service's code writes, and
// then patches the status in the text where the test needs one other than 0. An ASSERT that fails
// in here leaves this function alone; the calling test continues.
void WriteJob(const fs::path& service, const JobSpec& spec)
{
    const int64_t time = spec.lastUpdated;
    // The job takes its times from this clock, which is fixed at the wanted moment, so the sort
    // order in the tests does not depend on when they run.
    CUploadJob job([time] { return time; });
    job.SetSession(spec.session);
    job.SetUrl("http://127.0.0.1/upload");
    int n = 0;
    for (int status : spec.files) {
        CUploadJobFile file(time);
        file.filename = "p" + std::to_string(n++) + ".jpg";
        job.AddFile(file);
        // The status is set by file name once the file is in the job, which is why the names are
        // numbered p0.jpg, p1.jpg and so on: equal names could not be told apart.
        job.SetFileStatus(file.filename, status);
    }
    const fs::path folder = service / spec.stage / spec.folder;
    fs::create_directories(folder);
    ASSERT_EQ(job.Save(folder / kUploadJobFileName), 1);
    if (spec.status != 0) {
        // The status as the service leaves it.
        std::string text;
        ReadFileBytes(folder / kUploadJobFileName, text);
        // Finds the first match alone, and a picture with status 0 might match as well. The specs
        // that ask for a patched status have no such picture (files 1 and 1, or 2), so here the
        // match is the job's own. The 18 in the replace below is the length of this search text.
        const size_t at = text.find("<status>0</status>");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 18, "<status>" + std::to_string(spec.status) + "</status>");
        WriteFileAtomically(folder / kUploadJobFileName, text);
    }
}

// Gives the sessions in list order, so a single comparison covers which jobs are listed and how
// they are sorted.
std::vector<std::string> Sessions(const CUploadJobs& jobs)
{
    std::vector<std::string> out;
    for (int i = 0; i < jobs.numJobs(); ++i)
        out.push_back(jobs.getJob(i)->session());
    return out;
}

TEST(UploadJobs, ListsTheServiceFoldersNewestFirst)
{
    TempDir dir;
    const int64_t t = 1717243200;   // 2024-06-01 12:00 UTC
    // Sorted by time, S3 and S6 (t + 1) come first, then S1 (t), S4 (t - 50), S8 (t - 55) and S5
    // (t - 60). S2 and S7 have the latest times and would lead the list if a .tmp folder or an
    // unknown stage were read, so their absence is easy to see.
    const JobSpec specs[] = {
        {"input", "S1", "S1", t, 0, {0, 0}},
        {"input", "S2.tmp", "S2", t + 100, 0, {0}},            // a hand-over still running
        {"upload", "S3", "S3", t + 1, 0, {1, 0}},              // one second later
        {"done", "S4", "S4", t - 50, 1, {1, 1}},
        {"failed", "S5", "S5", t - 60, -1, {2}},
        {"upload", "S6", "S6", t + 1, 0, {0}},                 // same time as S3, not started: listed after it
        {"done", "S8", "S8", t - 55, 0, {1, 1}},               // filed, its last state unwritten (a full disk)
        {"elsewhere", "S7", "S7", t + 500, 0, {0}},
    };
    for (const JobSpec& spec : specs)
        WriteJob(dir.path(), spec);
    // A folder without a job file must neither appear as a job nor stop the rest from being
    // listed.
    fs::create_directories(dir / "input" / "nojobfile");
    WriteFileAtomically(dir / "upload" / "broken" / kUploadJobFileName, "<notajob/>");

    CUploadJobs jobs(dir.path());
    EXPECT_EQ(jobs.numJobs(), 0);   // until refreshed
    jobs.refresh();
    EXPECT_EQ(Sessions(jobs), (std::vector<std::string> {"S3", "S6", "S1", "S4", "S8", "S5"}));
    const auto s3 = jobs.getJob(0);
    // The number shown is worked out from the stage, the stored status and the pictures. S3 has
    // stored status 0 with one of two pictures sent, giving 1, and S6 with none sent gives 0. S4
    // has stored status 1 and gives 3, S5 has -1 and gives 4.
    EXPECT_EQ(s3->status(), 1);   // new, one picture up
    EXPECT_EQ(s3->numFiles(), 2);
    EXPECT_EQ(s3->numUploadedFiles(), 1);
    EXPECT_EQ(s3->url(), "http://127.0.0.1/upload");
    // Just the length is checked, 19 characters as in a date and time with seconds, so the result
    // does not depend on the machine's time zone.
    EXPECT_EQ(s3->lastUpdated().size(), 19u);
    EXPECT_EQ(jobs.getJob(1)->status(), 0);
    EXPECT_EQ(jobs.getJob(3)->status(), 3);   // completed
    EXPECT_EQ(jobs.getJob(4)->status(), 3);   // filed as done: done
    EXPECT_EQ(jobs.getJob(5)->status(), 4);   // failed
    EXPECT_EQ(jobs.getJob(-1), nullptr);
    EXPECT_EQ(jobs.getJob(6), nullptr);

    // A job kept by the page stays readable after the list has moved on.
    fs::remove_all(dir / "upload");
    // S3 and S6 drop out because their folders are gone. The handle s3 still answers, including
    // its picture count, so a job object holds its own data and does not go back to the disk.
    jobs.refresh();
    EXPECT_EQ(Sessions(jobs), (std::vector<std::string> {"S1", "S4", "S8", "S5"}));
    EXPECT_EQ(s3->session(), "S3");
    EXPECT_EQ(s3->numFiles(), 2);
}

// Installed, the service's folders are its own: the running service tells
// the user their jobs, and only where none answers is the folder read.
class JobAnsweringService : public fw::CNTService {
public:
    JobAnsweringService() : CNTService("FwJobsTest", "Jobs test", fw::SERVICE_ACCEPT_STOP) {}
    // Reports itself running at once, which is what the test waits for, and then looks at m_stop
    // every 5 ms. The service program ends after this returns.
    void RunService(const std::vector<std::string>&) override
    {
        ReportState(fw::SERVICE_RUNNING);
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void OnControlStop() override { m_stop = true; }
    // Tells of three jobs that the test can follow by session: LAB-9 delivered, LAB-7 waiting for
    // another try, and LAB-5 held. None of them carries order numbers, so those have to come from
    // the program's own record. With m_cut set, the answer says that it is not whole.
    int AnswerQuery(uint32_t query, uint32_t, bool, std::string& answer) override
    {
        fw::UploadJobSummary job;
        job.status = 3;
        job.numFiles = 2;
        job.numUploadedFiles = 2;
        job.lastUpdated = 1717243200;
        job.session = "LAB-9";
        fw::UploadJobSummary retry;
        retry.status = 2;
        retry.numFiles = 3;
        retry.numUploadedFiles = 1;
        retry.lastUpdated = 1717243100;
        retry.nextTry = 1717246700;
        retry.session = "LAB-7";
        fw::UploadJobSummary held;
        held.status = fw::kUploadDisplayHeld;
        held.numFiles = 1;
        held.lastUpdated = 1717243000;
        held.session = "LAB-5";
        fw::UploadJobListNotes notes;
        notes.whole = !m_cut;
        answer = fw::FormatUploadJobSummaries({job, retry, held}, 60000, notes);
        return query == fw::SERVICE_QUERY_UPLOAD_JOBS ? 0 : EINVAL;
    }
    // Atomic because the test sets both flags from its own thread while the service runs on
    // another.
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_cut {false};
};

// The program's own record keeps what the service told: a delivered order
// stays listed while the service is stopped, and an order the running
// service answers without, well after its hand-over, is not known any more
// (its folder was deleted, as a purge does) rather than waiting for ever.
TEST(UploadJobs, TheRunningServiceAnswersForTheUsersOwnJobs)
{
    TempDir dir;
    // The text is copied before setenv, which may invalidate the pointer. After that, old is used
    // just to tell an unset variable from one that was set, so the end of the test can restore
    // either.
    const char* old = std::getenv("FW_SERVICE_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("FW_SERVICE_RUNTIME_DIR", (dir / "run").c_str(), 1);
    WriteJob(dir.path(), {"done", "S4", "S4", 1717243000, 1, {1, 1}});

    // The program's own record of what it handed over: the customer's
    // numbers, an order handed over just now that neither the service nor
    // its folders know yet, and one handed over long ago that they no
    // longer know.
    const fs::path record = dir / "user" / kHandedOverFile;
    fs::create_directories(record.parent_path());
    // An entry holds the session, the order numbers, the time of the hand-over and the number of
    // pictures. S4 also has a folder in "done", LAB-9 will be known to the service, and S6 and S8
    // are known from here alone; they differ in age, S8 being handed over at this moment.
    ASSERT_TRUE(RecordHandedOverOrder(record, {"S4", {"FW-4"}, 1717243000, 2}));
    ASSERT_TRUE(RecordHandedOverOrder(record, {"LAB-9", {"FW-9"}, 1717242000, 2}));
    ASSERT_TRUE(RecordHandedOverOrder(record, {"S6", {"FW-6"}, 1717240000, 1}));
    ASSERT_TRUE(RecordHandedOverOrder(record, {"S8", {"FW-1001", "FW-1002"}, fw::SystemUploadTime(), 3}));

    // The name has to equal the one JobAnsweringService registers, or the queries below would find
    // no service.
    CUploadJobs jobs(dir.path(), "FwJobsTest");
    jobs.SetRecordFile(record);
    jobs.refresh();
    // No service runs: what waits says so.
    EXPECT_EQ(Sessions(jobs), (std::vector<std::string> {"S8", "S4", "LAB-9", "S6"}));
    // S8 has no folder and no service to tell of it, so its numbers, joined with a comma and a
    // space, and its three pictures come from the record.
    EXPECT_EQ(jobs.getJob(0)->orderNumbers(), "FW-1001, FW-1002");
    EXPECT_EQ(jobs.getJob(0)->status(), 0);
    EXPECT_EQ(jobs.getJob(0)->numFiles(), 3);
    EXPECT_EQ(jobs.getJob(0)->why(), "NOSERVICE");
    EXPECT_EQ(jobs.getJob(1)->orderNumbers(), "FW-4");
    EXPECT_EQ(jobs.getJob(1)->why(), "");   // done
    EXPECT_EQ(jobs.getJob(2)->why(), "NOSERVICE");
    EXPECT_EQ(jobs.getJob(3)->why(), "NOSERVICE");

    JobAnsweringService service;
    // The argument strings live inside the lambda because RunServiceProgram takes writable char
    // pointers, which have to stay valid for as long as the service runs. The array ends with a
    // null pointer that the count of 2 leaves out.
    std::thread run([&] {
        std::string program = "dockferry", console = "-console";
        char* argv[] = {program.data(), console.data(), nullptr};
        fw::RunServiceProgram(service, 2, argv);
    });
    // Without this wait, refresh could come too early and take the path for a stopped service. The
    // rounds are limited, so a service that fails to start ends in failed expectations and not in
    // a hang.
    for (int i = 0; i < 1000 && fw::QueryServiceState("FwJobsTest", 1000) != fw::SERVICE_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An answer its time cut short tells nothing of what it leaves out.
    service.m_cut = true;
    // S6 is missing from this answer too, but as the answer is marked as cut short, it is told as
    // not taken yet. The whole answer that follows, with the same jobs in it, is what turns it
    // into gone.
    jobs.refresh();
    EXPECT_EQ(Sessions(jobs), (std::vector<std::string> {"S8", "LAB-9", "LAB-7", "S4", "LAB-5", "S6"}));
    EXPECT_EQ(jobs.getJob(5)->why(), "NOTTAKEN");
    service.m_cut = false;
    jobs.refresh();
    service.m_stop = true;
    // Joined before the next ASSERT: if that failed with the thread still joinable, destroying the
    // std::thread would end the whole program.
    run.join();
    // S6, never seen after its hand-over, is listed at that time.
    ASSERT_EQ(Sessions(jobs), (std::vector<std::string> {"S8", "LAB-9", "LAB-7", "S4", "LAB-5", "S6"}));
    const auto s6 = jobs.getJob(5);
    // Status 6 stands for an order whose state is not known any more. A seen status of -1 goes
    // with GONE, for an order that neither the service nor a folder has shown; one seen earlier
    // gets GONE_SEEN and its last status, as the later tests check.
    EXPECT_EQ(s6->status(), 6);
    EXPECT_EQ(s6->why(), "GONE");
    EXPECT_EQ(s6->seenStatus(), -1);
    EXPECT_EQ(s6->orderNumbers(), "FW-6");
    EXPECT_EQ(s6->lastUpdated(), fw::FormatUploadDisplayTime(1717240000));
    // S8 is missing from the whole answer just as S6 is, but it was handed over moments ago, so it
    // counts as not taken yet and not as gone.
    EXPECT_EQ(jobs.getJob(0)->why(), "NOTTAKEN");
    // The next try, 1717246700, is one hour after the job's last update at 1717243100, both as the
    // service gave them.
    EXPECT_EQ(jobs.getJob(2)->why(), "RETRY");
    EXPECT_EQ(jobs.getJob(2)->nextTry(), fw::FormatUploadDisplayTime(1717246700));
    // Held by the service: waiting, and why.
    EXPECT_EQ(jobs.getJob(4)->status(), 0);
    // The service gives this job a status of its own for held; the page sees the plain waiting
    // status 0, and the reason is in why.
    EXPECT_EQ(jobs.getJob(4)->why(), "HELD");
    const auto lab9 = jobs.getJob(1);
    EXPECT_EQ(lab9->status(), 3);
    EXPECT_EQ(lab9->numUploadedFiles(), 2);
    EXPECT_EQ(lab9->lastUpdated(), fw::FormatUploadDisplayTime(1717243200));
    // The summary has no order numbers; the record supplies them, matched by session. The time
    // above is the service's 1717243200, which replaces the hand-over's 1717242000.
    EXPECT_EQ(lab9->orderNumbers(), "FW-9");
    EXPECT_EQ(lab9->why(), "");
    // S4, seen done, stays listed as done once the service lets go of it.
    EXPECT_EQ(jobs.getJob(3)->status(), 3);
    EXPECT_EQ(jobs.getJob(3)->orderNumbers(), "FW-4");

    // Stopped again, and S4's folder gone: the delivered orders stay as the
    // service last told them, the gone one stays gone.
    fs::remove_all(dir / "done" / "S4");
    // LAB-7 and LAB-5 disappear with the service, since the program's record has no entry for
    // them. LAB-9 and S4 stay, as they are in the record and were seen delivered.
    jobs.refresh();
    ASSERT_EQ(Sessions(jobs), (std::vector<std::string> {"S8", "LAB-9", "S4", "S6"}));
    EXPECT_EQ(jobs.getJob(3)->why(), "GONE");
    EXPECT_EQ(jobs.getJob(0)->why(), "NOSERVICE");
    // Index 1 is LAB-9, which had no folder at any time, and index 2 is S4, whose folder was just
    // removed, so what is shown for both comes from the record.
    for (int i : {1, 2}) {
        EXPECT_EQ(jobs.getJob(i)->status(), 3);
        EXPECT_EQ(jobs.getJob(i)->why(), "");
        EXPECT_EQ(jobs.getJob(i)->numUploadedFiles(), 2);
    }
    EXPECT_EQ(jobs.getJob(1)->lastUpdated(), fw::FormatUploadDisplayTime(1717243200));

    // A variable that was unset has to be removed again: setting it to empty text would leave it
    // defined for the tests that follow.
    if (old)
        ::setenv("FW_SERVICE_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("FW_SERVICE_RUNTIME_DIR");
}

// Paid while the service was stopped, the order waits in "input"; a purge
// of the package deletes the data folder; installed again and started, the
// service answers without it, and the customer's list says the order is
// gone rather than that it waits for ever.
TEST(UploadJobs, AnOrderPurgedWhileTheServiceWasStoppedIsToldGone)
{
    TempDir dir;
    // These give the service a runtime folder, a configuration and an event log inside the
    // temporary folder, so the real CMyService started below does not use the machine's own.
    fwtest::ScopedEnv runtime("FW_SERVICE_RUNTIME_DIR", (dir / "run").string());
    fwtest::ScopedEnv config("FW_COMMON_CONFIG_DIR", (dir / "etc").string());
    fwtest::ScopedEnv events("FW_EVENT_LOG_FILE", (dir / "events.log").string());
    const fs::path data = dir / "data";
    // Two minutes back, unlike the order in the test above that was handed over at this moment and
    // was told as not taken yet.
    const int64_t paid = fw::SystemUploadTime() - 120;
    WriteJob(data, {"input", "LAB-31", "LAB-31", paid, 0, {0}});
    const fs::path record = dir / "user" / kHandedOverFile;
    fs::create_directories(record.parent_path());
    ASSERT_TRUE(RecordHandedOverOrder(record, {"LAB-31", {"FW-31"}, paid, 1}));
    CUploadJobs jobs(data, "Dockferry");
    jobs.SetRecordFile(record);
    // This refresh has to come before the purge: it finds the order waiting in "input" and that
    // sighting is kept. Without it the order would not have been seen at all, which S6 above shows
    // as GONE.
    jobs.refresh();
    ASSERT_EQ(Sessions(jobs), std::vector<std::string> {"LAB-31"});
    EXPECT_EQ(jobs.getJob(0)->status(), 0);
    EXPECT_EQ(jobs.getJob(0)->why(), "NOSERVICE");

    fs::remove_all(data);   // the purge
    // The data path is set before the service runs, so it works in the emptied folder and answers
    // without the order.
    fw::CMyService service;
    ASSERT_TRUE(service.WriteParamString("Settings", "DataPath", data.string()));
    std::thread run([&] {
        std::string program = "dockferry", debug = "-debug", account = fwtest::OwnAccountSwitch();
        char* argv[] = {program.data(), debug.data(), account.data(), nullptr};
        fw::RunServiceProgram(service, 3, argv);
    });
    // Up to 3000 rounds with a 10 ms pause between them; the refresh after it has to meet a
    // running service, because the purge shows in the service's answer.
    for (int i = 0; i < 3000 && fw::QueryServiceState("Dockferry", 1000) != fw::SERVICE_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jobs.refresh();
    // Asks for the stop directly from the test's thread; join then waits until the service has
    // really ended, so the checks and the second refresh below run without it.
    service.OnControlStop();
    run.join();
    // Last seen waiting, in its folder in "input", with nothing sent.
    ASSERT_EQ(Sessions(jobs), std::vector<std::string> {"LAB-31"});
    EXPECT_EQ(jobs.getJob(0)->status(), 6);
    EXPECT_EQ(jobs.getJob(0)->why(), "GONE_SEEN");
    // The last sighting was of a waiting job with nothing sent, hence 0. It differs from -1, which
    // means that there was no sighting.
    EXPECT_EQ(jobs.getJob(0)->seenStatus(), 0);
    EXPECT_EQ(jobs.getJob(0)->orderNumbers(), "FW-31");
    // Told so from the record while the service is stopped again.
    jobs.refresh();
    ASSERT_EQ(Sessions(jobs), std::vector<std::string> {"LAB-31"});
    EXPECT_EQ(jobs.getJob(0)->why(), "GONE_SEEN");
}

// Filed in "done" while a full disk kept its job file and the service's
// record from saying so (every picture sent, still uploading): once the
// service starts again, the list says done, whether the order had no record
// saved or one that still named its folder in "upload".
TEST(UploadJobs, AnOrderFiledOnAFullDiskReadsDoneOnceTheServiceStartsAgain)
{
    // Both jobs are filed in "done" with three of three pictures sent, but with a stored status of
    // 0. LAB-71 has no ledger entry. LAB-72 has one that says stage upload, folder order-72 and
    // delivered 0, which contradicts where its folder really is; the service has to go by the
    // folder.
    TempDir dir;
    fwtest::ScopedEnv runtime("FW_SERVICE_RUNTIME_DIR", (dir / "run").string());
    fwtest::ScopedEnv config("FW_COMMON_CONFIG_DIR", (dir / "etc").string());
    fwtest::ScopedEnv events("FW_EVENT_LOG_FILE", (dir / "events.log").string());
    const fs::path data = dir / "data";
    const int64_t t = fw::SystemUploadTime() - 600;
    WriteJob(data, {"done", "LAB-71", "LAB-71", t, 0, {1, 1, 1}});
    WriteJob(data, {"done", "LAB-72", "LAB-72", t, 0, {1, 1, 1}});
    fs::create_directories(data / "ledger");
    // Tied to the job by its session line, not by its folder line, which names order-72 while the
    // job lies in LAB-72. The owner is the user who runs the test.
    WriteFileAtomically(data / "ledger" / "0000000000000001",
                        "owner " + std::to_string(::geteuid()) + "\ntaken " + std::to_string(t) +
                            "\nstage upload\nfolder order-72\nchecked 1\ndelivered 0\nheld 0\nsummarized 0\n"
                            "status 0\nfiles 0\nuploaded 0\ncreated 0\nlastupdated 0\nsession LAB-72\nurl \nend \n");
    // Replaces the permissions that create_directories gave with access for the owner alone.
    for (const char* folder : {"done", "ledger"})
        fs::permissions(data / folder, fs::perms::owner_all);

    fw::CMyService service;
    ASSERT_TRUE(service.WriteParamString("Settings", "DataPath", data.string()));
    std::thread run([&] {
        std::string program = "dockferry", debug = "-debug", account = fwtest::OwnAccountSwitch();
        char* argv[] = {program.data(), debug.data(), account.data(), nullptr};
        fw::RunServiceProgram(service, 3, argv);
    });
    for (int i = 0; i < 3000 && fw::QueryServiceState("Dockferry", 1000) != fw::SERVICE_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No record file is set, so nothing here comes from the program's own memory of the orders:
    // the list rests on what the running service tells.
    CUploadJobs jobs(data, "Dockferry");
    jobs.refresh();
    service.OnControlStop();
    run.join();
    ASSERT_EQ(jobs.numJobs(), 2);
    // The session is added to the message because the two jobs are checked in one loop and differ
    // just in their ledger entry.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(jobs.getJob(i)->status(), 3) << jobs.getJob(i)->session();
        EXPECT_EQ(jobs.getJob(i)->numUploadedFiles(), 3) << jobs.getJob(i)->session();
    }
}

// A running service that answers with the jobs the test gives it, whole.
class ListAnsweringService : public fw::CNTService {
public:
    // The tests pass this same name to CUploadJobs, and Start looks for it; the three have to
    // agree.
    ListAnsweringService() : CNTService("FwListTest", "List test", fw::SERVICE_ACCEPT_STOP) {}
    // A test that leaves early through a failed ASSERT still ends the thread here. This has to
    // happen while the object is whole, since the thread runs the service on this very object.
    ~ListAnsweringService() override { Stop(); }
    // Runs the service program on its own thread and returns true once a query finds it running,
    // or false after 3000 rounds. A false result leaves the thread in place for Stop or the
    // destructor to end.
    bool Start()
    {
        m_run = std::thread([this] {
            std::string program = "dockferry", console = "-console";
            char* argv[] = {program.data(), console.data(), nullptr};
            fw::RunServiceProgram(*this, 2, argv);
        });
        for (int i = 0; i < 3000; ++i) {
            if (fw::QueryServiceState("FwListTest", 1000) == fw::SERVICE_RUNNING)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Can be called more than once, as the joinable check skips a thread that is already joined.
    // The flag is not cleared again, so a stopped object is not meant for a second Start:
    // RunService would return at once.
    void Stop()
    {
        m_stop = true;
        if (m_run.joinable())
            m_run.join();
    }
    // Replaces the whole list, before Start or while the service runs; the next query gets the new
    // jobs.
    void Answer(std::vector<fw::UploadJobSummary> jobs)
    {
        std::lock_guard lock(m_lock);
        m_jobs = std::move(jobs);
    }
    void RunService(const std::vector<std::string>&) override
    {
        ReportState(fw::SERVICE_RUNNING);
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void OnControlStop() override { m_stop = true; }
    // Takes the lock for the whole formatting, so an answer holds either the old list or the new
    // one and not a mixture. Other queries than the one for upload jobs are refused with EINVAL.
    int AnswerQuery(uint32_t query, uint32_t, bool, std::string& answer) override
    {
        std::lock_guard lock(m_lock);
        answer = fw::FormatUploadJobSummaries(m_jobs, 60000, {});
        return query == fw::SERVICE_QUERY_UPLOAD_JOBS ? 0 : EINVAL;
    }

private:
    std::mutex m_lock;
    std::vector<fw::UploadJobSummary> m_jobs;
    std::atomic<bool> m_stop {false};
    std::thread m_run;
};

// Sets the creation time to the update time as well. That differs from the hand-over time in the
// record, so a test can tell which of the two the list shows.
fw::UploadJobSummary Summary(const char* session, int32_t status, int32_t files, int32_t uploaded, int64_t updated)
{
    fw::UploadJobSummary job;
    job.session = session;
    job.status = status;
    job.numFiles = files;
    job.numUploadedFiles = uploaded;
    job.created = updated;
    job.lastUpdated = updated;
    return job;
}

// Seen uploading, then delivered while the program was closed, then the
// service's records purged: the list says when the order was handed over and
// how far it was last seen, and that its state is not known; it never says
// failed. A start of the program with the service stopped says the same.
TEST(UploadJobs, AnOrderTheServiceForgotIsListedAsLastSeenNeverAsFailed)
{
    TempDir dir;
    fwtest::ScopedEnv runtime("FW_SERVICE_RUNTIME_DIR", (dir / "run").string());
    const int64_t handed = fw::SystemUploadTime() - 3600;
    const fs::path record = dir / "user" / kHandedOverFile;
    fs::create_directories(record.parent_path());
    ASSERT_TRUE(RecordHandedOverOrder(record, {"LAB-4001", {"FW-4001"}, handed, 270}));
    ListAnsweringService service;
    // Seen one minute after the hand-over with 37 of 270 pictures sent. The refresh below takes
    // these numbers in, and they are what the list falls back on later.
    service.Answer({Summary("LAB-4001", 1, 270, 37, handed + 60)});
    ASSERT_TRUE(service.Start());
    CUploadJobs jobs(dir.path(), "FwListTest");
    jobs.SetRecordFile(record);
    jobs.refresh();
    ASSERT_EQ(Sessions(jobs), std::vector<std::string> {"LAB-4001"});
    EXPECT_EQ(jobs.getJob(0)->status(), 1);

    // The service still runs and answers, but with no jobs: this is how it looks once its records
    // are purged. The handle is then kept, so this state can be compared with the one after a
    // restart.
    service.Answer({});
    jobs.refresh();
    ASSERT_EQ(Sessions(jobs), std::vector<std::string> {"LAB-4001"});
    const auto forgotten = jobs.getJob(0);
    service.Stop();
    // A second list object has just the record file in common with the first, as a new start of
    // the program would. The service is stopped by now, so the last sighting has to have been
    // saved in that file.
    CUploadJobs next(dir.path(), "FwListTest");
    next.SetRecordFile(record);
    next.refresh();
    ASSERT_EQ(Sessions(next), std::vector<std::string> {"LAB-4001"});
    for (const auto& job : {forgotten, next.getJob(0)}) {
        EXPECT_EQ(job->status(), 6);
        EXPECT_EQ(job->why(), "GONE_SEEN");
        EXPECT_EQ(job->seenStatus(), 1);
        EXPECT_EQ(job->numUploadedFiles(), 37);
        EXPECT_EQ(job->numFiles(), 270);
        // Shows the hand-over time from the record, although the service's summary gave handed +
        // 60 as the creation time. The last update does come from the summary.
        EXPECT_EQ(job->created(), fw::FormatUploadDisplayTime(handed));
        EXPECT_EQ(job->lastUpdated(), fw::FormatUploadDisplayTime(handed + 60));
        EXPECT_EQ(job->orderNumbers(), "FW-4001");
    }
}

// A delivered order handed over again (same session, same numbers): the
// service files the repeat as failed without sending it, and the list shows
// the order once, delivered. A session the lab gave out again for another
// order (other numbers) keeps its failed hand-over in sight.
TEST(UploadJobs, ADeliveredOrderHandedOverAgainIsListedOnceAsDone)
{
    TempDir dir;
    fwtest::ScopedEnv runtime("FW_SERVICE_RUNTIME_DIR", (dir / "run").string());
    const int64_t t = fw::SystemUploadTime() - 600;
    const fs::path record = dir / "user" / kHandedOverFile;
    fs::create_directories(record.parent_path());
    ASSERT_TRUE(RecordHandedOverOrder(record, {"LAB-50", {"FW-50"}, t, 2}));
    ASSERT_TRUE(RecordHandedOverOrder(record, {"LAB-60", {"FW-60"}, t, 2}));
    ListAnsweringService service;
    service.Answer({Summary("LAB-50", 3, 2, 2, t + 10), Summary("LAB-60", 3, 2, 2, t + 10)});
    ASSERT_TRUE(service.Start());
    CUploadJobs jobs(dir.path(), "FwListTest");
    jobs.SetRecordFile(record);
    // Lets the list see both orders delivered and note it, before either session is handed over
    // again.
    jobs.refresh();

    // LAB-50 comes back with the same number and counts as a repeat of the same order. LAB-60
    // comes back with FW-61 in place of FW-60 and so is another order under a used session.
    ASSERT_TRUE(RecordHandedOverOrder(record, {"LAB-50", {"FW-50"}, t + 20, 2}));
    ASSERT_TRUE(RecordHandedOverOrder(record, {"LAB-60", {"FW-61"}, t + 20, 2}));
    service.Answer({Summary("LAB-50", 3, 2, 2, t + 10), Summary("LAB-50", 4, 2, 0, t + 30),
                    Summary("LAB-60", 3, 2, 2, t + 10), Summary("LAB-60", 4, 2, 0, t + 30)});
    // Each call refreshes first, so it reflects the answer the service was given last. Session and
    // status are paired because LAB-60 is expected twice with different states.
    const auto listed = [&] {
        jobs.refresh();
        std::vector<std::pair<std::string, int32_t>> out;
        for (int i = 0; i < jobs.numJobs(); ++i)
            out.emplace_back(jobs.getJob(i)->session(), jobs.getJob(i)->status());
        return out;
    };
    // Four jobs are told and three are listed: the failed repeat of LAB-50 is dropped, while
    // LAB-60 keeps its failed hand-over (t + 30) ahead of the delivered one (t + 10).
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, int32_t>> {{"LAB-60", 4}, {"LAB-60", 3}, {"LAB-50", 3}}));
    // The delivered one's folder gone from the service, the repeat still
    // there: the order stays done as it was seen.
    service.Answer({Summary("LAB-50", 4, 2, 0, t + 30), Summary("LAB-60", 3, 2, 2, t + 10),
                    Summary("LAB-60", 4, 2, 0, t + 30)});
    // The service now tells LAB-50 as failed and nothing else, so its status 3 can come just from
    // the earlier sighting in the record.
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, int32_t>> {{"LAB-60", 4}, {"LAB-60", 3}, {"LAB-50", 3}}));
    service.Stop();
    // The first hand-over's time stays with the order.
    for (const HandedOverOrder& order : LoadHandedOverOrders(record)) {
        // LAB-50 is marked as handed over again and keeps its first time, t. For LAB-60 the mark
        // is not set and the time is t + 20, because the later hand-over was a different order.
        EXPECT_EQ(order.again, order.session == "LAB-50") << order.session;
        EXPECT_EQ(order.handedOver, order.session == "LAB-50" ? t : t + 20) << order.session;
    }
}

TEST(UploadJobs, NoServiceFolderNoJobs)
{
    // Covers a folder that does not exist and an object that was given no folder: refresh has to
    // leave both lists empty, and a position in an empty list gives a null handle.
    TempDir dir;
    CUploadJobs jobs(dir / "missing");
    jobs.refresh();
    EXPECT_EQ(jobs.numJobs(), 0);
    EXPECT_EQ(jobs.getJob(0), nullptr);
    CUploadJobs unset;
    unset.refresh();
    EXPECT_EQ(unset.numJobs(), 0);
}

// ---- The member tables -------------------------------------------------------------------

using fwtest::Describe;

// Compares the script members of the page objects with their full text: name, get or call,
// argument types, result type, and "waits" where a member is marked so. The order counts too.
// Adding, renaming or retyping a member therefore needs a change here, and the pages that call it
// are affected as well.
TEST(PageObjectTables, AreThoseThePagesCall)
{
    struct Case {
        const char* object;
        ScriptMembers members;
        const char* expected;
    };
    const Case cases[] = {
        {"shoppingCart", CShoppingCart::Members(),
         "getNumItems call()long\ngetNumProducts call(long)long\ngetClassification call(long,long)long\n"
         "getFolder call(long,long)text\ngetThumbpath call(long,long)text\ngetMTime call(long,long)text\n"
         "getName call(long,long)text\ngetTitle call(long,long)text\ngetProductGuid call(long,long)text\n"
         "getQuantity call(long,long)long\ngetMinimumQuantity call(long,long)long\ngetPages call(long,long)long\n"
         "setQuantity call(long,long,long)long\nhasObligedChildren call(long)boolean\n"
         "removeProduct call(long,long)long\ngetActionCode call()text\nsetActionCode call(text)long\n"
         "checkMinimumQuantity call(long,long)boolean\ncalculatePrices call()boolean waits\n"
         "calculatedPriceResponse get()object\ngetMinimumPages call(long,long)long\n"
         "isLinkedProduct call(long,long)boolean\ncheckChangedProducts call()boolean waits\n"},
        {"calculatedPriceResponse", COrderCalculation::Members(),
         "getType call()text\ngetProducttotal call()double\ngetShipment call()double\n"
         "getShipmentDiscount call()double\ngetHandling call()double\ngetHandlingDiscount call()double\n"
         "getTotal call()double\ngetDiscountOnTotal call()double\ngetVat call()double\ngetNumErrors call()long\n"
         "getErrorCode call(long)long\ngetErrorText call(long)text\ngetNumOrderlines call()long\n"
         "getOrderlineProductcode call(long)text\ngetNumOrderitems call(long)long\n"
         "getOrderitemQuantity call(long,long)long\ngetOrderitemFree call(long,long)long\n"
         "getOrderitemFromcredit call(long,long)long\ngetOrderitemAddedbyadvantage call(long,long)long\n"
         "getOrderitemUnitprice call(long,long)double\ngetOrderitemExternalid call(long,long)text\n"
         "getNumPromotions call()long\ngetPromotionDescription call(long)text\ngetPromotionAmount call(long)double\n"
         "getNumAdvantages call()long\ngetAdvantageDescription call(long)text\ngetAdvantageAmount call(long)text\n"},
        {"priceList", CPriceList::Members(), "getPrice call(text,long,long)double\n"},
        {"currentProduct", CCurrentProduct::Members(),
         "title get()text\nname get()text\nsaveStatus get()long\nclassification get()long\n"},
        {"productDefinitions", CProductDefinitions::Members(),
         "numProductTypes get()long\ngetProductType call(long)object\ngetProductTypeByProductCode call(text)object\n"},
        {"a product type", CProductTypeObject::Members(),
         "id get()long\nclassification get()long\nproductcode get()text\ntitle get()text\nlargeImagePath get()text\n"
         "largeImageWidth get()long\nlargeImageHeight get()long\nsmallImagePath get()text\nsmallImageWidth get()long\n"
         "smallImageHeight get()long\nnumPredefinedProducts get()long\ngetPredefinedProduct call(long)object\n"},
        {"a predefined product", CPredefinedProductObject::Members(),
         "id get()long\ntheme get()long\ntitle get()text\npreviewImagePath get()text\npreviewImageWidth get()long\n"
         "previewImageHeight get()long\n"},
        {"upload", CUploadJobs::Members(), "refresh call()none\nnumJobs get()long\ngetJob call(long)object\n"},
        {"an upload job", CUploadJobObject::Members(),
         "status get()long\nnumFiles get()long\nnumUploadedFiles get()long\ncreated get()text\nlastUpdated get()text\n"
         "session get()text\nurl get()text\norderNumbers get()text\nwhy get()text\nnextTry get()text\n"
         "seenStatus get()long\n"},
    };
    // The table has no trace of which object it belongs to, so the message names it.
    for (const Case& c : cases)
        EXPECT_EQ(Describe(c.members), c.expected) << c.object;
}

// Uses the objects the way a page does: a member is found by its name, the arguments arrive as
// script values, and the result comes back through a callback.
TEST(PageObjectTables, CallThroughTheDispatcher)
{
    CatalogueWorld world;
    auto defs = std::make_shared<CProductDefinitions>();
    defs->Build(*world.store.Get());
    CScriptValue got;
    // Every reply overwrites got, so it has to be read or taken over before the next call. The
    // members called here reply before Call returns, which is why got can be checked straight
    // after.
    auto reply = [&got](CScriptValue v) { got = std::move(v); };

    ASSERT_EQ(CScriptDispatcher::Call(*defs, "numProductTypes", ScriptKind::PropertyGet, {}, reply),
              ScriptCallStatus::Done);
    EXPECT_EQ(got.ToLong(), 3);
    const CScriptValue code[] = {CScriptValue("CARD")};
    CScriptDispatcher::Call(*defs, "getProductTypeByProductCode", ScriptKind::Method, code, reply);
    // Taken out of got because the next reply replaces it; this handle keeps the product type
    // alive for the call on it.
    ScriptObjectPtr type = got.ToObject();
    ASSERT_TRUE(type);
    CScriptDispatcher::Call(*type, "title", ScriptKind::PropertyGet, {}, reply);
    EXPECT_EQ(got.ToText(), "Card");
    // A position given as text is coerced; out of range gives a null object.
    const CScriptValue far[] = {CScriptValue("9")};
    CScriptDispatcher::Call(*defs, "getProductType", ScriptKind::Method, far, reply);
    // The text "9" becomes position 9, past the three types. The reply is still of the object
    // type, holding null, so a page can test it as it would any other object.
    EXPECT_EQ(got.GetType(), ScriptType::Object);
    EXPECT_FALSE(got.ToObject());
    // Member names are matched with their case, so the lower-case spelling is unknown and the call
    // reports that in its status.
    EXPECT_EQ(CScriptDispatcher::Call(*defs, "numproducttypes", ScriptKind::PropertyGet, {}, reply),
              ScriptCallStatus::UnknownMember);

    CPriceList prices;
    // Text and two whole numbers, as the member table above lists for getPrice. The list has no
    // prices loaded, and yet the reply has to be a double.
    const CScriptValue args[] = {CScriptValue("X"), CScriptValue(2), CScriptValue(1)};
    CScriptDispatcher::Call(prices, "getPrice", ScriptKind::Method, args, reply);
    EXPECT_EQ(got.GetType(), ScriptType::Double);
}

} // namespace
} // namespace fw
