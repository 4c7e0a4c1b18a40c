#include "photos/photodialogquestions.h"
#include "photos/photodialogs.h"
#include "photos/imageview.h"

#include "common/qtapp.h"
#include "common/qtinput.h"
#include "common/readonlyfolder.h"
#include "common/tempdir.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/dunmerectrl.h"
#include "controls/skinnedlabel.h"
#include "core/imagefile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace fw;
namespace fs = std::filesystem;

namespace {

using fwtest::WhenOpen;

// The next message box is answered with OK; its body text is kept.
struct BoxWatch {
    // Body and count are held by shared pointers, so the queued callback can still write to them
    // if it runs after the watch is gone.
    std::shared_ptr<QString> body = std::make_shared<QString>();
    std::shared_ptr<int> count = std::make_shared<int>(0);
    BoxWatch()
    {
        // Local copies let the lambda capture the pointers themselves and not this. The watch has
        // to be made before the click that opens the box.
        auto b = body;
        auto c = count;
        WhenOpen<DlgMessageBox>([b, c](DlgMessageBox* box) {
            *b = box->m_strBody;
            ++*c;
            box->accept();
        });
    }
};

// Pictures are written only when FW_BINARY_DIR is set; without it the call does nothing, and no
// test depends on the file.
void SaveShot(QWidget& w, const char* name)
{
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        w.grab().save(QString::fromStdString((fs::path(build) / name).string()));
}

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Selecting everything first makes the first key replace the old text. An empty text sends no key
// at all, so the old text stays; a caller who wants an empty field has to clear it.
void Type(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Red runs evenly from the first value at the left edge to the second at the right: with 80 to 160
// and width 1000, x = 0 gives 80 and x = 999 gives 160. Both ends must lie in 0 to 255. The max
// keeps a picture one pixel wide from dividing by zero.
QImage Gradient(int w, int h, int from, int to)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = from + (to - from) * x / std::max(1, w - 1);
            image.setPixel(x, y, qRgba(v, v / 2, 255 - v, 255));
        }
    return image;
}

} // namespace

TEST(JpegQualityDialog, StartValueSliderFieldAndRange)
{
    fwtest::LabApp();
    // 5 and 150 lie outside 10 to 100 and are shown as 90; 10 and 100 are the ends of the range
    // and stay as they are.
    for (auto [preset, shown] : {std::pair {5, 90}, {150, 90}, {55, 55}, {10, 10}, {100, 100}}) {
        DlgAksJPEGQ dlg;
        dlg.m_nQuality = preset;
        dlg.InitDialog();
        EXPECT_EQ(dlg.QualityEdit()->text(), QString::number(shown)) << preset;
        EXPECT_EQ(dlg.Slider()->value(), shown) << preset;
    }

    DlgAksJPEGQ dlg;
    dlg.m_nQuality = 60;
    dlg.show();
    SaveShot(dlg, "photo-dialog-jpegquality.png");
    // The slider shows in the field; a field value in range moves the slider.
    dlg.Slider()->setValue(40);
    EXPECT_EQ(dlg.QualityEdit()->text(), "40");
    Type(dlg.QualityEdit(), "75");
    EXPECT_EQ(dlg.Slider()->value(), 75);
    // 9 is out of range: the slider stays, OK tells and starts again at 90.
    Type(dlg.QualityEdit(), "9");
    EXPECT_EQ(dlg.Slider()->value(), 75);
    // Set up before the click, since the box has to be answered while the click is still being
    // handled.
    BoxWatch box;
    fwtest::Click(dlg.OkButton());
    EXPECT_EQ(*box.count, 1);
    EXPECT_EQ(*box.body, AppText("DIALOG_ASK_JPEGQ_RANGE"));
    EXPECT_TRUE(dlg.isVisible());
    // A result of 0 together with a visible dialog means the refused OK did not end it.
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(dlg.QualityEdit()->text(), "90");
    EXPECT_EQ(dlg.Slider()->value(), 90);

    Type(dlg.QualityEdit(), "100");
    dlg.DontAskCheck()->setChecked(true);
    fwtest::Click(dlg.OkButton());
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_EQ(dlg.m_nQuality, 100);
    EXPECT_TRUE(dlg.m_bDontAsk);
}

