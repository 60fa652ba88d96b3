#include "plcsim_processo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <signal.h>

namespace plcsim {

Processo::Processo(QString pasta) : pasta_(std::move(pasta)) {}

Processo::~Processo() {
    parar();
}

bool Processo::iniciar(int ms, const QStringList& argumentos) {
    if (!QFileInfo(QDir(pasta_).filePath("node_modules/node-opcua/package.json")).isFile()) {
        erro_ = QStringLiteral("node-opcua is not installed in %1 (run scripts/deps)").arg(pasta_);
        return false;
    }
    p_.setWorkingDirectory(pasta_);
    p_.setProcessChannelMode(QProcess::SeparateChannels);
    p_.setStandardErrorFile(QProcess::nullDevice());
    // The simulator picks a free port and then binds it: another program may take it in
    // between, so a start that fails is tried again a few times.
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        buffer_.clear();
        p_.start(QStringLiteral("node"), QStringList{QDir(pasta_).filePath("plcsim.js"), "--porta", "0"} + argumentos);
        if (!p_.waitForStarted(ms)) {
            erro_ = QStringLiteral("cannot start node: %1").arg(p_.errorString());
            return false;
        }
        QString linha;
        while (lerLinha(linha, ms)) {
            if (linha.startsWith("pronto ")) {
                porta_ = linha.mid(7).toInt();
                return porta_ > 0;
            }
        }
        parar();
    }
    erro_ = QStringLiteral("the simulator did not start");
    return false;
}

void Processo::parar() {
    if (p_.state() == QProcess::NotRunning) return;
    p_.write("sair\n");
    p_.closeWriteChannel();
    if (!p_.waitForFinished(5000)) {
        p_.kill();
        p_.waitForFinished(2000);
    }
}

void Processo::congelar(bool sim) {
    if (p_.processId() > 0) ::kill(static_cast<pid_t>(p_.processId()), sim ? SIGSTOP : SIGCONT);
}

bool Processo::lerLinha(QString& linha, int ms) {
    QDeadlineTimer prazo(ms);
    for (;;) {
        int fim = buffer_.indexOf('\n');
        if (fim >= 0) {
            linha = QString::fromUtf8(buffer_.left(fim));
            buffer_.remove(0, fim + 1);
            if (linha.startsWith("escrita ") || linha.startsWith("carregada ") || linha == "baixada") eventos_ << linha;
            return true;
        }
        if (prazo.hasExpired() || p_.state() == QProcess::NotRunning) return false;
        p_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, qMin<qint64>(prazo.remainingTime(), 100))));
        buffer_ += p_.readAllStandardOutput();
    }
}

QString Processo::comando(const QString& linha, int ms) {
    p_.write(linha.toUtf8() + '\n');
    p_.waitForBytesWritten(ms);
    QString r;
    while (lerLinha(r, ms))
        if (r == "ok" || r.startsWith("erro ")) return r;
    return QStringLiteral("erro no answer");
}

QString Processo::valor(const QString& tag) {
    p_.write(("get " + tag).toUtf8() + '\n');
    QString r, v;
    while (lerLinha(r, 10000)) {
        if (r.startsWith("valor " + tag + " "))
            v = r.mid(7 + tag.size());
        else if (r == "valor " + tag)
            v.clear();
        if (r == "ok" || r.startsWith("erro ")) break;
    }
    return v;
}

int Processo::sessoes() {
    p_.write("sessoes\n");
    QString r;
    int n = -1;
    while (lerLinha(r, 10000)) {
        if (r.startsWith("sessoes ")) n = r.mid(8).toInt();
        if (r == "ok" || r.startsWith("erro ")) break;
    }
    return n;
}

QStringList Processo::escritas(const QString& no) const {
    QStringList r;
    for (const auto& e : eventos_)
        if (e.startsWith("escrita " + no + " ")) r << e.mid(9 + no.size());
    return r;
}

bool Processo::esperarEvento(const QString& linha, int ms) {
    QDeadlineTimer prazo(ms);
    QString r;
    while (!eventos_.contains(linha)) {
        if (prazo.hasExpired()) return false;
        lerLinha(r, static_cast<int>(qMax<qint64>(1, prazo.remainingTime())));
    }
    return true;
}

}  // namespace plcsim
