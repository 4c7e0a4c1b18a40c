#pragma once
// The context menus of the spread editor: 204 pictures, 205 texts, 208
// symbols and 279 the spread. Each item carries its command id as its
// action's data and the language text of its key; the chosen command goes
// to the window as kMsgCommand (wparam = the id).

#include <QPoint>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace fw {

constexpr int kMenuProdPict = 204;
constexpr int kMenuProdText = 205;
constexpr int kMenuProdSymbol = 208;
constexpr int kMenuProdSpread = 279;

// Command ids of the menus.
enum ProdCommand : int {
    kCmdProdPictEdit = 32931,
    kCmdProdPictFileInfo = 32932,
    kCmdProdPictEmpty = 32933,
    kCmdProdTextEdit = 32939,
    kCmdProdPictRemoveEffect = 32952,
    kCmdProdSpreadAddPage = 32956,
    kCmdProdSpreadDeletePage = 32957,
    kCmdProdSpreadAddImage = 32959,
    kCmdProdSpreadAddText = 32960,
    kCmdProdSpreadRemoveEffects = 32961,
    kCmdProdCut = 32962,
    kCmdProdCopy = 32963,
    kCmdProdPaste = 32964,
    kCmdProdBringToFront = 32965,
    kCmdProdBringToBack = 32966,
    kCmdProdBringForward = 32967,
    kCmdProdBringBackward = 32968,
    kCmdProdDelete = 32969,
    kCmdProdSymbolApplyTop = 32977,
    kCmdProdSymbolApplyBottom = 32978,
    kCmdProdSymbolApplyBoth = 32979,
    kCmdProdSymbolApplyAll = 32980,
    kCmdProdSpreadRemoveBackground = 33007,
    kCmdProdSpreadRemovePhotos = 33009,
    kCmdProdPictRemoveColorManipulation = 33010,
};

// The menu with its items in order, texts from the language file; null
// for an unknown menu id.
std::unique_ptr<QMenu> CreateProdMenu(int menuId, QWidget* parent = nullptr);
// The item of that command, or null.
QAction* FindProdMenuItem(QMenu& menu, int command);
// Greys (or enables) the item of that command.
void EnableProdMenuItem(QMenu& menu, int command, bool enable);

// Shows a menu at a screen point and answers the chosen action (null for
// none). The default runs the menu modally; tests put their own in place.
using ProdMenuRunner = std::function<QAction*(QMenu& menu, const QPoint& screen)>;
// An empty runner restores the default.
void SetProdMenuRunner(ProdMenuRunner runner);
// Runs the menu and posts the chosen command to target; the command id, 0
// for none.
int TrackProdMenu(QMenu& menu, const QPoint& screen, QWidget* target);

} // namespace fw
