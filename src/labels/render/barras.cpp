#include "labels/render/barras.h"

#include "labels/render/qr.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace erp::render {

namespace {

// Code 128 symbol patterns: widths of bar, space, bar, space, bar, space (stop: 7 elements).
const char* const kPadroes128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;
constexpr int kFnc1 = 102, kCodeA = 101, kCodeB = 100, kCodeC = 99;

bool Digito(char c) {
    return c >= '0' && c <= '9';
}

// The value of a character in subset A or B, -1 when the subset has none.
int ValorAB(char subset, unsigned char c) {
    if (subset == 'B') return c >= 32 && c <= 127 ? c - 32 : -1;
    if (c >= 32 && c <= 95) return c - 32;
    if (c < 32) return c + 64;
    return -1;
}

Simbolo DeCodigos(const std::vector<int>& codigos, const QString& texto) {
    Simbolo s;
    s.linhas = 1;
    std::vector<unsigned char> linha;
    int soma = codigos.front();
    for (size_t i = 1; i < codigos.size(); ++i) soma += codigos[i] * int(i);
    std::vector<int> todos = codigos;
    todos.push_back(soma % 103);
    todos.push_back(kStop);
    for (int c : todos) {
        bool barra = true;
        for (const char* w = kPadroes128[c]; *w; ++w, barra = !barra)
            for (int k = 0; k < *w - '0'; ++k) linha.push_back(barra ? 1 : 0);
    }
    s.colunas = int(linha.size());
    s.modulos = std::move(linha);
    s.textoLegivel = texto;
    return s;
}

// Mode N: the data as the printer reads it, with its invocation codes.
class Code128Invocacoes {
public:
    Code128Invocacoes(const QByteArray& d, bool digitoUcc) : d_(d) {
        if (d.startsWith(">9"))
            subset_ = 'A', i_ = 2;
        else if (d.startsWith(">:"))
            subset_ = 'B', i_ = 2;
        else if (d.startsWith(">;"))
            subset_ = 'C', i_ = 2;
        codigos_.push_back(subset_ == 'A' ? kStartA : subset_ == 'B' ? kStartB : kStartC);
        while (i_ < d_.size() && erro_.isEmpty()) {
            if (d_[i_] == '>' && i_ + 1 < d_.size())
                Invocacao(d_[i_ + 1]);
            else if (!ParDeDigitos())
                Caractere(d_[i_]);
        }
        if (digitoUcc && erro_.isEmpty()) DigitoUcc();
    }

    Simbolo simbolo() const {
        if (!erro_.isEmpty()) {
            Simbolo s;
            s.erro = erro_;
            return s;
        }
        return DeCodigos(codigos_, texto_);
    }

private:
    void Muda(char novo) {
        if (novo == subset_) return;
        codigos_.push_back(novo == 'A' ? kCodeA : novo == 'B' ? kCodeB : kCodeC);
        subset_ = novo;
    }

    // ">x": a subset, FNC1 or a '>' itself; start codes inside the data and FNC2-4 draw nothing.
    void Invocacao(char x) {
        i_ += 2;
        if (x == '5') Muda('C');
        if (x == '6') Muda('B');
        if (x == '7') Muda('A');
        if (x == '8') codigos_.push_back(kFnc1);
        if (x != '<') return;
        if (subset_ == 'C') Muda('B');
        codigos_.push_back(ValorAB(subset_, '>'));
        texto_ += QLatin1Char('>');
    }

    // In subset C, two digits are one code; a character subset C has no pair for goes to B.
    bool ParDeDigitos() {
        if (subset_ != 'C') return false;
        const char c = d_[i_];
        if (i_ + 1 < d_.size() && Digito(c) && Digito(d_[i_ + 1])) {
            codigos_.push_back((c - '0') * 10 + (d_[i_ + 1] - '0'));
            for (const char k : {c, d_[i_ + 1]}) {
                texto_ += QLatin1Char(k);
                digitos_ += QLatin1Char(k);
            }
            i_ += 2;
            return true;
        }
        Muda('B');
        return false;
    }

    // A character of subset A or B, changing to the other when this one has none.
    void Caractere(char c) {
        const int v = ValorAB(subset_, static_cast<unsigned char>(c));
        if (v < 0) {
            Muda(subset_ == 'A' ? 'B' : 'A');
            const int w = ValorAB(subset_, static_cast<unsigned char>(c));
            if (w < 0) {
                erro_ = QStringLiteral("caractere %1 fora do Code 128").arg(int(static_cast<unsigned char>(c)));
                return;
            }
            codigos_.push_back(w);
        } else {
            codigos_.push_back(v);
        }
        texto_ += QChar(static_cast<unsigned char>(c));
        if (Digito(c)) digitos_ += QLatin1Char(c);
        ++i_;
    }

    // The mod 10 check digit of the digits (GS1 weighting 3, 1 from the right).
    void DigitoUcc() {
        int soma = 0;
        for (qsizetype k = 0; k < digitos_.size(); ++k)
            soma += (digitos_[digitos_.size() - 1 - k].unicode() - '0') * (k % 2 == 0 ? 3 : 1);
        const char dv = char('0' + (10 - soma % 10) % 10);
        if (subset_ == 'C') Muda('B');
        codigos_.push_back(ValorAB(subset_, static_cast<unsigned char>(dv)));
        texto_ += QLatin1Char(dv);
    }

