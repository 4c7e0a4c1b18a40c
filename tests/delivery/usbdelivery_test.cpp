// USB delivery: the volume list from a fixture mount list and sysfs tree,
// the drive dialog's rows and refusal of a stick that is too small, and the
// view that copies the rendered order onto a folder standing in for the
// stick, with its progress, and nothing left behind after a stop or failure.

#include "delivery/burnview.h"
#include "delivery/deliverydocument.h"
#include "delivery/mediamessages.h"
#include "delivery/usbdialogs.h"

#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "platform/qt/volumes.h"

#include "common/labappenv.h"
#include "common/randombytes.h"
#include "common/smalldisk.h"
#include "common/tempdir.h"
#include "fakedeliverydoc.h"
#include "viewtestutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QKeyEvent>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using fwtest::FakeDeliveryDoc;

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

using fwtest::SaveShot;
using fwtest::WaitUntil;

// A file that cannot be opened reads as an empty string, so comparing it with known contents fails
// without a separate check for existence.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders and replaces an existing file. The unnamed stream is closed by
// the end of the statement, so the content can be read right away.
void WriteText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// /sys as the kernel lays it out: class/block/<name> links to the device's
// folder below devices/, partitions inside their disk's folder.
struct SysfsFixture {
    fwtest::TempDir dir;
    // Builds one disk. For "sdb" the real folder is devices/<bus path>/block/sdb, with the link
    // class/block/sdb pointing to it. The bus is recorded nowhere but in that path, so a "usb"
    // part in it is what marks a USB device.
    void AddDisk(const std::string& busPath, const std::string& disk, bool removable,
                 const std::vector<std::string>& partitions)
    {
        const fs::path diskDir = dir / "devices" / busPath / "block" / disk;
        WriteText(diskDir / "removable", removable ? "1\n" : "0\n");
        fs::create_directories(dir / "class" / "block");
        fs::create_directory_symlink(diskDir, dir / "class" / "block" / disk);
        // Partitions get no "removable" file of their own. To answer for sdb1, the reader has to
        // follow the link and look in the folder of the disk above it.
        for (const std::string& p : partitions) {
            fs::create_directories(diskDir / p);
            fs::create_directory_symlink(diskDir / p, dir / "class" / "block" / p);
        }
    }
};

