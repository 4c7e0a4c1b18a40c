#pragma once
// Answers the program's real message boxes as a person would. A modal box
// runs a loop of its own, in which the timer still fires: each visible box
// among the top-level widgets is kept (head and body as shown) and closed
// with the answer. A modeless box opens without a loop; Poll() takes the
// boxes open now.

#include "controls/dlgmessagebox.h"

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace fwtest {

class BoxAnswers {
public:
    struct Box {
        QString head;
        QString body;
        bool modal = false;
    };

    explicit BoxAnswers(int answer = fw::IDOK) : answer(answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start(20);
    }

    std::vector<Box> boxes;
    int answer;

    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<fw::DlgMessageBox*>(w);
            // Marked on the widget: a later box may get a freed one's address.
            if (!box || !box->isVisible() || box->property("fwTestBoxAnswered").toBool())
                continue;
            box->setProperty("fwTestBoxAnswered", true);
            boxes.push_back({box->m_strHead, box->m_strBody, box->isModal()});
            box->done(answer);
        }
    }

private:
    QTimer m_timer;
};

} // namespace fwtest
