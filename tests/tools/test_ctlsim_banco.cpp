// The controller simulators' boxes taken from the demo plant's unused pre-labels.
#include "ctlsim.h"
#include "testdb.h"

#include <gtest/gtest.h>

namespace {

using erp::test::TestDb;

TEST(SimuladoresComBanco, PreEtiquetasLivresDaLinha) {
    TestDb& db = TestDb::instance();
    // Pre-label 1000001 of the Torfresma line has an event (a refused box counts too),
    // and 1000003 is held for a sample: neither is handed out.
    db.adminExec(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,"
        " data_criacao, usuario_criacao, string_plc, mensagem_erro)"
        " values (-1, 1, 1000001, localtimestamp(0), 'x', 'x', 'ERROR_0009: x');"
        "update varda_pcp.pre_etiqueta set amostra = 'S' where id_pre_etiqueta = 1000003;"
        "update varda_pcp.item_tabela_pcp set situacao = 'C' where id_item_tabela_pcp = 12"));
    const QString senha = qEnvironmentVariable("ERP_ROLE_PASSWORD");
    ASSERT_FALSE(senha.isEmpty());
    QList<ctlsim::Caixa> caixas;
    QString erro;
    ASSERT_TRUE(ctlsim::preEtiquetasLivres(db.appConnInfo(), senha, 1, 3, false, &caixas, &erro)) << erro.toStdString();
    ASSERT_EQ(caixas.size(), 3);
    // The products of the line's open items in turn (item 12, product 101, is concluded).
    EXPECT_EQ(caixas[0].preEtiqueta, 1000002);
    EXPECT_EQ(caixas[0].produto, QStringLiteral("100"));
    EXPECT_EQ(caixas[1].preEtiqueta, 1000004);
    EXPECT_EQ(caixas[1].produto, QStringLiteral("102"));
    EXPECT_EQ(caixas[2].preEtiqueta, 1000005);
    EXPECT_EQ(caixas[2].produto, QStringLiteral("100"));

    ASSERT_TRUE(ctlsim::preEtiquetasLivres(db.appConnInfo(), senha, 2, 1, true, &caixas, &erro)) << erro.toStdString();
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_EQ(caixas[0].idAlfa, QStringLiteral("A000011"));
    EXPECT_EQ(ctlsim::mensagemAplipack([&] {
                  ctlsim::Caixa c = caixas[0];
                  c.pesoKg = 7.25;
                  return c;
              }()),
              QByteArray("01A000011;000100010;7.250"));

    // A wrong role password is the database's refusal, not an empty list.
    EXPECT_FALSE(ctlsim::preEtiquetasLivres(db.appConnInfo(), senha + u'x', 1, 3, false, &caixas, &erro));
    EXPECT_TRUE(erro.contains(QStringLiteral("VARDA_USER"))) << erro.toStdString();
    EXPECT_FALSE(ctlsim::preEtiquetasLivres(db.appConnInfo(), senha, 99, 3, false, &caixas, &erro));
}

}  // namespace
