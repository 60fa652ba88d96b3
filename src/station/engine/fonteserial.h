#pragma once

#include "station/engine/perifericos.h"
#include "station/engine/threadleitura.h"

#include <memory>

namespace erp::station {

// A serial (or network) scale with a pre-label reader, through the station's device owner.
class TFonteSerial final : public TFonteLeitura {
public:
    explicit TFonteSerial(std::unique_ptr<TPerifericosEstacao> perifericos) : FPerifericos(std::move(perifericos)) {}
    QString GetValue(QString& vERRO) override { return FPerifericos->GetValue(vERRO); }
    void LinhaDaLeitura(double& vLinhaProducao, int& vImprimiEtiquetaErro) const override {
        if (FPerifericos->linhaDaLeitura) vLinhaProducao = *FPerifericos->linhaDaLeitura;
        if (FPerifericos->imprimeErroDaLeitura) vImprimiEtiquetaErro = *FPerifericos->imprimeErroDaLeitura;
    }
    QString LeituraRetida() const override { return FPerifericos->LeituraRetida(); }
    void DescartaLeituraRetida() override { FPerifericos->DescartaLeituraRetida(); }
    void Desconecta() override { FPerifericos->DesconectarPerifericos(); }

private:
    std::unique_ptr<TPerifericosEstacao> FPerifericos;
};

}  // namespace erp::station
