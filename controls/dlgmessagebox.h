#pragma once
// The program's message box: a skinned dialog with a head, a body and up to
// three buttons in the sets of the classic message box, answering with the
// same numbers (1 OK, 2 Cancel, 4 Retry, 5 Ignore, 6 Yes, 7 No). Enter gives
// the default button's answer; Escape and the close box give the set's
// cancel answer (Cancel, or No for Yes/No, or OK for OK alone).

#include "controls/basedlg.h"
#include "core/filehelpers.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class DlgMessageBox;
}

namespace fw {

// Close an open box with the answer 2, or with its countdown answer.
constexpr uint32_t kMsgBoxClose = 0x40C;
constexpr uint32_t kMsgBoxCountdownEnd = 0x40D;
constexpr int kMsgBoxCountdownTimer = 12345;

// Button sets and answers.
enum MessageBoxSet { MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4,
                     MB_RETRYCANCEL = 5 };
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
// A question whose Yes deletes or replaces something: No is the default, so
// Enter keeps it.
constexpr int MB_YESNO_KEEPDEFAULT = MB_YESNO | static_cast<int>(MB_DEFBUTTON2);
enum MessageBoxAnswer { IDOK = 1, IDCANCEL = 2, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

struct CMessageBoxParams {
    std::string body;
    std::string head;
    std::string firstCaption;   // language keys; empty = the set's own
    std::string secondCaption;
    std::string thirdCaption;
    int buttonSet = 0;
    int defaultButton = -1;     // 1, 2 or 3; anything else = none
    int countdown = 0;          // seconds; 0 or less = none
    int countdownResult = 2;
    bool bodyIsKey = true;
    bool headIsKey = true;
    bool bodyAtTop = false;
};

class DlgMessageBox : public CBaseDlg {
    Q_OBJECT

public:
    explicit DlgMessageBox(QWidget* parent = nullptr);
    ~DlgMessageBox() override;

    int m_nButtonSet = 0;
    int m_nCountdown = 0;
    QString m_strHead;
    QString m_strBody;
    QString m_strTitle;
    bool m_bBodyAtTop = false;
    CMessageBoxParams m_Params;

    // The answer a button control gives in the current set (1013, 1032, 1035).
    int AnswerOf(int controlId) const;
    // Enter's answer (the default button's) and Escape's (the set's cancel).
    int DefaultAnswer() const;
    int CancelAnswer() const;
    CTooltipBitmapButton* Button(int controlId) const;
    CSkinnedLabel* HeadLabel() const;
    CSkinnedLabel* BodyLabel() const;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    std::unique_ptr<Ui::DlgMessageBox> m_ui;
    class CTimerIds* m_pTimers;
};

// A modal box; style = set | MB_DEFBUTTON2 or MB_DEFBUTTON3 (the third wins).
// With a parent it stands over the parent's window (a full-screen window
// keeps it in front); a parent that goes while it is open takes it along
// and the answer is the set's cancel answer.
int ShowMessageBox(const std::string& body, const std::string& head, uint32_t style, bool bodyIsKey = true,
                   bool headIsKey = true, bool bodyAtTop = false, QWidget* parent = nullptr);
int ShowMessageBoxEx(const CMessageBoxParams& params);
// A box that does not wait for its answer (no loop of its own): shown at
// once, deleted when the user closes it.
DlgMessageBox* ShowMessageBoxModeless(const CMessageBoxParams& params, QWidget* parent = nullptr);
// The next box writes itself there when it opens (once); null changes nothing.
void SetMessageBoxHandleTarget(QPointer<QWidget>* place);

// The file helpers' questions through the skinned box; callable from any
// thread (a worker waits while the box runs on the user-interface thread).
class CMessageBoxFilePrompt : public IFilePrompt {
public:
    PromptAnswer Ask(const FilePromptRequest& request) override;
};
// Makes the skinned box the file helpers' prompt (nullptr-safe to call twice).
void InstallMessageBoxFilePrompt();

} // namespace fw