TEST(UsbVolumes, FlagsComeFromTheSysfsTreeAndTheListKeepsWritableSticksOnly)
{
    SysfsFixture sys;
    // The disks cover the combinations: a fixed one on ATA, and USB ones that are removable or
    // report themselves as fixed. The last has no partitions, so its mount names the disk itself.
    sys.AddDisk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", false, {"sda1", "sda2"});
    sys.AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", true, {"sdb1"});
    sys.AddDisk("pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", false, {"sdc1"});
    sys.AddDisk("pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0", "sdd", true, {"sdd1"});
    sys.AddDisk("pci0000:00/0000:00:14.0/usb2/2-4/2-4:1.0/host9/target9:0:0/9:0:0:0", "sde", true, {"sde1"});
    sys.AddDisk("pci0000:00/0000:00:14.0/usb2/2-5/2-5:1.0/host10/target10:0:0/10:0:0:0", "sdf", true, {});

    fwtest::TempDir roots;
    // Creates the mount folder as well as naming it, so that the drive's size can be read from a
    // real place.
    auto root = [&](const char* name) {
        fs::create_directories(roots / name);
        return (roots / name).string();
    };
    WriteText(roots / "lab" / fw::kUsbMarkerFile, "<x/>");
    fw::CVolumeProvider volumes;
    volumes.SetSysfsRoot(sys.dir.path());
    // Each mount gives folder, device, label, read-only and readable. Of the eight, three must
    // drop out: the system disk, the read-only stick and the unreadable one.
    volumes.SetMounts({
        {"/", "/dev/sda1", "", false, true},                          // the system disk
        {root("backup"), "/dev/sda2", "My USB Backup", false, true},  // fixed, label says usb
        {root("stick"), "/dev/sdb1", "KINGSTON", false, true},        // removable
        {root("fixedusb"), "/dev/sdc1", "PASSPORT", false, true},     // fixed disk on the USB bus
        {root("ro"), "/dev/sdd1", "LOCKED", true, true},              // read-only stick
        {root("lab"), "/dev/sde1", "ANYNAME", false, true},           // the lab's stick (marker)
        {root("blank"), "/dev/sdf", "", false, true},                 // unpartitioned, no label
        {root("gone"), "/dev/sdb1", "GONE", false, false},            // unreadable
    });

    bool removable = false, usb = false;
    volumes.ReadDeviceFlags("/dev/sdb1", removable, usb);
    EXPECT_TRUE(removable && usb);
    // The two flags are independent: a USB hard disk is on the USB bus without being removable,
    // and it must still be offered.
    volumes.ReadDeviceFlags("/dev/sdc1", removable, usb);
    EXPECT_TRUE(!removable && usb);
    volumes.ReadDeviceFlags("/dev/sda2", removable, usb);
    EXPECT_TRUE(!removable && !usb);
    volumes.ReadDeviceFlags("/dev/nothing", removable, usb);
    EXPECT_FALSE(removable || usb);

    // Keyed by the last part of the folder, so the comparison does not depend on the order of the
    // rows or on the temporary path.
    std::map<std::string, std::string> named;
    for (const fw::UsbDriveRow& row : fw::ListUsbDrives(volumes)) {
        named[fs::path(row.unit).filename().string()] = row.name;
        EXPECT_NE(row.size.find("B"), std::string::npos);
    }
    // "backup" is a fixed disk without the USB flag and is listed for its label alone. The marker
    // file renames ANYNAME to "Lab stick", and a drive without a label gets a general name.
    const std::map<std::string, std::string> expected = {
        {"backup", "My USB Backup"}, {"stick", "KINGSTON"}, {"fixedusb", "PASSPORT"},
        {"lab", "Lab stick"},        {"blank", "USB stick"},
    };
    EXPECT_EQ(named, expected);
}

TEST(UsbVolumes, StickFoldersOfTheEnvironmentAreListedAsUsbSticks)
{
    fwtest::TempDir a;
    fw::CVolumeProvider volumes;
    // An empty list keeps the drives of the machine running the test out of the result, so the
    // added folder must be the only row.
    volumes.SetMounts({});
    volumes.AddStickFolder(a.path(), "DEMO");
    const auto rows = fw::ListUsbDrives(volumes);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].unit, a.path().string());
    EXPECT_EQ(rows[0].name, "DEMO");
}

// Sizes are cut, not rounded: one byte less than a megabyte reads 0 MB, and 1536 MB reads 1 GB.
// The unit changes at 1024 MB and gigabytes are the largest unit, so 5 TB reads 5120 GB.
TEST(UsbVolumes, SizesReadInWholeMegabytesAndGigabytes)
{
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 MB"},
        {1048575, "0 MB"},
        {1023ull << 20, "1023 MB"},
        {1024ull << 20, "1 GB"},
        {1536ull << 20, "1 GB"},
        {64ull << 30, "64 GB"},
        {5ull << 40, "5120 GB"},   // 64-bit sizes
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::FormatDiskSize(c.bytes), c.text) << c.bytes;
}

TEST(UsbVolumes, AnOrderTakesWholeClustersOnTheDrive)
{
    fwtest::TempDir dir;
    WriteText(dir / "a.jpg", std::string(1, 'a'));
    WriteText(dir / "b.jpg", std::string(4096, 'b'));
    WriteText(dir / "c.jpg", std::string(5000, 'c'));
    fs::create_directories(dir / "sub");
    // Lies in a subfolder and must not count; its 9000 bytes would show up in every expected sum.
    WriteText(dir / "sub" / "skipped.jpg", std::string(9000, 'd'));
    const struct {
        uint64_t cluster;
        // Cluster 0 means no rounding: 1 + 4096 + 5000 = 9097. With 512, one byte takes a whole
        // cluster, 4096 fits exactly and 5000 grows to 5120. With 32768, each file takes one
        // cluster.
        uint64_t bytes;
    } cases[] = {{0, 9097}, {512, 512 + 4096 + 5120}, {4096, 4096 + 4096 + 8192}, {32768, 3 * 32768}};
    for (const auto& c : cases)
        EXPECT_EQ(fw::FolderSizeOnDrive(dir.path().string(), c.cluster), c.bytes) << c.cluster;
    // The edges of rounding: nothing stays nothing, and an exact multiple is not given another
    // cluster, even beyond 32 bits.
    EXPECT_EQ(fw::RoundUpToCluster(0, 4096), 0u);
    EXPECT_EQ(fw::RoundUpToCluster(5ull << 40, 4096), 5ull << 40);
}

