/*
 * Brings a button into its finished state in one call: font, background and tip, then skin or
 * images and the size that follows from them.
 */
#include "controls/tooltipcontrols.h"

#include "controls/appaccess.h"

namespace fw {

void SetupSkinnedButton(CTooltipBitmapButton& button, const QFont& font, ColorRef background, const QString& text,
                        const QString& tooltip, bool isDefault, bool disabled, bool keepSize)
{
    button.setFont(font);
    button.m_dwTooltipStyle |= CToolTipCtrl::kBalloonStyle;
    button.setText(text);
    button.SetBkColor(background);
    // A skin the caller has already set wins over the default choice.
    if (!button.HasSkin())
        button.SetSkin(AppButtonSkin(isDefault ? "BUTTON_GREENCONTINUE" : "BUTTON_BLUEGRAY"));
    // Has to follow SetSkin, because the size is taken from the skin.
    if (!keepSize)
        button.SizeToSkin();
    button.SetToolTipText(tooltip);
    button.SetDefault(isDefault);
    button.SetDisabled(disabled);
}

void SetupImageButton(CTooltipRoundedButton& button, const QFont& font, ColorRef background,
                      const std::string& imageName, const QString& tooltip)
{
    button.setFont(font);
    button.SetBkColor(background);
    button.m_dwTooltipStyle |= CToolTipCtrl::kBalloonStyle;
    button.SizeToContent();
    // For "zoom" the three names are "zoom", "zoom1" and "zoom2"; a pressed or hover picture the
    // skin lacks becomes a null image.
    const std::string pressed = imageName + "1";
    const std::string hover = imageName + "2";
    button.SetImages(AppSkinBitmap(imageName), AppSkinImageExists(pressed) ? AppSkinBitmap(pressed) : QImage(),
                     AppSkinImageExists(hover) ? AppSkinBitmap(hover) : QImage());
    button.SizeToContent();
    button.SetToolTipText(tooltip);
}

} // namespace fw
