// Cost of one box through the production cycle: the station window on the serial line,
// the reading thread with the box's reading handed over at the reading step, the real
// database and the label job to the virtual label printer. Prints the median and the
// 99th percentile of the time from a reading to the thread asking for the next one, and
// the process's resident memory after the warm-up and at the end.
//
//   bench_ciclo "host=... dbname=... user=..." [boxes]
// The database is a copy of the demo plant (scripts/testdb); the bench adds its own
// pre-labels to the serial line and points the station SIMULADOR at the printer.
#include "module/dialogs.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/engine/threadleitura.h"
#include "station/producaoautomatizada.h"
#include "zebrasim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace erp::station;
using Clock = std::chrono::steady_clock;

namespace {

constexpr qint64 kPrimeiraPreEtiqueta = 7000001;

long RssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:")) return l.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool Exec(PGconn* c, const QByteArray& sql) {
    PGresult* r = PQexec(c, sql.constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "%s\n", PQresultErrorMessage(r));
    PQclear(r);
    return ok;
}

// Hands the thread one box reading per call (pre-label of the serial line, 10 pieces,
// 12.345 kg) and keeps the times: a box lasts from the reading's return to the next call.
class TFonteBench final : public TFonteLeitura {
public:
    explicit TFonteBench(int total) : total_(total) { duracoes.reserve(size_t(total)); }
    QString GetValue(QString&) override {
        const auto agora = Clock::now();
        if (entregues_ > 0)
            duracoes.push_back(std::chrono::duration<double, std::milli>(agora - ultimaEntrega_).count());
        if (entregues_ >= total_) {
            fim = true;
            while (!parar.load()) QThread::msleep(2);
            return {};
        }
        const qint64 serial = kPrimeiraPreEtiqueta + entregues_++;
        ultimaEntrega_ = Clock::now();
        return QStringLiteral("000000100") + QString::number(serial).rightJustified(10, QLatin1Char('0')) +
               QStringLiteral("RN010012345g");
    }
    void Desconecta() override { parar = true; }
    int Entregues() const { return entregues_; }
    std::vector<double> duracoes;
    std::atomic<bool> fim{false};
    std::atomic<bool> parar{false};

private:
    int total_;
    std::atomic<int> entregues_{0};
    Clock::time_point ultimaEntrega_;
};

double Percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("ClientName", "SIMULADOR");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_ciclo CONNINFO [boxes]\n");
        return 2;
    }
    const int caixas = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;
    const int aquecimento = std::min(100, caixas / 10);
    PGconn* c = PQconnectdb(argv[1]);
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(c));
        return 1;
    }
    ZebraSim impressora;
    if (!impressora.listen()) return 1;
    const QByteArray preparo =
        QStringLiteral(
            "update varda_pcp.parametro_balanca set porta_impressora_1 = '%1', resolucao_impressora_zebra = 1 "
            " where estacao = 'SIMULADOR';"
            "update varda_pcp.linha_producao set timeout_pesagem = 600 where id_linha_producao = 4;"
            "insert into varda.empresas_permitidas (usuario, codigo_empresa) select session_user, 1"
            " where not exists (select 1 from varda.empresas_permitidas where usuario = session_user);"
            "insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) select current_user, 4"
            " where not exists (select 1 from varda_pcp.usuario_linha_producao"
            "                    where usuario = current_user and id_linha_producao = 4);"
            "update varda_pcp.item_tabela_pcp set quantidade_produzir = 1e9 where id_tabela_pcp = 1004;"
            "insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,"
            " id_tabela_pcp, amostra, data_criacao)"
            " select %2 + g, 'B' || lpad(g::text, 7, '0'), 4, null, null, 'N', localtimestamp(0)"
            " from generate_series(0, %3) g on conflict do nothing;")
            .arg(impressora.uri())
            .arg(kPrimeiraPreEtiqueta)
            .arg(caixas)
            .toUtf8();
    // The session as the host program leaves it: national settings and the company.
    if (!Exec(c, preparo) || !Exec(c, "select varda.set_nls_parameters(); select pkg_varda.set_empresa('1')")) return 1;

    erp::db::Database db(QStringLiteral("Data_Base"));
    db.adoptHandle(c);
    QStringList dialogos;
    erp::modulo::dialogs::setHandler([&](const erp::modulo::dialogs::Request& r) {
        dialogos << r.text;
        return int(erp::modulo::dialogs::Ok);
    });

    TF_ProducaoAutomatizada w;
    F_ProducaoAutomatizada = &w;
    w.show();
    if (!w.SelecionaLinha(4)) {
        std::fprintf(stderr, "the serial line 4 is not in the station's list\n");
        return 1;
    }
    TFonteBench* fonte = nullptr;
    auto* t = new TThreadLeitura(w, nullptr, [&](TThreadLeitura&, bool&) {
        auto f = std::make_unique<TFonteBench>(caixas);
        fonte = f.get();
        return std::unique_ptr<TFonteLeitura>(std::move(f));
    });
    t->Inicia();

    long rssInicio = -1;
    qint64 impressas = 0;
    while (!fonte || !fonte->fim.load()) {
        app.processEvents(QEventLoop::AllEvents, 5);
        if (fonte && rssInicio < 0 && fonte->Entregues() > aquecimento) rssInicio = RssKb();
        if (impressora.quantidade() > 200) {
            impressas += impressora.quantidade();
            impressora.limpa();
        }
    }
    // Label jobs still at the printer finish before the end figure.
    QElapsedTimer espera;
    espera.start();
    while (espera.elapsed() < 2000) app.processEvents(QEventLoop::AllEvents, 5);
    const long rssFim = RssKb();
    impressas += impressora.quantidade();
    fonte->parar = true;
    t->PedeTermino();
    for (espera.restart(); espera.elapsed() < 5000 && !t->Terminado();) app.processEvents(QEventLoop::AllEvents, 5);

    std::vector<double> medidas(fonte->duracoes.begin() + std::min<size_t>(aquecimento, fonte->duracoes.size()),
                                fonte->duracoes.end());
    const auto r = PQexec(c,
                          "select count(*) from varda_pcp.producao_automatica where id_pre_etiqueta >= 7000001 "
                          "and mensagem_erro = 'Gerado Lote Entrada'");
    const QByteArray registradas = PQresultStatus(r) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(r, 0, 0)) : "?";
    PQclear(r);
    std::printf("boxes %d (first %d not measured), registered %s, labels at the printer %lld, dialogs %lld\n", caixas,
                aquecimento, registradas.constData(), qlonglong(impressas), qlonglong(dialogos.size()));
    std::printf("cycle per box: median %.2f ms, p99 %.2f ms\n", Percentil(medidas, 0.5), Percentil(medidas, 0.99));
    std::printf("resident memory: %ld kB after warm-up, %ld kB at the end\n", rssInicio, rssFim);
    if (!dialogos.isEmpty()) std::printf("first dialog: %s\n", qPrintable(dialogos.first()));
    return 0;
}
