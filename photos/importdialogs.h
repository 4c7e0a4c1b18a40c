#pragma once
// The small dialogs of the picture import: the source (a drive, a camera or
// a scanner), copy first or view in place, the copy's target folder and the
// saving preferences behind it, the folder browser and the copy's progress.

#include "controls/basedlg.h"
#include "platform/qt/volumes.h"

#include <QDate>
#include <QFileDialog>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QGroupBox;
class QProgressBar;
class QTreeWidget;

namespace fw {

class CSkinnedLabel;
class CSkinnedRadiobutton;
class CTooltipBitmapButton;
class CTwain;

// Saving preferences: profile section and values.
inline constexpr const char* kSavePrefsSection = "SavePrefs";
inline constexpr const char* kSavePrefsNewFolder = "newfolder";
inline constexpr const char* kSavePrefsFolder = "folder";

// What the import dialogs need from outside: the profile's saving
// preferences, today, the folder browser and the questions. The program
// uses the real ones; tests script them.
class IImportDialogSeams {
public:
    virtual ~IImportDialogSeams() = default;
    virtual int GetProfileInt(const std::string& section, const std::string& name, int defaultValue) = 0;
    virtual std::string GetProfileString(const std::string& section, const std::string& name,
                                         const std::string& defaultValue) = 0;
    virtual void WriteProfileInt(const std::string& section, const std::string& name, int value) = 0;
    virtual void WriteProfileString(const std::string& section, const std::string& name,
                                    const std::string& value) = 0;
    virtual QDate Today() = 0;
    // The folder browser: true with the chosen folder.
    virtual bool BrowseFolder(QWidget* parent, const std::string& title, std::string& folder) = 0;
    // A message box (keys), answer IDOK, IDYES, IDNO ...
    virtual int MessageBox(QWidget* parent, const std::string& textKey, const std::string& captionKey,
                           int buttons) = 0;
};
// The seams in use: the program's profile and clock unless set.
IImportDialogSeams& ImportDialogSeams();
void SetImportDialogSeams(IImportDialogSeams* seams);

// The saving preferences' base folder when none is stored.
std::string DefaultSaveFolder();
// The folder DlgCopyWhere proposes: base, or base/yyyy-mm-dd with "-2" ...
// "-999" when that is taken.
std::string ProposeCopyTarget(const std::string& base, bool newFolder, const QDate& today);

// The platform's folder browser.
class CFolderDialog {
public:
    CFolderDialog(std::string title, std::string startFolder, QWidget* parent = nullptr);
    // IDOK with m_strPath set; IDCANCEL when nothing was chosen.
    int DoModal();
    std::string m_strPath;

private:
    std::string m_strTitle;
    std::string m_strStart;
    QWidget* m_pParent;
};

// One row of the source list.
struct ImportSourceRow {
    std::string unit, name, size, free;
    bool source = false;   // a camera or scanner (unit: family, name: product)
};

class DlgSelectUSBSrc : public CBaseDlg {
    Q_OBJECT
public:
    explicit DlgSelectUSBSrc(QWidget* parent = nullptr);

    CTwain* m_pOwner = nullptr;      // lists the cameras and scanners
    CVolumeProvider m_Volumes;       // the computer's unless a test sets others
    std::string m_strSelection;      // the drive's mount point or the source's product name
    int m_bCopyFirst = 1;
    int m_nFirstSourceRow = 99999;
    int m_bSourceChosen = 0;

    const std::vector<ImportSourceRow>& Rows() const { return m_Rows; }
    QTreeWidget* List() const { return m_pList; }
    CSkinnedRadiobutton* CopyRadio() const { return m_pCopy; }
    CSkinnedRadiobutton* ViewRadio() const { return m_pView; }
    void SelectRow(int row);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnRowChanged();
    std::vector<ImportSourceRow> m_Rows;
    CSkinnedLabel* m_pHead;
    CSkinnedLabel* m_pBody;
    QTreeWidget* m_pList;
    CSkinnedRadiobutton* m_pCopy;
    CSkinnedRadiobutton* m_pView;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

class DlgAskOpenRemovable : public CBaseDlg {
    Q_OBJECT
public:
    explicit DlgAskOpenRemovable(QWidget* parent = nullptr);
    int m_bCopyFirst = 1;
    CSkinnedRadiobutton* CopyRadio() const { return m_pCopy; }
    CSkinnedRadiobutton* ViewRadio() const { return m_pView; }

protected:
    bool OnInitDialog() override;

private:
    CSkinnedLabel* m_pHead;
    CSkinnedRadiobutton* m_pCopy;
    CSkinnedRadiobutton* m_pView;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

class DlgCopyWhere : public CBaseDlg {
    Q_OBJECT
public:
    explicit DlgCopyWhere(QWidget* parent = nullptr);
    std::string m_strBaseFolder;
    std::string m_strTargetFolder;   // the result

    QLineEdit* BaseEdit() const { return m_pBase; }
    QLineEdit* NameEdit() const { return m_pName; }
    CSkinnedLabel* SettingsLabel() const { return m_pSettings; }
    void FillFolderTexts();
    void OnChoose();
    void OnChange();

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    CSkinnedLabel* m_pHead;
    CSkinnedLabel* m_pWhere;
    QLineEdit* m_pBase;
    CTooltipBitmapButton* m_pChoose;
    CSkinnedLabel* m_pNameLabel;
    QLineEdit* m_pName;
    QGroupBox* m_pGroup;
    CSkinnedLabel* m_pSettings;
    CTooltipBitmapButton* m_pChange;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

class DlgHowSave : public CBaseDlg {
    Q_OBJECT
public:
    explicit DlgHowSave(QWidget* parent = nullptr);
    int m_bNewFolder = 1;
    QLineEdit* FolderEdit() const { return m_pFolder; }
    CSkinnedRadiobutton* NewRadio() const { return m_pNew; }
    CSkinnedRadiobutton* ExistingRadio() const { return m_pExisting; }
    void OnChoose();

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    QGroupBox* m_pHow;
    QGroupBox* m_pWhere;
    CSkinnedRadiobutton* m_pNew;
    CSkinnedRadiobutton* m_pExisting;
    QLineEdit* m_pFolder;
    CTooltipBitmapButton* m_pChoose;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

// The copy's modeless progress: "count (total)" and a bar of 0..10000; its
// Cancel posts kMsgCopyCancel to the owner.
class CDlgCopyProgress : public CBaseDlg {
    Q_OBJECT
public:
    explicit CDlgCopyProgress(QObject* owner, QWidget* parent = nullptr);
    void Start(int total);
    void Step(int n);
    int Count() const { return m_nCount; }
    int Total() const { return m_nTotal; }
    bool IsCancelled() const { return m_bCancelled != 0; }
    QString LabelText() const;
    int BarPosition() const;
    void OnCancel() override;

protected:
    bool OnInitDialog() override;
    bool event(QEvent* e) override;

private:
    int m_nCount = 0;
    int m_nTotal = 0;
    int m_bCancelled = 0;
    QObject* m_pOwner;
    CSkinnedLabel* m_pLabel;
    QProgressBar* m_pBar;
    CTooltipBitmapButton* m_pCancel;
};

} // namespace fw
