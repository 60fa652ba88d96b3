// The production cycle end to end: the station window with the module's reading thread,
// the pre-label reader and the scale on pseudo-terminals, the suite's real database and
// the virtual label printer.
#include "fixturejanela.h"
#include "module/dialogs.h"
#include "module/helpers.h"
#include "station/engine/etiquetaerro.h"
#include "module/settings.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"
#include "pseudoterminal.h"
#include "station/interface/eventos.h"
#include "station/engine/threadleitura.h"
#include "station/ui/producaoautomatizada.h"
#include "testdb.h"
#include "zebrasim.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include "espera.h"
#include "estacaoteste.h"
#include "labels/geraetiqueta.h"
#include "station/engine/registrocaixa.h"
#include "impressaoqt.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

using namespace erp::station;
using erp::labels::TGeraEtiquetaTesteira;
using erp::test::PreEtiqueta;
using erp::test::QuadroBalanca;
using erp::test::TestDb;
using erp::test::Valor;

namespace {

// The demo plant's serial line and station; its reader on COM4, its scale on COM3.
constexpr double kLinhaSerial = 4;
// Hands the thread the given readings one per cycle, then waits for the end.
class TFonteRoteiro final : public TFonteLeitura {
public:
    explicit TFonteRoteiro(QStringList l) : leituras(std::move(l)) {}
    QString GetValue(QString&) override {
        const int i = chamadas.fetch_add(1);
        if (i < leituras.size()) return leituras[i];
        while (!parar.load()) QThread::msleep(2);
        return {};
    }
    void Desconecta() override { parar = true; }
    const QStringList leituras;
    std::atomic<int> chamadas{0};
    std::atomic<bool> parar{false};
};

class Ciclo : public erp::test::FixtureJanela {
protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(IniciaSuiteJanela("SIMULADOR"));
        TestDb::instance().adminExec(QStringLiteral(R"SQL(
update varda_pcp.linha_producao set timeout_pesagem = 600, imprime_etiqueta_erro = 1, id_layout_pre_etq_erro = null
 where id_linha_producao = 4;
)SQL"));
    }
    static void TearDownTestSuite() { EncerraSuiteJanela(); }

    void SetUp() override {
        // The monitor log goes to the user's temporary folder.
        ASSERT_NO_FATAL_FAILURE(IniciaTesteJanela(true));
        // The virtual printer lives on this thread, which the window's shutdown may hold while
        // label jobs still run: the printer's status query is left to the printer drills.
        erp::modulo::setSettingOverride(QStringLiteral("devices/espera_status_impressora_ms"), 0);
        Liga(3, balanca_);
        Liga(4, leitor_);
        // Events already there (the demo plant's, earlier tests') are not this test's.
        MarcaEventosAnteriores();
    }

    void TearDown() override {
        FechaJanela();
        RestauraPasta();
    }

    // Opens the window on the serial line and presses "Iniciar"; waits until the thread
    // waits for a box.
    void Inicia() {
        ASSERT_NO_FATAL_FAILURE(AbreEInicia(kLinhaSerial));
        ASSERT_TRUE(w_->Ciclo()->ThreadAtual());
        ASSERT_TRUE(AguardandoCaixa());
    }

    // One box at the scale: the reader reads the pre-label, the scale sends frames until
    // the cycle has recorded an event for it.
    void Caixa(const QByteArray& leitura, int gramas, int eventosAntes = -1) {
        const int antes = eventosAntes >= 0 ? eventosAntes : Eventos().size();
        leitor_.write("\x02" + leitura + "\r\n");
        QElapsedTimer t;
        t.start();
        qint64 ultimo = -1000;
        const bool ok = erp::test::esperar([&] {
            if (gramas > 0 && t.elapsed() - ultimo >= 50) {
                balanca_.write(QuadroBalanca(gramas));
                ultimo = t.elapsed();
            }
            return Eventos().size() > antes;
        });
        ASSERT_TRUE(ok) << "no event for " << leitura.constData() << "\n" << Monitor().toStdString();
    }

    struct Evento {
        double id = 0;
        QString preEtiqueta, loteEntrada, linha, stringPlc, mensagem;
    };
    // The events this test wrote, oldest first.
    QList<Evento> Eventos() const {
        PGconn* c = TestDb::instance().connectAdmin();
        const QByteArray sql =
            QStringLiteral(
                "select id_producao_automatica, coalesce(id_pre_etiqueta::text, '-'), coalesce(id_lote_entrada::text, "
                "'-'), coalesce(id_linha_producao::text, '-'), coalesce(string_plc, ''), coalesce(mensagem_erro, '') "
                "from varda_pcp.producao_automatica where id_producao_automatica not in (select id from "
                "public.eventos_anteriores) order by 1")
                .toUtf8();
        PGresult* r = PQexec(c, sql.constData());
        QList<Evento> l;
        for (int i = 0; i < PQntuples(r); ++i)
            l << Evento{QString::fromUtf8(PQgetvalue(r, i, 0)).toDouble(),
                        QString::fromUtf8(PQgetvalue(r, i, 1)),
                        QString::fromUtf8(PQgetvalue(r, i, 2)),
                        QString::fromUtf8(PQgetvalue(r, i, 3)),
                        QString::fromUtf8(PQgetvalue(r, i, 4)),
                        QString::fromUtf8(PQgetvalue(r, i, 5))};
        PQclear(r);
        PQfinish(c);
        return l;
    }
    QString Monitor() const {
        QString texto;
        for (auto* m : w_->findChildren<QPlainTextEdit*>()) texto += m->toPlainText();
        return texto;
    }

    // A reading thread of the test's own on the open window, whose source hands over
    // `leituras`, one per cycle.
    void IniciaRoteiro(const QStringList& leituras) {
        auto* t = new TThreadLeitura(*w_, nullptr, [this, leituras](TThreadLeitura&, bool&) {
            auto f = std::make_unique<TFonteRoteiro>(leituras);
            fonte_ = f.get();
            return std::unique_ptr<TFonteLeitura>(std::move(f));
        });
        roteiro_ = t;
        t->Inicia();
    }
    // The cycles that source has begun (a call past its readings included).
    int Chamadas() const { return fonte_ ? fonte_->chamadas.load() : 0; }
    // That thread asked to end and its source stopped; false when it did not end.
    bool EncerraRoteiro() {
        if (roteiro_) roteiro_->PedeTermino();
        if (fonte_) fonte_->parar = true;
        return erp::test::esperar([&] { return !roteiro_; });
    }

