// The customer's camera photos in a product: an edit or a turn in the
// designer's photo list replaces the original only on the customer's yes
// and reaches the product either way, and every copy the product keeps is
// of print quality.

#include "scenario.h"

#include "common/exifjpeg.h"

#include "core/imagefile.h"
#include "photos/mainview.h"
#include "photos/photodialogs.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QApplication>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QImageReader>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QByteArray Md5(const fs::path& path)
{
    const std::string bytes = Bytes(path);
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QImage Upright(const fs::path& path)
{
    return fw::ReadPictureUpright(path.string());
}

bool IsGrey(QRgb c)
{
    return std::abs(qRed(c) - qGreen(c)) < 12 && std::abs(qGreen(c) - qBlue(c)) < 12;
}

class OriginalsScenario : public Scenario {
protected:
    // The album's empty design, with the customer's pictures in the panel.
    fw::CProductBaseView* OpenAlbum() { return OpenEmptyAlbum(6); }
    fw::CThumnailListView* List() const { return Tools() ? Tools()->GetThumbnailList() : nullptr; }
    int ItemOf(const fs::path& file) const
    {
        fw::CThumnailListView* list = List();
        for (int i = 0; list && i < list->GetItemCount(); ++i)
            if (list->GetItemFileName(i) == file.string())
                return i;
        return -1;
    }
    // The photo dragged from the list into the next empty frame, on the
    // next spread when the shown one has none left.
    fw::CProdPict* Place(fw::CProductBaseView* view, const fs::path& file)
    {
        fw::CThumnailListView* list = List();
        const int item = ItemOf(file);
        std::vector<fw::CProdPict*> empty = PhotoFrames(view->GetSpread(), true);
        if (empty.empty() && PickSpread(view, view->GetCurrentSpread() + 1))
            empty = PhotoFrames(view->GetSpread(), true);
        if (item < 0 || empty.empty())
            return nullptr;
        fw::CProdPict* frame = empty.front();
        Drag(list->viewport(), ItemPoint(list, item), view->GetSpread(), frame->GetRect().center());
        return WaitUntil([&] { return frame->GetOriginalFileName() == file.string(); }, 10000) ? frame : nullptr;
    }
    // What the customer sees in the middle of the frame.
    static QRgb Middle(fw::CProductBaseView* view, fw::CProdPict* frame)
    {
        return view->GetSpread()->grab().toImage().pixel(frame->GetRect().center());
    }
    // The picture files the product keeps (its own thumbnails aside).
    static std::vector<fs::path> Copies(const fs::path& folder)
    {
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".jpg" && entry.path().filename().string().rfind("thumb", 0) != 0)
                copies.push_back(entry.path());
        return copies;
    }
    // "Save as a new picture": the save dialog gets a name of its own.
    void NameTheNewPicture(const QString& name, int* asked)
    {
        m_dialogs->Add([name, asked](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog)
                return false;
            ++*asked;
            WaitUntil([&] { return QApplication::focusWidget() && dialog->isAncestorOf(QApplication::focusWidget()); },
                      30000);
            QWidget* focus = QApplication::focusWidget();
            if (!focus || !dialog->isAncestorOf(focus)) {
                dialog->reject();
                return true;
            }
            QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(focus, name);
            QTest::keyClick(focus, Qt::Key_Return);
            return true;
        });
    }
    // The edit dialog: black and white, then its OK.
    void EditInBlackAndWhite(int* opened)
    {
        m_dialogs->Add([opened](QWidget* w) {
            auto* dialog = qobject_cast<fw::CDlgEditPhoto*>(w);
            if (!dialog)
                return false;
            ++*opened;
            // From a timer of its own: the questions Save raises are answered
            // while this handler's poll still runs.
            QTimer::singleShot(0, dialog, [dialog] {
                auto* editor = qobject_cast<fw::CMainView*>(dialog->Pane() ? dialog->Pane()->Widget() : nullptr);
                if (!editor || !WaitUntil([&] { return !editor->GetPath().empty() && editor->isVisible(); }, 10000)) {
                    dialog->reject();
                    return;
                }
                Click(editor->Control(fw::CMainView::kIdBlackWhite));
                QWidget* save = editor->Control(fw::CMainView::kIdDialogOk);
                if (WaitUntil([&] { return save->isVisible(); }, 30000))
                    Click(save);
                if (dialog->isVisible() && !WaitUntil([&] { return !dialog->isVisible(); }, 20000))
                    dialog->reject();
            });
            return true;
        });
    }
    // The edit dialog: Crop, at the frame it proposes, its OK, then Save.
    // size gets the frame's size, offered (if given) the format the crop
    // started with, and picture (if given) names the dialog's picture then.
    void CropAtTheProposalAndSave(QSize* size, QString* offered = nullptr, const char* picture = nullptr)
    {
        m_dialogs->Add([=](QWidget* w) {
            auto* dialog = qobject_cast<fw::CDlgEditPhoto*>(w);
            if (!dialog)
                return false;
            QTimer::singleShot(0, dialog, [=] {
                auto* editor = qobject_cast<fw::CMainView*>(dialog->Pane() ? dialog->Pane()->Widget() : nullptr);
                if (editor && WaitUntil([&] { return !editor->GetPath().empty() && editor->isVisible(); }, 10000)) {
                    Click(editor->Control(fw::CMainView::kIdCrop));
                    if (WaitUntil([&] { return editor->CropMode() == 2; }, 30000)) {
                        if (offered)
                            *offered =
                                qobject_cast<QComboBox*>(editor->Control(fw::CMainView::kIdCropFormat))->currentText();
                        *size = editor->CropFrame().size();
                        if (picture)
                            fwtest::WindowPicture(dialog, picture);
                        Click(editor->Control(fw::CMainView::kIdCropOk));
                        QWidget* save = editor->Control(fw::CMainView::kIdDialogOk);
                        if (WaitUntil([&] { return save->isVisible(); }, 30000))
                            Click(save);
                    }
                }
                if (dialog->isVisible())
                    dialog->reject();
            });
            return true;
        });
    }
    // A camera photo in the pictures folder, and the customer's answers to
    // its edit: black and white, OK, the replace question (yes or its
    // default), the new picture's name.
    fs::path CameraPhotoToEdit(bool yes)
    {
        const fs::path file = PicturesFolder() / "photo1.jpg";
        WriteFile(file, fwtest::TaggedQuartersJpeg(1, 4000, 3000));
        replaceQuestions = saveDialogs = editDialogs = 0;
        questionText.clear();
        AnswerReplaceQuestion(yes, &replaceQuestions, &questionText);
        NameTheNewPicture(QStringLiteral("photo1 grey"), &saveDialogs);
        EditInBlackAndWhite(&editDialogs);
        return file;
    }
    // A turn right kept as a new picture beside the camera file: the
    // question named the file, the file kept its bytes, the new one is
    // turned (the upright top-left quarter now at the top right).
    void ExpectTurnedRightBeside(const fs::path& file, const QByteArray& before, const fs::path& turned, QSize size)
    {
        EXPECT_NE(questionText.find(file.string()), std::string::npos) << questionText;
        EXPECT_EQ(Md5(file), before) << "the camera original was written";
        const QImage picture = Upright(turned);
        ASSERT_EQ(picture.size(), size);
        EXPECT_TRUE(fwtest::NearColor(picture.pixel(2250, 1000), fwtest::kQuarters[0]));
    }
    int replaceQuestions = 0, saveDialogs = 0, editDialogs = 0;
    std::string questionText;
};

