#pragma once
// The reading source of an "Asuan" line: the conveyor's PLC behind an OPC server. The PLC
// writes one character code of the reading string per data tag, raises the identifier tag
// when a box is ready and waits for the station to write 0 (box taken) and 1 (ready) to
// the write tag.
#include "station/engine/threadleitura.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace erp::opc {
class BibliotecaOpc;
}

namespace erp::station {

// Tag names of a station, from varda_pcp.parametro_balanca.
struct TTagsPlc {
    QString TagServer;  // endpoint URL "opc.tcp://host:port"
    QString TagIdent;
    QString TagRead;  // data tag k is TagRead + "[" + k + "]"
    QString TagWrite;
};

// The tag names of `estacao` in company `codigoEmpresa`; all empty when the station has no
// row. Database failures reach the caller.
TTagsPlc BuscaTagsPlc(double codigoEmpresa, const QString& estacao);

// The OPC client library from the folder of the setting "opc/pasta_biblioteca", by default
// the host program's folder; loaded once per folder and kept for the life of the process.
const erp::opc::BibliotecaOpc& BibliotecaPlc();

// Appends the character whose code a data tag holds to `leitura`: an empty value or code 0
// adds nothing (the PLC left the position empty); false, adding nothing, for a value that
// is not a whole number from 0 to 255.
bool CaractereDaTag(const QString& valor, QString& leitura);

class TFonteAsuan final : public TFonteLeitura {
public:
    // Highest data tag index registered (tags 0 to 31; 0 to 30 carry the reading).
    static constexpr int QtdeTagLeitura = 31;
    // Pause between two reads of the identifier that found no box.
    static constexpr int kIntervaloLeituraMs = 100;
    // Longest wait for the end request after the link was closed under a read.
    static constexpr int kEsperaTerminoMs = 6000;
    // After a box was taken, the write tag stays 0 until the PLC lowers its identifier, at
    // most this long; the identifier is read again every kIntervaloBaixaMs meanwhile.
    static constexpr int kEsperaBaixaMs = 1000;
    static constexpr int kIntervaloBaixaMs = 5;

    // `janela` and `thread` outlive the source (the thread owns it).
    TFonteAsuan(const erp::opc::BibliotecaOpc& biblioteca, TJanelaEstacao& janela, TThreadLeitura& thread);
    ~TFonteAsuan() override;

    // Connects to the server, creates the group and registers the write tag, the identifier
    // tag and the data tags (window's thread). 0, or the error code (9995: server not
    // reachable, 9996: write or identifier tag, 9993: a data tag) with the reason in `motivo`;
    // after a failure nothing stays connected.
    int Conecta(const TTagsPlc& tags, QString& motivo);

    QString GetValue(QString& vERRO) override;
    void Desconecta() override;
    // The handshake writes, queued to the window's thread with their monitor lines; the
    // next GetValue reads the identifier only after they have been made. After a box was
    // taken the ready write waits in the next GetValue until the identifier reads 0 (a PLC
    // that scans its tags must see the 0), and a "1" is a new box only once a "0" was seen.
    // The first ready write is made by the first GetValue, once the handshake the previous
    // source on the same link left behind (a box taken whose identifier is still up) has
    // been taken over.
    void Aguardando() override;
    void Sincronizar() override;
    // Writes the write tag now, on the caller's thread (the window's stop path).
    void EscreveTagEscrita(const QString& valor) override;

    struct Estado;

private:
    bool Le(int slot, QString& valor, QString& motivo);
    // GetValue's parts: the end asked for or the link closed by a stop; the wait that lets
    // a stop's end request arrive; the handshake writes still on their way; the pause
    // between identifier reads; the writes made again and a box taken; a new box's
    // identifier; its data tags. An answer of RefazEscritas or NovaCaixa is GetValue's
    // (no box this pass); nothing: GetValue goes on.
    bool Parar() const;
    QString Parado() const;
    void EsperaEscritas() const;
    void Pausa() const;
    std::optional<QString> RefazEscritas();
    std::optional<QString> NovaCaixa(QString& vERRO);
    QString LeDados(QString& vERRO);
    // Marks the box just read as taken and queues the write of 0.
    void Toma();
    // Holds the write tag at 0 until the identifier reads 0 or the wait is over, then
    // queues the ready write. False when a read failed (the hold goes on in the next pass).
    bool EsperaIdentificadorBaixo();
    // The data tags read now differ from those of the last box taken (read without monitor
    // lines; false when a read fails).
    bool DadosMudaram();
    // The first GetValue: takes over what the previous source on this link left (the
    // thread's periodic replacement, a stop and a start) while the PLC still holds the
    // identifier of the box it took up.
    void Retoma();
    // Keeps the handshake's state for the source that follows on this link.
    void Guarda() const;

    std::shared_ptr<Estado> s;
    TThreadLeitura& FThread;
    // The identifier could not be read: reported once, until a read succeeds again.
    bool FEmFalha = false;
    // A box was taken and the ready write waits for the identifier to drop.
    bool FTomada = false;
    // The identifier was seen down since the last box taken: only then is a "1" a new box.
    bool FBaixaVista = true;
    // The ready write was made with the identifier still up (the wait was over).
    bool FProntoForcado = false;
    // The repeated ready write fails: reported once, until it goes through.
    bool FFalhaPronto = false;
    // The data tags' values of the last box read.
    QStringList FUltimosValores;
    // No GetValue has run yet; the ready write asked for meanwhile waits for it.
    bool FInicio = true;
    bool FProntoAdiado = false;
};

// The set-up of an "Asuan" line for the thread maker (window's thread): library, tag
// names, connection and tags. On a failure the error is recorded and shown as its code
// asks, the window's error flags are set without restart, and the result is null (the
// thread ends at once and the window stops).
std::unique_ptr<TFonteLeitura> PreparaFonteAsuan(TJanelaEstacao& janela, TThreadLeitura& thread);

}  // namespace erp::station
