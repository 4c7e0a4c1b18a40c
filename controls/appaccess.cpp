#include "controls/appaccess.h"

#include "controls/stringconv.h"
#include "core/shared/textencoding.h"

#include <algorithm>
#include <cctype>

namespace fw {

QString AppText(std::string_view key)
{
    CFramewrightApp* app = GetFramewrightApp();
    return app ? ToQString(app->GetText(key)) : QString();
}

QString FillPlaces(const QString& text, const QStringList& values)
{
    QString out;
    int from = 0;
    int next = 0;
    for (;;) {
        const int at = text.indexOf(QLatin1String("%s"), from);
        if (at < 0 || next >= values.size())
            break;
        out += text.mid(from, at - from);
        out += values[next++];
        from = at + 2;
    }
    out += text.mid(from);
    return out;
}

std::string AppConfigValue(std::string_view key)
{
    CFramewrightApp* app = GetFramewrightApp();
    return app ? app->GetConfigValue(key) : std::string();
}

ColorRef AppConfigColor(std::string_view key)
{
    CFramewrightApp* app = GetFramewrightApp();
    return app ? app->GetConfigColor(key) : 0;
}

QImage AppSkinBitmap(std::string_view file)
{
    CFramewrightApp* app = GetFramewrightApp();
    return app ? app->LoadSkinBitmap(file) : QImage();
}

bool AppSkinImageExists(std::string_view file)
{
    CFramewrightApp* app = GetFramewrightApp();
    return app && app->SkinImageExists(file);
}

CButtonSkin* AppButtonSkin(const std::string& name)
{
    CFramewrightApp* app = GetFramewrightApp();
    return app ? app->GetButtonSkin(name) : nullptr;
}

void AppDialogOpened()
{
    if (CFramewrightApp* app = GetFramewrightApp())
        ++app->m_nOpenDialogs;
}

void AppDialogClosed()
{
    if (CFramewrightApp* app = GetFramewrightApp())
        --app->m_nOpenDialogs;
}

QFont MakeConfigFont(std::string_view faceKey, std::string_view weightKey, std::string_view sizeKey,
                     int notBoldWeight)
{
    std::string weight = AppConfigValue(weightKey);
    std::transform(weight.begin(), weight.end(), weight.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const long long size = ParseIntC(AppConfigValue(sizeKey)).value_or(0);
    QFont font(ToQString(AppConfigValue(faceKey)));
    font.setPixelSize(static_cast<int>(std::clamp<long long>(size, 4, 1000)));
    font.setWeight(static_cast<QFont::Weight>(weight == "bold" ? 700 : notBoldWeight));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void MakeConfigFonts(QFont& button, QFont& head, QFont& normal, int headNotBoldWeight)
{
    button = MakeConfigFont("BUTTON_FONT", "BUTTON_FONT_WEIGHT", "BUTTON_FONT_SIZE", 400);
    head = MakeConfigFont("HEAD_FONT", "HEAD_FONT_WEIGHT", "HEAD_FONT_SIZE", headNotBoldWeight);
    normal = MakeConfigFont("NORM_FONT", "NORM_FONT_WEIGHT", "NORM_FONT_SIZE", 400);
}

} // namespace fw
