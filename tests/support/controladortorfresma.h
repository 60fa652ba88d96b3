#pragma once

// The Torfresma controller simulator (tools/ctlsim) as a process of the test, feeding a
// station's line; what it printed is kept. Suites that use it define TORFRESMASIM_PATH.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <string>

namespace erp::test {

class ControladorTorfresma {
public:
    explicit ControladorTorfresma(const QStringList& argumentos) {
        processo_.start(QStringLiteral(TORFRESMASIM_PATH), argumentos);
        iniciou_ = processo_.waitForStarted(10000);
    }
    ~ControladorTorfresma() {
        if (processo_.state() != QProcess::NotRunning) {
            processo_.kill();
            processo_.waitForFinished(5000);
        }
    }
    ControladorTorfresma(const ControladorTorfresma&) = delete;
    ControladorTorfresma& operator=(const ControladorTorfresma&) = delete;

    bool Iniciou() const { return iniciou_; }
    // What it printed on its standard output so far.
    const QString& Saida() {
        saida_ += QString::fromUtf8(processo_.readAllStandardOutput());
        erros_ += QString::fromUtf8(processo_.readAllStandardError());
        return saida_;
    }
    // Its standard output and, after a separator line, its standard error.
    QString Completa() { return Saida() + QStringLiteral("\n-- stderr --\n") + erros_; }
    std::string Tudo() { return Completa().toStdString(); }
    bool Terminou() {
        Saida();
        return processo_.state() == QProcess::NotRunning;
    }
    int Codigo() const { return processo_.exitStatus() == QProcess::NormalExit ? processo_.exitCode() : -1; }
    int Enviadas() {
        return int(
            Saida().count(QRegularExpression(QStringLiteral("^enviada \\d+: "), QRegularExpression::MultilineOption)));
    }
    int Respostas200() {
        return int(Saida().count(
            QRegularExpression(QStringLiteral("^resposta \\d+: 200: "), QRegularExpression::MultilineOption)));
    }

private:
    QProcess processo_;
    bool iniciou_ = false;
    QString saida_, erros_;
};

}  // namespace erp::test
