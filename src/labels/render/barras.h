#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace erp::render {

enum class TipoBarras { Code128, Ean13, Interleaved2of5, Code39, Qr, DataMatrix, Pdf417 };

// A symbol as modules: rows of dark/light modules (a linear symbol has one row). For the
// symbologies whose bars are wide or narrow (Code 39, interleaved 2 of 5) larguraModulo gives
// each column's width in narrow modules (1 or the ratio's wide), so that the caller can apply
// the ^BY ratio.
struct Simbolo {
    int linhas = 0;
    int colunas = 0;
    std::vector<unsigned char> modulos;  // linhas * colunas, 1 dark
    std::vector<int> larguraColuna;      // empty: every column one module
    QString textoLegivel;                // the interpretation line
    QString erro;                        // empty when encoded
    bool escuro(int l, int c) const { return modulos[size_t(l) * size_t(colunas) + size_t(c)] != 0; }
};

struct ParametrosBarras {
    TipoBarras tipo = TipoBarras::Code128;
    char modoCode128 = 'N';          // ZPL ^BC mode: N (invocation codes), U, A, D
    bool digitoVerificador = false;  // Code 39 mod 43, I2of5 mod 10
    int qrCorrecao = 'Q';            // L M Q H
    int pdfSeguranca = 0;            // 0: automatic
    int pdfColunas = 0;              // 0: the columns that make the symbol about twice as wide as high
    int pdfModulo = 1;               // dots per module and per row, for that shape
    int pdfAlturaLinha = 3;
    int dmQualidade = 200;
};

// Encodes data (the field's bytes, already decoded from ^FH). Code 128 in mode N follows the
// ZPL invocation codes (">;" start C, ">:" start B, ">9" start A, ">5" ">6" ">7" code C/B/A,
// ">8" FNC1, "><" a ">"); mode A picks the subsets; modes D and U are GS1-128.
Simbolo Codifica(const QByteArray& dados, const ParametrosBarras& p);

}  // namespace erp::render
