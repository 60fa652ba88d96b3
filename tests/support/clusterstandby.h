#pragma once

// A throw-away PostgreSQL cluster of a suite's own, made by scripts/testdb (start, and with
// a standby also standby start): a suite that stops, crashes or promotes servers does it
// on servers of its own, never on the cluster other suites run on. The ERP template
// database (built from db/) is on every server; the variables scripts/testdb prints are
// read into this object.
#include <gtest/gtest.h>

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace erp::test {

class ClusterProprio {
public:
    // `fonte`: the checkout (its scripts/testdb).
    explicit ClusterProprio(QString fonte) : fonte_(std::move(fonte)) {}
    ~ClusterProprio() {
        if (!pasta_.isEmpty()) Testdb({QStringLiteral("stop"), pasta_});
    }
    ClusterProprio(const ClusterProprio&) = delete;
    ClusterProprio& operator=(const ClusterProprio&) = delete;

    // Starts the primary and, with `comStandby`, its synchronous streaming standby; false
    // with scripts/testdb's messages in `erro`.
    bool Inicia(QString* erro, bool comStandby = true) {
        QString saida;
        if (!Testdb({QStringLiteral("start")}, &saida, erro)) return false;
        LeVariaveis(saida);
        if (pasta_.isEmpty()) {
            *erro = QStringLiteral("no ERP_PG_DIR in: ") + saida;
            return false;
        }
        if (!comStandby) return true;
        if (!Testdb({QStringLiteral("standby"), QStringLiteral("start"), pasta_}, &saida, erro)) return false;
        LeVariaveis(saida);
        return !standby_.isEmpty();
    }
    // The primary stops at once (immediate mode: a crash); the standby is promoted.
    bool Derruba(QString* erro = nullptr) { return Testdb({QStringLiteral("crash"), pasta_}, nullptr, erro); }
    bool Promove(QString* erro = nullptr) {
        return Testdb({QStringLiteral("standby"), QStringLiteral("promote"), pasta_}, nullptr, erro);
    }
    // The primary stops (a clean shutdown: a server that goes away).
    bool Para(QString* erro = nullptr) { return Testdb({QStringLiteral("halt"), pasta_}, nullptr, erro); }
    // The stopped or crashed primary starts again (no promotion).
    bool Retoma(QString* erro = nullptr) { return Testdb({QStringLiteral("resume"), pasta_}, nullptr, erro); }

    const QString& pasta() const { return pasta_; }
    const QString& pastaStandby() const { return standby_; }
    // What scripts/testdb printed: ERP_PG_DIR, ERP_PG_CONNINFO, ERP_PG_TEMPLATE,
    // ERP_ROLE_PASSWORD, ERP_PG_STANDBY_DIR, ERP_PG_CONNINFO_FAILOVER...
    QString Variavel(const QString& nome) const { return variaveis_.value(nome); }
    const QMap<QString, QString>& Variaveis() const { return variaveis_; }

private:
    bool Testdb(const QStringList& args, QString* saida = nullptr, QString* erro = nullptr) const {
        QProcess p;
        p.start(fonte_ + QStringLiteral("/scripts/testdb"), args);
        const bool terminou = p.waitForFinished(180000);
        const bool ok = terminou && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (saida) *saida = QString::fromUtf8(p.readAllStandardOutput());
        if (!ok && erro)
            *erro = QStringLiteral("scripts/testdb %1: %2")
                        .arg(args.join(u' '), QString::fromUtf8(p.readAllStandardError()));
        return ok;
    }
    void LeVariaveis(const QString& saida) {
        static const QRegularExpression linha(QStringLiteral("^export (\\w+)=(?:'([^']*)'|(\\S*))$"));
        for (const QString& l : saida.split(u'\n')) {
            const auto m = linha.match(l.trimmed());
            if (!m.hasMatch()) continue;
            variaveis_.insert(m.captured(1), m.captured(2).isEmpty() ? m.captured(3) : m.captured(2));
        }
        pasta_ = variaveis_.value(QStringLiteral("ERP_PG_DIR"));
        standby_ = variaveis_.value(QStringLiteral("ERP_PG_STANDBY_DIR"));
    }

    QString fonte_;
    QString pasta_, standby_;
    QMap<QString, QString> variaveis_;
};

// The whole suite on a cluster of its own (with `comStandby`, a primary and its standby):
// registered before the test main registers its own environment, so that the suite
// database is made on that cluster and dropped before it stops. Every administrator
// connection of the suite goes there (with a standby, listing both servers, so that it
// finds the promoted one after a failover).
class AmbienteClusterProprio : public ::testing::Environment {
public:
    AmbienteClusterProprio(QString fonte, bool comStandby) : fonte_(std::move(fonte)), comStandby_(comStandby) {}
    void SetUp() override {
        cluster_ = new ClusterProprio(fonte_);
        QString erro;
        ASSERT_TRUE(cluster_->Inicia(&erro, comStandby_)) << erro.toStdString();
        for (const char* v : {"ERP_PG_DIR", "ERP_PG_TEMPLATE", "ERP_APP_USER", "ERP_ROLE_PASSWORD"})
            qputenv(v, cluster_->Variavel(QLatin1String(v)).toUtf8());
        qputenv("ERP_PG_CONNINFO", cluster_
                                       ->Variavel(comStandby_ ? QStringLiteral("ERP_PG_CONNINFO_FAILOVER")
                                                              : QStringLiteral("ERP_PG_CONNINFO"))
                                       .toUtf8());
    }
    void TearDown() override {
        delete cluster_;
        cluster_ = nullptr;
    }
    // The suite's cluster, from the environment's SetUp to its TearDown.
    ClusterProprio& cluster() { return *cluster_; }

private:
    QString fonte_;
    bool comStandby_;
    ClusterProprio* cluster_ = nullptr;
};

}  // namespace erp::test