TEST(JpegQualityDialog, TheHookStoresTheAnswer)
{
    fwtest::LabApp();
    // The map stands in for the stored settings, keyed by section, newline and name. The stored
    // 150 is out of range, so the dialog has to open at 90.
    std::map<std::string, int> profile {{"Prefs\njpegquality", 150}};
    CPhotoDialogQuestions questions(
        [&](const std::string& s, const std::string& n, int d) {
            const auto it = profile.find(s + "\n" + n);
            return it == profile.end() ? d : it->second;
        },
        [&](const std::string& s, const std::string& n, int v) { profile[s + "\n" + n] = v; });

    WhenOpen<DlgAksJPEGQ>([](DlgAksJPEGQ* dlg) {
        EXPECT_EQ(dlg->QualityEdit()->text(), "90");
        dlg->reject();
    });
    EXPECT_EQ(questions.JpegQuality(nullptr), -1);
    // Cancelling returns -1 and writes nothing: a stored answer would have added the askquality
    // entry and made the size 2.
    EXPECT_EQ(profile.size(), 1u);

    WhenOpen<DlgAksJPEGQ>([](DlgAksJPEGQ* dlg) {
        Type(dlg->QualityEdit(), "33");
        fwtest::Click(dlg->OkButton());
    });
    EXPECT_EQ(questions.JpegQuality(nullptr), 33);
    EXPECT_EQ(profile["Prefs\njpegquality"], 33);
    // The box was left unticked, so 1 is stored and the question stays on. A key that was not
    // written would read as 0 here, so this also proves the write.
    EXPECT_EQ(profile["Prefs\naskquality"], 1);
}

TEST(ReplaceOriginalDialog, AnswersAndTheBox)
{
    fwtest::LabApp();
    CPhotoDialogQuestions questions;
    bool dontAsk = false;
    WhenOpen<DlgAskReplaceOrg>([](DlgAskReplaceOrg* dlg) {
        SaveShot(*dlg, "photo-dialog-replaceoriginal.png");
        // The three answers side by side, whole, inside the dialog.
        QRect taken;
        // An empty QRect has its right edge at -1 and intersects nothing, so the first button
        // passes; after that the rectangle grows to cover the buttons already seen.
        for (QWidget* b : {dlg->CancelButton(), dlg->NewPictureButton(), dlg->YesButton()}) {
            EXPECT_TRUE(b->isVisible());
            EXPECT_TRUE(b->parentWidget()->rect().contains(b->geometry())) << b->objectName().toStdString();
            EXPECT_FALSE(taken.intersects(b->geometry())) << b->objectName().toStdString();
            EXPECT_GE(b->x(), taken.right()) << "left to right: Cancel, new picture, Yes";
            taken = taken.united(b->geometry());
        }
        dlg->DontAskCheck()->setChecked(true);
        fwtest::Click(dlg->NewPictureButton());
    });
    EXPECT_EQ(questions.ReplaceOriginal(nullptr, "photo.jpg", dontAsk), ReplaceChoice::NewPicture);
    EXPECT_TRUE(dontAsk);
    WhenOpen<DlgAskReplaceOrg>([](DlgAskReplaceOrg* dlg) { fwtest::Click(dlg->YesButton()); });
    EXPECT_EQ(questions.ReplaceOriginal(nullptr, "photo.jpg", dontAsk), ReplaceChoice::Replace);
    // The flag was still true from the call before, so the dialog has to write it in both
    // directions and not merely set it when ticked.
    EXPECT_FALSE(dontAsk);
    // Return keeps the original: the new picture is the default; the
    // question names the file.
    QString body;
    // Capturing body by reference works because ReplaceOriginal returns only after the dialog has
    // closed, while body is still in scope.
    WhenOpen<DlgAskReplaceOrg>([&body](DlgAskReplaceOrg* dlg) {
        for (QLabel* label : dlg->findChildren<QLabel*>())
            body += label->text();
        QTest::keyClick(dlg, Qt::Key_Return);
    });
    EXPECT_EQ(questions.ReplaceOriginal(nullptr, "/home/me/Pictures/photo.jpg", dontAsk), ReplaceChoice::NewPicture);
    EXPECT_TRUE(body.contains(QStringLiteral("/home/me/Pictures/photo.jpg"))) << body.toStdString();
    // Escape, the close box and Cancel choose nothing, the box's tick
    // included.
    const std::function<void(DlgAskReplaceOrg*)> cancels[] = {
        [](DlgAskReplaceOrg* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); },
        [](DlgAskReplaceOrg* dlg) { QTest::keyClick(dlg->NewPictureButton(), Qt::Key_Escape); },
        [](DlgAskReplaceOrg* dlg) { dlg->close(); },
        [](DlgAskReplaceOrg* dlg) { fwtest::Click(dlg->CancelButton()); },
    };
    for (const auto& cancel : cancels) {
        WhenOpen<DlgAskReplaceOrg>([&cancel](DlgAskReplaceOrg* dlg) {
            // Ticking the box first gives the cancel something to drop; without the tick the check
            // on dontAsk would prove nothing.
            dlg->DontAskCheck()->setChecked(true);
            cancel(dlg);
        });
        EXPECT_EQ(questions.ReplaceOriginal(nullptr, "photo.jpg", dontAsk), ReplaceChoice::Cancel);
        EXPECT_FALSE(dontAsk);
    }
}

