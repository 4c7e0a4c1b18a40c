// Drag records byte for byte, the drop target's choice of format, its
// effects and its hooks; a record that does not read whole reaches no hook.

#include "controls/dragdrop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

using namespace fw;

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

QByteArray Int32(int32_t v)
{
    CDragArchive ar;
    ar.WriteInt32(v);
    return ar.Data();
}

QByteArray MarkerBytes(const std::string& marker = "PqHomeDragAndDropData")
{
    return QByteArray(1, static_cast<char>(marker.size())) + QByteArray::fromStdString(marker);
}

struct Call {
    std::string hook;
    int32_t sourceWindow;
    int kind;
    int id;
    std::string text;
    int32_t extra;
    int symbol;
};

class RecordingTarget : public CPictureDropTarget {
public:
    void OnDropImage(int32_t w, int kind, int id, const std::string& text, int32_t extra, int symbol) override
    {
        calls.push_back({"image", w, kind, id, text, extra, symbol});
    }
    void OnDropTemplate(int32_t w, int kind, int id) override { calls.push_back({"template", w, kind, id, "", 0, 0}); }
    void OnDropBackground(int32_t w, int kind, int id) override { calls.push_back({"background", w, kind, id, "", 0, 0}); }
    void OnDropTheme(int32_t w, int kind, int id) override { calls.push_back({"theme", w, kind, id, "", 0, 0}); }
    void OnDropPredefPage(int32_t w, int kind, int id) override { calls.push_back({"predefpage", w, kind, id, "", 0, 0}); }
    void OnDropEffect(int32_t w, int kind, int id) override { calls.push_back({"effect", w, kind, id, "", 0, 0}); }
    std::vector<Call> calls;
};

std::unique_ptr<QMimeData> Offer(int format, const QByteArray& bytes)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(DragFormatName(format)), bytes);
    return data;
}

} // namespace

