#include "platform/db/database.h"
#include "module/dialogs.h"
#include "ui/erro.h"
#include "ui/inconsistencia.h"
#include "ui/mensagempadrao.h"
#include "platform/db/query.h"
#include "module/settings.h"
#include "bancosuite.h"
#include "testdb.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace erp::modulo;
using namespace erp::ui;

namespace {

// The fixture calls this and drops the returned reference, because it wants only the effect of
// having the suite's database in place before the dialogs are installed.
erp::db::Database& Banco() {
    return erp::test::BancoDaSuite();
}

// Closes every modal window as soon as it shows, noting what it was; nobody presses OK.
struct FechaModais {
    struct Visto {
        QString classe;
        QString titulo;
        QString texto;
        int tamanhoFonte = 0;
        bool naThreadDaInterface = false;
        QStringList botoesVisiveis;
        int linhas = -1;
        int alturaTexto = 0;  // the message's height as laid out in its label
    };
    QList<Visto> vistos;
    QTimer timer;

    FechaModais() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* m = QApplication::activeModalWidget();
            if (!m) return;
            Visto v;
            // The window's class without its library namespace.
            v.classe = QString::fromLatin1(m->metaObject()->className()).section(QStringLiteral("::"), -1);
            v.titulo = m->windowTitle();
            v.naThreadDaInterface = QThread::currentThread() == qApp->thread();
            if (auto* d = qobject_cast<TF_MensagemPadrao*>(m)) {
                v.texto = d->lblMsg->text();
                v.tamanhoFonte = d->lblMsg->font().pointSize();
                v.alturaTexto = d->lblMsg->heightForWidth(d->lblMsg->width());
                for (QPushButton* b : {d->btnOk, d->btnSim, d->btnNao})
                    if (b->isVisibleTo(d)) v.botoesVisiveis << b->text();
            } else if (auto* e = qobject_cast<TF_Erro*>(m)) {
                v.texto = e->Memo1->toPlainText();
            } else if (auto* i = qobject_cast<TF_ProcessarContabilizacaoInconsistencia*>(m)) {
                v.linhas = i->TotalLinhas();
            }
            vistos << v;
            m->close();
        });
        timer.start();
    }
};

class Interface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Banco();
        InstalaDialogosOperador();
        // The error window is a global shared by all tests of the suite, so its texts persist from
        // one test to the next until Translate is called again.
        if (!F_Erro) F_Erro = new TF_Erro;
    }
    void SetUp() override {
        tocadas.clear();
        // The recorder captures this fixture object, and gtest builds a new one for each test, so
        // it has to be set again here. An empty name in the list stands for the beep.
        TF_MensagemPadrao::setTocador([this](const QString& arquivo) { tocadas << arquivo; });
        erp::modulo::clearSettingOverrides();
    }
    QStringList tocadas;
};

void ExecutaComoApp(const QString& sql) {
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(sql);
    q.execSql();
}

// The table name is pasted into the statement, which permits schema-qualified names; pass fixed
// names only.
int Conta(const QString& tabela) {
    return erp::test::TestDb::instance().adminValue(QStringLiteral("select count(*) from ") + tabela).toInt();
}

TEST_F(Interface, TranslateMostraAMensagemTraduzidaEGuardaATecnica) {
    FechaModais fecha;
    const QString tecnica =
        QStringLiteral("ERROR:  duplicate key value violates unique constraint \"lote_entrada_pkey\"");
    F_Erro->Translate(nullptr, tecnica);
    // ASSERT rather than EXPECT, because the lines below index vistos[0] and must not run on an
    // empty list.
    ASSERT_EQ(fecha.vistos.size(), 1);
    EXPECT_EQ(fecha.vistos[0].classe, QStringLiteral("TF_Erro"));
    EXPECT_EQ(fecha.vistos[0].texto, QStringLiteral("Registro já cadastrado. (lote_entrada_pkey)"));
    EXPECT_EQ(F_Erro->sMensagemTecnica, tecnica);
    EXPECT_EQ(F_Erro->windowTitle(), QStringLiteral("Mensagem"));
    EXPECT_EQ(F_Erro->size(), QSize(479, 208));
}