TEST(UsbDialogs, WithoutAStickOnlyOneButtonClosesTheDialog)
{
    fw::DlgSelectUSB dlg(nullptr);
    dlg.m_Volumes.SetMounts({});
    int answer = -1;
    // exec() blocks in its own event loop, so the checks are queued beforehand and run once the
    // dialog is open. The click at their end lets exec() return.
    QMetaObject::invokeMethod(
        &dlg,
        [&] {
            EXPECT_FALSE(dlg.List()->isVisible());
            EXPECT_FALSE(dlg.OkButton()->isVisible());
            // With nothing to choose, the remaining button reads OK but still answers as a cancel,
            // so the caller does not go on without a drive.
            EXPECT_EQ(dlg.CancelButton()->text(), "OK");
            EXPECT_EQ(dlg.HeadLabel()->text(), "No USB stick found");
            SaveShot(dlg, "usb_select_none.png");
            dlg.CancelButton()->click();
        },
        Qt::QueuedConnection);
    answer = dlg.exec();
    EXPECT_EQ(answer, fw::IDCANCEL);
    EXPECT_TRUE(dlg.m_strDrive.empty());
}

// OK on the chooser, and its answer once the order's room, estimated on
// its own thread, has come.
bool PressOk(fw::DlgSelectUSB& dlg)
{
    // The click may return before the decision is made. Waiting here keeps the event loop running,
    // so the answer of the estimating thread can be delivered.
    dlg.OkButton()->click();
    return WaitUntil([&] { return !dlg.IsCheckingRoom(); });
}

TEST(UsbDialogs, AStickTooSmallForTheOrderIsRefusedWithTheSizeTheOrderNeeds)
{
    fwtest::TempDir stick;
    FakeDeliveryDoc doc;
    doc.sizeOnDrive = 3ull << 50;   // more than any disk
    fw::DlgSelectUSB dlg(&doc);
    dlg.m_Volumes.SetMounts({});
    dlg.m_Volumes.AddStickFolder(stick.path(), "STICK");
    int answer = -1;
    QMetaObject::invokeMethod(
        &dlg,
        [&] {
            ASSERT_EQ(dlg.List()->topLevelItemCount(), 1);
            EXPECT_EQ(dlg.List()->currentItem()->text(1), "STICK");
            ASSERT_TRUE(PressOk(dlg));
            // A refusal keeps the dialog open with the reason in its text, so another stick can be
            // chosen.
            EXPECT_TRUE(dlg.isVisible());
            // The stick named with the room it lacks.
            const QString body = dlg.BodyLabel()->text();
            EXPECT_TRUE(body.startsWith(QString::fromStdString("The disk holding " + stick.path().string() +
                                                               " is full: about ")))
                << body.toStdString();
            // The missing amount depends on the free room of the disk under the test, so only the
            // beginning and the end of the sentence are fixed; the number must end in two zeros.
            EXPECT_TRUE(body.endsWith(QStringLiteral("00 MB more are needed."))) << body.toStdString();
            SaveShot(dlg, "usb_select_too_small.png");
            dlg.CancelButton()->click();
        },
        Qt::QueuedConnection);
    answer = dlg.exec();
    EXPECT_EQ(answer, fw::IDCANCEL);
    EXPECT_TRUE(dlg.m_strDrive.empty());
}

