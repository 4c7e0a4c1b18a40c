/*
 * Answers the photo editor's questions by running one modal dialog per call on the stack. A method
 * fills the dialog's public members before exec, since the dialogs read them while they open, and
 * turns the result code into the return value. Output arguments for a picture or a new name are
 * written only after an accepted answer. The two profile functions given at construction are used
 * by the JPEG quality question alone, and each may be empty.
 */
#include "photos/photodialogquestions.h"

#include "controls/dlgmessagebox.h"
#include "photos/photodialogs.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace fw {

CPhotoDialogQuestions::CPhotoDialogQuestions(ReadInt readInt, WriteInt writeInt)
    : m_readInt(std::move(readInt)), m_writeInt(std::move(writeInt))
{
}

int CPhotoDialogQuestions::MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                                      int buttons, bool textIsKey, bool captionIsKey)
{
    return ShowMessageBox(text, caption, static_cast<uint32_t>(buttons), textIsKey, captionIsKey, false, parent);
}

int CPhotoDialogQuestions::SaveChanged(QWidget* parent, const std::string& fileName)
{
    CSaveChangedPicDlg dlg(parent);
    dlg.m_strFileName = fileName;
    // Anything but OK counts as cancel, however the dialog was closed.
    if (dlg.exec() != 1)
        return CSaveChangedPicDlg::kCancel;
    return dlg.m_nChoice;
}

ReplaceChoice CPhotoDialogQuestions::ReplaceOriginal(QWidget* parent, const std::string& path, bool& dontAskAgain)
{
    DlgAskReplaceOrg dlg(parent);
    dlg.m_strFileName = path;
    const int answer = dlg.exec();
    // Read for each answer, not just for a yes; the dialog itself clears the mark on cancel.
    dontAskAgain = dlg.m_bDontAsk;
    if (answer == 1)
        return ReplaceChoice::Replace;
    return answer == DlgAskReplaceOrg::kNewPicture ? ReplaceChoice::NewPicture : ReplaceChoice::Cancel;
}

int CPhotoDialogQuestions::JpegQuality(QWidget* parent)
{
    DlgAksJPEGQ dlg(parent);
    // The dialog corrects a stored value outside 10 to 100 when it opens, so none is checked here.
    dlg.m_nQuality = m_readInt ? m_readInt("Prefs", "jpegquality", 90) : 90;
    if (dlg.exec() != 1)
        return -1;
    // Nothing is stored after a cancel. The box is stored inverted: ticked writes askquality 0,
    // unticked writes 1.
    if (m_writeInt) {
        m_writeInt("Prefs", "askquality", dlg.m_bDontAsk ? 0 : 1);
        m_writeInt("Prefs", "jpegquality", dlg.m_nQuality);
    }
    return dlg.m_nQuality;
}

std::string CPhotoDialogQuestions::SavePath(QWidget* parent, const std::string& folder, const std::string& name,
                                            const std::string&)
{
    // The program's own dialog, modal in the program: the desktop's may
    // leave the keys with the editor behind it. Replacing a file is asked
    // by the editor, which knows the picture being saved.
    QFileDialog dialog(parent, QString(), QString::fromStdString(folder), QStringLiteral("JPEG (*.jpg)"));
    dialog.setObjectName(QStringLiteral("SavePictureDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an ending gets .jpg: "beach" comes back as "beach.jpg".
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.selectFile(QString::fromStdString(name));
    // Only ever enlarges: a dialog that is already 900 wide keeps its width.
    dialog.resize(std::max(dialog.width(), 820), std::max(dialog.height(), 480));
    // Wide enough columns: sizes and kinds are read whole.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // The name column takes the spare width while the others fit their contents, none below 90
        // pixels.
        details->header()->setMinimumSectionSize(90);
        details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < details->header()->count(); ++column)
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // A zero timer fires once exec runs its event loop, when the dialog is on screen and can take
    // the focus. Naming the dialog as context drops the call if the dialog is gone first.
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.activateWindow();
        if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            edit->setFocus(Qt::ActiveWindowFocusReason);
            // With the proposed name selected, typing replaces it at once.
            edit->selectAll();
        }
    });
    // An empty path tells the caller that nothing was chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front().toStdString();
}

bool CPhotoDialogQuestions::QuickFix(QWidget* parent, const QImage& picture)
{
    DlgQuickfix dlg(picture, parent);
    return dlg.exec() == 1;
}

bool CPhotoDialogQuestions::Brightness(QWidget* parent, const QImage& picture, QImage& result)
{
    DlgBrightness dlg(picture, parent);
    // An accepted dialog may still have no picture, when the correction could not be applied; that
    // counts as a no and leaves result untouched.
    if (dlg.exec() != 1 || dlg.Result().isNull())
        return false;
    result = dlg.Result();
    return true;
}

bool CPhotoDialogQuestions::RedEye(QWidget* parent, const QImage& area, const QRect& circle, QImage& result)
{
    CRedEyeDlg dlg(area, parent);
    // Must be set before exec: the dialog places its first circle while it opens.
    dlg.m_rcFirstCircle = circle;
    if (dlg.exec() != 1 || dlg.Result().isNull())
        return false;
    result = dlg.Result();
    return true;
}

bool CPhotoDialogQuestions::Rename(QWidget* parent, const std::string& prompt, const std::string& baseName,
                                   const std::string&, const std::string&, std::string& newBaseName)
{
    CRenameDlg dlg(parent);
    dlg.m_strPrompt = prompt;
    dlg.m_strName = baseName;
    if (dlg.exec() != 1)
        return false;
    newBaseName = dlg.m_strName;
    return true;
}

bool CPhotoDialogQuestions::ChoosePrinter(QWidget* parent, QPrinter& printer)
{
    // Without a printer the dialog would offer nothing to print on.
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        MessageBox(parent, "MAINVIEW_ERROR_NO_PRINTER", "", MB_OK, true, false);
        return false;
    }
    // The dialog works on the caller's printer, so the choices made in it are in that object after
    // OK.
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace fw