// Edit picture in the photo list, black and white, Save: asked, naming the
// file. The default keeps the camera file and makes a new picture; a yes
// replaces it. The product shows the edited picture either way, and keeps
// it once saved.
TEST_F(OriginalsScenario, AnEditReplacesTheOriginalOnlyOnAYesAndReachesTheProduct)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "replaced" : "new picture");
        m_dialogs->Clear();
        const fs::path file = CameraPhotoToEdit(yes);
        const QByteArray before = Md5(file);

        ASSERT_TRUE(StartProgram());
        fw::CProductBaseView* view = OpenAlbum();
        ASSERT_NE(view, nullptr) << PageName();
        fw::CProdPict* frame = Place(view, file);
        ASSERT_NE(frame, nullptr);
        ASSERT_FALSE(IsGrey(Middle(view, frame)));

        fw::CThumnailListView* list = List();
        ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, ItemOf(file)), Text("MENU_PHOTO_EDIT")));
        ASSERT_TRUE(WaitUntil([&] { return editDialogs == 1 && !QApplication::activeModalWidget(); }, 60000));
        EXPECT_EQ(replaceQuestions, 1);
        EXPECT_NE(questionText.find(file.string()), std::string::npos) << "the question does not name the file: "
                                                                       << questionText;
        const fs::path edited = yes ? file : PicturesFolder() / "photo1 grey.jpg";
        EXPECT_EQ(saveDialogs, yes ? 0 : 1);
        if (yes) {
            EXPECT_NE(Md5(file), before) << "a yes did not replace the original";
        } else {
            EXPECT_EQ(Md5(file), before) << "the camera original was written";
            EXPECT_EQ(fwtest::QuartersMismatch(Upright(file)), "");
        }
        const QImage picture = Upright(edited);
        ASSERT_EQ(picture.size(), QSize(4000, 3000)) << edited;
        EXPECT_TRUE(IsGrey(picture.pixel(1000, 750)));
        // The list and the product show the edited picture.
        EXPECT_GE(ItemOf(edited), 0);
        ASSERT_TRUE(WaitUntil([&] { return IsGrey(Middle(view, frame)); }, 20000))
            << std::hex << Middle(view, frame);
        EXPECT_EQ(frame->GetOriginalFileName(), edited.string());
        Picture(yes ? "scenario_originals_edit_replaced.png" : "scenario_originals_edit_new.png");

        // Saved: the product's copy is the edited picture, whole.
        const fs::path folder = SaveWithButton(view, yes ? QStringLiteral("Replaced") : QStringLiteral("New picture"));
        ASSERT_FALSE(folder.empty());
        const std::vector<fs::path> copies = Copies(folder);
        ASSERT_EQ(copies.size(), 1u);
        const QImage copy = Upright(copies.front());
        EXPECT_EQ(copy.size(), QSize(4000, 3000));
        EXPECT_TRUE(IsGrey(copy.pixel(1000, 750)));
        EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();

        m_startup->ExitInstance();
        m_startup.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_dialogs->Clear();
        std::error_code ec;
        fs::remove(PicturesFolder() / "photo1 grey.jpg", ec);
    }
}

