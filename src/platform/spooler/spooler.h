#pragma once

#include "platform/base/erro.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QAbstractSocket;
class QIODevice;

namespace erp::spooler {

// A printing failure with the text the operator is shown.
class ErroImpressora : public erp::Erro {
public:
    explicit ErroImpressora(const QString& mensagem) : erp::Erro(mensagem) {}
    const QString& mensagem() const { return message(); }
};

// Sends a label text (UTF-8) to a printer port: a device or file path, a raw TCP printer
// port "socket://host:port", "GENERIC" (the first CUPS destination named like "Generic")
// or "TSPRN" (lines printed on the selected printer). A blank text sends nothing. Raises
// ErroImpressora with the operator's message on failure. The third argument is accepted
// for the callers' sake and changes nothing.
void EnviaImpressora(const QString& texto, const QString& porta, bool reservado = false);

// Who wants to see the labels sent to printer ports (the station's label preview): called on
// the sending thread after each send (sent or failed) with the bytes the printer was given
// (in the code page the label declares), the port and whether it was sent. Every observer
// stays registered while the returned handle lives; it must return at once (queue the bytes
// elsewhere) and pick the ports it wants itself.
using ObservadorEnvios = std::function<void(const QByteArray& dados, const QString& porta, bool enviado)>;
[[nodiscard]] std::shared_ptr<const ObservadorEnvios> ObservaEnvios(ObservadorEnvios observador);
// Tells the observers of a send made other than through EnviaImpressora (a label file's bytes).
void AvisaEnvio(const QByteArray& dados, const QString& porta, bool enviado);

// Selects the first CUPS destination whose name contains `fragmento` (letter case
// ignored; without a match the selection stays) and sends `texto` as one raw job to
// the selected printer. False when no job was queued (no such printer and no default, the
// print service down, the job refused): the caller tells the operator.
bool ImprimeSpoolRaw(const QString& fragmento, const QString& texto);
// The same with the bytes as they are (a label file in the code page its label declares).
bool ImprimeSpoolRawBytes(const QString& fragmento, const QByteArray& dados);

// Printer connections can be cut from any thread (the module's exit does so while label
// jobs wait on a printer that never answers): every socket registered here is shut down,
// so that the waits of the thread that owns it end at once, and a socket registered while
// connections are cut is shut down as it registers. A socket is registered for the
// lifetime of a RegistroSocketImpressora made on its owner's thread once it is connected
// (a connecting socket has no descriptor yet); the socket must outlive it.
class RegistroSocketImpressora {
public:
    explicit RegistroSocketImpressora(QAbstractSocket& socket);
    ~RegistroSocketImpressora();
    RegistroSocketImpressora(const RegistroSocketImpressora&) = delete;
    RegistroSocketImpressora& operator=(const RegistroSocketImpressora&) = delete;

private:
    qintptr descritor_ = -1;
};
void CortaConexoesImpressora();
void LiberaConexoesImpressora();
bool ConexoesImpressoraCortadas();

// One open printer port. "socket://host:port" is a raw TCP printer port (as CUPS names
// network printers); anything else is opened as a device or file.
// What a printer port name of the station's parameters opens on this machine:
// "socket://host:port" and absolute paths as written; the Windows-style names "COMn" and
// "LPTn" (any letter case) through the patterns given ("{n}" and "{n-1}" stand for the
// number; defaults "/dev/ttyS{n-1}" and "/dev/lp{n-1}"); any other bare name is a device
// under /dev ("prn" is "/dev/prn"). Anything else (a relative path, a shared printer path
// such as "\\server\printer") has no local equivalent: empty.
QString caminhoPortaImpressora(const QString& porta, const QString& padraoCom = {}, const QString& padraoLpt = {});
// The patterns of COMn and LPTn names used by Porta::abre; the module's settings give them.
void definePadroesPortas(std::function<std::pair<QString, QString>()> padroes);

class Porta {
public:
    Porta();
    ~Porta();
    Porta(const Porta&) = delete;
    Porta& operator=(const Porta&) = delete;

    static bool ehSocket(const QString& porta);
    bool abre(const QString& porta);
    bool escreve(const QByteArray& dados);
    bool fecha();
    bool aberta() const;
    QString erro() const { return erro_; }

private:
    std::unique_ptr<QIODevice> dispositivo_;
    std::unique_ptr<RegistroSocketImpressora> registro_;  // gone before the socket
    bool socket_ = false;
    QString erro_;
};

// The process-wide selected printer (CUPS destination name), as the last raw job left it;
// empty means the default destination.
QString impressoraSelecionada();
// Name of the CUPS default destination; empty when there is none.
QString impressoraPadrao();

// Prints text lines on the selected printer through Qt printing. False on failure.
bool imprimeLinhas(const QString& texto);

// Queues a label file as a raw job on `impressora` (empty: the default destination).
enum class EtapaSpool { Ok, Impressora, Adicionar, Transferir, Escalonar };
struct ResultadoSpool {
    EtapaSpool etapa = EtapaSpool::Ok;
    int codigo = 0;  // the CUPS status code of the failing step
};
ResultadoSpool imprimeArquivoSpool(const QString& caminho, const QString& impressora);

}  // namespace erp::spooler
