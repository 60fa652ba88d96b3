#include "station/interface/eventos.h"
#include "fixturejanela.h"
#include "module/helpers.h"
#include "platform/db/query.h"
#include "station/interface/statements.h"
#include "station/interface/interfacejanela.h"
#include "station/ui/modeloeventos.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <thread>

using namespace erp::modulo;

using erp::db::Query;
using namespace erp::station;

namespace {

class Estacao : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        erp::test::BancoDaSuite();
        erp::test::TestDb::instance().adminExec(QStringLiteral(R"SQL(
insert into varda_fis.empresa (codigo_empresa, razao_social) values (2, 'Outra Empresa');
insert into varda_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa,
    fornecedor_esteira_automat, utiliza_esteira_automatizada, timeout_pesagem) values
  (901, 1, 'LINHA OUTRO USUARIO', 1, 'Torfresma', 1, 5000),
  (902, 1, 'LINHA INATIVA', 0, 'Torfresma', 1, 5000),
  (903, 1, 'LINHA MANUAL', 1, 'Serial', 0, 5000),
  (904, 2, 'LINHA OUTRA EMPRESA', 1, 'Serial', 1, 5000),
  (905, 1, 'LINHA APLIPACK DOIS', 1, 'Aplipack', 1, 6000);
insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) values
  ('outro', 901), ('estacao', 902), ('estacao', 903), ('estacao', 904), ('estacao', 905);
insert into varda_pcp.linha_producao_processo (id_linha_producao_processo, id_linha_producao, id_processo,
    sequencia, pesagem_entrada, pesagem_saida, agrupar, imprimir_etiqueta, codigo_almoxarifado) values
  (9001, 1, 1, 2, 'M', 'M', 'EMB', 0, 0),
  (9002, 1, 1, 0, 'A', 'A', 'EMB', 0, 0);
insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, balanca, porta,
    caracter_estab, porta_impressora_1) values
  (9101, 1, 'ESTACAO_T', 'MODELO P', 'COM7', 'S', 'LPT9'),
  (9102, 1, 'ESTACAO_I', 'MODELO P', 'COM7', 'S', 'LPT9');
insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, item_balanca,
    id_balanca, padrao, porta, tamanho_buffer, comunicacao) values
  (9201, 9102, 1, 1, 1, 'COM3', 64, 'S'),
  (9202, 9102, 2, 1, 0, 'COM4', 32, 'S');
update varda_ven.produto set tara_producao = 0.7 where sequencial_produto = 2;
insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso, tara_total,
    quantidade, data_etiqueta) values
  (900001, 'T0000001', 3, 10, 0.4, 5, '2030-01-10 08:00:00'),
  (900002, 'T0000002', 2, 20, 0.5, 7, '2030-01-10 08:05:00');
-- The boxes below are these pre-labels' registrations (one per pre-label), not the demo's.
delete from varda_pcp.producao_automatica
 where id_pre_etiqueta in (2000001, 2000002) and mensagem_erro = 'Gerado Lote Entrada';
insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,
    id_lote_entrada, data_criacao, mensagem_erro, id_tabela_pcp, origem_automatica) values
  (900001, 1, 2000002, 900001, '2030-01-10 08:00:00', 'Gerado Lote Entrada', 1001, 1),
  (900002, 1, 2000004, null, '2030-01-10 08:01:00', 'ERROR_0009: Peso acima do permitido', 1001, 1),
  (900003, 1, 2000005, null, '2030-01-10 08:02:00', 'ERROR_0002: Não leitura de peso na balança', null, 0),
  (900004, null, null, null, '2030-01-10 08:03:00', 'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)', null, 1),
  (900005, 4, null, null, '2030-01-10 08:04:00', 'ERROR_0001: Não leitura de pré-etiqueta na balança', null, 0),
  (900006, 4, 2000008, null, '2030-01-11 00:00:01', 'ERROR_0002: Não leitura de peso na balança', null, 1),
  (900007, 1, 2000001, 900002, '2030-01-10 23:59:59', 'Gerado Lote Entrada', 1001, 1);
)SQL"));
    }
};