// The photos page's Edit (the designer's Add photos, then the photo's
// menu), black and white, OK: asked like the photo list; the default keeps
// the camera file and makes a new picture, which the photos page and,
// back in the designer, the product show.
TEST_F(OriginalsScenario, AnEditOnThePhotosPageKeepsTheOriginalByDefaultAndReachesTheProduct)
{
    const fs::path file = CameraPhotoToEdit(false);
    const QByteArray before = Md5(file);

    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = OpenAlbum();
    ASSERT_NE(view, nullptr) << PageName();
    fw::CProdPict* frame = Place(view, file);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(OpenPhotosPage()) << PageName();
    fw::CSelectPhotosView* photos = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            photos = qobject_cast<fw::CSelectPhotosView*>(Frame()->GetMainView());
            return photos && photos->isVisible() && photos->List() && photos->List()->GetItemCount() > 0;
        },
        30000));
    fw::CThumnailListView* list = photos->List();
    int item = -1;
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (list->GetItemFileName(i) == file.string())
            item = i;
    ASSERT_GE(item, 0);
    // A picture is right-clicked once it shows, as a person sees it first.
    ASSERT_TRUE(WaitUntil([&] { return list->ItemHasImage(item) != 0; }, 60000));
    ASSERT_TRUE(
        ChooseFromContextMenu(list->viewport(), ItemPoint(list, item), Text("MENU_THUMBNAIL_SP_EDIT")));
    ASSERT_TRUE(WaitUntil([&] { return editDialogs == 1 && !QApplication::activeModalWidget(); }, 60000));
    EXPECT_EQ(replaceQuestions, 1) << "the original was not asked about";
    EXPECT_NE(questionText.find(file.string()), std::string::npos) << questionText;
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_EQ(Md5(file), before) << "the camera original was written";
    const fs::path edited = PicturesFolder() / "photo1 grey.jpg";
    const QImage picture = Upright(edited);
    ASSERT_EQ(picture.size(), QSize(4000, 3000)) << edited;
    EXPECT_TRUE(IsGrey(picture.pixel(1000, 750)));
    EXPECT_EQ(list->GetItemFileName(item), edited.string());

    // Back in the designer: the frame shows the edited picture.
    Click(photos->Control(fw::CSelectPhotosView::kIdBack));
    ASSERT_TRUE(WaitUntil([&] { return Frame()->GetMainView() == view && view->isVisible(); }, 30000))
        << PageName();
    ASSERT_TRUE(WaitUntil([&] { return IsGrey(Middle(view, frame)); }, 20000)) << std::hex << Middle(view, frame);
    EXPECT_EQ(frame->GetOriginalFileName(), edited.string());
    Picture("scenario_originals_photos_page_edit.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// Turn right in the photo list, the question's default: the camera file
// (read-only, as a card's) stays as it was, the turned picture is a new one
// beside it that is the customer's to change, and the product's frame shows
// it turned.
TEST_F(OriginalsScenario, ATurnKeepsTheOriginalByDefaultAndTurnsTheProduct)
{
    const fs::path file = PicturesFolder() / "photo1.jpg";
    WriteFile(file, fwtest::TaggedQuartersJpeg(1, 4000, 3000));
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::perms perms = fs::status(file).permissions();
    const QByteArray before = Md5(file);
    AnswerReplaceQuestion(false, &replaceQuestions, &questionText);

    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = OpenAlbum();
    ASSERT_NE(view, nullptr) << PageName();
    fw::CProdPict* frame = Place(view, file);
    ASSERT_NE(frame, nullptr);
    fw::CThumnailListView* list = List();
    const int item = ItemOf(file);
    // A picture is right-clicked once it shows, as a person sees it first.
    ASSERT_TRUE(WaitUntil([&] { return list->ItemHasImage(item) != 0; }, 60000));
    ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, item), Text("MENU_PHOTO_ROTATE_RIGHT")));
    const fs::path turned = PicturesFolder() / "photo1 (2).jpg";
    ASSERT_TRUE(WaitUntil([&] { return replaceQuestions == 1 && fs::exists(turned) && fs::file_size(turned) > 0; },
                          20000));
    ExpectTurnedRightBeside(file, before, turned, QSize(3000, 4000));
    EXPECT_EQ(fs::status(file).permissions(), perms);
    EXPECT_NE(fs::status(turned).permissions() & fs::perms::owner_write, fs::perms::none);
    // Both are listed as what they are: the original, then the new picture.
    EXPECT_EQ(list->GetItemFileName(item), file.string());
    EXPECT_EQ(list->GetItemFileName(item + 1), turned.string());
    ASSERT_TRUE(WaitUntil([&] { return frame->GetOriginalFileName() == turned.string(); }, 20000));
    EXPECT_EQ(frame->GetImageWidth(), 3000);
    EXPECT_EQ(frame->GetImageHeight(), 4000);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The photo editor's own turn (the designer's Add photos, Edit, the photo
