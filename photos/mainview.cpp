/*
 * Runs the picture editor's view: it builds the tool band, the bottom buttons and the context
 * menu, lays them out and paints them, and opens, changes and leaves pictures. Buttons and menu
 * entries send an id to OnCommand, which first ends a running crop or red-eye mode unless the id
 * belongs to it. LoadPicture is the way in for a picture, and it calls CanLeave first so that
 * unsaved edits are settled. OnInitialUpdate must run after construction, because LayoutControls
 * does nothing until it has set m_bLayoutDone. Settings, the recent path and the thumbnail list
 * come from the editor host.
 */
#include "photos/mainview.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/offscreendc.h"
#include "controls/skinnedsliderctrl.h"
#include "photos/fullscreenwnd.h"
#include "photos/photobrowsing.h"
#include "photos/thumbnaillistview.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "photos/cropframe.h"
#include "photos/photoquestions.h"
#include "platform/qt/postmessage.h"
#include "platform/qt/timerids.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

namespace fw {

namespace {

constexpr uint32_t kMsgEditorStarted = 0x5BE;
constexpr uint32_t kMsgViewKind = 0x4DA;
// Smallest size the layout is calculated for. LayoutControls and OnDraw raise a smaller window to
// these values, so a 500 pixel wide window is laid out as if it were 660 wide.
constexpr int kMinWidth = 660;
constexpr int kMinHeight = 400;
constexpr int kBandHeight = 60;
// A group starts 5 pixels below the band's top, so 5 + 50 leaves another 5 pixels inside the 60 of
// the band. The caption takes the first 16 of the 50 and leaves 34 for the controls.
constexpr int kGroupHeight = 50;
constexpr int kCaptionHeight = 16;
// Measured from the top of the band, not from its bottom: 60 pixels of band and a gap of 10. It
// has to grow along with kBandHeight, or the picture area slides under the tools.
constexpr int kPictureTopBelowBand = 70;

// Without a program above us: settings in memory, no document, no list.
class CMemoryEditorHost : public IPhotoEditorHost {
public:
    int GetProfileInt(const std::string& section, const std::string& name, int defaultValue) override
    {
        // The line break between section and name keeps two pairs apart that would run together
        // without it, such as "ab" + "c" and "a" + "bc". Reading and writing must build the key
        // the same way.
        const auto it = m_values.find(section + "\n" + name);
        return it == m_values.end() ? defaultValue : it->second;
    }
    void WriteProfileInt(const std::string& section, const std::string& name, int value) override
    {
        m_values[section + "\n" + name] = value;
    }
    std::string GetCurrentPicturePath() override { return m_strCurrent; }
    void SetCurrentPicturePath(const std::string& path) override { m_strCurrent = path; }
    bool GetCurrentPictureShown() override { return m_bShown; }
    void SetCurrentPictureShown(bool shown) override { m_bShown = shown; }
    void SetLastEditedPicture(const std::string&) override {}
    std::vector<std::string> GetRecentFolders() override { return {}; }
    IPhotoList* GetPhotoList() override { return nullptr; }
    void GoBack() override {}

private:
    std::map<std::string, int> m_values;
    std::string m_strCurrent;
    bool m_bShown = false;
};

// Set from outside and not owned: nothing here deletes it, so whoever sets a host has to take it
// back before destroying it.
IPhotoEditorHost* g_pHost = nullptr;

// Missing text, or text that is no number, gives 0. So a language file without MAINVIEW_HAS_ROTATE
// hides the rotate group, and one without CROP_FORMATS adds no crop formats.
int TextNumber(const char* key)
{
    return AppText(key).trimmed().toInt();
}

} // namespace

// Without a host, callers get one shared in-memory host that lives until the program ends, so
// settings written by one view are still there for the next. Setting a null host returns to it.
// HasPhotoEditorHost tells the two cases apart.
IPhotoEditorHost& PhotoEditorHost()
{
    static CMemoryEditorHost s_memory;
    return g_pHost ? *g_pHost : s_memory;
}

bool HasPhotoEditorHost()
{
    return g_pHost != nullptr;
}

void SetPhotoEditorHost(IPhotoEditorHost* host)
{
    g_pHost = host;
}

void InstallEditPhotoPane()
{
    // The order matters: OnInitialUpdate fills the crop format list and looks at FrameShapeEntries
    // for it, so the dialog's frame shape has to be handed over before.
    SetEditPhotoPaneFactory([](QWidget* parent, CDlgEditPhoto* dialog) -> IEditPhotoPane* {
        auto* view = new CMainView(parent, CMainView::kModeDialog);
        view->SetEditDialog(dialog);
        if (dialog)
            view->SetFrameShape(dialog->m_szFrameShape);
        view->OnInitialUpdate();
        return view;
    });
}

// ---- Construction -------------------------------------------------------

CMainView::CMainView(QWidget* parent, int editorMode) : CBaseView(parent)
{
    // Any value other than kModeDialog counts as the main mode, so the rest of the class has just
    // two cases to handle.
    m_nEditorMode = editorMode == kModeDialog ? kModeDialog : kModeMain;
    m_pTimers = new CTimerIds(this);
    m_nMarginLeft = 4;
    // A lab without the editor's own colours gets the views' colours.
    m_crViewBg = ToQColor(AppConfigValue("MAIN_VIEW_BGCOLOR").empty() ? m_crBackground
                                                                       : AppConfigColor("MAIN_VIEW_BGCOLOR"));
    m_crHighlight = ToQColor(AppConfigValue("TOOLVIEW_BGCOLOR").empty() ? m_crFlap
                                                                         : AppConfigColor("TOOLVIEW_BGCOLOR"));
    m_crCaption = ToQColor(AppConfigColor("MAINFRM_BKCOLOR"));
    m_fontCaption = QFont(QString::fromStdString(AppConfigValue("NORM_FONT")));
    m_fontCaption.setPixelSize(11);
    m_fontCaption.setBold(true);
    setAcceptDrops(true);
    // Comes last because the controls take over what was set above, such as the view's background
    // colour for the two orientation buttons.
    CreateControls();
}

CMainView::~CMainView()
{
    // The drag listens to the picture control, which goes before our children.
    delete m_pCropDrag;
    // Takes back what OnInitialUpdate switched on, in the dialog mode as well as in the main mode.
    if (CFramewrightApp* app = GetFramewrightApp())
        app->m_bKeyForwarding = false;
    // The menu and both covering windows are created without a parent, so Qt's parent and child
    // clean-up doesn't reach them and they have to be deleted here.
    delete m_pMenu;
    delete m_pFullScreenWnd;
    delete m_pSlideShowWnd;
    delete m_pTimers;
}

// Looks an id up among the single controls first, then in the two button lists that CreateControls
// fills. An unknown id gives null, and the callers here use the result unchecked, so an id they
// pass must have been created before.
QWidget* CMainView::Control(int id) const
{
    if (id == kIdPicture)
        return m_pPicture;
    if (id == kIdZoom)
        return m_pZoomSlider;
    if (id == kIdCropFormat)
        return m_pCropFormat;
    if (id == kIdCropLandscape)
        return m_pLandscape;
    if (id == kIdCropPortrait)
        return m_pPortrait;
    if (id == kIdHiddenCombo)
        return m_pHiddenCombo;
    for (const auto& [bid, b] : m_ToolButtons)
        if (bid == id)
            return b;
    for (const auto& [bid, b] : m_BitmapButtons)
        if (bid == id)
            return b;
    return nullptr;
}

void CMainView::CreateControls()
{
    QWidget* form = GetForm();
    m_pPicture = new CImageView(form);
    m_pPicture->setObjectName(QStringLiteral("picture"));
    connect(m_pPicture, &CImageView::mouseDown, this,
            [this](int button, const QString&, int x, int y) { OnControlMouseDown(button, x, y); });
    m_pCropDrag = new CCropFrameDrag(m_pPicture, this);
    // The flag goes up before the message opens and stays up until CanLeave clears it together
    // with the drag's own state. The selection is finished first, so the message appears over a
    // settled frame.
    m_pCropDrag->onTooSmall = [this] {
        m_bTooSmallShown = true;
        OnSelectionDone();
        Ask("CROP_ERROR_TOO_SMALL", "", MB_OK);
    };
    m_pCropDrag->onFrameChanged = [this](const CropRect& frame) {
        m_rcCropFrame = frame.ToQRect();
        FollowFrameShape();
    };
    m_pCropDrag->onDragEnded = [this] { OnSelectionDone(); };
    connect(m_pPicture, &CImageView::selectionFinished, this, [this] { OnSelectionDone(); });
    connect(m_pPicture, &CImageView::clicked, this, [this] { OnControlClick(); });

    m_pZoomSlider = new CLogarithmicSliderCtrl(form);
    m_pZoomSlider->setOrientation(Qt::Horizontal);
    // UpdateSlider clamps to the same 10 to 500, so both places have to change together.
    m_pZoomSlider->SetRange(10, 500, 490);
    m_pZoomSlider->SetThumbImage(AppSkinBitmap("slider_blue_knob.png"));
    connect(m_pZoomSlider, &QSlider::valueChanged, this, [this] { OnSliderMoved(); });

    const struct {
        int id;
        const char* tooltip;
        const char* image;
    } tools[] = {
        {kIdRotateLeft, "MAINVIEW_TOOLTIP_ROTATE_LEFT", "rotateccw.png"},
        {kIdRotateRight, "MAINVIEW_TOOLTIP_ROTATE_RIGHT", "rotatecw.png"},
        {kIdCrop, "MAINVIEW_TOOLTIP_CROP", "crop.png"},
        {kIdAutoFix, "MAINVIEW_TOOLTIP_AUTOFIX", "autofix.png"},
        {kIdRedEye, "MAINVIEW_TOOLTIP_REDEYE", "redeye.png"},
        {kIdBlackWhite, "MAINVIEW_TOOLTIP_BLACKWHITE", "bw.png"},
        {kIdSepia, "MAINVIEW_TOOLTIP_SEPIA", "sepia.png"},
        {kIdBrightness, "MAINVIEW_TOOLTIP_BRIGHTNESS", "brightness.png"},
    };
    for (const auto& t : tools) {
        auto* b = new CTooltipRoundedButton(form);
        SetupRoundedButton(b, t.image, t.tooltip);
        // Skins without the picture still give a button one can press.
        if (b->width() < 24 || b->height() < 24)
            b->resize(std::max(b->width(), 32), std::max(b->height(), 28));
        b->hide();
        // Copied out of the table entry so that the lambda holds the plain number. The table is
        // local to this method, and a captured reference would point to nothing when the button is
        // pressed.
        const int id = t.id;
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        m_ToolButtons.emplace_back(id, b);
    }

    m_pCropFormat = new CTooltipComboBox(form);
    m_pCropFormat->SetTooltipText(AppText("EDITPHOTO_CROP_FORMAT_TOOLTIP"));
    m_pCropFormat->hide();
    // Qt sends activated when the user picks an entry, not when the code sets the index. That lets
    // LoadCropFormats fill and preset the list without starting a command.
    connect(m_pCropFormat, &QComboBox::activated, this, [this] { OnCommand(kIdCropFormat); });
    m_pHiddenCombo = new QComboBox(form);
    m_pHiddenCombo->hide();

    m_pLandscape = new CTooltipRadioButton(form);
    m_pPortrait = new CTooltipRadioButton(form);
    for (auto [radio, key, id] : {std::tuple{m_pLandscape, "CROP_LANDSCAPE", int(kIdCropLandscape)},
                                  std::tuple{m_pPortrait, "CROP_PORTRAIT", int(kIdCropPortrait)}}) {
        radio->SetText(AppText(key));
        radio->SetFontName(AppConfigValue("NORM_FONT"));
        radio->SetBkColor(MakeColorRef(m_crViewBg.red(), m_crViewBg.green(), m_crViewBg.blue()));
        radio->SetToolTipText(AppText("EDITPHOTO_CROP_ORIENTATION_TOOLTIP"));
        radio->setFont(m_fontNormal);
        SizeControlToText(radio, false);
        radio->resize(radio->width() + 24, std::max(radio->height(), 20));
        radio->hide();
        const int cmd = id;
        connect(radio, &QAbstractButton::clicked, this, [this, cmd] { OnCommand(cmd); });
    }

    const struct {
        int id;
        const char* text;
        const char* tooltip;
        const char* skin;
    } buttons[] = {
        {kIdCropOk, "BUTTON_OK", "CROP_TOOLTIP_OKBUTTON", "BUTTON_BLUE"},
        {kIdCropCancel, "BUTTON_CANCEL", "CROP_TOOLTIP_CANCEL", nullptr},
        {kIdRedEyeCancel, "BUTTON_CANCEL", "REDEYE_TOOLTIP_CANCEL", nullptr},
        {kIdReset, "BUTTON_RESET", "MAIN_TOOLTIP_RESET", nullptr},
        {kIdSave, "BUTTON_SAVE", "MAIN_TOOLTIP_SAVE", nullptr},
        {kIdClose, "MAINVIEW_CLOSE", "MAINVIEW_TOOLTIP_CLOSE", "BUTTON_BLUEGRAYBACK"},
        {kIdDialogOk, "BUTTON_SAVE", "", nullptr},
        {kIdDialogCancel, "BUTTON_CANCEL", "", nullptr},
    };
    for (const auto& d : buttons) {
        auto* b = new CTooltipBitmapButton(form);
        SetupButton(b, d.text, d.tooltip, false, false, false);
        // A null skin in the table keeps the look that SetupButton gave the button.
        if (d.skin)
            b->SetSkin(AppButtonSkin(d.skin));
        b->hide();
        const int id = d.id;
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        m_BitmapButtons.emplace_back(id, b);
    }
}

void CMainView::SetupContextMenu()
{
    // Built once in OnInitialUpdate. Each entry carries its command id as data, and
    // UpdateContextMenu sets what is enabled and ticked just before the menu opens.
    m_pMenu = new QMenu();
    auto add = [](QMenu* menu, int id, const char* key) {
        QAction* a = menu->addAction(key ? AppText(key) : QString());
        a->setData(id);
        return a;
    };
    // Positions 0..12 of the menu; the full-screen rules name Print and
    // Picture information by theirs.
    add(m_pMenu, kCmdSaveAs, "MENU_FILE_SAVE_AS");
    add(m_pMenu, kCmdRename, "MENU_FILE_RENAMEPICTURE");
    add(m_pMenu, kCmdDelete, "MENU_EDIT_DELETE");
    m_pMenu->addSeparator();
    add(m_pMenu, kCmdPrint, "MENU_FILE_PRINT");
    add(m_pMenu, kCmdPictureInfo, "MENU_FILE_PICTUREINFO");
    QMenu* edit = m_pMenu->addMenu(AppText("MENU_PICTURE_EDITPIC"));
    add(edit, kCmdRotateLeft, "MENU_PICTURE_ROTATE_LEFT");
    add(edit, kCmdRotateRight, "MENU_PICTURE_ROTATE_RIGHT");
    add(edit, kCmdCrop, "MENU_PICTURE_CROP");
    add(edit, kCmdQuickFix, "MENU_PICTURE_QUICKFIX");
    add(edit, kCmdRedEye, "MENU_PICTURE_RED");
    add(edit, kCmdBlackWhite, "MENU_PICTURE_BLACKWHITE");
    add(edit, kCmdSepia, "MENU_PICTURE_SEPIA");
    add(edit, kCmdBrightness, "MENU_PICTURE_BRIGHTNESS");
    QAction* full = add(m_pMenu, kCmdFullScreen, "MENU_PICTURE_FULLSCREENMODE");
    full->setCheckable(true);
    // The slide show has no control of its own elsewhere: it starts beside
    // full screen, at the marked picture. A lab's language file without the
    // entry still names it.
    QAction* show = add(m_pMenu, kCmdSlideShow, "MENU_PICTURE_SLIDESHOW");
    if (show->text().isEmpty())
        show->setText(QStringLiteral("Slide show"));
    QMenu* all = m_pMenu->addMenu(AppText("MENU_PICTURE_ALL"));
    add(all, kCmdAllRotateLeft, "MENU_PICTURE_ALL_ROTATELEFT");
    add(all, kCmdAllRotateRight, "MENU_PICTURE_ALL_ROTATERIGHT");
    add(all, kCmdAllDelete, "MENU_PICTURE_ALL_DELETE");
    // Both separators count as entries although QMenu shows neighbouring ones as one line by
    // default. UpdateContextMenu goes by position, so an entry added before Print or Picture
    // information would shift the two that stay enabled over full screen.
    m_pMenu->addSeparator();
    m_pMenu->addSeparator();
    QMenu* zoom = m_pMenu->addMenu(AppText("MENU_PICTURE_ZOOM"));
    // The commands follow each other in the order of this table: 75 has index 3 and gets
    // kCmdZoom10 + 3. OnCommand and CheckedZoomCommand hold the same table, so a new step has to
    // go into all three and into the range up to kCmdZoom200.
    const int steps[] = {10, 25, 50, 75, 100, 150, 200};
    for (int i = 0; i < 7; ++i) {
        QAction* a = zoom->addAction(QStringLiteral("%1 %").arg(steps[i]));
        a->setData(kCmdZoom10 + i);
        a->setCheckable(true);
    }
    add(zoom, kCmdZoomFit, "MENU_PICTURE_ZOOMFIT")->setCheckable(true);
    // QMenu also reports the entries of its submenus here, so one connection serves the whole
    // tree.
    connect(m_pMenu, &QMenu::triggered, this, [this](QAction* a) { OnCommand(a->data().toInt()); });
}

// When the edited frame has a shape, that entry comes first and is preselected, and the formats
// move down behind it. Without one, the format used last is selected again, the first one if none
// was stored.
void CMainView::LoadCropFormats()
{
    m_pCropFormat->clear();
    if (FrameShapeEntries() > 0) {
        // A lab's language file without the entry still names it.
        QString name = AppText("CROP_FRAME_SHAPE");
        if (name.isEmpty())
            name = QStringLiteral("Frame shape");
        m_pCropFormat->addItem(name);
    }
    const int n = TextNumber("CROP_FORMATS");
    for (int j = 1; j <= n; ++j)
        m_pCropFormat->addItem(QString::fromStdString(CropFormatName(CropFormatText(j - 1))));
    m_pCropFormat->setCurrentIndex(FrameShapeEntries() > 0
                                       ? 0
                                       : PhotoEditorHost().GetProfileInt("Settings", "LastCropFormat", 0));
}

bool CMainView::IsFrameShapeChosen() const
{
    const int index = m_pCropFormat->currentIndex();
    return index >= 0 && index < FrameShapeEntries();
}

// The stored number leaves out the shape entry, so it means the same format in lists with and
// without it. With one shape entry in front, list index 3 is stored as 2, and a list without a
// shape reads it back as index 2.
void CMainView::RememberCropFormat()
{
    // The frame's shape belongs to this frame only.
    if (!IsFrameShapeChosen())
        PhotoEditorHost().WriteProfileInt("Settings", "LastCropFormat",
                                          m_pCropFormat->currentIndex() - FrameShapeEntries());
}

// The index counts from 0 but the language file's entries count from 1, so index 0 reads
// CROP_FORMAT1. Text longer than 250 bytes is cut there.
std::string CMainView::CropFormatText(int index) const
{
    std::string text = AppText("CROP_FORMAT" + std::to_string(index + 1)).toStdString();
    if (text.size() > 250)
        text.resize(250);
    return text;
}

// Null in the dialog mode and whenever the host has no list. Callers test for it, which is how
// marking, rotating and deleting in the list fall away in the dialog.
IPhotoList* CMainView::List() const
{
    return m_nEditorMode == kModeMain ? PhotoEditorHost().GetPhotoList() : nullptr;
}

// ---- Start --------------------------------------------------------------

void CMainView::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    m_szMinimum = QSize(kMinWidth, kMinHeight);
    GetForm()->setMinimumSize(m_szMinimum);
    CFramewrightApp* app = GetFramewrightApp();
    if (app)
        app->m_bKeyForwarding = true;

