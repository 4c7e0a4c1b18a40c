#pragma once
// The controls' way to the application object: texts, configuration values,
// colours, skin images and button skins. Every call works without an
// application object too (empty texts, black, no images), so a control
// never depends on start-up order.

#include "core/framewrightapp.h"
#include "core/imagefile.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

namespace fw {

QString AppText(std::string_view key);
// Fills a text's "%s" places one after the other; the values are never read
// as a format, so a "%" in one stays as it is.
QString FillPlaces(const QString& text, const QStringList& values);
std::string AppConfigValue(std::string_view key);
ColorRef AppConfigColor(std::string_view key);
QImage AppSkinBitmap(std::string_view file);
bool AppSkinImageExists(std::string_view file);
CButtonSkin* AppButtonSkin(const std::string& name);
// Opens and closes a window that stops key forwarding.
void AppDialogOpened();
void AppDialogClosed();

// A font from three configuration keys: the face, the weight ("bold" in any
// case gives bold, else notBoldWeight) and the size in pixels (at least 4).
QFont MakeConfigFont(std::string_view faceKey, std::string_view weightKey, std::string_view sizeKey,
                     int notBoldWeight);
// The button, head and normal fonts of the dialogs and views; only the head
// font's weight when not bold differs between them.
void MakeConfigFonts(QFont& button, QFont& head, QFont& normal, int headNotBoldWeight);

inline QColor ToQColor(ColorRef color, int alpha = 255)
{
    return QColor::fromRgba(ArgbFromColorRef(color, alpha));
}

} // namespace fw
