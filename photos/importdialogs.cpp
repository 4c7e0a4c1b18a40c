/*
 * Runs the dialogs around importing pictures: choosing a drive or picture source, copying or
 * viewing, the target folder, the saved folder preferences, and the progress of a copy.
 * Constructors create and connect the controls; OnInitDialog sets texts, places the controls from
 * their measured sizes and ends the layout with FitToContent. Results stay in members that the
 * caller reads after IDOK. The profile, the date, the folder browser and the message boxes of the
 * folder dialogs are reached through ImportDialogSeams, which can be replaced. DlgCopyWhere and
 * DlgHowSave share two preferences through that profile.
 */
#include "photos/importdialogs.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/iconbutton.h"
#include "controls/skinnedlabel.h"
#include "controls/skinnedradiobutton.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "delivery/usbdialogs.h"
#include "photos/picturecopy.h"
#include "photos/twain.h"
#include "platform/profilestore.h"
#include "platform/qt/postmessage.h"
#include "platform/specialfolders.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace fw {

namespace fs = std::filesystem;

namespace {

// The program's profile and clock.
class CRealImportDialogSeams : public IImportDialogSeams {
public:
    // Builds a store for each call, so this object holds no profile state between calls.
    ProfileStore Profile() { return ProfileStore(UserProfilePath("Dunmere", "Framewright")); }
    int GetProfileInt(const std::string& section, const std::string& name, int defaultValue) override
    {
        return Profile().GetInt(section, name, defaultValue);
    }
    std::string GetProfileString(const std::string& section, const std::string& name,
                                 const std::string& defaultValue) override
    {
        return Profile().GetString(section, name, defaultValue);
    }
    void WriteProfileInt(const std::string& section, const std::string& name, int value) override
    {
        Profile().SetInt(section, name, value);
    }
    void WriteProfileString(const std::string& section, const std::string& name, const std::string& value) override
    {
        Profile().SetString(section, name, value);
    }
    QDate Today() override { return QDate::currentDate(); }
    // The folder is the starting point going in and the choice coming out; on cancel it keeps its
    // value.
    bool BrowseFolder(QWidget* parent, const std::string& title, std::string& folder) override
    {
        CFolderDialog dialog(title, folder, parent);
        if (dialog.DoModal() != IDOK)
            return false;
        folder = dialog.m_strPath;
        return true;
    }
    // The parent is not used: ShowMessageBox takes only the two text keys and the buttons.
    int MessageBox(QWidget*, const std::string& textKey, const std::string& captionKey, int buttons) override
    {
        return ShowMessageBox(textKey, captionKey, static_cast<uint32_t>(buttons));
    }
};

// Holds the replacement seams, null while the real ones are in use. It returns a reference to the
// pointer so that SetImportDialogSeams can assign through it.
IImportDialogSeams*& SeamsSlot()
{
    static IImportDialogSeams* seams = nullptr;
    return seams;
}

// The error_code overload turns a failed query into false instead of an exception. Links are
// followed, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Looks at the entry itself and does not follow links, so a link whose target is gone still counts
// as existing. Its name is therefore taken, and no folder can be created there.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The text and font come first because the width is measured from them: 40 pixels more than the
// text, at least 200. A text 180 wide gives 220, one 100 wide gives 200.
void SetupRadio(CSkinnedRadiobutton* radio, const char* key, const QFont& font, ColorRef text, ColorRef back)
{
    radio->SetText(AppText(key));
    radio->setFont(font);
    radio->SetFontName(font.family().toStdString());
    radio->SetTextColor(text);
    radio->SetBkColor(back);
    radio->resize(std::max(200, QFontMetrics(font).horizontalAdvance(radio->text()) + 40), 22);
}

// The window, its client and the drawn panel take one size: as wide as the
// content reaching to right needs (minWidth at least), as tall as the button
// row of button needs; the rows are placed in it.
void FitToContent(CBaseDlg& dlg, int right, const QWidget* button, int minWidth = 360)
{
    // m_nButtonRowTop must be set before this call. With a right margin of 0, content reaching to
    // 415 gives a width of 430, while content reaching to 300 gives 315 and is raised to 360. A
    // row top of 200 and a button 25 high give a height of 245.
    const int width = std::max(right + 15 + dlg.m_nMarginRight, minWidth);
    const int height = dlg.m_nButtonRowTop + button->height() + 20;
    dlg.SetClientSize(width, height);
    dlg.SetContentSize(width, height);
    dlg.GetClient()->resize(width, height);
    dlg.LayoutButtonRows();
}

// Two radio buttons of which one is checked; flag is 1 while it is first.
void PairRadios(CBaseDlg* dlg, CSkinnedRadiobutton* first, CSkinnedRadiobutton* second, int& flag)
{
    // The flag is captured by reference, so it must live as long as the connections; the callers
    // pass a member of dlg, whose destruction ends them. Both buttons are set on every click, so
    // clicking the checked one leaves it checked.
    QObject::connect(first, &QAbstractButton::clicked, dlg, [first, second, &flag] {
        flag = 1;
        first->SetCheck(1);
        second->SetCheck(0);
    });
    QObject::connect(second, &QAbstractButton::clicked, dlg, [first, second, &flag] {
        flag = 0;
        second->SetCheck(1);
        first->SetCheck(0);
    });
}

// DlgHowSave::OnInitDialog counts on this width of 260 when it sizes its groups.
void SetupEdit(QLineEdit* edit, const QFont& font)
{
    edit->setFont(font);
    edit->resize(260, 22);
}

} // namespace

