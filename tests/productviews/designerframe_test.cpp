// The designers as the program puts them together: the main frame makes the
// real tool panel by its class name and shows the album or agenda designer
// beside it. The sample album takes a background dragged from the panel onto
// a page, a template on every spread and the chosen photos, and is saved.
// A new agenda whose pictures the lab publishes but the data folder lacks has
// them fetched ahead of the other downloads, and opens with them.

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "app/pagecommands.h"
#include "app/photobrowserhost.h"
#include "app/wiring/programwiring.h"
#include "common/labappenv.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/dragdrop.h"
#include "controls/dunmerelistctrl.h"
#include "controls/tooltipcontrols.h"
#include "core/framewrightapp.h"
#include "core/shared/xmlfile.h"
#include "delivery/httpdownloaddlg.h"
#include "delivery/orderrender.h"
#include "delivery/updatequeue.h"
#include "ordering/windows/onlineview.h"
#include "ordering/windows/scriptbridge.h"
#include "photos/photobrowsing.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviewfixture.h"
#include "productviews/agendaview.h"
#include "productviews/albumview.h"
#include "productviews/cardview.h"
#include "productviews/dlgaskstartmonth.h"
#include "productviews/dlgcreateproduct.h"
#include "productviews/dlgprodsave.h"
#include "productviews/newproduct.h"
#include "productviews/registerviews.h"
#include "productviews/toolview.h"
#include "spread/spreadqueries.h"
#include "spread/prodspreadthumb.h"
#include "spread/spreadxml.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "tools/labserver.h"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QAbstractButton>
#include <QScrollBar>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace fw;
using fwtest::WaitUntil;

namespace {

// The program's own wiring, before the application object exists (the
// pages' scheme must be known by then).
const bool g_wired = [] {
    WireProgram();
    return true;
}();

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The user's answers to the dialogs the designers open: every message box
// is written down and answered Yes, the save dialog saves under its name,
// the create-product and start-month dialogs take what they propose. A
// download dialog is only written down: it ends by itself.
class DialogAnswers {
public:
    DialogAnswers()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Answer(); });
        m_timer.start(30);
    }
    std::vector<std::string> boxes;
    int boxAnswer = IDYES;
    // Typed into the save dialog's name field when not empty.
    QString saveName;
    int downloadDialogs = 0;
    int saveDialogs = 0;
    int createDialogs = 0;
    int monthDialogs = 0;

private:
    void Answer()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Marked on the widget: a later dialog may get a freed one's address.
            if (!w->isVisible() || w->property("fwTestAnswered").toBool())
                continue;
            const auto mark = [w] { w->setProperty("fwTestAnswered", true); };
            if (auto* box = qobject_cast<DlgMessageBox*>(w)) {
                mark();
                boxes.push_back(box->m_strBody.toStdString());
                box->done(boxAnswer);
            } else if (auto* save = qobject_cast<CDlgProdSave*>(w)) {
                mark();
                ++saveDialogs;
                if (!saveName.isEmpty())
                    if (auto* name = save->findChild<QLineEdit*>())
                        name->setText(saveName);
                save->SaveButton()->click();
            } else if (auto* create = qobject_cast<CDlgCreateProduct*>(w)) {
                mark();
                ++createDialogs;
                create->accept();
            } else if (auto* month = qobject_cast<CDlgAskStartMonth*>(w)) {
                mark();
                ++monthDialogs;
                month->accept();
            } else if (qobject_cast<CHttpDownloadDlg*>(w)) {
                mark();
                ++downloadDialogs;
            }
        }
    }
    QTimer m_timer;
};

// The picture open dialog picks these files.
class PickedPictures : public IPhotoBrowserSeams {
public:
    std::vector<std::string> pictures;
    bool MakeWritable(const std::string&) override { return true; }
    bool EditPhoto(QWidget*, const std::string&, std::string*, int, QSizeF) override { return false; }
    void ShowPictureInfo(QWidget*, const std::string&) override {}
    int OpenPictures(QWidget*, OpenPicturesRequest& request) override
    {
        request.pictures = pictures;
        if (!pictures.empty())
            request.folder = fs::path(pictures.front()).parent_path().string();
        return 1;
    }
};

