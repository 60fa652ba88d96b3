#include "station/core/quadrocontrolador.h"

#include <array>

namespace erp::station {

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page has no character.
constexpr std::array<char16_t, 32> kAlto1252 = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool Controle(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

}  // namespace

QString DeWindows1252(const QByteArray& bytes) {
    QString t;
    t.reserve(bytes.size());
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        if (u >= 0x80 && u <= 0x9F) {
            const char16_t c = kAlto1252[u - 0x80];
            t += c ? QChar(c) : QChar(u'?');
        } else {
            t += QChar(char16_t(u));
        }
    }
    return t;
}

QByteArray ParaWindows1252(const QString& texto) {
    QByteArray b;
    b.reserve(texto.size());
    for (const QChar c : texto) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            b += char(u);
            continue;
        }
        char saida = '?';
        for (size_t i = 0; i < kAlto1252.size(); ++i)
            if (kAlto1252[i] == u && u != 0) saida = char(0x80 + i);
        b += saida;
    }
    return b;
}

QStringList TQuadroControlador::Recebe(const QByteArray& bytes) {
    QStringList mensagens;
    if (!bytes.isEmpty()) FAguardandoResto = false;
    for (const QChar c : DeWindows1252(bytes)) {
        if (c == u'\r' || c == u'\n') {
            FViuFimLinha = true;
            if (!FParcial.trimmed().isEmpty()) mensagens << FParcial;
            FParcial.clear();
        } else if (!Controle(c)) {
            FParcial += c;
        }
    }
    if (FParcial.size() > kLimiteParcial) {
        const QString texto = FParcial;
        FParcial.clear();
        mensagens << CortaPorLayout(texto, true);
    }
    return mensagens;
}

QStringList TQuadroControlador::Silencio() {
    FAguardandoResto = false;
    const QString texto = FParcial;
    FParcial.clear();
    return CortaPorLayout(texto, false);
}

QStringList TQuadroControlador::Quieto() {
    if (FAguardandoResto) return Silencio();
    const QString texto = FParcial;
    FParcial.clear();
    const QStringList mensagens = CortaPorLayout(texto, true, true);
    FAguardandoResto = !FParcial.isEmpty();
    return mensagens;
}

QStringList TQuadroControlador::Encerrada(QString* descartado) {
    FAguardandoResto = false;
    const QString texto = FParcial;
    FParcial.clear();
    const QStringList mensagens = CortaPorLayout(texto, true, true);
    if (descartado) *descartado = FParcial;
    FParcial.clear();
    return mensagens;
}

QStringList TQuadroControlador::CortaPorLayout(const QString& texto, bool guardaResto, bool sempre) {
    QStringList mensagens;
    qsizetype i = 0;
    const qsizetype n = texto.size();
    for (;;) {
        while (i < n && texto.at(i).isSpace()) ++i;
        if (i >= n) break;
        qsizetype fim = -1;  // one past the message's last character
        if (FTipo == TTipoControlador::Torfresma) {
            const qsizetype g = texto.indexOf(u'g', i + kInicioPesoTorfresma);
            if (g >= 0) fim = g + 1;
        } else if (n - i >= kTamanhoAplipack) {
            fim = i + kTamanhoAplipack;
        }
        if (fim < 0) {
            // No whole message left: it waits for more, or goes out as it is.
            if (guardaResto && (sempre || !mensagens.isEmpty()))
                FParcial = texto.mid(i);
            else
                mensagens << texto.mid(i);
            break;
        }
        mensagens << texto.mid(i, fim - i);
        i = fim;
    }
    return mensagens;
}

}  // namespace erp::station
