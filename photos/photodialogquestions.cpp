#include "photos/photodialogquestions.h"

#include "controls/dlgmessagebox.h"
#include "photos/photodialogs.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace fw {

CPhotoDialogQuestions::CPhotoDialogQuestions(ReadInt readInt, WriteInt writeInt)
    : m_readInt(std::move(readInt)), m_writeInt(std::move(writeInt))
{
}

int CPhotoDialogQuestions::MessageBox(QWidget*, const std::string& text, const std::string& caption, int buttons,
                                      bool textIsKey, bool captionIsKey)
{
    return ShowMessageBox(text, caption, static_cast<uint32_t>(buttons), textIsKey, captionIsKey);
}

int CPhotoDialogQuestions::SaveChanged(QWidget* parent, const std::string& fileName)
{
    CSaveChangedPicDlg dlg(parent);
    dlg.m_strFileName = fileName;
    dlg.exec();
    return dlg.m_nChoice;
}

bool CPhotoDialogQuestions::ReplaceOriginal(QWidget* parent, bool& dontAskAgain)
{
    DlgAskReplaceOrg dlg(parent);
    const bool yes = dlg.exec() == 1;
    dontAskAgain = dlg.m_bDontAsk;
    return yes;
}

int CPhotoDialogQuestions::JpegQuality(QWidget* parent)
{
    DlgAksJPEGQ dlg(parent);
    dlg.m_nQuality = m_readInt ? m_readInt("Prefs", "jpegquality", 90) : 90;
    if (dlg.exec() != 1)
        return -1;
    if (m_writeInt) {
        m_writeInt("Prefs", "askquality", dlg.m_bDontAsk ? 0 : 1);
        m_writeInt("Prefs", "jpegquality", dlg.m_nQuality);
    }
    return dlg.m_nQuality;
}

std::string CPhotoDialogQuestions::SavePath(QWidget* parent, const std::string& folder, const std::string& name,
                                            const std::string&)
{
    const QString start = QString::fromStdString(folder + "/" + name);
    return QFileDialog::getSaveFileName(parent, QString(), start, QStringLiteral("JPEG (*.jpg)")).toStdString();
}

bool CPhotoDialogQuestions::QuickFix(QWidget* parent, const QImage& picture)
{
    DlgQuickfix dlg(picture, parent);
    return dlg.exec() == 1;
}

bool CPhotoDialogQuestions::Brightness(QWidget* parent, const QImage& picture, QImage& result)
{
    DlgBrightness dlg(picture, parent);
    if (dlg.exec() != 1 || dlg.Result().isNull())
        return false;
    result = dlg.Result();
    return true;
}

bool CPhotoDialogQuestions::RedEye(QWidget* parent, const QImage& area, const QPoint& clickPoint, QImage& result)
{
    CRedEyeDlg dlg(area, parent);
    dlg.m_ptClick = clickPoint;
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
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace fw