// The order's room takes seconds to estimate for a large order: the chooser
// shows and answers the customer meanwhile, OK pressed before the room is
// known says it is checking and decides when it comes, and Cancel closes at
// once.
TEST(UsbDialogs, TheChooserStaysUsableWhileTheOrdersRoomIsEstimated)
{
    fwtest::TempDir root;
    fs::create_directories(root.path() / "one");
    fs::create_directories(root.path() / "two");
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        FakeDeliveryDoc doc;
        doc.sizeOnDrive = 1 << 20;
        // The flag is shared with the estimating thread and holds the estimate back until it is
        // cleared, so the state in between lasts as long as the test needs it.
        doc.estimateHeld->store(true);
        fw::DlgSelectUSB dlg(&doc);
        dlg.m_Volumes.SetMounts({});
        dlg.m_Volumes.AddStickFolder(root.path() / "one", "ONE");
        dlg.m_Volumes.AddStickFolder(root.path() / "two", "TWO");
        QMetaObject::invokeMethod(
            &dlg,
            [&] {
                ASSERT_EQ(dlg.List()->topLevelItemCount(), 2);
                // Both sticks have the same block size: one estimate, running.
                ASSERT_TRUE(WaitUntil([&] { return doc.estimates->load() == 1; }));
                // A real key event, not a call that sets the row, shows that the list still
                // handles input during the estimate.
                QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                QCoreApplication::sendEvent(dlg.List(), &down);
                EXPECT_EQ(dlg.List()->currentItem()->text(1), "TWO");
                dlg.OkButton()->click();
                EXPECT_TRUE(dlg.isVisible());
                EXPECT_TRUE(dlg.IsCheckingRoom());
                EXPECT_EQ(dlg.BodyLabel()->text(), "Checking the room your order takes on the stick...");
                // OK is disabled while its first press is pending, whereas Cancel must stay
                // usable.
                EXPECT_FALSE(dlg.OkButton()->isEnabled());
                EXPECT_TRUE(dlg.CancelButton()->isEnabled());
                // Gives the dialog a chance to act on pending events; it must not close before the
                // room is known.
                QCoreApplication::processEvents();
                EXPECT_TRUE(dlg.isVisible());
                // In the first run the estimate is released and the pending OK completes by
                // itself, without a second click. In the other run the estimate is still held when
                // Cancel is pressed, so closing must not wait for it.
                if (ok)
                    doc.estimateHeld->store(false);
                else
                    dlg.CancelButton()->click();
            },
            Qt::QueuedConnection);
        EXPECT_EQ(dlg.exec(), ok ? fw::IDOK : fw::IDCANCEL);
        // The drive is the one selected by the key press, not the first in the list; after Cancel
        // it stays empty.
        EXPECT_EQ(dlg.m_strDrive, ok ? (root.path() / "two").string() : std::string());
        EXPECT_EQ(doc.estimates->load(), 1);
    }
}

