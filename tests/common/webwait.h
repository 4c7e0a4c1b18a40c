#pragma once
// Waiting on the web engine from a test: a condition, a page load, a script's
// answer.

#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

#include <functional>

namespace fwtest {

// Runs the loop until done() or the time-out (generous: the engine starts
// slowly under load). False on time-out.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

inline bool LoadAndWait(QWebEnginePage& page, const QUrl& url)
{
    bool finished = false;
    bool ok = false;
    auto c = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool result) {
        finished = true;
        ok = result;
    });
    page.load(url);
    WaitFor([&] { return finished; });
    QObject::disconnect(c);
    return ok;
}

inline QVariant RunJs(QWebEnginePage& page, const QString& script)
{
    bool done = false;
    QVariant result;
    page.runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    WaitFor([&] { return done; });
    return result;
}

} // namespace fwtest