// The slot is read on each call, so a replacement takes effect from the next call on. The real
// object is created on first use and kept.
IImportDialogSeams& ImportDialogSeams()
{
    static CRealImportDialogSeams real;
    return SeamsSlot() ? *SeamsSlot() : real;
}

// Null brings the real seams back. The pointer is only stored, never deleted here, so the caller
// must keep the object alive while it is set.
void SetImportDialogSeams(IImportDialogSeams* seams)
{
    SeamsSlot() = seams;
}

// The fallback where the profile holds no save folder; nothing is written to the profile here.
std::string DefaultSaveFolder()
{
    // Old systems kept pictures in the documents folder.
    const int os = GetOsVersionCode();
    return GetSpecialFolderPath(os == 102 || os == 103 ? SpecialFolder::UserDocuments : SpecialFolder::UserPictures);
}

// Only proposes a path and creates nothing. Without a new folder the base itself is the target.
// Otherwise it is a subfolder named after the day, with a number added when that name is taken; a
// plain file of the same name also counts as taken.
std::string ProposeCopyTarget(const std::string& base, bool newFolder, const QDate& today)
{
    if (!newFolder)
        return base;
    const std::string dated = (fs::path(base) / today.toString(QStringLiteral("yyyy-MM-dd")).toStdString()).string();
    if (!Exists(dated))
        return dated;
    // The plain dated name counts as the first, so numbering starts at 2: if the plain name and
    // "-2" exist, "-3" is returned.
    for (int i = 2; i <= 999; ++i) {
        const std::string candidate = dated + "-" + std::to_string(i);
        if (!Exists(candidate))
            return candidate;
    }
    // With all numbers taken the existing dated folder is proposed, and DlgCopyWhere::OnOK then
    // asks before using it if new folders are preferred.
    return dated;
}

// ---- CFolderDialog ---------------------------------------------------------------

CFolderDialog::CFolderDialog(std::string title, std::string startFolder, QWidget* parent)
    : m_strTitle(std::move(title)), m_strStart(std::move(startFolder)), m_pParent(parent)
{
}

// The title is a text key and is looked up here. m_strPath is set only on IDOK; an empty result
// from the file dialog means the user cancelled.
int CFolderDialog::DoModal()
{
    const QString chosen = QFileDialog::getExistingDirectory(m_pParent, AppText(m_strTitle),
                                                             QString::fromStdString(m_strStart));
    if (chosen.isEmpty())
        return IDCANCEL;
    m_strPath = chosen.toStdString();
    return IDOK;
}

// ---- DlgSelectUSBSrc -------------------------------------------------------------