    const QByteArray d_;
    qsizetype i_ = 0;
    char subset_ = 'B';
    std::vector<int> codigos_;
    QString texto_;
    QString digitos_;  // the digits of a UCC check digit
    QString erro_;
};

struct ApagaSimbolo {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

Simbolo PorZint(int tipo, const QByteArray& dados, int modoEntrada, const std::function<void(zint_symbol*)>& opcoes,
                bool larguras) {
    std::unique_ptr<zint_symbol, ApagaSimbolo> z(ZBarcode_Create());
    z->symbology = tipo;
    z->input_mode = modoEntrada;
    if (opcoes) opcoes(z.get());
    Simbolo s;
    const int rc =
        ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(dados.constData()), int(dados.size()));
    if (rc >= ZINT_ERROR) {
        s.erro = QString::fromLatin1(z->errtxt);
        return s;
    }
    s.textoLegivel = QString::fromUtf8(reinterpret_cast<const char*>(z->text));
    auto escuro = [&](int l, int c) { return ((z->encoded_data[l][c >> 3] >> (c & 7)) & 1) != 0; };
    if (larguras) {
        // Runs of one colour: a run of more than one module is a wide element.
        s.linhas = 1;
        for (int c = 0; c < z->width;) {
            const bool e = escuro(0, c);
            int n = 0;
            while (c < z->width && escuro(0, c) == e) ++c, ++n;
            s.modulos.push_back(e ? 1 : 0);
            s.larguraColuna.push_back(n > 1 ? -1 : 1);  // -1: wide, the caller's ratio
        }
        s.colunas = int(s.modulos.size());
        return s;
    }
    s.linhas = z->rows;
    s.colunas = z->width;
    s.modulos.resize(size_t(s.linhas) * size_t(s.colunas));
    for (int l = 0; l < s.linhas; ++l)
        for (int c = 0; c < s.colunas; ++c) s.modulos[size_t(l) * size_t(s.colunas) + size_t(c)] = escuro(l, c);
    return s;
}

// "(01)09501101530003(3102)001234" → "[01]09501101530003[3102]001234", spaces dropped.
QByteArray ParaGs1(const QByteArray& dados) {
    QByteArray r;
    for (char c : dados) {
        if (c == ' ') continue;
        r += c == '(' ? '[' : c == ')' ? ']' : c;
    }
    return r;
}

}  // namespace

Simbolo Codifica(const QByteArray& dados, const ParametrosBarras& p) {
    switch (p.tipo) {
        case TipoBarras::Code128:
            if (p.modoCode128 == 'A') return PorZint(BARCODE_CODE128, dados, DATA_MODE, {}, false);
            if (p.modoCode128 == 'D') {
                if (!dados.contains('(')) {
                    Simbolo s;
                    s.erro = QStringLiteral("GS1-128 sem identificadores de aplicação entre parênteses");
                    return s;
                }
                Simbolo s = PorZint(BARCODE_GS1_128, ParaGs1(dados), GS1_MODE, {}, false);
                return s;
            }
            if (p.modoCode128 == 'U') {
                QByteArray d;
                for (char c : dados)
                    if (Digito(c)) d += c;
                d = d.left(19).rightJustified(19, '0');
                return Code128Invocacoes(">;>8" + d, true).simbolo();
            }
            return Code128Invocacoes(dados, false).simbolo();
        case TipoBarras::Ean13:
            return PorZint(BARCODE_EANX, dados.left(12), DATA_MODE, {}, false);
        case TipoBarras::Interleaved2of5:
            return PorZint(
                BARCODE_C25INTER, dados, DATA_MODE, [&](zint_symbol* z) { z->option_2 = p.digitoVerificador ? 1 : 0; },
                true);
        case TipoBarras::Code39:
            return PorZint(
                BARCODE_CODE39, dados, DATA_MODE, [&](zint_symbol* z) { z->option_2 = p.digitoVerificador ? 1 : 0; },
                true);
        case TipoBarras::Qr: {
            const SimboloQr q = CodificaQr(dados, char(p.qrCorrecao));
            Simbolo s;
            if (q.lado == 0) {
                s.erro = QStringLiteral("dados demais para um QR Code");
                return s;
            }
            s.linhas = s.colunas = q.lado;
            s.modulos = q.modulos;
            return s;
        }
        case TipoBarras::DataMatrix:
            // The encodation the standard's own algorithm (ISO/IEC 16022 annex P) picks, as a
            // printer does; libzint's default searches for the shortest, another symbol.
            return PorZint(BARCODE_DATAMATRIX, dados, DATA_MODE | FAST_MODE, {}, false);
        case TipoBarras::Pdf417: {
            // Security level 0 (error detection only) when the field gives none.
            auto pdf = [&](int colunas) {
                return PorZint(
                    BARCODE_PDF417, dados, DATA_MODE,
                    [&](zint_symbol* z) {
                        z->option_1 = std::clamp(p.pdfSeguranca, 0, 8);
                        z->option_2 = colunas;
                    },
                    false);
            };
            if (p.pdfColunas > 0) return pdf(std::min(p.pdfColunas, 30));
            // The printer's default shape: rows to columns 1:2, the symbol's height half its width.
            Simbolo melhor;
            double menor = 0;
            for (int c = 1; c <= 30; ++c) {
                Simbolo s = pdf(c);
                if (!s.erro.isEmpty()) {
                    if (melhor.colunas == 0) melhor = s;
                    continue;
                }
                const double razao = double(s.colunas * p.pdfModulo) / double(std::max(1, s.linhas * p.pdfAlturaLinha));
                const double distancia = std::abs(std::log(razao / 2.0));
                if (melhor.colunas == 0 || distancia < menor) {
                    melhor = std::move(s);
                    menor = distancia;
                } else if (razao > 2.0) {
                    break;  // wider from here on
                }
            }
            return melhor;
        }
    }
    return {};
}

}  // namespace erp::render
