#include "testdb.h"

#include <gtest/gtest.h>

#ifdef ERP_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

class DropSuiteDatabase : public ::testing::Environment {
public:
    void TearDown() override { erp::test::TestDb::dropIfCreated(); }
};

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DropSuiteDatabase);
    return RUN_ALL_TESTS();
}