TEST(BrightnessDialog, MatrixFromTheSliders)
{
    struct Case {
        int b, c, g;
        float k, t, gamma;
    };
    // The rows fit a scale of 0.5 + c / 100, a shift of (b - 50) / 100 and a gamma of 1.5 - g /
    // 100. Contrast 0 gives 0.5, brightness 100 gives 0.5, gamma 100 gives 0.5. Only the zero
    // shift departs from this and becomes 0.001.
    const Case cases[] = {
        {50, 50, 50, 1.0f, 0.001f, 1.0f},   // no zero shift
        {100, 50, 50, 1.0f, 0.5f, 1.0f},
        {0, 50, 50, 1.0f, -0.5f, 1.0f},
        {50, 0, 50, 0.5f, 0.001f, 1.0f},
        {50, 100, 50, 1.5f, 0.001f, 1.0f},
        {50, 50, 0, 1.0f, 0.001f, 1.5f},
        {50, 50, 100, 1.0f, 0.001f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b << "/" << c.c << "/" << c.g);
        ColorMatrix m;
        float gamma = 0;
        BrightnessMatrix(c.b, c.c, c.g, m, gamma);
        // The three colour channels share one scale on the diagonal and one shift in row 4. The
        // shift keeps its value when contrast changes, so it is not multiplied by the scale.
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_FLOAT_EQ(m.m[ch][ch], c.k);
            EXPECT_FLOAT_EQ(m.m[4][ch], c.t);   // scaled first, then shifted
        }
        // Alpha keeps a factor of 1, so transparency does not follow the sliders.
        EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
        EXPECT_FLOAT_EQ(gamma, c.gamma);
    }
}

