#include "devices/parametrizacaoperiferico.h"

#include "platform/db/database.h"
#include "module/settings.h"
#include "bancosuite.h"
#include "testdb.h"
#include "localesessao.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace erp::devices;
using namespace erp::modulo;

using erp::test::TestDb;

namespace {

class CargaParametrizacao : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestDb::instance().adminExec(QStringLiteral(R"SQL(
insert into varda_pcp.balanca (id_balanca, nome_modelo_balanca, rotina, forma_envio_peso,
                               posicao_inicio_seq_pesagem, tamanho_seq_pesagem)
values (500, 'modelo sequência', 'g', 1, 4, 3);

insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, balanca, porta, sleep,
    caracter_estab, caracter_zerada, mascara_string_peso, utiliza_estabilizacao_balanca,
    utiliza_estabilizacao_balancao, tamanho_string, numero_decimais, inicio_string, fim_string, posicoes_peso,
    posicoes_estab, quantidade_verificacao_peso, variacao_verificacao_peso, bits_segundos, bits_dados, bits_parada,
    paridade, controle_fluxo, intervalo_peso, porta_leitor, tipo_leitor, string_inicio_leitor, string_fim_leitor,
    bits_segundos_leitor, bits_dados_leitor, bits_parada_leitor, paridade_leitor, controle_fluxo_leitor,
    porta_leitor_2, paridade_leitor_2, controle_fluxo_leitor_2, bits_parada_leitor_2,
    porta_leitor_ph, paridade_leitor_ph, bits_parada_leitor_ph,
    equip_clas_porta, equip_clas_bits_parada, equip_clas_paridade, equip_clas_controle_fluxo,
    equip_clas_inicio_toucinho, usa_spool_impressao_etiqueta, equip_clas_confirmacao_auto, terminal_dif,
    porta_impressora_1)
values
  (501, 1, 'T_SEM_ITEM', 'toledo prix', 'com5', 120,
   'ST', 'ZZ', '0000,000', 0,
   0, 6, 3, 2, 3, 2,
   1, 4, 0.5, 4800, 7, 1.5,
   'ímpar', '', 3, 'com6', 'SERIAL', '#', '$',
   19200, 8, 2, 'impar', 'hardware',
   'com7', 'Marca', 'Software', 1,
   'com8', 'PAR', 1.5,
   'com9', 1.5, 'nenhum', 'SOFTWARE',
   12, 1, 1, 3,
   'ZEBRA1'),
  (502, 1, 'T_ITENS', 'MODELO P', 'COM1', 100,
   'E', 'Z', null, 1,
   1, 6, 2, 2, 3, 2,
   1, 3, 0, 9600, 8, 1,
   'Nenhum', 'Nenhum', 0, 'COM2', 'SERIAL', null, null,
   9600, 8, 1, 'NENHUM', 'NENHUM',
   null, null, null, null,
   null, null, null,
   null, null, null, null,
   null, 0, 0, 0,
   null);

insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, item_balanca,
    id_balanca, padrao, porta, sleep, tamanho_buffer, paridade, bits_parada, forma_envio_peso,
    comunicacao, ip, ip_porta, detectar_porta_serial, protocolo_captura_peso, comando_leitura_balanca)
values
  (511, 502, 1, 500, 1, 'com3', null, 17, 'Marca', 2, null, 'S', null, null, 1, 2, 5),
  (512, 502, 2, null, 1, 'COM4', 300, null, null, null, null, 'S', null, null, 0, 0, 0),
  (513, 502, 3, 500, 0, '', null, 12, null, null, 0, 'I', '10.0.0.9', 40001, 0, 1, 0);
)SQL"));
        erp::test::BancoDaSuite();
    }
};

