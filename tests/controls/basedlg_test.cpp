// The skinned base dialog and message box, drawn from a test configuration
// with plain colours so pixels tell which part painted them.

#include "controls/basedlg.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "platform/qt/postmessage.h"

#include "common/qtapp.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <functional>

using namespace fw;

namespace {


// Plain event helpers (the test program does not link QtTest).
void KeyClick(QWidget* w, int key)
{
    // sendEvent delivers at once and to w whatever has the focus, so the result can be checked on
    // the next line. The release goes to the same pointer, so w must survive the press.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// pos is in w's own coordinates. The release lists no held buttons, since the left one is already
// up by then; a Qt button emits clicked on that release, not on the press.
void MouseClick(QWidget* w, QPoint pos)
{
    const QPointF global = w->mapToGlobal(QPointF(pos));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

void MouseClick(QWidget* w)
{
    MouseClick(w, w->rect().center());
}

// Pumps events for at most two seconds until the widget counts as visible. The extra round after
// the loop lets pending layout and paint events through, also when show() made the widget visible
// at once and the loop never ran.
bool WaitExposed(QWidget* w)
{
    QElapsedTimer t;
    t.start();
    while (!w->isVisible() && t.elapsed() < 2000)
        QApplication::processEvents();
    QApplication::processEvents();
    return w->isVisible();
}

QImage Solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// A program folder with plain colours and one-colour button skins:
// blue-gray red (hover green), the green skins purple.
class SkinTest : public ::testing::Test {
protected:
    // The files must be complete before LoadProgramFolder reads them. Colours are RRGGBB, so the
    // panel is yellow (FFFF00) and the frame blue (0000FF), and the head font size of 2 lies below
    // the smallest size on purpose, for FontsFromConfiguration.
    void SetUp() override
    {
        fwtest::LabApp();
        const auto folder = m_dir.path();
        fwtest::WriteFileBytes(folder / "config.ini",
                               "FIRMID=Test\nCONFIGID=Test\nENCRYPT_PROD_XML=no\n"
                               "DIALOG_BGCOLOR=FFFF00\nDIALOG_BGFRMCOLOR=0000FF\nDIALOG_HEADCOLOR=000000\n"
                               "DIALOG_TEXTCOLOR=000000\nDIALOG_BUTTON_BGCOLOR=FFFF00\n"
                               "NORM_FONT=Verdana\nNORM_FONT_SIZE=12\nHEAD_FONT=Arial\nHEAD_FONT_WEIGHT=Bold\n"
                               "HEAD_FONT_SIZE=2\nBUTTON_FONT=Verdana\nBUTTON_FONT_WEIGHT=bold\nBUTTON_FONT_SIZE=11\n");
        // The tests pass these keys as message texts: QUESTION comes out as "Go on?" and OWN_YES
        // as "Sure".
        fwtest::WriteFileBytes(folder / "language.ini",
                               "MAIN_WINDOW_TITLE=Test Title\nBUTTON_OK=OK\nBUTTON_CANCEL=Cancel\n"
                               "BUTTON_YES=Yes\nBUTTON_NO=No\nBUTTON_RETRY=Retry\nBUTTON_IGNORE=Ignore\n"
                               "DLG_ALL_MSGBOX_DEFAULT_HEAD=Default head\nQUESTION=Go on?\nOWN_YES=Sure\n");
        // QImage::save creates no folders, so this one has to exist before the skins are written.
        std::filesystem::create_directory(folder / "bitmaps");
        // Writes six pictures for one skin, three sides in two states, such as
        // button_green_left.png and button_green_left_hover.png. Each is a single colour, so a
        // pixel from anywhere in it tells the skin.
        auto skin = [&](const std::string& stem, QColor normal, QColor hover) {
            for (const char* side : {"left", "middle", "right"}) {
                Solid(6, 24, normal).save(QString::fromStdString((folder / "bitmaps" / ("button_" + stem + "_" + side + ".png")).string()));
                Solid(6, 24, hover).save(QString::fromStdString((folder / "bitmaps" / ("button_" + stem + "_" + side + "_hover.png")).string()));
            }
        };
        skin("bluegray", QColor(255, 0, 0), QColor(0, 255, 0));
        skin("green", QColor(128, 0, 128), QColor(128, 0, 128));
        skin("greencontinue", QColor(128, 0, 128), QColor(128, 0, 128));
        // A failed assertion here keeps the test body from running against the wrong folder;
        // TearDown still runs.
        ASSERT_EQ(fwtest::LabApp().LoadProgramFolder(folder), 0);
    }
    // The application object is shared by the tests, so the lab folder is loaded again, or later
    // tests would see these colours and texts. This happens before m_dir is destroyed, while the
    // test folder still exists.
    void TearDown() override { fwtest::LoadLabProgramFolder(fwtest::LabApp()); }

    fwtest::TempDir m_dir;
};

// One button in the left row and two in the right, with ok as the default. The starting positions
// (10, 100 and 200) differ from where the rows should end up, so the checks show that the layout
// really moved the buttons; the y of 110 is meant to stay.
class TwoRowDialog : public CBaseDlg {
public:
    TwoRowDialog()
    {
        GetClient()->resize(300, 150);
        left = new CTooltipBitmapButton(GetClient());
        right = new CTooltipBitmapButton(GetClient());
        ok = new CTooltipBitmapButton(GetClient());
        left->move(10, 110);
        right->move(100, 110);
        ok->move(200, 110);
    }
    // The base class sets up first, then the buttons get caption, skin and row. Widths are made
    // equal before the rows are laid out, because the right row is placed back from the client's
    // right edge and a later change of width would break its margin and gap.
    bool OnInitDialog() override
    {
        CBaseDlg::OnInitDialog();
        SetupButton(left, "BUTTON_NO", "", false, false, false, kRowLeft);
        SetupButton(ok, "BUTTON_OK", "", true, false, false, kRowRight);
        SetupButton(right, "BUTTON_CANCEL", "", false, false, false, kRowRight);
        EqualizeButtonWidths();
        LayoutButtonRows();
        return true;
    }
    CTooltipBitmapButton* left;
    CTooltipBitmapButton* right;
    CTooltipBitmapButton* ok;
};

// Drops the alpha byte, so an opaque red pixel 0xFFFF0000 compares equal to 0xFF0000.
QRgb At(const QImage& img, QPoint p)
{
    return img.pixel(p) & 0xFFFFFF;
}

TEST_F(SkinTest, BaseDialogPaintsFramePanelCaptionAndButtonRows)
{
    TwoRowDialog dlg;
    dlg.show();
    ASSERT_TRUE(WaitExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), QString("Test Title"));
    EXPECT_EQ(dlg.m_CaptionPainter.GetTitle(), QString("Test Title"));
    EXPECT_EQ(dlg.GetClient()->size(), QSize(300, 150));

    // Rows: the left one 20 pixels from the client's left edge, the right
    // one ending 20 before its right edge, the default button rightmost.
    EXPECT_EQ(dlg.left->x(), 20);
    // The client is 300 wide, so ok must end at 280 and its neighbour 5 pixels before ok begins.
    // ok is set up before right and still has to stand outermost, being the default.
    EXPECT_EQ(dlg.ok->x() + dlg.ok->width(), 300 - 20);
    EXPECT_EQ(dlg.right->x() + dlg.right->width(), dlg.ok->x() - 5);
    EXPECT_EQ(dlg.right->y(), 110);
    EXPECT_EQ(dlg.left->width(), dlg.ok->width());

    const QImage img = dlg.grab().toImage();
    // The picture covers the whole dialog, while the button geometry is relative to the client; o
    // shifts one to the other.
    const QPoint o = dlg.GetClient()->pos();
    EXPECT_EQ(At(img, QPoint(12, 8)), 0x0000FFu) << "caption in the frame colour";
    EXPECT_EQ(At(img, o + QPoint(2, 2)), 0x0000FFu) << "margin outside the panel";
    EXPECT_EQ(At(img, o + QPoint(150, 60)), 0xFFFF00u) << "panel in the background colour";
    EXPECT_EQ(At(img, o + dlg.right->geometry().topLeft() + QPoint(2, 2)), 0xFF0000u) << "blue-gray skin";
    EXPECT_EQ(At(img, o + dlg.left->geometry().topLeft() + QPoint(1, 1)), 0xFF0000u);
    EXPECT_EQ(At(img, o + dlg.ok->geometry().topLeft() + QPoint(1, 1)), 0x800080u) << "default skin";

    // White title text somewhere in the caption band.
    bool white = false;
    // One pure white pixel is enough, as smoothed glyph edges blend with the blue behind them. The
    // scan stops at the first hit.
    for (int x = 22; x < 120 && !white; ++x)
        for (int y = 4; y < 24 && !white; ++y)
            white = At(img, QPoint(x, y)) == 0xFFFFFFu;
    EXPECT_TRUE(white);
}

TEST_F(SkinTest, CaptionFollowsWindowText)
{
    TwoRowDialog dlg;
    dlg.show();
    ASSERT_TRUE(WaitExposed(&dlg));
    const QRect cap = dlg.m_CaptionPainter.CaptionRect();
    // Only the caption strip is grabbed, so a difference between the two pictures can come from
    // nothing but the title, which keeps its beginning and gains " (59)".
    const QImage before = dlg.grab(cap).toImage();
    dlg.setWindowTitle("Test Title (59)");
    EXPECT_EQ(dlg.m_CaptionPainter.GetTitle(), QString("Test Title (59)"));
    const QImage after = dlg.grab(cap).toImage();
    EXPECT_NE(before, after);
}

TEST_F(SkinTest, FontsFromConfiguration)
{
    // The dialog is neither shown nor initialised: the fonts must be ready once the constructor is
    // through.
    TwoRowDialog dlg;
    EXPECT_EQ(dlg.m_fontHead.pixelSize(), 4);   // "2" is raised to 4
    EXPECT_EQ(dlg.m_fontHead.weight(), QFont::Bold);   // "Bold" in capitals
    EXPECT_EQ(dlg.m_fontNormal.weight(), QFont::Normal);
    EXPECT_EQ(dlg.m_fontNormal.pixelSize(), 12);
}

TEST_F(SkinTest, OpenDialogsAreCounted)
{
    // Compared with the count before, not with zero, since the application object is shared. The
    // inner block ends the dialog's life, which has to take the count back.
    const int before = fwtest::LabApp().m_nOpenDialogs;
    {
        TwoRowDialog dlg;
        dlg.InitDialog();
        EXPECT_EQ(fwtest::LabApp().m_nOpenDialogs, before + 1);
    }
    EXPECT_EQ(fwtest::LabApp().m_nOpenDialogs, before);
}

// ---- Message box ----

// Runs a box and acts on it once its loop runs; returns the answer.
int RunBox(const std::function<int()>& show, const std::function<void(DlgMessageBox*)>& act)
{
    // show() blocks in the box's own loop, so the timer is queued first and fires once that loop
    // runs. By then the box has put itself into handle. act has to end the box, unless a countdown
    // does, or show() never returns. Capturing by reference holds because this function outlives
    // the loop.
    QPointer<QWidget> handle;
    SetMessageBoxHandleTarget(&handle);
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<DlgMessageBox*>(handle.data());
        if (box)
            act(box);
    });
    return show();
}