TEST(BrightnessDialog, PreviewAndResult)
{
    fwtest::LabApp();
    QImage picture(600, 300, QImage::Format_ARGB32);
    picture.fill(qRgba(100, 50, 0, 128));
    DlgBrightness dlg(picture);
    dlg.show();
    // The 600 x 300 picture is halved to fit a pane 300 wide. The layout numbers below follow from
    // this: the second pane starts 300 + 10 further right, and the client height is the preview's
    // 150 plus 220.
    ASSERT_EQ(dlg.Preview().size(), QSize(300, 150));
    EXPECT_EQ(dlg.GetClient()->height(), 150 + 220);
    EXPECT_EQ(dlg.BeforePane()->size(), QSize(300, 150));
    EXPECT_EQ(dlg.AfterPane()->x() - dlg.BeforePane()->x(), 310);
    // Centred as a pair.
    EXPECT_EQ(dlg.BeforePane()->x(), dlg.GetClient()->width() - (dlg.AfterPane()->x() + 300));

    // Brightness at 100 adds half the range once the preview is recomputed.
    dlg.BrightnessSlider()->setValue(100);
    // The new preview arrives some time after the slider moves, so the test waits for a red above
    // 200; it starts at 100 and ends near 227.
    ASSERT_TRUE(fwtest::WaitFor([&] { return qRed(dlg.AfterPane()->GetImage().pixel(10, 10)) > 200; }, 30000));
    const QRgb bright = dlg.AfterPane()->GetImage().pixel(10, 10);
    // Half the range is 127.5, so 100, 50 and 0 become 227.5, 177.5 and 127.5. A pixel holds whole
    // numbers, hence the tolerance of 1.
    EXPECT_NEAR(qRed(bright), 227.5, 1);
    EXPECT_NEAR(qGreen(bright), 177.5, 1);
    EXPECT_NEAR(qBlue(bright), 127.5, 1);
    EXPECT_EQ(qAlpha(bright), 128);
    EXPECT_EQ(dlg.BeforePane()->GetImage().pixel(10, 10), qRgba(100, 50, 0, 128));
    SaveShot(dlg, "photo-dialog-brightness.png");

    // Reset: all at 50, the preview as it was.
    dlg.OnReset();
    EXPECT_EQ(dlg.ContrastSlider()->value(), 50);
    EXPECT_EQ(dlg.AfterPane()->GetImage().pixel(10, 10), qRgba(100, 50, 0, 128));

    // Contrast 0 halves; OK hands back the whole picture, alpha kept.
    dlg.ContrastSlider()->setValue(0);
    // Accepting directly after the slider move, with no wait for the preview, shows that the
    // result follows the sliders as they stand and not the last preview drawn.
    dlg.accept();
    EXPECT_EQ(dlg.result(), 1);
    ASSERT_EQ(dlg.Result().size(), QSize(600, 300));
    // Half of 100, 50 and 0 is 50, 25 and 0. The 0.001 shift adds only about a quarter of a level,
    // which is lost in whole numbers. The last pixel shows that the full-size picture was worked
    // on to its corner.
    EXPECT_EQ(dlg.Result().pixel(599, 299), qRgba(50, 25, 0, 128));

    CPhotoDialogQuestions questions;
    QImage result;
    WhenOpen<DlgBrightness>([](DlgBrightness* d) { d->reject(); });
    EXPECT_FALSE(questions.Brightness(nullptr, picture, result));
    // A cancelled dialog leaves the caller's image untouched, here still null.
    EXPECT_TRUE(result.isNull());
}

TEST(QuickFixDialog, PreviewsAndSize)
{
    fwtest::LabApp();
    DlgQuickfix dlg(Gradient(1000, 500, 80, 160));
    dlg.show();
    EXPECT_EQ(dlg.BeforePane()->size(), QSize(300, 150));
    EXPECT_EQ(dlg.BeforePane()->pos(), QPoint(30, 40));
    // 30 of margin, a pane of 300 and a gap of 10 put the second pane at 340. The buttons start 20
    // below the panes, at 40 + 150 + 20 = 210.
    EXPECT_EQ(dlg.AfterPane()->pos(), QPoint(340, 40));
    EXPECT_EQ(dlg.GetClient()->height(), 250);
    EXPECT_EQ(dlg.m_nButtonTop, 210);
    // The levels are stretched on the "after" side only.
    const QImage before = dlg.BeforePane()->GetImage();
    const QImage after = dlg.AfterPane()->GetImage();
    // The gradient's red spans only 80 to 160, so stretching has to push the left end darker and
    // the right end lighter.
    EXPECT_LT(qRed(after.pixel(0, 0)), qRed(before.pixel(0, 0)));
    EXPECT_GT(qRed(after.pixel(299, 0)), qRed(before.pixel(299, 0)));
    SaveShot(dlg, "photo-dialog-quickfix.png");

    DlgQuickfix tall(Gradient(500, 1000, 80, 160));
    tall.show();
    EXPECT_EQ(tall.BeforePane()->size(), QSize(150, 300));
    // For an upright picture the height is what limits the preview, giving 150 x 300. The 70 fits
    // 30 at each side and the gap of 10.
    EXPECT_EQ(tall.GetClient()->width(), 2 * 150 + 70);

    CPhotoDialogQuestions questions;
    WhenOpen<DlgQuickfix>([](DlgQuickfix* d) { fwtest::Click(d->OkButton()); });
    EXPECT_TRUE(questions.QuickFix(nullptr, Gradient(40, 30, 0, 255)));
}