    // Whoever leaves this file behind wants the editor to clear it.
    const std::string programFolder = app ? app->m_strProgramFolder : std::string();
    if (!programFolder.empty()) {
        const std::filesystem::path marker = std::filesystem::path(programFolder) / "ignoreusb.txt";
        std::error_code ec;
        // Tries up to five times with 200 ms between, so a file that can't be removed holds up the
        // start for about a second. When there is no such file, the first pass ends the loop. The
        // error code keeps the file calls from throwing.
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::filesystem::remove(marker, ec);
            if (!std::filesystem::exists(marker, ec))
                break;
            QThread::msleep(200);
        }
    }

    IPhotoList* list = List();
    (void)list;
    m_pPicture->SetBackgroundColor(m_crViewBg);
    m_pPicture->SetCursorCode(CImageView::kCursorArrow);

    if (m_nEditorMode == kModeMain && app && app->m_hKeyTarget) {
        PostWindowMessage(app->m_hKeyTarget, kMsgEditorStarted, 1, 0);
        PostWindowMessage(app->m_hKeyTarget, kMsgViewKind, 6, 0);
    }

    SetupContextMenu();
    setWindowTitle(AppText("MAINVIEW_TITLE"));
    m_pHiddenCombo->hide();
    const char* captions[] = {"MAINVIEW_ZOOM",     "MAINVIEW_ROTATE",     "MAINVIEW_CROP",  "MAINVIEW_AUTOFIX",
                              "MAINVIEW_REDEYE",   "MAINVIEW_BLACKWHITE", "MAINVIEW_SEPIA", "MAINVIEW_BRIGHTNESS"};
    for (size_t i = 0; i < 8; ++i)
        m_strCaptions[i] = AppText(captions[i]);
    m_imgSeparator = AppSkinBitmap("vertical_separator.png");
    LoadCropFormats();

    if (m_nEditorMode == kModeMain) {
        if (list) {
            list->UnmarkAll();
            // False means that no picture was waiting to be shown, and the placeholder takes its
            // place.
            if (!OpenCurrentPicture())
                ShowPlaceholder();
        } else {
            ShowPlaceholder();
        }
        Control(kIdClose)->show();
        Control(kIdDialogOk)->hide();
        Control(kIdDialogCancel)->hide();
    } else {
        Control(kIdDialogCancel)->show();
        Control(kIdDialogOk)->hide();
        Control(kIdClose)->hide();
    }

    UpdateSlider();
    // The bottom buttons all get the width of the widest one. LayoutControls places the second
    // column by the width of kIdDialogOk, so equal widths keep the two columns apart whichever
    // buttons are visible.
    int widest = 0;
    for (const auto& [id, b] : m_BitmapButtons)
        widest = std::max(widest, b->sizeHint().width());
    for (const auto& [id, b] : m_BitmapButtons)
        b->SetSize(widest, b->sizeHint().height());
    // From here on LayoutControls works. Resize events that arrive earlier are ignored, because
    // captions and button sizes weren't ready for measuring.
    m_bLayoutDone = true;
    LayoutControls();
    GetForm()->update();
    // The rotate buttons are missing here because LayoutControls shows or hides them by the
    // language file. Once m_bToolsShown is set, LayoutControls also hides the tools behind the
    // crop group while cropping.
    for (int id : {kIdCrop, kIdAutoFix, kIdRedEye, kIdBlackWhite, kIdSepia, kIdBrightness})
        Control(id)->show();
    m_bToolsShown = true;
    m_pTimers->SetTimer(kTimerFocus, 500);
}

