#pragma once
// The file list of the picture open dialog; it scrolls itself.

#include <QListWidget>

namespace fw {

class CFileListCtrl : public QListWidget {
    Q_OBJECT

public:
    explicit CFileListCtrl(QWidget* parent = nullptr);
};

} // namespace fw