    PseudoTerminal leitor_, balanca_;
    TFonteRoteiro* fonte_ = nullptr;
    QPointer<TThreadLeitura> roteiro_;
};

TEST_F(Ciclo, CaixaBoaGravaCaixaEventoEEtiqueta) {
    Inicia();
    Caixa(PreEtiqueta(1000031), 12345);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].mensagem, QStringLiteral("Gerado Lote Entrada")) << ev[0].mensagem.toStdString();
    EXPECT_EQ(ev[0].preEtiqueta, QStringLiteral("1000031"));
    EXPECT_EQ(ev[0].linha, QStringLiteral("4"));
    EXPECT_TRUE(ev[0].stringPlc.startsWith(QString::fromLatin1(PreEtiqueta(1000031)))) << ev[0].stringPlc.toStdString();
    ASSERT_NE(ev[0].loteEntrada, QStringLiteral("-"));

    // The box row with its values.
    const QString caixa = QStringLiteral("varda_pcp.lote_entrada where id_lote_entrada = ") + ev[0].loteEntrada;
    EXPECT_EQ(Valor(QStringLiteral("select sequencial_produto || '|' || quantidade || '|' || id_linha_producao || "
                                   "'|' || nome_terminal || '|' || especie_movimento from ") +
                    caixa),
              QStringLiteral("1|10|4|SIMULADOR|EPR"));
    const double peso = Valor(QStringLiteral("select peso from ") + caixa).toDouble();
    const double tara = Valor(QStringLiteral("select tara_total from ") + caixa).toDouble();
    EXPECT_NEAR(peso + tara, 12.345, 1e-6);
    const QString numero = Valor(QStringLiteral("select numero_caixa from ") + caixa);
    EXPECT_FALSE(numero.isEmpty());
    // Weights are stored as the scale's three decimals, without a float remainder.
    EXPECT_EQ(Valor(QStringLiteral("select peso = round(peso, 3) and tara_total = round(tara_total, 3) from ") + caixa),
              QStringLiteral("t"))
        << Valor(QStringLiteral("select peso || ' ' || tara_total from ") + caixa).toStdString();

    // The label reaches the printer with the box number and the weight.
    ASSERT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 1; }));
    const QByteArray zpl = impressora_->etiquetas().first().zpl;
    EXPECT_TRUE(zpl.contains(numero.toLatin1())) << zpl.constData();
    const QByteArray pesoTexto = QByteArray::number(peso, 'f', 3).replace('.', ',');
    EXPECT_TRUE(zpl.contains(pesoTexto) || zpl.contains(QByteArray::number(peso, 'f', 3)))
        << pesoTexto.constData() << "\n"
        << zpl.constData();
    EXPECT_TRUE(dialogos_.isEmpty()) << Dialogos();
}

TEST_F(Ciclo, MesmaPreEtiquetaDuasVezesDaUmaCaixa) {
    Inicia();
    Caixa(PreEtiqueta(1000032), 12000);
    Caixa(PreEtiqueta(1000032), 12000);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 2);
    EXPECT_EQ(ev[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(ev[1].mensagem, MensagemErro(5));
    EXPECT_EQ(ev[1].loteEntrada, QStringLiteral("-"));
    EXPECT_EQ(
        Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada le join varda_pcp.producao_automatica pa "
                             "on pa.id_lote_entrada = le.id_lote_entrada where pa.id_pre_etiqueta = 1000032")),
        QStringLiteral("1"));
}

TEST_F(Ciclo, RecusasGravamOEventoENenhumaCaixa) {
    Inicia();
    struct Caso {
        QByteArray leitura;
        int gramas;
        QString mensagem;
        QString preEtiqueta;
    };
    // The box without scale frames goes first: no frame of an earlier box is on the line.
    // The weighing fails before the intake, so the event has no pre-label.
    const QList<Caso> casos = {
        {PreEtiqueta(1000034), 0, MensagemErro(2), QStringLiteral("-")},
        {PreEtiqueta(0), 12000, MensagemErro(1), QStringLiteral("-")},
        {PreEtiqueta(1000033, "000000000"), 12000, MensagemErro(1), QStringLiteral("1000033")},
        {PreEtiqueta(9999999), 12000, MensagemErro(4), QStringLiteral("-")},
        {PreEtiqueta(1000035), 2000, MensagemErro(8), QStringLiteral("1000035")},
        {PreEtiqueta(1000036), 45000, MensagemErro(9), QStringLiteral("1000036")},
        {PreEtiqueta(1000037, "000000100", "30"), 12000, MensagemErro(12), QStringLiteral("1000037")},
        {PreEtiqueta(1000038, "000000999"), 12000, MensagemErro(6), QStringLiteral("1000038")},
    };
    const QString caixasAntes = Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada"));
    for (const Caso& c : casos) {
        const int antes = Eventos().size();
        Caixa(c.leitura, c.gramas, antes);
        const Evento e = Eventos().last();
        EXPECT_EQ(e.mensagem.left(10), c.mensagem.left(10))
            << c.leitura.constData() << ": " << e.mensagem.toStdString();
        EXPECT_EQ(e.preEtiqueta, c.preEtiqueta) << c.leitura.constData();
        EXPECT_EQ(e.loteEntrada, QStringLiteral("-")) << c.leitura.constData();
    }
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.lote_entrada")), caixasAntes);
    // The line prints error labels but has no error layout: a monitor line per refused box,
    // and the operator is told once in the cycle, without holding the boxes.
    EXPECT_TRUE(erp::test::esperar([] { return !dialogos_.isEmpty(); }, 5000));
    EXPECT_EQ(dialogos_, QStringList{kAvisoLinhaSemLayoutErro}) << Dialogos();
    EXPECT_TRUE(w_->EmExecucao());

    // A new start of the cycle ("Parar", then "Iniciar") tells it again, once.
    QPointer<TThreadLeituraBase> anterior = w_->Ciclo()->ThreadAtual();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] { return !anterior; }, 10000));
    dialogos_.clear();
    w_->btnInicioClick();
    ASSERT_TRUE(w_->EmExecucao());
    ASSERT_TRUE(AguardandoCaixa());
    Caixa(PreEtiqueta(1000038, "000000999"), 12000);
    Caixa(PreEtiqueta(1000036), 45000);
    EXPECT_TRUE(erp::test::esperar([] { return !dialogos_.isEmpty(); }, 5000));
    EXPECT_EQ(dialogos_, QStringList{kAvisoLinhaSemLayoutErro}) << Dialogos();
}

