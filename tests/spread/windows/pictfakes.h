/*
 * Lets a control be tested without a spread window. The host answers the control's questions from
 * public fields and appends moves and left clicks to lists, so a test sets the fields, drives the
 * control and then reads the lists. Posted messages reach the window's own list only once events
 * are dispatched, so Deliver comes before Count. WriteBands and Near serve the picture side: one
 * writes an image of known colours, the other compares pixels with a tolerance.
 */
#pragma once
// A recording host for the picture and text controls: a real base window
// that keeps the messages posted to it, and answers for the spread window
// from plain fields, with a spread model for the image cache and the
// product type's quality limits.

#include "common/messagereceiver.h"
#include "platform/qt/postmessage.h"
#include "spread/prodspreadmodel.h"
#include "spread/windows/prodbasewnd.h"
#include "spread/windows/prodctrlhost.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fwtest {

class RecordingWnd : public fw::CProdBaseWnd {
public:
    using Msg = PostedMessage;
    std::vector<Msg> got;

    // A message that KeepMessage takes stops here: the base window's event is not called for it,
    // so its normal handling does not run.
    bool event(QEvent* e) override { return KeepMessage(e, got) || fw::CProdBaseWnd::event(e); }
    // Delivers what was posted so far.
    void Deliver() { QCoreApplication::sendPostedEvents(this); }
    int Count(uint32_t message) const
    {
        int n = 0;
        for (const Msg& m : got)
            n += m.message == message ? 1 : 0;
        return n;
    }
};

class RecordingHost : public fw::CProdCtrlHost {
public:
    struct Click {
        bool down;
        uint32_t flags;
        int x;
        int y;
    };

    RecordingHost()
    {
        // Members are constructed before this body runs, so the window exists and has its size by
        // the time CreateTracker is called.
        wnd.resize(800, 600);
        CreateTracker();
    }

    fw::CProdBaseWnd* GetHostWnd() override { return &wnd; }
    bool IsReadOnly() override { return readOnly; }
    int GetModified() override { return modified; }
    void SetModified(int state) override { modified = state; }
    bool IsFreeLayout(int) override { return freeLayout; }
    bool IsSelectedTop() override { return top; }
    bool IsSelectedBottom() override { return bottom; }
    bool HasPictureNamed(const std::string& name, int) override
    {
        for (const std::string& n : pictureNames)
            if (n == name)
                return true;
        return false;
    }
    int GetAutoRotateImages() override { return autoRotate; }
    // A fixed scale of one half, whatever the control; integer division drops the remainder, so
    // 101 x 75 gives 50 x 37.
    QSize PrintPxToWindow(const fw::CProdCtrl*, int x, int y) override { return QSize(x / 2, y / 2); }
    void OnCtrlMoved(int id) override { moved.push_back(id); }
    // The model stays owned by the host; clearing withModel lets a test try a control whose host
    // has none.
    fw::CProdSpreadModel* GetSpreadModel() override { return withModel ? &model : nullptr; }

    // Presses and releases share one list, so their order can be checked.
    void OnLButtonDown(uint32_t flags, int x, int y) override { clicks.push_back({true, flags, x, y}); }
    void OnLButtonUp(uint32_t flags, int x, int y) override { clicks.push_back({false, flags, x, y}); }
    void OnLButtonDblClk(uint32_t, int, int) override {}
    void OnRButtonDown(uint32_t, int, int) override {}
    void OnRButtonUp(uint32_t, int, int) override {}
    void OnMouseMove(uint32_t, int, int) override {}

    RecordingWnd wnd;
    fw::CProdSpreadModel model;
    bool withModel = true;
    bool readOnly = false;
    bool freeLayout = false;
    bool top = false;
    bool bottom = false;
    int autoRotate = 0;
    int modified = 0;
    std::vector<std::string> pictureNames;
    std::vector<int> moved;
    std::vector<Click> clicks;
};

// A picture file in bands of colour: left to right when across, else top to
// bottom.
inline std::string WriteBands(const std::filesystem::path& path, int width, int height,
                              const std::vector<QRgb>& colors, bool across = true, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    const int n = static_cast<int>(colors.size());
    // Each band ends where the next begins, so rounding leaves no gap: three colours across 100
    // pixels start at 0, 33 and 66, and the last band is 34 wide.
    for (int i = 0; i < n; ++i) {
        if (across)
            painter.fillRect(QRect(width * i / n, 0, width * (i + 1) / n - width * i / n, height), QColor(colors[i]));
        else
            painter.fillRect(QRect(0, height * i / n, width, height * (i + 1) / n - height * i / n), QColor(colors[i]));
    }
    // Painting must be finished before the image is saved.
    painter.end();
    image.save(QString::fromStdString(path.string()), format, 95);
    return path.string();
}

// Compares each colour channel on its own and ignores alpha. The limit is inclusive: with the
// default, reds of 200 and 240 match, 200 and 241 do not.
inline bool Near(QRgb a, QRgb b, int tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace fwtest