DlgSelectUSBSrc::DlgSelectUSBSrc(QWidget* parent)
    : CBaseDlg(parent),
      m_pHead(new CSkinnedLabel(GetClient())),
      m_pBody(new CSkinnedLabel(GetClient())),
      m_pList(new QTreeWidget(GetClient())),
      m_pCopy(new CSkinnedRadiobutton(GetClient())),
      m_pView(new CSkinnedRadiobutton(GetClient())),
      m_pOk(new CTooltipBitmapButton(GetClient())),
      m_pCancel(new CTooltipBitmapButton(GetClient()))
{
    setObjectName(QStringLiteral("DlgSelectUSBSrc"));
    m_pBody->setWordWrap(true);
    m_pBody->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ConnectOkCancel(m_pOk, m_pCancel);
    PairRadios(this, m_pCopy, m_pView, m_bCopyFirst);
    // Connected before the list is filled, so the SelectRow(0) in OnInitDialog already sets the
    // radio buttons through OnRowChanged.
    connect(m_pList, &QTreeWidget::currentItemChanged, this, [this] { OnRowChanged(); });
}

bool DlgSelectUSBSrc::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    m_strSelection.clear();
    m_bCopyFirst = 1;
    m_pCopy->SetCheck(1);
    m_pView->SetCheck(0);
    SetupDriveList(*m_pList);

    // m_Rows holds the drives first and the picture sources after them. OnOK uses the index of the
    // list item as an index into m_Rows, so both must keep the same order.
    m_Rows.clear();
    // The drives, from the same list the USB delivery offers.
    for (const UsbDriveRow& drive : ListUsbDrives(m_Volumes))
        m_Rows.push_back({drive.unit, drive.name, drive.size, drive.free, false});
    // Marks the border between the two kinds: with two drives, rows 0 and 1 are drives and row 2
    // is the first source. It must be set before a row is selected, because OnRowChanged compares
    // against it.
    m_nFirstSourceRow = static_cast<int>(m_Rows.size());
    m_pView->setEnabled(m_nFirstSourceRow > 0);
    // Without an owner only drives are listed. CurrentSource follows the enumeration, so each
    // source is read before the next step. Its family fills the unit column and its product the
    // name column; size and free space stay blank.
    if (m_pOwner)
        for (bool more = m_pOwner->GetFirstSource(); more; more = m_pOwner->GetNextSource())
            m_Rows.push_back({m_pOwner->CurrentSource().family, m_pOwner->CurrentSource().product, "", "", true});
    for (const ImportSourceRow& row : m_Rows)
        AddDriveRow(*m_pList, {QString::fromStdString(row.unit), QString::fromStdString(row.name),
                               QString::fromStdString(row.size), QString::fromStdString(row.free)});
    if (!m_Rows.empty())
        SelectRow(0);

    for (QWidget* label : {static_cast<QWidget*>(m_pHead), static_cast<QWidget*>(m_pBody)})
        label->resize(300, 20);
    SetupLabel(m_pHead, "GETPICTURES_CAMERAS_SELECT_DEVICE_HEAD", true, false);
    SetupLabel(m_pBody, "GETPICTURES_CAMERAS_SELECT_DEVICE_BODY", false, false);
    SetupRadio(m_pCopy, "GETPICTURES_CAMERAS_SELECT_DEVICE_COPY", m_fontNormal, m_crBodyText, m_crBackground);
    SetupRadio(m_pView, "GETPICTURES_CAMERAS_SELECT_DEVICE_SHOW", m_fontNormal, m_crBodyText, m_crBackground);
    SetupOkCancel(m_pOk, m_pCancel);

    const QRect panel = PanelRect();
    m_pHead->move(panel.left() + 15, panel.top() + 15);
    int y = m_pHead->geometry().bottom() + 5;
    // Room for three to six rows of 20 pixels plus 24: one row still gives a height of 84, four
    // give 104, and ten stop at 144.
    m_pList->setGeometry(m_pHead->x(), y, 400, 24 + 20 * std::clamp<int>(static_cast<int>(m_Rows.size()), 3, 6));
    y = m_pList->geometry().bottom() + 15;
    m_pBody->move(m_pHead->x(), y);
    y = m_pBody->geometry().bottom() + 5;
    m_pCopy->move(m_pHead->x(), y);
    m_pView->move(m_pHead->x(), m_pCopy->geometry().bottom() + 5);
    // The button row hangs below the last radio button; FitToContent takes the window height from
    // this value.
    m_nButtonRowTop = m_pView->geometry().bottom() + 10;
    const int right = std::max({m_pHead->geometry().right(), m_pList->geometry().right(),
                                m_pBody->geometry().right(), m_pCopy->geometry().right(), m_pView->geometry().right()});
    FitToContent(*this, right, m_pOk);
    if (!m_Rows.empty())
        m_pList->setFocus();
    // False when the list has been given the focus, true when there are no rows.
    return m_Rows.empty();
}

