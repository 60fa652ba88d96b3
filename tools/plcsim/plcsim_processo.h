#pragma once
// Starts the PLC simulator (node tools/plcsim/plcsim.js) on a free loopback port and
// talks to it over its standard input and output; for tests and benchmarks.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace plcsim {

class Processo {
public:
    // `pasta`: the folder holding plcsim.js and its node_modules.
    explicit Processo(QString pasta = QStringLiteral(PLCSIM_DIR));
    ~Processo();

    // Starts it; false (with erro()) when it does not come up within `ms`. `argumentos`
    // go to the simulator after the port (--ident NAME, --read BASE, --write NAME,
    // --ciclo MS, --reacao MS, --sessoes N).
    bool iniciar(int ms = 30000, const QStringList& argumentos = {});
    void parar();
    int porta() const { return porta_; }
    QString endpoint() const { return QStringLiteral("opc.tcp://127.0.0.1:%1").arg(porta_); }
    const QString& erro() const { return erro_; }

    // Sends one command and waits for its "ok" or "erro ..." line; returns that line.
    QString comando(const QString& linha, int ms = 10000);
    // The current value of a tag, as the simulator holds it.
    QString valor(const QString& tag);
    // The number of sessions the server holds.
    int sessoes();
    // Every event line received so far ("escrita ...", "carregada ...", "baixada").
    QStringList eventos() const { return eventos_; }
    // The values written to a tag (node id "ns=2;s=..."), in order.
    QStringList escritas(const QString& no) const;
    // Freezes the simulator's process (it stops answering, its sockets stay open) or lets
    // it go on.
    void congelar(bool sim);
    // Waits until an event line equal to `linha` has been received.
    bool esperarEvento(const QString& linha, int ms = 10000);

private:
    bool lerLinha(QString& linha, int ms);
    QProcess p_;
    QString pasta_;
    QString erro_;
    QByteArray buffer_;
    QStringList eventos_;
    int porta_ = 0;
};

}  // namespace plcsim
