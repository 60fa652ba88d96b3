#pragma once

#include <functional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QTcpServer;
class QTcpSocket;

// A virtual Zebra label printer on a loopback TCP port: it takes raw ZPL, cuts it into
// labels (^XA ... ^XZ), writes each label to its folder as a numbered file, and answers
// the host status query (~HS) as a printer does.
class ZebraSim : public QObject {
    Q_OBJECT
public:
    // Called with each label file written to the folder and its ZPL (the PNG picture beside it).
    void aoGravarEtiqueta(std::function<void(const QString& arquivo, const QByteArray& zpl)> f) {
        aoGravar_ = std::move(f);
    }
    struct Etiqueta {
        int sequencia = 0;
        int conexao = 0;
        QByteArray zpl;
        qint64 recebidaNs = 0;  // monotonic clock when its last byte arrived
    };

    // The printer's condition, as the host status reports it and as it takes connections.
    struct Estado {
        bool semPapel = false;
        bool semFita = false;
        bool cabecaAberta = false;
        bool pausada = false;
        bool bufferCheio = false;
        bool mudo = false;       // takes labels, never answers ~HS (an older printer)
        bool naoLe = false;      // accepts connections and never reads them
        bool reseta = false;     // accepts and resets each connection at once
        bool desligada = false;  // not listening: connections are refused
        bool operator==(const Estado&) const = default;
    };
    // Words, comma or blank separated: ok, sem-papel, sem-fita, cabeca-aberta, pausada,
    // buffer-cheio, mudo, nao-le, reseta, desligada. Empty on an unknown word (`erro` names it).
    static std::optional<Estado> leEstado(const QString& palavras, QString* erro = nullptr);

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
    // Returns how many labels it cleared (those that had arrived but were not yet taken
    // included), so that a count kept across clearings loses none.
    int limpa();

    Estado estado() const { return estado_; }
    // Enters a state; leaving "desligada" listens again on the same port.
    void defineEstado(const Estado& e);
    // Reads the state from `arquivo` now and whenever it changes (polled every 50 ms); while
    // the file is missing the state stays, an empty file is "ok".
    void acompanhaArquivo(const QString& arquivo);

    // Host status answer (three lines framed by STX/ETX).
    static QByteArray respostaStatus(int formatosNoBuffer);
    static QByteArray respostaStatus(int formatosNoBuffer, const Estado& estado);
    // Cuts the complete labels off the front of `buffer`; what remains is an incomplete label.
    static QList<QByteArray> separaEtiquetas(QByteArray& buffer, int* pedidosStatus = nullptr);

signals:
    void etiquetaRecebida(int sequencia);
    void conexaoEncerrada(int conexao);
    // A state was entered (defineEstado); `vez` counts them from 1.
    void estadoDefinido(int vez);

private:
    void novaConexao();
    void recebeOQueJaChegou();
    void dados(QTcpSocket* s);

    std::function<void(const QString&, const QByteArray&)> aoGravar_;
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
    Estado estado_;
    quint16 portaEscuta_ = 0;
    int estadosDefinidos_ = 0;
    QString arquivoEstado_;
    QByteArray conteudoArquivo_;
    bool lido_ = false;
};