QStringList Coluna(Query& q, const QString& nome) {
    QStringList l;
    for (q.first(); !q.eof(); q.next()) l << q.field(nome).asString();
    return l;
}

// ---- Catalogue and colours ---------------------------------------------------------------

TEST(CatalogoErros, CodigosEMensagensExatos) {
    const auto& c = CatalogoErros();
    ASSERT_EQ(c.size(), 31);
    QSet<int> codigos;
    for (const auto& e : c) {
        codigos.insert(e.codigo);
        EXPECT_TRUE(e.mensagem.startsWith(QStringLiteral("ERROR_%1: ").arg(e.codigo, 4, 10, QChar(u'0'))))
            << e.mensagem.toStdString();
    }
    for (int i = 1; i <= 23; ++i) EXPECT_TRUE(codigos.contains(i)) << i;
    for (int i = 9992; i <= 9999; ++i) EXPECT_TRUE(codigos.contains(i)) << i;
    EXPECT_EQ(MensagemErro(5), QStringLiteral("ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)"));
    EXPECT_EQ(MensagemErro(17),
              QStringLiteral("ERROR_0017: Quantidade de peça informada ultrapassou a quantidade restante possível em "
                             "relação a matéria prima que entrou na produção!"));
    EXPECT_EQ(MensagemErro(9993),
              QStringLiteral("ERROR_9993: Erro ao montar estrutura de leitura: Quantidade de tag's divergente"));
    EXPECT_EQ(MensagemErro(9992), QStringLiteral("ERROR_9992: Erro na impressão da etiqueta testeira"));
    EXPECT_TRUE(MensagemErro(24).isEmpty());
}

// Every code of the catalogue with its full text, as the operators and the reports know them.
TEST(CatalogoErros, TodasAsMensagens) {
    const std::pair<int, const char*> esperadas[] = {
        {1, "ERROR_0001: Não leitura de pré-etiqueta na balança"},
        {2, "ERROR_0002: Não leitura de peso na balança"},
        {3, "ERROR_0003: Peso fora do range ou diferente com o primário"},
        {4, "ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)"},
        {5, "ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)"},
        {6, "ERROR_0006: Código sem ordem de produção"},
        {7, "ERROR_0007: Peso médio não coincide com pesagem"},
        {8, "ERROR_0008: Peso abaixo do permitido"},
        {9, "ERROR_0009: Peso acima do permitido"},
        {10, "ERROR_0010: Não leitura de quantidade de peças"},
        {11, "ERROR_0011: Quantidade de peças abaixo do permitido"},
        {12, "ERROR_0012: Quantidade de peças acima do permitido"},
        {13, "ERROR_0013: Quantidade de OP acima do permitido"},
        {14, "ERROR_0014: Linha de produção não está ativa ou não pertence a linha automática"},
        {15, "ERROR_0015: Utilização de peso padrão fora do limite mínimo e máximo permitidos"},
        {16, "ERROR_0016: Item já concluído!"},
        {17,
         "ERROR_0017: Quantidade de peça informada ultrapassou a quantidade restante possível em relação a matéria "
         "prima que entrou na produção!"},
        {18, "ERROR_0018: Coleta de amostra não realizada!"},
        {19, "ERROR_0019: Layout de etiqueta com diferença no tamanho de caracteres permitidos."},
        {20, "ERROR_0020: Caixa selecionada para amostra."},
        {21, "ERROR_0021: Esta O.P já atingiu a quantidade de peso programada para este produto!"},
        {22, "ERROR_0022: Falta pesar o restante da O.P"},
        {23, "ERROR_0023: Não leitura de pré-etiqueta na Aplipack"},
        {9992, "ERROR_9992: Erro na impressão da etiqueta testeira"},
        {9993, "ERROR_9993: Erro ao montar estrutura de leitura: Quantidade de tag's divergente"},
        {9994, "ERROR_9994: Erro ao buscar nomes da tag's na tabela de parâmetros"},
        {9995, "ERROR_9995: Tag referente ao servidor divergente ou não parametrizada"},
        {9996, "ERROR_9996: Tag referente ao identificador de leitura divergente ou não parametrizada"},
        {9997, "ERROR_9997: Tag referente aos dados da balança divergente ou não parametrizada"},
        {9998, "ERROR_9998: Tag referente a confirmação de leitura divergente ou não parametrizada"},
        {9999, "ERROR_9999: Erro geral"},

    };
    const auto& c = CatalogoErros();
    ASSERT_EQ(c.size(), std::size(esperadas));
    for (const auto& [codigo, texto] : esperadas) EXPECT_EQ(MensagemErro(codigo), QString::fromUtf8(texto)) << codigo;
}

