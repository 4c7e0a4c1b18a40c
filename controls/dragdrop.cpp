/*
 * Carries an item between windows by drag and drop as a small byte record under a named format. On
 * the source side StartItemDrag serialises the record, adds an optional picture and hands both to
 * RunDrag, which uses Qt or an installed runner. On the target side an event filter turns Qt's
 * drag events into DragEnter, DragOver, DragLeave and Drop. DragEnter keeps the record's bytes,
 * and Drop parses them and calls the handler for the format. Windows and pictures travel as
 * numbers from a process-wide table, so those numbers are dropped when the drag comes from another
 * program.
 */
#include "controls/dragdrop.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cstring>
#include <map>

namespace fw {

namespace {

// Indexed by format number, in step with kHeldKinds. Source and target find each other by these
// exact strings, so changing one breaks drags between programs that use different spellings.
constexpr const char* kFormatNames[kDragFormatCount] = {
    "PqHomeClipboardFormat_Image",  "PqHomeClipboardFormat_Template",   "PqHomeClipboardFormat_Background",
    "PqHomeClipboardFormat_Theme",  "PqHomeClipboardFormat_Symbol",     "PqHomeClipboardFormat_PredefPage",
    "PqHomeClipboardFormat_Effect",
};
// Not simply the index plus one: formats 5 and 6 give the kinds 7 and 8.
constexpr int kHeldKinds[kDragFormatCount] = {1, 2, 3, 4, 5, 7, 8};

const std::string& Marker()
{
    static const std::string marker = "PqHomeDragAndDropData";
    return marker;
}

// Serialize refuses a record with a higher version; one with an equal or lower version is read
// with the present field layout.
constexpr int32_t kDragVersion = 1;

// Numbers start at 1, which leaves 0 free to mean no window. Windows are held by QPointer, so a
// deleted widget reads as null instead of dangling.
struct DragHandles {
    int32_t nextWindow = 1;
    int32_t nextBitmap = 1;
    std::map<int32_t, QPointer<QWidget>> windows;
    std::map<int32_t, QImage> bitmaps;
};

DragHandles& Handles()
{
    static DragHandles handles;
    return handles;
}

// Empty until SetDragRunner fills it; while it is empty, RunDrag goes through QDrag.
DragRunner& Runner()
{
    static DragRunner runner;
    return runner;
}

DropEffect FromQtAction(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction: return kDropEffectCopy;
    case Qt::MoveAction:
    case Qt::TargetMoveAction: return kDropEffectMove;
    default: return kDropEffectNone;
    }
}

uint32_t KeyStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    uint32_t state = 0;
    if (buttons & Qt::LeftButton)
        state |= kDragKeyLButton;
    if (modifiers & Qt::ShiftModifier)
        state |= kDragKeyShift;
    if (modifiers & Qt::ControlModifier)
        state |= kDragKeyControl;
    return state;
}

// A path text from another process: no control characters and no step up
// out of a folder.
bool IsCleanForeignText(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    size_t start = 0;
    // The text is cut at both kinds of slash and only a whole part equal to ".." is refused:
    // "a/../b" fails, "a..b" passes. The test is <= because a text ending in a slash leaves start
    // at size(), which compare() still allows; one step further it would throw.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Tells the source what the window would do with the drag.
void AnswerDrag(QDragMoveEvent* e, DropEffect effect)
{
    if (effect == kDropEffectNone) {
        e->ignore();
    } else {
        // Anything other than exactly copy is reported as a move.
        e->setDropAction(effect == kDropEffectCopy ? Qt::CopyAction : Qt::MoveAction);
        e->accept();
    }
}

} // namespace

// Gives null for a number out of range, which MakeDragData relies on to refuse unknown formats.
const char* DragFormatName(int format)
{
    return format >= 0 && format < kDragFormatCount ? kFormatNames[format] : nullptr;
}

int DragFormatHeldKind(int format)
{
    return format >= 0 && format < kDragFormatCount ? kHeldKinds[format] : 0;
}

// ---- Archive ------------------------------------------------------------------

void CDragArchive::WriteInt32(int32_t value)
{
    // Lowest byte first, whatever the machine: 258 becomes 02 01 00 00. The unsigned copy makes
    // negative values shift as plain bit patterns.
    const uint32_t v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    m_data.append(bytes, 4);
}