// The program's main window on a data folder, with the real tool panel and
// the designers registered as the program registers them.
class DesignerFrame {
public:
    explicit DesignerFrame(const fs::path& data)
    {
        CFramewrightApp& app = fwtest::LabApp();
        m_savedData = app.m_strDataFolder;
        m_savedUser = app.m_strUserFolder;
        for (const char* name : {"FW_APPDATA_DIR", "FW_CONFIG_DIR", "FW_SERVICE_RUNTIME_DIR", "FW_COMMON_CONFIG_DIR",
                                 "FW_PICTURES_DIR"}) {
            fs::create_directories(dir.path() / name);
            setenv(name, (dir.path() / name).c_str(), 1);
        }
        app.m_strDataFolder = data.string();
        app.m_strUserFolder = (dir.path() / "user").string();
        fs::create_directories(app.m_strUserFolder);
        app.LoadContentTexts();
        for (const char* name : {"product_folder", "productcode", "predefprodid", "product_classification",
                                 "constellation", "packageguid", "parentguid", "productobliged"})
            app.SetSetting(name, "");
        RegisterToolViewClass();
        RegisterProductViews();

        doc = std::make_unique<CFramewrightDoc>(app);
        doc->OnNewDocument();
        frame = std::make_unique<CMainFrame>(doc.get());
        m_browserHost = std::make_unique<CPhotoBrowserHost>(doc.get(), frame.get());
        SetPhotoBrowserHost(m_browserHost.get());
        SetPhotoBrowserSeams(&picked);
        created = frame->OnCreateClient();
        frame->resize(1200, 860);
        frame->show();
        // No upload service runs here: the frame says so as it starts, in a
        // box that waits for no answer.
        if (created) {
            EXPECT_TRUE(WaitUntil([this] { return !answers.boxes.empty(); }, 20000));
            EXPECT_EQ(answers.boxes, (std::vector<std::string>{AppText("UPLOAD_SERVICE_NOT_RUNNING").toStdString()}));
            answers.boxes.clear();
        }
    }
    ~DesignerFrame()
    {
        SetDragRunner({});
        frame.reset();
        SetPhotoBrowserSeams(nullptr);
        SetPhotoBrowserHost(nullptr);
        doc.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CFramewrightApp& app = fwtest::LabApp();
        app.m_strDataFolder = m_savedData;
        app.m_strUserFolder = m_savedUser;
        app.LoadContentTexts();
        for (const char* name : {"FW_APPDATA_DIR", "FW_CONFIG_DIR", "FW_SERVICE_RUNTIME_DIR", "FW_COMMON_CONFIG_DIR",
                                 "FW_PICTURES_DIR"})
            unsetenv(name);
    }

    CToolView* Tools() const { return qobject_cast<CToolView*>(frame->GetToolView()); }
    // The page commands' way to a designer, as the product page takes it.
    template <class View>
    View* ShowDesigner(const char* className)
    {
        CFramePageCommands commands(frame.get());
        if (commands.SwitchView(className) != 1)
            return nullptr;
        commands.ShowPanes(1, 1, 1);
        return qobject_cast<View*>(frame->GetMainView());
    }
    void Picture(const char* file) const
    {
        if (const std::string path = fwtest::BuildPicture(file); !path.empty())
            frame->grab().save(QString::fromStdString(path));
    }

    fwtest::TempDir dir;
    PickedPictures picked;
    std::unique_ptr<CFramewrightDoc> doc;
    std::unique_ptr<CMainFrame> frame;
    bool created = false;
    DialogAnswers answers;

private:
    std::unique_ptr<CPhotoBrowserHost> m_browserHost;
    std::string m_savedData, m_savedUser;
};

// Photos of a few hundred pixels, each its own colour.
std::vector<std::string> MakePhotos(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 47 % 360, 180, 210));
        files.push_back((folder / ("photo" + std::to_string(i) + ".jpg")).string());
        picture.save(QString::fromStdString(files.back()), "JPEG");
    }
    return files;
}