TEST_F(CargaParametrizacao, EstacaoSemItensCarregaDaEstacao) {
    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, QStringLiteral("T_SEM_ITEM"), 0);
    ASSERT_TRUE(p.Parametrizado);
    EXPECT_EQ(p.Balanca, QStringLiteral("TOLEDO PRIX"));
    EXPECT_EQ(p.TipoRotinaBalanca, QStringLiteral("G"));
    EXPECT_EQ(p.PortaComunicacao, QStringLiteral("COM5"));
    EXPECT_EQ(p.TempoEspera, 120);
    EXPECT_EQ(p.CaracterEstab, QStringLiteral("S"));
    EXPECT_EQ(p.CaracterOsc, QStringLiteral("Z"));
    EXPECT_EQ(p.MascaraStringPeso, QStringLiteral("0000,000"));
    EXPECT_EQ(p.UtilizaEstabilizacaoBalanca, 0);
    EXPECT_EQ(p.UtilizaEstabilizacaoBalancao, 0);
    EXPECT_EQ(p.QuantidadeVerificacaoPeso, 4);
    EXPECT_EQ(p.VariacaoVerificacaoPeso, std::floor(p.VariacaoVerificacaoPeso)) << "whole-number read";
    EXPECT_NE(p.VariacaoVerificacaoPeso, 0.5);
    EXPECT_EQ(p.BitsSegundos, 4800);
    EXPECT_EQ(p.BitsDados, 7);
    EXPECT_DOUBLE_EQ(p.BitsParada, 1.5);
    EXPECT_EQ(p.Paridade, ppImpar) << "lower case with the accent is odd";
    EXPECT_EQ(p.ControleFluxo, cfNenhum) << "empty flow control";
    EXPECT_EQ(p.PortaComunicacaoLeitor, QStringLiteral("COM6"));
    EXPECT_EQ(p.StringInicioLeitor, QStringLiteral("#"));
    EXPECT_EQ(p.StringFimLeitor, QStringLiteral("$"));
    EXPECT_EQ(p.BitsSegundosLeitor, 19200);
    EXPECT_DOUBLE_EQ(p.BitsParadaLeitor, 2.0);
    EXPECT_EQ(p.ParidadeLeitor, ppEspaco) << "without the accent it is not odd";
    EXPECT_EQ(p.ControleFluxoLeitor, cfHardware);
    EXPECT_EQ(p.PortaComunicacaoLeitor2, QStringLiteral("COM7"));
    EXPECT_EQ(p.ParidadeLeitor2, ppMarca);
    EXPECT_EQ(p.ControleFluxoLeitor2, cfSoftware);
    EXPECT_DOUBLE_EQ(p.BitsParadaLeitor2, 1.0);
    EXPECT_EQ(p.PortaComunicacaoLeitorPH, QStringLiteral("COM8"));
    EXPECT_EQ(p.ParidadeLeitorPH, ppPar);
    EXPECT_DOUBLE_EQ(p.BitsParadaLeitorPH, 1.5);
    EXPECT_EQ(p.EquipClasPortaComunicacao, QStringLiteral("COM9"));
    EXPECT_EQ(p.EquipClasBitsParada, std::floor(p.EquipClasBitsParada)) << "whole-number read";
    EXPECT_EQ(p.EquipClasParidade, ppNenhum);
    EXPECT_EQ(p.EquipClasControleFluxo, cfSoftware);
    EXPECT_EQ(p.PosicaoInicialToucinho, 12);
    EXPECT_TRUE(p.UsaSpoolImpressaoEtiqueta);
    EXPECT_TRUE(p.EquipClasConfirmacaoAuto);
    EXPECT_EQ(p.terminalDIF, 3);
    EXPECT_EQ(p.portaImpressora1, QStringLiteral("ZEBRA1"));
    // Item-only columns are empty without an item.
    EXPECT_EQ(p.TamanhoBuffer, 0);
    EXPECT_EQ(p.balancaComunicacao, QString());
    EXPECT_EQ(p.balancaIP, QString());
    EXPECT_EQ(p.balancaIpPorta, 0);
    EXPECT_EQ(p.protocoloCapturaPeso, 0);
    EXPECT_EQ(p.detectar_porta_serial, 0);
    EXPECT_EQ(p.id_parametro_balanca_item.toDouble(), 0.0);
    EXPECT_EQ(p.id_parametro_balanca.toDouble(), 501.0);
    EXPECT_EQ(p.id_parametro_balanca.typeId(), QMetaType::Double);
}

TEST_F(CargaParametrizacao, ItemPadraoEntreDoisEColunasDoItem) {
    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, QStringLiteral("T_ITENS"), 0);
    ASSERT_TRUE(p.Parametrizado);
    const double item = p.id_parametro_balanca_item.toDouble();
    EXPECT_TRUE(item == 511 || item == 512) << item;
    // Either way the item's own non-null columns win over the station's.
    if (item == 511) {
        EXPECT_EQ(p.PortaComunicacao, QStringLiteral("COM3"));
        EXPECT_EQ(p.TempoEspera, 100);
    } else {
        EXPECT_EQ(p.PortaComunicacao, QStringLiteral("COM4"));
        EXPECT_EQ(p.TempoEspera, 300);
    }
}

