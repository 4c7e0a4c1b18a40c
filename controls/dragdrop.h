#pragma once
// Drag and drop of pictures and catalogue items between the program's
// windows. A source writes one CDragItemRecord into a block of bytes and
// offers it under one of seven formats; a window that takes drops owns a
// CPictureDropTarget, which takes the first format it accepts, reads the
// record back and calls one hook per kind of content.
//
// The record bytes keep their layout: a peer that reads them (another copy
// of the program) sees the same block as before.

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QPixmap>
#include <QPoint>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace fw {

// The formats, in the drop target's priority order.
enum DragFormat {
    kDragFormatImage = 0,
    kDragFormatTemplate,
    kDragFormatBackground,
    kDragFormatTheme,
    kDragFormatSymbol,
    kDragFormatPredefPage,
    kDragFormatEffect,
    kDragFormatCount
};

// "PqHomeClipboardFormat_Image" ...; the QMimeData format string. Null for
// a bad index.
const char* DragFormatName(int format);
// The kind of held data of a format: 1, 2, 3, 4, 5, 7, 8; 0 for a bad index.
int DragFormatHeldKind(int format);

// What a record says is dragged.
constexpr int kDragKindPagePicture = 3;
constexpr int kDragKindTemplate = 4;
constexpr int kDragKindBackground = 5;
constexpr int kDragKindSpreadPhoto = 6;
constexpr int kDragKindSymbol = 7;
constexpr int kDragKindPredefPage = 8;
constexpr int kDragKindTheme = 9;
constexpr int kDragKindEffect = 10;

using DropEffect = uint32_t;
constexpr DropEffect kDropEffectNone = 0;
constexpr DropEffect kDropEffectCopy = 1;
constexpr DropEffect kDropEffectMove = 2;

// Key state bits as the drop target sees them.
constexpr uint32_t kDragKeyLButton = 0x0001;
constexpr uint32_t kDragKeyShift = 0x0004;
constexpr uint32_t kDragKeyControl = 0x0008;

// The byte archive of the record: little-endian integers and texts with a
// length prefix (one byte below 255; else 0xFF and 16 bits below 65534;
// else 0xFF, 0xFFFF and 32 bits).
class CDragArchive {
public:
    // A storing archive.
    CDragArchive() = default;
    // A loading archive over the bytes.
    explicit CDragArchive(QByteArray data) : m_data(std::move(data)), m_storing(false) {}

    bool IsStoring() const { return m_storing; }
    bool IsLoading() const { return !m_storing; }
    const QByteArray& Data() const { return m_data; }
    qsizetype Position() const { return m_pos; }

    void WriteInt32(int32_t value);
    void WriteString(const std::string& text);
    // False when the data ends first; nothing is consumed then.
    bool ReadInt32(int32_t& value);
    // Also reads the wide form (0xFF, 0xFFFE, then a prefix counting 16-bit
    // characters), turned into UTF-8. False when a declared length is larger
    // than the bytes left.
    bool ReadString(std::string& text);

private:
    bool ReadBytes(void* out, qsizetype n);
    bool ReadLength(uint32_t& n, bool& wide, bool allowWide);

    QByteArray m_data;
    qsizetype m_pos = 0;
    bool m_storing = true;
};

class CDragItemRecord {
public:
    CDragItemRecord() = default;
    virtual ~CDragItemRecord() = default;

    // "PqHomeDragAndDropData".
    static std::string GetMarker();

    // Storing: writes the record, 0. Loading: 0 when read whole; 2 when the
    // marker differs or the data ends before the version; 3 for a version
    // above 1; 1 when the data ends or fails after the version. On any
    // failure the fields stay as they were.
    int Serialize(CDragArchive& ar);

    QByteArray ToBytes() const;
    int FromBytes(const QByteArray& bytes);