// A weighing that fails after the reading looked its pre-label up belongs to that
// pre-label's line: the event carries the line even for the thread's first box (no earlier
// box gave the thread a line), and the line's error-label switch as it is now decides.
TEST_F(Ciclo, SemPesoGravaALinhaDaPreEtiqueta) {
    Inicia();
    // The thread took the switch (1) from the window's line; the line no longer asks for it.
    const erp::test::LinhaAjustada ajuste(kLinhaSerial, QStringLiteral("imprime_etiqueta_erro"), QStringLiteral("0"),
                                          QStringLiteral("1"));
    Caixa(PreEtiqueta(1000040), 0);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].mensagem, MensagemErro(2));
    EXPECT_EQ(ev[0].linha, QStringLiteral("4"));
    EXPECT_EQ(ev[0].preEtiqueta, QStringLiteral("-"));
    EXPECT_TRUE(ev[0].stringPlc.startsWith(QString::fromLatin1(PreEtiqueta(1000040)))) << ev[0].stringPlc.toStdString();
    // The next cycle has begun: whatever the error path wrote to the monitor is there.
    ASSERT_TRUE(erp::test::esperar([&] { return Monitor().count(QStringLiteral("Inicio GetValue")) >= 2; }))
        << Monitor().toStdString();
    EXPECT_FALSE(Monitor().contains(QStringLiteral("Etiqueta de erro não impressa"))) << Monitor().toStdString();
    EXPECT_TRUE(w_->EmExecucao());
}

// A PLC line on a station without the PLC client library: the start fails with one
// ERROR_9994 event and the window stays stopped, even with automatic restart on (a restart
// would only fail the same way, event after event).
TEST_F(Ciclo, LinhaPlcSemBibliotecaParaSemReiniciar) {
    const QString antes =
        Valor(QStringLiteral("select fornecedor_esteira_automat from varda_pcp.linha_producao "
                             "where id_linha_producao = 4"));
    ASSERT_EQ(antes, QStringLiteral("Serial"));
    const erp::test::LinhaAjustada ajuste(kLinhaSerial, QStringLiteral("fornecedor_esteira_automat"),
                                          QStringLiteral("'Asuan'"), QStringLiteral("'Serial'"));
    AbreJanela();
    w_->cbReiniciaThread->setChecked(true);
    ASSERT_TRUE(w_->SelecionaLinha(kLinhaSerial));
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] { return !w_->EmExecucao() && !w_->Ciclo()->ThreadAtual(); }));
    // Time for a restart that should not happen.
    erp::test::esperar([] { return false; }, 500);
    EXPECT_FALSE(w_->EmExecucao());
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].mensagem, MensagemErro(9994));
    EXPECT_EQ(ev[0].linha, QStringLiteral("4"));
}

TEST_F(Ciclo, LeituraCurtaEDepoisUmaCaixaBoa) {
    Inicia();
    // 24 characters: the reader's text of the wrong length.
    Caixa(PreEtiqueta(1000039).left(24), 12000);
    QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1);
    EXPECT_TRUE(ev[0].mensagem.startsWith(MensagemErro(19))) << ev[0].mensagem.toStdString();
    EXPECT_TRUE(ev[0].mensagem.contains(QString::fromLatin1(PreEtiqueta(1000039).left(24))));
    // A reading longer than the event columns: cut to their width, the thread goes on.
    Caixa(QByteArray(4100, '7'), 12000);
    ev = Eventos();
    ASSERT_EQ(ev.size(), 2);
    EXPECT_TRUE(ev[1].mensagem.startsWith(MensagemErro(19))) << ev[1].mensagem.toStdString();
    EXPECT_LE(ev[1].mensagem.size(), kLarguraMensagemErro);
    EXPECT_LE(ev[1].stringPlc.size(), kLarguraStringPlc);
    // Garbage, then a good box: the thread goes on.
    Caixa("ABCDEFGHIJKLMNOPQRSTUVWXY", 12000);
    Caixa(PreEtiqueta(1000039), 12000);
    ev = Eventos();
    ASSERT_EQ(ev.size(), 4);
    EXPECT_EQ(ev[3].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_TRUE(w_->EmExecucao());
}

TEST_F(Ciclo, PararEnquantoEsperaTerminaLogoEGravaOLog) {
    Inicia();
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    auto* leitura = qobject_cast<TThreadLeitura*>(t.data());
    ASSERT_NE(leitura, nullptr);
    QElapsedTimer relogio;
    relogio.start();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] { return !t; }, 5000));
    EXPECT_FALSE(w_->EmExecucao());
    EXPECT_EQ(w_->edtprogresso->text(), QStringLiteral("Parado"));
    // The monitor log file in the module's private temporary folder, its owner's only.
    QStringList logs;
    const QString pasta = erp::modulo::PastaTemporaria();
    ASSERT_TRUE(erp::test::esperar(
        [&] {
            logs = QDir(pasta).entryList({QStringLiteral("logEsteira*.doc")}, QDir::Files);
            return !logs.isEmpty();
        },
        5000));
    ASSERT_EQ(logs.size(), 1) << logs.join(u' ').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^logEsteira\\d{8}_\\d{6}\\.doc$")).match(logs[0]).hasMatch());
    QFile f(pasta + logs[0]);
    EXPECT_EQ(
        QFileInfo(f).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
        QFile::Permissions());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray texto = f.readAll();
    EXPECT_TRUE(texto.contains("Inicio do Execute")) << texto.constData();
    EXPECT_TRUE(Eventos().isEmpty());
}

// The settings file holds the role password and others may read it: said in the monitor
// when the cycle starts.
TEST_F(Ciclo, AvisaNoMonitorQuandoAConfiguracaoComSenhaEstaAberta) {
    const QString arquivo = dir_.filePath(QStringLiteral("settings.ini"));
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[database]\nrole_password=segredo\n");
    f.close();
    ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    erp::modulo::setSettingsPath(arquivo);
    struct Volta {
        ~Volta() { erp::modulo::setSettingsPath(QString()); }
    } volta;
    Inicia();
    EXPECT_TRUE(erp::test::esperar([&] { return w_->mmMonitorar->toPlainText().contains(arquivo); }, 5000))
        << w_->mmMonitorar->toPlainText().toStdString();
    EXPECT_FALSE(w_->mmMonitorar->toPlainText().contains(QStringLiteral("segredo")));
}