// Falls back to an empty picture when there is no program folder or the file doesn't open.
// m_strPath isn't touched, so the placeholder doesn't count as an opened picture.
void CMainView::ShowPlaceholder()
{
    CFramewrightApp* app = GetFramewrightApp();
    const std::string placeholder =
        app ? (std::filesystem::path(app->m_strProgramFolder) / "bitmaps" / "empty.png").string() : std::string();
    if (placeholder.empty() || m_pPicture->Open(placeholder) != 0) {
        m_pPicture->Model().Clear();
        m_pPicture->PictureChanged();
    }
}

// ---- Layout and painting -----------------------------------------------

void CMainView::resizeEvent(QResizeEvent* e)
{
    CBaseView::resizeEvent(e);
    LayoutControls();
}

// Works out every position anew from the window size, so it can be called after any change: a
// resize, a button shown or hidden, a mode begun or ended. It also fills m_rcGroups, which OnDraw
// needs for captions, highlight and separators.
void CMainView::LayoutControls()
{
    if (!m_bLayoutDone)
        return;
    const QSize client = viewport()->size();
    const int W = std::max(client.width(), kMinWidth);
    const int H = std::max(client.height(), kMinHeight);

    // A screen width set in m_nScreenWidth takes precedence over the real screen. Below 1200
    // pixels the groups move closer together and the zoom slider shrinks from 150 to 110.
    int screenWidth = m_nScreenWidth;
    if (screenWidth <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        screenWidth = screen ? screen->geometry().width() : 1200;
    }
    m_nGroupSpacing = screenWidth < 1200 ? 10 : 20;
    const int spacing = m_nGroupSpacing;

    // Tool groups left to right in the band.
    const QRect band(m_nMarginLeft, m_nMarginTop, W - m_nMarginLeft, kBandHeight);
    const QFontMetrics fm(m_fontCaption);
    const bool hasRotate = TextNumber("MAINVIEW_HAS_ROTATE") != 0;
    m_pZoomSlider->resize(spacing == 10 ? 110 : 150, 22);
    const std::vector<std::vector<int>> groupControls = {
        {kIdZoom}, {kIdRotateLeft, kIdRotateRight}, {kIdCrop}, {kIdAutoFix},
        {kIdRedEye}, {kIdBlackWhite}, {kIdSepia}, {kIdBrightness}};
    int x = band.left() + 5;
    const int top = band.top() + 5;
    for (size_t g = 0; g < 8; ++g) {
        if (g == 1 && !hasRotate) {
            // The empty rectangle marks the group as absent: OnDraw skips its caption and
            // separator, and since x doesn't advance, the crop group moves up into its place.
            m_rcGroups[g] = QRect();
            Control(kIdRotateLeft)->hide();
            Control(kIdRotateRight)->hide();
            continue;
        }
        int controlsWidth = 0;
        for (int id : groupControls[g])
            controlsWidth += Control(id)->width();
        if (g == 1)
            controlsWidth += 5;
        // With spacing 20, a left margin of 4 and a caption narrower than the slider, the zoom
        // group is 150 + 20 = 170 wide and starts at 4 + 5 = 9. The slider then sits at 9 + (170 -
        // 150) / 2 = 19, and the next group starts at 9 + 170 + 20 = 199.
        int width = std::max(controlsWidth, fm.horizontalAdvance(m_strCaptions[g])) + spacing;
        if (spacing == 20)
            width = std::max(width, 50);
        width = std::min(width, 300);
        m_rcGroups[g] = QRect(x, top, width, kGroupHeight);
        int cx = x + (width - controlsWidth) / 2;
        for (int id : groupControls[g]) {
            QWidget* c = Control(id);
            // Centres the control in the part of the group under the caption. The slider, 22 high,
            // gets 16 + (50 - 16 - 22) / 2 = 22 pixels below the group's top.
            c->move(cx, top + kCaptionHeight + (kGroupHeight - kCaptionHeight - c->height()) / 2);
            cx += c->width() + 5;
        }
        x += width + spacing;
    }
    if (hasRotate) {
        Control(kIdRotateLeft)->show();
        Control(kIdRotateRight)->show();
    }
    // While cropping, the crop controls take the place of the groups after
    // the crop group.
    if (m_bToolsShown)
        for (int id : {kIdAutoFix, kIdRedEye, kIdBlackWhite, kIdSepia, kIdBrightness})
            Control(id)->setVisible(m_nCropMode == 0);
    // The crop controls sit in the crop group (shown while cropping).
    const QRect crop = m_rcGroups[2];
    m_pCropFormat->resize(std::max(m_pCropFormat->sizeHint().width(), 120), 22);
    m_pCropFormat->move(crop.right() + spacing, top + kCaptionHeight);

    // The bottom row, 10 pixels above the bottom.
    auto* close = Control(kIdClose);
    const int rowTop = H - 10 - close->height();
    close->move(m_nMarginLeft + 10, rowTop);
    // Two fixed places at the right, whatever is shown: the button that keeps
    // the change on the outside, the one that drops it beside it. A button
    // appearing never pushes another, so a click lands where it was aimed.
    const int right = W - 10;
    // At a width of 660 the outer buttons end at 650. If they are 80 wide, they start at 570 and
    // the second column ends at 565. Buttons sharing a column lie on top of each other, so
    // ShowEditButtons has to show one of them at a time.
    for (int id : {kIdDialogOk, kIdSave, kIdCropOk}) {
        QWidget* b = Control(id);
        b->move(right - b->width(), rowTop);
    }
    for (int id : {kIdDialogCancel, kIdReset, kIdRedEyeCancel, kIdCropCancel}) {
        QWidget* b = Control(id);
        b->move(right - Control(kIdDialogOk)->width() - 5 - b->width(), rowTop);
    }

    const int pictureTop = band.top() + kPictureTopBelowBand + 5;
    // The picture ends 45 pixels above the bottom. The button row ends 10 above it, so buttons up
    // to 35 pixels high stay clear of the picture.
    m_pPicture->setGeometry(m_nMarginLeft, pictureTop, W - m_nMarginLeft - 10, H - pictureTop - 45);
    m_rcHint.setRight(W - 10);
    GetForm()->update();
}