// A row outside the list is ignored and the current one stays.
void DlgSelectUSBSrc::SelectRow(int row)
{
    if (row >= 0 && row < m_pList->topLevelItemCount())
        m_pList->setCurrentItem(m_pList->topLevelItem(row));
}

void DlgSelectUSBSrc::OnRowChanged()
{
    const int row = m_pList->indexOfTopLevelItem(m_pList->currentItem());
    // The index is -1 when no item is current; the radio buttons then stay as they are.
    if (row < 0)
        return;
    if (row < m_nFirstSourceRow) {
        // Coming back from a source row makes viewing possible again, but copying stays checked
        // until the user clicks.
        m_pView->setEnabled(true);
    } else {
        // A camera's pictures are always copied.
        m_pView->setEnabled(false);
        m_pView->SetCheck(0);
        m_pCopy->SetCheck(1);
        // PairRadios changes the flag only on a click, so it has to be set here together with the
        // two checks.
        m_bCopyFirst = 1;
    }
}

// m_bSourceChosen tells the caller how to read m_strSelection: the product name of a source when
// 1, the unit of a drive when 0.
void DlgSelectUSBSrc::OnOK()
{
    m_bSourceChosen = 0;
    const int row = m_pList->indexOfTopLevelItem(m_pList->currentItem());
    // With no row to use, OK acts as cancel, which also clears the selection.
    if (row < 0 || row >= static_cast<int>(m_Rows.size())) {
        OnCancel();
        return;
    }
    if (m_Rows[row].source) {
        m_bSourceChosen = 1;
        m_strSelection = m_Rows[row].name;
    } else {
        m_strSelection = m_Rows[row].unit;
    }
    done(IDOK);
}

void DlgSelectUSBSrc::OnCancel()
{
    // Cleared so that the caller does not take a previous choice for a new one.
    m_strSelection.clear();
    m_bSourceChosen = 0;
    CBaseDlg::OnCancel();
}

// ---- DlgAskOpenRemovable ---------------------------------------------------------

DlgAskOpenRemovable::DlgAskOpenRemovable(QWidget* parent)
    : CBaseDlg(parent),
      m_pHead(new CSkinnedLabel(GetClient())),
      m_pCopy(new CSkinnedRadiobutton(GetClient())),
      m_pView(new CSkinnedRadiobutton(GetClient())),
      m_pOk(new CTooltipBitmapButton(GetClient())),
      m_pCancel(new CTooltipBitmapButton(GetClient()))
{
    setObjectName(QStringLiteral("DlgAskOpenRemovable"));
    ConnectOkCancel(m_pOk, m_pCancel);
    // m_bCopyFirst follows the clicks from here on and holds the answer when the dialog closes.
    PairRadios(this, m_pCopy, m_pView, m_bCopyFirst);
}

bool DlgAskOpenRemovable::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    // Copying is the preset answer. The flag and the check are set together, because only clicks
    // keep them in step later.
    m_bCopyFirst = 1;
    m_pCopy->SetCheck(1);
    m_pHead->resize(300, 20);
    SetupLabel(m_pHead, "OPEN_REMOVABLE_HEAD", true, false);
    SetupRadio(m_pCopy, "GETPICTURES_CAMERAS_SELECT_DEVICE_COPY", m_fontNormal, m_crBodyText, m_crBackground);
    SetupRadio(m_pView, "GETPICTURES_CAMERAS_SELECT_DEVICE_SHOW", m_fontNormal, m_crBodyText, m_crBackground);
    SetupOkCancel(m_pOk, m_pCancel);
    const QRect panel = PanelRect();
    m_pHead->move(panel.left() + 15, panel.top() + 15);
    m_pCopy->move(m_pHead->x(), m_pHead->geometry().bottom() + 10);
    m_pView->move(m_pHead->x(), m_pCopy->geometry().bottom() + 5);
    m_nButtonRowTop = m_pView->geometry().bottom() + 10;
    // The widest control decides the window width; the labels and radio buttons must have their
    // texts by now, since those set the sizes.
    const int right = std::max({m_pHead->geometry().right(), m_pCopy->geometry().right(), m_pView->geometry().right()});
    FitToContent(*this, right, m_pOk);
    return true;
}