// The periodic restart replaces the reading thread between boxes: the box being weighed is
// finished by the old thread, a pre-label arriving meanwhile stays for the new one (the
// ports are neither closed nor opened again), and each thread's log holds its own lines.
TEST_F(Ciclo, ReinicioPeriodicoTerminaACaixaEPassaAsPortasAdiante) {
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) select 7300000 + g, 'S' || g, 4, 'N', localtimestamp(0) "
                       "from generate_series(1, 2) g"));
    // A weighing window long enough for the scale to settle well after the restart.
    const erp::test::LinhaAjustada ajuste(kLinhaSerial, QStringLiteral("timeout_pesagem"), QStringLiteral("1500"),
                                          QStringLiteral("600"));
    Inicia();
    QPointer<TThreadLeituraBase> primeira = w_->Ciclo()->ThreadAtual();
    const QByteArray caixa2 = "\x02" + PreEtiqueta(7300002) + "\r\n";
    // Box 1 on the scale: its weighing window has begun and the scale has not settled yet.
    leitor_.write("\x02" + PreEtiqueta(7300001) + "\r\n");
    ASSERT_TRUE(erp::test::esperar([&] { return w_->edtprogresso->text() == QStringLiteral("Lendo Peso..."); }));
    // Box 2's pre-label is half way through the reader's port when the restart comes.
    leitor_.write(caixa2.left(12));
    w_->Ciclo()->tmReiniciaThreadTimer();
    ASSERT_TRUE(w_->EmExecucao());
    EXPECT_NE(w_->Ciclo()->ThreadAtual().data(), primeira.data());
    leitor_.write(caixa2.mid(12));
    {
        BalancaContinua balanca(balanca_, QuadroBalanca(12345));
        ASSERT_TRUE(erp::test::esperar([&] { return Eventos().size() >= 2; })) << Monitor().toStdString();
        ASSERT_TRUE(erp::test::esperar([&] { return !primeira; }));
    }
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 2) << Monitor().toStdString();
    EXPECT_EQ(ev[0].preEtiqueta, QStringLiteral("7300001"));
    EXPECT_EQ(ev[1].preEtiqueta, QStringLiteral("7300002"));
    for (const Evento& e : ev)
        EXPECT_EQ(e.mensagem, QStringLiteral("Gerado Lote Entrada")) << e.preEtiqueta.toStdString();

    // Stopped in another second than the first thread's end: two log files.
    erp::test::esperar([] { return false; }, 1100);
    QPointer<TThreadLeituraBase> segunda = w_->Ciclo()->ThreadAtual();
    w_->btnInicioClick();
    ASSERT_TRUE(erp::test::esperar([&] { return !segunda; }));
    QFileInfoList logs;
    ASSERT_TRUE(erp::test::esperar(
        [&] {
            logs = QDir(erp::modulo::PastaTemporaria())
                       .entryInfoList({QStringLiteral("logEsteira*.doc")}, QDir::Files, QDir::Time | QDir::Reversed);
            return logs.size() >= 2;
        },
        5000));
    ASSERT_EQ(logs.size(), 2);
    const auto texto = [](const QFileInfo& i) {
        QFile f(i.filePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    const QString log1 = texto(logs[0]), log2 = texto(logs[1]);
    EXPECT_EQ(log1.count(QStringLiteral("Inicio do Execute")), 1) << log1.toStdString();
    EXPECT_EQ(log2.count(QStringLiteral("Inicio do Execute")), 1) << log2.toStdString();
    EXPECT_TRUE(log1.contains(QString::fromLatin1(PreEtiqueta(7300001)))) << log1.toStdString();
    EXPECT_FALSE(log1.contains(QString::fromLatin1(PreEtiqueta(7300002)))) << log1.toStdString();
    EXPECT_TRUE(log2.contains(QString::fromLatin1(PreEtiqueta(7300002)))) << log2.toStdString();
    EXPECT_FALSE(log2.contains(QString::fromLatin1(PreEtiqueta(7300001)))) << log2.toStdString();
}

// The operator's stop, or the window closing, while the replaced thread still finishes its
// box reaches that thread too: its weighing ends as a stop's does (nothing recorded for a
// box that has no weight yet), and it never reaches a window that is gone.
TEST_F(Ciclo, ParadaDuranteASubstituicaoChegaAThreadQueTerminaACaixa) {
    TestDb::instance().adminExec(QStringLiteral(
        "insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
        "data_criacao) values (7305001, 'RA7305001', 4, 'N', localtimestamp(0)) on conflict do nothing"));
    // A weighing window far longer than the wait for the threads' end below.
    const erp::test::LinhaAjustada ajuste(kLinhaSerial, QStringLiteral("timeout_pesagem"), QStringLiteral("8000"),
                                          QStringLiteral("600"));
    for (const bool fechaJanela : {false, true}) {
        SCOPED_TRACE(fechaJanela ? "window closed" : "operator stop");
        TestDb::instance().adminExec(QStringLiteral(
            "delete from varda_pcp.producao_automatica where id_pre_etiqueta = 7305001; drop table if exists "
            "public.eventos_anteriores; create table public.eventos_anteriores as select id_producao_automatica as "
            "id from varda_pcp.producao_automatica"));
        Inicia();
        QPointer<TThreadLeituraBase> primeira = w_->Ciclo()->ThreadAtual();
        leitor_.write("\x02" + PreEtiqueta(7305001) + "\r\n");
        ASSERT_TRUE(erp::test::esperar([&] { return w_->edtprogresso->text() == QStringLiteral("Lendo Peso..."); }));
        w_->Ciclo()->tmReiniciaThreadTimer();
        QPointer<TThreadLeituraBase> segunda = w_->Ciclo()->ThreadAtual();
        ASSERT_NE(segunda.data(), primeira.data());
        if (fechaJanela) {
            w_->close();
            delete w_;
            w_ = nullptr;
        } else {
            w_->btnInicioClick();
        }
        EXPECT_TRUE(erp::test::esperar([&] { return !primeira && !segunda; }, 4000));
        EXPECT_TRUE(Eventos().isEmpty()) << (Eventos().isEmpty() ? QString() : Eventos()[0].mensagem).toStdString();
        if (w_) {
            EXPECT_FALSE(w_->EmExecucao());
            EXPECT_EQ(w_->edtprogresso->text(), QStringLiteral("Parado"));
        }
        FechaJanela();
    }
}

// A scale that sends once, when the box is stable, before the barcode is read: the restart
// between that frame and the pre-label does not throw the frame away (the cycle the new
// thread goes on with began before it).
TEST_F(Ciclo, ReinicioEntreOPesoEAPreEtiquetaGuardaOPeso) {
    TestDb::instance().adminExec(QStringLiteral(
        "insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
        "data_criacao) values (7306001, 'RA7306001', 4, 'N', localtimestamp(0)) on conflict do nothing"));
    Inicia();
    QPointer<TThreadLeituraBase> primeira = w_->Ciclo()->ThreadAtual();
    balanca_.write(QuadroBalanca(12345));
    erp::test::esperar([] { return false; }, 150);
    w_->Ciclo()->tmReiniciaThreadTimer();
    ASSERT_TRUE(erp::test::esperar([&] { return !primeira; }));
    leitor_.write("\x02" + PreEtiqueta(7306001) + "\r\n");
    ASSERT_TRUE(erp::test::esperar([&] { return !Eventos().isEmpty(); })) << Monitor().toStdString();
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(Valor(QStringLiteral("select peso + tara_total from varda_pcp.lote_entrada where id_lote_entrada = ") +
                    ev[0].loteEntrada),
              QStringLiteral("12.345"));
}

// With the restart every few hundred milliseconds, boxes read back to back are each
// registered once: none is lost to a replacement, none is taken twice.
TEST_F(Ciclo, ReinicioFrequenteRegistraCadaCaixaUmaVez) {
    constexpr int n = 6;
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) select 7310000 + g, 'T' || g, 4, 'N', localtimestamp(0) "
                       "from generate_series(1, %1) g")
            .arg(n));
    Inicia();
    w_->Ciclo()->DefineIntervaloReinicio(250);
    BalancaContinua balanca(balanca_, QuadroBalanca(12345));
    QSet<TThreadLeituraBase*> threads{w_->Ciclo()->ThreadAtual().data()};
    for (int i = 1; i <= n; ++i) {
        leitor_.write("\x02" + PreEtiqueta(7310000 + i) + "\r\n");
        ASSERT_TRUE(erp::test::esperar([&] {
            threads.insert(w_->Ciclo()->ThreadAtual().data());
            return Eventos().size() >= i;
        })) << i
            << "\n"
            << Monitor().toStdString();
    }
    w_->Ciclo()->DefineIntervaloReinicio(1500000);
    erp::test::esperar([] { return false; }, 300);
    EXPECT_GE(threads.size(), 3);
    const QString porCaixa = Valor(QStringLiteral(
        "select string_agg(n::text, ',' order by id_pre_etiqueta) from (select id_pre_etiqueta, count(*) filter "
        "(where mensagem_erro = 'Gerado Lote Entrada') as n from varda_pcp.producao_automatica where "
        "id_pre_etiqueta between 7310001 and 7310006 group by id_pre_etiqueta) x"));
    EXPECT_EQ(porCaixa, QStringLiteral("1,1,1,1,1,1"));
    EXPECT_EQ(Eventos().size(), n);
    EXPECT_TRUE(w_->EmExecucao());
}

