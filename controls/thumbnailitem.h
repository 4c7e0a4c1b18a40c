#pragma once
// The cell of the photo thumbnail view: one picture file shown scaled,
// optionally on a white card with its file name, selected or marked; clicks
// become messages posted to the host window, a right click opens the menu
// that fits the view in the main area, and a drag carries the picture's
// path to the program's drop targets.
//
// Shared by all items: the check mark drawn on marked items, the drop
// shadow image, the caption font and the id of the item whose menu opened
// last.

#include "controls/dragdrop.h"
#include "controls/windowlessitem.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <string>

class QMenu;
class QWidget;

namespace fw {

class CBaseView;
class CProdDefType;

// A menu command for the host window: wParam is the command id.
constexpr uint32_t kMsgCommand = 0x0111;

// What the picture menu of a product designer view needs to know; the
// designer views implement it beside CBaseView.
class CProductMenuFacts {
public:
    virtual ~CProductMenuFacts() = default;
    // The product type being designed; null when none is loaded.
    virtual const CProdDefType* GetMenuProductType() const = 0;
    // Definition id of the spread being edited.
    virtual int GetMenuSpreadDefinitionId() const = 0;
    virtual bool IsBackgroundFree() = 0;
    virtual int GetSpreadCount() = 0;
};

class CThumbnailItem : public CWindowlessItem {
public:
    explicit CThumbnailItem(int source);
    ~CThumbnailItem() override;

    bool Destroy() override;
    void SetSize(int cx, int cy) override;
    void Draw(QPainter* painter) override;
    void OnLButtonDown(int x, int y) override;
    void OnLButtonUp(int x, int y) override;
    void OnLButtonDblClk(int x, int y) override;
    void OnRButtonDown(int x, int y) override;
    void OnMouseMove(uint32_t flags, int x, int y) override;

    // (cx, cy) becomes the box the drawing lays the picture out in.
    bool Create(int x, int y, int cx, int cy, CWindowlessItem* parent, int commandId);
    // Its place in the list changed: only the id it posts follows (without
    // the parent's children walked again, as Create does).
    void SetCommandId(int commandId)
    {
        m_nPostedId = commandId;
        CWindowlessItem::SetCommandId(commandId);
    }

    void SetShowCaption(bool show) { m_bShowCaption = show; }
    bool GetShowCaption() const { return m_bShowCaption; }
    void Mark();
    void Unmark();
    bool IsMarked() const { return m_bMarked; }
    void Select();
    void Deselect();
    bool IsSelected() const { return m_bSelected; }
    bool HasImage() const { return !m_Image.isNull(); }
    const QImage& GetImage() const { return m_Image; }
    QSize GetImageSize() const { return QSize(m_nImageWidth, m_nImageHeight); }

    // Message numbers posted to the host with wParam = the command id; 0
    // posts nothing.
    void SetLButtonDownMessage(uint32_t msg) { m_nLButtonDownMsg = msg; }
    void SetLButtonUpMessage(uint32_t msg) { m_nLButtonUpMsg = msg; }
    void SetExtraMessage1(uint32_t msg) { m_nExtraMsg1 = msg; }
    void SetExtraMessage2(uint32_t msg) { m_nExtraMsg2 = msg; }
    void SetDblClkMessage(uint32_t msg) { m_nDblClkMsg = msg; }
    uint32_t GetDblClkMessage() const { return m_nDblClkMsg; }

    // Loads the picture reduced to fit the box (turned to portrait for a
    // portrait picture in a landscape box), never enlarged. False, and no
    // image, when the file cannot be read or maxHeight is 0.
    bool LoadImage(const std::string& path, int maxWidth, int maxHeight);
    // The picture as LoadImage reads it, touching no item: what worker
    // threads read for the list. Null when it cannot be read.
    static QImage ReadThumbnail(const std::string& path, int maxWidth, int maxHeight);
    // A thumbnail read elsewhere for the pending file; a null one leaves
    // the item without image, as a failed LoadImage does.
    void SetThumbnail(QImage image);
    // Remembers the file for OnLoadImage. 0.
    int SetImageFile(const std::string& path, int maxWidth, int maxHeight);
    // Loads a pending file. 0.
    int OnLoadImage();
    bool HasPendingImage() const { return !m_strPendingFile.empty(); }
    // Lets the thumbnail go (and the drawn copy), keeping the size it had;
    // the pending file, when one is set, brings it back.
    void ForgetThumbnail();
    // Caption, path, mark and picture gone; hidden.
    void Clear();
    // Same picture and flags, a new id, in no host until created.
    std::unique_ptr<CThumbnailItem> Clone() const;
    // Drags the picture's path; the effect, 0 without a path.
    DropEffect StartDrag();
    void RepaintSelection();

    void SetCaption(const std::string& caption) { m_strCaption = caption; }
    const std::string& GetCaption() const { return m_strCaption; }
    const std::string& GetPath() const { return m_strPath; }
    void SetSelectionColor(ColorRef color) { m_crSelection = color; }
    ColorRef GetSelectionColor() const { return m_crSelection; }
    int GetSource() const { return m_nSource; }
    int GetPostedId() const { return m_nPostedId; }

    // Class-wide pictures and font; the class owns them once handed over.
    static void SetMarkedImage(const QImage& image);
    static void SetDropShadowImage(const QImage& image);
    static void ReleaseSkin();
    static void SetCaptionFont(const QFont& font);
    static void FreeSharedFont();
    static const QFont& GetCaptionFont();
    // Posted id of the item whose menu opened last.
    static int GetContextMenuId();

    // Who names the view shown in the main area (the main frame does).
    using MainViewGetter = CBaseView* (*)();
    static void SetMainViewGetter(MainViewGetter getter);
    // The menu for that view's kind; null for kinds without one.
    static std::unique_ptr<QMenu> CreateContextMenu(CBaseView* view, QWidget* parent);

    // The text as shown in the layout rectangle: cut with "..." until it fits.
    static QString FitCaption(const QString& text, const QFont& font, const QRectF& rect);

private:
    void PostToHost(uint32_t msg);

    ColorRef m_crSelection = 0x14BC8F;
    bool m_bShowCaption = false;
    int m_nPressX = 0;
    int m_nPressY = 0;
    int m_nSource;
    int m_nCellWidth = 0;
    int m_nCellHeight = 0;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    std::string m_strCaption;
    std::string m_strPath;
    bool m_bDragFormat = false;
    int m_nMarginX = 10;
    int m_nMarginY = 10;
    QImage m_Image;
    QImage m_Scaled;  // the picture at its last drawn size
    bool m_bMarked = false;
    bool m_bSelected = false;
    int m_nPostedId = 0;
    uint32_t m_nLButtonDownMsg = 0;
    uint32_t m_nLButtonUpMsg = 0;
    uint32_t m_nExtraMsg1 = 0;
    uint32_t m_nExtraMsg2 = 0;
    uint32_t m_nDblClkMsg = 0;
    std::string m_strPendingFile;
    int m_nPendingWidth = 0;
    int m_nPendingHeight = 0;
};

} // namespace fw