QPoint CellCenter(DunmereListCtrl* list, int index)
{
    return list->GetItem(index)->GetRectInHost().center() -
           QPoint(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The cell of the pane whose drag carries that id (found by a drag that
// lands nowhere), -1 when none does.
int CellOf(CListPane& pane, int id)
{
    int found = -1;
    for (int i = 0; i < pane.EntryCount() && found < 0; ++i) {
        SetDragRunner([&](QObject*, QMimeData* data, const QPixmap&, DropEffect) {
            CDragItemRecord record;
            if (record.FromBytes(data->data(QString::fromLatin1(pane.Format()))) == 0 && record.m_nId == id)
                found = i;
            return kDropEffectNone;
        });
        pane.OnBeginDrag(i);
    }
    SetDragRunner({});
    return found;
}

void Click(QWidget* w)
{
    const QPoint at = w->rect().center();
    SendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

QAbstractButton* ButtonWithText(QWidget* view, const char* key)
{
    for (QAbstractButton* b : view->findChildren<QAbstractButton*>())
        if (b->text() == AppText(key))
            return b;
    return nullptr;
}

// Frames of a spread node that take a photo (no symbols) and hold none.
int EmptyPhotoFrames(const CXmlNode* spread)
{
    int empty = 0;
    for (const auto& p : spread->Children()) {
        if (p->Name() != "page")
            continue;
        for (const auto& child : p->Children())
            if (child->Name() == "photo" && child->GetChildInt("symbol") == 0 && child->GetChildText("filename").empty())
                ++empty;
    }
    return empty;
}

// Drags started while it lives land on the spread at a point, as the
// pointer leaves them there; counts the drops the spread took.
struct DropOnSpread {
    DropOnSpread(CProdSpread* spread, QPoint at)
    {
        SetDragRunner([this, spread, at](QObject*, QMimeData* data, const QPixmap&, DropEffect allowed) {
            const Qt::DropActions actions = (allowed & kDropEffectCopy ? Qt::CopyAction : Qt::IgnoreAction) |
                                            (allowed & kDropEffectMove ? Qt::MoveAction : Qt::IgnoreAction);
            QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(spread, &enter);
            QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(spread, &move);
            if (!enter.isAccepted() || !move.isAccepted())
                return kDropEffectNone;
            QDropEvent drop(QPointF(at), actions, data, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(spread, &drop);
            if (!drop.isAccepted())
                return kDropEffectNone;
            ++taken;
            return drop.dropAction() == Qt::CopyAction ? kDropEffectCopy : kDropEffectMove;
        });
    }
    ~DropOnSpread() { SetDragRunner({}); }
    int taken = 0;
};

// The agendas' "today" for one test.
struct AgendaInJanuary2026 {
    AgendaInJanuary2026() { SetAgendaClock([] { return AgendaToday{2026, 1}; }); }
    ~AgendaInJanuary2026() { SetAgendaClock({}); }
};

} // namespace

TEST(DesignerFrame, AlbumTakesADraggedBackgroundATemplateEverywhereAndPhotosAndIsSaved)
{
    fwtest::TempDir root;
    const fs::path data = fwtest::CopyLabData(root.path());
    // No lab to fetch content from: everything is here.
    fs::remove(data / "version.xml");
    DesignerFrame f(data);
    ASSERT_TRUE(f.created);
    CFramewrightApp& app = fwtest::LabApp();

    // The frame made the real panel by its class name and gave it the keys.
    CToolView* tools = f.Tools();
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(ControlIdOf(tools), kToolViewId);
    EXPECT_EQ(app.m_hKeyTarget.data(), tools);

    // The sample's free album, opened as the saved-products page opens it.
    const fs::path folder = fs::path(f.doc->GetProductTypeFolder(kClassAlbum)) / "000002";
    fs::copy(fwtest::LabFolder() / "Products" / "Album" / "000002", folder, fs::copy_options::recursive);
    f.doc->GetSavedProducts().Rescan();
    app.SetSetting("product_folder", folder.string());
    app.SetSetting("product_classification", "2");
    auto* album = f.ShowDesigner<CAlbumViewMorvane>("fw::CAlbumViewMorvane");
    ASSERT_NE(album, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return album->GetMenuProductType() && album->GetSpreadCount() == 3; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return tools->IsProductMode(); }, 30000));
    EXPECT_EQ(album->GetToolPanel(), tools);

    // The inner spread of two free pages; its backgrounds in the panel.
    album->SelectSpread(1);
    CProdSpread* spread = album->GetSpread();
    ASSERT_NE(spread, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return tools->IsTabShown(CToolView::kPageBackgrounds); }, 30000));
    Click(tools->Tab(CToolView::kPageBackgrounds));
    ASSERT_EQ(tools->GetActiveTab(), CToolView::kPageBackgrounds);
    CBackgroundListPane& backgrounds = tools->Backgrounds();
    const int deepBlue = CellOf(backgrounds, 3);
    ASSERT_GE(deepBlue, 0);
    ASSERT_EQ(spread->GetPageBackgroundId(2), 1);

    // Dragged from the list and dropped on the right page of the editor.
    const QPoint onRightPage(spread->width() * 3 / 4, spread->height() / 2);
    ASSERT_EQ(spread->PageAtPoint(onRightPage.x(), onRightPage.y()), 2);
    int drags = 0;
    QObject* dragSource = nullptr;
    DropEffect dropped = kDropEffectNone;
    SetDragRunner([&](QObject* source, QMimeData* data, const QPixmap&, DropEffect allowed) {
        ++drags;
        dragSource = source;
        const Qt::DropActions actions = (allowed & kDropEffectCopy ? Qt::CopyAction : Qt::IgnoreAction) |
                                        (allowed & kDropEffectMove ? Qt::MoveAction : Qt::IgnoreAction);
        QDragEnterEvent enter(onRightPage, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(spread, &enter);
        if (!enter.isAccepted())
            return dropped;
        QDragMoveEvent move(onRightPage, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(spread, &move);
        if (!move.isAccepted())
            return dropped;
        QDropEvent drop(QPointF(onRightPage), actions, data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(spread, &drop);
        if (drop.isAccepted())
            dropped = drop.dropAction() == Qt::CopyAction ? kDropEffectCopy : kDropEffectMove;
        return dropped;
    });
    DunmereListCtrl* list = backgrounds.List();
    const QPoint press = CellCenter(list, deepBlue);
    SendMouse(list->viewport(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    SendMouse(list->viewport(), QEvent::MouseMove, press + QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return drags > 0; }, 30000));
    SendMouse(list->viewport(), QEvent::MouseButtonRelease, press + QPoint(0, 20), Qt::LeftButton, Qt::NoButton);
    SetDragRunner({});
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(dragSource, list);
    EXPECT_NE(dropped, kDropEffectNone);
    EXPECT_EQ(spread->GetPageBackgroundId(2), 3);
    EXPECT_EQ(spread->GetPageBackgroundId(1), 1);
    EXPECT_EQ(album->GetModifiedState(), 2);

    // "Two pictures" on every spread, from the template list's menu.
    Click(tools->Tab(CToolView::kPageTemplate));
    ASSERT_EQ(tools->GetActiveTab(), CToolView::kPageTemplate);
    CTemplateListPane& templates = tools->Templates();
    const int twoPictures = CellOf(templates, 2);
    ASSERT_GE(twoPictures, 0);
    std::map<int, bool> offered;
    tools->SetMenuRunner([&](QMenu& menu, QPoint) {
        for (QAction* a : menu.actions())
            offered[a->data().toInt()] = a->isEnabled();
        return 33000;   // apply to all
    });
    const QPoint onTemplate = CellCenter(templates.List(), twoPictures);
    SendMouse(templates.List()->viewport(), QEvent::MouseButtonPress, onTemplate, Qt::RightButton, Qt::RightButton);
    SendMouse(templates.List()->viewport(), QEvent::MouseButtonRelease, onTemplate, Qt::RightButton, Qt::NoButton);
    auto templatesEverywhere = [&] {
        for (int i : {1, 2})
            for (int page : {1, 2})
                if (GetPageTemplateId(album->GetSpreadNode(i), page) != 2)
                    return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(templatesEverywhere, 30000));
    tools->SetMenuRunner({});
    EXPECT_TRUE(offered[33000]);
    EXPECT_EQ(GetPageTemplateId(album->GetSpreadNode(0), 1), 3);
    // The walk came back to the spread it started on, with the dropped background.
    EXPECT_EQ(album->GetCurrentSpread(), 1);
    EXPECT_EQ(album->GetSpread()->GetPageTemplateId(2), 2);
    EXPECT_EQ(album->GetSpread()->GetPageBackgroundId(2), 3);

    // As many photos as the inner pages have empty frames, chosen in the
    // panel's list and filled in with the fill button.
    album->RefreshCurrentSpread();
    int empty = 0;
    for (int i = 1; i < album->GetSpreadCount(); ++i)
        empty += EmptyPhotoFrames(album->GetSpreadNode(i));
    ASSERT_GT(empty, 0);
    const std::vector<std::string> photos = MakePhotos(f.dir.path() / "pictures", empty);
    CThumnailListView* thumbs = tools->GetThumbnailList();
    ASSERT_NE(thumbs, nullptr);
    for (const std::string& photo : photos)
        thumbs->AddFile(photo);
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == empty; }, 10000));
    Click(tools->Button(CToolView::kIdSelectAll));
    std::map<int, std::string> chosen;
    tools->CollectFileNames(chosen, 0, 1);
    ASSERT_EQ(chosen.size(), photos.size());
    const int coverEmpty = EmptyPhotoFrames(album->GetSpreadNode(0));
    QAbstractButton* fill = ButtonWithText(album, "PRODUCTVIEW_AUTOFILL");
    ASSERT_NE(fill, nullptr);
    fill->click();
    auto innerEmpty = [&] {
        album->RefreshCurrentSpread();
        int n = 0;
        for (int i = 1; i < album->GetSpreadCount(); ++i)
            n += EmptyPhotoFrames(album->GetSpreadNode(i));
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return innerEmpty() == 0; }, 20000));
    EXPECT_EQ(EmptyPhotoFrames(album->GetSpreadNode(0)), coverEmpty);   // no cover photos were chosen
    EXPECT_EQ(f.answers.boxes, (std::vector<std::string>{AppText("PRODUCTVIEW_ASK_AUTOFILL_BODY").toStdString()}));

    // Saved under its name with the save button.
    QAbstractButton* save = ButtonWithText(album, "BUTTON_SAVE");
    ASSERT_NE(save, nullptr);
    save->click();
    ASSERT_TRUE(WaitUntil([&] { return album->GetModifiedState() == 3; }, 30000));
    EXPECT_EQ(f.answers.saveDialogs, 1);
    f.Picture("designerframe_album.png");

    // On disk: the dropped background, the template on every inner page and
    // each chosen photo in a frame, its picture in the product's folder.
    std::unique_ptr<CXmlNode> product;
    ASSERT_EQ(LoadProductFile(folder, false, product), 0);
    std::vector<const CXmlNode*> spreads;
    for (const auto& child : product->Children())
        if (child->Name() == "spread")
            spreads.push_back(child.get());
    ASSERT_EQ(spreads.size(), 3u);
    EXPECT_EQ(product->GetChildText("name"), "Free sample");
    EXPECT_EQ(GetPageTemplateId(spreads[0], 1), 3);
    EXPECT_EQ(GetPageBackgroundId(spreads[1], 2), 3);
    EXPECT_EQ(GetPageBackgroundId(spreads[1], 1), 1);
    std::set<std::string> placed;
    for (size_t i = 1; i < spreads.size(); ++i) {
        EXPECT_EQ(EmptyPhotoFrames(spreads[i]), 0) << i;
        for (int page : {1, 2}) {
            EXPECT_EQ(GetPageTemplateId(spreads[i], page), 2) << i << "/" << page;
            for (const auto& child : GetSpreadPageNode(spreads[i], page)->Children()) {
                if (child->Name() != "photo" || child->GetChildInt("symbol") != 0)
                    continue;
                const std::string file = child->GetChildText("filename");
                EXPECT_TRUE(fs::exists(folder / file)) << file;
                placed.insert(child->GetChildText("originalfilename"));
            }
        }
    }
    for (const std::string& photo : photos)
        EXPECT_TRUE(placed.count(photo)) << photo;
}

