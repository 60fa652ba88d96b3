#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A virtual Zebra label printer on a loopback TCP port: it takes raw ZPL, cuts it into
// labels (^XA ... ^XZ), writes each label to its folder as a numbered file, and answers
// the host status query (~HS) as a printer does.
class ZebraSim : public QObject {
    Q_OBJECT
public:
    struct Etiqueta {
        int sequencia = 0;
        int conexao = 0;
        QByteArray zpl;
        qint64 recebidaNs = 0;  // monotonic clock when its last byte arrived
    };

    explicit ZebraSim(const QString& pasta = QString(), QObject* parent = nullptr);
    ~ZebraSim() override;

    bool listen(quint16 porta = 0);  // 0: any free port
    quint16 porta() const;
    QString uri() const;  // "socket://127.0.0.1:<port>"

    QList<Etiqueta> etiquetas() const { return etiquetas_; }
    int quantidade() const { return int(etiquetas_.size()); }
    // Everything received, in arrival order, per connection.
    QByteArray recebido(int conexao) const { return brutos_.value(conexao); }
    QByteArray todoRecebido() const;
    // Connections accepted since the last limpa().
    int conexoes() const { return conexoesDesdeLimpa_; }
    // The most connections that were open at once.
    int maximoSimultaneas() const { return maximoSimultaneas_; }
    int statusRespondidos() const { return statusRespondidos_; }
    // Forgets what was received so far (what has already arrived included).
    void limpa();

    // Host status answer (three lines framed by STX/ETX).
    static QByteArray respostaStatus(int formatosNoBuffer);
    // Cuts the complete labels off the front of `buffer`; what remains is an incomplete label.
    static QList<QByteArray> separaEtiquetas(QByteArray& buffer, int* pedidosStatus = nullptr);

signals:
    void etiquetaRecebida(int sequencia);
    void conexaoEncerrada(int conexao);

private:
    void novaConexao();
    void recebeOQueJaChegou();
    void dados(QTcpSocket* s);

    QString pasta_;
    QTcpServer* servidor_;
    QHash<QTcpSocket*, int> ids_;
    QHash<int, QByteArray> buffers_;
    QHash<int, QByteArray> brutos_;
    QList<Etiqueta> etiquetas_;
    int proximaConexao_ = 1;
    int conexoesDesdeLimpa_ = 0;
    int abertas_ = 0;
    int maximoSimultaneas_ = 0;
    int statusRespondidos_ = 0;
    QElapsedTimer relogio_;
};
