// Boxes held through a database outage: the station window on the serial line with the
// module's data module (its after-connect statements run again on each new session), the
// reading thread fed by a conveyor that brings a box every 50 ms (20 boxes a second) and
// holds the next one while the station is busy, the real database and the label jobs to the
// virtual label printer. After a warm-up the server is stopped for 8 s (scripts/testdb halt,
// then resume) and the bench prints the boxes decided per second before the outage, over
// the 30 s from its start, and while the held boxes are caught up; the time from the
// server's return to the first box decided; and whether every box has one row.
//
//   bench_queda "host=... dbname=... user=..." PGDIR [outage_ms]
// The database is a copy of the demo plant on a throw-away cluster of scripts/testdb (PGDIR,
// which the bench stops and starts again); ERP_ROLE_PASSWORD is the role's password.
#include "janela.h"
#include "labels/geraetiqueta.h"
#include "module/datamodule.h"
#include "module/settings.h"
#include "platform/db/database.h"
#include "platform/db/papel.h"
#include "station/engine/threadleitura.h"
#include "station/ui/producaoautomatizada.h"
#include "suporte.h"
#include "zebrasim.h"

#include <QPointer>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

using namespace erp::station;
using erp::bench::Exec;
using erp::bench::Executa;

namespace {

constexpr qint64 kPrimeiraPreEtiqueta = 7500001;
constexpr int kCaixas = 3000;
constexpr int kIntervaloMs = 50;  // 20 boxes a second
constexpr qint64 kAquecimentoMs = 5000;
constexpr qint64 kJanelaMs = 30000;

QElapsedTimer g_relogio;
// When each box was decided, ms from the start (the conveyor goes with the thread that
// owns it, so the figures are kept here).
std::mutex g_trava;
std::vector<qint64> g_decididas;
std::atomic<int> g_entregues{0};
std::atomic<bool> g_parar{false};

// The conveyor: box i arrives at i × 50 ms; a box that arrives while the station is busy
// waits for it (the line holds), so a held box delays those after it.
class TEsteira final : public TFonteLeitura {
public:
    QString GetValue(QString&) override {
        const qint64 agora = g_relogio.elapsed();
        if (g_entregues > 0) {
            std::lock_guard g(g_trava);
            g_decididas.push_back(agora);
        }
        if (g_entregues >= kCaixas || g_parar.load()) {
            while (!g_parar.load()) QThread::msleep(2);
            return {};
        }
        const qint64 chegada = qint64(g_entregues) * kIntervaloMs;
        while (g_relogio.elapsed() < chegada && !g_parar.load()) QThread::msleep(1);
        const qint64 serial = kPrimeiraPreEtiqueta + g_entregues++;
        return erp::bench::LeituraSerial(serial);
    }
    void Desconecta() override { g_parar = true; }
};

QString Valor(const char* conninfo, const QByteArray& sql) {
    PGconn* c = PQconnectdb(conninfo);
    erp::db::HabilitaPapel(c, QStringLiteral("VARDA_USER"), qEnvironmentVariable("ERP_ROLE_PASSWORD"));
    PGresult* r = PQexec(c, sql.constData());
    const QString v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                                                                               : QString::fromUtf8(PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    return v;
}

// scripts/testdb halt|resume PGDIR, the window's events served meanwhile.
bool Testdb(const char* acao, const char* pasta) {
    QProcess p;
    p.start(QStringLiteral(ERP_BENCH_SOURCE_DIR "/scripts/testdb"),
            {QString::fromLatin1(acao), QString::fromLocal8Bit(pasta)});
    Executa([&] { return p.state() == QProcess::NotRunning; }, 60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("ClientName", "SIMULADOR");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_queda CONNINFO PGDIR [outage_ms]\n");
        return 2;
    }
    const qint64 quedaMs = argc > 3 ? std::max(1000, std::atoi(argv[3])) : 8000;
    erp::modulo::setSettingOverride(QStringLiteral("database/role_password"), qgetenv("ERP_ROLE_PASSWORD"));
    PGconn* c = erp::bench::Conecta(argv[1]);
    if (!c) return 1;
    erp::db::HabilitaPapel(c, QStringLiteral("VARDA_USER"), qEnvironmentVariable("ERP_ROLE_PASSWORD"));
    ZebraSim impressora;
    if (!impressora.listen()) return 1;
    const QByteArray preparo =
        QStringLiteral("update varda_pcp.parametro_balanca set porta_impressora_1 = '%1' where estacao = 'SIMULADOR';")
            .arg(impressora.uri())
            .toUtf8() +
        erp::bench::PreparoLinhaSerial(kPrimeiraPreEtiqueta, kCaixas, 'Q');
    if (!Exec(c, preparo)) return 1;
    // The host's handle under the module's data module, as in the plant: after the outage
    // the new session gets its role and settings back.
    erp::modulo::TDataModule_Library modulo;
    modulo.Database1.adoptHandle(c);
    if (!Exec(c, "select varda.set_nls_parameters(); select pkg_varda.set_empresa('1')")) return 1;
    QStringList dialogos;
    erp::bench::AceitaDialogos(&dialogos);

    TF_ProducaoAutomatizada w;
    if (!erp::bench::AbreNaLinhaSerial(w)) return 1;
    g_relogio.start();
    // The thread deletes itself once it has finished.
    QPointer<TThreadLeitura> t = new TThreadLeitura(
        w, nullptr, [](TThreadLeitura&, bool&) { return std::unique_ptr<TFonteLeitura>(new TEsteira); });
    t->Inicia();

    const auto limpa = [&] {
        if (impressora.quantidade() > 200) impressora.limpa();
    };
    Executa(
        [&] {
            limpa();
            return g_relogio.elapsed() >= kAquecimentoMs;
        },
        -1);
    const qint64 queda = g_relogio.elapsed();
    if (!Testdb("halt", argv[2])) {
        std::fprintf(stderr, "scripts/testdb halt failed\n");
        return 1;
    }
    Executa(
        [&] {
            limpa();
            return g_relogio.elapsed() >= queda + quedaMs;
        },
        -1);
    if (!Testdb("resume", argv[2])) {
        std::fprintf(stderr, "scripts/testdb resume failed\n");
        return 1;
    }
    const qint64 volta = g_relogio.elapsed();
    // Until the window of 30 s is over and the held boxes are caught up (the conveyor's
    // boxes are decided as they arrive again), at most 2 minutes.
    Executa(
        [&] {
            limpa();
            const qint64 agora = g_relogio.elapsed();
            return agora >= queda + kJanelaMs && qint64(g_entregues.load()) * kIntervaloMs >= agora - 200;
        },
        120000);
    const qint64 fim = g_relogio.elapsed();
    g_parar = true;
    if (t) t->PedeTermino();
    Executa([&] { return !t || t->Terminado(); }, 5000);
    Executa([] { return erp::labels::TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 120000);

    std::vector<qint64> d;
    {
        std::lock_guard g(g_trava);
        d = g_decididas;
    }
    const auto entre = [&](qint64 a, qint64 b) {
        return std::count_if(d.begin(), d.end(), [&](qint64 x) { return x >= a && x < b; });
    };
    const qint64 primeira = [&] {
        for (qint64 x : d)
            if (x >= volta) return x;
        return qint64(-1);
    }();
    // The catch-up: from the server's return until the conveyor was level again.
    qint64 alcancou = fim;
    for (size_t i = 0; i < d.size(); ++i)
        if (d[i] >= volta && qint64(i + 1) * kIntervaloMs >= d[i] - kIntervaloMs) {
            alcancou = d[i];
            break;
        }
    std::printf("outage %lld ms (halt to resume done %lld ms), boxes offered every %d ms\n", qlonglong(quedaMs),
                qlonglong(volta - queda), kIntervaloMs);
    std::printf("boxes/s before the outage (1 s .. start): %.1f\n",
                double(entre(1000, queda)) * 1000.0 / double(queda - 1000));
    std::printf("boxes/s over the %lld s from the outage's start: %.1f\n", qlonglong(kJanelaMs / 1000),
                double(entre(queda, queda + kJanelaMs)) * 1000.0 / double(kJanelaMs));
    std::printf("boxes decided during the outage: %lld\n", qlonglong(entre(queda, volta)));
    std::printf("server back to first box decided: %lld ms\n", qlonglong(primeira >= 0 ? primeira - volta : -1));
    std::printf("catch-up after the return: %lld boxes in %lld ms (%.1f boxes/s)\n", qlonglong(entre(volta, alcancou)),
                qlonglong(alcancou - volta),
                alcancou > volta ? double(entre(volta, alcancou)) * 1000.0 / double(alcancou - volta) : 0.0);
    const QByteArray proprias = QStringLiteral("pa.id_pre_etiqueta between %1 and %2")
                                    .arg(kPrimeiraPreEtiqueta)
                                    .arg(kPrimeiraPreEtiqueta + kCaixas)
                                    .toUtf8();
    const QString linhas = Valor(argv[1],
                                 "select count(*) || ' rows, ' || count(distinct pa.id_pre_etiqueta) || "
                                 "' pre-labels' from varda_pcp.lote_entrada le join "
                                 "varda_pcp.producao_automatica pa on pa.id_lote_entrada = le.id_lote_entrada "
                                 "and pa.mensagem_erro = 'Gerado Lote Entrada' where " +
                                     proprias);
    const QString outros = Valor(argv[1],
                                 "select coalesce(string_agg(m || ' × ' || n, '; '), 'none') from (select "
                                 "left(pa.mensagem_erro, 10) m, count(*) n from "
                                 "varda_pcp.producao_automatica pa where pa.mensagem_erro <> 'Gerado Lote "
                                 "Entrada' and " +
                                     proprias + " group by 1) e");
    std::printf("boxes handed to the station: %d; registered: %s; other events: %s; dialogs: %lld\n",
                g_entregues.load(), qPrintable(linhas), qPrintable(outros), qlonglong(dialogos.size()));
    for (const QString& m : std::as_const(dialogos)) std::printf("  dialog: %s\n", qPrintable(m.left(200)));
    modulo.Database1.detachHandle();
    PQfinish(c);
    return 0;
}