TEST_F(CargaParametrizacao, ItemInformado) {
    struct Caso {
        int item;
        const char* porta;
        TParidadePeriferico paridade;
        double bitsParada;
        int tamanhoBuffer;
        int formaEnvio;
        int posicaoIndicador;
        const char* balanca;
        const char* comunicacao;
        quint16 ipPorta;
        int protocolo;
    };
    const Caso casos[] = {
        // Model columns come in when the item leaves them null; the model name replaces the station's.
        {511, "COM3", ppMarca, 2.0, 17, 1, 4, "MODELO SEQUÊNCIA", "S", 0, 2},
        // Null item columns fall back to the station; no model: station's name, generic routine.
        {512, "COM4", ppNenhum, 1.0, 0, 0, 0, "MODELO P", "S", 0, 0},
        // An empty item text counts as null; a port above 32767 survives.
        {513, "COM1", ppNenhum, 1.0, 12, 0, 4, "MODELO SEQUÊNCIA", "I", 40001, 1},
    };
    for (const Caso& c : casos) {
        const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, QStringLiteral("T_ITENS"), c.item);
        ASSERT_TRUE(p.Parametrizado) << c.item;
        EXPECT_EQ(p.id_parametro_balanca_item.toDouble(), double(c.item));
        EXPECT_EQ(p.PortaComunicacao, QString::fromUtf8(c.porta)) << c.item;
        EXPECT_EQ(p.Paridade, c.paridade) << c.item;
        EXPECT_DOUBLE_EQ(p.BitsParada, c.bitsParada) << c.item;
        EXPECT_EQ(p.TamanhoBuffer, c.tamanhoBuffer) << c.item;
        EXPECT_EQ(p.FormaEnvioPeso, c.formaEnvio) << c.item;
        EXPECT_EQ(p.PosicaoInicioIndicadorPesagem, c.posicaoIndicador) << c.item;
        EXPECT_EQ(p.Balanca, QString::fromUtf8(c.balanca)) << c.item;
        EXPECT_EQ(p.balancaComunicacao, QString::fromLatin1(c.comunicacao)) << c.item;
        EXPECT_EQ(p.balancaIpPorta, c.ipPorta) << c.item;
        EXPECT_EQ(p.protocoloCapturaPeso, c.protocolo) << c.item;
        EXPECT_EQ(p.protocoloBalancaPrix, c.protocolo) << c.item;
    }
    const TParametrizacaoPeriferico seq = CarregarParametrizacaoPeriferico(1, QStringLiteral("T_ITENS"), 511);
    EXPECT_EQ(seq.TipoRotinaBalanca, QStringLiteral("G"));
    EXPECT_EQ(seq.TamanhoIndicadorPesagem, 3);
    EXPECT_EQ(seq.ComandoLeituraPrix, 5);
    EXPECT_EQ(seq.detectar_porta_serial, 1);
}

TEST_F(CargaParametrizacao, PortasDoBancoComoEscritasETextoVazioComoNulo) {
    // Device paths and bare device names keep their letter case; Windows-style names are
    // compared in capitals. An empty text is null: routine "G", the station's scale name.
    TestDb::instance().adminExec(QStringLiteral(R"SQL(
insert into varda_pcp.balanca (id_balanca, nome_modelo_balanca, rotina) values (520, '', '');
insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, balanca, porta, porta_leitor,
    porta_leitor_2, porta_leitor_ph, equip_clas_porta)
values (521, 1, 'T_CAMINHOS', 'modelo da estação', '/dev/ttyUSB0', 'ttyACM0', 'lpt1', '/dev/serial/by-id/usb-Zebra',
        'com4');
insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, item_balanca,
    id_balanca, padrao, porta)
values (522, 521, 1, 520, 1, '');
)SQL"));
    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, QStringLiteral("T_CAMINHOS"), 0);
    ASSERT_TRUE(p.Parametrizado);
    EXPECT_EQ(p.PortaComunicacao, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(p.PortaComunicacaoLeitor, QStringLiteral("ttyACM0"));
    EXPECT_EQ(p.PortaComunicacaoLeitor2, QStringLiteral("LPT1"));
    EXPECT_EQ(p.PortaComunicacaoLeitorPH, QStringLiteral("/dev/serial/by-id/usb-Zebra"));
    EXPECT_EQ(p.EquipClasPortaComunicacao, QStringLiteral("COM4"));
    EXPECT_EQ(p.TipoRotinaBalanca, QStringLiteral("G"));
    EXPECT_EQ(p.Balanca, QStringLiteral("MODELO DA ESTAÇÃO"));
}