void CDragArchive::WriteString(const std::string& text)
{
    const size_t n = text.size();
    // The length prefix grows with the text: 10 is 0A, 300 is FF 2C 01, and from 65534 on it is FF
    // FF FF and four bytes. 65534 itself may not use the three-byte form, because ReadLength takes
    // FF FE FF as the mark of a wide string.
    if (n < 255) {
        m_data.append(static_cast<char>(n));
    } else if (n < 65534) {
        const char prefix[3] = {'\xFF', static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
        m_data.append(prefix, 3);
    } else {
        const char prefix[3] = {'\xFF', '\xFF', '\xFF'};
        m_data.append(prefix, 3);
        WriteInt32(static_cast<int32_t>(static_cast<uint32_t>(n)));
    }
    m_data.append(text.data(), static_cast<qsizetype>(n));
}

bool CDragArchive::ReadBytes(void* out, qsizetype n)
{
    // Compared with what is left, not by adding n to the position, so a huge n cannot overflow. On
    // failure the position stays where it was.
    if (n < 0 || m_data.size() - m_pos < n)
        return false;
    std::memcpy(out, m_data.constData() + m_pos, static_cast<size_t>(n));
    m_pos += n;
    return true;
}

bool CDragArchive::ReadInt32(int32_t& value)
{
    unsigned char b[4];
    if (!ReadBytes(b, 4))
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8)
                                 | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    return true;
}

// Reads the prefix that WriteString makes, and also the wide-string mark, which WriteString does
// not produce. A failure can leave the position partway through the prefix; ReadString puts it
// back.
bool CDragArchive::ReadLength(uint32_t& n, bool& wide, bool allowWide)
{
    unsigned char first = 0;
    if (!ReadBytes(&first, 1))
        return false;
    if (first < 0xFF) {
        n = first;
        return true;
    }
    unsigned char b[2];
    if (!ReadBytes(b, 2))
        return false;
    const uint32_t n16 = b[0] | (b[1] << 8);
    if (n16 == 0xFFFE) {
        if (!allowWide)
            return false;
        wide = true;
        // The real length follows the mark: FF FE FF 03 means three 16-bit units. A second mark is
        // refused, so this goes only one level deep.
        return ReadLength(n, wide, false);
    }
    if (n16 < 0xFFFF) {
        n = n16;
        return true;
    }
    int32_t n32 = 0;
    if (!ReadInt32(n32))
        return false;
    n = static_cast<uint32_t>(n32);
    return true;
}

bool CDragArchive::ReadString(std::string& text)
{
    const qsizetype start = m_pos;
    uint32_t n = 0;
    bool wide = false;
    if (!ReadLength(n, wide, true)) {
        m_pos = start;
        return false;
    }
    // Doubled in 64 bits, since a count of 0x80000000 would wrap to 0 in 32. The check against the
    // remaining bytes comes before any string is allocated, so a false length cannot ask for a
    // large block.
    const uint64_t bytes = wide ? uint64_t(n) * 2 : uint64_t(n);
    if (bytes > static_cast<uint64_t>(m_data.size() - m_pos)) {
        m_pos = start;
        return false;
    }
    const char* p = m_data.constData() + m_pos;
    if (wide) {
        // Wide text is put together from byte pairs, low byte first, and handed out as UTF-8.
        QString s(static_cast<qsizetype>(n), Qt::Uninitialized);
        for (uint32_t i = 0; i < n; ++i)
            s[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(p[2 * i])
                                               | (static_cast<unsigned char>(p[2 * i + 1]) << 8)));
        text = s.toStdString();
    } else {
        text.assign(p, n);
    }
    m_pos += static_cast<qsizetype>(bytes);
    return true;
}

// ---- Record -------------------------------------------------------------------

std::string CDragItemRecord::GetMarker()
{
    return Marker();
}

