#pragma once
// Small window and menu helpers shared by the dialogs and views.

#include <string_view>

class QMenu;
class QWidget;

namespace fw {

// Moves the window without sizing, raising or activating it. 0 for a null
// window, else 1.
int MoveWindowTo(QWidget* window, int x, int y);

// Sizes the window without moving, raising or activating it. 0 for a null
// window, else 1.
int ResizeWindowTo(QWidget* window, int width, int height);

// Gives a menu item the language text of key; an item whose text would be
// empty stays as it is. The item is the action at that position when
// byPosition is set, else the action whose command id (its data) is item; the
// action then carries item as its command id. 1 when the item was changed.
int LocalizeMenuItem(QMenu* menu, int item, std::string_view languageKey, bool byPosition);

} // namespace fw