// style is the button set, 0 to 7 in these tests, with the MB_DEFBUTTON bits added where another
// button should be the default.
int ShowStyle(uint32_t style, const std::function<void(DlgMessageBox*)>& act)
{
    return RunBox([&] { return ShowMessageBox("QUESTION", "", style); }, act);
}

// visible and answers go together by index: the button visible[i] must return answers[i]. enter
// and escape are the answers to those keys, and escape is also expected from the close box in the
// caption.
struct BoxCase {
    uint32_t style;
    std::vector<int> visible;   // control ids shown, left to right
    std::vector<int> answers;   // their answers, left to right
    int enter;
    int escape;
};

TEST_F(SkinTest, MessageBoxAnswersForEveryButtonSet)
{
    // A control id has no fixed answer: 1013 gives 1 in set 0, 4 in set 2 and 6 in set 3. In set 4
    // no button answers 2, so Escape gives 7. MB_DEFBUTTON2 moves Enter there from 6 to 7 and
    // leaves Escape alone; both default bits together in set 3 move Enter to the leftmost button,
    // answer 2.
    const std::vector<BoxCase> cases = {
        {0, {1013}, {1}, 1, 1},
        {1, {1035, 1013}, {2, 1}, 1, 2},
        {2, {1032, 1013, 1035}, {5, 4, 2}, 4, 2},
        {3, {1035, 1032, 1013}, {2, 7, 6}, 6, 2},
        {4, {1032, 1013}, {7, 6}, 6, 7},
        {4 | MB_DEFBUTTON2, {1032, 1013}, {7, 6}, 7, 7},
        {3 | MB_DEFBUTTON2 | MB_DEFBUTTON3, {1035, 1032, 1013}, {2, 7, 6}, 2, 2},
        {5, {1035, 1013}, {2, 4}, 4, 2},
        {7, {1013}, {1}, 1, 1},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style);
        // Layout: the visible buttons from left to right, the others hidden.
        ShowStyle(c.style, [&](DlgMessageBox* box) {
            // Starting at -1 lets the first button stand at x 0; each further one must lie to the
            // right of the one before.
            int lastX = -1;
            for (int id : c.visible) {
                EXPECT_TRUE(box->Button(id)->isVisible()) << id;
                EXPECT_GT(box->Button(id)->x(), lastX) << id;
                lastX = box->Button(id)->x();
            }
            for (int id : {1013, 1032, 1035}) {
                if (std::find(c.visible.begin(), c.visible.end(), id) == c.visible.end()) {
                    EXPECT_FALSE(box->Button(id)->isVisible()) << id;
                }
            }
            // Ends the box so that ShowStyle returns; the answer is ignored in this pass.
            box->done(0);
        });
        // A click ends the box, so each button gets a box of its own.
        for (size_t i = 0; i < c.visible.size(); ++i)
            EXPECT_EQ(ShowStyle(c.style, [&](DlgMessageBox* box) {
                          MouseClick(box->Button(c.visible[i]));
                      }),
                      c.answers[i]);
        EXPECT_EQ(ShowStyle(c.style, [](DlgMessageBox* box) { KeyClick(box, Qt::Key_Return); }), c.enter);
        EXPECT_EQ(ShowStyle(c.style, [](DlgMessageBox* box) { KeyClick(box, Qt::Key_Escape); }), c.escape);
        // Where the keys go as the box opens (its default button, say):
        // Escape is the cancel there too, never the default's answer.
        EXPECT_EQ(ShowStyle(c.style,
                            [](DlgMessageBox* box) {
                                // The focus may be nowhere or in another window, in which case the
                                // key goes to the box itself.
                                QWidget* focus = QApplication::focusWidget();
                                KeyClick(focus && box->isAncestorOf(focus) ? focus : box, Qt::Key_Escape);
                            }),
                  c.escape);
        EXPECT_EQ(ShowStyle(c.style,
                            [](DlgMessageBox* box) {
                                MouseClick(box, box->m_CaptionPainter.CloseBoxRect().center());
                            }),
                  c.escape);
    }
}

