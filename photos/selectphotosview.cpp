#include "photos/selectphotosview.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/dragdrop.h"
#include "controls/linklabel.h"
#include "controls/skinnedlabel.h"
#include "controls/skinnedsliderctrl.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "platform/qt/nestedloops.h"
#include "platform/qt/postmessage.h"
#include "platform/qt/timerids.h"
#include "photos/fileopendlg.h"
#include "photos/folderlister.h"
#include "photos/photobrowsing.h"
#include "photos/pictureimport.h"
#include "photos/photoquestions.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

namespace fw {

namespace {

constexpr int kTimerAutoScroll = 1;

// Pictures gathered before any product was chosen ("My pictures"): they go
// with the customer to the products and fill the next product's selection.
std::vector<std::string>& CarriedPictures()
{
    static std::vector<std::string> pictures;
    return pictures;
}

CTooltipBitmapButton* MakeButton(QWidget* parent, int id)
{
    auto* button = new CTooltipBitmapButton(parent);
    button->setProperty("controlId", id);
    return button;
}

} // namespace

CSelectPhotosView::CSelectPhotosView(QWidget* parent) : CBaseView(parent), m_pTimers(new CTimerIds(this))
{
    m_crPanel = ToQColor(AppConfigColor("TOOLVIEW_BGCOLOR"));
    m_crText = ToQColor(AppConfigColor("MAINFRM_BKCOLOR"));
    m_imgSmall = AppSkinBitmap("small_thumb.png");
    m_imgLarge = AppSkinBitmap("large_thumb.png");
    m_imgKnob = AppSkinBitmap("slider_green_knob.png");
    m_imgSeparator = AppSkinBitmap("vertical_separator.png");
    const QString face = QString::fromStdString(AppConfigValue("NORM_FONT"));
    m_fontBold11 = QFont(face);
    m_fontBold11.setPixelSize(11);
    m_fontBold11.setBold(true);
    m_fontRegular11 = QFont(face);
    m_fontRegular11.setPixelSize(11);
    m_fontBold15 = QFont(face);
    m_fontBold15.setPixelSize(15);
    m_fontBold15.setBold(true);
    m_strTitle = AppText("SELECTPHOTO_TITLE");
    m_strSelection = AppText("SELECTPHOTO_SELECTION");
    m_strNumberImages = AppText("SELECTPHOTO_NUMBERIMAGES");
    m_strIntro = AppText("SELECTPHOTO_INTROTEXT");
    m_strIntroEmpty = AppText("SELECTPHOTO_INTROTEXT_NOCOVER");
    if (m_strIntroEmpty.isEmpty())
        m_strIntroEmpty = m_strIntro;
    m_strEmptyClick = AppText("SELECTPHOTO_EMPTY_CLICK");
    m_strEmptyText = AppText("SELECTPHOTO_EMPTY_TEXT");
    m_strSizeInfo1 = AppText("SELECTPHOTO_SIZEINFO1");
    m_strSizeInfo2 = AppText("SELECTPHOTO_SIZEINFO2");
    m_strSizeInfo3 = AppText("SELECTPHOTO_SIZEINFO3");
    m_strMoveHead = AppText("SELECTPHOTO_MOVEHEAD");
    m_strMoveBody = AppText("SELECTPHOTO_MOVEBODY");

    QWidget* form = GetForm();
    m_pAdd = MakeButton(form, kIdAdd);
    m_pAddLarge = MakeButton(form, kIdAddLarge);
    m_pBack = MakeButton(form, kIdBack);
    m_pRemove = MakeButton(form, kIdRemove);
    m_pContinue = MakeButton(form, kIdContinue);
    for (CTooltipBitmapButton* b : {m_pAdd, m_pAddLarge, m_pBack, m_pRemove, m_pContinue}) {
        const int id = b->property("controlId").toInt();
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
    m_pSelectAll = new CLinkLabel(form);
    m_pSelectAll->m_nCtrlId = kIdSelectAll;
    m_pSelectNone = new CLinkLabel(form);
    m_pSelectNone->m_nCtrlId = kIdSelectNone;
    for (CLinkLabel* link : {m_pSelectAll, m_pSelectNone})
        link->SetNotifyParent(true);
    m_pMarkLabel = new CSkinnedLabel(form);
    m_pFooterLabel = new CSkinnedLabel(form);
    m_pSlider = new CLogarithmicSliderCtrl(form);
    m_pSlider->setOrientation(Qt::Horizontal);
    form->installEventFilter(this);
    form->setAcceptDrops(true);
}

// The device road's ends are the selection's: what it brings joins the
// photos gathered here.
class CSelectionImportHost : public IImportHost {
public:
    explicit CSelectionImportHost(CSelectPhotosView& view) : m_View(view) {}
    QWidget* Window() override { return &m_View; }
    void LoadFolder(const std::string& folder) override { m_View.AddFolderPictures(folder); }
    void ShowPictures(const std::vector<std::string>& paths) override { m_View.AddPictures(paths); }
    std::vector<std::string> RecentFolders() override { return PhotoEditorHost().GetRecentFolders(); }
    void AddRecentFolder(const std::string& folder) override
    {
        if (IPhotoBrowserHost* host = PhotoBrowserHost())
            host->AddRecentFolder(folder);
    }
    void SetCurrentPicture(const std::string& path) override { PhotoEditorHost().SetCurrentPicturePath(path); }
    bool IsPhotoEditorActive() override { return false; }
    void SettlePhotoEditor() override {}

private:
    CSelectPhotosView& m_View;
};

CSelectPhotosView::~CSelectPhotosView()
{
    m_pTimers->KillAll();
    delete m_pTimers;
    // A copy still running ends with the import, before its host goes.
    m_pImport.reset();
    m_pImportHost.reset();
}

QWidget* CSelectPhotosView::Control(int id) const
{
    switch (id) {
    case kIdAdd: return m_pAdd;
    case kIdAddLarge: return m_pAddLarge;
    case kIdBack: return m_pBack;
    case kIdRemove: return m_pRemove;
    case kIdContinue: return m_pContinue;
    case kIdSelectAll: return m_pSelectAll;
    case kIdSelectNone: return m_pSelectNone;
    case kIdMarkLabel: return m_pMarkLabel;
    case kIdFooterLabel: return m_pFooterLabel;
    case kIdSlider: return m_pSlider;
    case kIdList: return m_pList;
    default: return nullptr;
    }
}

void CSelectPhotosView::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    m_nMarginLeft = m_nMarginRight = m_nMarginTop = m_nMarginBottom = 0;
    ComputeWantedCounts();
    m_szMinimum = QSize(700, 500);
    GetForm()->setMinimumSize(m_szMinimum);

    SetupButton(m_pAdd, "SELECTPHOTO_ADDPHOTOS", "SELECTPHOTO_ADDPHOTOS_TOOLTIP", false, false, false);
    SetupButton(m_pAddLarge, "SELECTPHOTO_ADDPHOTOS", "SELECTPHOTO_ADDPHOTOS_TOOLTIP", false, false, false);
    if (CButtonSkin* skin = AppButtonSkin("BUTTON_ADDPHOTO")) {
        m_pAdd->SetSkin(skin);
        m_pAddLarge->SetSkin(skin);
    }
    m_pAdd->SetSize(200, m_pAdd->height());
    m_pAddLarge->SetSize(200, m_pAddLarge->height());
    SetupButton(m_pBack, "SELECTPHOTO_BACK", "SELECTPHOTO_BACK_TOOLTIP", false, false, false);
    if (CButtonSkin* skin = AppButtonSkin("BUTTON_BLUEGRAYBACK"))
        m_pBack->SetSkin(skin);
    SetupButton(m_pRemove, "SELECTPHOTO_REMOVE", "SELECTPHOTO_REMOVE_TOOLTIP", false, false, false);
    if (CButtonSkin* skin = AppButtonSkin("BUTTON_BLUEGRAY"))
        m_pRemove->SetSkin(skin);
    SetupButton(m_pContinue, "SELECTPHOTO_CONTINUE", "SELECTPHOTO_CONTINUE_TOOLTIP", true, false, false);
    m_pSelectAll->setText(AppText("SELECTPHOTO_ALL"));
    m_pSelectAll->setToolTip(AppText("SELECTPHOTO_ALL_TOOLTIP"));
    m_pSelectNone->setText(AppText("SELECTPHOTO_NONE"));
    m_pSelectNone->setToolTip(AppText("SELECTPHOTO_NONE_TOOLTIP"));
    for (CLinkLabel* link : {m_pSelectAll, m_pSelectNone}) {
        link->setFont(m_fontBold11);
        link->SetBkColor(AppConfigColor("TOOLVIEW_BGCOLOR"));
        link->adjustSize();
    }
    m_pMarkLabel->setText(AppText("SELECTPHOTO_MARK"));
    for (CSkinnedLabel* label : {m_pMarkLabel, m_pFooterLabel}) {
        label->setFont(m_fontRegular11);
        label->SetBkColor(AppConfigColor("TOOLVIEW_BGCOLOR"));
        label->SetTextColor(AppConfigColor("MAINFRM_BKCOLOR"));
        label->adjustSize();
    }
    m_pSlider->SetRange(50, 225, 175);
    m_pSlider->SetThumbImage(m_imgKnob);
    m_pSlider->SetChannelColor(qRgb(m_crText.red(), m_crText.green(), m_crText.blue()));
    m_pSlider->SetValue(118);
    m_pSlider->setToolTip(AppText("SELECTPHOTO_SLIDER_TOOLTIP"));
    m_pSlider->resize(150, 22);
    connect(m_pSlider, &QSlider::valueChanged, this, [this] {
        if (m_pList)
            m_pList->SetThumbSize(m_pSlider->GetValue(), m_pSlider->GetValue());
    });

    // The list panel and the list inside it.
    m_rcListPanel = QRect(m_nMarginLeft, 100, std::max(700, width()) - m_nMarginLeft - m_nMarginRight,
                          std::max(500, height()) - 40 - 100);
    QObject* made = CThumnailListView::staticMetaObject.newInstance(Q_ARG(QWidget*, GetForm()));
    m_pList = qobject_cast<CThumnailListView*>(made);
    if (m_pList) {
        m_pList->SetMode(kListSelection);
        m_pList->SetSelectionColor(MakeColorRef(255, 255, 255));
        m_pList->setProperty("controlId", static_cast<int>(kIdList));
        m_pList->setGeometry(m_rcListPanel.adjusted(10, 10, -10, -10));
        m_pList->SetItemSpacing(10);
        IProductViewsLink* link = ProductViewsLink();
        m_pList->SetCoverCount(link ? link->CountCoverSlotsOfNewProduct() : 0);
        // Without a cover box the intro does not send photos into one.
        if (m_pList->GetCoverCount() == 0)
            if (const QString plain = AppText("SELECTPHOTO_INTROTEXT_NOCOVER"); !plain.isEmpty())
                m_strIntro = plain;
        m_pList->SetThumbSize(m_pSlider->GetValue(), m_pSlider->GetValue());
        m_pList->SetSelectionColor(m_crHeadText);
        m_pList->SetShowNames(true);
        m_pList->show();
        QPointer<CThumnailListView> list = m_pList;
        QMetaObject::invokeMethod(
            m_pList, [list] { if (list) list->OnInitialUpdate(); }, Qt::QueuedConnection);
    } else {
        delete made;
    }
    m_bInitialised = true;
    FillInitialPictures();
    UpdateControlVisibility();
    LayoutControls();
}

void CSelectPhotosView::FillInitialPictures()
{
    IProductViewsLink* link = ProductViewsLink();
    IPhotoBrowserHost* host = PhotoBrowserHost();
    if (!m_pList || !link)
        return;
    // More photos for the product being designed start from the ones it has.
    if (host && host->GetCachedProductView()) {
        m_pList->ReloadFromOwner();
        TellMissingPhotos();
        return;
    }
    if (!link->HasNewProduct())
        return;
    std::vector<std::string> pictures;
    pictures.swap(CarriedPictures());
    for (const std::string& path : pictures)
        m_pList->AddFile(path);
}

std::vector<std::unique_ptr<CThumbnailItem>> CSelectPhotosView::GetPhotoItems()
{
    return m_pList ? m_pList->CloneItems() : std::vector<std::unique_ptr<CThumbnailItem>> {};
}

void CSelectPhotosView::ComputeWantedCounts()
{
    IProductViewsLink* link = ProductViewsLink();
    IPhotoBrowserHost* host = PhotoBrowserHost();
    m_nMinimum = m_nMaximum = 0;
    // The designer's own count: the page never calls a number of photos too
    // few that the designer takes without a word.
    if (link)
        link->CountWantedPhotos(host ? host->GetCachedProductView() : nullptr, m_nMinimum, m_nMaximum);
    GetForm()->update();
}

QString CSelectPhotosView::FooterText() const
{
    // Without a product there is no count to tell.
    if (m_nMaximum <= 0)
        return m_strNumberImages;
    // A product that takes one number of photos says that number once.
    if (m_nMinimum == m_nMaximum) {
        QString exact = AppText(m_nMaximum == 1 ? "SELECTPHOTO_SIZEINFO_ONE" : "SELECTPHOTO_SIZEINFO_EXACT");
        if (!exact.isEmpty())
            return QStringLiteral("%1          %2")
                .arg(exact.replace(QLatin1String("%d"), QString::number(m_nMaximum)), m_strNumberImages);
    }
    return QStringLiteral("%1 %2 %3 %4 %5          %6")
        .arg(m_strSizeInfo1)
        .arg(m_nMinimum)
        .arg(m_strSizeInfo2)
        .arg(m_nMaximum)
        .arg(m_strSizeInfo3, m_strNumberImages);
}

QString CSelectPhotosView::IntroText() const
{
    return m_pList && m_pList->GetItemCount() > 0 ? m_strIntro : m_strIntroEmpty;
}

void CSelectPhotosView::UpdateControlVisibility()
{
    const bool any = m_pList && m_pList->GetItemCount() > 0;
    m_pAddLarge->setVisible(!any);
    for (QWidget* w : std::initializer_list<QWidget*> {m_pContinue, m_pRemove, m_pSelectAll, m_pSelectNone,
                                                       m_pMarkLabel, m_pFooterLabel})
        w->setVisible(any);
    if (m_pList)
        m_pList->setVisible(any);
    m_pAdd->show();
    m_pBack->show();
    m_pSlider->show();
    GetForm()->update();
}

void CSelectPhotosView::LayoutControls()
{
    if (!m_bInitialised)
        return;
    const int W = std::max(970, viewport()->width());
    const int H = std::max(500, viewport()->height());
    GetForm()->setMinimumSize(QSize(970, 500));
    const int left = 20, right = W - 20;
    m_rcListPanel = QRect(left - 10, 100, right - left + 20, H - 40 - 100);
    m_pAdd->move(left, 20);
    m_rcSlider = QRect(right - 40 - m_pSlider->width() - 80, 60, m_pSlider->width() + 80, 30);
    m_pSlider->move(m_rcSlider.left() + 40, m_rcSlider.center().y() - m_pSlider->height() / 2);
    if (m_pList)
        m_pList->setGeometry(m_rcListPanel.adjusted(10, 10, -10, -10));
    m_pAddLarge->move(m_rcListPanel.center() - QPoint(m_pAddLarge->width() / 2, m_pAddLarge->height() / 2));
    m_pBack->move(left, H - m_pBack->height() - 4);
    m_pContinue->move(right - m_pContinue->width(), H - m_pContinue->height() - 4);
    // The footer panel lies between Back and Continue, so that neither
    // covers its texts: the selection text, the row of label, link, label,
    // link, a gap and Remove, then the counts up to the panel's right end.
    const int footerLeft = m_pBack->x() + m_pBack->width() + 10;
    m_rcFooter = QRect(footerLeft, H - 36, m_pContinue->x() - 10 - footerLeft, 32);
    const int y = m_rcFooter.top() + (m_rcFooter.height() - m_pBack->height()) / 2;
    int x = m_rcFooter.left() + 12 + QFontMetrics(m_fontBold11).horizontalAdvance(m_strSelection) + 20;
    for (QWidget* w : std::initializer_list<QWidget*> {m_pMarkLabel, m_pSelectAll, m_pFooterLabel, m_pSelectNone}) {
        w->move(x, y + 4);
        x += w->width() + 8;
    }
    m_pRemove->move(x + 20, H - m_pRemove->height() - 4);
    const int countsLeft = m_pRemove->x() + m_pRemove->width() + 20;
    m_rcCounts = QRect(countsLeft, m_rcFooter.top(), m_rcFooter.right() - 12 - countsLeft, m_rcFooter.height());
    // The move hint ends left of the size slider's group; the intro keeps
    // clear of it.
    const int hintRight = m_rcSlider.left() - 20;
    const int hintWidth = QFontMetrics(m_fontRegular11).horizontalAdvance(m_strMoveBody) +
                          QFontMetrics(m_fontBold11).horizontalAdvance(m_strMoveHead + QLatin1Char(' '));
    m_rcHint = QRect(hintRight - hintWidth, 74, hintWidth, 20);
    m_rcIntro = QRect(20, 60, std::min(560, m_rcHint.left() - 40), 36);
    GetForm()->update();
}

void CSelectPhotosView::resizeEvent(QResizeEvent* e)
{
    CBaseView::resizeEvent(e);
    LayoutControls();
}

QRect CSelectPhotosView::SmallImageRect() const
{
    const QSize s = m_imgSmall.isNull() ? QSize(16, 16) : m_imgSmall.size();
    return QRect(QPoint(m_rcSlider.left() + 10, m_rcSlider.center().y() - s.height() / 2), s);
}

QRect CSelectPhotosView::LargeImageRect() const
{
    const QSize s = m_imgLarge.isNull() ? QSize(24, 24) : m_imgLarge.size();
    const int small = SmallImageRect().height();
    return QRect(QPoint(m_rcSlider.right() - s.width() - 5, m_rcSlider.center().y() - small / 2), s);
}

void CSelectPhotosView::OnDraw(QPainter& p)
{
    const QRect r = GetForm()->rect();
    p.fillRect(r, ToQColor(m_crFrame));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    auto rounded = [&](const QRect& rect) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect), 8, 8);
        p.fillPath(path, m_crPanel);
    };
    rounded(m_rcListPanel);
    rounded(m_rcFooter);
    const bool any = m_pList && m_pList->GetItemCount() > 0;
    if (!any)
        for (int i = 0; i < 150 && i < m_rcListPanel.height(); ++i)
            p.fillRect(QRect(m_rcListPanel.left() + 4, m_rcListPanel.top() + i, m_rcListPanel.width() - 8, 1),
                       QColor(255, 255, 255, 150 - i));
    if (!m_imgSmall.isNull())
        p.drawImage(SmallImageRect().topLeft(), m_imgSmall);
    if (!m_imgLarge.isNull())
        p.drawImage(LargeImageRect().topLeft(), m_imgLarge);
    p.setPen(ToQColor(m_crHeadText));
    p.setFont(m_fontBold15);
    p.drawText(QRect(240, 18, 600, 24), Qt::AlignLeft | Qt::AlignVCenter, m_strTitle);
    p.setPen(m_crText);
    p.setFont(m_fontBold11);
    p.drawText(any ? m_rcIntro : QRect(20, 60, 560, 36), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, IntroText());
    if (any) {
        const int headWidth = QFontMetrics(m_fontBold11).horizontalAdvance(m_strMoveHead + QLatin1Char(' '));
        p.drawText(QRect(m_rcHint.left(), m_rcHint.top(), headWidth, m_rcHint.height()), Qt::AlignLeft,
                   m_strMoveHead);
        p.setFont(m_fontRegular11);
        p.drawText(m_rcHint.adjusted(headWidth, 0, 0, 0), Qt::AlignLeft, m_strMoveBody);
    }
    // Footer: the selection text, the wanted counts and the number of photos.
    const QRect f = m_rcFooter.adjusted(12, 0, -12, 0);
    p.setFont(m_fontBold11);
    p.drawText(f, Qt::AlignLeft | Qt::AlignVCenter, m_strSelection);
    const QString count = QString::number(m_pList ? m_pList->GetItemCount() : 0);
    p.setFont(m_fontBold15);
    const int countWidth = QFontMetrics(m_fontBold15).horizontalAdvance(count);
    p.drawText(f, Qt::AlignRight | Qt::AlignVCenter, count);
    if (!m_imgSeparator.isNull())
        p.drawImage(QPoint(f.right() - countWidth - 10, f.top() + (f.height() - m_imgSeparator.height()) / 2),
                    m_imgSeparator);
    p.setFont(m_fontRegular11);
    // Where one line is too short for it, the text takes two.
    p.drawText(m_rcCounts.adjusted(0, 0, -countWidth - 20, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap,
               FooterText());
    if (!any) {
        p.setFont(m_fontRegular11);
        p.drawText(m_rcListPanel.adjusted(0, 0, 0, -80), Qt::AlignCenter | Qt::TextWordWrap, m_strEmptyText);
        p.setFont(m_fontBold15);
        const QRect click = m_pAddLarge->geometry().adjusted(-200, -40, 200, -m_pAddLarge->height() - 4);
        p.drawText(click, Qt::AlignHCenter | Qt::AlignBottom, m_strEmptyClick);
    }
}

