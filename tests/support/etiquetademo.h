#pragma once

// The demo plant's box 9001 (product 100, 12 pieces, 18.5 kg net, 19.1 kg gross, packed on
// 15 December 2026) as the label job of the demo's template layout (1) gets it, printed
// at `porta`.
#include "labels/etiqueta.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace erp::test {

inline erp::labels::TEtiqueta EtiquetaDaCaixaDemo(const QString& porta) {
    erp::labels::TEtiqueta e;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = 1;
    e.numeroCaixa = QStringLiteral("00009001");
    e.idLoteEntrada = 9001.0;
    e.idLinhaProducao = 1;
    e.codigoEmpresa = 1.0;
    e.idLayoutImpressao = 1;
    e.portaImpressora = porta;
    e.dataProducao = QDateTime(QDate(2026, 12, 15), QTime(8, 30));
    e.dataImpressa = e.dataProducao;
    e.dataValidade = QDateTime(QDate(2027, 2, 13), QTime(0, 0));
    e.tipoEmbalagem = 1.0;
    e.nomeTerminal = QStringLiteral("ESTACAO01");
    e.sequencialProduto = 1;
    e.codigoProduto = QStringLiteral("100");
    e.pesoLiquido = 18.5;
    e.pesoBruto = 19.1;
    e.qtdPC = 12;
    e.idIdioma = 1.0;
    e.tipoMovimento = 10;
    e.especieMovimento = QStringLiteral("EPR");
    return e;
}

}  // namespace erp::test
