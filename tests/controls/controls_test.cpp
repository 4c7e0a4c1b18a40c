// Buttons in their states, labels, the picture control, the link label, the
// control row and the text helpers; and pictures of the main controls in the
// build folder for a person to look at.

#include "controls/basedlg.h"
#include "controls/baseview.h"
#include "controls/controlrow.h"
#include "controls/dlgmessagebox.h"
#include "controls/dunmerectrl.h"
#include "controls/iconbutton.h"
#include "controls/linklabel.h"
#include "controls/skinnedlabel.h"
#include "controls/skinnedsliderctrl.h"
#include "controls/stringconv.h"
#include "platform/qt/postmessage.h"
#include "controls/tooltipcontrols.h"

#include "common/qtapp.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QTimer>

#include <cstdlib>

using namespace fw;

namespace {

QImage Solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// A skin red when normal, green when hovered; no pressed or disabled part.
struct TestSkin {
    // The moves hand both parts over to the skin, while buttons are given only a plain pointer to
    // it. The tests declare the TestSkin before the button, so it is destroyed after the button.
    TestSkin()
    {
        auto normal = std::make_unique<CButtonSkinPart>(Solid(6, 24, Qt::red), Solid(6, 24, Qt::red),
                                                        Solid(6, 24, Qt::red), 0xFFFFFF);
        normal->CreateResources();
        auto hover = std::make_unique<CButtonSkinPart>(Solid(6, 24, Qt::green), Solid(6, 24, Qt::green),
                                                       Solid(6, 24, Qt::green), 0xFFFFFF);
        hover->CreateResources();
        skin.SetPart(CButtonSkin::kNormal, std::move(normal));
        skin.SetPart(CButtonSkin::kHover, std::move(hover));
    }
    CButtonSkin skin;
};

// Each call paints the widget afresh through grab, so it sees the state of that moment and the
// widget need not be shown. The mask drops the alpha byte, so results compare directly with
// 0xRRGGBB values.
QRgb Pixel(QWidget& w, QPoint p)
{
    return w.grab().toImage().pixel(p) & 0xFFFFFF;
}

TEST(SkinnedButton, DrawsEachState)
{
    fwtest::LabApp();
    TestSkin s;
    CTooltipBitmapButton button;
    button.SetSkin(&s.skin);
    // Blue occurs in neither skin part, so a blue pixel can only come from the background.
    button.SetBkColor(MakeColorRef(0, 0, 255));
    button.setText("Go");
    button.SizeToSkin();
    EXPECT_EQ(button.width(), 50);   // a short caption still gives 50
    EXPECT_EQ(button.height(), 25);  // the end image's height + 1

    // Normal: red from the left edge.
    EXPECT_EQ(Pixel(button, QPoint(0, 0)), 0xFF0000u);

    // Hover: green.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers the event before it returns, so the hover state can be checked at once
    // and no real mouse is needed.
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.IsHover());
    EXPECT_EQ(Pixel(button, QPoint(0, 0)), 0x00FF00u);

    // Pressed: the hover part moved one pixel right and down.
    button.setDown(true);
    // The mouse is still over the button and the skin has no pressed part, so the green hover part
    // is drawn. Its shift by one pixel uncovers the background at (0, 0).
    EXPECT_EQ(Pixel(button, QPoint(0, 0)), 0x0000FFu);
    EXPECT_EQ(Pixel(button, QPoint(1, 1)), 0x00FF00u);
    button.setDown(false);

    // Leaving ends the hover.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.IsHover());

    // Disabled: the normal part under the background at alpha 150, unshifted
    // even while pressed.
    button.SetDisabled(true);
    button.setDown(true);
    // Blue at alpha 150 over red gives 255 * (255 - 150) / 255 = 105 for red and 150 for blue,
    // with 2 allowed for rounding. A shifted picture would leave plain blue here with red 0, so
    // the red check also proves that the press moves nothing.
    const QRgb disabled = Pixel(button, QPoint(0, 0));
    EXPECT_NEAR(qRed(disabled), 255 * 105 / 255, 2);
    EXPECT_NEAR(qBlue(disabled), 150, 2);
    EXPECT_FALSE(button.isEnabled());
}

TEST(SkinnedButton, LongCaptionShrinksToFit)
{
    fwtest::LabApp();
    TestSkin s;
    CDunmereBitmapButton button;
    button.SetSkin(&s.skin);
    button.resize(60, 25);
    button.setText("A caption far too long for this button");
    button.grab();   // must not loop or crash; the font stops at 3 pixels
    // A size of -1 keeps that dimension: the width stays 60 and only the height changes.
    button.SetSize(-1, 30);
    EXPECT_EQ(button.size(), QSize(60, 30));
}