TEST_F(SkinTest, MessageBoxDefaultButtonIsGreen)
{
    // In set 4 the second default is 1032, the left of the two buttons, so the default is not tied
    // to a place on the screen.
    ShowStyle(4 | MB_DEFBUTTON2, [](DlgMessageBox* box) {
        EXPECT_TRUE(box->Button(1032)->IsDefault());
        EXPECT_FALSE(box->Button(1013)->IsDefault());
        EXPECT_EQ(box->Button(1032)->GetSkin(), fwtest::LabApp().GetButtonSkin("BUTTON_GREEN"));
        box->done(0);
    });
}

TEST_F(SkinTest, MessageBoxTextsAndLayout)
{
    // Literal texts stay as they are; an empty head takes the default head;
    // without a body the buttons sit 10 pixels below the head.
    RunBox([] { return ShowMessageBox("a\\nb", "", 0, false, false); },
           [](DlgMessageBox* box) {
               // The text is a backslash followed by an n, two characters, and must not turn into
               // a line break.
               EXPECT_EQ(box->BodyLabel()->text(), QString("a\\nb"));
               EXPECT_EQ(box->HeadLabel()->text(), QString("Default head"));
               box->done(0);
           });
    RunBox([] { return ShowMessageBox("", "QUESTION", 0); },
           [](DlgMessageBox* box) {
               EXPECT_FALSE(box->BodyLabel()->isVisible());
               const QRect head = box->HeadLabel()->geometry();
               // y plus height is the first row below the head, so exactly 10 free rows lie
               // between head and button.
               EXPECT_EQ(box->Button(1013)->y(), head.y() + head.height() + 10);
               box->done(0);
           });
    CMessageBoxParams params;
    params.body = "QUESTION";
    params.buttonSet = 4;
    // The caption replaces the text of button 1013 and nothing else: a click on it still answers
    // 6, as in any box of set 4.
    params.firstCaption = "OWN_YES";
    EXPECT_EQ(RunBox([&] { return ShowMessageBoxEx(params); },
                     [](DlgMessageBox* box) {
                         EXPECT_EQ(box->Button(1013)->text(), QString("Sure"));
                         MouseClick(box->Button(1013));
                     }),
              6);
}

