// The designer's smaller tools as a customer uses them: turning a picture of
// the photo list, removing pages, filling automatically, the text's font,
// Enter in the save dialog, and printing from the photo editor.

#include "scenario.h"

#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "controls/thumbnailitem.h"
#include "controls/tooltipcontrols.h"
#include "core/imagefile.h"
#include "photos/mainview.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/albumview.h"
#include "productviews/dlgasktext.h"
#include "productviews/dlgprodsave.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodtext.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

// A dialog's picture beside the main window's, in the build folder.
void DialogPicture(QWidget* dialog, const std::string& name)
{
    // Without this variable, or with it empty, no dialog picture is written and the test goes on.
    // The result of the save is not checked either, so a picture that cannot be written does not
    // fail a test.
    const char* build = std::getenv("FW_BINARY_DIR");
    if (dialog && build && *build)
        dialog->grab().save(QString::fromStdString((fs::path(build) / name).string()));
}

// Gives the whole file as raw bytes, so that two files can be compared with == or !=. A file that
// cannot be opened gives an empty string, not an error.
std::string Bytes(const fs::path& path)
{
    // Binary mode keeps the C library from translating line ends on Windows, which would change
    // the bytes of a JPEG.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DesignerTools : public Scenario {
protected:
    // Passed by address to AnswerReplaceQuestion, which counts the questions here. GoogleTest
    // builds a new fixture for each test, so the count starts at zero every time.
    int replaceQuestions = 0;
    // The album's empty design, with the customer's six pictures in the panel.
    fw::CProductBaseView* OpenAlbum() { return OpenEmptyAlbum(6); }
    // Null as long as the tool panel does not exist. ItemOf allows for that, while the tests use
    // the list only once the album is open.
    fw::CThumnailListView* List() const { return Tools() ? Tools()->GetThumbnailList() : nullptr; }
    // Finds the list index of a picture by its file name alone, without the folder, and returns
    // the first match. The result is -1 if the name or the list itself is missing, so callers
    // assert that it is not negative before they use it.
    int ItemOf(const std::string& name) const
    {
        fw::CThumnailListView* list = List();
        for (int i = 0; list && i < list->GetItemCount(); ++i)
            if (fs::path(list->GetItemFileName(i)).filename() == name)
                return i;
        return -1;
    }
};