    int32_t m_nSourceWindow = 0;  // DragWindowHandle of the source, 0 for none
    int32_t m_nKind = 0;
    int32_t m_nId = 0;
    std::string m_strText;
    int32_t m_nExtra = 0;         // RegisterDragBitmap handle of a page picture
};

// Small numbers standing for this program's windows and page pictures in
// drag records; they mean nothing to another process.
int32_t DragWindowHandle(QWidget* window);
QWidget* DragWindowFromHandle(int32_t handle);
// The picture is kept until taken or deleted; handles are never 0.
int32_t RegisterDragBitmap(const QImage& image);
// Hands the picture over and forgets it; null for an unknown handle.
QImage TakeDragBitmap(int32_t handle);
void DeleteDragBitmap(int32_t handle);

// Mime data with a picture shown under the cursor during the drag.
class CDragImageDataSource : public QMimeData {
public:
    // 0, or 1 when no picture is given (the drag then shows none). The
    // picture lies on white, with the cursor at its top-left corner.
    int SetDragImage(const QImage* bitmap);
    bool HasDragImage() const { return !m_pixmap.isNull(); }
    const QPixmap& GetDragPixmap() const { return m_pixmap; }

private:
    QPixmap m_pixmap;
};

// Runs a drag and answers the effect. The default one runs QDrag; a
// program embedding the controls (or a test) may put its own in place.
using DragRunner = std::function<DropEffect(QObject* source, QMimeData* data, const QPixmap& pixmap,
                                            DropEffect allowed)>;
// An empty runner restores the default.
void SetDragRunner(DragRunner runner);
// Takes the data.
DropEffect RunDrag(QObject* source, QMimeData* data, DropEffect allowed);

// The mime data of a record under one format (null for a bad format).
CDragImageDataSource* MakeDragData(const CDragItemRecord& record, int format);
// A source's whole drag: the record under the format, the picture (when
// given), copy and move allowed. The effect; 0 for a bad format.
DropEffect StartItemDrag(QObject* source, const CDragItemRecord& record, int format, const QImage* image);

class CPictureDropTarget : public QObject {
public:
    CPictureDropTarget() = default;
    ~CPictureDropTarget() override;

    // Makes the window take drops through this target.
    bool Register(QWidget* window);
    QWidget* GetWindow() const { return m_pWindow; }

    // The drag's steps; point in the window's coordinates.
    virtual DropEffect DragEnter(const QMimeData* data, uint32_t keyState, QPoint point, DropEffect effect);
    virtual DropEffect DragOver(uint32_t keyState, QPoint point, DropEffect effect);
    virtual void DragLeave();
    // True when a record was read whole and a hook took it. fromThisProgram:
    // the drag started in this process; otherwise the source window and the
    // page picture of the record are not honoured (passed as 0).
    virtual bool Drop(const QMimeData* data, uint32_t keyState, QPoint point, DropEffect effect,
                      bool fromThisProgram);

    // Hooks; the base ones do nothing. symbol: 1 for a symbol, 0 for a picture.
    virtual void OnDropImage(int32_t sourceWindow, int kind, int id, const std::string& text, int32_t extra,
                             int symbol);
    virtual void OnDropTemplate(int32_t sourceWindow, int kind, int id);
    virtual void OnDropBackground(int32_t sourceWindow, int kind, int id);
    virtual void OnDropTheme(int32_t sourceWindow, int kind, int id);
    virtual void OnDropPredefPage(int32_t sourceWindow, int kind, int id);
    virtual void OnDropEffect(int32_t sourceWindow, int kind, int id);

    // One flag per format (DragFormat order); the owner sets them.
    std::array<bool, kDragFormatCount> m_bAccept{};
    void SetAccept(int format, bool accept);

    bool IsHoldingData() const { return m_bHolding; }
    int GetHeldKind() const { return m_nHeldKind; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReleaseHeld();

    QWidget* m_pWindow = nullptr;
    QByteArray m_HeldData;
    bool m_bHolding = false;
    int m_nHeldKind = 0;
};

} // namespace fw