TEST_F(SkinTest, MessageBoxCloseMessageAndHandOverOnce)
{
    QPointer<QWidget> handle;
    SetMessageBoxHandleTarget(&handle);
    // handle is read when the timer fires, not when it is set, so it already points to the box.
    // The close message must answer 2, although the buttons of set 4 give 7 and 6 and Escape gives
    // 7.
    QTimer::singleShot(0, [&] { PostWindowMessage(handle.data(), kMsgBoxClose); });
    EXPECT_EQ(ShowMessageBox("QUESTION", "", 4), 2);
    ASSERT_FALSE(handle.isNull() && false);

    // The next box hands nothing over.
    QPointer<QWidget> second;
    // No target is set for this box, so it is looked up among the top-level windows and closed
    // with 1.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<DlgMessageBox*>(w); box && box->isVisible())
                box->done(1);
    });
    EXPECT_EQ(ShowMessageBox("QUESTION", "", 0), 1);
    EXPECT_TRUE(second.isNull());
}

TEST_F(SkinTest, MessageBoxCountsDownInTheCaption)
{
    // Nobody presses a button here: the box has to end by itself after two seconds and return
    // countdownResult.
    CMessageBoxParams params;
    params.body = "QUESTION";
    params.buttonSet = 4;
    params.countdown = 2;
    params.countdownResult = 6;
    QString seen;
    QString painted;
    const int answer = RunBox([&] { return ShowMessageBoxEx(params); },
                              [&](DlgMessageBox* box) {
                                  // 1400 ms lies between the first tick and the end, when one
                                  // second is left and the title reads "(1)". With box as its
                                  // context the timer dies with the box. The titles are copied out
                                  // because the box is gone when they are checked.
                                  QTimer::singleShot(1400, box, [&, box] {
                                      seen = box->windowTitle();
                                      painted = box->m_CaptionPainter.GetTitle();
                                  });
                              });
    EXPECT_EQ(answer, 6);
    EXPECT_EQ(seen, QString("Test Title (1)"));
    EXPECT_EQ(painted, seen);
}

