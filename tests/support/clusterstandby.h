#pragma once

// A throw-away PostgreSQL primary with its synchronous streaming standby, made by
// scripts/testdb (start, then standby start): a suite that crashes the primary and
// promotes the standby does it on servers of its own, never on the cluster other suites
// run on. The ERP template database (built from db/) is on both; the variables
// scripts/testdb prints are read into this object.
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace erp::test {

class ClusterComStandby {
public:
    // `fonte`: the checkout (its scripts/testdb).
    explicit ClusterComStandby(QString fonte) : fonte_(std::move(fonte)) {}
    ~ClusterComStandby() {
        if (!pasta_.isEmpty()) Testdb({QStringLiteral("stop"), pasta_});
    }
    ClusterComStandby(const ClusterComStandby&) = delete;
    ClusterComStandby& operator=(const ClusterComStandby&) = delete;

    // Starts both servers; false with scripts/testdb's messages in `erro`.
    bool Inicia(QString* erro) {
        QString saida;
        if (!Testdb({QStringLiteral("start")}, &saida, erro)) return false;
        LeVariaveis(saida);
        if (pasta_.isEmpty()) {
            *erro = QStringLiteral("no ERP_PG_DIR in: ") + saida;
            return false;
        }
        if (!Testdb({QStringLiteral("standby"), QStringLiteral("start"), pasta_}, &saida, erro)) return false;
        LeVariaveis(saida);
        return !standby_.isEmpty();
    }
    // The primary stops at once (immediate mode: a crash); the standby is promoted.
    bool Derruba(QString* erro = nullptr) { return Testdb({QStringLiteral("crash"), pasta_}, nullptr, erro); }
    bool Promove(QString* erro = nullptr) {
        return Testdb({QStringLiteral("standby"), QStringLiteral("promote"), pasta_}, nullptr, erro);
    }
    // The crashed primary starts again (no promotion).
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

}  // namespace erp::test