// A box whose label could not be dispatched keeps its row and its success event, and has
// two ERROR_9992 rows: the dispatch step's and the error path's, each with its own id and
// the box.
TEST_F(Ciclo, EtiquetaRecusadaPeloLimiteDeJobsGravaAsLinhasDaFalha) {
    // A printer that does not take labels: every job waits for the printing lock.
    const int n = kMaxJobsEtiquetaPendentes + 3;
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) select 7100000 + g, 'J' || g, 4, 'N', localtimestamp(0) "
                       "from generate_series(1, %1) g")
            .arg(n));
    QStringList leituras;
    for (int i = 1; i <= n; ++i) leituras << QString::fromLatin1(PreEtiqueta(7100000 + i) + "12345g");
    std::unique_lock trava(erp::labels::TravaImpressaoEtiqueta.secao);
    ASSERT_TRUE(AbreNaLinha(kLinhaSerial));
    IniciaRoteiro(leituras);
    const bool ciclou = erp::test::esperar([&] { return Chamadas() > n; }, 30000);
    trava.unlock();
    ASSERT_TRUE(EncerraRoteiro());
    ASSERT_TRUE(ciclou);
    EXPECT_TRUE(erp::test::esperar([] { return TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 30000));

    // Every box registered once; a box whose label was refused has its two print failure rows.
    const QString porCaixa =
        QStringLiteral(
            "select string_agg(sucesso || '/' || falha, ',' order by id_pre_etiqueta) from (select id_pre_etiqueta, "
            "count(*) filter (where mensagem_erro = 'Gerado Lote Entrada') as sucesso, count(*) filter (where "
            "mensagem_erro = '%1') as falha from varda_pcp.producao_automatica where id_pre_etiqueta > 7100000 and "
            "id_pre_etiqueta <= 7100000 + %2 group by id_pre_etiqueta) x")
            .arg(MensagemErro(9992))
            .arg(n);
    const QStringList caixas = Valor(porCaixa).split(u',');
    ASSERT_EQ(caixas.size(), n) << caixas.join(u',').toStdString();
    int recusadas = 0;
    for (const QString& c : caixas) {
        EXPECT_TRUE(c == QStringLiteral("1/0") || c == QStringLiteral("1/2")) << c.toStdString();
        recusadas += c == QStringLiteral("1/2");
    }
    EXPECT_GE(recusadas, 3);
    // Both failure rows carry their box, the registered one.
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.producao_automatica where mensagem_erro = '%1' "
                                   "and id_pre_etiqueta > 7100000 and id_lote_entrada is null")
                        .arg(MensagemErro(9992))),
              QStringLiteral("0"));
    EXPECT_EQ(Valor(QStringLiteral("select count(*) from varda_pcp.producao_automatica f where f.mensagem_erro = '%1' "
                                   "and f.id_pre_etiqueta > 7100000 and not exists (select 1 from "
                                   "varda_pcp.producao_automatica s where s.id_lote_entrada = f.id_lote_entrada and "
                                   "s.mensagem_erro = 'Gerado Lote Entrada')")
                        .arg(MensagemErro(9992))),
              QStringLiteral("0"));
}