TEST_F(DesignerTools, TurningAPictureInThePhotoListKeepsItsJpegData)
{
    // A camera-like picture with detail, so a new encoding could not hide.
    QImage picture(1600, 1200, QImage::Format_RGB32);
    // The fixed seed gives the same picture on every run.
    QRandomGenerator noise(36);
    // Red climbs by one every 7 columns, green by one every 5 rows, and blue is noise: the pixel
    // at (700, 500) has red 100 and green 100. At this size the ramps end at 228 and 239, so they
    // do not wrap.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x / 7) % 256, (y / 5) % 256, static_cast<int>(noise.bounded(256))));
    const fs::path file = PicturesFolder() / "photo1.jpg";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "JPEG", 85));
    // What the lossless turn of the same bytes gives.
    const fs::path expected = Root() / "expected.jpg";
    // The copy is made while the photo is still upright. It is the copy that gets turned here, and
    // the program later turns the original.
    fs::copy_file(file, expected);
    // The angle has to agree with the menu entry chosen below, rotate right, or the byte
    // comparison at the end fails. Zero means success.
    ASSERT_EQ(fw::RotateJpegLossless(expected.string(), 90), 0);
    const std::string before = Bytes(file);

    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = OpenAlbum();
    ASSERT_NE(view, nullptr) << PageName();
    fw::CThumnailListView* list = List();
    const int item = ItemOf("photo1.jpg");
    ASSERT_GE(item, 0);
    // Another picture, placed in the album and clicked, is the selection
    // before the right click on this one: it is not turned with it.
    const int other = ItemOf("photo2.jpg");
    ASSERT_GE(other, 0);
    const fs::path otherFile = list->GetItemFileName(other);
    const std::string otherBefore = Bytes(otherFile);
    // With true, PhotoFrames gives the frames that are still empty; with false it gives the filled
    // ones too.
    std::vector<fw::CProdPict*> frames = PhotoFrames(view->GetSpread(), true);
    ASSERT_FALSE(frames.empty());
    Drag(list->viewport(), ItemPoint(list, other), view->GetSpread(), frames.front()->GetRect().center());
    // The drag puts the picture into the album and this click makes it the selected item. Only
    // then does the right click on the other picture have a selection to move.
    Click(list->viewport(), ItemPoint(list, other));
    ASSERT_TRUE(WaitUntil([&] { return list->IsItemSelected(other); }, 30000));
    // Has to be set up before the menu entry is chosen, because the question about replacing the
    // file comes up as a result of that choice.
    AnswerReplaceQuestion(true, &replaceQuestions);
    ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, item), Text("MENU_PHOTO_ROTATE_RIGHT")));
    // The turn is recognised by the file changing on disk, so the bytes from before the program
    // started are the reference.
    ASSERT_TRUE(WaitUntil([&] { return Bytes(file) != before; }, 20000));
    EXPECT_EQ(replaceQuestions, 1);
    // Decoding and compressing again would give other bytes even if the picture looked the same,
    // so equality with the expected file proves the lossless path.
    EXPECT_EQ(Bytes(file), Bytes(expected)) << "turned by a new encoding";
    EXPECT_EQ(Bytes(otherFile), otherBefore) << "a picture the customer did not point at was turned";
    EXPECT_TRUE(list->IsItemSelected(item));
    EXPECT_FALSE(list->IsItemSelected(other));
    Picture("scenario_designer_turned.png");
    // GoogleTest evaluates the streamed message only if the check fails, which here means the list
    // is not empty, so front() always has an element.
    EXPECT_TRUE(m_dialogs->boxes.empty()) << m_dialogs->boxes.front();
}