// opened from the panel, Turn right), the question's default: the camera file stays,
// the turned picture is a new one beside it, and the editor shows it, saved.
// One question either way: of whole blocks the file is turned losslessly,
// otherwise turned whole, and Save has nothing left to ask.
TEST_F(OriginalsScenario, ATurnInThePhotoEditorKeepsTheOriginalByDefault)
{
    const fs::path whole = PicturesFolder() / "photo1.jpg";
    WriteFile(whole, fwtest::TaggedQuartersJpeg(1, 4000, 3008));
    // 3000 rows: its last block row would be lost by a lossless turn.
    const fs::path partial = PicturesFolder() / "photo2.jpg";
    WriteFile(partial, fwtest::TaggedQuartersJpeg(1, 4000, 3000));
    AnswerReplaceQuestion(false, &replaceQuestions, &questionText);

    ASSERT_TRUE(StartProgram());
    ASSERT_NE(OpenAlbum(), nullptr) << PageName();
    ASSERT_TRUE(OpenPhotosPage()) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return Js(QStringLiteral("document.getElementById('edit')!=null")).toBool(); }));
    fw::CMainView* editor = nullptr;
    for (int tries = 0; tries < 5 && !editor; ++tries) {
        ClickElement(QStringLiteral("document.getElementById('edit')"));
        WaitUntil([&] { return (editor = qobject_cast<fw::CMainView*>(Frame()->GetMainView())) != nullptr; }, 10000);
    }
    ASSERT_NE(editor, nullptr) << "Edit shows no editor";
    ASSERT_TRUE(WaitUntil([&] { return editor->isVisible() && !editor->GetPath().empty(); }, 30000));
    fw::CThumnailListView* list = List();
    for (const auto& [file, size] : {std::pair{whole, QSize(3008, 4000)}, std::pair{partial, QSize(3000, 4000)}}) {
        SCOPED_TRACE(file.filename().string());
        replaceQuestions = 0;
        questionText.clear();
        const QByteArray before = Md5(file);
        ASSERT_TRUE(WaitUntil([&] { return ItemOf(file) >= 0; }, 20000));
        const int item = ItemOf(file);
        ASSERT_TRUE(WaitUntil([&] { return list->viewport()->rect().contains(ItemPoint(list, item)); }, 20000));
        // A picture is right-clicked once it shows, as a person sees it first.
        ASSERT_TRUE(WaitUntil([&] { return list->ItemHasImage(item) != 0; }, 60000));
        ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, item), Text("MENU_THUMBNAIL_EDIT")));
        ASSERT_TRUE(WaitUntil([&] { return editor->GetPath() == file.string(); }, 60000)) << editor->GetPath();

        Click(editor->Control(fw::CMainView::kIdRotateRight));
        const fs::path turned = PicturesFolder() / (file.stem().string() + " (2).jpg");
        ASSERT_TRUE(WaitUntil([&] { return editor->GetPath() == turned.string(); }, 20000))
            << editor->GetPath() << ", asked " << replaceQuestions << ", edited " << editor->IsEdited() << ", "
            << (m_dialogs->unhandled.empty() ? std::string() : m_dialogs->unhandled.front());
        EXPECT_EQ(replaceQuestions, 1);
        ExpectTurnedRightBeside(file, before, turned, size);
        // Nothing waits for Save, which would ask again.
        EXPECT_FALSE(editor->IsEdited());
        EXPECT_FALSE(editor->Control(fw::CMainView::kIdSave)->isVisible());
        EXPECT_EQ(list->GetItemFileName(item), file.string());
        EXPECT_EQ(list->GetItemFileName(item + 1), turned.string());
    }
    Picture("scenario_originals_editor_turn.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// An upright frame's picture edited (a double click on the frame), Crop at
// what it proposes, Save: the crop offered the frame's shape first and cut
// to it, so the product's copy has the frame's proportions and fills it;
// the camera file keeps its bytes.
TEST_F(OriginalsScenario, ACropForAFrameHasTheFramesShape)
{
    const fs::path file = PicturesFolder() / "photo1.jpg";
    WriteFile(file, fwtest::TaggedQuartersJpeg(1, 4000, 3000));
    const QByteArray before = Md5(file);
    QString offered;
    QSize cropSize;
    CropAtTheProposalAndSave(&cropSize, &offered, "scenario_originals_crop_frame_shape.png");

    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = OpenAlbum();
    ASSERT_NE(view, nullptr) << PageName();
    // The first upright frame of the album's spreads.
    fw::CProdPict* frame = nullptr;
    for (int spread = 1; !frame && PickSpread(view, spread); ++spread)
        for (fw::CProdPict* pict : PhotoFrames(view->GetSpread(), true))
            if (!frame && pict->GetHeight() > pict->GetWidth())
                frame = pict;
    ASSERT_NE(frame, nullptr) << "no upright frame";
    const fw::ProdSpreadEntry* entry = view->GetSpread()->FindEntry(frame);
    ASSERT_NE(entry, nullptr);
    const double shapeWidth = entry->item.m_width.m_value;
    const double shapeHeight = entry->item.m_height.m_value;
    fw::CThumnailListView* list = List();
    Drag(list->viewport(), ItemPoint(list, ItemOf(file)), view->GetSpread(), frame->GetRect().center());
    ASSERT_TRUE(WaitUntil([&] { return frame->GetOriginalFileName() == file.string(); }, 10000));

    DoubleClick(view->GetSpread(), frame->GetRect().center());
    ASSERT_TRUE(WaitUntil([&] { return cropSize.isValid() && !QApplication::activeModalWidget(); }, 60000));
    EXPECT_EQ(offered.toStdString(), Text("CROP_FRAME_SHAPE").toStdString());
    ASSERT_TRUE(WaitUntil([&] { return frame->GetImageWidth() == cropSize.width(); }, 20000));

    const fs::path folder = SaveWithButton(view, QStringLiteral("Frame shape"));
    ASSERT_FALSE(folder.empty());
    WaitUntil([&] { return Copies(folder).size() == 1; }, 20000);
    const std::vector<fs::path> copies = Copies(folder);
    ASSERT_EQ(copies.size(), 1u);
    const QImage copy = Upright(copies.front());
    ASSERT_EQ(copy.size(), cropSize);
    // The whole height of the picture, at the frame's proportions (to the
    // pixel the width is cut to).
    EXPECT_EQ(copy.height(), 3000);
    EXPECT_NEAR(copy.width(), copy.height() * shapeWidth / shapeHeight, 1.0)
        << copy.width() << "x" << copy.height() << " for a frame of " << shapeWidth << "x" << shapeHeight;
    EXPECT_EQ(Md5(file), before) << "the camera original was written";
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// Every copy the product keeps is of print quality: camera photos stored
// on their side are turned without a new encoding where their size lets
// the turn be lossless, and at the quality the lab's pages are written at
// (or the camera's, when higher) where it does not; a crop likewise.
TEST_F(OriginalsScenario, TheProductsCopiesKeepPrintQuality)
{
    // Stored 6000 x 4000 with orientation 6: turned whole blocks, lossless.
    const fs::path whole = PicturesFolder() / "photo1.jpg";
    WriteFile(whole, fwtest::TaggedQuartersJpeg(6, 4000, 6000));
    // Stored 2000 x 1500: its last block row would be lost by a lossless turn.
    const fs::path odd = PicturesFolder() / "photo2.jpg";
    WriteFile(odd, fwtest::TaggedQuartersJpeg(6, 1500, 2000));
    const fs::path cropped = PicturesFolder() / "photo3.jpg";
    WriteFile(cropped, fwtest::TaggedQuartersJpeg(1, 4000, 3000));
    const int camera = fw::EstimateJpegQuality(whole.string());
    ASSERT_GE(camera, 94);
    // What the lossless turn of the camera file gives.
    const fs::path expected = Root() / "expected.jpg";
    ASSERT_EQ(fw::WriteJpegUpright(whole.string(), expected.string()), 0);

    // The crop: the frame's picture edited (a double click), the proposed
    // crop, Save.
    QSize cropSize;
    CropAtTheProposalAndSave(&cropSize);

    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = OpenAlbum();
    ASSERT_NE(view, nullptr) << PageName();
    fw::CProdPict* wholeFrame = Place(view, whole);
    ASSERT_NE(wholeFrame, nullptr);
    fw::CProdPict* oddFrame = Place(view, odd);
    ASSERT_NE(oddFrame, nullptr);
    fw::CProdPict* cropFrame = Place(view, cropped);
    ASSERT_NE(cropFrame, nullptr);
    DoubleClick(view->GetSpread(), cropFrame->GetRect().center());
    ASSERT_TRUE(WaitUntil([&] { return cropSize.isValid() && !QApplication::activeModalWidget(); }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return cropFrame->GetImageWidth() == cropSize.width(); }, 20000));
    ASSERT_LT(cropSize.width(), 4000);

    const fs::path folder = SaveWithButton(view, QStringLiteral("Print quality"));
    ASSERT_FALSE(folder.empty());
    const int render = std::max(std::atoi(App().GetConfigValue("JPEG_QUALITY_RENDER_PAGE").c_str()),
                                std::atoi(App().GetConfigValue("JPEG_QUALITY_SCALE_DOWN_IMAGE").c_str()));
    ASSERT_GT(render, 75);
    // The copies may still be landing in the folder when the view says saved.
    WaitUntil([&] { return Copies(folder).size() == 3; }, 20000);
    const std::vector<fs::path> copies = Copies(folder);
    std::string names;
    for (const fs::path& copy : copies)
        names += copy.filename().string() + " ";
    ASSERT_EQ(copies.size(), 3u) << names;
    int lossless = 0;
    std::vector<QSize> sizes;
    for (const fs::path& copy : copies) {
        SCOPED_TRACE(copy.filename().string());
        // Each at least as good as the lab's pages and the camera's file.
        EXPECT_GE(fw::EstimateJpegQuality(copy.string()), std::max(render, camera));
        EXPECT_EQ(fw::ReadPictureOrientation(copy.string()), 1);
        const QImage picture = Upright(copy);
        sizes.push_back(picture.size());
        if (picture.size() != cropSize) {
            EXPECT_EQ(fwtest::QuartersMismatch(picture), "");
        }
        lossless += Bytes(copy) == Bytes(expected) ? 1 : 0;
    }
    EXPECT_EQ(lossless, 1) << "the whole-block photo was not turned losslessly";
    std::string sizeNames;
    for (const QSize& size : sizes)
        sizeNames += std::to_string(size.width()) + "x" + std::to_string(size.height()) + " ";
    for (const QSize& size : {QSize(4000, 6000), QSize(1500, 2000), cropSize})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end())
            << size.width() << "x" << size.height() << " not among " << sizeNames << "(" << names << ")";
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
