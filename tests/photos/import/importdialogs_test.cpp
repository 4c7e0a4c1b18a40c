// The import dialogs: the source list, copy-where and how-save, progress.

#include "photos/importdialogs.h"

#include "importfakes.h"

#include "common/labappenv.h"
#include "common/tempdir.h"
#include "controls/appaccess.h"
#include "controls/skinnedlabel.h"
#include "controls/skinnedradiobutton.h"
#include "delivery/usbdialogs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTreeWidget>

#include <fstream>

namespace fs = std::filesystem;
using fwtest::TempDir;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

void SavePng(QWidget& w, const char* name)
{
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        w.grab().save(QString::fromStdString((fs::path(build) / name).string()));
}

void WriteText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A disk in a sysfs tree: its removable flag and where it hangs.
void AddDisk(const fs::path& sys, const std::string& busPath, const std::string& disk, bool removable)
{
    const fs::path diskDir = sys / "devices" / busPath / "block" / disk;
    WriteText(diskDir / "removable", removable ? "1\n" : "0\n");
    fs::create_directories(sys / "class" / "block");
    fs::create_directory_symlink(diskDir, sys / "class" / "block" / disk);
    fs::create_directories(diskDir / (disk + "1"));
    fs::create_directory_symlink(diskDir / (disk + "1"), sys / "class" / "block" / (disk + "1"));
}

class TwoCameras : public fw::CTwain {
protected:
    void ImageTransferred(const QImage&) override {}
};

class ImportDialogTest : public ::testing::Test {
protected:
    TempDir dir;
    fwtest::ImportSeamsScope seams;
    void SetUp() override { fwtest::LabApp(); }
};

TEST_F(ImportDialogTest, SourceListHoldsWritableRemovableVolumesThenTheDevices)
{
    const fs::path sys = dir / "sys";
    AddDisk(sys, "pci0000:00/ata1/host0/target0:0:0/0:0:0:0", "sda", false);
    AddDisk(sys, "pci0000:00/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", false);   // USB hard disk
    AddDisk(sys, "pci0000:00/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", true);
    AddDisk(sys, "pci0000:00/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0", "sdd", true);
    AddDisk(sys, "pci0000:00/ata2/host1/target1:0:0/1:0:0:0", "sr0", true);
    AddDisk(sys, "pci0000:00/usb2/2-4/2-4:1.0/host9/target9:0:0/9:0:0:0", "sde", true);
    auto root = [&](const char* name) {
        fs::create_directories(dir / "mnt" / name);
        return (dir / "mnt" / name).string();
    };
    WriteText(dir / "mnt" / "order" / fw::kUsbMarkerFile, "<x/>");
    TwoCameras twain;
    twain.SetSources({{"cam:0", "Maker", "still camera", "PowerShot"}, {"scan:0", "M", "flatbed scanner", "Flat"}});
    fw::DlgSelectUSBSrc dialog;
    dialog.m_pOwner = &twain;
    dialog.m_Volumes.SetSysfsRoot(sys);
    dialog.m_Volumes.SetMounts({
        {"/", "/dev/sda1", "", false, true},
        {root("disk"), "/dev/sdb1", "BIGDISK", false, true},
        {root("flash"), "/dev/sda1", "My FLASH", false, true},
        {root("stick"), "/dev/sdc1", "", false, true},
        {root("order"), "/dev/sdd1", "STICK", false, true},
        {root("disc"), "/dev/sr0", "HOLIDAY", true, true},
    });
    dialog.InitDialog();
    std::vector<std::string> units, names;
    for (const fw::ImportSourceRow& row : dialog.Rows()) {
        units.push_back(row.source ? row.unit : fs::path(row.unit).filename().string());
        names.push_back(row.name);
    }
    const std::string noName = fw::AppText("USB_LIST_DEFAULT_NAME").toStdString();
    const std::string orderName = fw::AppText("USB_LIST_PQ_NAME").toStdString();
    EXPECT_EQ(units, (std::vector<std::string>{"disk", "flash", "stick", "order", "still camera", "flatbed scanner"}));
    EXPECT_EQ(names, (std::vector<std::string>{"BIGDISK", "My FLASH", noName, orderName, "PowerShot", "Flat"}));
    EXPECT_EQ(dialog.m_nFirstSourceRow, 4);
    SavePng(dialog, "import-select-source.png");

    // A camera row: copied always, view in place off; a drive row enables it again.
    dialog.ViewRadio()->click();
    EXPECT_EQ(dialog.m_bCopyFirst, 0);
    dialog.SelectRow(4);
    EXPECT_FALSE(dialog.ViewRadio()->isEnabled());
    EXPECT_EQ(dialog.ViewRadio()->GetCheck(), 0);
    EXPECT_EQ(dialog.m_bCopyFirst, 1);
    dialog.SelectRow(0);
    EXPECT_TRUE(dialog.ViewRadio()->isEnabled());
    EXPECT_EQ(dialog.ViewRadio()->GetCheck(), 0);
    dialog.SelectRow(4);
    dialog.accept();
    EXPECT_EQ(dialog.result(), fw::IDOK);
    EXPECT_EQ(dialog.m_strSelection, "PowerShot");
    EXPECT_EQ(dialog.m_bSourceChosen, 1);
}