// A stick full to the last byte: the choice names it with the room to
// make; the customer makes that room while the dialog is open, sees the
// stick's free room grow and goes on with it.
TEST(UsbDialogs, AFullStickIsNamedAndTakenOnceRoomIsMadeWhileTheChoiceIsOpen)
{
    fwtest::TempDir root;
    fwtest::SmallDisk disk(root.path() / "stick", 8 << 20);
    // Mounting a disk needs rights that an ordinary user lacks, so the test is skipped there and
    // does not fail.
    if (!disk.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    ASSERT_TRUE(disk.Fill(0));
    FakeDeliveryDoc doc;
    // With the order's folder and mark on the stick's 4 KB clusters, 2 MB.
    doc.sizeOnDrive = (2 << 20) - 8192;
    fw::DlgSelectUSB dlg(&doc);
    dlg.m_Volumes.SetMounts({});
    dlg.m_Volumes.AddStickFolder(disk.Folder(), "STICK");
    QMetaObject::invokeMethod(
        &dlg,
        [&] {
            ASSERT_EQ(dlg.List()->topLevelItemCount(), 1);
            ASSERT_TRUE(PressOk(dlg));
            EXPECT_TRUE(dlg.isVisible());
            // The order needs 2 MB and nothing is free, yet 3 MB are asked for: the message
            // includes a margin on top of the bare need.
            EXPECT_TRUE(dlg.BodyLabel()->text().startsWith(
                QString::fromStdString("The disk holding " + disk.Folder().string() + " is full: about 3 MB")))
                << dlg.BodyLabel()->text().toStdString();
            EXPECT_EQ(dlg.List()->topLevelItem(0)->text(3), "0 MB");
            // No button is pressed after making room. The free size in column 3 has to change by
            // itself, so the dialog must keep reading the drives while it is open.
            ASSERT_TRUE(disk.Free(3 << 20));
            EXPECT_TRUE(WaitUntil([&] { return dlg.List()->topLevelItem(0)->text(3) != "0 MB"; }));
            // Another stick put in at the same place shows its own size.
            EXPECT_EQ(dlg.List()->topLevelItem(0)->text(2), "8 MB");
            // Mounts a second disk of 16 MB over the same folder. The path stays the same, so the
            // row must refresh its total size as well and not only the free room.
            ASSERT_EQ(::mount("fwtest-other", disk.Folder().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16777216"), 0);
            EXPECT_TRUE(WaitUntil([&] { return dlg.List()->topLevelItem(0)->text(2) == "16 MB"; }));
            EXPECT_EQ(dlg.List()->topLevelItem(0)->text(3), "16 MB");
            ::umount2(disk.Folder().c_str(), MNT_DETACH);
            // Taking the upper disk away brings the first one back, with the room freed before; OK
            // then finds enough for the order.
            EXPECT_TRUE(WaitUntil([&] { return dlg.List()->topLevelItem(0)->text(2) == "8 MB"; }));
            dlg.OkButton()->click();
        },
        Qt::QueuedConnection);
    EXPECT_EQ(dlg.exec(), fw::IDOK);
    EXPECT_EQ(dlg.m_strDrive, disk.Folder().string());
}

TEST(UsbDialogs, ThePrepareDialogAsksToConnectTheStick)
{
    fw::DlgPrepareUSB dlg;
    // Queued before exec() for the same reason as in the chooser's tests: it can only run inside
    // the dialog's own loop.
    QMetaObject::invokeMethod(
        &dlg, [&] {
            SaveShot(dlg, "usb_prepare.png");
            dlg.accept();
        },
        Qt::QueuedConnection);
    EXPECT_EQ(dlg.exec(), fw::IDOK);
}

// ---- The copy view -------------------------------------------------------------------

class TestBurnView : public fw::CBurnView {
public:
    // Body and heading of each question in order, kept so that tests can tell which message ended
    // a run.
    std::vector<std::pair<std::string, std::string>> asked;
    int answer = fw::IDYES;
    // Answers at once with the set value and opens no box, so nothing blocks the event loop the
    // view depends on.
    int Ask(const std::string& body, const std::string& head, uint32_t, bool) override
    {
        asked.push_back({body, head});
        return answer;
    }
};

class UsbViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc.orderFolder = (dir / "order").string();
        // The order gets its own folder on the stick. The tests need the difference: a failed run
        // removes this folder but leaves its parent, the stick itself.
        doc.usbFolder = (dir / "stick" / "ZivOrder").string();
        fs::create_directories(doc.usbFolder);
        // The sizes are 1, 1 and 2 MB, 4 MB in all, which gives round steps of progress and makes
        // the files' order visible in them.
        doc.files = {{"a.jpg", fwtest::XorShiftBytes(1 << 20, 1), "A", false, ""},
                     {"b.jpg", fwtest::XorShiftBytes(1 << 20, 2), "B", false, ""},
                     {"c.jpg", fwtest::XorShiftBytes(2 << 20, 3), "C", false, ""}};
        fw::SetDeliveryDocument(&doc);
    }
    // Clears the global pointer while the document still exists, since the members are destroyed
    // only after this.
    void TearDown() override { fw::SetDeliveryDocument(nullptr); }

    // The view shown and started as the order page starts it; true once it
    // has handed the order on or gone back.
    bool Run(TestBurnView& view)
    {
        view.resize(800, 650);
        view.show();
        view.OnInitialUpdate();
        return WaitUntil([&] { return !doc.navigations.empty(); });
    }

    fwtest::TempDir dir;
    FakeDeliveryDoc doc;
};

TEST_F(UsbViewTest, CopiesTheOrderWithProgressAndHandsBackForTheFinalize)
{
    TestBurnView view;
    // Attached before the view starts, so the first progress message is caught too.
    fwtest::MessageSpy spy(&view);
    ASSERT_TRUE(Run(view));
    // Progress goes by bytes, not by files: after 1 of 4 MB it is 25, after 2 MB 50, after 4 MB
    // 100. Counting files would give 33 and 66. The last 100 comes once more at the end.
    EXPECT_EQ(spy.Params(fw::kMsgUsbCopyProgress), (std::vector<fw::MsgWParam>{25, 50, 100, 100}));
    EXPECT_EQ(spy.Params(fw::kMsgUsbCopyEnded), (std::vector<fw::MsgWParam>{1}));
    EXPECT_EQ(doc.navigations, (std::vector<int>{3}));
    EXPECT_TRUE(view.asked.empty());
    EXPECT_TRUE(view.IsFinished());
    EXPECT_EQ(view.QueryLeave(), 0);
    for (const auto& f : doc.files)
        EXPECT_EQ(ReadAll(fs::path(doc.usbFolder) / f.name), f.bytes) << f.name;
    EXPECT_EQ(view.Progress()->value(), 100);
    EXPECT_EQ(view.PercentLabel()->text(), "100 %");
    EXPECT_EQ(view.HeadLabel()->text(), "Copying your order onto the USB stick...");
    SaveShot(view, "usb_view.png");
}

TEST_F(UsbViewTest, AStoppedCopyTakesItsFilesAndFolderOffTheStick)
{
    TestBurnView view;
    // The lock, the condition and the two values are shared between the copying thread and the
    // test, so both sides touch the values under the lock only.
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    int copies = 0;
    view.m_fnCopyFile = [&](const fs::path& from, const fs::path& to) {
        {
            std::unique_lock l(lock);
            // The first file goes through and the second is held, so the stop comes with part of
            // the order already on the stick. Waiting releases the lock, which lets the test read
            // the count meanwhile.
            if (++copies == 2)
                cv.wait(l, [&] { return release; });
        }
        fs::copy_file(from, to);
        return true;
    };
    // Started by hand because Run would wait for the end, which cannot come while the copy is
    // held.
    view.resize(800, 650);
    view.show();
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard l(lock);
        return copies == 2;
    }));
    EXPECT_EQ(view.QueryLeave(), -1);   // the copy runs: the view stays
    // Must return while the second file is still held: the release comes only afterwards, so a
    // cancel that waited for the copying thread would hang here.
    view.OnCancel();
    {
        std::lock_guard l(lock);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
    EXPECT_EQ(doc.navigations, (std::vector<int>{2}));
    ASSERT_EQ(view.asked.size(), 2u);
    EXPECT_EQ(view.asked[0].first, "BURN_MSGBOX_ABORT_BURN_USB");
    // A stop the user asked for ends with the same message as a failure but with an empty heading;
    // a real failure carries the error heading.
    EXPECT_EQ(view.asked[1], (std::pair<std::string, std::string>{"BURN_FAILED_USB", ""}));
    EXPECT_FALSE(fs::exists(doc.usbFolder));
    // Cleaning up ends at the order's folder and never reaches the stick above it.
    EXPECT_TRUE(fs::exists(dir / "stick"));
}

