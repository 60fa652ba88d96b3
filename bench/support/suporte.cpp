#include "suporte.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>

namespace erp::bench {

PGconn* Conecta(const char* conninfo) {
    PGconn* c = PQconnectdb(conninfo);
    if (PQstatus(c) == CONNECTION_OK) return c;
    std::fprintf(stderr, "%s", PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
}

bool Exec(PGconn* c, const QByteArray& sql) {
    PGresult* r = PQexec(c, sql.constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "%s\n", PQresultErrorMessage(r));
    PQclear(r);
    return ok;
}

void Executa(const std::function<bool()>& pronto, qint64 ms) {
    QEventLoop loop;
    QTimer verifica;
    QElapsedTimer decorrido;
    decorrido.start();
    QObject::connect(&verifica, &QTimer::timeout, &loop, [&] {
        if (pronto() || (ms >= 0 && decorrido.elapsed() >= ms)) loop.quit();
    });
    verifica.start(5);
    loop.exec();
}

double Percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

QByteArray PreparoLinhaSerial(qint64 primeira, int caixas, char prefixo) {
    return QStringLiteral(
               "update varda_pcp.linha_producao set timeout_pesagem = 600 where id_linha_producao = 4;"
               "update varda_pcp.item_tabela_pcp set quantidade_produzir = 1e9 where id_tabela_pcp = 1004;"
               "insert into varda_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,"
               " id_tabela_pcp, amostra, data_criacao)"
               " select %1 + g, '%2' || lpad(g::text, 7, '0'), 4, null, null, 'N', localtimestamp(0)"
               " from generate_series(0, %3) g on conflict do nothing;")
        .arg(primeira)
        .arg(QLatin1Char(prefixo))
        .arg(caixas)
        .toUtf8();
}

QString LeituraSerial(qint64 serial) {
    return QStringLiteral("000000100") + QString::number(serial).rightJustified(10, QLatin1Char('0')) +
           QStringLiteral("RN010012345g");
}

}  // namespace erp::bench