TEST_F(CargaParametrizacao, NadaEncontradoDevolvePadroes) {
    struct Caso {
        int empresa;
        const char* estacao;
        int item;
    };
    const Caso casos[] = {
        {1, "T_SEM_ITEM", 511},  // item of another station
        {2, "T_ITENS", 0},       // another company
        {1, "NAO_EXISTE", 0},
        {1, "T_ITENS", 999},
    };
    for (const Caso& c : casos) {
        const TParametrizacaoPeriferico p =
            CarregarParametrizacaoPeriferico(c.empresa, QString::fromLatin1(c.estacao), c.item);
        EXPECT_FALSE(p.Parametrizado) << c.estacao << " " << c.item;
        EXPECT_FALSE(p.ArmazenaBuffer);
        EXPECT_EQ(p.UtilizaEstabilizacaoBalanca, 1);
        EXPECT_EQ(p.UtilizaEstabilizacaoBalancao, 1);
        EXPECT_EQ(p.PortaComunicacao, QString());
        EXPECT_EQ(p.Paridade, ppNenhum);
        EXPECT_EQ(p.ControleFluxo, cfNenhum);
        EXPECT_EQ(p.id_parametro_balanca_item, QVariant(0));
        EXPECT_EQ(p.id_parametro_balanca, QVariant(0));
    }
}

TEST(RegrasDeTexto, ParidadeEControleDeFluxo) {
    const std::pair<const char*, TParidadePeriferico> paridades[] = {
        {"NENHUM", ppNenhum}, {"nenhum", ppNenhum}, {"Par", ppPar},      {"ÍMPAR", ppImpar},
        {"ímpar", ppImpar},   {"impar", ppEspaco},  {"IMPAR", ppEspaco}, {"marca", ppMarca},
        {"", ppEspaco},       {"ESPAÇO", ppEspaco}, {" PAR", ppEspaco},
    };
    for (auto [texto, esperado] : paridades) EXPECT_EQ(ParidadeDoTexto(QString::fromUtf8(texto)), esperado) << texto;
    const std::pair<const char*, TControleFluxo> fluxos[] = {
        {"NENHUM", cfNenhum}, {"hardware", cfHardware}, {"Software", cfSoftware}, {"", cfNenhum}, {"XON", cfNenhum},
    };
    for (auto [texto, esperado] : fluxos) EXPECT_EQ(ControleFluxoDoTexto(QString::fromUtf8(texto)), esperado) << texto;
}

TEST(TextoParaReal, ConformeSeparadorDecimal) {
    struct Caso {
        QLocale local;
        const char* texto;
        double padrao;
        double esperado;
    };
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    const Caso casos[] = {
        {br, "1.234", 0, 1234},
        {br, "1.234,5", 0, 1234.5},
        {br, "abc", 7, 7},
        {br, "", 3, 3},
        {br, "12,75", 0, 12.75},
        {QLocale::c(), "123456", 0, 123456},
        {QLocale::c(), "1.5", 0, 1.5},
        {QLocale::c(), "1,234", 9, 9},
        {QLocale::c(), "x1", -1, -1},
    };
    for (const Caso& c : casos) {
        const erp::test::LocaleQtDoTeste local(c.local);
        EXPECT_DOUBLE_EQ(TextoParaReal(QString::fromLatin1(c.texto), c.padrao), c.esperado)
            << c.texto << " " << c.local.name().toStdString();
    }
}

// Replacement folders are made under the system temporary folder: keep them in base_.
class PastaTemporariaTeste : public ::testing::Test {
protected:
    void SetUp() override {
        tmpdirAntes_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(base_.path()));
    }
    void TearDown() override {
        erp::modulo::clearSettingOverrides();
        qputenv("TMPDIR", tmpdirAntes_);
    }
    QTemporaryDir base_;
    QByteArray tmpdirAntes_;
};

