#pragma once
// The whole program as a customer meets it: started through the program's own
// wiring and start-up on a copy of the sample lab, with the sample lab server
// on a loopback port, and driven only by what a person does (clicks, drags and
// keys at widget positions, links on the pages, answers to the real dialogs).

#include "app/appstartup.h"
#include "app/mainframe.h"
#include "core/framewrightapp.h"
#include "tools/labserver.h"
#include "tools/laborder.h"

#include <QPoint>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/tempdir.h"

class QAbstractButton;
class QWebEngineView;
class QWidget;

namespace fw {
class CFileOpenDlg;
class DlgMessageBox;
class CProdPict;
class CProdSpread;
class CProductBaseView;
class CSelectPhotosView;
class CThumnailListView;
class CToolView;
} // namespace fw

namespace fwtest {

// Answers the dialogs a person would, by clicking their buttons: each dialog
// that shows is written down and given to the first handler that takes it.
class DialogClicker {
public:
    // A handler answers a dialog it knows and returns true.
    using Handler = std::function<bool(QWidget* dialog)>;
    DialogClicker();
    ~DialogClicker();
    void Add(Handler handler) { m_handlers.push_back(std::move(handler)); }
    void Clear() { m_handlers.clear(); }
    // Message boxes seen, by their bodies; the answer the next ones get.
    std::vector<std::string> boxes;
    int boxAnswer = 6;   // Yes
    // Dialogs seen that no handler took (class names).
    std::vector<std::string> unhandled;

private:
    void Poll();
    std::vector<Handler> m_handlers;
    class QTimer* m_pTimer;
};

class Scenario : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The program's start, as main() makes it; false when it did not come up.
    bool StartProgram();
    // What stands in the upload service's data folder as it starts (made
    // empty by then); the service starts on it after this.
    virtual void BeforeTheServiceStarts() {}
    // Starts the upload service and waits until it runs (SetUp does it once).
    void StartService();

    fw::CMainFrame* Frame() const;
    QWebEngineView* Web() const;
    fw::CFramewrightApp& App() const;

    // The current page of the top web view ("default.htm" …), and waits for one.
    std::string PageName() const;
    bool WaitForPage(const std::string& name, int timeoutMs = 60000) const;
    QVariant Js(const QString& script) const;
    // Clicks, with the mouse, the element a script expression yields (scrolled
    // into view first); false when there is none.
    bool ClickElement(const QString& elementExpression) const;
    // Clicks it until the page is left, then waits for the page named.
    bool ClickUntilPage(const QString& elementExpression, const std::string& page) const;
    // The Design button of the start page's or the designs page's card whose
    // heading matches a pattern (a script expression).
    static QString DesignButton(const QString& headingPattern);
    // Start page → the product's Design → the design's Design → its designer.
    fw::CProductBaseView* OpenDesign(const QString& product, const QString& design);
    fw::CToolView* Tools() const;

public:
    // A text of the language file.
    static QString Text(const char* key);
    // The visible button of a widget that shows that text.
    static QAbstractButton* ButtonWithText(QWidget* in, const QString& text);
    // The point of a thumbnail list's n-th cell in its viewport.
    static QPoint ItemPoint(fw::CThumnailListView* list, int index);
    // Mouse and keys on widgets, at a point in the widget (its centre when none).
    static void Click(QWidget* widget, QPoint at = QPoint(-1, -1));
    static void DoubleClick(QWidget* widget, QPoint at = QPoint(-1, -1));
    static void TypeText(QWidget* widget, const QString& text);
    // Presses at `from` in `source`, moves, and lets go at `to` in `target`,
    // as the desktop's drag would carry it.
    static void Drag(QWidget* source, QPoint from, QWidget* target, QPoint to);
    // Right-clicks the widget at the point and clicks the entry of the menu
    // that opens whose text is that; false when no such entry showed.
    static bool ChooseFromContextMenu(QWidget* widget, QPoint at, const QString& entry);

protected:
    // A picture of the main window in the build folder.
    void Picture(const std::string& name) const;
    // The create-product and start-month dialogs keep what they propose;
    // seen (if given) hears of each first, and may answer it itself.
    void AcceptNewProductDialogs(std::function<void(QWidget*)> seen = {});
    // The product's save dialog gets the name typed by keyboard over its
    // proposal and its Save button; asked (if given) counts the dialogs.
    void AnswerSaveDialog(const QString& name, int* asked = nullptr);
    // Saves the product under name with the designer's Save button and waits
    // until it is saved; its folder, or empty when it did not save.
    std::filesystem::path SaveWithButton(fw::CProductBaseView* view, const QString& name);
    // Types a text into each empty text frame of the spread through the text
    // dialog a double click opens; the number of frames left empty.
    int TypeTexts(fw::CProdSpread* spread, const QString& text);
    // A change as a customer makes one: a photo of the panel dragged into
    // the first empty frame of the spread shown.
    bool ChangeDesign(fw::CProductBaseView* view);
    // The picture dialog takes every picture of the folder it shows; seen (if
    // given) hears of it once its pictures are listed (or the wait gave up).
    void TakeAllInThePictureDialog(std::function<void(fw::CFileOpenDlg*)> seen = {});
    // The question before the customer's own picture file is replaced: yes,
    // or the default (Return, a new picture). asked (if given) counts the
    // questions, text (if given) gets what they said.
    void AnswerReplaceQuestion(bool yes, int* asked = nullptr, std::string* text = nullptr);
    // The album's empty design opened, its dialogs accepted, with the given
    // number of the customer's pictures in the tool panel; null when not.
    fw::CProductBaseView* OpenEmptyAlbum(int pictures);
    // The tool panel's Add photos clicked, and the photos page it opens shown.
    bool OpenPhotosPage();
    // The shown photo frames of a spread (the empty ones only, when asked).
    static std::vector<fw::CProdPict*> PhotoFrames(fw::CProdSpread* spread, bool emptyOnly);
    // Picks a spread in the designer's spread list, as a person clicks it.
    static bool PickSpread(fw::CProductBaseView* view, int index);
    // On the designs page: the "With my pictures" link of the design whose
    // title matches the pattern.
    bool ClickWithMyPictures(const QString& titlePattern);
    // The start page's product, its design's "With my pictures", and the
    // photos page's Add photos, whose picture dialog must take every picture
    // (TakeAllInThePictureDialog): the photos page once it lists that many,
    // or null.
    fw::CSelectPhotosView* ChooseMyPictures(const QString& product, const QString& design, int pictures);
    // On the cart page: Check out, the lab's sign-in form when it asks, and
    // (with pay) Pay on its payment page. Without pay, onward() tells that
    // the road went on without the sign-in form.
    bool CheckOut(bool pay, const std::function<bool()>& onward = {});

