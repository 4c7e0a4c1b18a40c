/*
 * Builds the four context menus from constant tables and runs them. CreateProdMenu picks the table
 * by menu id and stores each command id as its action's data; FindProdMenuItem and
 * EnableProdMenuItem use that data to reach an item before the menu is shown. TrackProdMenu then
 * shows the menu, through a replaceable runner or modally, and turns the chosen action back into
 * its command for the target window.
 */
#include "spread/windows/prodmenus.h"

#include "controls/thumbnailitem.h"
#include "core/windowutil.h"
#include "platform/qt/postmessage.h"

#include <QAction>
#include <QMenu>
#include <QVariant>

namespace fw {

namespace {

// A row with command 0 is a separator and its two pointers are null, so the command must be tested
// before the text or key is used.
struct MenuItem {
    int command;
    const char* text;   // the text shown when the language file has none
    const char* key;
};

const MenuItem kPictItems[] = {
    {kCmdProdCut, "Cut", "MENU_PRODCTRL_CUT"},
    {kCmdProdCopy, "Copy", "MENU_PRODCTRL_COPY"},
    {kCmdProdPaste, "Paste", "MENU_PRODCTRL_PASTE"},
    {0, nullptr, nullptr},
    {kCmdProdBringToFront, "Bring to front", "MENU_PRODCTRL_BRING_TO_FRONT"},
    {kCmdProdBringToBack, "Send to back", "MENU_PRODCTRL_BRING_TO_BACK"},
    {kCmdProdBringForward, "Bring forward", "MENU_PRODCTRL_BRING_FORWARD"},
    {kCmdProdBringBackward, "Send backward", "MENU_PRODCTRL_BRING_BACKWARD"},
    {0, nullptr, nullptr},
    {kCmdProdPictEdit, "Edit", "MENU_PRODPICT_EDIT"},
    {kCmdProdPictFileInfo, "File information", "MENU_PRODPICT_FILEINFO"},
    {kCmdProdPictEmpty, "Empty", "MENU_PRODPICT_EMPTY"},
    {kCmdProdPictRemoveEffect, "Remove effect", "MENU_PRODPICT_REMOVE_EFFECT"},
    {kCmdProdPictRemoveColorManipulation, "Remove colour treatment", "MENU_PRODPICT_REMOVE_CM"},
    {0, nullptr, nullptr},
    {kCmdProdDelete, "Delete", "MENU_PRODCTRL_DELETE"},
};

const MenuItem kTextItems[] = {
    {kCmdProdCut, "Cut", "MENU_PRODCTRL_CUT"},
    {kCmdProdCopy, "Copy", "MENU_PRODCTRL_COPY"},
    {kCmdProdPaste, "Paste", "MENU_PRODCTRL_PASTE"},
    {0, nullptr, nullptr},
    {kCmdProdBringToFront, "Bring to front", "MENU_PRODCTRL_BRING_TO_FRONT"},
    {kCmdProdBringToBack, "Send to back", "MENU_PRODCTRL_BRING_TO_BACK"},
    {kCmdProdBringForward, "Bring forward", "MENU_PRODCTRL_BRING_FORWARD"},
    {kCmdProdBringBackward, "Send backward", "MENU_PRODCTRL_BRING_BACKWARD"},
    {0, nullptr, nullptr},
    {kCmdProdTextEdit, "Edit", "MENU_PRODTEXT_EDIT"},
    {0, nullptr, nullptr},
    {kCmdProdDelete, "Delete", "MENU_PRODCTRL_DELETE"},
};

// Removing a symbol uses the same command as Empty in the picture menu, 32933, under its own text
// and key, so the receiver cannot tell from the id which menu it came from.
const MenuItem kSymbolItems[] = {
    {kCmdProdPictEmpty, "Remove symbol", "MENU_PRODPICT_EMPTY_SYMBOL"},
    {0, nullptr, nullptr},
    {kCmdProdSymbolApplyTop, "Apply at the top", "MENU_PRODPICT_APPLY_TOP"},
    {kCmdProdSymbolApplyBottom, "Apply at the bottom", "MENU_PRODPICT_APPLY_BOTTOM"},
    {kCmdProdSymbolApplyBoth, "Apply at both", "MENU_PRODPICT_APPLY_BOTH"},
    {kCmdProdSymbolApplyAll, "Apply to every page", "MENU_PRODPICT_APPLY_ALL"},
};

const MenuItem kSpreadItems[] = {
    {kCmdProdSpreadAddPage, "Add page", "MENU_PRODSPREAD_ADD_PAGE"},
    {kCmdProdSpreadDeletePage, "Delete page", "MENU_PRODSPREAD_DELETE_PAGE"},
    {0, nullptr, nullptr},
    {kCmdProdSpreadAddImage, "Add picture frame", "MENU_PRODSPREAD_ADD_IMAGE"},
    {kCmdProdSpreadAddText, "Add text", "MENU_PRODSPREAD_ADD_TEXT"},
    {0, nullptr, nullptr},
    {kCmdProdSpreadRemoveEffects, "Remove effects", "MENU_PRODSPREAD_REMOVE_EFFECTS"},
    {kCmdProdSpreadRemovePhotos, "Remove photos", "MENU_PRODSPREAD_REMOVE_PHOTOS"},
    {kCmdProdSpreadRemoveBackground, "Remove background", "MENU_PRODSPREAD_REMOVE_BACKGROUND"},
};

ProdMenuRunner g_runner;

template <size_t N>
void AddItems(QMenu& menu, const MenuItem (&items)[N])
{
    for (const MenuItem& item : items) {
        if (item.command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        LocalizeMenuItem(&menu, item.command, item.key, false);
    }
}

} // namespace

std::unique_ptr<QMenu> CreateProdMenu(int menuId, QWidget* parent)
{
    // The caller owns the menu even when it has a parent: destroying the menu first detaches it,
    // while a parent destroyed first would delete it under the unique_ptr.
    auto menu = std::make_unique<QMenu>(parent);
    switch (menuId) {
    case kMenuProdPict:
        AddItems(*menu, kPictItems);
        break;
    case kMenuProdText:
        AddItems(*menu, kTextItems);
        break;
    case kMenuProdSymbol:
        AddItems(*menu, kSymbolItems);
        break;
    case kMenuProdSpread:
        AddItems(*menu, kSpreadItems);
        break;
    default:
        return nullptr;
    }
    return menu;
}

QAction* FindProdMenuItem(QMenu& menu, int command)
{
    // An action without data would read as 0 from toInt, so the validity test keeps it from
    // matching command 0. Submenus are not searched.
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->data().isValid() && action->data().toInt() == command)
            return action;
    return nullptr;
}

void EnableProdMenuItem(QMenu& menu, int command, bool enable)
{
    // A command the menu lacks is ignored, so the same calls can serve menus with different items.
    if (QAction* action = FindProdMenuItem(menu, command))
        action->setEnabled(enable);
}

void SetProdMenuRunner(ProdMenuRunner runner)
{
    g_runner = std::move(runner);
}

int TrackProdMenu(QMenu& menu, const QPoint& screen, QWidget* target)
{
    QAction* chosen = g_runner ? g_runner(menu, screen) : menu.exec(screen);
    // A dismissed menu gives null, and a runner may answer a disabled action; both end as 0 with
    // nothing posted.
    if (!chosen || !chosen->isEnabled() || !chosen->data().isValid())
        return 0;
    const int command = chosen->data().toInt();
    // Choosing Edit in the picture menu posts kMsgCommand with wparam 32931 and returns 32931;
    // with a null target the id is only returned.
    if (target)
        PostWindowMessage(target, kMsgCommand, static_cast<MsgWParam>(command), 0);
    return command;
}

} // namespace fw