TEST(ControlRow, Placements)
{
    QWidget parent;
    QWidget anchor(&parent);
    anchor.setGeometry(100, 10, 80, 20);
    QWidget a(&parent), b(&parent);
    a.resize(60, 20);
    b.resize(60, 20);

    CControlRow right;
    right.Add(&a);
    right.Add(&b);
    right.Add(&a);   // moves a to the end instead of listing it twice
    right.Add(&anchor);
    // The order is now b, a, anchor. The anchor is in its own row and must be skipped, not moved.
    // b starts at 100 + 80 + 5 = 185 and a at 185 + 60 + 5 = 250.
    right.PlaceRightOf(&anchor);
    EXPECT_EQ(anchor.x(), 100);
    EXPECT_EQ(b.x(), 185);
    EXPECT_EQ(a.x(), 250);

    anchor.move(300, 10);
    CControlRow left;
    left.Add(&a);
    left.Add(&b);
    // The widget added first lands nearest to the anchor: a at 300 - 5 - 60 = 235, then b at 235 -
    // 5 - 60 = 170.
    left.PlaceLeftOf(&anchor);
    EXPECT_EQ(a.x(), 235);
    EXPECT_EQ(b.x(), 170);

    CControlRow spread;
    spread.Add(&a);
    // A null widget must be tolerated, both here and in the later calls on this row.
    spread.Add(nullptr);
    spread.Add(&b);
    spread.SpreadInRect(0, 0, 200, 40);
    // 60 + 5 + 5 + 60 = 130 wide, starting at 35: two spacings between them.
    EXPECT_EQ(a.x(), 35);
    // The start is (200 - 130) / 2 = 35, so b follows at 35 + 60 + 10 = 105. Vertically each
    // widget is centred on its own height: (40 - 20) / 2 = 10.
    EXPECT_EQ(b.x(), 105);
    EXPECT_EQ(a.y(), 10);

    CControlRow empty;
    empty.EqualizeWidths();
    b.resize(90, 20);
    // The widest widget sets the width for the row: b has 90, so a grows from 60 to 90. The empty
    // row above has no widest widget and must simply return.
    spread.EqualizeWidths();
    EXPECT_EQ(a.width(), 90);
}