namespace {

// A face: skin, two eyes with red pupils.
QImage Face(int w, int h, QPoint leftEye, QPoint rightEye, int pupil)
{
    // Draws filled discs as pupils and skips points outside the picture, so an eye placed at
    // (-100, -100) is simply not there. By the measure noted for the skin, a pupil gives 40000 /
    // (900 + 1600) = 16, far above 1.5.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(220, 180, 150));   // 48400 / (32400 + 22500) < 1.5
    for (QPoint eye : {leftEye, rightEye})
        for (int y = -pupil; y <= pupil; ++y)
            for (int x = -pupil; x <= pupil; ++x)
                if (x * x + y * y <= pupil * pupil && image.rect().contains(eye + QPoint(x, y)))
                    image.setPixel(eye.x() + x, eye.y() + y, qRgb(200, 30, 40));
    return image;
}

} // namespace

TEST(RedEyeDialog, CircleSizesAndTheUsersRectangle)
{
    fwtest::LabApp();
    CRedEyeDlg dlg(Face(80, 60, {20, 30}, {60, 30}, 4));
    dlg.show();
    // A first circle of step 5 in the middle: 2 × (5 × 80 × 0.05) = 40.
    EXPECT_EQ(dlg.Circle(), QRect(20, 10, 40, 40));
    EXPECT_EQ(dlg.PreviewControl()->Model().SelectionShapeKind(), CPictureModel::kSelectEllipse);
    // Code 3 goes one step up, code 2 one step down, and code 5 takes the step from the second
    // argument. A step is worth 2 × 80 × 0.05 = 8 pixels, so step 6 is 48 wide, step 4 is 32 and
    // step 9 is 72.
    dlg.OnSliderScroll(3, 0);
    EXPECT_EQ(dlg.Circle().width(), 48);
    dlg.OnSliderScroll(2, 0);
    dlg.OnSliderScroll(2, 0);
    EXPECT_EQ(dlg.Circle().width(), 32);
    dlg.OnSliderScroll(5, 9);
    EXPECT_EQ(dlg.Circle().width(), 72);
    dlg.OnSliderScroll(5, 1);
    EXPECT_EQ(dlg.Circle().width(), 8);
    // Already at step 1, another step down has to leave it there; step 0 would be a circle without
    // size.
    dlg.OnSliderScroll(2, 0);
    EXPECT_EQ(dlg.m_nSizeStep, 1);
    dlg.OnSliderScroll(7, 0);   // other codes are ignored
    EXPECT_EQ(dlg.m_nSizeStep, 1);

    // A rectangle the user draws turns into a circle of about its outline.
    CImageView* preview = dlg.PreviewControl();
    preview->Model().SetSelection(QRect(10, 20, 20, 20));
    // Setting the selection in the model stands for the drag, and the signal for letting go of the
    // mouse; the dialog is expected to react to the signal.
    emit preview->selectionFinished();
    // The outline of 20 x 20 is 80 long, and 80 / pi is about 25, the circle's width. QRect's
    // centre is rounded down to (19, 29), with 12 pixels on either side of it.
    EXPECT_EQ(dlg.Circle(), QRect(19 - 12, 29 - 12, 25, 25));
    EXPECT_TRUE(dlg.PreviewApplied());
    // Only the left eye lies in it.
    const QImage shown = preview->Model().Image();
    // 23 fits (30 + 40) / 3 rounded down: the pupil's green and blue spread over three channels,
    // with the red gone. The right eye at x = 60 lies outside the circle, which ends at 31, and
    // keeps its colour.
    EXPECT_EQ(shown.pixel(20, 30), qRgb(23, 23, 23));
    EXPECT_EQ(shown.pixel(60, 30), qRgb(200, 30, 40));
    EXPECT_EQ(shown.pixel(5, 5), qRgb(220, 180, 150));
}

