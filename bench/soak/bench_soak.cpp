// Soak, scale and race runs of whole stations: real host processes (erphost with the
// module) on Torfresma lines of their own, each fed by the controller simulator
// (torfresmasim) through a timing relay and printing to its own virtual printer
// (zebrasim), all on one local PostgreSQL.
//
//   bench_soak soak  [--seconds 600] [--rate 20] [--correctness-only]
//   bench_soak scale [--stations 1,2,4,8] [--seconds 30]
//   bench_soak race  [--boxes 100]
//
// The database: a new database made from the test template (scripts/testdb: the variables
// ERP_PG_CONNINFO, ERP_PG_TEMPLATE, ERP_APP_USER, ERP_ROLE_PASSWORD), dropped at the end
// (--keep keeps it). The bench adds its own lines, orders, stations and pre-labels to it
// (soak.sql beside this file, run per station). Programs: --bin FOLDER (the build folder;
// default: two levels above this program).
//
// The relay sits between the controller and the station: it stamps every message when its
// line end passes and every reply when its "200: " or "400: " passes, so the reply times
// are the station's as the controller sees them, free of the simulator's own reply
// splitting. Exit status: 0 when every check passed, 1 when one failed, 2 on a set-up error.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

QElapsedTimer relogio;  // every time stamp of the run, in nanoseconds from the start

qint64 agoraNs() {
    return relogio.nsecsElapsed();
}

void falhaSetup(const QString& texto) {
    throw std::runtime_error(texto.toStdString());
}