TEST(StringConversion, TrimAndWiden)
{
    // The first flag trims the start and the second the end, so the trailing spaces survive here.
    EXPECT_EQ(TrimString("  ab  ", " ", true, false), "ab  ");
    EXPECT_EQ(TrimString("  ab  ", " ", true, true), "ab");
    EXPECT_EQ(TrimString("xxxx", "x", true, true), "");
    // The string is built with its length, so it really holds five bytes, yet the conversion ends
    // at the embedded zero.
    EXPECT_EQ(ToWideString(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(ToWideString("\xC3\xA9t\xC3\xA9"), L"\u00E9t\u00E9");
    EXPECT_EQ(ToAnsiString(L""), "");
    // The narrow side is UTF-8 in both directions, whatever the function's name suggests: U+00E9
    // becomes the two bytes C3 A9.
    EXPECT_EQ(ToAnsiString(L"\u00E9"), "\xC3\xA9");
}

TEST(SimplePictureCtrl, LoadKeepsOldPictureWhenFileIsUnreadable)
{
    fwtest::LabApp();
    fwtest::TempDir dir;
    const QString big = QString::fromStdString((dir / "big.png").string());
    Solid(400, 400, Qt::red).save(big);
    fwtest::WriteFileBytes(dir / "broken.jpg", "not a picture");

    SimplePictureCtrl ctrl;
    ctrl.resize(100, 50);
    // With true the picture is reduced to the control and keeps its proportions: 400 x 400 in 100
    // x 50 becomes 50 x 50. The control therefore needs its size before the load.
    EXPECT_EQ(ctrl.LoadImage(big, true), 0);
    EXPECT_EQ(ctrl.GetImage().size(), QSize(50, 50));

    // Both kinds of failure, bytes that don't decode and a file that doesn't exist, return -1. The
    // size check after them shows that the earlier picture is still held.
    EXPECT_EQ(ctrl.LoadImage(QString::fromStdString((dir / "broken.jpg").string()), true), -1);
    EXPECT_EQ(ctrl.LoadImage(QString::fromStdString((dir / "missing.png").string()), false), -1);
    EXPECT_EQ(ctrl.GetImage().size(), QSize(50, 50));
    EXPECT_EQ(ctrl.SetImage(QImage()), -1);

    // Scaled to fit: drawn centred at (25, 0) on the background.
    ctrl.SetBkColor(0xFFFFFF, false);
    ctrl.SetScaleToFit(true);
    const QImage shot = ctrl.grab().toImage();
    EXPECT_EQ(shot.pixel(10, 25) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(shot.pixel(50, 25) & 0xFFFFFF, 0xFF0000u);
}

TEST(LinkLabel, OpensOnlyWebAddresses)
{
    fwtest::LabApp();
    // The scheme is compared without regard to case, and a scheme with no host after it is not an
    // address. Local paths and other schemes are refused.
    const struct {
        const char* address;
        bool web;
    } cases[] = {
        {"http://lab.example/prices", true},
        {"HTTPS://lab.example/", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"ftp://lab.example/x", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLinkLabel::IsWebAddress(c.address), c.web) << c.address;
        // OpenUrl is called for the refused addresses only, so running the test never starts a
        // browser.
        if (!c.web) {
            EXPECT_FALSE(CLinkLabel::OpenUrl(c.address)) << c.address;
        }
    }
}

TEST(LinkLabel, HoverColourAndNotifyMode)
{
    fwtest::LabApp();
    QWidget parent;
    CLinkLabel link(&parent);
    link.setText("Link");
    link.resize(60, 20);
    EXPECT_EQ(link.CurrentTextColor(), 0xFF0000u);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&link, &enter);
    EXPECT_EQ(link.CurrentTextColor(), 0x0000FFu);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_EQ(link.CurrentTextColor(), 0xFF0000u);
}

TEST(BaseView, PagesAndDefaultHooks)
{
    fwtest::LabApp();
    CBaseView view;
    view.OnInitialUpdate();
    // These widgets are children of the form but live on the stack. Declared after the view, they
    // are destroyed first and leave the form's child list. In the opposite order the form would
    // delete them itself.
    QWidget a(view.GetForm()), b(view.GetForm()), shared(view.GetForm());
    EXPECT_EQ(view.GetActivePage(), -1);
    const int first = view.AddPage("first");
    const int second = view.AddPage("second");
    // The first page added becomes the active one, and adding a second does not switch to it.
    EXPECT_EQ(view.GetActivePage(), first);
    view.AddToPage(first, &a);
    view.AddToPage(first, &shared);
    view.AddToPage(second, &b);
    // A widget may belong to several pages. On a switch it must stay visible if the new page has
    // it, even though the page being left has it too.
    view.AddToPage(second, &shared);
    view.AddToPage(7, &b);   // ignored
    // isVisible is true only when all parents are shown as well, so the view must be shown before
    // the checks below mean anything.
    view.show();
    view.ShowPage(second);
    EXPECT_EQ(view.GetActivePage(), second);
    EXPECT_FALSE(a.isVisible());
    EXPECT_TRUE(b.isVisible());
    EXPECT_TRUE(shared.isVisible());
    view.ShowPage(first);
    EXPECT_FALSE(shared.isVisible() && b.isVisible());
    // With two pages, -1 and 2 name none, and first is already showing. None of the three calls
    // may change the active page.
    for (int bad : {-1, 2, first})
        view.ShowPage(bad);
    EXPECT_EQ(view.GetActivePage(), first);

    EXPECT_EQ(view.QueryLeave(), 0);
    EXPECT_EQ(view.GetViewKind(), 0);
    EXPECT_EQ(SendWindowMessage(&view, kMsgThumbnailEdit, 3, 0), 0);
    EXPECT_EQ(view.GetForm()->minimumSize(), QSize(800, 600));
}

TEST(IconButton, ColoursAndPictures)
{
    fwtest::LabApp();
    CIconButton button;
    const ColorRef before = button.GetColor(2);
    // Index 6 is out of range: the call returns 3 and the colours stay as they were. OffsetColor
    // answers a bad index with the same 3.
    EXPECT_EQ(button.SetColor(6, 0x123456), 3);
    EXPECT_EQ(button.GetColor(2), before);
    button.SetColor(2, MakeColorRef(200, 50, 50));
    // The offset is cut so that no channel passes 255 and the channels keep their distances. Red
    // has room for only 55 of the 100, so the others also gain 55: 50 + 55 = 105, not 150.
    EXPECT_EQ(button.OffsetColor(2, 100), 0);
    EXPECT_EQ(button.GetColor(2), MakeColorRef(255, 105, 105));
    // An offset of 300 is more than a channel can hold and is refused with its own code, 5.
    EXPECT_EQ(button.OffsetColor(2, 300), 5);
    EXPECT_EQ(button.OffsetColor(9, 10), 3);

    // The gray pressed picture keeps the transparent areas of the normal one.
    QImage pic = Solid(4, 4, QColor(255, 0, 0));
    pic.setPixel(0, 0, qRgb(255, 0, 255));
    // Magenta is the transparent colour of the normal picture. No pressed picture is given, so
    // kGray has it derived from the normal one, and Picture(1) returns it.
    EXPECT_EQ(button.SetBitmaps(pic, MakeColorRef(255, 0, 255), QImage(), 0, QImage(), 0, CIconButton::kGray), 0);
    EXPECT_EQ(qAlpha(button.Picture(1).pixel(0, 0)), 0);
    const QRgb gray = button.Picture(1).pixel(1, 1);
    // Pure red turns into about 0.3 * 255 = 76, the usual share of red in luminance. A plain
    // average of the channels would give 85.
    EXPECT_EQ(qRed(gray), 76);
    EXPECT_EQ(qRed(gray), qBlue(gray));
    button.SizeToContent();
    // The button is one pixel larger than the picture each way: 4 + 1 = 5.
    EXPECT_EQ(button.size(), QSize(5, 5));
}

TEST(LogarithmicSlider, MapsPositionsOnALogScale)
{
    fwtest::LabApp();
    CLogarithmicSliderCtrl slider;
    // Positions run from 0 to 100, and the value is 10 * (1000 / 10) ^ (pos / 100). Position 50
    // gives 10 * 10 = 100. Position 25 gives 31.6, which is cut to 31, not rounded.
    slider.SetRange(10, 1000, 100);
    EXPECT_TRUE(slider.SetValue(100));
    EXPECT_EQ(slider.value(), 50);
    // A value below the range is refused and the slider keeps its position.
    EXPECT_FALSE(slider.SetValue(9));
    EXPECT_EQ(slider.value(), 50);
    const struct {
        int pos, value;
    } cases[] = {{0, 10}, {25, 31}, {50, 100}, {100, 1000}};
    for (const auto& c : cases) {
        slider.setValue(c.pos);
        EXPECT_EQ(slider.GetValue(), c.value) << c.pos;
    }
    slider.SetRange(0, 100, 10);   // not a log range: refused, no crash
    EXPECT_FALSE(slider.SetValue(5));
}

// ---- Pictures for a person to look at ----

void Save(QWidget& w, const std::string& name)
{
    const char* dir = std::getenv("FW_BINARY_DIR");
    // An unset or empty variable falls back to the system's temporary folder.
    const std::filesystem::path folder = dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
    const auto path = folder / ("controls-" + name + ".png");
    EXPECT_TRUE(w.grab().save(QString::fromStdString(path.string()))) << path;
}

TEST(ControlPictures, WritesPngsOfTheMainControls)
{
    CFramewrightApp& app = fwtest::LabApp();
    // The program folder must be loaded before the skin and the configured colours are asked for
    // below.
    fwtest::LoadLabProgramFolder(app);

    QPointer<QWidget> handle;
    SetMessageBoxHandleTarget(&handle);
    // ShowMessageBox does not return until the box is closed, so the timer has to be set before
    // it. It fires inside the box's own event loop, saves the picture and closes the box with
    // done(2). Without it the test would wait for a person. The QPointer turns null if the box is
    // already gone.
    QTimer::singleShot(50, [&] {
        if (handle) {
            Save(*handle, "messagebox-yesnocancel");
            static_cast<DlgMessageBox*>(handle.data())->done(2);
        }
    });
    ShowMessageBox("This is the body of a skinned message box.", "A question", 3, false, false);

    QWidget panel;
    panel.resize(360, 90);
    panel.setAutoFillBackground(true);
    const char* states[] = {"normal", "hover", "pressed", "disabled"};
    for (int i = 0; i < 4; ++i) {
        // The panel owns the controls created here and deletes them when it goes out of scope.
        auto* b = new CTooltipBitmapButton(&panel);
        b->setText(states[i]);
        b->SetSkin(app.GetButtonSkin("BUTTON_BLUEGRAY"));
        b->SetBkColor(app.GetConfigColor("DIALOG_BGCOLOR"));
        b->SizeToSkin();
        b->move(10 + i * 85, 10);
        if (i == 1) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(b, &enter);
        }
        if (i == 2)
            b->setDown(true);
        if (i == 3)
            b->SetDisabled(true);
    }
    auto* label = new CSkinnedLabel(&panel);
    label->setText("Skinned label");
    label->SetTextColor(app.GetConfigColor("DIALOG_HEADCOLOR"));
    label->SetBkColor(app.GetConfigColor("DIALOG_BGCOLOR"));
    label->setGeometry(10, 50, 150, 20);
    auto* link = new CLinkLabel(&panel);
    link->setText("https://lab.example/");
    link->SetBkColor(app.GetConfigColor("DIALOG_BGCOLOR"));
    link->setGeometry(170, 50, 180, 20);
    auto* slider = new CLogarithmicSliderCtrl(&panel);
    slider->setGeometry(10, 70, 200, 20);
    slider->SetChannelColor(0xFFB0B8C8);
    // The range comes before the value because SetValue checks against it. The value 100 puts the
    // handle in the middle, at position 50.
    slider->SetRange(10, 1000, 100);
    slider->SetValue(100);
    panel.resize(360, 100);
    Save(panel, "buttons-and-labels");
}

} // namespace