// A photo placed on two spreads and then turned in the photo list: both
// frames show it turned, the product's copies are the lossless turn of the
// camera file, and so it reopens after a save, a quit and a new start.
TEST_F(DesignerTools, APlacedPhotoTurnedInThePhotoListTurnsInTheProductAndStaysTurned)
{
    // Landscape, its top quarter red: once turned left that quarter is the
    // left side. Whole blocks, so the turns are lossless.
    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(qRgb(20, 40, 220));
    // Rows 0 to 299 of 1200 are the red quarter. A left turn makes row y into column y, so in the
    // turned picture, 1200 wide and 1600 high, columns 0 to 299 are red.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(230, 20, 20));
    const fs::path file = PicturesFolder() / "photo1.jpg";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "JPEG", 90));
    const std::string before = Bytes(file);

    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = OpenAlbum();
    ASSERT_NE(view, nullptr) << PageName();
    fw::CThumnailListView* list = List();
    const int item = ItemOf("photo1.jpg");
    ASSERT_GE(item, 0);
    ASSERT_GE(view->GetSpreadCount(), 2);

    // What the customer sees of the frames showing the photo on the shown spread.
    const auto framesOfPhoto = [&] {
        // Collected afresh on each call, because the result depends on which spread is shown at
        // that moment.
        std::vector<fw::CProdPict*> found;
        for (fw::CProdPict* pict : PhotoFrames(view->GetSpread(), false))
            if (pict->GetOriginalFileName() == file.string())
                found.push_back(pict);
        return found;
    };
    // The limits leave room for JPEG loss and scaling around the painted colours, red (230, 20,
    // 20) and blue (20, 40, 220). A colour cannot pass both tests.
    const auto isRed = [](QRgb c) { return qRed(c) > 150 && qBlue(c) < 100; };
    const auto isBlue = [](QRgb c) { return qBlue(c) > 150 && qRed(c) < 100; };
    // An eighth of the picture in from its left and right edges, at its
    // middle, as drawn (a frame fills with the picture, or shows it whole).
    const auto probe = [&](fw::CProdPict* pict) {
        const QImage shot = view->GetSpread()->grab().toImage();
        const QRect r = pict->GetRect();
        const double w = pict->GetImageWidth(), h = pict->GetImageHeight();
        // The larger scale covers the frame and the smaller one shows the whole picture. For a
        // 1200 by 1600 picture in a 300 by 300 frame the scales are 0.25 and 0.1875, so it is
        // drawn 300 wide when filling and 225 wide when shown whole.
        const double sx = r.width() / w, sy = r.height() / h;
        const double drawn = w * (pict->GetFill() ? std::max(sx, sy) : std::min(sx, sy));
        const int y = r.center().y();
        // A picture that fills its frame can reach beyond it, so the point is held at least 3
        // pixels inside the frame's left and right edges.
        const auto at = [&](double x) { return shot.pixel(std::clamp(qRound(x), r.left() + 3, r.right() - 3), y); };
        // An eighth in from an edge is 0.375 of the width away from the centre. In the turned
        // picture these are columns 150 and 1050 of 1200: the first lies in the red part, the
        // second in the blue.
        return std::pair{at(r.center().x() - 0.375 * drawn), at(r.center().x() + 0.375 * drawn)};
    };

    // On the first spread and on the second.
    const int first = view->GetCurrentSpread();
    // Takes the following spread, or the one before if the first is already the last. The check
    // for at least two spreads above makes sure that one of them exists.
    const int second = first + 1 < view->GetSpreadCount() ? first + 1 : first - 1;
    for (int spread : {first, second}) {
        ASSERT_TRUE(PickSpread(view, spread));
        std::vector<fw::CProdPict*> frames = PhotoFrames(view->GetSpread(), true);
        ASSERT_FALSE(frames.empty());
        Drag(list->viewport(), ItemPoint(list, item), view->GetSpread(), frames.front()->GetRect().center());
        ASSERT_EQ(framesOfPhoto().size(), 1u);
        // Upright, the probes lie at half height, row 600 of 1200, well below the red rows, so
        // both have to be blue.
        const auto [left, right] = probe(framesOfPhoto().front());
        EXPECT_TRUE(isBlue(left) && isBlue(right)) << "upright before the turn: " << std::hex << left << " " << right;
    }

    AnswerReplaceQuestion(true, &replaceQuestions);
    ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, item), Text("MENU_PHOTO_ROTATE_LEFT")));
    ASSERT_TRUE(WaitUntil([&] { return Bytes(file) != before; }, 20000));
    const std::string turned = Bytes(file);
    // Used right after the turn and again after reopening. It holds view by reference and so
    // follows the new view assigned later. An ASSERT that fails in here leaves just this lambda,
    // and the test itself goes on.
    const auto turnedEverywhere = [&](const char* when) {
        for (int spread : {first, second}) {
            ASSERT_TRUE(PickSpread(view, spread)) << when << ": spread " << spread << " of " << view->GetSpreadCount()
                                                  << ", shown " << view->GetCurrentSpread();
            std::vector<fw::CProdPict*> frames = framesOfPhoto();
            ASSERT_EQ(frames.size(), 1u) << when << ", spread " << spread;
            // Width and height have changed places: the photo was 1600 by 1200 before the turn.
            EXPECT_EQ(frames.front()->GetImageWidth(), 1200) << when << ", spread " << spread;
            EXPECT_EQ(frames.front()->GetImageHeight(), 1600) << when << ", spread " << spread;
            const auto [left, right] = probe(frames.front());
            EXPECT_TRUE(isRed(left)) << when << ", spread " << spread << ": " << std::hex << left;
            EXPECT_TRUE(isBlue(right)) << when << ", spread " << spread << ": " << std::hex << right;
        }
    };
    turnedEverywhere("after the turn");
    Picture("scenario_designer_turned_in_product.png");
    // State 2 stands for a changed product here, and 3, awaited after the save below, for a saved
    // one.
    EXPECT_EQ(view->GetModifiedState(), 2) << "the turn changes the product";

    // Saved, the program quit and started again, the product opened.
    AnswerSaveDialog(QStringLiteral("Turned"));
    QAbstractButton* save = ButtonWithText(view, Text("BUTTON_SAVE"));
    ASSERT_NE(save, nullptr);
    Click(save);
    ASSERT_TRUE(WaitUntil([&] { return view->GetModifiedState() == 3; }, 30000));
    // Read while the first program still runs, since the view does not outlive it. The folder
    // later identifies the reopened product.
    const fs::path folder = view->GetProductFolder();
    // The product's copies of the photo are the camera file's lossless turn.
    int copies = 0;
    // Files whose names begin with "thumb" are passed over, so a thumbnail cannot count as a copy
    // of the photo. The others count if their bytes equal the turned camera file.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg" && entry.path().filename().string().rfind("thumb", 0) != 0 &&
            Bytes(entry.path()) == turned)
            ++copies;
    EXPECT_GE(copies, 1) << "no byte copy of the turned photo in " << folder;

    // The order matters: the program is shut down, its object destroyed, and then the deletions Qt
    // has put off are carried out, so that no old widgets are left when the second start begins.
    // The old view and list pointers must not be used from here on.
    m_startup->ExitInstance();
    m_startup.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('saved')")) && WaitForPage("saved.htm"));
    // Gives the open button of the row whose name is exactly "Turned". Without such a row the
    // expression is undefined, which the loose != null below treats like null, so the wait goes on
    // until the row appears.
    const QString open = QStringLiteral("[...document.querySelectorAll('#products tr.product')].filter(function(r){"
                                        "return r.querySelector('b').textContent==='Turned';}).map(function(r){"
                                        "return r.querySelector('button.open');})[0]");
    ASSERT_TRUE(WaitUntil([&] { return Js(open + QStringLiteral("!=null")).toBool(); }, 30000));
    ASSERT_TRUE(ClickElement(open));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Assigned anew on every poll, because the main view may still be another page. The
            // wait ends once the view shows the saved folder and has a current spread.
            view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView());
            return view && view->isVisible() && view->GetSpread() && view->GetProductFolder() == folder.string() &&
                   view->GetSpreadCount() > 0 && view->GetCurrentSpread() >= 0;
        },
        60000));
    ASSERT_TRUE(WaitForPage("product.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Tools() && Tools()->IsProductMode(); }, 10000));
    turnedEverywhere("reopened");
    Picture("scenario_designer_turned_reopened.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

TEST_F(DesignerTools, RemovePagesRemovesTheSelectedPagesAsItsTipSaysAndFreesTheirPhotos)
{
    ASSERT_TRUE(StartProgram());
    // The add and remove page buttons are reached through the album view, so the plain base view
    // is not enough. A failed opening and a view of another type both end in null here.
    auto* view = qobject_cast<fw::CAlbumViewMorvane*>(OpenAlbum());
    ASSERT_NE(view, nullptr) << PageName();
    fw::CThumnailListView* list = List();
    // Pages added after the inner spread until the album may lose some,
    // as a customer makes room.
    ASSERT_TRUE(PickSpread(view, 1));
    fw::CTooltipBitmapButton* add = view->GetAddPageButton();
    ASSERT_TRUE(add && add->isVisible());
    fw::CTooltipBitmapButton* remove = view->GetDeletePageButton();
    ASSERT_NE(remove, nullptr);
    // Ends when there are five spreads and removing is allowed, or earlier if no more can be
    // added. The limit of 30 rounds keeps the test from running on without end.
    for (int i = 0; i < 30 && (view->GetSpreadCount() < 5 || !remove->isEnabled()) && add->isEnabled(); ++i) {
        const int count = view->GetSpreadCount();
        Click(add);
        ASSERT_TRUE(WaitUntil([&] { return view->GetSpreadCount() > count; }, 10000)) << "adding pages";
    }
    const int spreads = view->GetSpreadCount();
    // With four spreads, one still follows the chosen spread at index 2. After the removal three
    // are left, 0 to 2, so index 2 remains valid for the checks below.
    ASSERT_GE(spreads, 4);
    // A photo on the third spread only.
    const int chosen = 2;
    ASSERT_TRUE(PickSpread(view, chosen));
    std::vector<fw::CProdPict*> frames = PhotoFrames(view->GetSpread(), true);
    ASSERT_FALSE(frames.empty());
    const int photo = ItemOf("photo3.jpg");
    ASSERT_GE(photo, 0);
    Drag(list->viewport(), ItemPoint(list, photo), view->GetSpread(), frames.front()->GetRect().center());
    ASSERT_FALSE(frames.front()->IsEmpty());
    // The tick is confirmed first, otherwise its absence after the removal would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return list->GetItem(photo)->IsMarked(); }, 10000)) << "the used photo is ticked";
    // The neighbours' captions, to see that they stay.
    fw::DunmereListCtrl* strip = view->GetSpreadList();
    // The spread before the chosen one keeps its index when the chosen one goes, so its caption
    // can be compared directly.
    const std::string beforeCaption = strip->GetItem(chosen - 1)->GetCaption();

    ASSERT_TRUE(remove->isVisible() && remove->isEnabled());
    const QString tip = remove->ToolTip().GetText();
    EXPECT_TRUE(tip.contains(QStringLiteral("selected"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("last"))) << tip.toStdString();
    Click(remove);
    ASSERT_TRUE(WaitUntil([&] { return view->GetSpreadCount() == spreads - 1; }, 10000));
    // The wait above ends at the first moment the count fits. This pause gives a second, unwanted
    // removal time to show.
    QTest::qWait(300);
    EXPECT_EQ(view->GetSpreadCount(), spreads - 1) << "one spread of two pages, no more";
    // Comparing the whole list also proves that exactly one box came up, not just that the
    // question was among them.
    EXPECT_EQ(m_dialogs->boxes, (std::vector<std::string> {Text("ALBUMVIEW_ASK_DELETE_PAGE_BODY").toStdString()}));
    EXPECT_EQ(view->GetCurrentSpread(), chosen);
    EXPECT_EQ(strip->GetItem(chosen - 1)->GetCaption(), beforeCaption);
    // All frames and empty frames being equal in number means that none is filled. On the spread
    // that was removed the numbers differed by the dropped photo.
    EXPECT_TRUE(PhotoFrames(view->GetSpread(), false).size() == PhotoFrames(view->GetSpread(), true).size())
        << "the spread now selected is another, still empty";
    EXPECT_TRUE(WaitUntil([&] { return !list->GetItem(photo)->IsMarked(); }, 10000)) << "the removed photo stays ticked";
    EXPECT_EQ(view->GetModifiedState(), 2);
    Picture("scenario_designer_pages_removed.png");
}

TEST_F(DesignerTools, FillingShowsItsWorkWhileItRuns)
{
    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = OpenAlbum();
    ASSERT_NE(view, nullptr) << PageName();
    QAbstractButton* all = ButtonWithText(Tools(), Text("BUTTON_SELECTALL"));
    ASSERT_NE(all, nullptr);
    Click(all);
    // Six is the number of pictures OpenAlbum asks for.
    ASSERT_TRUE(WaitUntil([&] { return List()->GetSelectedCount() == 6; }, 10000));
    QProgressBar* bar = view->GetLoadProgressBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->isVisible());
    // What a person sees each time the bar moves during the filling.
    struct Seen {
        int value;
        bool shown;
        bool waitCursor;
    };
    // Collected while the filling runs and judged afterwards, because the bar is hidden again by
    // the time the test gets control back.
    std::vector<Seen> seen;
    // Signal and receiver share a thread, so this runs in the middle of the bar's change and
    // records visibility and cursor as they are at that instant.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
        // Null if no override cursor is set, so it is tested before its shape is read.
        const QCursor* cursor = QApplication::overrideCursor();
        seen.push_back({value, bar->isVisible(), cursor && cursor->shape() == Qt::WaitCursor});
    });
    QAbstractButton* fill = ButtonWithText(view, Text("PRODUCTVIEW_AUTOFILL"));
    ASSERT_NE(fill, nullptr);
    Click(fill);
    // A hidden bar alone is not enough, since it is hidden before the filling starts too. The
    // answered question and at least two moves show that the work has run.
    ASSERT_TRUE(WaitUntil([&] { return !m_dialogs->boxes.empty() && seen.size() >= 2 && !bar->isVisible(); }, 60000))
        << seen.size();
    EXPECT_EQ(m_dialogs->boxes.front(), Text("PRODUCTVIEW_ASK_AUTOFILL_BODY").toStdString());
    // Below zero, so that a first value of 0 passes. After that the values may stay equal or rise:
    // 0, 20, 20, 40 passes, while 40 followed by 20 fails.
    int last = -1;
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.shown) << s.value;
        EXPECT_TRUE(s.waitCursor) << s.value;
        EXPECT_GE(s.value, last);
        last = s.value;
    }
    EXPECT_GT(seen.back().value, 0);
    EXPECT_FALSE(bar->isVisible()) << "the bar goes when the filling is done";
    // Qt keeps override cursors on a stack. Null means that each one set during the filling has
    // been restored.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(view->GetModifiedState(), 2);
    // The inner spread took pictures.
    ASSERT_TRUE(PickSpread(view, 1));
    // Fewer empty frames than frames in all means that at least one was filled.
    EXPECT_LT(PhotoFrames(view->GetSpread(), true).size(), PhotoFrames(view->GetSpread(), false).size());
    Picture("scenario_designer_filled.png");
}