void CMainView::OnDraw(QPainter& painter)
{
    QRect r = GetForm()->rect();
    // A QRect's right edge is its last pixel, hence the minus 1: a right edge of 659 makes a width
    // of 660, the same minimum that LayoutControls uses. Painting and layout have to agree on it.
    r.setRight(std::max(r.right(), kMinWidth - 1));
    r.setBottom(std::max(r.bottom(), kMinHeight - 1));
    COffscreenDC dc(&painter, &r);
    QPainter& p = *dc;
    p.fillRect(r, ToQColor(m_crFrame));
    p.setRenderHint(QPainter::Antialiasing);
    const QRect band(m_nMarginLeft, m_nMarginTop, r.width() - m_nMarginLeft, kBandHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(m_crViewBg);
    p.drawRoundedRect(band, 16, 16);
    const QRect area(m_nMarginLeft, band.top() + kPictureTopBelowBand, r.width() - m_nMarginLeft,
                     r.height() - band.top() - kPictureTopBelowBand - m_nMarginBottom);
    p.drawRoundedRect(area, 16, 16);
    if (m_nActiveGroup >= 0 && m_rcGroups[static_cast<size_t>(m_nActiveGroup)].isValid()) {
        p.setBrush(m_crHighlight);
        p.drawRoundedRect(m_rcGroups[static_cast<size_t>(m_nActiveGroup)], 16, 16);
    }
    p.setFont(m_fontCaption);
    p.setPen(m_crCaption);
    const QRect* previous = nullptr;
    for (size_t g = 0; g < 8; ++g) {
        const QRect& group = m_rcGroups[g];
        // While cropping, the crop controls take up the space of the groups after the third, so
        // their captions are left out as well.
        if (!group.isValid() || (m_nCropMode != 0 && g > 2))
            continue;
        p.drawText(QRect(group.left(), group.top(), group.width(), kCaptionHeight), Qt::AlignCenter,
                   m_strCaptions[g]);
        // The separator goes halfway between this group and the last one drawn, which may not be
        // the neighbour by number: without the rotate group it stands between zoom and crop. For a
        // group ending at 178 and one starting at 199, the middle is 188, less half the image's
        // width.
        if (previous && !m_imgSeparator.isNull()) {
            const int sx = (previous->right() + group.left()) / 2 - m_imgSeparator.width() / 2;
            p.drawImage(QPoint(sx, group.top()), m_imgSeparator);
        }
        previous = &group;
    }
    if (!m_strHint.isEmpty()) {
        p.setFont(m_fontNormal);
        p.drawText(m_rcHint, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, m_strHint);
    }
}

// ---- Commands -----------------------------------------------------------

void CMainView::OnCommand(int id)
{
    // Commands that keep crop and red-eye mode running.
    static const int kKeepModes[] = {kIdCropOk,  kIdCropFormat,    kIdCropLandscape, kIdCropPortrait,
                                     kIdRedEyeCancel, kIdReset, kIdSave,          kIdClose,
                                     kIdDialogOk, kIdDialogCancel, kCmdZoomFit};
    const bool zoomStep = id >= kCmdZoom10 && id <= kCmdZoom200;
    if (!zoomStep && std::find(std::begin(kKeepModes), std::end(kKeepModes), id) == std::end(kKeepModes)) {
        LeaveRedEyeMode();
        LeaveCropMode();
    }
    switch (id) {
    case kIdRotateLeft: case kCmdRotateLeft: OnRotateLeft(); break;
    case kIdRotateRight: case kCmdRotateRight: OnRotateRight(); break;
    case kIdCrop: case kCmdCrop: OnCrop(); break;
    case kIdAutoFix: case kCmdQuickFix: OnQuickFix(); break;
    case kIdRedEye: case kCmdRedEye: OnRedEye(); break;
    case kIdBlackWhite: case kCmdBlackWhite: OnBlackWhite(); break;
    case kIdSepia: case kCmdSepia: OnSepia(); break;
    case kIdBrightness: case kCmdBrightness: OnBrightness(); break;
    case kIdCropOk: OnCropOk(); break;
    case kIdCropFormat: OnCropFormatChanged(); break;
    case kIdCropLandscape: OnCropLandscape(); break;
    case kIdCropPortrait: OnCropPortrait(); break;
    case kIdCropCancel: OnCropCancel(); break;
    case kIdRedEyeCancel: LeaveRedEyeMode(); break;
    case kIdReset: OnReset(); break;
    // Saving goes through the same question as leaving: the customer chooses between the file, a
    // new picture and dropping the edits. The answer isn't needed here because the view stays open
    // in any case.
    case kIdSave: CanLeave(); break;
    case kIdClose: PhotoEditorHost().GoBack(); break;
    case kIdDialogOk:
        if (m_pEditDialog)
            m_pEditDialog->SaveAndClose();
        else
            SaveAndClose();
        break;
    case kIdDialogCancel:
        if (m_pEditDialog)
            m_pEditDialog->CancelEdit();
        else
            emit dialogDone(2);
        break;
    case kCmdSaveAs: SavePictureAs(); break;
    case kCmdRename: OnRenamePicture(); break;
    case kCmdDelete: DeletePicture(); break;
    case kCmdPrint:
        // The picture on the full-screen window or slide show may be another one than the
        // editor's. It is loaded first, so that the command works on what the customer sees.
        OpenFullScreenPicture();
        OnPrintPicture();
        break;
    case kCmdAllRotateLeft: case kCmdAllRotateRight:
        if (IPhotoList* list = List())
            list->RotateSelected(id == kCmdAllRotateLeft);
        break;
    case kCmdAllDelete:
        if (IPhotoList* list = List()) {
            // The question is a finished text naming the selected pictures, not a key, hence the
            // last argument. Anything but Yes leaves the pictures alone.
            if (Ask(DeletePictureQuestion(list->GetSelectedPaths()), "DLG_ALL_MSGBOX_WARNING_HEAD", MB_YESNO_KEEPDEFAULT, false)
                == IDYES)
                list->DeleteSelected();
        }
        break;
    case kCmdZoomFit: ZoomFit(); break;
    case kCmdPictureInfo:
        OpenFullScreenPicture();
        PhotoBrowserSeams().ShowPictureInfo(QuestionParent(), m_strPath);
        break;
    case kCmdFullScreen: OnFullScreen(); break;
    case kCmdSlideShow: OnSlideShow(); break;
    default:
        if (zoomStep) {
            const int steps[] = {10, 25, 50, 75, 100, 150, 200};
            SetZoomStep(steps[id - kCmdZoom10]);
        }
        break;
    }
}

// An empty caption is passed on as plain text even if captionIsKey is set, so no entry is looked
// up under an empty name.
int CMainView::Ask(const std::string& text, const std::string& caption, int buttons, bool textIsKey,
                   bool captionIsKey)
{
    return PhotoQuestions().MessageBox(QuestionParent(), text, caption, buttons, textIsKey,
                                       captionIsKey && !caption.empty());
}

void CMainView::UpdateContextMenu()
{
    if (!m_pMenu)
        return;
    // The slide show opens this menu over itself as full screen does: a
    // second window or an edit under it would be lost behind it.
    const bool covered = IsFullScreen() || IsSlideShowOn();
    const QList<QAction*> top = m_pMenu->actions();
    for (int i = 0; i < top.size(); ++i) {
        QAction* a = top[i];
        // Checked before everything else, so an entry with this property stays disabled even at
        // the positions that are otherwise kept enabled.
        if (a->property("unavailable").toBool()) {
            a->setEnabled(false);
            continue;
        }
        if (a->isSeparator())
            continue;
        // Print and Picture information (positions 4 and 5) stay: they act
        // on the picture the full-screen window shows.
        if (i == 4 || i == 5) {
            a->setEnabled(true);
            continue;
        }
        a->setEnabled(!covered);
        // This submenu works on the list's selection, so it also needs a list with at least one
        // selected picture.
        if (QMenu* sub = a->menu(); sub && sub->title() == AppText("MENU_PICTURE_ALL")) {
            IPhotoList* list = List();
            a->setEnabled(!covered && list && list->GetSelectedCount() > 0);
        }
    }
    // The zoom entries form no action group, and Qt flips a checkable entry each time it is
    // picked. Setting all of them anew before the menu opens leaves at most the current one
    // ticked.
    const int checked = CheckedZoomCommand();
    for (QAction* a : m_pMenu->actions())
        if (QMenu* sub = a->menu())
            for (QAction* z : sub->actions())
                if (z->isCheckable())
                    z->setChecked(z->data().toInt() == checked);
    for (QAction* a : top)
        if (a->data().toInt() == kCmdFullScreen)
            a->setChecked(IsFullScreen());
}

// Fit comes first, so a fitted picture that happens to stand at 100 percent ticks Fit and not 100.
// Otherwise the zoom is cut to a whole number and must hit a step exactly: 50.7 counts as 50,
// while 60 gives 0 for none.
int CMainView::CheckedZoomCommand() const
{
    if (m_pPicture->IsFit())
        return kCmdZoomFit;
    const int zoom = static_cast<int>(m_pPicture->Zoom());
    const int steps[] = {10, 25, 50, 75, 100, 150, 200};
    for (int i = 0; i < 7; ++i)
        if (steps[i] == zoom)
            return kCmdZoom10 + i;
    return 0;
}

void CMainView::contextMenuEvent(QContextMenuEvent* e)
{
    // The dialog mode builds the menu too but doesn't open it.
    if (m_nEditorMode != kModeMain || !m_pMenu)
        return;
    // The customer is in the editor: a full-screen window or slide show
    // left behind it (another window came in front) ends here, and the
    // editor is whole again.
    LeaveFullScreen();
    if (IsSlideShowOn())
        m_pSlideShowWnd->Close();
    UpdateContextMenu();
    m_pMenu->popup(e->globalPos());
}

// ---- Zoom ---------------------------------------------------------------

void CMainView::UpdateSlider()
{
    // Without the blocker, moving the knob would call OnSliderMoved, which switches fit off and
    // sets the clamped value as the zoom. A picture at 700 percent shows the knob at 500 but keeps
    // its 700.
    const QSignalBlocker block(m_pZoomSlider);
    m_pZoomSlider->SetValue(std::clamp(static_cast<int>(m_pPicture->Zoom()), 10, 500));
}

void CMainView::SetZoomStep(int percent)
{
    // An open full-screen picture gets the same zoom as the editor's, so the two still match when
    // full screen ends. ZoomFit and OnSliderMoved do the same.
    if (IsFullScreen() && m_pFullScreenWnd->ImageControl()) {
        m_pFullScreenWnd->ImageControl()->SetFit(false);
        m_pFullScreenWnd->ImageControl()->SetZoom(percent);
    }
    m_pPicture->SetFit(false);
    m_pPicture->SetZoom(percent);
    UpdateSlider();
}

void CMainView::ZoomFit()
{
    if (IsFullScreen() && m_pFullScreenWnd->ImageControl()) {
        m_pFullScreenWnd->ImageControl()->SetFit(true);
        m_pFullScreenWnd->ImageControl()->FitNow();
    }
    m_pPicture->SetFit(true);
    m_pPicture->FitNow();
    UpdateSlider();
}

// Unlike SetZoomStep this doesn't call UpdateSlider: the knob is where the value came from.
void CMainView::OnSliderMoved()
{
    if (IsFullScreen() && m_pFullScreenWnd->ImageControl()) {
        m_pFullScreenWnd->ImageControl()->SetFit(false);
        m_pFullScreenWnd->ImageControl()->SetZoom(m_pZoomSlider->GetValue());
    }
    m_pPicture->SetFit(false);
    m_pPicture->SetZoom(m_pZoomSlider->GetValue());
}

// ---- Loading and leaving -----------------------------------------------

bool CMainView::OpenCurrentPicture()
{
    IPhotoEditorHost& host = PhotoEditorHost();
    const std::string current = host.GetCurrentPicturePath();
    if (current.empty() || host.GetCurrentPictureShown())
        return false;
    const int opened = LoadPicture(current);
    host.SetCurrentPictureShown(true);
    host.SetCurrentPicturePath(std::string());
    // Pictures handed in from outside (a second start, the command line)
    // arrive here: the log says which one the editor shows.
    if (CFramewrightApp* app = GetFramewrightApp())
        app->WriteLog((opened == 0 ? "CMainView: showing " : "CMainView: cannot show ") + current);
    return true;
}

// Gives 0 when the picture is shown and -1 otherwise. The edits of the current picture are settled
// before the new path is even checked. m_strPath and the edited state change after a successful
// Open, so a file that can't be read doesn't become the current one.
int CMainView::LoadPicture(const std::string& path)
{
    if (CanLeave() != 0)
        return -1;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        return -1;
    // Qt stacks override cursors, so each way out after this line has to restore once, or the wait
    // cursor stays.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    IPhotoEditorHost& host = PhotoEditorHost();
    const bool fit = host.GetProfileInt("Prefs", "fitview", 1) != 0;
    if (m_pPicture->Open(path) != 0) {
        QApplication::restoreOverrideCursor();
        return -1;
    }
    if (fit) {
        m_pPicture->SetFit(true);
    } else {
        m_pPicture->SetFit(false);
        m_pPicture->SetZoom(100);
    }
    m_nPictureFileType = m_pPicture->Model().FileType();
    host.SetLastEditedPicture(path);
    m_pPicture->SetOption("SCROLL", "1");
    m_strPath = path;
    ClearEdited();
    MarkShownPicture();
    QApplication::restoreOverrideCursor();
    UpdateSlider();
    return 0;
}

// Replaces the list's whole selection by the shown picture, so marks the customer had set are gone
// after a picture is loaded.
void CMainView::MarkShownPicture()
{
    IPhotoList* list = List();
    if (!list)
        return;
    list->UnmarkAll();
    for (int i = 0; i < list->GetCount(); ++i)
        if (SamePath(list->GetPath(i), m_strPath))
            list->Mark(i);
}

intptr_t CMainView::OnThumbnailFolderLoaded(uintptr_t, intptr_t)
{
    // The list fills after the picture may have been shown.
    if (!m_strPath.empty())
        MarkShownPicture();
    return 0;
}

// Returns 0 when the view is free for another picture and 1 when it must stay. Modes end first, so
// no half-finished crop or red-eye step is open while the customer is asked.
int CMainView::CanLeave()
{
    LeaveRedEyeMode();
    LeaveCropMode();
    m_bTooSmallShown = false;
    m_pCropDrag->ResetTooSmall();
    if (!m_bEdited)
        return 0;
    // Asked once: a save the customer cancelled on its way (the overwrite
    // question, the save dialog) or that failed keeps the edits, and the
    // view stays with them.
    const std::string name = m_strPath.empty() ? std::string() : GetFileBaseName(m_strPath);
    const int choice = PhotoQuestions().SaveChanged(QuestionParent(), name);
    if (choice < 0)
        return 1;
    if (choice == 0) {
        // Cleared before the reload, because LoadPicture calls CanLeave again and would put the
        // same question a second time. The reload brings back the file's own state.
        ClearEdited();
        if (!m_strPath.empty())
            LoadPicture(m_strPath);
        return 0;
    }
    // "Save the changes" was the choice between the file and a new picture.
    if (choice == 1)
        SavePicture(true);
    else
        SavePictureAs();
    return m_bEdited ? 1 : 0;
}

// CanLeave's counterpart for cancelling the dialog. It differs in two answers: dropped edits
// aren't reloaded, and saving to the file isn't done here but left to the caller through
// kCancelSavesFirst.
int CMainView::ResolveCancel()
{
    LeaveRedEyeMode();
    LeaveCropMode();
    if (!m_bEdited)
        return kCancelGoesOn;
    const std::string name = m_strPath.empty() ? std::string() : GetFileBaseName(m_strPath);
    const int choice = PhotoQuestions().SaveChanged(QuestionParent(), name);
    if (choice < 0)
        return kCancelStays;
    if (choice == 0) {
        ClearEdited();
        return kCancelGoesOn;
    }
    if (choice == 1)
        return kCancelSavesFirst;
    // Kept in a new picture; the file itself stays as it was. A new
    // picture that was not made keeps the dialog open.
    SavePictureAs();
    return m_bEdited ? kCancelStays : kCancelGoesOn;
}

int CMainView::ResolveEdits()
{
    return CanLeave();
}

intptr_t CMainView::OnThumbnailEdit(uintptr_t index, intptr_t)
{
    // Compared as unsigned, so a negative index arrives as a huge number and is turned away
    // together with those past the end.
    if (IPhotoList* list = List(); list && index < static_cast<uintptr_t>(list->GetCount()))
        LoadPicture(list->GetPath(static_cast<int>(index)));
    return 0;
}

// Settles the shown picture's edits while m_strPath still names the existing file, so a save goes
// to the right place. OnPictureRenamed moves the path over afterwards.
intptr_t CMainView::OnThumbnailRenaming(uintptr_t index, intptr_t)
{
    IPhotoList* list = List();
    if (list && index < static_cast<uintptr_t>(list->GetCount())
        && SamePath(list->GetPath(static_cast<int>(index)), m_strPath)) {
        LeaveRedEyeMode();
        LeaveCropMode();
        CanLeave();
    }
    return 0;
}

void CMainView::OnPictureRenamed(const std::string& oldPath, const std::string& newPath)
{
    if (m_strPath.empty() || !SamePath(oldPath, m_strPath))
        return;
    m_strPath = newPath;
    PhotoEditorHost().SetLastEditedPicture(newPath);
}

void CMainView::MarkEdited()
{
    m_bEdited = true;
    ShowEditButtons();
}

void CMainView::ClearEdited()
{
    m_bEdited = false;
    ShowEditButtons();
}

// The buttons of the bottom row for the current state.
void CMainView::ShowEditButtons()
{
    const bool modal = m_nCropMode != 0 || m_bRedEyeMode;
    // Waiting for a click on an eye, the edits so far can still be saved:
    // only the red-eye Cancel takes the place of the other Cancel and Reset.
    const bool saveShown = m_bEdited && (!modal || (m_bRedEyeMode && m_nCropMode == 0));
    if (m_nEditorMode == kModeMain) {
        Control(kIdSave)->setVisible(saveShown);
        Control(kIdReset)->setVisible(m_bEdited && !modal);
    } else {
        Control(kIdDialogOk)->setVisible(saveShown);
        Control(kIdDialogCancel)->setVisible(!modal);
    }
    Control(kIdCropOk)->setVisible(m_nCropMode != 0);
    Control(kIdCropCancel)->setVisible(m_nCropMode != 0);
    Control(kIdRedEyeCancel)->setVisible(m_bRedEyeMode);
    LayoutControls();
}

// ---- Events -------------------------------------------------------------

bool CMainView::event(QEvent* e)
{
    return CBaseView::event(e);
}

// The three timers fire once: each is stopped before its work begins. That matters for the first
// picture, since loading can open a question, and a running 100 ms timer would fire again while it
// waits.
void CMainView::timerEvent(QTimerEvent* e)
{
    const int id = m_pTimers->IdOf(e);
    if (id == kTimerFocus) {
        m_pTimers->KillTimer(kTimerFocus);
        setFocus();
    } else if (id == kTimerCropRestore) {
        m_pTimers->KillTimer(kTimerCropRestore);
        // Checked again because crop mode may have ended since the timer was set.
        if (m_nCropMode == 2 && m_rcFirstFrame.isValid())
            SelectCropFrame(m_rcFirstFrame);
    } else if (id == kTimerFirstPicture) {
        m_pTimers->KillTimer(kTimerFirstPicture);
        if (List())
            OpenCurrentPicture();
    } else {
        CBaseView::timerEvent(e);
    }
}

// ---- Full screen and the slide show -----------------------------------

bool CMainView::IsFullScreen() const
{
    return m_pFullScreenWnd && m_pFullScreenWnd->IsCreated();
}

bool CMainView::IsSlideShowOn() const
{
    return m_pSlideShowWnd && m_pSlideShowWnd->IsCreated();
}

QWidget* CMainView::QuestionParent()
{
    // Over the full-screen window or the slide show while one is up: a
    // question over the editor would bring the editor in front of it.
    for (CFullScreenPictureWnd* cover : {static_cast<CFullScreenPictureWnd*>(m_pSlideShowWnd), m_pFullScreenWnd})
        if (cover && cover->IsCreated() && cover->isVisible())
            return cover;
    return this;
}

// Loads nothing when the cover already shows the editor's picture, so its unsaved edits aren't
// asked about for no reason.
void CMainView::OpenFullScreenPicture()
{
    if (IsFullScreen() && !m_pFullScreenWnd->GetPath().empty() && m_pFullScreenWnd->GetPath() != m_strPath)
        LoadPicture(m_pFullScreenWnd->GetPath());
    else if (IsSlideShowOn() && !m_pSlideShowWnd->GetPath().empty() && m_pSlideShowWnd->GetPath() != m_strPath)
        LoadPicture(m_pSlideShowWnd->GetPath());
}

void CMainView::LeaveFullScreen()
{
    if (!IsFullScreen())
        return;
    // Closed first: a question about the editor's edits is the editor's.
    const std::string shown = m_pFullScreenWnd->GetPath();
    m_pFullScreenWnd->Destroy();
    if (!shown.empty() && shown != m_strPath)
        LoadPicture(shown);
}

// Works as a switch: a second call ends full screen. Edits are settled before the window opens,
// because it is given the picture's path and not the editor's changed image.
void CMainView::OnFullScreen()
{
    if (IsFullScreen()) {
        LeaveFullScreen();
        return;
    }
    // One covering window at a time.
    if (IsSlideShowOn() || CanLeave() != 0)
        return;
    if (!m_pFullScreenWnd)
        m_pFullScreenWnd = new CFullScreenPictureWnd();
    m_pFullScreenWnd->SetEditor(this);
    // The cast gives null in the dialog mode or for another kind of list, and the window is then
    // set up without one.
    m_pFullScreenWnd->SetList(dynamic_cast<CThumnailListView*>(List()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = screen ? QRect(QPoint(0, 0), screen->size()) : QRect(0, 0, 1024, 768);
    m_pFullScreenWnd->Create(whole, this, 999);
    m_pFullScreenWnd->ShowPicture(m_strPath);
}

void CMainView::OnSlideShow()
{
    if (IsFullScreen() || IsSlideShowOn() || CanLeave() != 0)
        return;
    auto* list = dynamic_cast<CThumnailListView*>(List());
    if (!m_pSlideShowWnd)
        m_pSlideShowWnd = new CSlideShowWnd();
    m_pSlideShowWnd->SetEditor(this);
    m_pSlideShowWnd->SetList(list);
    // Filled anew at each start, so the show runs through the list as it is at that moment and no
    // names remain from the last one. Without a list it stays empty and starts at 0.
    m_pSlideShowWnd->m_Pictures.clear();
    if (list)
        for (int i = 0; i < list->GetItemCount(); ++i)
            m_pSlideShowWnd->m_Pictures.push_back(list->GetItemFileName(i));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = screen ? QRect(QPoint(0, 0), screen->size()) : QRect(0, 0, 1024, 768);
    m_pSlideShowWnd->Create(whole, this, 999);
    m_pSlideShowWnd->StartAt(list ? list->GetLastMarkedIndex() : 0);
}

void CMainView::StartFirstPictureTimer()
{
    m_pTimers->SetTimer(kTimerFirstPicture, 100);
}

void CMainView::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void CMainView::dropEvent(QDropEvent* e)
{
    const QList<QUrl> urls = e->mimeData()->urls();
    // Takes the first dropped file and ignores further ones; a web address isn't loaded.
    // LoadPicture may still refuse, for instance when the customer wants to stay with unsaved
    // edits, but the drop counts as accepted either way.
    if (!urls.isEmpty() && urls.front().isLocalFile()) {
        LoadPicture(urls.front().toLocalFile().toStdString());
        e->acceptProposedAction();
    }
}

} // namespace fw
