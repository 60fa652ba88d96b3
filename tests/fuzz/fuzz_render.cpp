// The offline ZPL renderer (erp::render::Renderiza): any label text, as the station, the
// virtual printer or a layout file could hand it over, at 8 dots/mm on a 4 x 3 inch stock.
// Checks, besides the sanitizers and libFuzzer's time and memory limits:
//  - every picture is at most the label's size in dots (813 x 610);
//  - every command of a label (^XA ... ^XZ, without stored formats or downloads) that the
//    renderer does not know is reported by its name in what it did not draw.
#include "labels/render/zpl.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void falha(const char* o_que) {
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

// The commands the renderer draws or takes as settings; any other must be reported.
bool Conhecido(const QByteArray& n) {
    static const QList<QByteArray> kConhecidos = {
        "^XA", "^XZ", "^FX", "^PQ", "^MM", "^MN", "^MD", "^MT", "^PR", "~SD", "~TA", "^JU", "^JM", "^PM",
        "^MU", "~JA", "^MF", "^XB", "^PF", "^PA", "~HS", "^FN", "^LH", "^LS", "^LT", "^PW", "^LL", "^PO",
        "^LR", "^CI", "^FW", "^CF", "^BY", "^FO", "^FT", "^A",  "^FH", "^FR", "^FB", "^FD", "^SN", "^BC",
        "^BE", "^B2", "^B3", "^BQ", "^BX", "^B7", "^GB", "^GC", "^GD", "^GE", "^GF", "~DG", "^XG", "^FS"};
    return kConhecidos.contains(n);
}

// The commands of a label's text: a prefix and two characters (^A and its font letter: two).
QList<QByteArray> Nomes(const QByteArray& z) {
    QList<QByteArray> r;
    for (qsizetype i = 0; i < z.size(); ++i) {
        if (z[i] != '^' && z[i] != '~') continue;
        const bool fonte = z[i] == '^' && i + 1 < z.size() && (z[i + 1] == 'A' || z[i + 1] == 'a');
        r << z.mid(i, fonte ? 2 : 3).toUpper();
        i += (fonte ? 2 : 3) - 1;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::unique_ptr<QGuiApplication> app(new QGuiApplication(*argc, *argv));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray zpl(reinterpret_cast<const char*>(data), qsizetype(size));
    erp::render::Opcoes opcoes;
    const QList<erp::render::Etiqueta> etiquetas = erp::render::Renderiza(zpl, opcoes);
    for (const erp::render::Etiqueta& e : etiquetas)
        if (e.imagem.width() > 813 || e.imagem.height() > 610) falha("a picture larger than the label");
    // Each label on its own: its unknown commands are said.
    const QByteArray maiusculas = zpl.toUpper();
    qsizetype inicio = maiusculas.indexOf("^XA");
    while (inicio >= 0) {
        const qsizetype fim = maiusculas.indexOf("^XZ", inicio + 3);
        if (fim < 0) break;
        const QByteArray corpo = zpl.mid(inicio + 3, fim - inicio - 3);
        const QByteArray m = corpo.toUpper();
        if (!m.contains("^DF") && !m.contains("^XF") && !m.contains("~DG") && !m.contains("^XA") &&
            !m.contains("~XA")) {
            const erp::render::Etiqueta e = erp::render::RenderizaUma("^XA" + corpo + "^XZ", opcoes);
            for (const QByteArray& n : e.imagem.isNull() ? QList<QByteArray>{} : Nomes(corpo)) {
                if (Conhecido(n)) continue;
                bool dito = false;
                for (const QString& s : e.naoDesenhado) dito = dito || s.startsWith(QString::fromLatin1(n) + u':');
                if (!dito) {
                    std::fprintf(stderr, "command %s not drawn and not reported\n", n.constData());
                    falha("an unknown command was dropped silently");
                }
            }
        }
        inicio = maiusculas.indexOf("^XA", fim + 3);
    }
    return 0;
}
