// Full repaints of a picture list of 10,000 cells while it scrolls, beside a
// plain QPainter pass over the same area in the same run: a fill of the
// client and the visible pictures drawn straight, shown for comparison. Prints
// min/median/max milliseconds a frame and the ratio of the medians list /
// plain. Goals: a frame under 16 ms (the median), the slowest under 33 ms.
//
//   bench_thumblist [--count N] [--frames N]

#include "controls/dunmerelistctrl.h"

#include "bench/common/goals.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<QImage> Pictures()
{
    std::vector<QImage> pictures;
    for (int i = 0; i < 16; ++i) {
        const bool portrait = i % 3 == 0;
        QImage image(portrait ? 60 : 100, portrait ? 77 : 75, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 22, 150, 210));
        QPainter p(&image);
        p.setPen(Qt::white);
        p.drawLine(0, 0, image.width(), image.height());
        pictures.push_back(image);
    }
    return pictures;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 10000;
    int frames = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0)
            count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QSize client(1000, 700);
    QWidget parent;
    parent.resize(1100, 800);
    fw::DunmereListCtrl* list = fw::DunmereListCtrl::CreateCtrl(QRect(QPoint(0, 0), client), &parent, 0x10000000,
                                                                1, nullptr, 0, 0);
    parent.show();
    QCoreApplication::sendPostedEvents();
    list->SetImageShadow(true, false);
    const std::vector<QImage> pictures = Pictures();

    const auto fillStart = Clock::now();
    for (int i = 0; i < count; ++i)
        list->InsertItem(i, i % 2 ? "Spread " + std::to_string(i) : std::string(),
                         pictures[static_cast<size_t>(i) % pictures.size()]);
    const double fillMs = Ms(Clock::now() - fillStart);
    QCoreApplication::sendPostedEvents();
    list->SelectItem(3);

    QScrollBar* bar = list->verticalScrollBar();
    const QSize area = list->viewport()->size();
    QImage target(area, QImage::Format_RGB32);
    const int step = std::max(1, bar->maximum() / std::max(1, frames));

    // Warm-up: scaled copies of the pictures are made on first paint.
    for (int f = 0; f < 20; ++f) {
        bar->setValue((f * step) % (bar->maximum() + 1));
        list->viewport()->render(&target);
    }

    int visibleCells = 0;
    std::vector<double> listFrames;
    for (int f = 0; f < frames; ++f) {
        const auto frameStart = Clock::now();
        bar->setValue((f * step) % (bar->maximum() + 1));
        list->viewport()->render(&target);
        listFrames.push_back(Ms(Clock::now() - frameStart));
    }
    const fwbench::Spread listMs = fwbench::SpreadOf(listFrames);

    // The plain pass: the same area filled and the visible cells' pictures
    // drawn at their places, without cells, cards or captions.
    const int stepX = list->FullCellWidth() + list->GetSpacing();
    const int stepY = list->FullCellHeight() + list->GetSpacing();
    const int columns = list->GetColumns();
    std::vector<double> plainFrames;
    for (int f = 0; f < frames; ++f) {
        const auto frameStart = Clock::now();
        const int scroll = (f * step) % (bar->maximum() + 1);
        QPainter p(&target);
        p.fillRect(QRect(QPoint(0, 0), area), QColor(200, 200, 200));
        const int firstRow = scroll / stepY;
        const int lastRow = (scroll + area.height()) / stepY;
        visibleCells = 0;
        for (int row = firstRow; row <= lastRow; ++row)
            for (int c = 0; c < columns; ++c) {
                const int index = row * columns + c;
                if (index >= count)
                    break;
                p.drawImage(c * stepX + 5, row * stepY - scroll + 5,
                            pictures[static_cast<size_t>(index) % pictures.size()]);
                ++visibleCells;
            }
        p.end();
        plainFrames.push_back(Ms(Clock::now() - frameStart));
    }
    const fwbench::Spread plainMs = fwbench::SpreadOf(plainFrames);

    std::printf("picture list: %d cells, client %dx%d, %d columns, about %d cells visible\n", count,
                area.width(), area.height(), columns, visibleCells);
    std::printf("filling the list: %.1f ms\n", fillMs);
    std::printf("full repaint while scrolling, %d frames (min/median/max), load average %s\n", frames,
                fwbench::LoadText().c_str());
    std::printf("  list %s ms/frame, plain QPainter %s ms/frame, ratio of medians %.2f\n",
                fwbench::Text(listMs, "%.3f").c_str(), fwbench::Text(plainMs, "%.3f").c_str(),
                plainMs.median > 0 ? listMs.median / plainMs.median : 0.0);
    std::printf("a frame under 16 ms (median): %s; the slowest under 33 ms: %s\n",
                fwbench::MetText(listMs.median < 16.0), fwbench::MetText(listMs.max < 33.0));
    fwbench::Goals goals;
    goals.Check(listMs.median < 16.0, "frame over 16 ms");
    goals.Check(listMs.max < 33.0, "slowest frame over 33 ms");
    return goals.Print();
}
