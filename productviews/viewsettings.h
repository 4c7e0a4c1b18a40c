#pragma once
// The program object as the product views ask it: its settings and whether
// product files are scrambled. Without a program object the answers are
// empty and nothing is written.

#include "catalogue/cataloguerecord.h"
#include "core/framewrightapp.h"

#include <string>

namespace fw::viewsettings {

inline CFramewrightApp* App()
{
    return GetFramewrightApp();
}

inline std::string Setting(const char* name)
{
    CFramewrightApp* app = App();
    return app ? app->GetSetting(name) : std::string();
}

inline void SetSetting(const char* name, const std::string& value)
{
    if (CFramewrightApp* app = App())
        app->SetSetting(name, value);
}

inline bool ProdXmlScrambled()
{
    CFramewrightApp* app = App();
    return IsProdXmlScrambled(app ? app->GetConfigValue("ENCRYPT_PROD_XML") : std::string());
}

} // namespace fw::viewsettings
