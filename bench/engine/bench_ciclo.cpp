// Cost of one box through the production cycle: the station window on the serial line,
// the reading thread with the box's reading handed over at the reading step, the real
// database and the label job to the virtual label printer. Prints the median and the
// 99th percentile of the time from a reading to the thread asking for the next one, and
// the process's resident memory and heap in use at box 1000 (the recorded statements are complete by
// then) and at the end.
//
// Every statement run on the station's connection during the first measured boxes (the
// reading thread's, the label jobs', the window's grid refreshes) is recorded and, once the
// cycle has stopped and the rows it wrote are removed again, replayed through raw libpq
// (prepared once, executed per box) on the same connection: the ratio of the cycle over
// those same boxes to the replay is the cost of the cycle's own code over its statements.
// Last, each of those statements' generic plan (the plan the server keeps for a prepared
// statement) is asked for, and the ones that scan a table growing with the plant's history
// (events, pre-labels, box rows) or walk a whole index are printed.
//
//   bench_ciclo "host=... dbname=... user=..." [boxes]
// The database is a copy of the demo plant (scripts/testdb); the bench adds its own
// pre-labels to the serial line and points the station SIMULADOR at the printer.
#include "janela.h"
#include "labels/geraetiqueta.h"
#include "platform/db/database.h"
#include "platform/db/observador.h"
#include "platform/db/query.h"
#include "station/engine/threadleitura.h"
#include "station/ui/producaoautomatizada.h"
#include "suporte.h"
#include "zebrasim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <libpq-fe.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace erp::station;
using erp::bench::Exec;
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

// Bytes handed out by malloc and not yet freed (all arenas, mmapped blocks included): what
// the program holds, apart from what the allocator keeps of freed memory.
long HeapKb() {
    const struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

// One statement as it ran on the station's connection.
struct TInstrucao {
    QByteArray texto;
    std::vector<unsigned int> tipos;
    std::vector<QByteArray> valores;
    std::vector<bool> nulos;
};

// Every statement run on the station's connection while the recorded boxes go through,
// whatever thread ran it (the reading thread, the label jobs, the window's grid refresh),
// filed under the box the reading thread was working on at the time. A label job that
// finishes after the next reading counts for the next box: box by box the split is
// approximate, the sum over all recorded boxes is exact.
class TGravador {
public:
    explicit TGravador(size_t limite) : limite_(limite) {}
    // On the reading thread, when it asks for a box: the statements that follow are that box's.
    void NovaCaixa() {
        std::lock_guard g(m_);
        if (caixas.size() < limite_) caixas.emplace_back();
        gravando_ = caixas.size() < limite_ || (caixas.size() == limite_ && !fechado_);
        if (caixas.size() == limite_) fechado_ = true;
    }
    void Grava(const QByteArray& texto, const std::vector<unsigned int>& tipos, const std::vector<const char*>& v) {
        std::lock_guard g(m_);
        if (!gravando_ || caixas.empty()) return;
        TInstrucao i{texto, tipos, {}, {}};
        for (const char* x : v) {
            i.valores.push_back(x ? QByteArray(x) : QByteArray());
            i.nulos.push_back(x == nullptr);
        }
        caixas.back().push_back(std::move(i));
    }
    bool Cheio() {
        std::lock_guard g(m_);
        return fechado_;
    }
    std::vector<std::vector<TInstrucao>> caixas;

private:
    std::mutex m_;
    size_t limite_;
    bool gravando_ = false;
    bool fechado_ = false;
};

TGravador* g_gravador = nullptr;

// What the bench reads of the boxes handed over. It belongs to the bench's main, not to
// the source: the reading thread owns its source and the thread is deleted once it has
// finished, while the bench still reads the times.
struct TMedidasFonte {
    std::vector<double> duracoes;
    std::mutex travaDuracoes;
    std::atomic<bool> fim{false};
    std::atomic<bool> parar{false};
    std::atomic<int> entregues{0};
};

// Hands the thread one box reading per call (pre-label of the serial line, 10 pieces,
// 12.345 kg) and keeps the times: a box lasts from the reading's return to the next call.
class TFonteBench final : public TFonteLeitura {
public:
    TFonteBench(TMedidasFonte& medidas, int total, int aquecimento)
        : m_(medidas), total_(total), aquecimento_(aquecimento) {
        m_.duracoes.reserve(size_t(total));
    }
    QString GetValue(QString&) override {
        const auto agora = Clock::now();
        // Once the last box is timed the list is the main thread's: calls made while the
        // thread winds down record nothing.
        if (m_.entregues > 0 && !m_.fim.load()) {
            std::lock_guard g(m_.travaDuracoes);
            m_.duracoes.push_back(std::chrono::duration<double, std::milli>(agora - ultimaEntrega_).count());
        }
        if (m_.entregues >= total_) {
            m_.fim = true;
            while (!m_.parar.load()) QThread::msleep(2);
            return {};
        }
        // The boxes after the warm-up are recorded (up to the recorder's limit).
        if (g_gravador && m_.entregues >= aquecimento_) g_gravador->NovaCaixa();
        const qint64 serial = kPrimeiraPreEtiqueta + m_.entregues++;
        ultimaEntrega_ = Clock::now();
        return erp::bench::LeituraSerial(serial);
    }
    void Desconecta() override { m_.parar = true; }

private:
    TMedidasFonte& m_;
    int total_;
    int aquecimento_;
    Clock::time_point ultimaEntrega_;
};

using erp::bench::Executa;
using erp::bench::Percentil;

}  // namespace