TEST_F(UsbViewTest, AFailedCopyLeavesNoPartOfTheOrderOnTheStick)
{
    TestBurnView view;
    view.m_fnCopyFile = [](const fs::path& from, const fs::path& to) {
        // Fails on the last file, when a.jpg and b.jpg are already on the stick, so the check for
        // an absent folder also covers files copied successfully.
        if (from.filename() == "c.jpg")
            return false;
        fs::copy_file(from, to);
        return true;
    };
    ASSERT_TRUE(Run(view));
    EXPECT_EQ(doc.navigations, (std::vector<int>{2}));
    ASSERT_EQ(view.asked.size(), 1u);
    EXPECT_EQ(view.asked[0], (std::pair<std::string, std::string>{"BURN_FAILED_USB", "DLG_ALL_MSGBOX_ERROR_HEAD"}));
    EXPECT_FALSE(fs::exists(doc.usbFolder));
}

TEST_F(UsbViewTest, ARenderStoppedOrFailedOrNeverStartedLeavesTheStickEmpty)
{
    const struct {
        const char* what;
        int prepareResult;
        bool fail;
        bool stop;
        // Null for the stopped case, where the expected text is chosen by the stop flag and this
        // field is not used.
        const char* message;
    } cases[] = {
        {"not prepared", -1, false, false, "UPLOAD_ERROR_CANT_PREPARE"},
        {"render failed", 0, true, false, "PREPARE_FAILED"},
        {"render stopped", 0, false, true, nullptr},
    };
    for (const auto& c : cases) {
        // Each case removes the folder, so it is made anew; otherwise the later cases would pass
        // without anything having been removed.
        fs::create_directories(doc.usbFolder);
        // The document is shared by all cases. Without clearing, the wait below would be satisfied
        // by the navigation of the case before.
        doc.navigations.clear();
        doc.prepareResult = c.prepareResult;
        doc.failRender = c.fail;
        doc.autoRender = !c.stop;
        TestBurnView view;
        view.OnInitialUpdate();
        if (c.stop) {
            // One picture is delivered before the cancel, so the stop meets a render that is
            // partly done.
            doc.Deliver(1);
            view.OnCancel();
        }
        ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); })) << c.what;
        EXPECT_EQ(doc.navigations, (std::vector<int>{2})) << c.what;
        // The last message counts. After a stopped render it is the abort question itself: unlike
        // a stopped copy, no failure message follows.
        const std::string last = view.asked.empty() ? "" : view.asked.back().first;
        EXPECT_EQ(last, c.stop ? "BURN_MSGBOX_ABORT_BURN_USB" : c.message) << c.what;
        EXPECT_FALSE(fs::exists(doc.usbFolder)) << c.what;
    }
}

} // namespace

