#pragma once

#include "station/engine/perifericos.h"
#include "station/engine/threadleitura.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace erp::db {
class Query;
}

namespace erp::station {

class TDispositivosEstacao;

// An Aplipack message as the station reads it (positions 1-based): the pre-label's
// alphanumeric id at 3-9, the product code at 11-16, three characters at 17-19 that go to
// positions 22-24 of the reading string (the last two are the pieces), the weight in
// kilograms at 21-25 with "." as decimal point. "NO LEIDO" anywhere: the controller could
// not read the pre-label.
//
// The weight is taken as the box's weight on the controller's scale, that is with its
// packaging: the cycle subtracts the tare from every reading, whatever the supplier.
struct TMensagemAplipack {
    bool naoLido = false;
    QString id;       // positions 3-9, trimmed
    QString produto;  // positions 11-16, trimmed
    QString marcas;   // positions 17-19
    QString gramas;   // the weight in grams as the reading string carries it; empty when it is no number
};
TMensagemAplipack LeMensagemAplipack(const QString& mensagem);
// The reading string: product code without leading zeros, padded with "0" to 9; the
// pre-label number padded to 10; "R1"; the marks; "%"; the grams; "g".
QString LeituraAplipack(const TMensagemAplipack& m, const QString& idPreEtiqueta);
// The pre-label id is missing: empty or only zeros.
bool IdAplipackAusente(const QString& id);

// The link to an Aplipack conveyor controller: the station is a TCP client of the
// controller at the line's host_automatizacao:port_automatizacao and only reads. A
// dropped connection is connected again after 0.5 s, then after twice as long each time,
// up to 10 s, with one monitor line when it drops and one when it is back.
class TFonteAplipack final : public TFonteLeitura {
public:
    static constexpr int kRecuoInicialMs = 500;
    static constexpr int kRecuoMaximoMs = 10000;
    static constexpr int kIntervaloAguardandoMs = 10000;
    // A connection attempt that has not finished by then (a host that does not answer) is
    // given up and counts as a failed one.
    static constexpr int kPrazoConexaoMs = 3000;

    TFonteAplipack(TDispositivosEstacao& dono, TAmbientePerifericos ambiente);
    ~TFonteAplipack() override;

    // Discovery (window's thread): drops the client's connection, waits 250 ms and
    // connects to `host`:`porta`; warns the operator when that cannot start or is not
    // connected after about 600 ms. The thread runs either way and keeps trying.
    void Prepara(const QString& host, double porta);

    QString GetValue(QString& vERRO) override;
    void LinhaDaLeitura(double& vLinhaProducao, int& vImprimiEtiquetaErro) const override;
    void Desconecta() override;

private:
    bool Parar() const;
    void Monitor(const QString& texto) const;
    void CuidaDaConexao();
    QString Interpreta(const QString& m, QString& vERRO);

    TDispositivosEstacao& FDono;
    std::shared_ptr<TDispositivosEstacao> FManterDono;
    TAmbientePerifericos FAmbiente;
    std::unique_ptr<erp::db::Query> FQ_PreEtiqueta;
    std::unique_ptr<erp::db::Query> FQ_LinhaProducao;
    std::optional<double> FLinhaDaLeitura;
    std::optional<int> FImprimeErroDaLeitura;
    int FGeracao = -1;
    std::atomic<bool> FDesligado{false};
    bool FForaDoAr = false;
    int FRecuoMs = kRecuoInicialMs;
    qint64 FProximaTentativa = 0;
    qint64 FUltimaVerificacao = 0;
    qint64 FInicioTentativa = 0;  // when the attempt under way was first seen; 0 none
};

}  // namespace erp::station