int main(int argc, char** argv) {
    // Line by line, so that what was printed is kept if the run dies.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("ClientName", "SIMULADOR");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_ciclo CONNINFO [boxes]\n");
        return 2;
    }
    const int caixas = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;
    const int aquecimento = std::min(100, caixas / 10);
    PGconn* c = erp::bench::Conecta(argv[1]);
    if (!c) return 1;
    // The label printer is a device beside the station: it runs on a thread of its own, not
    // on the window's thread, whose event loop is the station's.
    QThread threadImpressora;
    QObject naThreadImpressora;
    naThreadImpressora.moveToThread(&threadImpressora);
    threadImpressora.start();
    ZebraSim* impressora = nullptr;
    bool escutando = false;
    QMetaObject::invokeMethod(
        &naThreadImpressora,
        [&] {
            impressora = new ZebraSim;
            escutando = impressora->listen();
        },
        Qt::BlockingQueuedConnection);
    const auto naImpressora = [&](const std::function<void()>& f) {
        QMetaObject::invokeMethod(impressora, f, Qt::BlockingQueuedConnection);
    };
    const auto encerraImpressora = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            impressora, [&] { delete impressora; }, Qt::BlockingQueuedConnection);
        threadImpressora.quit();
        threadImpressora.wait();
    });
    // The labels the printer has received so far, cleared from it.
    const auto tomaImpressas = [&] {
        int n = 0;
        naImpressora([&] { n = impressora->limpa(); });
        return n;
    };
    if (!escutando) return 1;
    const QByteArray preparo =
        QStringLiteral(
            "update varda_pcp.parametro_balanca set porta_impressora_1 = '%1', resolucao_impressora_zebra = 1 "
            " where estacao = 'SIMULADOR';"
            "insert into varda.empresas_permitidas (usuario, codigo_empresa) select session_user, 1"
            " where not exists (select 1 from varda.empresas_permitidas where usuario = session_user);"
            "insert into varda_pcp.usuario_linha_producao (usuario, id_linha_producao) select current_user, 4"
            " where not exists (select 1 from varda_pcp.usuario_linha_producao"
            "                    where usuario = current_user and id_linha_producao = 4);")
            .arg(impressora->uri())
            .toUtf8() +
        erp::bench::PreparoLinhaSerial(kPrimeiraPreEtiqueta, caixas, 'B');
    // The session as the host program leaves it: national settings and the company.
    if (!Exec(c, preparo) || !Exec(c, "select varda.set_nls_parameters(); select pkg_varda.set_empresa('1')")) return 1;

    TGravador gravador(size_t(std::clamp(caixas - aquecimento, 1, 800)));
    g_gravador = &gravador;
    erp::db::setObservadorInstrucao(
        [&gravador](const QByteArray& texto, const std::vector<unsigned int>& tipos,
                    const std::vector<const char*>& valores) { gravador.Grava(texto, tipos, valores); });

    erp::db::Database db(QStringLiteral("Data_Base"));
    db.adoptHandle(c);
    QStringList dialogos;
    erp::bench::AceitaDialogos(&dialogos);

    TF_ProducaoAutomatizada w;
    if (!erp::bench::AbreNaLinhaSerial(w)) return 1;
    TMedidasFonte medidasFonte;
    TMedidasFonte* fonte = nullptr;
    // The thread deletes itself once it has finished (and its source with it).
    QPointer<TThreadLeitura> t = new TThreadLeitura(w, nullptr, [&](TThreadLeitura&, bool&) {
        fonte = &medidasFonte;
        return std::unique_ptr<TFonteLeitura>(std::make_unique<TFonteBench>(medidasFonte, caixas, aquecimento));
    });
    t->Inicia();

    long rssInicio = -1, heapInicio = -1;
    // Resident memory and heap at every thousandth box, to see whether they level off.
    std::vector<std::pair<long, long>> porMil;
    qint64 impressas = 0;
    int verificacoes = 0;
    Executa(
        [&] {
            // The first memory figure at box 1000 (the recorded statements are kept until the end).
            if (fonte && rssInicio < 0 && fonte->entregues.load() >= std::min(caixas, 1000)) {
                rssInicio = RssKb();
                heapInicio = HeapKb();
            }
            if (fonte && fonte->entregues.load() >= int(porMil.size() + 1) * 1000)
                porMil.emplace_back(RssKb(), HeapKb());
            if (++verificacoes % 100 == 0) impressas += tomaImpressas();
            return fonte && fonte->fim.load();
        },
        -1);
    // Label jobs still at the printer finish before the end figure.
    Executa([] { return false; }, 2000);
    const long rssFim = RssKb();
    const long heapFim = HeapKb();
    impressas += tomaImpressas();
    medidasFonte.parar = true;
    if (t) t->PedeTermino();
    Executa([&] { return !t || t->Terminado(); }, 5000);
    // The label jobs still running use the connection below the database layer's lock: the
    // raw statements that follow wait until the last one has ended.
    Executa([] { return erp::labels::TGeraEtiquetaTesteira::jobsAtivos() == 0; }, 120000);
    if (erp::labels::TGeraEtiquetaTesteira::jobsAtivos() != 0) {
        std::fprintf(stderr, "label jobs still running after 2 minutes\n");
        return 1;
    }

    std::vector<double> medidas;
    {
        std::lock_guard g(medidasFonte.travaDuracoes);
        medidas.assign(medidasFonte.duracoes.begin() + std::min<size_t>(aquecimento, medidasFonte.duracoes.size()),
                       medidasFonte.duracoes.end());
    }
    // The bench's own pre-labels only: a database with a history of other boxes keeps it.
    const QByteArray proprias = QStringLiteral("id_pre_etiqueta between %1 and %2")
                                    .arg(kPrimeiraPreEtiqueta)
                                    .arg(kPrimeiraPreEtiqueta + caixas)
                                    .toUtf8();
    const QByteArray contaRegistradas = "select count(*) from varda_pcp.producao_automatica where " + proprias +
                                        " and mensagem_erro = 'Gerado Lote Entrada'";
    const auto r = PQexec(c, contaRegistradas.constData());
    const QByteArray registradas = PQresultStatus(r) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(r, 0, 0)) : "?";
    PQclear(r);
    // Labels that did not come out have their failure event (the cap of pending label jobs,
    // the printer): counted apart from labels lost without a word.
    const QByteArray contaFalhas = "select count(distinct id_lote_entrada) from varda_pcp.producao_automatica where " +
                                   proprias + " and mensagem_erro like 'ERROR_9992%'";
    const auto rf = PQexec(c, contaFalhas.constData());
    const QByteArray falhasEtiqueta = PQresultStatus(rf) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(rf, 0, 0)) : "?";
    PQclear(rf);
    std::printf(
        "boxes %d (first %d not measured), registered %s, labels at the printer %lld, boxes with label failure "
        "events %s, dialogs %lld\n",
        caixas, aquecimento, registradas.constData(), qlonglong(impressas), falhasEtiqueta.constData(),
        qlonglong(dialogos.size()));
    std::printf("cycle per box: median %.2f ms, p99 %.2f ms\n", Percentil(medidas, 0.5), Percentil(medidas, 0.99));
    std::printf("resident memory: %ld kB at box 1000, %ld kB at the end\n", rssInicio, rssFim);
    std::printf("heap in use: %ld kB at box 1000, %ld kB at the end\n", heapInicio, heapFim);
    std::printf("resident / heap MB at every 1000 boxes:");
    for (const auto& [rss, heap] : porMil) std::printf(" %.1f/%.1f", double(rss) / 1024, double(heap) / 1024);
    std::printf("\n");
    if (!dialogos.isEmpty()) std::printf("first dialog: %s\n", qPrintable(dialogos.first()));

    // The replay: the recorded boxes' statements through raw libpq on the same connection.
    erp::db::setObservadorInstrucao({});
    g_gravador = nullptr;
    // What the cycle wrote for the bench's pre-labels is removed, so that the replay writes it again.
    if (!Exec(c,
              "delete from varda_pcp.lote_entrada where id_lote_entrada in (select id_lote_entrada from "
              "varda_pcp.producao_automatica where " +
                  proprias +
                  ");"
                  "delete from varda_pcp.producao_automatica where " +
                  proprias +
                  ";"
                  "create temporary table lotes_bench as select distinct id_lote_separacao from "
                  "varda_pcp.pre_etiqueta where " +
                  proprias +
                  " and id_lote_separacao is not null;"
                  "update varda_pcp.pre_etiqueta set id_lote_separacao = null where " +
                  proprias +
                  ";"
                  "delete from varda_pcp.lote_separacao where id_lote_separacao in (select id_lote_separacao "
                  "from lotes_bench);"))
        return 1;
    std::map<QByteArray, QByteArray> preparados;
    std::map<QByteArray, const TInstrucao*> exemplos;  // prepared name -> one of its runs
    std::vector<double> replay;
    qint64 instrucoes = 0, falhas = 0;
    QByteArray primeiraFalha;
    for (const auto& caixa : gravador.caixas) {
        if (caixa.empty()) continue;
        const auto inicio = Clock::now();
        for (const TInstrucao& i : caixa) {
            QByteArray chave = i.texto;
            for (unsigned int tipo : i.tipos) chave += ',' + QByteArray::number(tipo);
            auto it = preparados.find(chave);
            if (it == preparados.end()) {
                const QByteArray nome = "replay_" + QByteArray::number(qulonglong(preparados.size()));
                PGresult* p = PQprepare(c, nome.constData(), i.texto.constData(), int(i.tipos.size()),
                                        reinterpret_cast<const Oid*>(i.tipos.data()));
                PQclear(p);
                it = preparados.emplace(chave, nome).first;
                exemplos.emplace(nome, &i);
            }
            std::vector<const char*> valores;
            for (size_t k = 0; k < i.valores.size(); ++k)
                valores.push_back(i.nulos[k] ? nullptr : i.valores[k].constData());
            PGresult* res =
                PQexecPrepared(c, it->second.constData(), int(valores.size()), valores.data(), nullptr, nullptr, 0);
            const ExecStatusType st = PQresultStatus(res);
            if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
                const QByteArray erro = PQresultErrorMessage(res);
                if (falhas++ < 3 && !primeiraFalha.contains(erro)) primeiraFalha += erro;
            }
            PQclear(res);
            ++instrucoes;
        }
        replay.push_back(std::chrono::duration<double, std::milli>(Clock::now() - inicio).count());
    }
    // Like with like: the cycle over the same boxes whose statements were replayed.
    const std::vector<double> gravadas(medidas.begin(), medidas.begin() + std::min(medidas.size(), replay.size()));
    auto soma = [](const std::vector<double>& v) {
        double t = 0;
        for (double x : v) t += x;
        return t;
    };
    const double medianaCiclo = Percentil(gravadas, 0.5);
    const double medianaReplay = Percentil(replay, 0.5);
    std::printf("cycle over the replayed boxes: median %.2f ms, p99 %.2f ms, mean %.2f ms\n", medianaCiclo,
                Percentil(gravadas, 0.99), gravadas.empty() ? 0.0 : soma(gravadas) / double(gravadas.size()));
    std::printf(
        "raw libpq replay of %zu boxes (%lld statements, %lld failed): median %.2f ms, p99 %.2f ms, "
        "mean %.2f ms\n",
        replay.size(), qlonglong(instrucoes), qlonglong(falhas), medianaReplay, Percentil(replay, 0.99),
        replay.empty() ? 0.0 : soma(replay) / double(replay.size()));
    if (falhas > 0) std::printf("replay failures: %s", primeiraFalha.constData());
    if (medianaReplay > 0)
        std::printf("cycle / raw replay: medians %.2f, totals %.2f\n", medianaCiclo / medianaReplay,
                    soma(gravadas) / soma(replay));

    // The plan the server keeps for each of those statements once it stops planning them
    // per run (its generic plan): one that scans a table growing with the plant's history
    // costs more with every year of it.
    int planosVarrem = 0;
    Exec(c, "set plan_cache_mode = force_generic_plan");
    for (const auto& [nome, i] : exemplos) {
        QByteArray sql = "explain execute " + nome + "(";
        for (size_t k = 0; k < i->valores.size(); ++k) {
            if (k > 0) sql += ", ";
            if (i->nulos[k]) {
                sql += "null";
            } else {
                char* lit = PQescapeLiteral(c, i->valores[k].constData(), size_t(i->valores[k].size()));
                sql += lit;
                PQfreemem(lit);
            }
        }
        sql += ")";
        PGresult* plano = PQexec(c, sql.constData());
        QByteArray varridas;
        for (int l = 0; PQresultStatus(plano) == PGRES_TUPLES_OK && l < PQntuples(plano); ++l) {
            const QByteArray linha = PQgetvalue(plano, l, 0);
            for (const char* tabela : {"producao_automatica", "pre_etiqueta", "lote_entrada"})
                if (linha.contains(QByteArray("Seq Scan on ") + tabela + ' ')) varridas += QByteArray(" ") + tabela;
            // A walk along a whole index (a min() or an ORDER BY served by a primary key).
            if (linha.contains("Index Cond: (") && linha.endsWith(" IS NOT NULL)")) varridas += " (a whole index)";
        }
        PQclear(plano);
        if (!varridas.isEmpty()) {
            ++planosVarrem;
            std::printf("generic plan scans%s: %s\n", varridas.constData(),
                        i->texto.simplified().left(160).constData());
        }
    }
    Exec(c, "reset plan_cache_mode");
    std::printf("statements whose generic plan scans a history table: %d of %zu\n", planosVarrem, exemplos.size());
    return 0;
}
