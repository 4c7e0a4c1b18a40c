/*
 * Moves and sizes widgets and gives menu actions translated text, reporting 1 for done and 0 for
 * nothing to act on.
 */
#include "core/windowutil.h"

#include "core/framewrightapp.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace fw {

int MoveWindowTo(QWidget* window, int x, int y)
{
    if (!window)
        return 0;
    window->move(x, y);
    return 1;
}

int ResizeWindowTo(QWidget* window, int width, int height)
{
    if (!window)
        return 0;
    window->resize(width, height);
    return 1;
}

int LocalizeMenuItem(QMenu* menu, int item, std::string_view languageKey, bool byPosition)
{
    CFramewrightApp* app = GetFramewrightApp();
    if (!menu || !app)
        return 0;
    const QString text = app->GetQText(languageKey);
    if (text.isEmpty())
        return 0;
    QAction* action = nullptr;
    const QList<QAction*> actions = menu->actions();
    if (byPosition) {
        if (item >= 0 && item < actions.size())
            action = actions.at(item);
    } else {
        // An action without data would convert to 0, so isValid keeps it from matching item 0.
        for (QAction* a : actions)
            if (a->data().isValid() && a->data().toInt() == item) {
                action = a;
                break;
            }
    }
    if (!action)
        return 0;
    action->setText(text);
    // A call by position 2 leaves id 2 on the action, so a later search by id finds it.
    action->setData(item);
    return 1;
}

} // namespace fw