// ---- DlgCopyWhere ----------------------------------------------------------------

DlgCopyWhere::DlgCopyWhere(QWidget* parent)
    : CBaseDlg(parent),
      m_pHead(new CSkinnedLabel(GetClient())),
      m_pWhere(new CSkinnedLabel(GetClient())),
      m_pBase(new QLineEdit(GetClient())),
      m_pChoose(new CTooltipBitmapButton(GetClient())),
      m_pNameLabel(new CSkinnedLabel(GetClient())),
      m_pName(new QLineEdit(GetClient())),
      m_pGroup(new QGroupBox(GetClient())),
      m_pSettings(new CSkinnedLabel(GetClient())),
      m_pChange(new CTooltipBitmapButton(GetClient())),
      m_pOk(new CTooltipBitmapButton(GetClient())),
      m_pCancel(new CTooltipBitmapButton(GetClient()))
{
    setObjectName(QStringLiteral("DlgCopyWhere"));
    m_pSettings->setWordWrap(true);
    m_pSettings->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ConnectOkCancel(m_pOk, m_pCancel);
    connect(m_pChoose, &QAbstractButton::clicked, this, [this] { OnChoose(); });
    connect(m_pChange, &QAbstractButton::clicked, this, [this] { OnChange(); });
}

// The texts and buttons are set up before anything is placed, because positions follow from the
// sizes of the controls above and to the left. The folder texts come last and do not change the
// layout.
bool DlgCopyWhere::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    m_pGroup->setTitle(AppText("HOWSAVE_CURRENT_HEAD"));
    m_pGroup->setFont(m_fontNormal);
    for (QWidget* label : {static_cast<QWidget*>(m_pHead), static_cast<QWidget*>(m_pWhere),
                           static_cast<QWidget*>(m_pNameLabel)})
        label->resize(340, 20);
    SetupLabel(m_pHead, "GETPICTURES_CAMERAS_COPY_HEAD", true, false);
    SetupLabel(m_pWhere, "GETPICTURES_CAMERAS_COPY_WHERETXT", false, false);
    SetupLabel(m_pNameLabel, "GETPICTURES_CAMERAS_COPY_FOLDERTXT", false, false);
    SetupLabel(m_pSettings, "", false, true);
    SetupButton(m_pChoose, "GETPICTURES_CAMERAS_SELECT", "", false, false, false, kRowNone);
    SetupButton(m_pChange, "GETPICTURES_CAMERAS_CHANGE", "", false, false, false, kRowNone);
    SetupOkCancel(m_pOk, m_pCancel);
    SetupEdit(m_pBase, m_fontNormal);
    SetupEdit(m_pName, m_fontNormal);

    const QRect panel = PanelRect();
    const int x = panel.left() + 15;
    m_pHead->move(x, panel.top() + 15);
    m_pWhere->move(x, m_pHead->geometry().bottom() + 10);
    m_pBase->move(x, m_pWhere->geometry().bottom() + 3);
    m_pChoose->move(m_pBase->geometry().right() + 8, m_pBase->y() - 2);
    m_pNameLabel->move(x, m_pBase->geometry().bottom() + 10);
    m_pName->move(x, m_pNameLabel->geometry().bottom() + 3);
    const int groupTop = m_pName->geometry().bottom() + 15;
    // The group ends level with the right edge of the choose button, so that button must be placed
    // first.
    const int groupWidth = m_pChoose->geometry().right() - x;
    // The label moves into the group, so its position counts from the group's corner from here on.
    // Changing the parent hides a widget in Qt, hence the show() after it; the change button is
    // treated the same way.
    m_pSettings->setParent(m_pGroup);
    m_pSettings->move(10, 22);
    m_pSettings->resize(groupWidth - 20, 70);
    m_pSettings->show();
    m_pChange->setParent(m_pGroup);
    m_pChange->move(10, m_pSettings->geometry().bottom() + 5);
    m_pChange->show();
    // The height comes from the bottom of the change button, already in the group's own
    // coordinates, plus 10.
    m_pGroup->setGeometry(x, groupTop, groupWidth, m_pChange->geometry().bottom() + 10);
    m_nButtonRowTop = m_pGroup->geometry().bottom() + 10;
    FitToContent(*this, std::max(m_pHead->geometry().right(), m_pGroup->geometry().right()), m_pOk);
    FillFolderTexts();
    return true;
}