namespace {

TEST_F(UsbViewTest, AStickThatFilledUpSinceItWasChosenIsRefusedBeforeTheCopy)
{
    TestBurnView view;
    // Counts attempts only; the replaced copy writes nothing, so a count above 0 would mean the
    // room was checked too late.
    int copies = 0;
    view.m_fnCopyFile = [&](const fs::path&, const fs::path&) {
        ++copies;
        return true;
    };
    view.m_fnReadSpace = [](const std::string&, fw::VolumeInfo& info) {
        info.spaceKnown = true;
        // 1 MB is exactly 32 of these clusters, so rounding adds nothing and the files need 4 MB
        // to the byte. The room reported is one byte less, the narrowest case that must be
        // refused.
        info.clusterBytes = 32768;
        info.availableBytes = (4ull << 20) - 1;   // the files need 4 MB
        return true;
    };
    view.OnInitialUpdate();
    // Waits for a page and not for a navigation, because this refusal leads to the cart and the
    // list of navigations stays empty.
    ASSERT_TRUE(WaitUntil([&] { return !doc.pages.empty(); }));
    EXPECT_EQ(copies, 0);
    // The stick is named as a full disk with the room missing (a byte, and
    // the margin), and the way back is the cart, where the paid order waits.
    ASSERT_EQ(view.asked.size(), 1u);
    // The message names the stick, the parent of the order's folder. Only the beginning is
    // compared, as more text follows the empty line.
    const std::string named = "The disk holding " + fs::path(doc.usbFolder).parent_path().string() +
                              " is full: about 1 MB more are needed.\n\n";
    EXPECT_EQ(view.asked[0].first.substr(0, named.size()), named);
    EXPECT_EQ(doc.pages, (std::vector<std::string>{"shoppingcart.htm"}));
    EXPECT_TRUE(doc.navigations.empty());
    // The order's folder existed before the check, so even a refusal before the first copy has to
    // remove it.
    EXPECT_FALSE(fs::exists(doc.usbFolder));
}

} // namespace