TEST(DragItemRecord, StoresTheLayoutByteForByte)
{
    CDragItemRecord record;
    record.m_nSourceWindow = 0x01020304;
    record.m_nKind = 4;
    record.m_nId = 17;
    record.m_nExtra = -2;
    const QByteArray expected = MarkerBytes() + Int32(1) + Bytes({4, 3, 2, 1}) + Bytes({4, 0, 0, 0})
                              + Bytes({17, 0, 0, 0}) + Bytes({0}) + Bytes({0xFE, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(record.ToBytes(), expected);
    EXPECT_EQ(expected.mid(22, 4), Bytes({1, 0, 0, 0}));

    CDragItemRecord back;
    ASSERT_EQ(back.FromBytes(expected), 0);
    EXPECT_EQ(back.m_nSourceWindow, 0x01020304);
    EXPECT_EQ(back.m_nKind, 4);
    EXPECT_EQ(back.m_nId, 17);
    EXPECT_EQ(back.m_strText, "");
    EXPECT_EQ(back.m_nExtra, -2);
    EXPECT_EQ(back.ToBytes(), expected);
}

TEST(DragItemRecord, TextLengthPrefixes)
{
    struct Case {
        size_t length;
        QByteArray prefix;
    } cases[] = {
        {0, Bytes({0x00})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {300, Bytes({0xFF, 0x2C, 0x01})},
        {65533, Bytes({0xFF, 0xFD, 0xFF})},
        {65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        CDragItemRecord record;
        record.m_strText = std::string(c.length, 'a');
        const QByteArray bytes = record.ToBytes();
        const qsizetype textAt = 22 + 4 * 4;
        EXPECT_EQ(bytes.mid(textAt, c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(bytes.size(), textAt + c.prefix.size() + static_cast<qsizetype>(c.length) + 4) << c.length;
        CDragItemRecord back;
        ASSERT_EQ(back.FromBytes(bytes), 0) << c.length;
        EXPECT_EQ(back.m_strText, record.m_strText);
        EXPECT_EQ(back.ToBytes(), bytes);
    }
}

TEST(DragItemRecord, ReadsTheWideTextFormAndTrailingZeros)
{
    // "Bü" as 16-bit characters behind 0xFF 0xFFFE and a prefix counting them.
    const QByteArray bytes = MarkerBytes() + Int32(1) + Int32(0) + Int32(3) + Int32(9)
                           + Bytes({0xFF, 0xFE, 0xFF, 2, 'B', 0, 0xFC, 0}) + Int32(0) + QByteArray(4000, '\0');
    CDragItemRecord record;
    ASSERT_EQ(record.FromBytes(bytes), 0);
    EXPECT_EQ(record.m_strText, "B\xC3\xBC");
    EXPECT_EQ(record.m_nId, 9);
}

TEST(DragItemRecord, BrokenRecordsLeaveTheFieldsAlone)
{
    CDragItemRecord good;
    good.m_nKind = 3;
    good.m_nId = 5;
    good.m_strText = "/pictures/a.jpg";
    const QByteArray whole = good.ToBytes();

    struct Case {
        const char* name;
        QByteArray bytes;
        int result;
    } cases[] = {
        {"marker last letter", MarkerBytes("PqHomeDragAndDropDatb") + Int32(1) + whole.mid(26), 2},
        {"empty", QByteArray(), 2},
        {"ends in marker", whole.left(10), 2},
        {"ends before version", whole.left(22), 2},
        {"version 2", MarkerBytes() + Int32(2) + whole.mid(26), 3},
        {"ends inside id", whole.left(26 + 8 + 2), 1},
        {"ends before extra", whole.left(whole.size() - 1), 1},
        {"text longer than the data", whole.left(38) + Bytes({0xFF, 0x00, 0x10}) + QByteArray(20, 'x'), 1},
        {"32-bit length beyond the data", whole.left(38) + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), 1},
        {"wide length beyond the data", whole.left(38) + Bytes({0xFF, 0xFE, 0xFF, 200, 'a', 0}), 1},
    };
    for (const Case& c : cases) {
        CDragItemRecord record;
        record.m_nKind = 77;
        record.m_strText = "kept";
        EXPECT_EQ(record.FromBytes(c.bytes), c.result) << c.name;
        EXPECT_EQ(record.m_nKind, 77) << c.name;
        EXPECT_EQ(record.m_nId, 0) << c.name;
        EXPECT_EQ(record.m_strText, "kept") << c.name;
    }
}

TEST(PictureDropTarget, TakesTheFirstAcceptedFormatAndCallsOneHook)
{
    CDragItemRecord record;
    record.m_nSourceWindow = 7;
    record.m_nKind = kDragKindPagePicture;
    record.m_nId = 12;
    record.m_strText = "/pictures/a.jpg";
    record.m_nExtra = 99;

    RecordingTarget target;
    target.SetAccept(kDragFormatImage, true);
    target.SetAccept(kDragFormatTemplate, true);
    QMimeData both;
    both.setData(DragFormatName(kDragFormatTemplate), record.ToBytes());
    both.setData(DragFormatName(kDragFormatImage), record.ToBytes());
    EXPECT_EQ(target.DragEnter(&both, 0, {}, kDropEffectCopy), kDropEffectMove);
    EXPECT_EQ(target.GetHeldKind(), 1);
    EXPECT_EQ(target.DragOver(0, {}, kDropEffectCopy), kDropEffectMove);
    EXPECT_EQ(target.DragOver(kDragKeyControl, {}, kDropEffectMove), kDropEffectCopy);
    ASSERT_TRUE(target.Drop(&both, 0, {}, kDropEffectMove, true));
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].hook, "image");
    EXPECT_EQ(target.calls[0].sourceWindow, 7);
    EXPECT_EQ(target.calls[0].text, "/pictures/a.jpg");
    EXPECT_EQ(target.calls[0].extra, 99);
    EXPECT_EQ(target.calls[0].symbol, 0);
    EXPECT_FALSE(target.IsHoldingData());
    // Nothing held any more: a second drop reaches no hook.
    EXPECT_FALSE(target.Drop(&both, 0, {}, kDropEffectMove, true));
    EXPECT_EQ(target.calls.size(), 1u);
}

TEST(PictureDropTarget, EachFormatReachesItsHook)
{
    struct Case {
        int format;
        const char* hook;
        int symbol;
    } cases[] = {
        {kDragFormatImage, "image", 0},          {kDragFormatTemplate, "template", 0},
        {kDragFormatBackground, "background", 0}, {kDragFormatTheme, "theme", 0},
        {kDragFormatSymbol, "image", 1},         {kDragFormatPredefPage, "predefpage", 0},
        {kDragFormatEffect, "effect", 0},
    };
    for (const Case& c : cases) {
        RecordingTarget target;
        target.m_bAccept.fill(true);
        CDragItemRecord record;
        record.m_nKind = 4;
        record.m_nId = 33;
        auto data = Offer(c.format, record.ToBytes());
        EXPECT_EQ(target.DragEnter(data.get(), 0, {}, 0), kDropEffectMove);
        ASSERT_TRUE(target.Drop(data.get(), 0, {}, 0, true)) << c.hook;
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_EQ(target.calls[0].hook, c.hook);
        EXPECT_EQ(target.calls[0].id, 33);
        EXPECT_EQ(target.calls[0].symbol, c.symbol);
    }
}

TEST(PictureDropTarget, RefusedFormatsAndBrokenRecordsReachNoHook)
{
    CDragItemRecord record;
    record.m_strText = "/pictures/a.jpg";

    RecordingTarget templatesOnly;
    templatesOnly.SetAccept(kDragFormatTemplate, true);
    auto picture = Offer(kDragFormatImage, record.ToBytes());
    EXPECT_EQ(templatesOnly.DragEnter(picture.get(), 0, {}, kDropEffectMove), kDropEffectNone);
    EXPECT_EQ(templatesOnly.DragOver(kDragKeyControl, {}, kDropEffectMove), kDropEffectNone);
    EXPECT_FALSE(templatesOnly.Drop(picture.get(), 0, {}, kDropEffectMove, true));
    EXPECT_TRUE(templatesOnly.calls.empty());

    const QByteArray whole = record.ToBytes();
    for (const QByteArray& broken : {whole.left(30), MarkerBytes() + Int32(2) + whole.mid(26),
                                     MarkerBytes("PqHomeDragAndDropDatX") + whole.mid(22)}) {
        RecordingTarget target;
        target.SetAccept(kDragFormatImage, true);
        auto data = Offer(kDragFormatImage, broken);
        EXPECT_EQ(target.DragEnter(data.get(), 0, {}, 0), kDropEffectMove);
        EXPECT_FALSE(target.Drop(data.get(), 0, {}, 0, true));
        EXPECT_TRUE(target.calls.empty());
    }
}

TEST(PictureDropTarget, DropsFromOutsideLoseWindowAndPicture)
{
    CDragItemRecord record;
    record.m_nSourceWindow = 4;
    record.m_nKind = kDragKindPagePicture;
    record.m_strText = "/pictures/a.jpg";
    record.m_nExtra = 1234;
    RecordingTarget target;
    target.SetAccept(kDragFormatImage, true);
    auto data = Offer(kDragFormatImage, record.ToBytes());
    target.DragEnter(data.get(), 0, {}, 0);
    ASSERT_TRUE(target.Drop(data.get(), 0, {}, 0, false));
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].sourceWindow, 0);
    EXPECT_EQ(target.calls[0].extra, 0);
    EXPECT_EQ(target.calls[0].text, "/pictures/a.jpg");

    for (const char* text : {"../../etc/passwd", "/pictures/../x.jpg", "a\nb.jpg"}) {
        record.m_strText = text;
        auto foreign = Offer(kDragFormatImage, record.ToBytes());
        target.DragEnter(foreign.get(), 0, {}, 0);
        EXPECT_FALSE(target.Drop(foreign.get(), 0, {}, 0, false)) << text;
    }
    EXPECT_EQ(target.calls.size(), 1u);
}

TEST(PictureDropTarget, QtDropEventsGoThroughTheTarget)
{
    QWidget window;
    RecordingTarget target;
    target.SetAccept(kDragFormatEffect, true);
    ASSERT_TRUE(target.Register(&window));
    EXPECT_TRUE(window.acceptDrops());

    CDragItemRecord record;
    record.m_nSourceWindow = 3;
    record.m_nKind = kDragKindEffect;
    record.m_nId = 8;
    auto data = Offer(kDragFormatEffect, record.ToBytes());
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    QDragMoveEvent over(QPoint(6, 6), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                        Qt::ControlModifier);
    QCoreApplication::sendEvent(&window, &over);
    EXPECT_EQ(over.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].hook, "effect");
    // No drag of ours is running, so the drop counts as coming from outside.
    EXPECT_EQ(target.calls[0].sourceWindow, 0);

    auto broken = Offer(kDragFormatEffect, record.ToBytes().left(30));
    QDragEnterEvent enter2(QPoint(5, 5), Qt::MoveAction, broken.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter2);
    QDropEvent drop2(QPointF(6, 6), Qt::MoveAction, broken.get(), Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop2);
    EXPECT_FALSE(drop2.isAccepted());
    EXPECT_EQ(drop2.dropAction(), Qt::IgnoreAction);
    EXPECT_EQ(target.calls.size(), 1u);
}