TEST(DesignerFrame, NewAgendasPicturesArriveFromTheLabBeforeItOpens)
{
    // The lab publishes the sample; the data folder lacks the agenda's
    // pictures and, listed before them, an album background.
    CLabServer lab;
    lab.SetPublishFolder(fwtest::LabFolder());
    ASSERT_TRUE(lab.Start());
    XmlPlatformScope xml;
    fwtest::TempDir root;
    const fs::path data = fwtest::CopyLabData(root.path());
    std::string version = ReadBytes(fwtest::LabFolder() / "version.xml");
    for (size_t at; (at = version.find("{server}")) != std::string::npos;)
        version.replace(at, 8, lab.Url(""));
    std::ofstream(data / "version.xml", std::ios::binary) << version;
    const std::vector<std::string> agendaFiles = {"backgrounds/bg_agenda_left_2-3-4-5.png",
                                                  "backgrounds/bg_agenda_right_6-7-8.png",
                                                  "backgrounds/bg_agenda_year.png",
                                                  "producttypes/agenda_a5_large.png"};
    const std::string albumFile = "backgrounds/bg_white.png";
    for (const std::string& file : agendaFiles)
        fs::remove(data / file);
    fs::remove(data / albumFile);

    const AgendaInJanuary2026 today;
    DesignerFrame f(data);
    ASSERT_TRUE(f.created);
    CProductsUpdateQueue& queue = f.doc->GetUpdateQueue();
    ASSERT_TRUE(queue.IsValid());
    ASSERT_FALSE(queue.GetEntries().empty());
    EXPECT_EQ(queue.GetEntries().front().filename, "bg_white.png");

    // The product page names a new week planner and shows the photo
    // selection; adding photos there puts the planner's content first.
    CFramewrightApp& app = fwtest::LabApp();
    app.SetSetting("product_classification", "5");
    app.SetSetting("productcode", "AGD-A5");
    app.SetSetting("predefprodid", "1");
    app.SetSetting("product_folder", "");
    f.picked.pictures = MakePhotos(f.dir.path() / "pictures", 2);
    ASSERT_EQ(f.frame->SwitchView(&CSelectPhotosView::staticMetaObject), 1);
    f.frame->ShowPanes(1, 1, 1);
    auto* selection = qobject_cast<CSelectPhotosView*>(f.frame->GetMainView());
    ASSERT_NE(selection, nullptr);
    QCoreApplication::processEvents();
    selection->OnCommand(CSelectPhotosView::kIdAdd);
    EXPECT_TRUE(selection->ContentQueued());
    ASSERT_GE(queue.GetEntries().size(), agendaFiles.size() + 1);
    EXPECT_EQ(queue.GetEntries().front().priority, 3);
    EXPECT_EQ(queue.GetEntries().back().filename, "bg_white.png");

    // The frame's background downloads fetch them, one job at a time; a file
    // is done once the queue has given it the catalogue's time and let it go.
    auto agendaHere = [&] {
        for (const std::string& file : agendaFiles) {
            if (!fs::exists(data / file))
                return false;
            const std::string leaf = fs::path(file).filename().string();
            for (const CUpdateFileInfo& e : queue.GetEntries())
                if (e.filename == leaf)
                    return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!f.frame->GetBitsManager().FindJobByName(kJobProductContent))
                f.frame->OnPollTimer();
            return agendaHere();
        },
        60000));
    for (const std::string& file : agendaFiles)
        EXPECT_EQ(ReadBytes(data / file), ReadBytes(fwtest::LabFolder() / file)) << file;
    // Each was asked for before the album's background.
    const std::vector<LabRequest> requests = lab.Requests();
    auto firstRequest = [&](const std::string& file) {
        for (size_t i = 0; i < requests.size(); ++i)
            if (requests[i].path == "/" + file)
                return static_cast<int>(i);
        return static_cast<int>(requests.size());
    };
    for (const std::string& file : agendaFiles)
        EXPECT_LT(firstRequest(file), firstRequest(albumFile)) << file;
    const size_t requestsBefore = lab.RequestCount();

    // On to the designer: the create-product dialog, then the planner with
    // its start month; nothing is left to fetch in the foreground.
    selection->OnCommand(CSelectPhotosView::kIdContinue);
    EXPECT_EQ(f.answers.createDialogs, 1);
    auto* agenda = f.ShowDesigner<CAgendaViewMorvane>("fw::CAgendaViewMorvane");
    ASSERT_NE(agenda, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return agenda->GetMenuProductType() && agenda->GetSpreadCount() > 0; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return f.answers.monthDialogs == 1; }, 10000));
    EXPECT_EQ(f.answers.downloadDialogs, 0);
    std::vector<std::string> laterFetches;
    const std::vector<LabRequest> after = lab.Requests();
    for (size_t i = requestsBefore; i < after.size(); ++i)
        for (const std::string& file : agendaFiles)
            if (after[i].path == "/" + file)
                laterFetches.push_back(file);
    EXPECT_TRUE(laterFetches.empty()) << ::testing::PrintToString(laterFetches);

    // The week pages show the dated backgrounds on the fetched pictures.
    const CProdDefType& type = agenda->GetProductType();
    int dated = 0;
    for (int i = 0; i < agenda->GetSpreadCount(); ++i) {
        for (int page : {1, 2}) {
            const CProdDefBackground* background = nullptr;
            const int id = GetPageBackgroundId(agenda->GetSpreadNode(i), page);
            if (id <= 0 || type.FindBackground(id, background) != 0 || !background)
                continue;
            if (!IsDatedWeekBackgroundName(background->m_name.m_value))
                continue;
            ++dated;
            EXPECT_TRUE(fs::exists(data / "backgrounds" / background->m_fileName.m_value))
                << background->m_fileName.m_value;
        }
    }
    EXPECT_GT(dated, 50);
    f.Picture("designerframe_agenda.png");
}