// Reads both preferences again and replaces whatever the user typed in the two edits. Called at
// the start and after each change of the preferences.
void DlgCopyWhere::FillFolderTexts()
{
    IImportDialogSeams& seams = ImportDialogSeams();
    // A missing entry means a new folder; a stored value other than 1 means the existing one.
    const bool newFolder = seams.GetProfileInt(kSavePrefsSection, kSavePrefsNewFolder, 1) == 1;
    m_strBaseFolder = seams.GetProfileString(kSavePrefsSection, kSavePrefsFolder, DefaultSaveFolder());
    const fs::path target = ProposeCopyTarget(m_strBaseFolder, newFolder, seams.Today());
    // The target is split into parent and last part, which OnOK joins again. With the base /a/pics
    // and no new folder, the edits show /a and pics; with a new folder they show /a/pics and the
    // dated name.
    m_pBase->setText(QString::fromStdString(target.parent_path().string()));
    m_pName->setText(QString::fromStdString(target.filename().string()));
    const QString text = AppText(newFolder ? "HOWSAVE_SAVENEW" : "HOWSAVE_SAVEEXISTING") + QStringLiteral("\n\n") +
                         AppText("HOWSAVE_CURRENT_FOLDER") + QStringLiteral("\n") +
                         QString::fromStdString(m_strBaseFolder);
    m_pSettings->setText(text);
}

void DlgCopyWhere::OnChoose()
{
    // Browsing starts at the saved base folder, not at the text in the edit.
    std::string folder = m_strBaseFolder;
    if (ImportDialogSeams().BrowseFolder(this, "HOWSAVE_SELECT_FOLDER_HEAD", folder)) {
        // Saved at once, so the new base folder stays even if this dialog is cancelled afterwards.
        // FillFolderTexts reads it back from the profile, so the write must come first.
        ImportDialogSeams().WriteProfileString(kSavePrefsSection, kSavePrefsFolder, folder);
        FillFolderTexts();
    }
}

void DlgCopyWhere::OnChange()
{
    DlgHowSave dialog(this);
    // DlgHowSave has written its values to the profile before exec returns IDOK; after a cancel
    // there is nothing new to read and the typed texts stay.
    if (dialog.exec() == IDOK)
        FillFolderTexts();
}