void CSelectPhotosView::OnCommand(int id)
{
    switch (id) {
    case kIdAdd: case kIdAddLarge: OnAddPhotos(); break;
    case kIdRemove: OnRemove(); break;
    case kIdBack:
        if (IPhotoBrowserHost* host = PhotoBrowserHost()) {
            // Back from photos gathered for the product being designed is
            // the way back into it: nothing is left, so nothing is asked.
            if (host->GetCachedProductView())
                m_bContinuing = true;
            host->GoBack();
        }
        break;
    case kIdContinue: OnContinue(); break;
    case kIdSelectAll:
        if (m_pList)
            m_pList->SelectAll();
        break;
    case kIdSelectNone:
        if (m_pList)
            m_pList->DeselectAll();
        break;
    default: break;
    }
}

void CSelectPhotosView::OnRemove()
{
    if (m_pList)
        m_pList->RemoveSelectedAndShowNext();
    UpdateControlVisibility();
}

void CSelectPhotosView::OnAddPhotos()
{
    IPhotoEditorHost& editorHost = PhotoEditorHost();
    OpenPicturesRequest request;
    const std::vector<std::string> recent = editorHost.GetRecentFolders();
    request.folder = recent.empty() ? GetSpecialFolderPath(SpecialFolder::UserPictures) : recent.front();
    request.viewStyle = editorHost.GetProfileInt("GetPictures", "viewstyle", 4);
    if (!m_bContentQueued) {
        m_bContentQueued = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (IProductViewsLink* link = ProductViewsLink())
            link->QueueNewProductContent();
        QApplication::restoreOverrideCursor();
    }
    const int result = PhotoBrowserSeams().OpenPictures(this, request);
    if (result == CFileOpenDlg::kResultCamera) {
        editorHost.WriteProfileInt("GetPictures", "viewstyle", request.viewStyle);
        ImportFromDevice();
        return;
    }
    if (result != 1)
        return;
    update();
    editorHost.SetCurrentPicturePath(std::string());
    editorHost.WriteProfileInt("GetPictures", "viewstyle", request.viewStyle);
    if (request.pictures.empty()) {
        PhotoQuestions().MessageBox(this, "GETPICTURES_NOPICTURES", "", MB_OK, true, false);
        return;
    }
    AddPictures(request.pictures);
    // The folder the pictures came from leads the recent folders.
    if (IPhotoBrowserHost* host = PhotoBrowserHost())
        host->AddRecentFolder(request.folder);
}

