#pragma once

#include "module/helpers.h"

#include <QString>
#include <QVariant>

#include <cstdint>

namespace erp::devices {

// Device parameters of one work station: scale, pre-label readers, pH reader, carcass
// classification equipment and label printers, as kept in VARDA_PCP.PARAMETRO_BALANCA
// (the station), VARDA_PCP.PARAMETRO_BALANCA_ITEM (its scale items) and
// VARDA_PCP.BALANCA (scale models).

enum TParidadePeriferico : std::uint8_t { ppNenhum, ppPar, ppImpar, ppMarca, ppEspaco };
enum TControleFluxo : std::uint8_t { cfNenhum, cfHardware, cfSoftware };

struct TParametrizacaoPeriferico {
    bool Parametrizado = false;
    bool ArmazenaBuffer = false;
    QString Balanca;
    QString TipoRotinaBalanca;
    QString PortaComunicacao;
    int TempoEspera = 0;
    QString CaracterEstab;
    QString CaracterOsc;
    QString MascaraStringPeso;
    int UtilizaEstabilizacaoBalanca = 1;
    int UtilizaEstabilizacaoBalancao = 1;
    int TamanhoBuffer = 0;
    int TamanhoString = 0;
    int NumeroDecimais = 0;
    int CaracterInicio = 0;
    int CaracterFim = 0;
    int PosicoesInicioPeso = 0;
    int PosicoesInicioEstab = 0;
    int QuantidadeVerificacaoPeso = 0;
    double VariacaoVerificacaoPeso = 0;
    int BitsSegundos = 0;
    int BitsDados = 0;
    double BitsParada = 0;
    TParidadePeriferico Paridade = ppNenhum;
    TControleFluxo ControleFluxo = cfNenhum;
    int IntervaloPeso = 0;
    QString PortaComunicacaoLeitor;
    QString TipoLeitor;
    QString StringInicioLeitor;
    QString StringFimLeitor;
    int BitsSegundosLeitor = 0;
    int BitsDadosLeitor = 0;
    double BitsParadaLeitor = 0;
    TParidadePeriferico ParidadeLeitor = ppNenhum;
    TControleFluxo ControleFluxoLeitor = cfNenhum;
    int EnviarFeedBackLeitorSerial = 0;
    int FormaEnvioPeso = 0;
    int PosicaoInicioIndicadorPesagem = 0;
    int TamanhoIndicadorPesagem = 0;
    int AtivaLeitor2 = 0;
    QString PortaComunicacaoLeitor2;
    QString TipoLeitor2;
    QString StringInicioLeitor2;
    QString StringFimLeitor2;
    int BitsSegundosLeitor2 = 0;
    int BitsDadosLeitor2 = 0;
    double BitsParadaLeitor2 = 0;
    TParidadePeriferico ParidadeLeitor2 = ppNenhum;
    TControleFluxo ControleFluxoLeitor2 = cfNenhum;
    int EnviarFeedBackLeitorSerial2 = 0;
    QString PortaComunicacaoLeitorPH;
    QString TipoLeitorPH;
    int BitsSegundosLeitorPH = 0;
    int BitsDadosLeitorPH = 0;
    double BitsParadaLeitorPH = 0;
    TParidadePeriferico ParidadeLeitorPH = ppNenhum;
    TControleFluxo ControleFluxoLeitorPH = cfNenhum;
    int TerminalPossuiLeitorPH = 0;
    QString StringInicioLeitorPH;
    QString StringFimLeitorPH;
    int TamanhoMedicaoPH = 0;
    int PosicaoInicioMedicaoPH = 0;
    int NumeroDecimaisMedicaoPH = 0;
    bool UsaSpoolImpressaoEtiqueta = false;
    int TerminalSemPortaSerial = 0;
    int utilizaRFID = 0;
    bool EquipClasConfirmacaoAuto = false;
    QString EquipClasCarcIniStr;
    QString EquipClasCarcFimStr;
    QString EquipClasPortaComunicacao;
    int EquipClasBitsSegundos = 0;
    int EquipClasBitsDados = 0;
    double EquipClasBitsParada = 0;
    TParidadePeriferico EquipClasParidade = ppNenhum;
    TControleFluxo EquipClasControleFluxo = cfNenhum;
    qint16 PosicaoInicialToucinho = 0;
    qint16 TamanhoToucinho = 0;
    qint16 PosicaoInicialLombo = 0;
    qint16 TamanhoLombo = 0;
    qint16 PosicaoCarneMagra = 0;
    qint16 TamanhoCarneMagra = 0;
    qint16 ComandoLeituraPrix = 0;
    qint16 protocoloBalancaPrix = 0;  // 1 = every accepted reading counts as stable
    qint16 trocarProdBalancaZerada = 0;
    qint16 protocoloCapturaPeso = 0;
    QString portaImpressora1;
    QString portaImpressora2;
    QString balancaComunicacao;  // "S" serial scale, "I" scale on TCP/IP
    QString balancaIP;
    quint16 balancaIpPorta = 0;  // unsigned: TCP ports go up to 65535
    qint16 terminalDIF = 0;
    qint16 detectar_porta_serial = 0;  // 1 = look for the scale on COM1..COM20
    QVariant id_parametro_balanca_item = 0;
    QVariant id_parametro_balanca = 0;
};

// Loads the parameters of station `nomeEstacao` of company `codigoEmpresa`: those of scale
// item `itemBalanca`, or of the station's default item when it is 0 (a station without
// items loads alone). Always returns a record; `Parametrizado` tells whether a row was
// found. Database errors reach the caller.
TParametrizacaoPeriferico CarregarParametrizacaoPeriferico(int codigoEmpresa, const QString& nomeEstacao,
                                                           int itemBalanca);

// The one statement of a station's device parameters, shared by the loader above and the
// station window: with `itemInformado` the scale item :ITEM_BALANCA, otherwise the
// station's default item (PADRAO = 1 or null, so a station without items loads alone).
// Parameters NOME_ESTACAO (text), CODIGO_EMPRESA (number) [, ITEM_BALANCA (number)]. For
// every text column an empty item text counts as null and falls back to the station's,
// as the ERP's database treats empty texts.
QString SqlParametrizacaoPeriferico(bool itemInformado);

// Text rules of the parity and flow-control columns (the text is upper-cased first, with
// accents kept, so "ímpar" is odd and "impar" is not).
TParidadePeriferico ParidadeDoTexto(const QString& texto);
TControleFluxo ControleFluxoDoTexto(const QString& texto);
// A port name of the device parameters: "COMn" / "LPTn" in capitals (any letter case is
// accepted), any other name or path trimmed and otherwise as written.
QString NomePortaDoTexto(const QString& texto);

// The module's temporary folder: PastaTemporaria() of module/helpers.h.

// Numeric value of `texto` in the module's number format (LocaleModulo()), or `padrao` when it
// does not convert. With "," as decimal separator every "." is taken as a group
// separator and removed first.
double TextoParaReal(const QString& texto, double padrao);

// The characters "0" to "9" of `texto`, in order.
QString SomenteNumeros(const QString& texto);

}  // namespace erp::devices