// A box whose pre-label another session holds, and the station is stopped while it waits:
// the box was never registered, so it is refused as a general error saying so, not as a
// box already used (which the operator would put aside as a duplicate).
TEST_F(Ciclo, PreEtiquetaPresaNaoDaCaixaJaUtilizada) {
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) values (7320001, 'U1', 4, 'N', localtimestamp(0))"));
    // Another station's session holds the pre-label.
    PGconn* outra = TestDb::instance().connectApp();
    const auto exec = [outra](const QByteArray& sql) { PQclear(PQexec(outra, sql.constData())); };
    exec("select varda_pcp.trava_pre_etiqueta(7320001)");

    ASSERT_TRUE(AbreNaLinha(kLinhaSerial));
    IniciaRoteiro({QString::fromLatin1(PreEtiqueta(7320001) + "12345g")});
    // The box waits for its pre-label; then the station is stopped.
    erp::test::esperar([] { return false; }, 1500);
    EXPECT_TRUE(Eventos().isEmpty());
    roteiro_->PedeTermino();
    const bool terminou = erp::test::esperar([&] { return !roteiro_; });
    exec("select varda_pcp.libera_pre_etiqueta(7320001)");
    PQfinish(outra);
    ASSERT_TRUE(terminou);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1);
    EXPECT_TRUE(ev[0].mensagem.startsWith(QStringLiteral("ERROR_9999: Erro geral: "))) << ev[0].mensagem.toStdString();
    EXPECT_TRUE(ev[0].mensagem.contains(QStringLiteral("não registrada"))) << ev[0].mensagem.toStdString();
    EXPECT_EQ(ev[0].loteEntrada, QStringLiteral("-"));
    EXPECT_EQ(ClassificaMensagem(ev[0].mensagem), TClasseEvento::ErroGeral);
}

// A reading with NUL bytes (a PLC string padded with them, line noise) is stored whole in
// the event: each NUL as a visible mark, the other control characters as they came.
TEST_F(Ciclo, LeituraComNulGravaALeituraInteira) {
    ASSERT_TRUE(AbreNaLinha(kLinhaSerial));
    // A pre-label that does not exist, a NUL and a control character in its weight part.
    const QString leitura = QString::fromLatin1(PreEtiqueta(9999998)) + QStringLiteral("12") + QChar(0) +
                            QStringLiteral("3") + QChar(0x02) + QStringLiteral("45g");
    IniciaRoteiro({leitura, leitura.left(20) + QChar(0)});
    const bool eventos = erp::test::esperar([&] { return Eventos().size() >= 2; });
    ASSERT_TRUE(EncerraRoteiro());
    ASSERT_TRUE(eventos);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 2);
    QString esperada = leitura;
    esperada.replace(QChar(0), erp::db::kMarcaNul);
    EXPECT_EQ(ev[0].stringPlc, esperada);
    EXPECT_EQ(ev[0].mensagem, MensagemErro(4));
    EXPECT_EQ(ev[1].stringPlc, leitura.left(20) + erp::db::kMarcaNul);
}

// The demo plant's other branches, box after box through the reading thread: the line
// whose lots follow the order (the company default order held back by the started order,
// a box past the order's weight), the lines of the other process types with the origins
// they give, the standard-weight product inside and outside its tolerance, and the carcass
// product with its trolley and hook tares.
TEST_F(Ciclo, PlantaDemoAlcancaCadaRamo) {
    struct Caso {
        const char* nome;
        qint64 serial;
        QByteArray produto;
        int gramas;
        QString mensagem;
        // Over the box's success event (pa) and its row (le), when it was registered.
        QString consulta;
        QString esperado;
    };
    const QString caixa = QStringLiteral(
        "select %1 from varda_pcp.producao_automatica pa left join varda_pcp.lote_entrada le on le.id_lote_entrada = "
        "pa.id_lote_entrada where pa.id_pre_etiqueta = %2 order by pa.id_producao_automatica desc limit 1");
    const QList<Caso> casos = {
        {"default order held by the started order", 6000004, "000000111", 10400,
         QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( 1021 ), falta pesar 70,00 Kg, é necessário "
                        "concluir a mesma!"),
         QStringLiteral("pa.id_tabela_pcp"), QStringLiteral("1022")},
        {"lot that follows the order", 6000005, "000000110", 25000, QStringLiteral("Gerado Lote Entrada"),
         QStringLiteral("le.id_tabela_pcp || '/' || le.origem || '/' || (select pe.id_lote_separacao is not null and "
                        "pe.ultima_etiqueta_lote = 0 from varda_pcp.pre_etiqueta pe where pe.id_pre_etiqueta = "
                        "6000005)"),
         QStringLiteral("1021/P/true")},
        {"past the order's weight", 6000006, "000000110", 25000, MensagemErro(21), {}, {}},
        {"slaughter line", 6000101, "000000100", 20000, QStringLiteral("Gerado Lote Entrada"),
         QStringLiteral("le.id_tabela_pcp || '/' || le.origem"), QStringLiteral("1023/M")},
        {"carcass", 6000102, "000000112", 30000, QStringLiteral("Gerado Lote Entrada"),
         QStringLiteral(
             "(le.tara_total - (select peso from varda_ven.embalagem where id_embalagem = 2))::numeric(10,3) "
             "|| '/' || (le.peso + le.tara_total)::numeric(10,3)"),
         QStringLiteral("2.300/30.000")},
        {"standard weight", 6000201, "000000111", 10600, QStringLiteral("Gerado Lote Entrada"),
         QStringLiteral("le.origem || '/' || le.peso::numeric(10,3) || '/' || "
                        "(le.peso_padrao_real + le.tara_total)::numeric(10,3)"),
         QStringLiteral("E/10.000/10.600")},
        {"outside the standard weight", 6000202, "000000111", 12000, MensagemErro(15), {}, {}},
        {"industrialised line", 6000301, "000000100", 20000, QStringLiteral("Gerado Lote Entrada"),
         QStringLiteral("le.id_tabela_pcp || '/' || le.origem"), QStringLiteral("1025/I")},
        {"tripe line", 6000401, "000000100", 20000, QStringLiteral("Gerado Lote Entrada"),
         QStringLiteral("le.origem || '/' || (le.data_validade::date - le.data_producao::date)"),
         QStringLiteral("T/60")},
    };
    QStringList leituras;
    for (const Caso& c : casos)
        leituras << QString::fromLatin1(PreEtiqueta(c.serial, c.produto) + QByteArray::number(c.gramas) + "g");

    ASSERT_TRUE(AbreNaLinha(kLinhaSerial));
    IniciaRoteiro(leituras);
    const bool ciclou = erp::test::esperar([&] { return Chamadas() > casos.size(); });
    ASSERT_TRUE(EncerraRoteiro());
    ASSERT_TRUE(ciclou) << Monitor().toStdString();

    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(Valor(caixa.arg(QStringLiteral("pa.mensagem_erro")).arg(c.serial)), c.mensagem);
        if (!c.consulta.isEmpty()) {
            EXPECT_EQ(Valor(caixa.arg(c.consulta).arg(c.serial)), c.esperado);
        }
    }
}