// A stick mounted deep down: both drive lists keep the drive's own name on
// screen (the middle of the path gives way) and show the whole path as a tip.
TEST_F(ImportDialogTest, BothDriveListsShowALongMountPointsEnd)
{
    const fs::path sys = dir / "sys";
    AddDisk(sys, "pci0000:00/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", true);
    const fs::path mount = dir / "media" / "a-customer-with-a-long-name" / "HOLIDAY CARD 2026";
    fs::create_directories(mount);
    const std::vector<fw::VolumeMount> mounts = {{mount.string(), "/dev/sdc1", "HOLIDAY", false, true}};
    const QString full = QString::fromStdString(mount.string());

    fw::DlgSelectUSBSrc source;
    source.m_Volumes.SetSysfsRoot(sys);
    source.m_Volumes.SetMounts(mounts);
    source.InitDialog();
    fw::DlgSelectUSB order(nullptr);
    order.m_Volumes.SetSysfsRoot(sys);
    order.m_Volumes.SetMounts(mounts);
    order.InitDialog();
    for (QTreeWidget* list : {source.List(), order.findChild<QTreeWidget*>()}) {
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        QTreeWidgetItem* row = list->topLevelItem(0);
        EXPECT_EQ(row->text(0), full);
        EXPECT_EQ(row->toolTip(0), full);
        // What the cell draws in its width: the start and the drive's name.
        const QString shown = QFontMetrics(list->font())
                                  .elidedText(full, list->textElideMode(), list->columnWidth(0) - 8);
        EXPECT_TRUE(shown.endsWith(QStringLiteral("2026"))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(full.left(2))) << shown.toStdString();
        EXPECT_LE(list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2) + list->columnWidth(3),
                  list->width());
    }
    SavePng(source, "import-select-source-long-path.png");
    SavePng(order, "usb-select-long-path.png");
}

TEST_F(ImportDialogTest, NoDrivesAndNoDevicesEndsAsCancel)
{
    TwoCameras twain;
    fw::DlgSelectUSBSrc dialog;
    dialog.m_pOwner = &twain;
    dialog.m_Volumes.SetMounts({});
    dialog.InitDialog();
    EXPECT_TRUE(dialog.Rows().empty());
    EXPECT_FALSE(dialog.ViewRadio()->isEnabled());
    dialog.accept();
    EXPECT_EQ(dialog.result(), fw::IDCANCEL);
    EXPECT_TRUE(dialog.m_strSelection.empty());
}

TEST_F(ImportDialogTest, CopyWhereProposesTheFirstFreeDatedFolder)
{
    seams.dialogs.strings["SavePrefs/folder"] = dir.path().string();
    fs::create_directories(dir / "2009-03-05");
    fs::create_directories(dir / "2009-03-05-2");
    fw::DlgCopyWhere dialog;
    dialog.InitDialog();
    EXPECT_EQ(dialog.BaseEdit()->text().toStdString(), dir.path().string());
    EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("2009-03-05-3"));
    EXPECT_TRUE(dialog.SettingsLabel()->text().endsWith(QString::fromStdString(dir.path().string())));
    SavePng(dialog, "import-copy-where.png");
    dialog.accept();
    EXPECT_EQ(dialog.result(), fw::IDOK);
    EXPECT_EQ(dialog.m_strTargetFolder, (dir / "2009-03-05-3").string());
    EXPECT_TRUE(fs::is_directory(dir / "2009-03-05-3"));
    EXPECT_TRUE(seams.dialogs.messages.empty());
}

TEST_F(ImportDialogTest, CopyWhereIntoTheBaseFolderItself)
{
    seams.dialogs.strings["SavePrefs/folder"] = dir.path().string();
    seams.dialogs.ints["SavePrefs/newfolder"] = 0;
    fw::DlgCopyWhere dialog;
    dialog.InitDialog();
    dialog.accept();
    EXPECT_EQ(dialog.result(), fw::IDOK);
    EXPECT_EQ(fs::path(dialog.m_strTargetFolder), dir.path());
    EXPECT_TRUE(seams.dialogs.messages.empty());
}