TEST_F(Interface, CopiarInformacoesTecnicasComMensagemDeDuasLinhas) {
    auto& adm = erp::test::TestDb::instance();
    // The translation routine is replaced by one that gives a fixed two-line text, so the result
    // does not depend on the message passed in.
    adm.adminExec(QStringLiteral(
        "create or replace function pkg_erro.mensagem_erro(p_mensagem text) returns text language sql as "
        "$$ select 'Primeira linha' || chr(10) || 'Segunda linha' $$"));
    FechaModais fecha;
    F_Erro->Translate(nullptr, QStringLiteral("ORA-12345: falha técnica"));
    QFile original(QStringLiteral(ERP_SOURCE_DIR "/db/routines/pkg_erro.sql"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Puts the real routine back before the results are checked, so a failed check below cannot
    // leave the fixed text to later tests.
    adm.adminExec(QString::fromUtf8(original.readAll()));

    ASSERT_EQ(fecha.vistos.size(), 1);
    F_Erro->CopiarInformacoesTecnicas();
    const QStringList linhas = QGuiApplication::clipboard()->text().split(u'\n');
    // Two empty entries after "Segunda linha" mean two blank lines before the technical heading,
    // and the final one comes from the line break that ends the text.
    EXPECT_EQ(linhas, (QStringList{QStringLiteral("****** Mensagem Exibida ******"), QStringLiteral("Primeira linha"),
                                   QStringLiteral("Segunda linha"), QString(), QString(),
                                   QStringLiteral("****** Mensagem Técnica ******"),
                                   QStringLiteral("ORA-12345: falha técnica"), QString()}));
}

TEST_F(Interface, CtbOnlineComListaVaziaRodaOsDoisBlocosSemJanela) {
    auto& adm = erp::test::TestDb::instance();
    // Both routines are replaced by versions that also log their name in chamadas, whose serial
    // column n keeps the call order. They run with the caller's rights, hence the grants on the
    // table and on its sequence.
    adm.adminExec(QStringLiteral(R"SQL(
create table public.chamadas (n serial, nome text);
grant all on public.chamadas to public;
grant all on sequence public.chamadas_n_seq to public;
create or replace function pkg_inconsistencia_contabil.grava_inconsistencia() returns void language plpgsql as $$
begin
    insert into public.chamadas (nome) values ('grava');
    insert into varda_fis.inconsistencia_contabilizacao
        (codigo_empresa, data, chave, especie, documento, descricao_erro)
    select codigo_empresa, data, chave, especie, documento, descricao_erro
      from varda_fis.inconsistencia_pendente where pid = pg_backend_pid();
    delete from varda_fis.inconsistencia_pendente where pid = pg_backend_pid();
end $$;
create or replace function pkg_inconsistencia_contabil.zera_inconsistencia() returns void language plpgsql as $$
begin
    insert into public.chamadas (nome) values ('zera');
    delete from varda_fis.inconsistencia_pendente where pid = pg_backend_pid();
end $$;
)SQL"));
    FechaModais fecha;
    F_Erro->Translate(nullptr,
                      QStringLiteral("ORA-20000: erro na contabilização CTB_ONLINE: lançamento inconsistente"));
    EXPECT_TRUE(fecha.vistos.isEmpty());
    EXPECT_EQ(adm.adminValue(QStringLiteral("select string_agg(nome, ',' order by n) from public.chamadas")),
              QStringLiteral("grava,zera"));

    // With inconsistencies: the list is shown, then everything is cleared.
    adm.adminExec(QStringLiteral("truncate public.chamadas"));
    // The replaced routines touch only rows whose pid equals pg_backend_pid(), so these must be
    // inserted by the session that will run the routines. An insert through the administrator's
    // connection would carry another pid.
    ExecutaComoApp(
        QStringLiteral("insert into varda_fis.inconsistencia_pendente (codigo_empresa, data, chave, especie, documento,"
                       " descricao_erro) values (1, localtimestamp(0), 'NF 10', 'NFE', '10', repeat('x', 300)),"
                       " (1, localtimestamp(0), 'NF 11', 'NFE', '11', 'Conta sem contrapartida')"));
    F_Erro->Translate(nullptr, QStringLiteral("CTB_ONLINE"));
    ASSERT_EQ(fecha.vistos.size(), 1);
    EXPECT_EQ(fecha.vistos[0].classe, QStringLiteral("TF_ProcessarContabilizacaoInconsistencia"));
    EXPECT_EQ(fecha.vistos[0].titulo, QStringLiteral("Inconsistências Contábeis"));
    EXPECT_EQ(fecha.vistos[0].linhas, 2);
    // Neither replaced routine deletes from this table, so a count of zero shows that the dialog's
    // side removed the two rows that grava had copied in.
    EXPECT_EQ(Conta(QStringLiteral("varda_fis.inconsistencia_contabilizacao")), 0);
    EXPECT_EQ(Conta(QStringLiteral("varda_fis.inconsistencia_pendente")), 0);
    EXPECT_EQ(adm.adminValue(QStringLiteral("select string_agg(nome, ',' order by n) from public.chamadas")),
              QStringLiteral("grava,zera"));
}

TEST_F(Interface, CtbOnlineApagaSoAsInconsistenciasDestaSessao) {
    // Another session's inconsistency (an accounting posting of another station) stays.
    auto& adm = erp::test::TestDb::instance();
    adm.adminExec(QStringLiteral(
        "insert into varda_fis.inconsistencia_contabilizacao (codigo_empresa, data, chave, especie, documento,"
        " descricao_erro) values (1, localtimestamp(0), 'NF 99', 'NFE', '99', 'De outra sessão')"));
    ExecutaComoApp(
        QStringLiteral("insert into varda_fis.inconsistencia_pendente (codigo_empresa, data, chave, especie, documento,"
                       " descricao_erro) values (1, localtimestamp(0), 'NF 12', 'NFE', '12', 'Desta sessão')"));
    FechaModais fecha;
    F_Erro->Translate(nullptr, QStringLiteral("CTB_ONLINE"));
    // The list shows what this session recorded, not another station's rows.
    ASSERT_EQ(fecha.vistos.size(), 1);
    EXPECT_EQ(fecha.vistos[0].linhas, 1);
    EXPECT_EQ(
        adm.adminValue(QStringLiteral("select string_agg(chave, ',') from varda_fis.inconsistencia_contabilizacao")),
        QStringLiteral("NF 99"));

    // This session recorded nothing: no window, even with another session's rows there.
    F_Erro->Translate(nullptr, QStringLiteral("CTB_ONLINE"));
    EXPECT_EQ(fecha.vistos.size(), 1);
    adm.adminExec(QStringLiteral("delete from varda_fis.inconsistencia_contabilizacao"));
}

TEST_F(Interface, RelatorioDeInconsistenciasSemImpressoraFalhaComMensagemClara) {
    // Recorded by this session: the list shows only the session's own rows.
    ExecutaComoApp(QStringLiteral(
        "insert into varda_fis.inconsistencia_contabilizacao (codigo_empresa, data, chave, especie, documento,"
        " descricao_erro) select 1, localtimestamp(0), 'NF ' || g, 'NFE', g::text, repeat('descrição longa ', 20)"
        " from generate_series(1, 120) g"));
    TF_ProcessarContabilizacaoInconsistencia janela;
    ASSERT_EQ(janela.ReabreLista(), 120);
    EXPECT_EQ(janela.DS_Inconsistencia->index(0, 5).data().toString().size(), 250);

    QTemporaryDir dir;
    {
        QPdfWriter pdf(dir.filePath(QStringLiteral("relatorio.pdf")));
        janela.DesenhaRelatorio(pdf);
    }
    QFile f(dir.filePath(QStringLiteral("relatorio.pdf")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray conteudo = f.readAll();
    EXPECT_GE(conteudo.count("/Type /Page") - conteudo.count("/Type /Pages"), 2);  // the list runs over pages

    erp::test::TestDb::instance().adminExec(QStringLiteral("delete from varda_fis.inconsistencia_contabilizacao"));
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a default printer";
    try {
        janela.Imprime();
        FAIL() << "printed without a printer";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("impressora padrão"))) << e.what();
    }
}

TEST_F(Interface, MostraMensagemPadraoAparaENaoTocaQuandoNaoPedido) {
    FechaModais fecha;
    MostraMensagemPadrao(QStringLiteral("   Caixa sem etiqueta!  \n "), 20, false);
    ASSERT_EQ(fecha.vistos.size(), 1);
    EXPECT_EQ(fecha.vistos[0].classe, QStringLiteral("TF_MensagemPadrao"));
    EXPECT_EQ(fecha.vistos[0].titulo, QStringLiteral("Mensagem"));
    EXPECT_EQ(fecha.vistos[0].texto, QStringLiteral("Caixa sem etiqueta!"));
    EXPECT_EQ(fecha.vistos[0].tamanhoFonte, 20);
    EXPECT_EQ(fecha.vistos[0].botoesVisiveis, QStringList{QStringLiteral("Ok")});
    EXPECT_TRUE(tocadas.isEmpty());  // no sound, no beep

    QTemporaryDir dir;
    // The temporary directory is new and empty, so this path is sure not to exist.
    erp::modulo::setSettingOverride(QStringLiteral("estacao/som_erro"), dir.filePath(QStringLiteral("naoexiste.wav")));
    MostraMensagemPadrao(QStringLiteral("Erro"), 12, true);
    EXPECT_EQ(tocadas, QStringList{QString()});  // missing file: the beep

    const QString som = dir.filePath(QStringLiteral("Erro.wav"));
    QFile f(som);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Four bytes are enough, since the recorder only notes the path and nothing plays the file.
    f.write("RIFF");
    f.close();
    erp::modulo::setSettingOverride(QStringLiteral("estacao/som_erro"), som);
    MostraMensagemPadrao(QStringLiteral("Erro"), 12, true);
    // The list accumulates over the test: the beep from the previous call, then the path of the
    // existing file.
    EXPECT_EQ(tocadas, (QStringList{QString(), som}));
    EXPECT_EQ(fecha.vistos.size(), 3);
}

// The label jobs' messages break their lines with carriage returns: the dialog shows each
// as a line of its own.
TEST_F(Interface, MensagemPadraoMostraQuebrasDeLinhaDeRetornoDeCarro) {
    FechaModais fecha;
    MostraMensagemPadrao(QStringLiteral("Peso inválido!"), 20, false);
    MostraMensagemPadrao(QStringLiteral("Peso inválido!\rDeve estar entre\r\rFim\r\nX"), 20, false);
    ASSERT_EQ(fecha.vistos.size(), 2);
    EXPECT_EQ(fecha.vistos[1].texto, QStringLiteral("Peso inválido!\nDeve estar entre\n\nFim\nX"));
    // Five lines where one was: each line break takes its own line on screen.
    EXPECT_GE(fecha.vistos[1].alturaTexto, 4 * fecha.vistos[0].alturaTexto)
        << fecha.vistos[1].alturaTexto << " vs " << fecha.vistos[0].alturaTexto;
}

TEST_F(Interface, MensagemPadraoDeOutraThreadAbreNaThreadDaInterfaceEEspera) {
    FechaModais fecha;
    std::atomic<bool> voltou{false};
    // The worker sets voltou only after the message call returns, so the flag also shows that the
    // call waited for the window to close.
    std::thread trabalho([&] {
        MostraMensagemPadrao(QStringLiteral(" Etiqueta não impressa "), 16, false);
        voltou = true;
    });
    // The loop below must process events here, because both the window and the timer that closes
    // it depend on this thread. The limit of 20 seconds ends the loop if the worker never returns.
    QDeadlineTimer limite(20000);
    while (!voltou && !limite.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    trabalho.join();
    ASSERT_EQ(fecha.vistos.size(), 1);
    EXPECT_TRUE(fecha.vistos[0].naThreadDaInterface);
    EXPECT_EQ(fecha.vistos[0].texto, QStringLiteral("Etiqueta não impressa"));
}

// A label job's message that leaves the other windows usable, shown while the station
// window is open modally (the host's usual opening): the operator can still press its OK.
TEST_F(Interface, MensagemNaoModalAtendeSobreAJanelaModal) {
    QWidget estacao;
    estacao.resize(400, 300);
    estacao.setWindowModality(Qt::ApplicationModal);
    estacao.show();
    bool clicou = false;
    QTimer operador;
    QObject::connect(&operador, &QTimer::timeout, [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<TF_MensagemPadrao*>(t);
            if (!d || !d->isVisible() || clicou) continue;
            clicou = true;
            // As the window system hands a click to the message's OK.
            QTest::mouseClick(d->windowHandle(), Qt::LeftButton, {}, d->btnOk->mapTo(d, d->btnOk->rect().center()));
        }
    });
    operador.start(20);
    bool fechou = false;
    QTimer::singleShot(5000, [&] {
        // Let the test go whatever happened.
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TF_MensagemPadrao*>(t); d && d->isVisible()) d->reject();
    });
    QElapsedTimer relogio;
    relogio.start();
    TF_MensagemPadrao::Mostra(QStringLiteral("Problemas ao enviar dados para a impressora !"), 20, false, false);
    fechou = relogio.elapsed() < 4000;
    operador.stop();
    EXPECT_TRUE(clicou);
    EXPECT_TRUE(fechou);
}

TEST_F(Interface, ExcecaoNaoTratadaChegaAoOperador) {
    FechaModais fecha;
    ReportaExcecaoNaoTratada(nullptr, QStringLiteral("Valor inválido"));
    ASSERT_EQ(fecha.vistos.size(), 1);
    EXPECT_EQ(fecha.vistos[0].classe, QStringLiteral("TF_Erro"));
    // Two exception types are tried, one built from a QString and one from plain characters, and
    // both must give back their bare message.
    EXPECT_EQ(erp::TextoExcecao(std::make_exception_ptr(erp::db::DbError(QStringLiteral("sem conexão")))),
              QStringLiteral("sem conexão"));
    EXPECT_EQ(erp::TextoExcecao(std::make_exception_ptr(std::runtime_error("falhou"))), QStringLiteral("falhou"));
}

}  // namespace