TEST(RedEyeDialog, ClickedAreaCorrectedAndTheClipboardKept)
{
    fwtest::LabApp();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The text is put there beforehand so that any use of the clipboard by the dialog would show,
    // after OK as well as after cancel.
    clipboard->setText(QStringLiteral("the user's text"));

    // The piece of the picture around a click on the right eye.
    const QImage area = Face(32, 32, {-100, -100}, {12, 14}, 5);
    CPhotoDialogQuestions questions;
    WhenOpen<CRedEyeDlg>([](CRedEyeDlg* dlg) {
        // The first result shows by itself a moment after opening.
        EXPECT_TRUE(fwtest::WaitFor([dlg] { return dlg->PreviewApplied(); }, 10000));
        // A circle handed in by the caller is taken as it is and not replaced by the step 5
        // default; its centre is (12, 14), where the eye was drawn.
        EXPECT_EQ(dlg->Circle(), QRect(5, 7, 16, 16));   // the editor's circle over the eye
        SaveShot(*dlg, "photo-dialog-redeye.png");
        dlg->accept();
    });
    QImage result;
    ASSERT_TRUE(questions.RedEye(nullptr, area, QRect(5, 7, 16, 16), result));
    ASSERT_EQ(result.size(), area.size());
    EXPECT_EQ(result.pixel(12, 14), qRgb(23, 23, 23));
    EXPECT_EQ(result.pixel(0, 0), qRgb(220, 180, 150));
    EXPECT_EQ(clipboard->text(), QStringLiteral("the user's text"));

    WhenOpen<CRedEyeDlg>([](CRedEyeDlg* dlg) { dlg->reject(); });
    QImage none;
    EXPECT_FALSE(questions.RedEye(nullptr, area, QRect(5, 7, 16, 16), none));
    EXPECT_EQ(clipboard->text(), QStringLiteral("the user's text"));

    // Without a picture the dialog opens empty and OK gives nothing back.
    CRedEyeDlg empty {QImage()};
    empty.show();
    empty.accept();
    EXPECT_TRUE(empty.Result().isNull());
}