TEST_F(Ciclo, FalhaDepoisDaCaixaGravadaAindaImprimeSuaEtiqueta) {
    Inicia();
    // The box completes its order item, and closing the item fails.
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) values (7200001, 'Q1', 4, 'N', localtimestamp(0))"));
    erp::test::FechamentoDoItemFalha falha(
        QStringLiteral("before update of situacao on varda_pcp.item_tabela_pcp for each row"));
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    Caixa(PreEtiqueta(7200001), 12000);
    const bool terminou = erp::test::esperar([&] { return !t; });
    falha.Desfaz();
    ASSERT_TRUE(terminou);
    const QString numero = Valor(QStringLiteral(
        "select le.numero_caixa from varda_pcp.lote_entrada le join varda_pcp.producao_automatica pa on "
        "pa.id_lote_entrada = le.id_lote_entrada where pa.id_pre_etiqueta = 7200001 and pa.mensagem_erro = "
        "'Gerado Lote Entrada'"));
    ASSERT_FALSE(numero.isEmpty());
    // The registered box still gets its label.
    ASSERT_TRUE(erp::test::esperar([] { return impressora_->quantidade() >= 1; }));
    EXPECT_TRUE(impressora_->etiquetas().first().zpl.contains(numero.toLatin1()));
}

TEST_F(Ciclo, FalhaDoBancoNoMeioDoCicloGravaUmEventoEParaAJanela) {
    Inicia();
    // The box row cannot be written: an unexpected failure of the cycle.
    TestDb::instance().adminExec(
        QStringLiteral("alter table varda_pcp.lote_entrada add constraint teste_falha check (peso < 0) not valid"));
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    Caixa(PreEtiqueta(1000040), 12000);
    const bool terminou = erp::test::esperar([&] { return !t; });
    TestDb::instance().adminExec(QStringLiteral("alter table varda_pcp.lote_entrada drop constraint teste_falha"));
    ASSERT_TRUE(terminou);
    const QList<Evento> ev = Eventos();
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].preEtiqueta, QStringLiteral("1000040"));
    EXPECT_EQ(ev[0].loteEntrada, QStringLiteral("-"));
    EXPECT_EQ(ev[0].linha, QStringLiteral("4"));
    EXPECT_FALSE(w_->EmExecucao());
    EXPECT_EQ(w_->btnInicio->text(), QStringLiteral("Iniciar"));
    EXPECT_EQ(w_->edtprogresso->text(), QStringLiteral("Parado"));
}

// "Parar" while the box's statement waits on a lock held elsewhere: the statement is
// cancelled and the thread ends as the operator asked, not as a failure (no failure event,
// the window simply stopped).
TEST_F(Ciclo, PararComAInstrucaoPresaNumaTravaTerminaSemFalha) {
    Inicia();
    TestDb::instance().adminExec(
        QStringLiteral("insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, amostra, "
                       "data_criacao) values (7390001, 'W1', 4, 'N', localtimestamp(0))"));
    PGconn* admin = TestDb::instance().connectAdmin();
    // Another station registering the same pre-label, its transaction still open: this
    // station's registration waits for it.
    erp::test::execOrThrow(admin, QStringLiteral("begin; insert into varda_pcp.producao_automatica "
                                                 "(id_producao_automatica, id_pre_etiqueta, id_lote_entrada, "
                                                 "mensagem_erro) values (99000001, 7390001, 99000001, "
                                                 "'Gerado Lote Entrada')"));
    QPointer<TThreadLeituraBase> t = w_->Ciclo()->ThreadAtual();
    leitor_.write("\x02" + PreEtiqueta(7390001) + "\r\n");
    const auto presa = [&] {
        return Valor(QStringLiteral("select count(*) from pg_stat_activity where wait_event_type = 'Lock' and "
                                    "pid <> %1 and datname = current_database()")
                         .arg(PQbackendPID(admin))) != QLatin1String("0");
    };
    QElapsedTimer quadros;
    quadros.start();
    const bool esperou = erp::test::esperar([&] {
        if (quadros.elapsed() >= 50) {
            balanca_.write(QuadroBalanca(12000));
            quadros.start();
        }
        return presa();
    });
    w_->btnInicioClick();
    const bool terminou = erp::test::esperar([&] { return !t; }, 5000);
    erp::test::execOrThrow(admin, QStringLiteral("rollback"));
    PQfinish(admin);
    ASSERT_TRUE(esperou) << Monitor().toStdString();
    ASSERT_TRUE(terminou);
    EXPECT_TRUE(Eventos().isEmpty()) << Eventos().first().mensagem.toStdString();
    EXPECT_FALSE(w_->Ciclo()->ErroThread());
    EXPECT_FALSE(w_->EmExecucao());
    EXPECT_EQ(w_->edtprogresso->text(), QStringLiteral("Parado"));
}

}  // namespace

