// The floor of the start-up benchmark: the least a Qt program needs to show
// a web page in a maximised window. Prints the same line as Framewright's
// measured start and quits.

#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: webengine_floor <page.htm>\n");
        return 2;
    }
    QWebEngineView view;
    QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&view] {
        std::printf("framewright: main window shown\n");
        std::fflush(stdout);
        QTimer::singleShot(0, &view, &QWidget::close);
    });
    view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    view.showMaximized();
    return app.exec();
}
