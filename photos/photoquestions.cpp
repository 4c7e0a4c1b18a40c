#include "photos/photoquestions.h"

#include "controls/dlgmessagebox.h"
#include "core/framewrightapp.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace fw {

namespace {

// The program's answers until the editor's own dialogs take over: message
// boxes and the standard file, printer and text questions.
class CDefaultPhotoQuestions : public IPhotoQuestions {
public:
    int MessageBox(QWidget*, const std::string& text, const std::string& caption, int buttons, bool textIsKey,
                   bool captionIsKey) override
    {
        return ShowMessageBox(text, caption, static_cast<uint32_t>(buttons), textIsKey, captionIsKey);
    }

    int SaveChanged(QWidget*, const std::string& fileName) override
    {
        const int answer = ShowMessageBox(fileName, "", MB_YESNOCANCEL, false, false);
        return answer == IDYES ? 1 : answer == IDNO ? 0 : 2;
    }

    bool ReplaceOriginal(QWidget*, bool& dontAskAgain) override
    {
        dontAskAgain = false;
        return ShowMessageBox("DLG_ASKBEFORESAVE_BODY", "", MB_YESNO) == IDYES;
    }

    int JpegQuality(QWidget*) override { return 90; }

    std::string SavePath(QWidget* parent, const std::string& folder, const std::string& name,
                         const std::string&) override
    {
        const QString start = QString::fromStdString(folder + "/" + name);
        return QFileDialog::getSaveFileName(parent, QString(), start, QStringLiteral("JPEG (*.jpg)")).toStdString();
    }

    bool QuickFix(QWidget*, const QImage&) override { return true; }
    bool Brightness(QWidget*, const QImage&, QImage&) override { return false; }
    bool RedEye(QWidget*, const QImage&, const QPoint&, QImage&) override { return false; }

    bool Rename(QWidget* parent, const std::string& prompt, const std::string& baseName, const std::string&,
                const std::string&, std::string& newBaseName) override
    {
        bool ok = false;
        const QString name = QInputDialog::getText(parent, QString(), QString::fromStdString(prompt),
                                                   QLineEdit::Normal, QString::fromStdString(baseName), &ok);
        if (ok)
            newBaseName = name.toStdString();
        return ok;
    }

    bool ChoosePrinter(QWidget* parent, QPrinter& printer) override
    {
        QPrintDialog dialog(&printer, parent);
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
        return dialog.exec() == QDialog::Accepted;
    }
};

IPhotoQuestions* g_pQuestions = nullptr;

} // namespace

IPhotoQuestions& PhotoQuestions()
{
    static CDefaultPhotoQuestions s_default;
    return g_pQuestions ? *g_pQuestions : s_default;
}

void SetPhotoQuestions(IPhotoQuestions* questions)
{
    g_pQuestions = questions;
}

} // namespace fw