namespace {

// A reading source the test drives: GetValue blocks until the test releases it (also
// past an end request, as a box still being read does), then answers nothing.
class TFonteTeste final : public TFonteLeitura {
public:
    QString GetValue(QString&) override {
        chamadas.fetch_add(1);
        while (!liberada.load()) QThread::msleep(2);
        QThread::msleep(5);
        return {};
    }
    void Desconecta() override { desconexoes.fetch_add(1); }
    std::atomic<int> chamadas{0};
    std::atomic<int> desconexoes{0};
    std::atomic<bool> liberada{false};
};

TEST(ThreadLeitura, SubstitutaSoComecaDepoisQueAAnteriorTerminou) {
    erp::test::BancoDaSuite();
    qputenv("ClientName", "SIMULADOR");
    TF_ProducaoAutomatizada w;
    w.show();
    ASSERT_TRUE(w.SelecionaLinha(kLinhaSerial));
    TFonteTeste* fa = nullptr;
    TFonteTeste* fb = nullptr;
    auto* a = new TThreadLeitura(w, nullptr, [&](TThreadLeitura&, bool&) {
        auto f = std::make_unique<TFonteTeste>();
        fa = f.get();
        return std::unique_ptr<TFonteLeitura>(std::move(f));
    });
    QPointer<TThreadLeitura> pa(a);
    a->Inicia();
    ASSERT_TRUE(erp::test::esperar([&] { return fa->chamadas.load() == 1; }));

    // The replacement: the old thread is asked to end while its box is still being read.
    a->PedeTermino();
    auto* b = new TThreadLeitura(w, nullptr, [&](TThreadLeitura&, bool&) {
        auto f = std::make_unique<TFonteTeste>();
        fb = f.get();
        return std::unique_ptr<TFonteLeitura>(std::move(f));
    });
    QPointer<TThreadLeitura> pb(b);
    b->Inicia();
    erp::test::esperar([] { return false; }, 300);
    EXPECT_EQ(fb->chamadas.load(), 0);  // no second cycle while the first runs

    fa->liberada = true;
    ASSERT_TRUE(erp::test::esperar([&] { return fb->chamadas.load() == 1; }));
    ASSERT_TRUE(erp::test::esperar([&] { return !pa; }));
    fb->liberada = true;
    b->PedeTermino();
    ASSERT_TRUE(erp::test::esperar([&] { return !pb; }));
}

// The thread that replaces another still reading its box leaves the monitor alone until
// that one has handed its log over: each log holds its own thread's lines only. Each thread
// names the file it was written to, also when a log of the same second was there before
// and its log took another name beside it.
TEST(ThreadLeitura, CadaThreadGravaOSeuLogEDizQualArquivo) {
    erp::test::BancoDaSuite();
    qputenv("ClientName", "SIMULADOR");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    erp::modulo::setSettingOverride(QStringLiteral("devices/pasta_temporaria"), dir.filePath(QStringLiteral("tmp")));
    struct Volta {
        ~Volta() { erp::modulo::clearSettingOverrides(); }
    } volta;
    const QString pasta = erp::modulo::PastaTemporaria();
    // Logs of the next seconds already there.
    QStringList anteriores;
    const QDateTime agora = QDateTime::currentDateTime();
    for (int s = 0; s < 60; ++s) {
        anteriores << pasta + QStringLiteral("logEsteira") +
                          agora.addSecs(s).toString(QStringLiteral("ddMMyyyy_hhmmss")) + QStringLiteral(".doc");
        QFile f(anteriores.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("anterior\n");
    }

    TF_ProducaoAutomatizada w;
    w.show();
    ASSERT_TRUE(w.SelecionaLinha(kLinhaSerial));
    w.cbMonitorar->setChecked(true);
    TFonteTeste* fa = nullptr;
    TFonteTeste* fb = nullptr;
    const auto cria = [&](TFonteTeste*& fonte) {
        return new TThreadLeitura(w, nullptr, [&](TThreadLeitura&, bool&) {
            auto f = std::make_unique<TFonteTeste>();
            fonte = f.get();
            return std::unique_ptr<TFonteLeitura>(std::move(f));
        });
    };
    // What each thread says it wrote, read on the window's thread once it has ended.
    QString logA, logB;
    auto* a = cria(fa);
    QPointer<TThreadLeitura> pa(a);
    QObject::connect(a, &TThreadLeituraBase::Terminou, &w, [&] { logA = pa ? pa->ArquivoLog() : QStringLiteral("?"); });
    a->Inicia();
    ASSERT_TRUE(erp::test::esperar([&] { return fa && fa->chamadas.load() == 1; }));

    a->PedeTermino();
    auto* b = cria(fb);
    QPointer<TThreadLeitura> pb(b);
    QObject::connect(b, &TThreadLeituraBase::Terminou, &w, [&] { logB = pb ? pb->ArquivoLog() : QStringLiteral("?"); });
    b->Inicia();
    erp::test::esperar([] { return false; }, 300);
    fa->liberada = true;
    ASSERT_TRUE(erp::test::esperar([&] { return !pa && fb && fb->chamadas.load() == 1; }));
    b->PedeTermino();
    fb->liberada = true;
    ASSERT_TRUE(erp::test::esperar([&] { return !pb; }));

    const auto conteudo = [](const QString& nome) {
        QFile f(nome);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    for (const QString& n : anteriores) EXPECT_EQ(conteudo(n), QStringLiteral("anterior\n")) << n.toStdString();
    const QRegularExpression nome(QStringLiteral("/logEsteira\\d{8}_\\d{6}_\\d+\\.doc$"));
    for (const QString* log : {&logA, &logB}) {
        SCOPED_TRACE(log->toStdString());
        EXPECT_TRUE(nome.match(*log).hasMatch());
        const QString texto = conteudo(*log);
        EXPECT_EQ(texto.count(QStringLiteral("Inicio do Execute")), 1) << texto.toStdString();
        EXPECT_EQ(texto.count(QStringLiteral("ZeraVariaveisThread")), 1) << texto.toStdString();
    }
    EXPECT_NE(logA, logB);
}

TEST(ThreadLeitura, ThreadQueTerminaSemPedidoEFalhaParaAJanela) {
    erp::test::BancoDaSuite();
    qputenv("ClientName", "SIMULADOR");
    TF_ProducaoAutomatizada w;
    w.show();
    ASSERT_TRUE(w.SelecionaLinha(kLinhaSerial));
    w.Ciclo()->setErroThread(false);
    // No reading source could be prepared: the thread ends at once, unasked.
    auto* t = new TThreadLeitura(w, nullptr, [](TThreadLeitura&, bool&) { return nullptr; });
    QPointer<TThreadLeitura> p(t);
    t->Inicia();
    ASSERT_TRUE(erp::test::esperar([&] { return !p; }));
    EXPECT_TRUE(w.Ciclo()->ErroThread());
}

// A start whose device set-up failed (the window shows the error, nothing runs) does not
// hold back the threads of later starts.
TEST(ThreadLeitura, CriacaoQueFalhouNaoSeguraAsSeguintes) {
    erp::test::BancoDaSuite();
    qputenv("ClientName", "SIMULADOR");
    TF_ProducaoAutomatizada w;
    w.show();
    ASSERT_TRUE(w.SelecionaLinha(kLinhaSerial));
    EXPECT_THROW(new TThreadLeitura(w, nullptr,
                                    [](TThreadLeitura&, bool&) -> std::unique_ptr<TFonteLeitura> {
                                        throw erp::Erro(QStringLiteral("porta da balança não encontrada"));
                                    }),
                 erp::Erro);

    TFonteTeste* f = nullptr;
    auto* t = new TThreadLeitura(w, nullptr, [&](TThreadLeitura&, bool&) {
        auto nova = std::make_unique<TFonteTeste>();
        f = nova.get();
        return std::unique_ptr<TFonteLeitura>(std::move(nova));
    });
    QPointer<TThreadLeitura> p(t);
    t->Inicia();
    EXPECT_TRUE(erp::test::esperar([&] { return f->chamadas.load() == 1; }, 3000));
    f->liberada = true;
    t->PedeTermino();
    ASSERT_TRUE(erp::test::esperar([&] { return !p; }));
}

}  // namespace