TEST(DragSources, RunTheRecordUnderItsFormatWithAPicture)
{
    QByteArray seen;
    QPixmap seenPixmap;
    SetDragRunner([&](QObject*, QMimeData* data, const QPixmap& pixmap, DropEffect allowed) {
        EXPECT_EQ(allowed, kDropEffectCopy | kDropEffectMove);
        seen = data->data(DragFormatName(kDragFormatSymbol));
        seenPixmap = pixmap;
        return kDropEffectCopy;
    });
    CDragItemRecord record;
    record.m_nKind = kDragKindSymbol;
    record.m_strText = "symbols/star.png";
    QImage picture(20, 10, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    EXPECT_EQ(StartItemDrag(nullptr, record, kDragFormatSymbol, &picture), kDropEffectCopy);
    SetDragRunner({});
    EXPECT_EQ(seen, record.ToBytes());
    ASSERT_FALSE(seenPixmap.isNull());
    EXPECT_EQ(seenPixmap.size(), QSize(20, 10));
    // Transparent parts lie on white.
    EXPECT_EQ(seenPixmap.toImage().pixel(3, 3) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(StartItemDrag(nullptr, record, 99, nullptr), kDropEffectNone);

    CDragImageDataSource source;
    EXPECT_EQ(source.SetDragImage(nullptr), 1);
    EXPECT_FALSE(source.HasDragImage());
}

TEST(DragHandles, WindowsAndPicturesStandForThemselves)
{
    auto window = std::make_unique<QWidget>();
    const int32_t handle = DragWindowHandle(window.get());
    EXPECT_NE(handle, 0);
    EXPECT_EQ(DragWindowHandle(window.get()), handle);
    EXPECT_EQ(DragWindowFromHandle(handle), window.get());
    window.reset();
    EXPECT_EQ(DragWindowFromHandle(handle), nullptr);
    EXPECT_EQ(DragWindowHandle(nullptr), 0);

    QImage picture(4, 4, QImage::Format_RGB32);
    const int32_t bitmap = RegisterDragBitmap(picture);
    EXPECT_EQ(TakeDragBitmap(bitmap).size(), QSize(4, 4));
    EXPECT_TRUE(TakeDragBitmap(bitmap).isNull());
}
