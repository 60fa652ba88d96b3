#pragma once

// The station window's suites and drills: the window under test (EstacaoTeste) on the
// suite's database, the virtual label printer (tools/zebrasim) as the station's printer,
// the module's dialogs answered "Ok" and kept, the station's readings as the demo plant's
// devices send them.
#include "bancosuite.h"
#include "estacaoteste.h"
#include "module/datamodule.h"
#include "module/settings.h"
#include "testdb.h"
#include "zebrasim.h"

#include <QByteArray>
#include <QHostAddress>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <utility>

namespace erp::test {

// A pre-label of the demo plant: product `produto`, serial, temperature "R", line type "N",
// `pecas` pieces (25 characters).
inline QByteArray PreEtiqueta(qint64 serial, const QByteArray& produto = "000000100", const QByteArray& pecas = "10") {
    return produto + QByteArray::number(serial).rightJustified(10, '0') + "RN0" + pecas + "0";
}
// A frame of the demo scale: STX, stability "E", six digits with three decimals, ETX.
inline QByteArray QuadroBalanca(int gramas) {
    return "\x02"
           "E" +
           QByteArray::number(gramas).rightJustified(6, '0') + "\x03";
}

// A loopback port nothing listens on (for a controller the station serves).
inline quint16 PortaLivre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A column of a production line set to `valor` (an SQL literal) for its scope and to
// `depois` at its end: a test's change to the demo's line does not reach the next test.
class LinhaAjustada {
public:
    LinhaAjustada(double linha, QString coluna, const QString& valor, QString depois)
        : linha_(linha), coluna_(std::move(coluna)), depois_(std::move(depois)) {
        Ajusta(valor);
    }
    ~LinhaAjustada() { Ajusta(depois_); }
    LinhaAjustada(const LinhaAjustada&) = delete;
    LinhaAjustada& operator=(const LinhaAjustada&) = delete;

private:
    void Ajusta(const QString& valor) const {
        TestDb::instance().adminExec(
            QStringLiteral("update varda_pcp.linha_producao set %1 = %2 where id_linha_producao = %3")
                .arg(coluna_, valor)
                .arg(linha_));
    }
    double linha_;
    QString coluna_, depois_;
};

// Every order item with nothing more to produce and its closing failing (a trigger of the
// test, `gatilho` its event and condition, raises), from the construction to `Desfaz` (or
// the end of the scope): the failure of a box's cycle after its row was written.
class FechamentoDoItemFalha {
public:
    explicit FechamentoDoItemFalha(const QString& gatilho) {
        TestDb::instance().adminExec(
            QStringLiteral(
                "create table public.quantidades_antes as select id_item_tabela_pcp, quantidade_produzir from "
                "varda_pcp.item_tabela_pcp;"
                "update varda_pcp.item_tabela_pcp set quantidade_produzir = 0;"
                "create function public.teste_falha() returns trigger language plpgsql as $$ begin raise exception "
                "'teste'; end $$;"
                "create trigger teste_falha %1 execute function public.teste_falha();")
                .arg(gatilho));
        ativo_ = true;
    }
    ~FechamentoDoItemFalha() { Desfaz(); }
    FechamentoDoItemFalha(const FechamentoDoItemFalha&) = delete;
    FechamentoDoItemFalha& operator=(const FechamentoDoItemFalha&) = delete;
    // The trigger gone, the quantities back.
    void Desfaz() {
        if (!ativo_) return;
        ativo_ = false;
        TestDb::instance().adminExec(
            QStringLiteral("drop trigger teste_falha on varda_pcp.item_tabela_pcp; drop function public.teste_falha();"
                           "update varda_pcp.item_tabela_pcp i set quantidade_produzir = a.quantidade_produzir from "
                           "public.quantidades_antes a where a.id_item_tabela_pcp = i.id_item_tabela_pcp;"
                           "drop table public.quantidades_antes;"));
    }

private:
    bool ativo_ = false;
};

class FixtureJanela : public EstacaoTeste {
protected:
    // Whose database session the station works on.
    enum class Sessao {
        // The suite database under the module's alias (BancoDaSuite).
        DaSuite,
        // The host's handle adopted by the module's own data module, as in the plant: after
        // a reset of that handle the module's after-connect statements give the new session
        // its role, settings and company back (the role's password in the settings).
        HandleDoHost,
    };

