// Printing of a view's print image: screen pixels keep their physical size on
// the device, and a view without a print image prints nothing.

#include "controls/baseview.h"

#include "common/qtapp.h"
#include "common/tempdir.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

TEST(BaseViewPrint, ImageKeepsItsPhysicalSizeOnTheDevice)
{
    fwtest::LabApp();
    fw::CBaseView view;
    view.m_PrintImage = QImage(40, 20, QImage::Format_RGB32);
    view.m_PrintImage.fill(Qt::red);

    // A page of three times the screen's resolution: the picture covers three times the pixels.
    const double screenDpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
    QImage page(400, 200, QImage::Format_RGB32);
    page.fill(Qt::white);
    page.setDotsPerMeterX(qRound(screenDpi * 3 / 0.0254));
    page.setDotsPerMeterY(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY() * 3 / 0.0254));
    ASSERT_EQ(view.PrintTo(page), 0);
    EXPECT_EQ(page.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(page.pixelColor(115, 55), QColor(Qt::red));
    EXPECT_EQ(page.pixelColor(125, 10), QColor(Qt::white));
    EXPECT_EQ(page.pixelColor(10, 65), QColor(Qt::white));
}

TEST(BaseViewPrint, NothingToPrintAndOnePageDialog)
{
    fwtest::LabApp();
    fw::CBaseView view;
    QImage page(10, 10, QImage::Format_RGB32);
    EXPECT_EQ(view.PrintTo(page), -1);
    EXPECT_EQ(view.Print(), -1);

    fwtest::TempDir dir;
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((dir / "page.pdf").string()));
    QPrintDialog dialog(&printer);
    view.OnPreparePrinting(dialog);
    EXPECT_EQ(dialog.maxPage(), 1);
    EXPECT_FALSE(dialog.testOption(QAbstractPrintDialog::PrintSelection));

    view.m_PrintImage = QImage(8, 8, QImage::Format_RGB32);
    view.m_PrintImage.fill(Qt::blue);
    EXPECT_EQ(view.PrintTo(printer), 0);
    EXPECT_GT(std::filesystem::file_size(dir / "page.pdf"), 0u);
}

} // namespace