TEST_F(PastaTemporariaTeste, CriadaPrivadaComBarraFinal) {
    const QString alvo = base_.path() + QStringLiteral("/a/b/TOLVERIK");
    erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"), alvo);
    const QString pasta = PastaTemporaria();
    EXPECT_EQ(pasta, alvo + u'/');
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(alvo).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Existing and ours but opened up: closed again.
    ::chmod(QFile::encodeName(alvo).constData(), 0777);
    EXPECT_EQ(PastaTemporaria(), alvo + u'/');
    ::lstat(QFile::encodeName(alvo).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PastaTemporariaTeste, PadraoPorUsuario) {
    const QString pasta = PastaTemporaria();
    EXPECT_EQ(pasta, QDir::cleanPath(base_.path()) + QStringLiteral("/TOLVERIK-%1/").arg(::geteuid()));
    EXPECT_TRUE(QFileInfo(pasta).isDir());
}

TEST_F(PastaTemporariaTeste, RecusaLinkSimbolicoEPastaDeOutroDono) {
    const QString armadilha = base_.path() + QStringLiteral("/alheia");
    QDir().mkpath(armadilha);
    const QString link = base_.path() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(QFile::encodeName(armadilha).constData(), QFile::encodeName(link).constData()), 0);

    erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"), link);
    const QString viaLink = PastaTemporaria();
    EXPECT_NE(QDir::cleanPath(viaLink), link);
    EXPECT_NE(QFileInfo(viaLink).canonicalFilePath(), QFileInfo(armadilha).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(viaLink).isDir());
    EXPECT_EQ(QFileInfo(viaLink).ownerId(), ::geteuid());
    EXPECT_EQ(PastaTemporaria(), viaLink) << "the replacement stays for the process";

    const QString alheia = base_.path() + QStringLiteral("/outro");
    QDir().mkpath(alheia);
    const uid_t outro = ::geteuid() == 0 ? 65534 : ::geteuid();
    if (outro == ::geteuid()) GTEST_SKIP() << "needs root to give a folder to another user";
    ASSERT_EQ(::chown(QFile::encodeName(alheia).constData(), outro, outro), 0);
    erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"), alheia);
    const QString trocada = PastaTemporaria();
    EXPECT_NE(QDir::cleanPath(trocada), alheia);
    EXPECT_EQ(QFileInfo(trocada).ownerId(), ::geteuid());
}

// No private folder to be had: a failure, never a folder that was not checked.
TEST_F(PastaTemporariaTeste, FalhaQuandoNaoConsegueCriarAPastaPrivada) {
    QFile arquivo(base_.path() + QStringLiteral("/arquivo"));
    ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly));
    arquivo.close();
    const QString link = base_.path() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(QFile::encodeName(base_.path()).constData(), QFile::encodeName(link).constData()), 0);
    struct Caso {
        const char* nome;
        QString pasta;   // the setting
        QString tmpdir;  // the system temporary folder, where a replacement would be made
    };
    const Caso casos[] = {
        {"the folder's parent is a file", arquivo.fileName() + QStringLiteral("/TOLVERIK"), base_.path()},
        {"the system temporary folder is a file", QString(), arquivo.fileName()},
        {"refused link, no replacement can be made", link, arquivo.fileName()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"), c.pasta);
        qputenv("TMPDIR", QFile::encodeName(c.tmpdir));
        EXPECT_THROW(PastaTemporaria(), erp::modulo::HelperError);
    }
}

TEST_F(PastaTemporariaTeste, ArquivoPrivadoNovoSemSeguirLink) {
    const QString alvo = base_.path() + QStringLiteral("/alvo");
    {
        QFile f(alvo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alheio");
    }
    const QString novo = base_.path() + QStringLiteral("/novo.doc");
    erp::modulo::GravaArquivoPrivado(novo, "linha 1\nlinha 2\n");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(novo).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile lido(novo);
    ASSERT_TRUE(lido.open(QIODevice::ReadOnly));
    EXPECT_EQ(lido.readAll(), QByteArray("linha 1\nlinha 2\n"));

    // A planted link and an existing file are refused, their targets left as they were.
    const QString link = base_.path() + QStringLiteral("/plantado.doc");
    ASSERT_EQ(::symlink(QFile::encodeName(alvo).constData(), QFile::encodeName(link).constData()), 0);
    for (const QString& caminho : {link, alvo}) {
        try {
            erp::modulo::GravaArquivoPrivado(caminho, "por cima");
            ADD_FAILURE() << "written through " << caminho.toStdString();
        } catch (const erp::modulo::HelperError& e) {
            EXPECT_EQ(e.ErroSistema(), EEXIST) << e.message().toStdString();
        }
    }
    QFile f(alvo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("alheio"));
}

}  // namespace
