#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QSizeF>
#include <QStringList>

namespace erp::render {

// One rendered label: a monochrome picture at the printer's dots (black is 1 in the mono
// image's colour table: Qt::color1) and what the renderer did not draw, one line per command
// or field ("^XY: comando não suportado", "^BC: ...").
struct Etiqueta {
    QImage imagem;
    QStringList naoDesenhado;
};

// Graphics (~DG) and formats (^DF) a printer keeps between labels.
struct Memoria {
    QMap<QString, QImage> graficos;
    QMap<QString, QByteArray> formatos;
};

struct Opcoes {
    int dpmm = 8;                   // 8 (203 dpi), 12 (300 dpi), 24 (600 dpi)
    QSizeF tamanhoMm{101.6, 76.2};  // the stock; ^PW and ^LL narrow it
};

// Renders every label (^XA ... ^XZ) of the text. Formats that only store (^DF) or download
// (~DG) give no label. The memory, when given, lasts across calls as the printer's does.
QList<Etiqueta> Renderiza(const QByteArray& zpl, const Opcoes& opcoes, Memoria* memoria = nullptr);

// The first label of the text, or an empty picture with the reason when there is none.
Etiqueta RenderizaUma(const QByteArray& zpl, const Opcoes& opcoes);

}  // namespace erp::render