namespace {

QVariant RunPageScript(QWebEnginePage& page, const QString& script)
{
    bool done = false;
    QVariant result;
    page.runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    WaitUntil([&] { return done; }, 30000);
    return result;
}

// The top web view with the name of the page it has loaded last.
struct LoadedPage {
    explicit LoadedPage(COnlineView* view) : web(view)
    {
        QObject::connect(web->Page(), &QWebEnginePage::loadFinished, [this](bool ok) {
            if (ok)
                name = web->Page()->url().fileName();
        });
    }
    bool WaitFor(const char* page) { return WaitUntil([&] { return name == page; }, 60000); }
    QVariant Run(const char* script) { return RunPageScript(*web->Page(), QString::fromLatin1(script)); }
    COnlineView* web;
    QString name;
};

// Start page, the album's designs, the first design: a new album in its
// designer below the product page, changed as an edit leaves it when asked.
CAlbumViewMorvane* OpenNewAlbum(DesignerFrame& f, LoadedPage& page, bool change = true)
{
    page.name.clear();
    f.frame->ShowHtmlPage("default.htm");
    if (!page.WaitFor("default.htm"))
        return nullptr;
    page.Run("Array.from(document.querySelectorAll('#products button'))"
             ".find(b => /ALB-A4|album/i.test(b.closest('.card').querySelector('h2').textContent)).click()");
    if (!page.WaitFor("designs.htm"))
        return nullptr;
    page.Run("document.querySelector('#designs button').click()");
    if (!page.WaitFor("product.htm"))
        return nullptr;
    CAlbumViewMorvane* album = nullptr;
    WaitUntil(
        [&] {
            album = qobject_cast<CAlbumViewMorvane*>(f.frame->GetMainView());
            return album && album->GetSpreadCount() > 0 && album->GetModifiedState() == 1;
        },
        30000);
    if (change && album && album->GetModifiedState() == 1)
        album->SetModifiedState(2);
    return album;
}

} // namespace