// Accepts a target that is free or already a folder. Something else under that name, such as a
// file, leads straight to the error message. After an error or a refusal the dialog stays open for
// another try.
void DlgCopyWhere::OnOK()
{
    IImportDialogSeams& seams = ImportDialogSeams();
    std::string target = m_pBase->text().toStdString();
    const std::string name = m_pName->text().toStdString();
    // With an empty name the base folder itself is the target.
    if (!name.empty())
        target = (fs::path(target) / name).string();
    if (!Exists(target) || IsFolder(target)) {
        // The question appears only if a new folder is preferred and the target is already there.
        // A different answer than yes returns to the dialog with nothing created.
        if (seams.GetProfileInt(kSavePrefsSection, kSavePrefsNewFolder, 1) == 1 && Exists(target) &&
            seams.MessageBox(this, "HOWSAVE_FOLDER_ALREADY_EXISTS", "", MB_YESNO) != IDYES)
            return;
        std::error_code ec;
        // If the parent is missing this fails, and the error code keeps it from throwing. The
        // check that follows decides instead, and it also accepts a folder that was there before.
        fs::create_directory(target, ec);   // one level only
        if (IsFolder(target)) {
            // Set only on success, just before closing, so IDOK comes with a folder that exists.
            m_strTargetFolder = target;
            done(IDOK);
            return;
        }
    }
    seams.MessageBox(this, "HOWSAVE_CANT_CRATE_FOLDER", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
}

// ---- DlgHowSave ------------------------------------------------------------------

DlgHowSave::DlgHowSave(QWidget* parent)
    : CBaseDlg(parent),
      m_pHow(new QGroupBox(GetClient())),
      m_pWhere(new QGroupBox(GetClient())),
      m_pNew(new CSkinnedRadiobutton(m_pHow)),
      m_pExisting(new CSkinnedRadiobutton(m_pHow)),
      m_pFolder(new QLineEdit(m_pWhere)),
      m_pChoose(new CTooltipBitmapButton(m_pWhere)),
      m_pOk(new CTooltipBitmapButton(GetClient())),
      m_pCancel(new CTooltipBitmapButton(GetClient()))
{
    setObjectName(QStringLiteral("DlgHowSave"));
    ConnectOkCancel(m_pOk, m_pCancel);
    connect(m_pChoose, &QAbstractButton::clicked, this, [this] { OnChoose(); });
    // The flag follows the clicks; the profile is written only in OnOK.
    PairRadios(this, m_pNew, m_pExisting, m_bNewFolder);
}

bool DlgHowSave::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    IImportDialogSeams& seams = ImportDialogSeams();
    m_pHow->setTitle(AppText("HOWSAVE_HOWFRAME"));
    m_pWhere->setTitle(AppText("HOWSAVE_WHEREFRAME"));
    m_pHow->setFont(m_fontNormal);
    m_pWhere->setFont(m_fontNormal);
    SetupRadio(m_pNew, "HOWSAVE_SAVENEW", m_fontNormal, m_crBodyText, m_crBackground);
    SetupRadio(m_pExisting, "HOWSAVE_SAVEEXISTING", m_fontNormal, m_crBodyText, m_crBackground);
    SetupButton(m_pChoose, "GETPICTURES_CAMERAS_SELECT", "", false, false, false, kRowNone);
    SetupOkCancel(m_pOk, m_pCancel);
    SetupEdit(m_pFolder, m_fontNormal);
    // Brings the stored value down to 1 or 0, since it is used directly as the check state of the
    // first button and negated for the second.
    m_bNewFolder = seams.GetProfileInt(kSavePrefsSection, kSavePrefsNewFolder, 1) == 1 ? 1 : 0;
    m_pNew->SetCheck(m_bNewFolder);
    m_pExisting->SetCheck(!m_bNewFolder);
    m_pFolder->setText(
        QString::fromStdString(seams.GetProfileString(kSavePrefsSection, kSavePrefsFolder, DefaultSaveFolder())));

    const QRect panel = PanelRect();
    const int x = panel.left() + 15;
    // The controls are children of the two groups, so these positions count from a group's corner,
    // while the groups themselves are placed in the panel.
    m_pNew->move(10, 22);
    m_pExisting->move(10, m_pNew->geometry().bottom() + 5);
    // One width for both groups, wide enough for the longer radio button and for the edit, a gap
    // of 8 and the button. With radio buttons ending at 209 and a button 80 wide it is 348 + 20 =
    // 368.
    const int width = std::max(m_pExisting->geometry().right(), 260 + 8 + m_pChoose->width()) + 20;
    m_pHow->setGeometry(x, panel.top() + 15, width, m_pExisting->geometry().bottom() + 10);
    m_pFolder->move(10, 24);
    m_pChoose->move(m_pFolder->geometry().right() + 8, 22);
    m_pWhere->setGeometry(x, m_pHow->geometry().bottom() + 10, width,
                          std::max(m_pFolder->geometry().bottom(), m_pChoose->geometry().bottom()) + 10);
    m_nButtonRowTop = m_pWhere->geometry().bottom() + 10;
    FitToContent(*this, m_pWhere->geometry().right(), m_pOk);
    return true;
}

// Changes only the edit. The profile is written in OnOK, so cancelling drops the choice.
void DlgHowSave::OnChoose()
{
    std::string folder = m_pFolder->text().toStdString();
    if (ImportDialogSeams().BrowseFolder(this, "HOWSAVE_SELECT_FOLDER_HEAD", folder))
        m_pFolder->setText(QString::fromStdString(folder));
}