TEST(ClassificaMensagem, RegraDosCaracteres7a10) {
    struct Caso {
        QVariant mensagem;
        TClasseEvento classe;
    };
    const Caso casos[] = {
        {QStringLiteral("ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)"),
         TClasseEvento::CaixaJaUtilizada},
        {QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( 12 ) ..."), TClasseEvento::ErroGeral},
        {QStringLiteral("ERROR_0001: Não leitura de pré-etiqueta na balança"), TClasseEvento::ErroGeral},
        {QStringLiteral("ERROR_9999: Erro geral"), TClasseEvento::ErroGeral},
        {QStringLiteral("   ERROR_0005: com brancos à volta   "), TClasseEvento::CaixaJaUtilizada},
        {QStringLiteral("Gerado Lote Entrada"), TClasseEvento::Normal},
        {QStringLiteral("ERROR_ABCD: letras nas posições 7 a 10"), TClasseEvento::Normal},
        {QStringLiteral("ERROR_0000: código zero"), TClasseEvento::Normal},
        {QStringLiteral("Falha: ERROR_0009 no meio"), TClasseEvento::Normal},  // chars 7-10 are "ERRO"
        {QStringLiteral("error_0009: minúsculas"), TClasseEvento::Normal},
        {QStringLiteral("ERROR"), TClasseEvento::Normal},
        {QVariant(), TClasseEvento::Normal},
        {QString(), TClasseEvento::Normal},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(ClassificaMensagem(c.mensagem), c.classe) << c.mensagem.toString().toStdString();
    EXPECT_EQ(CorClasse(TClasseEvento::ErroGeral), QColor(255, 117, 117));
    EXPECT_EQ(CorClasse(TClasseEvento::CaixaJaUtilizada), QColor(255, 255, 128));
    EXPECT_FALSE(CorClasse(TClasseEvento::Normal).isValid());
}

TEST(Formatos, PesoComMilharesETresDecimais) {
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    const QLocale c(QLocale::C);
    struct Caso {
        QVariant valor;
        QString br, c;
    };
    const Caso casos[] = {
        {20.7, QStringLiteral("20,700"), QStringLiteral("20.700")},
        {1234.5678, QStringLiteral("1.234,568"), QStringLiteral("1,234.568")},
        {-1234.5, QStringLiteral("-1.234,500"), QStringLiteral("-1,234.500")},
        {0.0, QStringLiteral("0,000"), QStringLiteral("0.000")},
        {QVariant(), QString(), QString()},
    };
    for (const Caso& k : casos) {
        EXPECT_EQ(FormataPeso(k.valor, br), k.br);
        EXPECT_EQ(FormataPeso(k.valor, c), k.c);
    }
    EXPECT_EQ(FormataNumeroGrade(1001.0, br), QStringLiteral("1001"));
    EXPECT_EQ(FormataDataHora(QDateTime(QDate(2030, 1, 10), QTime(8, 5, 3))), QStringLiteral("10/01/2030 08:05:03"));
}

// ---- Event rows --------------------------------------------------------------------------

TEST(EventosProducao, RegrasDeNulos) {
    const QString e4 = MensagemErro(4), e8 = MensagemErro(8);
    const QVariant data = QDateTime(QDate(2026, 12, 15), QTime(10, 0));

    TEventoProducao r =
        EventoCaixaRecusada(0, QStringLiteral("0000123"), QStringLiteral("leitura"), QString(), e4, 0, QVariant());
    EXPECT_TRUE(r.id_linha_producao.isNull());
    EXPECT_TRUE(r.id_pre_etiqueta.isNull());  // the pre-label does not exist
    EXPECT_TRUE(r.id_tabela_pcp.isNull());
    EXPECT_TRUE(r.id_lote_entrada.isNull());
    EXPECT_TRUE(r.data_producao.isNull());

    r = EventoCaixaRecusada(1, QStringLiteral("2000005"), QStringLiteral("x"), QStringLiteral("1001"), e8, 0, data);
    EXPECT_EQ(r.id_linha_producao.toDouble(), 1);
    EXPECT_EQ(r.id_pre_etiqueta.toDouble(), 2000005);
    EXPECT_EQ(r.id_tabela_pcp.toDouble(), 1001);
    EXPECT_EQ(r.data_producao.toString(), QStringLiteral("15/12/2026"));
    EXPECT_EQ(r.mensagem_erro, e8);

    r = EventoCaixaRecusada(1, QString(), QString(), QString(), MensagemErro(1), 77, QVariant());
    EXPECT_TRUE(r.id_pre_etiqueta.isNull());
    EXPECT_EQ(r.id_lote_entrada.toDouble(), 77);

    TEventoProducao f = EventoFalhaThread(0, QStringLiteral("123"), QString(), QString(), e4, 0, QVariant());
    EXPECT_FALSE(f.id_linha_producao.isNull());
    EXPECT_EQ(f.id_linha_producao.toDouble(), 0);
    EXPECT_EQ(f.id_pre_etiqueta.toDouble(), 123);  // written whenever the serial is not empty

    TEventoProducao ok = EventoCaixaRegistrada(2000005, 55, QDateTime(QDate(2026, 12, 15), QTime(0, 0)), 1,
                                               QStringLiteral("s"), QString());
    EXPECT_EQ(ok.mensagem_erro, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_TRUE(ok.id_tabela_pcp.isNull());

    EXPECT_THROW(EventoCaixaRecusada(1, QStringLiteral("12A"), QString(), QString(), e8, 0, QVariant()),
                 erp::modulo::HelperError);
}

TEST_F(Estacao, GravaProducaoAutomaticaEscreveUmaLinhaComIdProprio) {
    const double id1 = GravaProducaoAutomatica(
        EventoCaixaRegistrada(2000005, 900001, QDateTime(QDate(2026, 12, 15), QTime(6, 30)), 1,
                              QStringLiteral("0001012000005RN010019100g"), QStringLiteral("1001")));
    const double id2 = GravaProducaoAutomatica(EventoCaixaRecusada(0, QStringLiteral("42"), QStringLiteral("leitura"),
                                                                   QString(), MensagemErro(4), 0, QVariant()));
    const double id3 = GravaProducaoAutomatica(
        EventoFalhaThread(0, QString(), QString(), QString(), QString(), 0, QStringLiteral("15/12/2026")));
    EXPECT_NE(id1, id2);
    EXPECT_NE(id2, id3);

    Query q;
    q.setSql(QStringLiteral(
        "select id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada, data_producao,"
        " usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp, origem_automatica,"
        " case when abs(extract(epoch from localtimestamp(0) - data_criacao)) < 3600 then 1 else 0 end as agora"
        " from varda_pcp.producao_automatica where id_producao_automatica = :id"));
    q.bindFloat(QStringLiteral("id"), id1);
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(QStringLiteral("id_linha_producao")).asFloat(), 1);
    EXPECT_EQ(q.field(QStringLiteral("id_pre_etiqueta")).asFloat(), 2000005);
    EXPECT_EQ(q.field(QStringLiteral("id_lote_entrada")).asFloat(), 900001);
    EXPECT_EQ(q.field(QStringLiteral("data_producao")).asDateTime(), QDateTime(QDate(2026, 12, 15), QTime(6, 30)));
    EXPECT_EQ(q.field(QStringLiteral("usuario_criacao")).asString(), QStringLiteral("estacao"));
    EXPECT_EQ(q.field(QStringLiteral("mensagem_erro")).asString(), QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(q.field(QStringLiteral("id_tabela_pcp")).asFloat(), 1001);
    EXPECT_EQ(q.field(QStringLiteral("origem_automatica")).asFloat(), 1);
    EXPECT_EQ(q.field(QStringLiteral("agora")).asFloat(), 1);

    q.bindFloat(QStringLiteral("id"), id2);
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_TRUE(q.field(QStringLiteral("id_linha_producao")).isNull());
    EXPECT_TRUE(q.field(QStringLiteral("id_pre_etiqueta")).isNull());
    EXPECT_TRUE(q.field(QStringLiteral("id_lote_entrada")).isNull());
    EXPECT_TRUE(q.field(QStringLiteral("data_producao")).isNull());
    EXPECT_TRUE(q.field(QStringLiteral("id_tabela_pcp")).isNull());
    EXPECT_EQ(q.field(QStringLiteral("string_plc")).asString(), QStringLiteral("leitura"));

    q.bindFloat(QStringLiteral("id"), id3);
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(QStringLiteral("id_linha_producao")).asFloat(), 0);
    EXPECT_FALSE(q.field(QStringLiteral("id_linha_producao")).isNull());
    EXPECT_TRUE(q.field(QStringLiteral("mensagem_erro")).isNull());
    EXPECT_EQ(q.field(QStringLiteral("data_producao")).asDateTime().date(), QDate(2026, 12, 15));
}

TEST_F(Estacao, GravaProducaoAutomaticaReusaAInstrucaoDaThread) {
    Query insere;
    QSet<double> ids;
    for (int i = 0; i < 3; ++i)
        ids.insert(GravaProducaoAutomatica(
            EventoCaixaRecusada(1, QStringLiteral("2000005"), QString(), QString(), MensagemErro(8), 0, QVariant()),
            &insere));
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(insere.sql(), sql::Q_InsereProducao_Automatica);
}

// ---- Statements of the window --------------------------------------------------------------

TEST_F(Estacao, Q_EmpresaListaAsLinhasDoUsuarioComTodas) {
    Query q;
    q.setSql(sql::Q_Empresa);
    q.open();
    const QStringList nomes = Coluna(q, QStringLiteral("descricao"));
    EXPECT_TRUE(nomes.contains(QStringLiteral("TODAS")));
    EXPECT_TRUE(nomes.contains(QStringLiteral("ESTEIRA TORFRESMA")));
    EXPECT_TRUE(nomes.contains(QStringLiteral("LINHA APLIPACK DOIS")));
    for (const char* fora : {"LINHA OUTRO USUARIO", "LINHA INATIVA", "LINHA MANUAL", "LINHA OUTRA EMPRESA"})
        EXPECT_FALSE(nomes.contains(QString::fromUtf8(fora))) << fora;
    QStringList ordenados = nomes;
    ordenados.sort();
    EXPECT_EQ(nomes, ordenados);

    for (q.first(); !q.eof(); q.next())
        if (q.field(QStringLiteral("descricao")).asString() == QStringLiteral("TODAS")) break;
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(QStringLiteral("id_linha_producao")).asFloat(), 0);
    EXPECT_EQ(q.field(QStringLiteral("codigo_empresa")).asFloat(), 1);
    EXPECT_EQ(q.field(QStringLiteral("UTILIZA_ESTEIRA_AUTOMATIZADA")).asFloat(), 1);
    EXPECT_EQ(q.field(QStringLiteral("IMPRIME_ETIQUETA_ERRO")).asFloat(), 1);
    EXPECT_EQ(q.field(QStringLiteral("timeout_pesagem")).asFloat(), 7000);
    EXPECT_TRUE(q.field(QStringLiteral("FORNECEDOR_ESTEIRA_AUTOMAT")).isNull());
    EXPECT_TRUE(q.field(QStringLiteral("port_automatizacao")).isNull());

    Query a;
    a.setSql(sql::Q_ValidaTodasLinhasAplipack);
    a.open();
    QStringList ids = Coluna(a, QStringLiteral("id_linha_producao"));
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("2"), QStringLiteral("905")}));
    EXPECT_TRUE(a.hasField(QStringLiteral("host_automatizacao")));
}