void CSelectPhotosView::AddPictures(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    m_pAddLarge->hide();
    {
        CNestedLoopScope pumping;
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_pList)
        for (const std::string& path : paths)
            m_pList->AddFile(path);
    QApplication::restoreOverrideCursor();
    UpdateControlVisibility();
    if (m_pList)
        m_pList->LayoutItems();
}

void CSelectPhotosView::AddFolderPictures(const std::string& folder)
{
    std::vector<std::string> paths;
    if (!folder.empty() && folder.back() == '/') {
        // Folder by folder, each in name order.
        WalkFolderTree(folder, [&paths](std::vector<std::string>&& found) {
            std::sort(found.begin(), found.end(), PictureNameLess);
            paths.insert(paths.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        });
    } else {
        ListFolderPictures(folder, paths);
    }
    // Pictures already chosen are not chosen twice.
    std::set<std::string> chosen;
    for (int i = 0; m_pList && i < m_pList->GetItemCount(); ++i)
        chosen.insert(m_pList->GetItemFileName(i));
    std::erase_if(paths, [&chosen](const std::string& path) { return chosen.count(path) > 0; });
    if (paths.empty()) {
        PhotoQuestions().MessageBox(this, "GETPICTURES_NOPICTURES", "", MB_OK, true, false);
        return;
    }
    AddPictures(paths);
}

void CSelectPhotosView::ImportFromDevice()
{
    if (!m_pImport) {
        m_pImportHost = std::make_unique<CSelectionImportHost>(*this);
        // No hand-over file: that poll is the tool panel's.
        m_pImport = std::make_unique<CPictureImport>(*m_pImportHost, std::filesystem::path());
    }
    m_pImport->InitTwain(this);
    m_pImport->ImportFromDevice();
}

void CSelectPhotosView::OnContinue()
{
    IPhotoBrowserHost* host = PhotoBrowserHost();
    CThumnailListView* toolList = host ? host->GetToolPanelList() : nullptr;
    if (!toolList)
        return;
    IProductViewsLink* link = ProductViewsLink();
    if (!host->GetCachedProductView() && link && !link->HasNewProduct()) {
        // No product chosen yet: the pictures go along to the products,
        // where the next design begun with them starts with these.
        std::vector<std::string>& carried = CarriedPictures();
        carried.clear();
        for (int i = 0; m_pList && i < m_pList->GetItemCount(); ++i)
            carried.push_back(m_pList->GetItemFileName(i));
        m_bContinuing = true;
        host->ShowHtmlPage("default.htm");
        return;
    }
    if (!host->GetCachedProductView()) {
        int autoFill = 1;
        if (!link || !link->CreateProduct(this, m_pList ? m_pList->GetItemCount() : 0, autoFill))
            return;
        link->SetAutoFillNewProduct(autoFill);
    }
    m_bContinuing = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    toolList->ReloadFromOwner();
    QApplication::restoreOverrideCursor();
    host->ShowHtmlPage("product.htm");
}

int CSelectPhotosView::CanLeave()
{
    if (m_bContinuing) {
        m_bContinuing = false;
        return 0;
    }
    IPhotoBrowserHost* host = PhotoBrowserHost();
    CBaseView* designer = host ? host->GetCachedProductView() : nullptr;
    if (!designer)
        return 0;
    hide();
    setProperty("controlId", -1);
    host->ShowCachedProductView(this);
    return designer->QueryLeave();
}

void CSelectPhotosView::TellMissingPhotos()
{
    if (!m_pList || m_pList->MissingOnReload().empty())
        return;
    std::string names;
    for (const std::string& path : m_pList->MissingOnReload())
        names += "\n" + std::filesystem::path(path).filename().string();
    const std::string text = AppText("SELECTPHOTO_MISSING_PHOTOS").toStdString() + "\n" + names;
    // Once the view shows: it is made inside the page's call.
    QPointer<CSelectPhotosView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, text] {
            if (self)
                PhotoQuestions().MessageBox(self, text, "", MB_OK, false, false);
        },
        Qt::QueuedConnection);
}