// The product page's links navigate the top web view; a new album that was
// changed is left only once the customer answered the save question, one
// never touched goes without it.
TEST(DesignerFrame, ThePagesLinksLeaveAChangedNewAlbumOnlyAfterTheSaveQuestion)
{
    fwtest::TempDir root;
    const fs::path data = fwtest::CopyLabData(root.path());
    fs::remove(data / "version.xml");
    DesignerFrame f(data);
    ASSERT_TRUE(f.created);
    LoadedPage page(f.frame->GetOnlineView());
    const std::string question = AppText("PRODUCTVIEW_ASK_SAVE_BODY").toStdString();

    CAlbumViewMorvane* album = OpenNewAlbum(f, page);
    ASSERT_NE(album, nullptr);
    const fs::path folder = album->GetProductFolder();
    ASSERT_TRUE(fs::is_directory(folder));

    // Cancel keeps the designer and the product page.
    f.answers.boxAnswer = IDCANCEL;
    page.Run("document.getElementById('home').click()");
    ASSERT_TRUE(WaitUntil([&] { return f.answers.boxes.size() == 1; }, 30000));
    EXPECT_EQ(f.answers.boxes.back(), question);
    EXPECT_EQ(page.Run("location.pathname.split('/').pop()").toString(), "product.htm");
    EXPECT_EQ(f.frame->GetMainView(), album);
    EXPECT_TRUE(album->isVisible());
    EXPECT_EQ(album->GetModifiedState(), 2);
    EXPECT_TRUE(fs::is_directory(folder));

    // No: the start page, and the never-saved album is gone.
    f.answers.boxAnswer = IDNO;
    page.Run("document.getElementById('home').click()");
    ASSERT_TRUE(page.WaitFor("default.htm"));
    EXPECT_EQ(f.answers.boxes.size(), 2u);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(f.answers.saveDialogs, 0);

    // Yes by the cart link: saved under the name given, then the cart.
    album = OpenNewAlbum(f, page);
    ASSERT_NE(album, nullptr);
    const fs::path second = album->GetProductFolder();
    f.answers.boxAnswer = IDYES;
    f.answers.saveName = QStringLiteral("Summer");
    page.Run("document.getElementById('cart').click()");
    ASSERT_TRUE(page.WaitFor("shoppingcart.htm"));
    EXPECT_EQ(f.answers.boxes.size(), 3u);
    EXPECT_EQ(f.answers.saveDialogs, 1);
    EXPECT_TRUE(fs::exists(second / "product.dat"));

    // A design opened and left untouched is dropped without a question.
    album = OpenNewAlbum(f, page, false);
    ASSERT_NE(album, nullptr);
    const fs::path untouched = album->GetProductFolder();
    ASSERT_TRUE(fs::is_directory(untouched));
    page.Run("document.getElementById('home').click()");
    ASSERT_TRUE(page.WaitFor("default.htm"));
    EXPECT_EQ(f.answers.boxes.size(), 3u);
    EXPECT_FALSE(fs::exists(untouched));
}

