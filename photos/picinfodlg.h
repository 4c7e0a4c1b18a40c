#pragma once

// The facts of one picture file: name, folder, type, size in pixels, number
// of colours, file size and date, its caption and the camera's EXIF fields.

#include "controls/basedlg.h"

#include <string>

class QPlainTextEdit;
class QLineEdit;

namespace fw {

class CSkinnedLabel;
class CTooltipBitmapButton;

class CPicInfoDlg : public CBaseDlg {
    Q_OBJECT

public:
    enum : int { kIdName = 1099, kIdLocation = 1100, kIdType = 1101, kIdDimension = 1103, kIdColors = 1105,
                 kIdFileSize = 1107, kIdFileDate = 1109 };

    explicit CPicInfoDlg(QWidget* parent = nullptr);

    std::string m_strPath;
    std::string m_strCaption;

    QString ValueText(int id) const;
    QString CameraFields() const;

protected:
    bool OnInitDialog() override;

private:
    std::vector<std::pair<CSkinnedLabel*, CSkinnedLabel*>> m_Rows;
    QLineEdit* m_pCaption;
    QPlainTextEdit* m_pCamera;
    CTooltipBitmapButton* m_pOk;
};

} // namespace fw