void CSelectPhotosView::SetThumbnailSize(int side)
{
    m_pSlider->SetValue(side);
    if (m_pList)
        m_pList->SetThumbSize(side, side);
}

bool CSelectPhotosView::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e)) {
        if (m->Message() == kMsgReloadFromOwner) {
            if (m_pList) {
                m_pList->ReloadFromOwner();
                TellMissingPhotos();
            }
            ComputeWantedCounts();
            UpdateControlVisibility();
            m->SetResult(0);
            return true;
        }
    }
    return CBaseView::event(e);
}

bool CSelectPhotosView::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == GetForm()) {
        if (CMessageEvent* m = AsMessageEvent(e); m && m->Message() == kMsgLinkClicked) {
            OnCommand(static_cast<int>(m->WParam()));
            m->SetResult(0);
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress) {
            const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
            if (SmallImageRect().contains(at)) {
                SetThumbnailSize(50);
                return true;
            }
            if (LargeImageRect().contains(at)) {
                SetThumbnailSize(225);
                return true;
            }
        }
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(e);
            if (!drag->mimeData()->hasFormat(QString::fromLatin1(DragFormatName(kDragFormatImage))))
                return false;
            drag->acceptProposedAction();
            // Above or below the list: the list scrolls that way.
            if (m_pList && m_nScrollDy == 0) {
                const int y = drag->position().toPoint().y();
                const QRect list = m_pList->geometry();
                int dy = 0;
                if (y < list.top())
                    dy = y - list.top();
                else if (y > list.bottom())
                    dy = y - list.bottom();
                if (dy != 0) {
                    m_nScrollDy = dy;
                    m_pTimers->SetTimer(kTimerAutoScroll, 50);
                }
            }
            return true;
        }
        if (e->type() == QEvent::Drop) {
            static_cast<QDropEvent*>(e)->ignore();
            return true;
        }
    }
    return CBaseView::eventFilter(watched, e);
}

void CSelectPhotosView::timerEvent(QTimerEvent* e)
{
    if (m_pTimers->IdOf(e) == kTimerAutoScroll) {
        m_pTimers->KillTimer(kTimerAutoScroll);
        if (m_pList)
            m_pList->ScrollBy(0, m_nScrollDy);
        m_nScrollDx = m_nScrollDy = 0;
        return;
    }
    CBaseView::timerEvent(e);
}

} // namespace fw
