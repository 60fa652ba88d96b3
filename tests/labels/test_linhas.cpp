// "TSPRN" prints label text as lines on the selected printer through Qt printing; here
// the printer is the private CUPS queue in front of the virtual printer.
#include "labelsenv.h"

#include "platform/spooler/spooler.h"

using namespace erp::labels;
using namespace erp::spooler;
using namespace labels_test;

namespace {

AmbienteCups* g_amb = static_cast<AmbienteCups*>(::testing::AddGlobalTestEnvironment(new AmbienteCups));

TEST(ImpressaoEmLinhas, TsprnChegaAImpressoraPelaFila) {
    EnviaImpressora(QStringLiteral("^XA^FDlinha 1^FS\r\n^FDlinha 2^FS^XZ"), QStringLiteral("TSPRN"));
    ASSERT_TRUE(
        espera([] { return g_amb->viaCups->conexoes() >= 1 && !g_amb->viaCups->todoRecebido().isEmpty(); }, 60000));
    // The printer gets a page description, not the raw text.
    EXPECT_FALSE(g_amb->viaCups->todoRecebido().startsWith("^XA"));
    EXPECT_TRUE(dialogos().isEmpty());
}

}  // namespace