// A new album's cover and a new card's front open with their layout: the
// panel offers what the cover takes, a photo dragged from the panel lands
// in the cover's frame, the cover's thumbnail shows what the editor shows
// and the saved album's order page carries the cover's photo. On the card's
// front, ready-made pages go on by drag and by the Apply button.
TEST(DesignerFrame, ANewAlbumsCoverAndANewCardsFrontAreDesigned)
{
    fwtest::TempDir root;
    const fs::path data = fwtest::CopyLabData(root.path());
    fs::remove(data / "version.xml");
    DesignerFrame f(data);
    ASSERT_TRUE(f.created);
    LoadedPage page(f.frame->GetOnlineView());
    CToolView* tools = f.Tools();
    ASSERT_NE(tools, nullptr);

    CAlbumViewMorvane* album = OpenNewAlbum(f, page, false);
    ASSERT_NE(album, nullptr);
    ASSERT_EQ(album->GetCurrentSpread(), 0);
    CProdSpread* spread = album->GetSpread();
    ASSERT_NE(spread, nullptr);
    ASSERT_TRUE(spread->GetSpreadDef() && spread->GetSpreadDef()->m_isCover.m_value == 1);
    EXPECT_GT(spread->GetPageTemplateId(1), 0);
    CProdPict* frame = spread->GetFirstPicture(false);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->IsEmpty());
    ASSERT_TRUE(WaitUntil([&] { return tools->IsProductMode() && tools->IsTabShown(CToolView::kPageBackgrounds); },
                          10000));

    const std::vector<std::string> photos = MakePhotos(f.dir.path() / "pictures", 1);
    CThumnailListView* thumbs = tools->GetThumbnailList();
    ASSERT_NE(thumbs, nullptr);
    thumbs->AddFile(photos[0]);
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 1 && thumbs->GetItem(0); }, 10000));
    {
        DropOnSpread drop(spread, frame->GetRect().center());
        thumbs->GetItem(0)->StartDrag();
        EXPECT_EQ(drop.taken, 1);
    }
    ASSERT_FALSE(frame->IsEmpty());
    EXPECT_EQ(frame->GetOriginalFileName(), photos[0]);
    const QColor photoColour = QColor::fromHsv(0, 180, 210);

    // The thumbnail and the editor: the photo in the frame, the page around it.
    album->RefreshCurrentSpread();
    const QImage thumb = album->GetSpreadList()->GetItem(0)->GetImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(thumb.isNull());
    const QImage editor = spread->PaintToImage()
                              .convertToFormat(QImage::Format_RGB32)
                              .scaled(thumb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QPointF centre(static_cast<double>(frame->GetRect().center().x()) / spread->width(),
                         static_cast<double>(frame->GetRect().center().y()) / spread->height());
    for (const QPointF& at : {centre, QPointF(0.2, 0.5), QPointF(0.3, 0.2)}) {
        const QPoint p(static_cast<int>(at.x() * thumb.width()), static_cast<int>(at.y() * thumb.height()));
        const QColor a = thumb.pixelColor(p), b = editor.pixelColor(p);
        EXPECT_LE(std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}),
                  40)
            << at.x() << ", " << at.y() << ": thumbnail " << a.name().toStdString() << ", editor "
            << b.name().toStdString();
    }
    const QColor inThumb = thumb.pixelColor(static_cast<int>(centre.x() * thumb.width()),
                                            static_cast<int>(centre.y() * thumb.height()));
    EXPECT_LE(std::abs(inThumb.red() - photoColour.red()) + std::abs(inThumb.green() - photoColour.green()), 60);

    // Saved; the order renders the cover's page with the photo.
    f.answers.saveName = QStringLiteral("Cover");
    QAbstractButton* save = ButtonWithText(album, "BUTTON_SAVE");
    ASSERT_NE(save, nullptr);
    save->click();
    ASSERT_TRUE(WaitUntil([&] { return album->GetModifiedState() == 3; }, 30000));
    f.Picture("designerframe_cover.png");
    std::unique_ptr<CXmlNode> product;
    ASSERT_EQ(LoadProductFile(album->GetProductFolder(), false, product), 0);
    const CXmlNode* cover = product->FindChild("spread");
    ASSERT_NE(cover, nullptr);
    CProdSpreadThumb renderer;
    ASSERT_EQ(RenderSpreadPage(album->GetProductFolder(), cover, renderer, album->GetProductType(), 1), 0);
    const QImage print = renderer.GetBitmapCopy();
    const QColor printed = print.pixelColor(static_cast<int>(centre.x() * print.width()),
                                            static_cast<int>(centre.y() * print.height()));
    EXPECT_LE(std::abs(printed.red() - photoColour.red()) + std::abs(printed.green() - photoColour.green()) +
                  std::abs(printed.blue() - photoColour.blue()),
              60)
        << printed.name().toStdString();

    // No stored view is empty; reopened through the designer's own load,
    // every frame (the cover's first) shows the photo it had when saved.
    struct SavedPhoto {
        int spread, page, id;
        std::string file;
    };
    std::vector<SavedPhoto> savedPhotos;
    int spreads = 0;
    for (const auto& node : product->Children()) {
        if (node->Name() != "spread")
            continue;
        int pageNo = 0;
        for (const auto& pageNode : node->Children()) {
            if (pageNode->Name() != "page")
                continue;
            ++pageNo;
            for (const auto& photo : pageNode->Children()) {
                if (photo->Name() != "photo" || photo->GetChildInt("symbol") != 0
                    || photo->GetChildText("filename").empty())
                    continue;
                EXPECT_GT(photo->GetChildInt("viewright") - photo->GetChildInt("viewleft"), 0);
                EXPECT_GT(photo->GetChildInt("viewbottom") - photo->GetChildInt("viewtop"), 0);
                savedPhotos.push_back({spreads, pageNo, photo->GetChildInt("orgid"), photo->GetChildText("filename")});
            }
        }
        ++spreads;
    }
    ASSERT_FALSE(savedPhotos.empty());
    EXPECT_EQ(savedPhotos.front().spread, 0);
    {
        CFramewrightApp& app = fwtest::LabApp();
        app.SetSetting("product_folder", album->GetProductFolder());
        app.SetSetting("product_classification", "2");
        app.SetSetting("productcode", "ALB-A4");
        app.SetSetting("predefprodid", product->GetChildText("predefprodid"));
    }
    const std::string savedFolder = album->GetProductFolder();
    f.frame->DestroyCachedViews();
    album = f.ShowDesigner<CAlbumViewMorvane>("fw::CAlbumViewMorvane");
    ASSERT_NE(album, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return album->GetSpreadCount() == spreads; }, 30000));
    EXPECT_EQ(album->GetProductFolder(), savedFolder);
    for (const SavedPhoto& saved : savedPhotos) {
        SCOPED_TRACE("spread " + std::to_string(saved.spread) + " page " + std::to_string(saved.page));
        album->SelectSpread(saved.spread);
        CProdSpread* shown = album->GetSpread();
        ASSERT_NE(shown, nullptr);
        CProdPict* pict = shown->FindPict(saved.page, saved.id);
        ASSERT_NE(pict, nullptr);
        ASSERT_FALSE(pict->IsEmpty());
        EXPECT_EQ(fs::path(pict->GetFileName()).filename().string(), saved.file);
        EXPECT_GT(pict->GetVisibleImageRect().Width(), 0);
        EXPECT_GT(pict->GetView().CurZoom(), 0.0);
    }
    album->SelectSpread(0);
    CProdPict* reopened = album->GetSpread()->GetFirstPicture(false);
    ASSERT_NE(reopened, nullptr);
    const QImage drawn = album->GetSpread()->PaintToImage().convertToFormat(QImage::Format_RGB32);
    const QColor inFrame = drawn.pixelColor(reopened->GetRect().center());
    EXPECT_LE(std::abs(inFrame.red() - photoColour.red()) + std::abs(inFrame.green() - photoColour.green()) +
                  std::abs(inFrame.blue() - photoColour.blue()),
              60)
        << inFrame.name().toStdString();
    f.Picture("designerframe_cover_reopened.png");

    // A new card: its front takes the design's pages from Ready-made pages.
    CFramewrightApp& app = fwtest::LabApp();
    app.SetSetting("product_folder", "");
    app.SetSetting("product_classification", "6");
    app.SetSetting("productcode", "CARD-A6");
    app.SetSetting("predefprodid", "1");
    f.frame->DestroyCachedViews();   // the saved album is left
    auto* card = f.ShowDesigner<CCardViewMorvane>("fw::CCardViewMorvane");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return card->GetMenuProductType() && card->GetSpreadCount() == 2; }, 30000));
    card->SelectSpread(0);
    CProdSpread* front = card->GetSpread();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->GetPageTemplateId(1), 1);
    EXPECT_EQ(front->GetPagePredefPageId(1), 1);
    ASSERT_TRUE(WaitUntil([&] { return tools->IsTabShown(CToolView::kPagePredef); }, 10000));
    Click(tools->Tab(CToolView::kPagePredef));
    ASSERT_EQ(tools->GetActiveTab(), CToolView::kPagePredef);
    CPredefPageListPane& pages = tools->PredefPages();
    const int inside = CellOf(pages, 2), cardFront = CellOf(pages, 1);
    ASSERT_GE(inside, 0);
    ASSERT_GE(cardFront, 0);
    {
        DropOnSpread drop(front, QPoint(front->width() / 2, front->height() / 2));
        pages.OnBeginDrag(inside);
        EXPECT_EQ(drop.taken, 1);
    }
    EXPECT_EQ(front->GetPagePredefPageId(1), 2);
    EXPECT_EQ(front->GetPageTemplateId(1), 2);
    pages.List()->SelectItem(cardFront);
    QWidget* apply = tools->Button(CToolView::kIdApply);
    ASSERT_NE(apply, nullptr);
    EXPECT_TRUE(apply->isVisible());
    Click(apply);
    ASSERT_TRUE(WaitUntil([&] { return front->GetPagePredefPageId(1) == 1; }, 30000));
    EXPECT_EQ(front->GetPageTemplateId(1), 1);
    EXPECT_EQ(card->GetModifiedState(), 2);
}