// Writes or reads depending on the archive; the field order of both halves must match. Returns 0
// on success, 1 when a field cannot be read, 2 for a missing or different marker or an unreadable
// version, and 3 for a newer version.
int CDragItemRecord::Serialize(CDragArchive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteString(Marker());
        ar.WriteInt32(kDragVersion);
        ar.WriteInt32(m_nSourceWindow);
        ar.WriteInt32(m_nKind);
        ar.WriteInt32(m_nId);
        ar.WriteString(m_strText);
        ar.WriteInt32(m_nExtra);
        return 0;
    }
    std::string marker;
    int32_t version = 0;
    if (!ar.ReadString(marker) || marker != Marker() || !ar.ReadInt32(version))
        return 2;
    if (version > kDragVersion)
        return 3;
    // Read into a separate record first, so a block that breaks off halfway leaves this one
    // unchanged.
    CDragItemRecord read;
    if (!ar.ReadInt32(read.m_nSourceWindow) || !ar.ReadInt32(read.m_nKind) || !ar.ReadInt32(read.m_nId)
        || !ar.ReadString(read.m_strText) || !ar.ReadInt32(read.m_nExtra))
        return 1;
    m_nSourceWindow = read.m_nSourceWindow;
    m_nKind = read.m_nKind;
    m_nId = read.m_nId;
    m_strText = std::move(read.m_strText);
    m_nExtra = read.m_nExtra;
    return 0;
}

QByteArray CDragItemRecord::ToBytes() const
{
    CDragArchive ar;
    // The cast is harmless as long as the storing half of Serialize only reads the members.
    const_cast<CDragItemRecord*>(this)->Serialize(ar);
    return ar.Data();
}

int CDragItemRecord::FromBytes(const QByteArray& bytes)
{
    CDragArchive ar(bytes);
    return Serialize(ar);
}

// ---- Handles ------------------------------------------------------------------

int32_t DragWindowHandle(QWidget* window)
{
    if (!window)
        return 0;
    DragHandles& h = Handles();
    // A living window keeps the number it was given first. Entries of deleted widgets met on the
    // way are removed, and their numbers are not handed out again, so an old number cannot come to
    // mean a new window.
    for (auto it = h.windows.begin(); it != h.windows.end();) {
        if (it->second == window)
            return it->first;
        it = it->second ? std::next(it) : h.windows.erase(it);
    }
    const int32_t handle = h.nextWindow++;
    h.windows[handle] = window;
    return handle;
}

QWidget* DragWindowFromHandle(int32_t handle)
{
    DragHandles& h = Handles();
    auto it = h.windows.find(handle);
    // Null both for an unknown number and for a window deleted since.
    return it == h.windows.end() ? nullptr : it->second.data();
}

int32_t RegisterDragBitmap(const QImage& image)
{
    DragHandles& h = Handles();
    // The picture stays in the table until TakeDragBitmap or DeleteDragBitmap removes it, so
    // whoever registers one must see that one of them is called.
    const int32_t handle = h.nextBitmap++;
    h.bitmaps[handle] = image;
    return handle;
}

QImage TakeDragBitmap(int32_t handle)
{
    DragHandles& h = Handles();
    auto it = h.bitmaps.find(handle);
    if (it == h.bitmaps.end())
        return {};
    // Taking removes the entry, so a second call with the same number gives a null image.
    QImage image = std::move(it->second);
    h.bitmaps.erase(it);
    return image;
}

void DeleteDragBitmap(int32_t handle)
{
    Handles().bitmaps.erase(handle);
}

// ---- Sources ------------------------------------------------------------------

int CDragImageDataSource::SetDragImage(const QImage* bitmap)
{
    if (!bitmap || bitmap->isNull())
        return 1;
    // Painted over white in a format without alpha, so transparent parts show as white under the
    // cursor. The earlier pixmap is kept if the picture is null or no image can be made.
    QImage onWhite(bitmap->size(), QImage::Format_RGB32);
    if (onWhite.isNull())
        return 1;
    onWhite.fill(Qt::white);
    QPainter painter(&onWhite);
    painter.drawImage(0, 0, *bitmap);
    // Painting has to be finished before the image is turned into a pixmap.
    painter.end();
    m_pixmap = QPixmap::fromImage(onWhite);
    return m_pixmap.isNull() ? 1 : 0;
}

void SetDragRunner(DragRunner runner)
{
    Runner() = std::move(runner);
}

