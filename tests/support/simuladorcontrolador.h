#pragma once

// A controller simulator of tools/ctlsim (torfresmasim, aplipacksim) as a process of the
// test, beside the station; what it printed is kept.
#include "espera.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <string>

namespace erp::test {

class SimuladorControlador {
public:
    SimuladorControlador(const QString& programa, const QStringList& argumentos) {
        processo_.start(programa, argumentos);
        iniciou_ = processo_.waitForStarted(10000);
    }
    ~SimuladorControlador() {
        if (processo_.state() != QProcess::NotRunning) {
            processo_.kill();
            processo_.waitForFinished(5000);
        }
    }
    SimuladorControlador(const SimuladorControlador&) = delete;
    SimuladorControlador& operator=(const SimuladorControlador&) = delete;

    bool Iniciou() const { return iniciou_; }
    // What it printed on its standard output so far.
    const QString& Saida() {
        saida_ += QString::fromUtf8(processo_.readAllStandardOutput());
        erros_ += QString::fromUtf8(processo_.readAllStandardError());
        return saida_;
    }
    // Its standard output and, after a separator line, its standard error.
    QString Completa() { return Saida() + QStringLiteral("\n-- stderr --\n") + erros_; }
    // Everything it printed, for a failure message.
    std::string Tudo() { return Completa().toStdString(); }
    bool Espera(const QString& texto, int ms = 20000) {
        return esperar([&] { return Saida().contains(texto); }, ms);
    }
    bool Terminou() {
        Saida();
        return processo_.state() == QProcess::NotRunning;
    }
    int Codigo() const { return processo_.exitStatus() == QProcess::NormalExit ? processo_.exitCode() : -1; }
    // Waits for its exit; its exit code, or -1 when it did not exit in time.
    int Termina(int ms) {
        if (!esperar([&] { return Terminou(); }, ms)) return -1;
        return Codigo();
    }
    // The port an Aplipack simulator listens on (0 when it did not say).
    quint16 Porta() {
        static const QRegularExpression linha(QStringLiteral("listening (\\d+)"));
        if (!Espera(QStringLiteral("listening "), 10000)) return 0;
        return quint16(linha.match(Saida()).captured(1).toUInt());
    }
    // Torfresma: the messages sent, and the replies "200" received.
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