TEST_F(ImportDialogTest, CopyWhereAsksAboutATypedExistingNameAndFailsOnAMissingBase)
{
    seams.dialogs.strings["SavePrefs/folder"] = dir.path().string();
    fs::create_directories(dir / "Holiday");
    fw::DlgCopyWhere dialog;
    dialog.InitDialog();
    dialog.NameEdit()->setText(QStringLiteral("Holiday"));
    seams.dialogs.answers = {fw::IDNO};
    dialog.accept();
    EXPECT_EQ(seams.dialogs.messages, std::vector<std::string>{"HOWSAVE_FOLDER_ALREADY_EXISTS"});
    EXPECT_TRUE(dialog.m_strTargetFolder.empty());   // No keeps the dialog open
    seams.dialogs.answers = {fw::IDYES};
    dialog.accept();
    EXPECT_EQ(dialog.m_strTargetFolder, (dir / "Holiday").string());

    // Only the last level is made.
    seams.dialogs.messages.clear();
    fw::DlgCopyWhere missing;
    seams.dialogs.strings["SavePrefs/folder"] = (dir / "no" / "such").string();
    missing.InitDialog();
    missing.accept();
    EXPECT_EQ(seams.dialogs.messages, std::vector<std::string>{"HOWSAVE_CANT_CRATE_FOLDER"});
    EXPECT_TRUE(missing.m_strTargetFolder.empty());
    // A file where the folder should be.
    seams.dialogs.messages.clear();
    WriteText(dir / "file", "x");
    missing.BaseEdit()->setText(QString::fromStdString(dir.path().string()));
    missing.NameEdit()->setText(QStringLiteral("file"));
    missing.accept();
    EXPECT_EQ(seams.dialogs.messages, std::vector<std::string>{"HOWSAVE_CANT_CRATE_FOLDER"});
}

TEST_F(ImportDialogTest, ChooseInCopyWhereStoresTheBaseFolder)
{
    fs::create_directories(dir / "chosen");
    seams.dialogs.browseAnswers = {(dir / "chosen").string()};
    fw::DlgCopyWhere dialog;
    dialog.InitDialog();
    dialog.OnChoose();
    EXPECT_EQ(seams.dialogs.strings["SavePrefs/folder"], (dir / "chosen").string());
    EXPECT_EQ(dialog.BaseEdit()->text().toStdString(), (dir / "chosen").string());
}

TEST_F(ImportDialogTest, HowSaveStoresBothPreferences)
{
    seams.dialogs.strings["SavePrefs/folder"] = "/old";
    seams.dialogs.browseAnswers = {(dir / "new").string()};
    fw::DlgHowSave dialog;
    dialog.InitDialog();
    EXPECT_EQ(dialog.NewRadio()->GetCheck(), 1);
    EXPECT_EQ(dialog.FolderEdit()->text(), QStringLiteral("/old"));
    SavePng(dialog, "import-how-save.png");
    dialog.ExistingRadio()->click();
    dialog.OnChoose();
    dialog.accept();
    EXPECT_EQ(dialog.result(), fw::IDOK);
    EXPECT_EQ(seams.dialogs.ints["SavePrefs/newfolder"], 0);
    EXPECT_EQ(seams.dialogs.strings["SavePrefs/folder"], (dir / "new").string());
}

TEST_F(ImportDialogTest, AskOpenRemovable)
{
    fw::DlgAskOpenRemovable dialog;
    dialog.InitDialog();
    EXPECT_EQ(dialog.m_bCopyFirst, 1);
    SavePng(dialog, "import-open-removable.png");
    dialog.ViewRadio()->click();
    EXPECT_EQ(dialog.m_bCopyFirst, 0);
    dialog.reject();
    EXPECT_EQ(dialog.result(), fw::IDCANCEL);
}

TEST_F(ImportDialogTest, ProgressClampsToItsTotal)
{
    QObject owner;
    fw::CDlgCopyProgress progress(&owner);
    progress.InitDialog();
    progress.Start(3);
    for (int i = 0; i < 5; ++i)
        progress.Step(1);
    EXPECT_EQ(progress.LabelText(), QStringLiteral("3 (3)"));
    EXPECT_EQ(progress.BarPosition(), 10000);
    SavePng(progress, "import-copy-progress.png");
    // Movies only: nothing to divide by.
    progress.Start(0);
    progress.Step(1);
    EXPECT_EQ(progress.LabelText(), QStringLiteral("0 (0)"));
    EXPECT_EQ(progress.BarPosition(), 0);
}

TEST(ProposeCopyTargetTest, NumbersCountFromTwo)
{
    TempDir dir;
    const QDate day(2009, 3, 5);
    EXPECT_EQ(fw::ProposeCopyTarget(dir.path().string(), true, day), (dir / "2009-03-05").string());
    fs::create_directories(dir / "2009-03-05");
    EXPECT_EQ(fw::ProposeCopyTarget(dir.path().string(), true, day), (dir / "2009-03-05-2").string());
    EXPECT_EQ(fw::ProposeCopyTarget(dir.path().string(), false, day), dir.path().string());
}

} // namespace