    // For the whole suite (from SetUpTestSuite): the station `estacao` (ClientName; empty:
    // the test says it), its session, the virtual printer listening and named the printer
    // of `estacao` (of every station when empty), the module's dialogs kept in `dialogos_`
    // and its reading thread behind "Iniciar". Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    static void IniciaSuiteJanela(const char* estacao, Sessao sessao = Sessao::DaSuite) {
        sessao_ = sessao;
        const QString nome = QString::fromLatin1(estacao);
        if (!nome.isEmpty()) qputenv("ClientName", estacao);
        if (sessao == Sessao::HandleDoHost) {
            SenhaDoPapel();
            modulo_ = new erp::modulo::TDataModule_Library;
            conexao_ = TestDb::instance().connectApp();
            modulo_->Database1.adoptHandle(conexao_);
        } else {
            BancoDaSuite();
        }
        impressora_ = new ZebraSim;
        ASSERT_TRUE(impressora_->listen());
        TestDb::instance().adminExec(
            QStringLiteral("update varda_pcp.parametro_balanca set porta_impressora_1 = '%1'").arg(impressora_->uri()) +
            (nome.isEmpty() ? QString() : QStringLiteral(" where estacao = '%1'").arg(nome)));
        RegistraEstacao(&dialogos_);
    }
    static void EncerraSuiteJanela() {
        DesfazRegistroEstacao();
        delete impressora_;
        impressora_ = nullptr;
        if (modulo_) modulo_->Database1.detachHandle();
        delete modulo_;
        modulo_ = nullptr;
        if (conexao_) PQfinish(conexao_);
        conexao_ = nullptr;
    }

    // For each test (from SetUp): the test's folder (PreparaPasta), no dialog yet, nothing
    // printed yet; on the host's handle the role's password again.
    void IniciaTesteJanela(bool portasNaPasta) {
        ASSERT_TRUE(dir_.isValid());
        dialogos_.clear();
        if (sessao_ == Sessao::HandleDoHost) SenhaDoPapel();
        PreparaPasta(portasNaPasta);
        impressora_->limpa();
    }
    // The events already in the database (the demo plant's, earlier tests') are not this
    // test's: they are kept in public.eventos_anteriores.
    static void MarcaEventosAnteriores() {
        TestDb::instance().adminExec(
            QStringLiteral("drop table if exists public.eventos_anteriores; create table public.eventos_anteriores as "
                           "select id_producao_automatica as id from varda_pcp.producao_automatica"));
    }

    // The controller of `linha` at `porta` of `host` (empty: the station listens there).
    static void PortaDaLinha(double linha, quint16 porta, const QString& host = QString()) {
        TestDb::instance().adminExec(
            QStringLiteral("update varda_pcp.linha_producao set port_automatizacao = %1, host_automatizacao = %2 "
                           "where id_linha_producao = %3")
                .arg(porta)
                .arg(host.isEmpty() ? QStringLiteral("null") : QStringLiteral("'%1'").arg(host))
                .arg(linha));
    }

    QString Monitor() const { return w_ ? w_->mmMonitorar->toPlainText() : QString(); }
    std::string Dialogos() const { return dialogos_.join(u'\n').toStdString(); }

    static inline ZebraSim* impressora_ = nullptr;
    static inline QStringList dialogos_;
    static inline erp::modulo::TDataModule_Library* modulo_ = nullptr;

private:
    static void SenhaDoPapel() {
        erp::modulo::setSettingOverride(QStringLiteral("database/role_password"), qgetenv("ERP_ROLE_PASSWORD"));
    }
    static inline Sessao sessao_ = Sessao::DaSuite;
    static inline PGconn* conexao_ = nullptr;
};

}  // namespace erp::test