// Takes over data: it is deleted after an installed runner returns, or passed to QDrag. The caller
// must not use it afterwards, and a runner must not keep it.
DropEffect RunDrag(QObject* source, QMimeData* data, DropEffect allowed)
{
    if (!data)
        return kDropEffectNone;
    QPixmap pixmap;
    // Plain mime data has no picture of its own, and the drag then runs without one.
    if (auto* withImage = dynamic_cast<CDragImageDataSource*>(data))
        pixmap = withImage->GetDragPixmap();
    if (Runner()) {
        const DropEffect effect = Runner()(source, data, pixmap, allowed);
        delete data;
        return effect;
    }
    // QDrag wants a source; the application stands in for a missing one
    // (the drop then counts as coming from outside this program).
    QDrag* drag = new QDrag(source ? source : QCoreApplication::instance());
    drag->setMimeData(data);
    if (!pixmap.isNull()) {
        drag->setPixmap(pixmap);
        drag->setHotSpot(QPoint(0, 0));
    }
    Qt::DropActions actions;
    if (allowed & kDropEffectCopy)
        actions |= Qt::CopyAction;
    if (allowed & kDropEffectMove)
        actions |= Qt::MoveAction;
    // exec() returns only when the drag is over; move is the proposed action unless the user's
    // keys choose another.
    return FromQtAction(drag->exec(actions, Qt::MoveAction));
}

// The caller owns the result until it passes it to RunDrag.
CDragImageDataSource* MakeDragData(const CDragItemRecord& record, int format)
{
    const char* name = DragFormatName(format);
    if (!name)
        return nullptr;
    auto* data = new CDragImageDataSource;
    data->setData(QString::fromLatin1(name), record.ToBytes());
    return data;
}

DropEffect StartItemDrag(QObject* source, const CDragItemRecord& record, int format, const QImage* image)
{
    CDragImageDataSource* data = MakeDragData(record, format);
    if (!data)
        return kDropEffectNone;
    // The result is ignored on purpose of the flow: if no picture can be made, the drag goes on
    // without one.
    if (image)
        data->SetDragImage(image);
    return RunDrag(source, data, kDropEffectCopy | kDropEffectMove);
}

// ---- Drop target --------------------------------------------------------------

CPictureDropTarget::~CPictureDropTarget()
{
    if (m_pWindow)
        m_pWindow->removeEventFilter(this);
}

bool CPictureDropTarget::Register(QWidget* window)
{
    if (!window)
        return false;
    // One target watches one window at a time, so the earlier window loses the filter before the
    // new one gets it.
    if (m_pWindow)
        m_pWindow->removeEventFilter(this);
    m_pWindow = window;
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    return true;
}

void CPictureDropTarget::SetAccept(int format, bool accept)
{
    if (format >= 0 && format < kDragFormatCount)
        m_bAccept[static_cast<size_t>(format)] = accept;
}

void CPictureDropTarget::ReleaseHeld()
{
    m_HeldData.clear();
    m_bHolding = false;
}

DropEffect CPictureDropTarget::DragEnter(const QMimeData* data, uint32_t, QPoint, DropEffect)
{
    // Starts from nothing, so bytes from an earlier drag cannot be taken for this one.
    ReleaseHeld();
    m_nHeldKind = 0;
    if (!data)
        return kDropEffectNone;
    // The first accepted format in number order wins, even if the data offers several. The bytes
    // are only stored here; whether they form a valid record is not known until Drop.
    for (int f = 0; f < kDragFormatCount; ++f) {
        if (!m_bAccept[static_cast<size_t>(f)])
            continue;
        const QString name = QString::fromLatin1(kFormatNames[f]);
        if (!data->hasFormat(name))
            continue;
        m_nHeldKind = kHeldKinds[f];
        m_HeldData = data->data(name);
        m_bHolding = true;
        break;
    }
    return m_bHolding ? kDropEffectMove : kDropEffectNone;
}

DropEffect CPictureDropTarget::DragOver(uint32_t keyState, QPoint, DropEffect)
{
    if (!m_bHolding)
        return kDropEffectNone;
    // Without the Control key the answer is a move.
    return (keyState & kDragKeyControl) ? kDropEffectCopy : kDropEffectMove;
}

void CPictureDropTarget::DragLeave()
{
    ReleaseHeld();
}