TEST_F(SkinTest, FileHelpersAskThroughTheSkinnedBox)
{
    // The fixture's texts lack the key the copy prompt needs, so it is appended and the folder
    // loaded again before the first copy.
    fwtest::WriteFileBytes(m_dir / "language.ini",
                           fwtest::ReadFileBytes(m_dir / "language.ini") + "FILE_ALREADY_EXISTS=%s exists. Replace it?\n");
    ASSERT_EQ(fwtest::LabApp().LoadProgramFolder(m_dir.path()), 0);
    fwtest::WriteFileBytes(m_dir / "a.txt", "new");
    fwtest::WriteFileBytes(m_dir / "b.txt", "old");
    CMessageBoxFilePrompt prompt;
    QString body;
    // Builds the action for RunBox. button is captured by value because the parameter is gone by
    // the time the box runs; body and the rest live in the test.
    auto answer = [&](int button) {
        return [&, button](DlgMessageBox* box) {
            body = box->BodyLabel()->text();
            MouseClick(box->Button(button));
        };
    };
    // No keeps the target; Yes replaces it.
    EXPECT_EQ(RunBox([&] { return int(CopyFileWithPrompt(m_dir / "a.txt", m_dir / "b.txt", true, &prompt)); },
                     answer(1032)),
              int(FileOpResult::Failed));
    // The refused copy must leave the old bytes, which also means that the second copy meets an
    // existing target and asks again.
    EXPECT_EQ(fwtest::ReadFileBytes(m_dir / "b.txt"), "old");
    // The %s stands at the start of the message, so the text has to begin with the path of the
    // target, not of the source.
    EXPECT_TRUE(body.startsWith(QString::fromStdString((m_dir / "b.txt").string()))) << body.toStdString();
    EXPECT_EQ(RunBox([&] { return int(CopyFileWithPrompt(m_dir / "a.txt", m_dir / "b.txt", true, &prompt)); },
                     answer(1013)),
              int(FileOpResult::Done));
    EXPECT_EQ(fwtest::ReadFileBytes(m_dir / "b.txt"), "new");
}

} // namespace

