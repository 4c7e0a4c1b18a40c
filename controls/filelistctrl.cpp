/*
 * Adds no behaviour of its own to QListWidget; construction only passes the parent on.
 */
#include "controls/filelistctrl.h"

namespace fw {

CFileListCtrl::CFileListCtrl(QWidget* parent) : QListWidget(parent) {}

} // namespace fw