TEST_F(DesignerTools, TheTextsFontButtonOffersFontAndColourInOneDialogAndEnterSaves)
{
    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = OpenAlbum();
    ASSERT_NE(view, nullptr) << PageName();
    ASSERT_TRUE(PickSpread(view, 0));
    fw::CProdSpread* spread = view->GetSpread();
    fw::CProdText* text = nullptr;
    // The loop has no break, so the last visible text that is not a symbol is the one used.
    for (fw::CProdCtrl* c : spread->GetControls())
        if (auto* t = dynamic_cast<fw::CProdText*>(c); t && t->IsVisible() && !t->IsSymbol())
            text = t;
    ASSERT_NE(text, nullptr);

    int fontDialogs = 0, colourDialogs = 0;
    bool fontDialogHasColour = false;
    const QColor red(200, 20, 30);
    // Returning true marks the dialog as answered, false leaves it to the other answers. One
    // function serves both choosers and counts them separately, so a colour chooser opening by
    // itself would raise its count.
    m_dialogs->Add([&](QWidget* w) {
        if (qobject_cast<QColorDialog*>(w)) {
            ++colourDialogs;
            auto* colours = qobject_cast<QColorDialog*>(w);
            colours->setCurrentColor(red);
            colours->accept();
            return true;
        }
        auto* fonts = qobject_cast<fw::CFontColorDialog*>(w);
        if (!fonts)
            return false;
        ++fontDialogs;
        auto* button = fonts->findChild<QPushButton*>(QStringLiteral("colorButton"));
        // The font chooser has to sit inside this dialog as a child, with the colour button
        // visible beside it.
        fontDialogHasColour = fonts->findChild<QFontDialog*>() && button && button->isVisible();
        // The customer asks for another colour in this dialog, then OK;
        // after this answer returns, so the colour chooser is seen too.
        QTimer::singleShot(0, fonts, [fonts, button] {
            DialogPicture(fonts, "scenario_text_font_dialog.png");
            if (button)
                Click(button);
            if (auto* box = fonts->findChild<QDialogButtonBox*>())
                Click(box->button(QDialogButtonBox::Ok));
        });
        return true;
    });
    bool textDialog = false;
    m_dialogs->Add([&](QWidget* w) {
        if (!w->inherits("fw::DlgAskTextMorvane"))
            return false;
        textDialog = true;
        // The order counts: the text is typed and the font button used while the dialog is open,
        // and OK comes last because it closes the dialog. The font button brings up the dialog
        // that the function above answers.
        QTimer::singleShot(0, w, [w] {
            if (auto* edit = w->findChild<QPlainTextEdit*>())
                TypeText(edit, QStringLiteral("Sommer"));
            DialogPicture(w, "scenario_text_dialog.png");
            if (auto* font = w->findChild<QAbstractButton*>(QStringLiteral("buttonFont")))
                Click(font);
            if (auto* ok = w->findChild<QAbstractButton*>(QStringLiteral("buttonOK")))
                Click(ok);
        });
        return true;
    });
    DoubleClick(spread, text->GetRect().center());
    // The handler's flag shows that the dialog came up, and the text in the spread shows that its
    // OK was carried out.
    ASSERT_TRUE(WaitUntil([&] { return textDialog && text->GetText() == "Sommer"; }, 20000));
    EXPECT_EQ(fontDialogs, 1);
    EXPECT_TRUE(fontDialogHasColour);
    EXPECT_EQ(colourDialogs, 1) << "the colour chooser opens only from its own control";
    // The chosen red (200, 20, 30) as hexadecimal pairs: 200 is c8, 20 is 14 and 30 is 1e.
    EXPECT_EQ(text->GetFontColorText(), "c8141e");

    // Saved by Enter in the save dialog's name field: the name typed counts.
    int saveDialogs = 0;
    m_dialogs->Add([&](QWidget* w) {
        auto* save = qobject_cast<fw::CDlgProdSave*>(w);
        if (!save)
            return false;
        ++saveDialogs;
        QLineEdit* edit = save->NameEdit();
        // Selecting everything first lets the typing replace a name already in the field instead
        // of adding to it.
        edit->selectAll();
        TypeText(edit, QStringLiteral("Sommer 2026"));
        DialogPicture(save, "scenario_save_dialog_enter.png");
        // The key goes to the name field itself and no button is clicked, so the save below can
        // come only from Enter.
        QTest::keyClick(edit, Qt::Key_Return);
        return true;
    });
    Click(ButtonWithText(view, Text("BUTTON_SAVE")));
    ASSERT_TRUE(WaitUntil([&] { return view->GetModifiedState() == 3; }, 30000));
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_EQ(view->GetProductName(), "Sommer 2026");
    Picture("scenario_designer_text_saved.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

TEST_F(DesignerTools, PrintingWithoutAPrinterTellsTheCustomer)
{
    // With a printer installed the message would have no reason to appear. The skip leaves the
    // test before the program is started.
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this machine has a printer";
    ASSERT_TRUE(StartProgram());
    ASSERT_NE(OpenAlbum(), nullptr) << PageName();
    ASSERT_TRUE(OpenPhotosPage()) << PageName();
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('edit')")));
    fw::CMainView* editor = nullptr;
    // The condition also assigns editor: it stays null until the main view is the photo editor,
    // and holds the editor once the wait succeeds.
    ASSERT_TRUE(WaitUntil(
        [&] { return (editor = qobject_cast<fw::CMainView*>(Frame()->GetMainView())) && editor->isVisible(); }, 20000));
    // The editor can be visible before its picture has arrived, and printing needs one. A path
    // that is not empty marks its arrival.
    ASSERT_TRUE(WaitUntil([&] { return !editor->GetPath().empty(); }, 30000)) << "the editor shows no picture";
    QTest::qWait(300);
    // Takes a picture of the box while it is still open and leaves the answer to the usual
    // handling, which also records the text checked below.
    m_dialogs->Add([](QWidget* w) {
        if (qobject_cast<fw::DlgMessageBox*>(w))
            DialogPicture(w, "scenario_editor_no_printer_box.png");
        return false;   // answered as every box is
    });
    ASSERT_TRUE(ChooseFromContextMenu(editor, editor->rect().center(), Text("MENU_FILE_PRINT")));
    ASSERT_TRUE(WaitUntil([&] { return !m_dialogs->boxes.empty(); }, 10000)) << "printing said nothing";
    EXPECT_EQ(m_dialogs->boxes.front(), Text("MAINVIEW_ERROR_NO_PRINTER").toStdString());
    Picture("scenario_editor_no_printer.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