TEST_F(Estacao, Q_EmpresaDeUsuarioSemLinhaSoTemTodas) {
    auto& adm = erp::test::TestDb::instance();
    adm.adminExec(
        QStringLiteral("create table public.ulp_copia as select * from varda_pcp.usuario_linha_producao;"
                       "delete from varda_pcp.usuario_linha_producao where usuario = 'estacao'"));
    Query q;
    q.setSql(sql::Q_Empresa);
    q.open();
    const QStringList nomes = Coluna(q, QStringLiteral("descricao"));
    adm.adminExec(
        QStringLiteral("insert into varda_pcp.usuario_linha_producao select * from public.ulp_copia"
                       " where usuario = 'estacao'; drop table public.ulp_copia"));
    EXPECT_EQ(nomes, QStringList{QStringLiteral("TODAS")});
}

TEST_F(Estacao, Q_ProcessoQ_ParametrosEQ_ParametrosProducao) {
    Query p;
    p.setSql(sql::Q_Processo);
    p.bindFloat(QStringLiteral("ID_LINHA_PRODUCAO"), 1);
    p.open();
    EXPECT_EQ(Coluna(p, QStringLiteral("ID_LINHA_PRODUCAO_PROCESSO")),
              (QStringList{QStringLiteral("1"), QStringLiteral("9001")}));
    p.first();
    EXPECT_EQ(p.field(QStringLiteral("DESCRICAO_ENTRADA")).asString(), QStringLiteral("Automática"));
    EXPECT_EQ(p.field(QStringLiteral("DESCRICAO_SAIDA")).asString(), QStringLiteral("Manual"));
    EXPECT_EQ(p.field(QStringLiteral("POSSUI_PROCESSO_IRMAO")).asFloat(), 3);
    EXPECT_EQ(p.field(QStringLiteral("DESCRICAO_PROCESSO")).asString(), QStringLiteral("Embalagem primária"));
    p.next();
    EXPECT_EQ(p.field(QStringLiteral("DESCRICAO_ENTRADA")).asString(), QStringLiteral("Manual"));

    Query par;
    par.setSql(sql::Q_Parametros);
    par.bindFloat(QStringLiteral("codigo_empresa"), 1);
    par.open();
    ASSERT_EQ(par.recordCount(), 1);
    EXPECT_EQ(par.field(QStringLiteral("hora_inicio_dia")).asString(), QStringLiteral("05:00"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$"))
                    .match(par.field(QStringLiteral("hora_transacao")).asString())
                    .hasMatch());
    EXPECT_EQ(par.field(QStringLiteral("habilitado_ue")).asFloat(), 0);
    EXPECT_EQ(par.field(QStringLiteral("imprime_empresa")).asFloat(), 1);
    EXPECT_EQ(par.field(QStringLiteral("sif")).asString(), QStringLiteral("1234"));
    EXPECT_EQ(par.field(QStringLiteral("PRODUCAO")).asFloat(), 10);
    EXPECT_EQ(par.field(QStringLiteral("RECLASSIFICACAO")).asString(), QStringLiteral("12"));

    Query pp;
    pp.setSql(sql::Q_ParametrosProducao);
    pp.bindFloat(QStringLiteral("CODIGO_EMPRESA"), 1);
    pp.bindText(QStringLiteral("NOME_ESTACAO"), QStringLiteral("ESTACAO_T"));
    pp.open();
    ASSERT_EQ(pp.recordCount(), 1);  // a station without items still loads
    EXPECT_EQ(pp.field(QStringLiteral("NOME_MODELO_BALANCA")).asString(), QStringLiteral("MODELO P"));
    EXPECT_EQ(pp.field(QStringLiteral("ROTINA")).asString(), QStringLiteral("G"));
    EXPECT_EQ(pp.field(QStringLiteral("PORTA")).asString(), QStringLiteral("COM7"));
    EXPECT_EQ(pp.field(QStringLiteral("TAMANHO_BUFFER")).asFloat(), 0);
    EXPECT_EQ(pp.field(QStringLiteral("PORTA_IMPRESSORA_1")).asString(), QStringLiteral("LPT9"));
    EXPECT_TRUE(pp.field(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).isNull());

    pp.bindText(QStringLiteral("NOME_ESTACAO"), QStringLiteral("ESTACAO_I"));
    pp.open();
    ASSERT_EQ(pp.recordCount(), 1);                                                   // only the default item
    EXPECT_EQ(pp.field(QStringLiteral("PORTA")).asString(), QStringLiteral("COM3"));  // the item wins
    EXPECT_EQ(pp.field(QStringLiteral("TAMANHO_BUFFER")).asFloat(), 64);
    EXPECT_EQ(pp.field(QStringLiteral("NOME_MODELO_BALANCA")).asString(), QStringLiteral("TOLEDO 9091"));
    EXPECT_EQ(pp.field(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).asFloat(), 9201);
    EXPECT_EQ(pp.field(QStringLiteral("COMUNICACAO")).asString(), QStringLiteral("S"));
}

TEST_F(Estacao, MainTableDuasPartesEFiltroDeLinha) {
    Query m;
    m.setSql(sql::MainTable);
    auto ids = [&](double linha, QDate dia) {
        m.bindDate(QStringLiteral("data_criacao"), dia);
        m.bindFloat(QStringLiteral("id_linha_producao"), linha);
        m.open();
        return Coluna(m, QStringLiteral("id_producao_automatica"));
    };
    const QDate dia(2030, 1, 10);
    EXPECT_EQ(ids(1, dia), (QStringList{QStringLiteral("900007"), QStringLiteral("900002"), QStringLiteral("900001")}));
    EXPECT_EQ(ids(4, dia), QStringList{QStringLiteral("900005")});  // no pre-label: shown whatever its origin
    EXPECT_EQ(ids(0, dia), (QStringList{QStringLiteral("900007"), QStringLiteral("900005"), QStringLiteral("900004"),
                                        QStringLiteral("900002"), QStringLiteral("900001")}));
    EXPECT_EQ(ids(0, QDate(2030, 1, 11)), QStringList{QStringLiteral("900006")});

    ids(1, dia);
    auto linha = [&](const QString& id) {
        for (m.first(); !m.eof(); m.next())
            if (m.field(QStringLiteral("id_producao_automatica")).asString() == id) return true;
        return false;
    };
    ASSERT_TRUE(linha(QStringLiteral("900001")));
    EXPECT_EQ(m.field(QStringLiteral("id_pre_etiqueta")).asString(), QStringLiteral("2000002"));
    EXPECT_EQ(m.field(QStringLiteral("codigo_produto")).asString(), QStringLiteral("102"));
    EXPECT_EQ(m.field(QStringLiteral("tara")).asFloat(), 0.4);  // product tare 0: the box's
    EXPECT_DOUBLE_EQ(m.field(QStringLiteral("peso")).asFloat(), 10.4);
    EXPECT_EQ(m.field(QStringLiteral("peso_liquido")).asFloat(), 10);
    EXPECT_EQ(m.field(QStringLiteral("op")).asFloat(), 1001);  // the event's order when the box has none
    EXPECT_EQ(m.field(QStringLiteral("numero_caixa")).asString(), QStringLiteral("T0000001"));
    EXPECT_EQ(m.field(QStringLiteral("qtd_pecas")).asFloat(), 5);
    EXPECT_EQ(m.field(QStringLiteral("mensagem")).asString(), QStringLiteral("Gerado Lote Entrada"));

    ASSERT_TRUE(linha(QStringLiteral("900007")));
    EXPECT_DOUBLE_EQ(m.field(QStringLiteral("tara")).asFloat(), 0.7);  // the product's tare wins
    EXPECT_DOUBLE_EQ(m.field(QStringLiteral("peso")).asFloat(), 20.7);

    ASSERT_TRUE(linha(QStringLiteral("900002")));
    EXPECT_TRUE(m.field(QStringLiteral("peso")).isNull());
    EXPECT_DOUBLE_EQ(m.field(QStringLiteral("peso_liquido")).asFloat(), 18.9);  // from the pre-label

    ids(0, dia);
    ASSERT_TRUE(linha(QStringLiteral("900004")));
    EXPECT_TRUE(m.field(QStringLiteral("codigo_produto")).isNull());
    EXPECT_TRUE(m.field(QStringLiteral("id_pre_etiqueta")).isNull());
}

TEST_F(Estacao, MainTableProdutoSemTaraDeProducao) {
    // A product whose production tare was never filled in shows the box's tare, as a 0 does.
    const QString produto = erp::test::TestDb::instance().adminValue(
        QStringLiteral("select pe.sequencial_produto from varda_pcp.producao_automatica pa"
                       " join varda_pcp.pre_etiqueta pe on pe.id_pre_etiqueta = pa.id_pre_etiqueta"
                       " where pa.id_producao_automatica = 900001"));
    const QString antes = erp::test::TestDb::instance().adminValue(
        QStringLiteral("select tara_producao from varda_ven.produto where sequencial_produto = %1").arg(produto));
    erp::test::TestDb::instance().adminExec(
        QStringLiteral("update varda_ven.produto set tara_producao = null where sequencial_produto = %1").arg(produto));
    Query m;
    m.setSql(sql::MainTable);
    m.bindDate(QStringLiteral("data_criacao"), QDate(2030, 1, 10));
    m.bindFloat(QStringLiteral("id_linha_producao"), 1);
    m.open();
    bool achou = false;
    for (; !m.eof(); m.next())
        if (m.field(QStringLiteral("id_producao_automatica")).asString() == QLatin1String("900001")) {
            achou = true;
            EXPECT_DOUBLE_EQ(m.field(QStringLiteral("tara")).asFloat(), 0.4);
            EXPECT_DOUBLE_EQ(m.field(QStringLiteral("peso")).asFloat(), 10.4);
        }
    EXPECT_TRUE(achou);
    erp::test::TestDb::instance().adminExec(QStringLiteral("update varda_ven.produto set tara_producao = %1 where "
                                                           "sequencial_produto = %2")
                                                .arg(antes.isEmpty() ? QStringLiteral("null") : antes, produto));
}

// ---- Reading thread interface pieces -------------------------------------------------------

TEST(CamposRecebidos, RetirarLeELimpa) {
    TCamposRecebidos c;
    c.Gravar(&TUltimosRecebidos::vRetornoComPortLeitor, QStringLiteral("abc"));
    EXPECT_EQ(c.Ler(&TUltimosRecebidos::vRetornoComPortLeitor), QStringLiteral("abc"));
    EXPECT_EQ(c.Retirar(&TUltimosRecebidos::vRetornoComPortLeitor), QStringLiteral("abc"));
    EXPECT_TRUE(c.Ler(&TUltimosRecebidos::vRetornoComPortLeitor).isEmpty());
    EXPECT_TRUE(c.Ler(&TUltimosRecebidos::vRetornoComPortBalanca).isEmpty());
}

TEST(FilaInterface, ExecutaNaOrdemDeChamadaDeVariasThreads) {
    TFilaInterface fila;
    std::mutex ordem;
    int proximo = 0;
    QVector<int> executadas;
    constexpr int kPorThread = 300;
    auto produz = [&] {
        for (int i = 0; i < kPorThread; ++i) {
            std::lock_guard g(ordem);
            const int n = proximo++;
            fila.Enfileira([&executadas, n] { executadas << n; });
        }
    };
    std::thread a(produz), b(produz), c(produz);
    produz();  // also from the object's own thread
    a.join();
    b.join();
    c.join();
    while (executadas.size() < qsizetype(4) * kPorThread) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(executadas.size(), 4 * kPorThread);
    for (int i = 0; i < executadas.size(); ++i) ASSERT_EQ(executadas[i], i);
}

TEST(PortIsOpen, PortaAbertaEFechadaNoLoopback) {
    QTcpServer servidor;
    ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost, 0));
    const int porta = servidor.serverPort();
    EXPECT_TRUE(PortIsOpen(porta, QStringLiteral("127.0.0.1")));
    servidor.close();
    EXPECT_FALSE(PortIsOpen(porta, QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(PortIsOpen(0, QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(PortIsOpen(porta, QStringLiteral("endereco.invalido.")));
}

}  // namespace