TEST(RenameDialog, RefusedNames)
{
    struct Case {
        const char* name;
        const char* key;
    };
    // The key names the message for a refusal, and an empty key means the name is accepted. Blanks
    // alone, "." and ".." count as empty, while "...", a leading dot and blanks around a name are
    // allowed. "?" is accepted although "*" and ":" are not.
    const Case cases[] = {
        {"a:b", "PICTURE_RENAME_ILLEGAL_CHARACTERS"}, {"a/b", "PICTURE_RENAME_ILLEGAL_CHARACTERS"},
        {"a*b", "PICTURE_RENAME_ILLEGAL_CHARACTERS"}, {"a\\b", "PICTURE_RENAME_ILLEGAL_CHARACTERS"},
        {"", "PICTURE_RENAME_EMPTY"},  {"   ", "PICTURE_RENAME_EMPTY"},
        {".", "PICTURE_RENAME_EMPTY"}, {"..", "PICTURE_RENAME_EMPTY"},
        {"a?b", ""}, {"...", ""}, {".hidden", ""}, {" holiday ", ""}, {"Ferien 2026", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRenameDlg::CheckName(c.name), c.key) << '"' << c.name << '"';
}

TEST(RenameDialog, StaysOpenOnARefusedName)
{
    fwtest::LabApp();
    CRenameDlg dlg;
    dlg.m_strPrompt = "Enter the picture's new name:";
    dlg.m_strName = "holiday";
    dlg.show();
    EXPECT_EQ(dlg.NameEdit()->text(), "holiday");
    SaveShot(dlg, "photo-dialog-rename.png");
    for (const char* refused : {"a:b", "", ".."}) {
        Type(dlg.NameEdit(), refused);
        // Type sends no keys for an empty string, so the field is emptied directly; otherwise the
        // name from the round before would be tested again.
        if (!*refused)
            dlg.NameEdit()->clear();
        // A new watch for each name starts its count at 0, so exactly one box per refusal is
        // checked.
        BoxWatch box;
        fwtest::Click(dlg.OkButton());
        EXPECT_EQ(*box.count, 1) << refused;
        EXPECT_TRUE(dlg.isVisible()) << refused;
        // The typed text reaches m_strName only with an accepted OK; a refused one leaves the old
        // name for the caller.
        EXPECT_EQ(dlg.m_strName, "holiday");
    }
    Type(dlg.NameEdit(), "a?b");
    fwtest::Click(dlg.OkButton());
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_EQ(dlg.m_strName, "a?b");

    CPhotoDialogQuestions questions;
    WhenOpen<CRenameDlg>([](CRenameDlg* d) {
        Type(d->NameEdit(), "summer");
        fwtest::Click(d->OkButton());
    });
    std::string name;
    EXPECT_TRUE(questions.Rename(nullptr, "New name:", "holiday", "jpg", "/tmp", name));
    EXPECT_EQ(name, "summer");
}

TEST(SaveChangedDialog, Choices)
{
    fwtest::LabApp();
    CSaveChangedPicDlg dlg;
    dlg.m_strFileName = "holiday";
    dlg.show();
    EXPECT_TRUE(dlg.Question()->text().contains("holiday"));
    SaveShot(dlg, "photo-dialog-savechanged.png");
    // Accepting without picking anything shows which choice is preset.
    dlg.accept();
    EXPECT_EQ(dlg.m_nChoice, CSaveChangedPicDlg::kSaveAs);

    CPhotoDialogQuestions questions;
    // The button's number is also the value returned. A click only picks, so accept has to follow
    // to end the dialog.
    for (int choice : {0, 1, 2}) {
        WhenOpen<CSaveChangedPicDlg>([choice](CSaveChangedPicDlg* d) {
            fwtest::Click(d->ChoiceButton(choice));
            d->accept();
        });
        EXPECT_EQ(questions.SaveChanged(nullptr, "holiday"), choice);
    }
    // Cancel, Escape and the title bar's close keep editing, whatever was picked.
    WhenOpen<CSaveChangedPicDlg>([](CSaveChangedPicDlg* d) {
        // Picking a choice first makes sure that Cancel overrides it and the pick is not returned.
        fwtest::Click(d->ChoiceButton(1));
        ASSERT_TRUE(d->CancelButton()->isVisible());
        fwtest::Click(d->CancelButton());
    });
    EXPECT_EQ(questions.SaveChanged(nullptr, "holiday"), CSaveChangedPicDlg::kCancel);
    WhenOpen<CSaveChangedPicDlg>([](CSaveChangedPicDlg* d) { d->close(); });
    EXPECT_EQ(questions.SaveChanged(nullptr, "holiday"), CSaveChangedPicDlg::kCancel);
}

namespace {

// The editor as the edit dialog sees it: a picture view on its file.
class FakePane : public QWidget, public IEditPhotoPane {
public:
    explicit FakePane(QWidget* parent) : QWidget(parent), view(this) { view.resize(400, 300); }
    QWidget* Widget() override { return this; }
    int LoadPicture(const std::string& path) override
    {
        // Kept so that a test can compare the path the dialog passed on; the view's own result
        // goes back to the caller.
        loaded = path;
        return view.Open(path);
    }
    CImageView* ImageControl() override { return &view; }
    void ClearEdited() override { edited = false; }

    // The view is both a member and a Qt child. Members are destroyed before the QWidget base, so
    // the view has left its parent by the time the parent deletes its children.
    CImageView view;
    std::string loaded;
    // Starts as true, so a false later can only come from the dialog calling ClearEdited.
    bool edited = true;
};

// Member order matters: the application has to exist before any widget, and folder and picture are
// built from dir. Make the fixture before the dialog, so that the factory is in place and outlives
// it.
struct EditPhotoFixture {
    fw::CFramewrightApp& app = fwtest::LabApp();
    fwtest::TempDir dir;
    fs::path folder = dir.path() / "pictures";
    fs::path picture = folder / "holiday.jpg";
    // Not owned: the parent widget deletes the pane, so the pointer is good only while the dialog
    // lives. It stays null until the dialog asks for a pane.
    FakePane* pane = nullptr;

    EditPhotoFixture()
    {
        fs::create_directories(folder);
        EXPECT_EQ(SaveImageAsJpeg(Gradient(64, 48, 0, 255), picture.string(), 90), 0);
        SetEditPhotoPaneFactory([this](QWidget* parent, CDlgEditPhoto*) {
            pane = new FakePane(parent);
            return pane;
        });
    }
    // The factory holds a pointer to this fixture and would outlast it, so it is taken out here; a
    // later dialog would otherwise write through a dead pointer.
    ~EditPhotoFixture() { SetEditPhotoPaneFactory({}); }
};

} // namespace

TEST(EditPhotoDialog, OkWritesThePictureWithTheQuality)
{
    EditPhotoFixture f;
    CDlgEditPhoto dlg;
    dlg.m_strPath = f.picture.string();
    dlg.m_nJpegQuality = 40;
    dlg.show();
    ASSERT_NE(f.pane, nullptr);
    EXPECT_EQ(f.pane->loaded, f.picture.string());
    EXPECT_EQ(f.pane->geometry(), QRect(10, 10, 940, 690));
    // The edit is made in the view's model and not in the file, so the file can turn grey only if
    // the dialog saves what the view holds.
    ASSERT_EQ(f.pane->view.Model().ToGray(), 0);
    const QImage grey = f.pane->view.Model().Image();

    ASSERT_EQ(dlg.SaveAndClose(), 0);
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_FALSE(f.pane->edited);
    // Written at the quality asked for, not deleted first: the folder holds
    // the one file.
    const fs::path expected = f.dir.path() / "expected.jpg";
    // The same picture at the same quality gives the same bytes, so a different quality or a
    // second encoding would show. The file lies outside the pictures folder to keep the count
    // below at one.
    ASSERT_EQ(SaveImageAsJpeg(grey, expected.string(), 40), 0);
    EXPECT_EQ(ReadBytes(f.picture), ReadBytes(expected));
    EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1);
}

