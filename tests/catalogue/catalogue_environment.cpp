// One application object for the whole test program: painting on images and
// loading picture plug-ins want one, and the XML library stays started.

#include <memory>

#include <QGuiApplication>
#include <gtest/gtest.h>

#include "core/shared/xmlfile.h"

namespace {

class CatalogueEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fw_catalogue_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QGuiApplication>(argc, argv);
        m_xml = std::make_unique<fw::XmlPlatformScope>();
    }
    void TearDown() override
    {
        m_xml.reset();
        m_app.reset();
    }

private:
    std::unique_ptr<QGuiApplication> m_app;
    std::unique_ptr<fw::XmlPlatformScope> m_xml;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

} // namespace
