#include "core/buttonskin.h"

#include <QColor>
#include <QString>

#include <utility>

namespace fw {

CButtonSkinPart::CButtonSkinPart(QImage left, QImage middle, QImage right, ColorRef textColor)
    : m_left(std::move(left)), m_right(std::move(right)), m_middle(std::move(middle)),
      m_textColor(textColor)
{
}

bool CButtonSkinPart::CreateResources()
{
    m_font = QFont(QString::fromStdString(m_fontName));
    m_font.setPixelSize(m_fontSize > 0 ? m_fontSize : 1);
    m_font.setWeight(m_bold ? QFont::Bold : QFont::Normal);
    m_font.setStyleStrategy(QFont::PreferAntialias);
    m_textBrush = QBrush(QColor::fromRgb(ArgbFromColorRef(m_textColor, 255)));
    m_hasResources = true;
    return !m_left.isNull() && !m_middle.isNull() && !m_right.isNull();
}

void CButtonSkin::SetPart(int state, std::unique_ptr<CButtonSkinPart> part)
{
    if (part)
        m_parts[state] = std::move(part);
    else
        m_parts.erase(state);
}

CButtonSkinPart* CButtonSkin::GetPart(int state) const
{
    auto it = m_parts.find(state);
    return it == m_parts.end() ? nullptr : it->second.get();
}

} // namespace fw