bool CPictureDropTarget::Drop(const QMimeData* data, uint32_t, QPoint, DropEffect, bool fromThisProgram)
{
    // A drop counts only after a DragEnter that found an accepted format, because the record is
    // parsed from the bytes kept then.
    if (!m_bHolding || !data)
        return false;
    // Copied out first, so the held state is already cleared on each way out below and while a
    // handler runs.
    const QByteArray held = m_HeldData;
    ReleaseHeld();
    for (int f = 0; f < kDragFormatCount; ++f) {
        if (!m_bAccept[static_cast<size_t>(f)] || !data->hasFormat(QString::fromLatin1(kFormatNames[f])))
            continue;
        CDragItemRecord record;
        // A bad record ends the drop; the remaining formats are not tried.
        if (record.FromBytes(held) != 0)
            return false;
        if (!fromThisProgram) {
            // Window and picture handles only mean something in the process
            // that made them.
            if (!IsCleanForeignText(record.m_strText))
                return false;
            record.m_nSourceWindow = 0;
            record.m_nExtra = 0;
        }
        // Needed for drags from this program, whose text skips the check above: a zero byte would
        // cut the text short wherever it is used as a C string.
        if (record.m_strText.find('\0') != std::string::npos)
            return false;
        // Images and symbols share one handler, told apart by the last argument, 0 or 1. The other
        // handlers get only the window, kind and id.
        switch (f) {
        case kDragFormatImage:
            OnDropImage(record.m_nSourceWindow, record.m_nKind, record.m_nId, record.m_strText, record.m_nExtra, 0);
            break;
        case kDragFormatSymbol:
            OnDropImage(record.m_nSourceWindow, record.m_nKind, record.m_nId, record.m_strText, record.m_nExtra, 1);
            break;
        case kDragFormatTemplate: OnDropTemplate(record.m_nSourceWindow, record.m_nKind, record.m_nId); break;
        case kDragFormatBackground: OnDropBackground(record.m_nSourceWindow, record.m_nKind, record.m_nId); break;
        case kDragFormatTheme: OnDropTheme(record.m_nSourceWindow, record.m_nKind, record.m_nId); break;
        case kDragFormatPredefPage: OnDropPredefPage(record.m_nSourceWindow, record.m_nKind, record.m_nId); break;
        case kDragFormatEffect: OnDropEffect(record.m_nSourceWindow, record.m_nKind, record.m_nId); break;
        default: return false;
        }
        return true;
    }
    return false;
}

// These do nothing, yet Drop still returns true after calling one, so the source is told that the
// item was taken.
void CPictureDropTarget::OnDropImage(int32_t, int, int, const std::string&, int32_t, int) {}
void CPictureDropTarget::OnDropTemplate(int32_t, int, int) {}
void CPictureDropTarget::OnDropBackground(int32_t, int, int) {}
void CPictureDropTarget::OnDropTheme(int32_t, int, int) {}
void CPictureDropTarget::OnDropPredefPage(int32_t, int, int) {}
void CPictureDropTarget::OnDropEffect(int32_t, int, int) {}

bool CPictureDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    // Drag events of the watched window are answered here and stopped by returning true, so its
    // own drag handlers do not run; other events pass through.
    if (watched != m_pWindow)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        const DropEffect effect = DragEnter(e->mimeData(), KeyStateOf(e->buttons(), e->modifiers()),
                                            e->position().toPoint(), FromQtAction(e->proposedAction()));
        // Qt sends the later move and drop events only if the enter event was accepted, so
        // refusing here ends the matter for this window.
        AnswerDrag(e, effect);
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        const DropEffect effect = DragOver(KeyStateOf(e->buttons(), e->modifiers()), e->position().toPoint(),
                                           FromQtAction(e->proposedAction()));
        AnswerDrag(e, effect);
        return true;
    }
    case QEvent::DragLeave:
        DragLeave();
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // Read once, so the keys given to Drop and the action reported to the source agree.
        const uint32_t keys = KeyStateOf(e->buttons(), e->modifiers());
        const bool taken = Drop(e->mimeData(), keys, e->position().toPoint(), FromQtAction(e->proposedAction()),
                                e->source() != nullptr);
        if (taken) {
            // The source learns from this action whether to keep its item: copy with Control held,
            // otherwise move.
            e->setDropAction((keys & kDragKeyControl) ? Qt::CopyAction : Qt::MoveAction);
            e->accept();
        } else {
            // The source learns that nothing landed.
            e->setDropAction(Qt::IgnoreAction);
            e->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace fw
