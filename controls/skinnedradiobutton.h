#pragma once
// A radio button drawn as one of two shared images with its caption beside.

#include "core/imagefile.h"

#include <QAbstractButton>
#include <QImage>

#include <string>

namespace fw {

class CSkinnedRadiobutton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CSkinnedRadiobutton(QWidget* parent = nullptr);

    // The shared checked and unchecked images (set at start).
    static void SetSkinImages(const QImage& checked, const QImage& unchecked);
    static void ReleaseSkinImages();

    void SetCheck(int state);
    int GetCheck() const { return m_bChecked ? 1 : 0; }
    void SetText(const QString& text) { setText(text); update(); }
    void SetTextColor(ColorRef color) { m_crText = color; update(); }
    void SetBkColor(ColorRef color) { m_crBackground = color; }
    void SetFontName(const std::string& name) { m_strFontName = name; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    ColorRef m_crBackground = 0xFFFFFF;
    ColorRef m_crText = 0;
    std::string m_strFontName = "Verdana";
    bool m_bChecked = false;
};

} // namespace fw