    std::filesystem::path Root() const { return m_root.path(); }
    std::filesystem::path DataFolder() const { return m_data; }
    std::filesystem::path UserFolder() const { return m_user; }
    std::filesystem::path PicturesFolder() const { return m_pictures; }

    TempDir m_root;
    std::filesystem::path m_program, m_data, m_user, m_pictures;
    fw::CLabServer m_lab;
    std::shared_ptr<fw::CLabOrderDesk> m_desk;
    std::unique_ptr<fw::CAppStartup> m_startup;
    std::unique_ptr<DialogClicker> m_dialogs;
    int m_servicePid = -1;   // the upload service, as the demo runs it beside the program

    // The road of an unpacked package: FW_SCENARIO_PROGRAM_DIR names its
    // program folder, used as it is (its configuration names the package's
    // lab server on its default port, its first start fills the data
    // folder), FW_SCENARIO_LAB_STORE the folder where that server keeps what
    // it receives, and FW_SCENARIO_DOCKFERRY the upload service to run.
    // The in-process lab server is not started then: scenarios on that road
    // ask the lab through the helpers below.
    bool PackagedLab() const { return !m_labStore.empty(); }
    // The upload sessions the lab opened; on the package's server, those of
    // the orders handed to the service (each order's folder bears its session).
    std::vector<std::string> LabSessions() const;
    // The files the lab received in a session, by name; each must come once.
    std::map<std::string, std::string> LabReceived(const std::string& session) const;
    std::filesystem::path m_labStore;
    // The folders TakeTheDisk took, each beside its copy.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> m_taken;
    bool m_tookTheService = false;

    // ---- A stop as kill -9 leaves it ----
    // The requests the in-process lab server got of that method and path.
    size_t LabRequests(const char* method, const char* path) const;
    // The toolbar's cart, and the cart page once it lists its lines.
    bool OpenTheCart();
    // The stick choice answered with the first stick, once the sticks are
    // listed: true when w is that dialog.
    static bool AnswerFirstStick(QWidget* w);
    // The stick's preparing notice answered with Go on: true when w is it.
    static bool AnswerGoOnToTheStick(QWidget* w);
    // What stands on disk at this instant: the user's folder (basket,
    // paid-order record, products); with theService, also the upload
    // service's data folder and the program's temporary folder (the order
    // folder a hand-over moves its files from).
    void TakeTheDisk(bool theService = false);
    // The program ends, and the folders taken go back to what they held at
    // the instant, as if no shutdown code had run. With the service's
    // folders taken, the service is stopped dead as well and started again
    // on them.
    void StopDead();
    // The notice a start gives of an order that may be paid, pictured, read
    // and closed with OK; false when none showed.
    bool StartSaysAnOrderMayBePaid();
    // The sample lab server stopped (a request it holds is handled first)
    // and started again on its port, as the demo's next run starts it: on
    // its own store, where it keeps what it took and charged, or with lost
    // on an empty one, as a lab that no longer knows its orders.
    void RestartTheLab(bool lost = false);

    // Waits until the service has sent the order of session, then: the lab
    // holds that one order, every file of it once and byte for byte, and
    // its finalize; nothing of it failed.
    void ExpectTheServiceSentTheOrderOnce(const std::string& session) const;
};

// Runs the loop until done() or the time-out; false on time-out.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// The pages' questions are message boxes beside the window: clicks the
// button of a shown one that gives the answer (its text in asked, when
// given); false when none showed.
bool AnswerPageQuestion(int answer, std::string* asked = nullptr);

// The shown message box whose body is body, once one shows; null on time-out,
// with the bodies of the other boxes seen meanwhile in shown, when given.
fw::DlgMessageBox* WaitForMessageBox(const QString& body, int timeoutMs, std::vector<std::string>* shown = nullptr);

// A picture of a window beside the main one (a dialog, the slide show) in the build folder.
void WindowPicture(QWidget* window, const std::string& name);

} // namespace fwtest