TEST(EditPhotoDialog, FailedOkKeepsTheOriginalAndTheDialog)
{
    EditPhotoFixture f;
    const std::string before = ReadBytes(f.picture);
    CDlgEditPhoto dlg;
    dlg.m_strPath = f.picture.string();
    dlg.show();
    ASSERT_NE(f.pane, nullptr);
    ASSERT_EQ(f.pane->view.Model().ToGray(), 0);
    {
        fwtest::ReadOnlyFolder locked(f.folder);
        // Where the folder cannot be made read-only, saving would succeed and the checks would
        // mean nothing, so the test is skipped with the reason.
        if (!locked.Ok())
            GTEST_SKIP() << locked.Why();
        BoxWatch box;
        EXPECT_EQ(dlg.SaveAndClose(), -1);
        EXPECT_EQ(*box.count, 1);
        EXPECT_EQ(*box.body, AppText("TOOLVIEW_CANT_SAVE"));
    }
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
    // The edited mark has to survive a failed save, as the work exists only in the pane.
    EXPECT_TRUE(f.pane->edited);
    EXPECT_EQ(ReadBytes(f.picture), before);
    // One entry shows that the failed attempt left no partly written file beside the original.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1);

    // Cancel leaves it too.
    dlg.CancelEdit();
    // Cancel ends with 2, which tells it apart from 1 after a save and 0 while the dialog is still
    // open.
    EXPECT_EQ(dlg.result(), 2);
    EXPECT_EQ(ReadBytes(f.picture), before);
}

TEST(EditPhotoDialog, SizeAndNoEditor)
{
    EditPhotoFixture f;
    // Takes out the factory that the fixture has just installed, so the dialog opens without an
    // editor.
    SetEditPhotoPaneFactory({});
    CDlgEditPhoto dlg;
    dlg.m_strPath = f.picture.string();
    dlg.show();
    EXPECT_EQ(dlg.Pane(), nullptr);
    EXPECT_EQ(dlg.m_nContentWidth, 970);
    EXPECT_EQ(dlg.m_nContentHeight, 720);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The size wanted is the content plus the frame; each direction is then limited by the screen
    // on its own.
    const QSize whole(970 + dlg.FrameExtra().width(), 720 + dlg.FrameExtra().height());
    // A screen too small in a direction: the dialog fills it that way.
    EXPECT_EQ(dlg.width(), std::min(whole.width(), screen.width()));
    EXPECT_EQ(dlg.height(), std::min(whole.height(), screen.height()));
    if (whole.width() > screen.width()) {
        EXPECT_EQ(dlg.x(), screen.x());
    }
    BoxWatch box;
    // Without a pane there is nothing to save: the call fails and the dialog stays open. The watch
    // is there to answer a message box, should one appear.
    EXPECT_EQ(dlg.SaveAndClose(), -1);
    EXPECT_EQ(dlg.result(), 0);
}