// Both values are written before done, because DlgCopyWhere::OnChange reads the profile as soon as
// exec returns. The folder is stored as it stands in the edit.
void DlgHowSave::OnOK()
{
    IImportDialogSeams& seams = ImportDialogSeams();
    seams.WriteProfileString(kSavePrefsSection, kSavePrefsFolder, m_pFolder->text().toStdString());
    seams.WriteProfileInt(kSavePrefsSection, kSavePrefsNewFolder, m_bNewFolder);
    done(IDOK);
}

// ---- CDlgCopyProgress ------------------------------------------------------------

CDlgCopyProgress::CDlgCopyProgress(QObject* owner, QWidget* parent)
    : CBaseDlg(parent),
      m_pOwner(owner),
      m_pLabel(new CSkinnedLabel(GetClient())),
      m_pBar(new QProgressBar(GetClient())),
      m_pCancel(new CTooltipBitmapButton(GetClient()))
{
    setObjectName(QStringLiteral("CDlgCopyProgress"));
    // Not modal, so the other windows stay usable while the copy runs.
    setModal(false);
    // The bar counts in ten-thousandths of the total, the scale BarPosition returns.
    m_pBar->setRange(0, 10000);
    m_pBar->setTextVisible(false);
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

bool CDlgCopyProgress::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    SetupLabel(m_pLabel, "", false, true);
    SetupButton(m_pCancel, "BUTTON_CANCEL", "", true, false, false, kRowRight);
    const QRect panel = PanelRect();
    m_pLabel->setGeometry(panel.left() + 15, panel.top() + 15, 280, 22);
    m_pBar->setGeometry(panel.left() + 15, m_pLabel->geometry().bottom() + 8, 280, 18);
    m_nButtonRowTop = m_pBar->geometry().bottom() + 12;
    FitToContent(*this, m_pBar->geometry().right(), m_pCancel, 330);
    // SetupLabel was given an empty text, so the counts are put in here, including those of a
    // Start made before the dialog was set up.
    m_pLabel->setText(LabelText());
    return true;
}

// Resets the counts and the cancel flag, so the same dialog can serve another copy.
void CDlgCopyProgress::Start(int total)
{
    m_nTotal = total;
    m_nCount = 0;
    m_bCancelled = 0;
    m_pLabel->setText(LabelText());
    m_pBar->setValue(0);
}

void CDlgCopyProgress::Step(int n)
{
    // The count stops at the total: at 9 of 10 a step of 3 gives 10. With a total of 0 it stays at
    // 0.
    m_nCount = std::min(m_nCount + n, m_nTotal);
    m_pLabel->setText(LabelText());
    m_pBar->setValue(BarPosition());
}

QString CDlgCopyProgress::LabelText() const
{
    // The total stands in brackets, as in "3 (10)".
    return QStringLiteral("%1 (%2)").arg(m_nCount).arg(m_nTotal);
}

int CDlgCopyProgress::BarPosition() const
{
    // Movies only: a total of 0 leaves the bar at its start.
    if (m_nTotal <= 0)
        return 0;
    // 1 of 3 gives 3333. The product is formed in double, because in int it would overflow from a
    // count of about 215000 on.
    return static_cast<int>(static_cast<double>(m_nCount) * 10000.0 / m_nTotal);
}

// Neither closes the dialog nor stops the copy itself: it sets the flag and sends the owner
// kMsgCopyCancel, and the owner has to act on it.
void CDlgCopyProgress::OnCancel()
{
    m_bCancelled = 1;
    if (m_pOwner)
        PostWindowMessage(m_pOwner, kMsgCopyCancel);
}

bool CDlgCopyProgress::event(QEvent* e)
{
    // WParam carries the number of steps to add. Other events must reach the base class, or the
    // dialog would no longer paint or react to input.
    if (CMessageEvent* message = AsMessageEvent(e); message && message->Message() == kMsgCopyStep) {
        Step(static_cast<int>(message->WParam()));
        return true;
    }
    return CBaseDlg::event(e);
}

} // namespace fw