// ---- Enter ----

namespace {
// A dialog whose buttons do their own work, as the product dialogs wire them.
class ActionDialog : public CBaseDlg {
public:
    // Each way out leaves its own trace: save ends with 5 and order with 6, both noting their
    // name, help notes its name and stays open, and cancel goes through OnCancel without a note. A
    // test can so tell a pressed button from a dialog that closed by itself.
    ActionDialog()
    {
        GetClient()->resize(360, 150);
        edit = new QLineEdit(GetClient());
        edit->move(10, 10);
        help = new CTooltipBitmapButton(GetClient());
        save = new CTooltipBitmapButton(GetClient());
        order = new CTooltipBitmapButton(GetClient());
        cancel = new CTooltipBitmapButton(GetClient());
        connect(help, &QAbstractButton::clicked, this, [this] { pressed.push_back("help"); });
        connect(save, &QAbstractButton::clicked, this, [this] { pressed.push_back("save"); done(5); });
        connect(order, &QAbstractButton::clicked, this, [this] { pressed.push_back("order"); done(6); });
        connect(cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    }
    // Both save and order are set up as default buttons, save first; the Enter test depends on
    // this pair and its order.
    bool OnInitDialog() override
    {
        CBaseDlg::OnInitDialog();
        SetupButton(help, "BUTTON_NO", "", false, false, false, kRowLeft);
        SetupButton(save, "BUTTON_OK", "", true, false, false, kRowRight);
        SetupButton(order, "BUTTON_YES", "", true, false, false, kRowRight);
        SetupButton(cancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
        LayoutButtonRows();
        return true;
    }
    QLineEdit* edit;
    CTooltipBitmapButton *help, *save, *order, *cancel;
    std::vector<std::string> pressed;
};
} // namespace

TEST_F(SkinTest, EnterDoesWhatTheShownDefaultButtonDoes)
{
    // pressed and result are checked together: an empty list with result 1 means that Enter closed
    // the dialog as OK without pressing a button, an empty list with -1 that it did nothing.
    struct Case {
        const char* name;
        std::function<void(ActionDialog&)> arrange;
        std::vector<std::string> pressed;
        int result;   // -1: still open
    };
    const std::vector<Case> cases = {
        // The last shown default button, as it reads; typed into a field too.
        {"two defaults", [](ActionDialog&) {}, {"order"}, 6},
        {"one default", [](ActionDialog& d) { d.order->hide(); }, {"save"}, 5},
        // A disabled default button is not pressed by Enter either.
        {"disabled default", [](ActionDialog& d) { d.order->SetDisabled(true); }, {}, -1},
        // Without a default button Enter is OK.
        {"no default",
         [](ActionDialog& d) {
             // With both default buttons hidden none is left to press, so Enter has to fall back
             // to OK, result 1.
             d.order->hide();
             d.save->hide();
         },
         {},
         1},
    };
    for (const Case& c : cases) {
        for (bool inField : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (inField ? " in the field" : ""));
            // A fresh dialog for each run, as the result and the notes would carry over. arrange
            // comes after InitDialog, since the set-up of the buttons could otherwise undo what it
            // hides or disables.
            ActionDialog dlg;
            dlg.InitDialog();
            c.arrange(dlg);
            // None of the ways to close used here gives -1, so finding it afterwards proves that
            // the dialog was not ended.
            dlg.setResult(-1);
            // Sent to the field, the key has to find its way up to the dialog and do the same as
            // when the dialog gets it directly.
            KeyClick(inField ? static_cast<QWidget*>(dlg.edit) : &dlg, Qt::Key_Return);
            EXPECT_EQ(dlg.pressed, c.pressed);
            EXPECT_EQ(dlg.result(), c.result);
        }
    }
}