// Waits while the event loop runs (relays, processes) for up to ms, or until pronto() holds.
template <typename F>
bool esperar(int ms, F pronto) {
    QElapsedTimer t;
    t.start();
    while (!pronto()) {
        if (t.elapsed() >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void dormir(int ms) {
    esperar(ms, [] { return false; });
}

// ---- database -------------------------------------------------------------------------

class Banco {
public:
    explicit Banco(const QByteArray& conninfo, const QByteArray& dbname = {}) {
        const char* chaves[] = {"dbname", dbname.isEmpty() ? nullptr : "dbname", nullptr};
        const char* valores[] = {conninfo.constData(), dbname.isEmpty() ? nullptr : dbname.constData(), nullptr};
        conn_ = PQconnectdbParams(chaves, valores, 1);
        if (PQstatus(conn_) != CONNECTION_OK) falhaSetup(QStringLiteral("database: ") + PQerrorMessage(conn_));
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
    }
    ~Banco() { PQfinish(conn_); }
    Banco(const Banco&) = delete;
    Banco& operator=(const Banco&) = delete;

    // Runs sql with text parameters; returns the rows as text.
    std::vector<QStringList> exec(const char* sql, const QList<QByteArray>& params = {}) {
        std::vector<const char*> v;
        for (const QByteArray& p : params) v.push_back(p.constData());
        PGresult* r = PQexecParams(conn_, sql, int(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
        const auto st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            const QString erro = QString::fromUtf8(PQresultErrorMessage(r));
            PQclear(r);
            falhaSetup(QStringLiteral("database: %1\n%2").arg(erro, QString::fromUtf8(sql)));
        }
        std::vector<QStringList> linhas;
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList l;
            for (int j = 0; j < PQnfields(r); ++j) l << QString::fromUtf8(PQgetvalue(r, i, j));
            linhas.push_back(l);
        }
        PQclear(r);
        return linhas;
    }
    QString valor(const char* sql, const QList<QByteArray>& params = {}) {
        const auto l = exec(sql, params);
        return l.empty() || l[0].isEmpty() ? QString() : l[0][0];
    }
    QByteArray host() const { return PQhost(conn_); }
    QByteArray port() const { return PQport(conn_); }

private:
    PGconn* conn_ = nullptr;
};

QByteArray num(qint64 v) {
    return QByteArray::number(v);
}

// ---- relay between controller and station ------------------------------------------------

class Rele : public QObject {
public:
    // Connects to the station (again every 250 ms until it listens) and takes the
    // controller's connection; the controller's bytes wait until both are there.
    Rele(const QHostAddress& estacao, quint16 porta) : estacao_(estacao), portaEstacao_(porta) {
        servidor_.listen(QHostAddress::LocalHost, 0);
        connect(&servidor_, &QTcpServer::newConnection, this, [this] { aceitar(); });
        connect(&cima_, &QTcpSocket::connected, this, [this] {
            ++conexoes;
            passar();
        });
        connect(&cima_, &QTcpSocket::readyRead, this, [this] { deCima(); });
        connect(&cima_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (conexoes == 0) QTimer::singleShot(250, this, [this] { cima_.connectToHost(estacao_, portaEstacao_); });
        });
        connect(&cima_, &QTcpSocket::disconnected, this, [this] {
            ++quedas;
            if (baixo_) baixo_->abort();
        });
        cima_.connectToHost(estacao_, portaEstacao_);
    }
    quint16 porta() const { return servidor_.serverPort(); }
    bool ligado() const { return cima_.state() == QAbstractSocket::ConnectedState && baixo_; }
    // Messages pass only once the gate is open (the race opens both at the same moment).
    void abrir() {
        aberto_ = true;
        passar();
    }

    std::vector<qint64> mensagens, respostas;  // time stamps, in order
    int conexoes = 0, quedas = 0, controladores = 0;

private:
    void aceitar() {
        while (QTcpSocket* s = servidor_.nextPendingConnection()) {
            ++controladores;
            if (baixo_) {  // one controller per relay: a second connection is refused
                s->abort();
                s->deleteLater();
                continue;
            }
            baixo_ = s;
            connect(baixo_, &QTcpSocket::readyRead, this, [this] { passar(); });
        }
    }
    void passar() {
        if (!aberto_ || !baixo_ || cima_.state() != QAbstractSocket::ConnectedState) return;
        const QByteArray d = baixo_->readAll();
        if (d.isEmpty()) return;
        const qint64 t = agoraNs();
        for (char c : d)
            if (c == '\n') mensagens.push_back(t);
        cima_.write(d);
        cima_.flush();
    }
    void deCima() {
        const QByteArray d = cima_.readAll();
        const qint64 t = agoraNs();
        // A reply starts with "200: " or "400: "; the tail of the last read joins the next.
        const QByteArray busca = caudaCima_ + d;
        for (qsizetype i = 0; (i = std::min(indice(busca, "200: ", i), indice(busca, "400: ", i))) < busca.size(); ++i)
            respostas.push_back(t);
        caudaCima_ = busca.right(4);
        if (baixo_) {
            baixo_->write(d);
            baixo_->flush();
        }
    }
    static qsizetype indice(const QByteArray& b, const char* s, qsizetype de) {
        const qsizetype i = b.indexOf(s, de);
        return i < 0 ? b.size() : i;
    }

    QTcpServer servidor_;
    QHostAddress estacao_;
    quint16 portaEstacao_;
    QTcpSocket cima_;
    QTcpSocket* baixo_ = nullptr;
    QByteArray caudaCima_;
    bool aberto_ = false;
};

// ---- one station with its printer, relay and controller ----------------------------------

struct Config {
    QString bin;  // build folder
    QByteArray admin, dbname, appUser, rolePassword;
    QByteArray dbHost, dbPort;
    QString pasta;  // work folder of the run
};

long rssKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:")) return l.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// CPU time (user + system) of a process, in clock ticks.
long long cpuTicks(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = f.readAll();
    const auto campos = s.mid(s.lastIndexOf(')') + 2).split(' ');  // from field 3 (state) on
    return campos.value(11).toLongLong() + campos.value(12).toLongLong();
}

struct Estacao {
    int linha = 0;
    QString nome;
    QString endereco = QStringLiteral("127.0.0.1");
    quint16 portaEstacao = 0;
    QString pasta, etiquetas, leituras;
    QStringList mensagens;  // reading strings given to the controller
    std::unique_ptr<QProcess> zebra, host, ctl;
    std::unique_ptr<Rele> rele;
    QString uriImpressora;
};

QString leitura(qint64 serial, int i) {
    static const char* pesos[] = {"12345", "14250", "11870"};
    return QStringLiteral("%1%2RN0100%3g")
        .arg(i % 2 == 0 ? QStringLiteral("000000100") : QStringLiteral("000000101"))
        .arg(serial, 10, 10, QLatin1Char('0'))
        .arg(QLatin1String(pesos[i % 3]));
}

// Adds line, order, station and pre-labels of one station (soak.sql, one statement after the other).
void prepararLinha(Banco& db, const QString& sqlTexto, int linha, quint16 porta, const QString& estacao,
                   const QString& impressora, qint64 primeira, int quantidade, const QByteArray& appUser,
                   bool novaLinha) {
    const QList<QByteArray> params{num(linha),    num(porta),      estacao.toUtf8(), impressora.toUtf8(),
                                   num(primeira), num(quantidade), appUser};
    for (QString s : sqlTexto.split(QStringLiteral(";\n"), Qt::SkipEmptyParts)) {
        // Comment lines are dropped; a block marked "-- linha" only runs for a new line.
        QStringList linhas;
        bool soLinha = false;
        for (const QString& l : s.split(u'\n')) {
            if (l.trimmed() == QStringLiteral("-- linha")) soLinha = true;
            if (!l.trimmed().startsWith(QStringLiteral("--"))) linhas << l;
        }
        s = linhas.join(u'\n').trimmed();
        if (s.isEmpty() || (soLinha && !novaLinha)) continue;
        // Each statement names only the parameters it uses; pass those it refers to.
        QList<QByteArray> usados;
        QString sql = s;
        for (int i = 7; i >= 1; --i) sql.replace(QStringLiteral("$%1").arg(i), QStringLiteral("$$%1").arg(i));
        std::map<int, int> mapa;
        for (int i = 1; i <= 7; ++i)
            if (sql.contains(QStringLiteral("$$%1").arg(i))) {
                mapa[i] = int(usados.size()) + 1;
                usados << params.at(i - 1);
            }
        for (auto [de, para] : mapa) sql.replace(QStringLiteral("$$%1").arg(de), QStringLiteral("$%1").arg(para));
        db.exec(sql.toUtf8().constData(), usados);
    }
}

void iniciarImpressora(const Config& c, Estacao& e) {
    e.etiquetas = e.pasta + QStringLiteral("/etiquetas");
    QDir().mkpath(e.etiquetas);
    e.zebra = std::make_unique<QProcess>();
    e.zebra->setStandardErrorFile(e.pasta + QStringLiteral("/zebrasim.err"));
    e.zebra->start(c.bin + QStringLiteral("/tools/zebrasim/zebrasim"),
                   {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dir"), e.etiquetas});
    if (!e.zebra->waitForStarted(10000)) falhaSetup(QStringLiteral("zebrasim did not start"));
    if (!esperar(10000, [&] { return e.zebra->canReadLine(); })) falhaSetup(QStringLiteral("zebrasim: no address"));
    e.uriImpressora = QString::fromUtf8(e.zebra->readLine()).trimmed();
    // Its later output (one line per label) is not needed.
    QObject::connect(e.zebra.get(), &QProcess::readyReadStandardOutput, e.zebra.get(),
                     [z = e.zebra.get()] { z->readAllStandardOutput(); });
}

void iniciarEstacao(const Config& c, Estacao& e) {
    const QString ini = e.pasta + QStringLiteral("/settings.ini");
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) falhaSetup(QStringLiteral("cannot write ") + ini);
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write("[database]\nhost=" + c.dbHost + "\nport=" + c.dbPort + "\ndbname=" + c.dbname + "\nuser=" + c.appUser +
            "\nrole_password=" + c.rolePassword + "\n[estacao]\nlinha=" + num(e.linha) +
            "\ninicio_automatico=true\nendereco_controlador=" + e.endereco.toUtf8() + "\n");
    f.close();
    e.host = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ClientName"), e.nome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("PRODUCAO_AUTOMATIZADA_SETTINGS"));
    e.host->setProcessEnvironment(env);
    e.host->setStandardOutputFile(e.pasta + QStringLiteral("/erphost.out"));
    e.host->setStandardErrorFile(e.pasta + QStringLiteral("/erphost.err"));
    e.host->start(c.bin + QStringLiteral("/src/host/erphost"), {QStringLiteral("--settings"), ini});
    if (!e.host->waitForStarted(10000)) falhaSetup(QStringLiteral("erphost did not start"));
    e.rele = std::make_unique<Rele>(QHostAddress(e.endereco), e.portaEstacao);
}

int prazoResposta = 120000;  // --reply-timeout

void iniciarControlador(const Config& c, Estacao& e, const QStringList& extra) {
    QFile f(e.leituras = e.pasta + QStringLiteral("/leituras.txt"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) falhaSetup(QStringLiteral("cannot write readings"));
    f.write(e.mensagens.join(u'\n').toLatin1() + "\n");
    f.close();
    e.ctl = std::make_unique<QProcess>();
    e.ctl->setStandardOutputFile(e.pasta + QStringLiteral("/torfresmasim.out"));
    e.ctl->setStandardErrorFile(e.pasta + QStringLiteral("/torfresmasim.err"));
    e.ctl->start(c.bin + QStringLiteral("/tools/ctlsim/torfresmasim"),
                 QStringList{QStringLiteral("--port"), QString::number(e.rele->porta()), QStringLiteral("--file"),
                             e.leituras, QStringLiteral("--reply-timeout"), QString::number(prazoResposta)} +
                     extra);
    if (!e.ctl->waitForStarted(10000)) falhaSetup(QStringLiteral("torfresmasim did not start"));
}

void parar(std::unique_ptr<QProcess>& p) {
    if (!p || p->state() == QProcess::NotRunning) return;
    p->terminate();
    if (!p->waitForFinished(10000)) {
        p->kill();
        p->waitForFinished(5000);
    }
}

// ---- results ---------------------------------------------------------------------------

struct Resultado {
    QStringList falhas;
    void checar(bool ok, const QString& texto) {
        std::printf("  [%s] %s\n", ok ? "ok" : "FALHA", qUtf8Printable(texto));
        if (!ok) falhas << texto;
    }
};

// What the controller printed: message number -> reading, and replies by number.
struct SaidaControlador {
    std::map<int, QString> enviadas;
    std::map<int, QStringList> respostas;
    int semMensagem = 0;
};

SaidaControlador lerSaida(const QString& arquivo) {
    SaidaControlador s;
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly)) return s;
    static const QRegularExpression re(QStringLiteral("^(enviada|resposta) (\\d+): (.*)$"));
    for (const QByteArray& b : f.readAll().split('\n')) {
        const QString l = QString::fromUtf8(b);
        if (l.startsWith(QStringLiteral("resposta sem mensagem"))) ++s.semMensagem;
        const auto m = re.match(l);
        if (!m.hasMatch()) continue;
        if (m.captured(1) == QStringLiteral("enviada"))
            s.enviadas[m.captured(2).toInt()] = m.captured(3);
        else
            s.respostas[m.captured(2).toInt()] << m.captured(3);
    }
    return s;
}

// Box numbers of the box labels at a virtual printer (error labels carry an event id in a
// barcode of another height and are not counted).
QHash<QString, int> etiquetasPorCaixa(const QString& pasta) {
    QHash<QString, int> n;
    static const QRegularExpression re(QStringLiteral("\\^BCN,90,Y,N,N\\^FD([^\\^]*)\\^FS"));
    for (const QString& a : QDir(pasta).entryList({QStringLiteral("*.zpl")}, QDir::Files)) {
        QFile f(pasta + u'/' + a);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const auto m = re.match(QString::fromUtf8(f.readAll()));
        if (m.hasMatch()) ++n[m.captured(1)];
    }
    return n;
}

double percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Success boxes of a line: pre-label -> box number (one row per success event and box).
std::vector<QStringList> caixasDaLinha(Banco& db, int linha) {
    return db.exec(
        "select pa.id_pre_etiqueta::bigint::text, le.numero_caixa from varda_pcp.producao_automatica pa "
        "join varda_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada "
        "where pa.id_linha_producao = $1 and pa.mensagem_erro = 'Gerado Lote Entrada'",
        {num(linha)});
}

// The correctness checks of one station's run: replies, rows, events, labels.
void checarEstacao(Banco& db, Estacao& e, Resultado& r, bool todasAceitas, bool filaCheiaAceita) {
    const SaidaControlador s = lerSaida(e.pasta + QStringLiteral("/torfresmasim.out"));
    const QString pre = e.nome + QStringLiteral(": ");
    bool umaCada = s.semMensagem == 0 && !s.enviadas.empty();
    int aceitas = 0, recusadas = 0;
    QSet<qint64> aceitasSerial;
    std::map<QString, int> erros;
    for (const auto& [n, texto] : s.enviadas) {
        const auto it = s.respostas.find(n);
        if (it == s.respostas.end() || it->second.size() != 1) {
            umaCada = false;
            continue;
        }
        const QString& resp = it->second.first();
        if (resp.startsWith(QStringLiteral("200: "))) {
            ++aceitas;
            aceitasSerial.insert(texto.mid(9, 10).toLongLong());
        } else {
            ++recusadas;
            ++erros[resp.left(15)];
        }
    }
    r.checar(umaCada && e.ctl->exitCode() == 0 && int(s.respostas.size()) == int(s.enviadas.size()),
             pre + QStringLiteral("%1 messages, %2 replies, exactly one each (controller exit %3, "
                                  "relay %4 messages / %5 replies, %6 connection(s))")
                       .arg(s.enviadas.size())
                       .arg(s.respostas.size())
                       .arg(e.ctl->exitCode())
                       .arg(e.rele->mensagens.size())
                       .arg(e.rele->respostas.size())
                       .arg(e.rele->conexoes));
    QString errosTexto;
    for (const auto& [k, v] : erros) errosTexto += QStringLiteral(" %1 x%2").arg(k).arg(v);
    if (todasAceitas)
        r.checar(
            recusadas == 0,
            pre + QStringLiteral("%1 accepted (\"200\"), %2 refused%3").arg(aceitas).arg(recusadas).arg(errosTexto));
    else
        std::printf("  %s%d accepted, %d refused%s\n", qUtf8Printable(pre), aceitas, recusadas,
                    qUtf8Printable(errosTexto));

    const auto caixas = caixasDaLinha(db, e.linha);
    QHash<qint64, QStringList> caixaPorSerial;
    for (const QStringList& l : caixas) caixaPorSerial[l[0].toLongLong()] << l[1];
    int semLinha = 0, extras = 0;
    for (qint64 sserial : aceitasSerial)
        if (caixaPorSerial.value(sserial).size() != 1) ++semLinha;
    for (auto it = caixaPorSerial.cbegin(); it != caixaPorSerial.cend(); ++it)
        if (!aceitasSerial.contains(it.key())) ++extras;
    r.checar(semLinha == 0,
             pre + QStringLiteral("every accepted box has one row and one success event (%1 without)").arg(semLinha));
    const auto etq = etiquetasPorCaixa(e.etiquetas);
    // A box whose label job was refused has its "ERROR_9992" event: the operator was told.
    QSet<qint64> recusadasImpressao;
    for (const QStringList& l :
         db.exec("select distinct id_pre_etiqueta::bigint::text from varda_pcp.producao_automatica "
                 "where id_linha_producao = $1 and mensagem_erro like 'ERROR_9992%'",
                 {num(e.linha)}))
        recusadasImpressao.insert(l[0].toLongLong());
    int semEtiqueta = 0, semEtiquetaAvisada = 0, repetidas = 0;
    for (const QStringList& l : caixas) {
        if (!aceitasSerial.contains(l[0].toLongLong())) continue;
        const int n = etq.value(l[1]);
        if (n == 0) ++(recusadasImpressao.contains(l[0].toLongLong()) ? semEtiquetaAvisada : semEtiqueta);
        if (n > 1) ++repetidas;
    }
    r.checar(semEtiqueta == 0 && repetidas == 0,
             pre + QStringLiteral("every accepted box has its label at the printer or its label failure event "
                                  "(%1 missing without an event, %2 printed twice, %3 box labels)")
                       .arg(semEtiqueta)
                       .arg(repetidas)
                       .arg(etq.size()));
    const QString fila =
        pre + QStringLiteral("labels refused by the full label queue (ERROR_9992): %1").arg(semEtiquetaAvisada);
    if (filaCheiaAceita)
        std::printf("  %s\n", qUtf8Printable(fila));
    else
        r.checar(semEtiquetaAvisada == 0, fila);
    if (extras) r.checar(false, pre + QStringLiteral("%1 boxes registered without a \"200\" reply").arg(extras));
}

void checarDuplicatas(Banco& db, Resultado& r) {
    const QString d = db.valor(
        "select count(*) from (select numero_caixa from varda_pcp.lote_entrada group by numero_caixa "
        "having count(*) > 1) d");
    r.checar(d == QStringLiteral("0"), QStringLiteral("no duplicate box number (%1 duplicated)").arg(d));
}

// ---- the run's frame: database, folders, stations -----------------------------------------

struct Execucao {
    Config c;
    std::unique_ptr<Banco> admin, db;
    QString sql;
    bool manter = false;
    std::vector<std::unique_ptr<Estacao>> estacoes;

    Execucao(const QString& bin, const QString& pasta, bool manterBanco) : manter(manterBanco) {
        c.bin = bin;
        c.pasta = pasta;
        c.admin = qgetenv("ERP_PG_CONNINFO");
        c.appUser = qgetenv("ERP_APP_USER");
        if (c.appUser.isEmpty()) c.appUser = "estacao";
        c.rolePassword = qgetenv("ERP_ROLE_PASSWORD");
        const QByteArray modelo = qgetenv("ERP_PG_TEMPLATE").isEmpty() ? "erp_template" : qgetenv("ERP_PG_TEMPLATE");
        if (c.admin.isEmpty() || c.rolePassword.isEmpty())
            falhaSetup(
                QStringLiteral("ERP_PG_CONNINFO and ERP_ROLE_PASSWORD are needed: eval \"$(scripts/testdb start)\""));
        static const QRegularExpression ident(QStringLiteral("^[a-z_][a-z0-9_]*$"));
        if (!ident.match(QString::fromUtf8(modelo)).hasMatch()) falhaSetup(QStringLiteral("bad template name"));
        QFile s(QStringLiteral(ERP_SOAK_SQL));
        if (!s.open(QIODevice::ReadOnly)) falhaSetup(QStringLiteral("cannot read ") + s.fileName());
        sql = QString::fromUtf8(s.readAll());
        admin = std::make_unique<Banco>(c.admin);
        c.dbname = "soak_" + num(getpid());
        admin->exec(("drop database if exists " + c.dbname + " with (force)").constData());
        admin->exec(("create database " + c.dbname + " template " + modelo).constData());
        db = std::make_unique<Banco>(c.admin, c.dbname);
        c.dbHost = db->host();
        c.dbPort = db->port();
    }
    ~Execucao() {
        for (auto& e : estacoes) pararEstacao(*e);
        db.reset();
        if (!manter && admin) {
            try {
                admin->exec(("drop database if exists " + c.dbname + " with (force)").constData());
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "%s\n", ex.what());
            }
        } else if (admin) {
            std::printf("database kept: %s\n", c.dbname.constData());
        }
    }
    static void pararEstacao(Estacao& e) {
        parar(e.ctl);
        parar(e.host);
        parar(e.zebra);
    }

    Estacao& nova(int linha, const QString& nome, quint16 porta, int quantidade, qint64 primeira, bool novaLinha) {
        auto e = std::make_unique<Estacao>();
        e->linha = linha;
        e->nome = nome;
        e->portaEstacao = porta;
        e->pasta = c.pasta + u'/' + nome;
        QDir().mkpath(e->pasta);
        iniciarImpressora(c, *e);
        prepararLinha(*db, sql, linha, porta, nome, e->uriImpressora, primeira, quantidade, c.appUser, novaLinha);
        for (int i = 0; i < quantidade; ++i) e->mensagens << leitura(primeira + i, i);
        estacoes.push_back(std::move(e));
        return *estacoes.back();
    }
};

// A free TCP port on loopback for a station to listen on (taken back at once).
quint16 portaLivre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Waits until every station accepted its relay's connection.
void esperarLigadas(std::vector<std::unique_ptr<Estacao>>& es, int ms) {
    if (!esperar(ms,
                 [&] { return std::all_of(es.begin(), es.end(), [](const auto& e) { return e->rele->ligado(); }); }))
        falhaSetup(QStringLiteral("a station did not start listening (see its erphost.err)"));
}

// Waits until the labels of the accepted boxes have come out (or nothing moves for 15 s).
void esperarEtiquetas(Banco& db, std::vector<std::unique_ptr<Estacao>>& es) {
    int ultimo = -1;
    QElapsedTimer parado;
    parado.start();
    for (;;) {
        int faltam = 0;
        for (auto& e : es) {
            const auto etq = etiquetasPorCaixa(e->etiquetas);
            for (const QStringList& l : caixasDaLinha(db, e->linha))
                if (!etq.contains(l[1])) ++faltam;
        }
        if (faltam == 0) return;
        if (faltam != ultimo) {
            ultimo = faltam;
            parado.restart();
        }
        if (parado.elapsed() > 15000) return;
        dormir(500);
    }
}

// ---- soak ------------------------------------------------------------------------------

int soak(Execucao& x, int segundos, int taxa, bool soCorrecao) {
    const int caixas = segundos * taxa;
    const quint16 porta = portaLivre();
    Estacao& e = x.nova(101, QStringLiteral("SOAK01"), porta, caixas, 101000001, true);
    iniciarEstacao(x.c, e);
    e.rele->abrir();
    iniciarControlador(x.c, e, {QStringLiteral("--interval"), QString::number(1000 / taxa)});
    std::printf("soak: station SOAK01 (erphost pid %lld), %d boxes at %d per second, work folder %s\n",
                e.host->processId(), caixas, taxa, qUtf8Printable(x.c.pasta));
    std::fflush(stdout);
    esperarLigadas(x.estacoes, 120000);

    // Resident memory every second while the controller sends.
    std::vector<std::pair<qint64, long>> rss;
    const qint64 pid = e.host->processId();
    const int limite = segundos * 1000 + prazoResposta + 60000;
    QElapsedTimer t;
    t.start();
    qint64 proximaAmostra = 0;
    while (e.ctl->state() != QProcess::NotRunning && t.elapsed() < limite) {
        if (t.elapsed() >= proximaAmostra) {
            rss.emplace_back(agoraNs(), rssKb(pid));
            proximaAmostra += 1000;
            if (rss.size() % 60 == 0) {
                std::printf("  %zu s: %zu replies, RSS %.1f MB\n", rss.size(), e.rele->respostas.size(),
                            double(rss.back().second) / 1024);
                std::fflush(stdout);
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    const bool hostVivo = e.host->state() == QProcess::Running;
    if (e.ctl->state() != QProcess::NotRunning) parar(e.ctl);
    esperarEtiquetas(*x.db, x.estacoes);

    Resultado r;
    std::printf("checks:\n");
    r.checar(hostVivo, QStringLiteral("the station process ran to the end"));
    checarEstacao(*x.db, e, r, true, soCorrecao);
    checarDuplicatas(*x.db, r);

    // Figures from the relay's stamps: message i and reply i on the one connection.
    const auto& m = e.rele->mensagens;
    const auto& resp = e.rele->respostas;
    const size_t n = std::min(m.size(), resp.size());
    std::vector<double> resposta, ciclo;
    for (size_t i = 0; i < n; ++i) {
        resposta.push_back(double(resp[i] - m[i]) / 1e6);
        // The station's own time for the box: from when it could start it (its message came
        // and the previous box was answered) to its reply.
        const qint64 inicio = i == 0 ? m[i] : std::max(m[i], resp[i - 1]);
        ciclo.push_back(double(resp[i] - inicio) / 1e6);
    }
    const double duracao = n ? double(resp[n - 1] - m[0]) / 1e9 : 0;
    const double oferecida = m.size() > 1 ? double(m.size() - 1) / (double(m.back() - m.front()) / 1e9) : 0;
    std::printf("figures:\n");
    std::printf("  offered: %.2f boxes/s; answered: %zu in %.1f s = %.2f boxes/s\n", oferecida, n, duracao,
                duracao > 0 ? double(n) / duracao : 0.0);
    std::printf("  reply time (message to reply, queueing included): median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentil(resposta, 0.5), percentil(resposta, 0.99), percentil(resposta, 1));
    std::printf("  cycle (from the box's start to its reply): median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentil(ciclo, 0.5), percentil(ciclo, 0.99), percentil(ciclo, 1));

    // Memory: after a warm-up of a tenth of the run (at least 10 s), the mean of the first
    // five samples against the mean of the last five.
    const size_t aquecimento = std::max<size_t>(10, rss.size() / 10);
    if (rss.size() >= aquecimento + 10) {
        auto media = [&](size_t de) {
            double s = 0;
            for (size_t i = de; i < de + 5; ++i) s += double(rss[i].second);
            return s / 5 / 1024;
        };
        const double inicio = media(aquecimento), fim = media(rss.size() - 5);
        long pico = 0;
        for (const auto& a : rss) pico = std::max(pico, a.second);
        std::printf(
            "  resident memory: %.1f MB after %zu s of warm-up, %.1f MB at the end (growth %.2f MB), peak %.1f MB\n",
            inicio, aquecimento, fim, fim - inicio, double(pico) / 1024);
        if (!soCorrecao)
            r.checar(fim - inicio < 5.0, QStringLiteral("resident memory growth after warm-up under 5 MB"));
    } else {
        std::printf("  resident memory: too few samples (%zu)\n", rss.size());
    }
    std::printf("%s\n", r.falhas.isEmpty() ? "soak: all checks passed" : "soak: CHECKS FAILED");
    return r.falhas.isEmpty() ? 0 : 1;
}

// ---- scale -----------------------------------------------------------------------------

int scale(Execucao& x, const QList<int>& ns, int segundos, int taxa) {
    struct Linha {
        int n;
        double total, ativo, cpuBanco, cpuEstacoes, cpuOutros, ocupado;
    };
    std::vector<Linha> tabela;
    Resultado r;
    int proximaLinha = 101;
    // More than a controller offers in the warm-up and the window.
    const int porEstacao = taxa * (segundos + 10) + 500;
    for (int n : ns) {
        std::printf("scale: %d station(s)\n", n);
        std::fflush(stdout);
        std::vector<Estacao*> grupo;
        for (int k = 0; k < n; ++k) {
            const int linha = proximaLinha++;
            Estacao& e = x.nova(linha, QStringLiteral("ESC%1").arg(linha), portaLivre(), porEstacao,
                                qint64(linha) * 1000000 + 1, true);
            grupo.push_back(&e);
        }
        for (Estacao* e : grupo) iniciarEstacao(x.c, *e);
        // Each controller offers `taxa` boxes per second (100 by default), at least what a
        // station answers, so that the stations run flat out. (Waiting for each reply would
        // measure the simulator: it takes a reply as complete only after 150 ms of quiet.)
        for (Estacao* e : grupo)
            iniciarControlador(x.c, *e, {QStringLiteral("--interval"), QString::number(std::max(1, 1000 / taxa))});
        if (!esperar(180000, [&] {
                return std::all_of(grupo.begin(), grupo.end(), [](Estacao* e) { return e->rele->ligado(); });
            }))
            falhaSetup(QStringLiteral("a station did not start listening"));
        // Every controller starts at the same moment; 5 s of warm-up, then the window.
        for (Estacao* e : grupo) e->rele->abrir();
        dormir(5000);
        auto backends = [&] {
            return x.admin->exec("select pid from pg_stat_activity where datname = $1 and usename = $2",
                                 {x.c.dbname, x.c.appUser});
        };
        auto cpu = [&](std::vector<QStringList> bs, long long* banco, long long* est, long long* outros) {
            *banco = *est = *outros = 0;
            for (const auto& b : bs) *banco += cpuTicks(b[0].toLongLong());
            for (Estacao* e : grupo) {
                *est += cpuTicks(e->host->processId());
                *outros += cpuTicks(e->ctl->processId()) + cpuTicks(e->zebra->processId());
            }
        };
        auto maquina = [] {  // busy and total ticks of every core
            QFile f(QStringLiteral("/proc/stat"));
            f.open(QIODevice::ReadOnly);
            const auto c = f.readLine().simplified().split(' ');
            long long tot = 0, ocioso = c.value(4).toLongLong() + c.value(5).toLongLong();
            for (int i = 1; i < c.size(); ++i) tot += c[i].toLongLong();
            return std::pair<long long, long long>(tot - ocioso, tot);
        };
        const auto bs = backends();
        long long b0, e0, o0;
        cpu(bs, &b0, &e0, &o0);
        const auto m0 = maquina();
        std::vector<size_t> r0;
        for (Estacao* e : grupo) r0.push_back(e->rele->respostas.size());
        const qint64 t0 = agoraNs();
        long amostras = 0, ativas = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < qint64(segundos) * 1000) {
            // The share of the stations' connections busy in the server, sampled every 100 ms.
            for (const auto& l : x.admin->exec("select state from pg_stat_activity where datname = $1 and usename = $2",
                                               {x.c.dbname, x.c.appUser})) {
                ++amostras;
                if (l[0] == QStringLiteral("active")) ++ativas;
            }
            dormir(100);
        }
        const double janela = double(agoraNs() - t0) / 1e9;
        long long b1, e1, o1;
        cpu(bs, &b1, &e1, &o1);
        const auto m1 = maquina();
        size_t caixas = 0;
        for (size_t k = 0; k < grupo.size(); ++k) caixas += grupo[k]->rele->respostas.size() - r0[k];
        const double ticks = double(sysconf(_SC_CLK_TCK)) * janela;
        tabela.push_back({n, double(caixas) / janela, amostras ? double(ativas) / double(amostras) : 0,
                          double(b1 - b0) / ticks, double(e1 - e0) / ticks, double(o1 - o0) / ticks,
                          double(m1.first - m0.first) / double(std::max(1LL, m1.second - m0.second))});
        for (Estacao* e : grupo) Execucao::pararEstacao(*e);
        for (Estacao* e : grupo)
            r.checar(e->rele->quedas == 0 && e->rele->conexoes == 1 && e->rele->controladores == 1,
                     e->nome + QStringLiteral(": one connection, never dropped"));
    }
    checarDuplicatas(*x.db, r);
    std::printf(
        "\n| N | boxes/s total | per station | ratio to N = 1 | target 0.8 x N | DB connections active "
        "| CPU cores: DB backends / stations / simulators | machine busy |\n|---|---|---|---|---|---|---|---|\n");
    const double um = tabela.empty() ? 1 : tabela.front().total / tabela.front().n;
    for (const Linha& l : tabela)
        std::printf("| %d | %.1f | %.1f | %.2f | %.1f | %.0f %% | %.2f / %.2f / %.2f | %.0f %% |\n", l.n, l.total,
                    l.total / l.n, l.total / um, 0.8 * l.n, 100 * l.ativo, l.cpuBanco, l.cpuEstacoes, l.cpuOutros,
                    100 * l.ocupado);
    std::printf("%s\n", r.falhas.isEmpty() ? "scale: checks passed" : "scale: CHECKS FAILED");
    return r.falhas.isEmpty() ? 0 : 1;
}

// ---- race ------------------------------------------------------------------------------

int race(Execucao& x, int caixas) {
    // Two stations on one line (one listens on 127.0.0.1, the other on 127.0.0.2, the same
    // port), each with its own controller fed the same pre-labels.
    const quint16 porta = portaLivre();
    Estacao& a = x.nova(201, QStringLiteral("CORRIDA1"), porta, caixas, 201000001, true);
    Estacao& b = x.nova(201, QStringLiteral("CORRIDA2"), porta, caixas, 201000001, false);
    b.endereco = QStringLiteral("127.0.0.2");
    for (Estacao* e : {&a, &b}) {
        iniciarEstacao(x.c, *e);
        iniciarControlador(x.c, *e, {QStringLiteral("--per-reply"), QStringLiteral("--interval"), QStringLiteral("0")});
    }
    esperarLigadas(x.estacoes, 120000);
    a.rele->abrir();
    b.rele->abrir();
    const qint64 t0 = agoraNs();
    esperar(caixas * 2000 + 120000,
            [&] { return a.ctl->state() == QProcess::NotRunning && b.ctl->state() == QProcess::NotRunning; });
    const double duracao = double(agoraNs() - t0) / 1e9;
    esperarEtiquetas(*x.db, x.estacoes);

    Resultado r;
    std::printf("checks:\n");
    const SaidaControlador sa = lerSaida(a.pasta + QStringLiteral("/torfresmasim.out"));
    const SaidaControlador sb = lerSaida(b.pasta + QStringLiteral("/torfresmasim.out"));
    auto umaResposta = [](const SaidaControlador& s, int n) {
        const auto it = s.respostas.find(n);
        return it != s.respostas.end() && it->second.size() == 1 ? it->second.first() : QString();
    };
    int mensagensOk = 0, vencidasA = 0, vencidasB = 0;
    for (int n = 1; n <= caixas; ++n) {
        const QString ra = umaResposta(sa, n), rb = umaResposta(sb, n);
        const bool aVenceu = ra.startsWith(QStringLiteral("200: ")) && rb.startsWith(QStringLiteral("400: ERROR_0005"));
        const bool bVenceu = rb.startsWith(QStringLiteral("200: ")) && ra.startsWith(QStringLiteral("400: ERROR_0005"));
        if (aVenceu || bVenceu) ++mensagensOk;
        vencidasA += aVenceu;
        vencidasB += bVenceu;
    }
    r.checar(a.ctl->exitCode() == 0 && b.ctl->exitCode() == 0 && mensagensOk == caixas,
             QStringLiteral("each of %1 pre-labels: one \"200\" and one \"400: ERROR_0005\" (%2 so; won by "
                            "CORRIDA1 %3, by CORRIDA2 %4)")
                 .arg(caixas)
                 .arg(mensagensOk)
                 .arg(vencidasA)
                 .arg(vencidasB));
    const auto contagem = x.db->exec(
        "select count(*) filter (where n_caixa = 1 and n_erro = 1), count(*) from ("
        " select pe.id_pre_etiqueta,"
        "  (select count(*) from varda_pcp.producao_automatica pa join varda_pcp.lote_entrada le"
        "     on le.id_lote_entrada = pa.id_lote_entrada where pa.id_pre_etiqueta = pe.id_pre_etiqueta"
        "     and pa.mensagem_erro = 'Gerado Lote Entrada') n_caixa,"
        "  (select count(*) from varda_pcp.producao_automatica pa where pa.id_pre_etiqueta = pe.id_pre_etiqueta"
        "     and pa.mensagem_erro like 'ERROR_0005%') n_erro"
        " from varda_pcp.pre_etiqueta pe where pe.id_linha_producao = $1) x",
        {num(201)});
    r.checar(
        contagem[0][0] == contagem[0][1],
        QStringLiteral("each pre-label: exactly one box with its success event and one ERROR_0005 event (%1 of %2)")
            .arg(contagem[0][0], contagem[0][1]));
    const QString boxes =
        x.db->valor("select count(*) from varda_pcp.lote_entrada where id_linha_producao = $1", {num(201)});
    r.checar(boxes.toInt() == caixas, QStringLiteral("%1 box rows for %2 pre-labels").arg(boxes).arg(caixas));
    // Labels: each box's label at the printer of the station that registered it.
    QHash<QString, int> etq = etiquetasPorCaixa(a.etiquetas);
    for (auto [k, v] : etiquetasPorCaixa(b.etiquetas).asKeyValueRange()) etq[k] += v;
    int semEtiqueta = 0;
    for (const QStringList& l : caixasDaLinha(*x.db, 201))
        if (etq.value(l[1]) != 1) ++semEtiqueta;
    r.checar(semEtiqueta == 0, QStringLiteral("every box has exactly one label (%1 not)").arg(semEtiqueta));
    checarDuplicatas(*x.db, r);
    std::printf("figures: %d pre-labels offered to both stations in %.1f s (%.1f pre-labels/s)\n", caixas, duracao,
                double(caixas) / duracao);
    std::printf("%s\n", r.falhas.isEmpty() ? "race: all checks passed" : "race: CHECKS FAILED");
    return r.falhas.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    relogio.start();
    signal(SIGPIPE, SIG_IGN);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Soak, scale and race runs of whole stations."));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("soak, scale or race"));
    p.addOption(
        {QStringLiteral("seconds"), QStringLiteral("Duration (soak: 600; scale: per N, 30)."), QStringLiteral("s")});
    p.addOption({QStringLiteral("rate"),
                 QStringLiteral("Boxes per second each controller offers (soak: 20; scale: 100, at most 1000)."),
                 QStringLiteral("n")});
    p.addOption({QStringLiteral("correctness-only"),
                 QStringLiteral("Soak: the memory target is printed, not checked; so are labels refused by the full "
                                "label queue (the box has its ERROR_9992 event).")});
    p.addOption({QStringLiteral("stations"), QStringLiteral("Scale: station counts (1,2,4,8)."), QStringLiteral("list"),
                 QStringLiteral("1,2,4,8")});
    p.addOption({QStringLiteral("boxes"), QStringLiteral("Race: pre-labels (100)."), QStringLiteral("n"),
                 QStringLiteral("100")});
    p.addOption({QStringLiteral("bin"), QStringLiteral("Build folder with the host and the simulators."),
                 QStringLiteral("dir")});
    p.addOption({QStringLiteral("reply-timeout"),
                 QStringLiteral("The controller gives up when a message has had no reply for this long (120000)."),
                 QStringLiteral("ms"), QStringLiteral("120000")});
    p.addOption({QStringLiteral("keep"), QStringLiteral("Keep the database and the work folder.")});
    p.process(app);
    const QString modo = p.positionalArguments().value(0);
    prazoResposta = std::max(1000, p.value(QStringLiteral("reply-timeout")).toInt());
    const QString bin = p.isSet(QStringLiteral("bin"))
                            ? QDir(p.value(QStringLiteral("bin"))).absolutePath()
                            : QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")).absolutePath();
    QTemporaryDir pasta(QDir::tempPath() + QStringLiteral("/bench_soak-XXXXXX"));
    pasta.setAutoRemove(!p.isSet(QStringLiteral("keep")));
    try {
        Execucao x(bin, pasta.path(), p.isSet(QStringLiteral("keep")));
        if (modo == QStringLiteral("soak"))
            return soak(x, p.isSet(QStringLiteral("seconds")) ? p.value(QStringLiteral("seconds")).toInt() : 600,
                        p.isSet(QStringLiteral("rate")) ? std::max(1, p.value(QStringLiteral("rate")).toInt()) : 20,
                        p.isSet(QStringLiteral("correctness-only")));
        if (modo == QStringLiteral("scale")) {
            QList<int> ns;
            for (const QString& s : p.value(QStringLiteral("stations")).split(u',')) ns << std::max(1, s.toInt());
            return scale(
                x, ns, p.isSet(QStringLiteral("seconds")) ? p.value(QStringLiteral("seconds")).toInt() : 30,
                p.isSet(QStringLiteral("rate")) ? std::clamp(p.value(QStringLiteral("rate")).toInt(), 1, 1000) : 100);
        }
        if (modo == QStringLiteral("race")) return race(x, std::max(1, p.value(QStringLiteral("boxes")).toInt()));
        std::fprintf(stderr, "mode: soak, scale or race\n");
        return 2;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_soak: %s\n", ex.what());
        return 2;
    }
}
