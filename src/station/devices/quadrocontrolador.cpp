#include "station/devices/quadrocontrolador.h"

#include <algorithm>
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

namespace {

const QString kNaoLido = QStringLiteral("NO LEIDO");

bool DigitoOuBranco(QChar c) {
    return (c >= u'0' && c <= u'9') || c == u' ';
}

}  // namespace

qsizetype TQuadroControlador::Casa(const QString& t, qsizetype i) const {
    const qsizetype n = t.size();
    if (FTipo == TTipoControlador::Torfresma) {
        if (n - i < kInicioPesoTorfresma + 2) return -1;
        for (qsizetype k = 0; k < kInicioPesoTorfresma; ++k) {
            const bool numerica = k < 19 || k == 22 || k == 23;
            if (numerica && !DigitoOuBranco(t.at(i + k))) return -1;
        }
        qsizetype k = i + kInicioPesoTorfresma;
        while (k < n && k - i - kInicioPesoTorfresma < kMaxDigitosPeso && t.at(k) >= u'0' && t.at(k) <= u'9') ++k;
        if (k == i + kInicioPesoTorfresma || k >= n || t.at(k) != u'g') return -1;
        return k + 1;
    }
    if (n - i < kTamanhoAplipack) return -1;
    bool valida = true;
    for (qsizetype k = 0; k < kTamanhoAplipack && valida; ++k) {
        const QChar c = t.at(i + k);
        if (k >= 10 && k <= 15)
            valida = DigitoOuBranco(c);
        else if (k >= 20)
            valida = DigitoOuBranco(c) || c == u'.';
    }
    if (valida) return i + kTamanhoAplipack;
    // A "NO LEIDO" of its own length: it ends after the words.
    const qsizetype p = QStringView(t).mid(i, kTamanhoAplipack).indexOf(kNaoLido);
    if (p >= 0) return i + p + kNaoLido.size();
    return -1;
}

bool TQuadroControlador::PodeComecar(const QString& t, qsizetype i) const {
    const qsizetype n = t.size();
    if (FTipo == TTipoControlador::Torfresma) {
        if (n - i > kInicioPesoTorfresma + kMaxDigitosPeso) return false;
        for (qsizetype k = i; k < n; ++k) {
            const qsizetype pos = k - i;
            const bool numerica = pos < 19 || pos == 22 || pos == 23;
            if (numerica && !DigitoOuBranco(t.at(k))) return false;
            if (pos >= kInicioPesoTorfresma && !(t.at(k) >= u'0' && t.at(k) <= u'9')) return false;
        }
        return true;
    }
    if (n - i >= kTamanhoAplipack || t.indexOf(kNaoLido, i) >= 0) return false;
    for (qsizetype k = i; k < n; ++k) {
        const qsizetype pos = k - i;
        const QChar c = t.at(k);
        if (pos >= 10 && pos <= 15 && !DigitoOuBranco(c)) return false;
        if (pos >= 20 && !(DigitoOuBranco(c) || c == u'.')) return false;
    }
    return true;
}

qsizetype TQuadroControlador::Corta(const QString& t, QStringList& mensagens) const {
    qsizetype i = 0;
    const qsizetype n = t.size();
    for (;;) {
        while (i < n && t.at(i).isSpace()) ++i;
        if (i >= n) return n;
        const qsizetype fim = Casa(t, i);
        if (fim > 0) {
            mensagens << t.mid(i, fim - i);
            i = fim;
            continue;
        }
        if (PodeComecar(t, i)) return i;
        // Text that is no message: it goes out alone, up to where the next message begins.
        qsizetype j = i + 1;
        while (j < n && Casa(t, j) < 0) ++j;
        if (j >= n) return i;
        mensagens << t.mid(i, j - i);
        i = j;
    }
}

void TQuadroControlador::CortaLongo(QStringList& mensagens, QList<qsizetype>* recusadas) {
    const QString texto = FParcial;
    FParcial.clear();
    if (texto.trimmed().isEmpty()) return;
    const qsizetype antes = mensagens.size();
    const qsizetype resto = Corta(texto, mensagens);
    if (mensagens.size() > antes) {
        FParcial = texto.mid(resto);
        return;
    }
    // Nothing in it is a message: the rest of it, up to the next line end or quiet period,
    // is dropped, and then the whole is one refused message (its start), so that the
    // controller's answer comes only once the station has let the whole text go and a box
    // it sends after that answer is read as a box.
    (void)recusadas;
    FDescartando = true;
    FRecusaPendente = texto.left(kLimiteParcial);
    // A message may begin in its last characters (its rest still to come).
    FDescarte = texto.right(kMaiorMensagem);
    const qsizetype inicioDescarte = texto.size() - FDescarte.size();
    FSobreposto = std::max<qsizetype>(0, qsizetype(FRecusaPendente.size()) - inicioDescarte);
    for (qsizetype k = kLimiteParcial; k < inicioDescarte; ++k)
        if (!texto.at(k).isSpace()) ++FDescartados;
}

bool TQuadroControlador::InicioNoDescarte(const QString& t, qsizetype j) const {
    if (Casa(t, j) < 0) return false;
    // An Aplipack layout checks only its number fields, so noise glued in front of a message
    // could pass for its first characters: here its pre-label id (3-9) must be letters,
    // digits or blanks as well.
    if (FTipo == TTipoControlador::Torfresma || QStringView(t).mid(j).startsWith(kNaoLido)) return true;
    for (qsizetype k = j + 2; k < j + 9; ++k)
        if (!(t.at(k).isLetterOrNumber() || t.at(k) == u' ')) return false;
    return true;
}

bool TQuadroControlador::ProcuraNoDescarte(bool fim, QStringList& mensagens, QList<qsizetype>* recusadas) {
    const qsizetype n = FDescarte.size();
    qsizetype j = 0;
    while (j < n && !InicioNoDescarte(FDescarte, j)) ++j;
    const bool achou = j < n;
    if (!achou) j = fim ? n : std::max<qsizetype>(0, n - kMaiorMensagem);
    // What goes before `j`: the refused message's own characters, or dropped ones.
    for (qsizetype k = FSobreposto; k < j; ++k)
        if (!FDescarte.at(k).isSpace()) ++FDescartados;
    if (achou && j < FSobreposto) FRecusaPendente.chop(FSobreposto - j);
    if (!achou && !fim) {
        FDescarte = FDescarte.mid(j);
        FSobreposto = std::max<qsizetype>(0, FSobreposto - j);
        return false;
    }
    const QString resto = FDescarte.mid(j);
    FDescarte.clear();
    FSobreposto = 0;
    FDescartando = false;
    if (!FRecusaPendente.trimmed().isEmpty()) {
        if (recusadas) *recusadas << mensagens.size();
        mensagens << FRecusaPendente;
    }
    FRecusaPendente.clear();
    FParcial = resto;
    return achou;
}

QStringList TQuadroControlador::Recebe(const QByteArray& bytes, QList<qsizetype>* recusadas) {
    QStringList mensagens;
    if (!bytes.isEmpty()) {
        FAguardandoResto = false;
        FMantido = false;
    }
    bool longo = false;
    for (const QChar c : DeWindows1252(bytes)) {
        if (c == u'\r' || c == u'\n') {
            FViuFimLinha = true;
            if (FDescartando) ProcuraNoDescarte(true, mensagens, recusadas);
            if (!FParcial.trimmed().isEmpty()) mensagens << FParcial;
            FParcial.clear();
        } else if (Controle(c)) {
            continue;
        } else if (FDescartando) {
            FDescarte += c;
            if (FDescarte.size() > kLimiteParcial && ProcuraNoDescarte(false, mensagens, recusadas)) longo = true;
        } else {
            FParcial += c;
            if (FParcial.size() > kLimiteParcial) {
                CortaLongo(mensagens, recusadas);
                longo = true;
            }
        }
    }
    if (longo && !FDescartando && !FParcial.isEmpty()) {
        // A long read: its whole messages go now, only the unfinished rest waits.
        const QString texto = FParcial;
        FParcial.clear();
        FParcial = texto.mid(Corta(texto, mensagens));
    }
    return mensagens;
}

QString TQuadroControlador::EncerraParcial(QStringList& mensagens, QList<qsizetype>* recusadas) {
    FAguardandoResto = false;
    FMantido = false;
    if (FDescartando) ProcuraNoDescarte(true, mensagens, recusadas);
    const QString texto = FParcial;
    FParcial.clear();
    const qsizetype resto = Corta(texto, mensagens);
    return resto < texto.size() ? texto.mid(resto) : QString();
}

QStringList TQuadroControlador::Silencio(QList<qsizetype>* recusadas) {
    QStringList mensagens;
    const QString resto = EncerraParcial(mensagens, recusadas);
    if (!resto.isEmpty()) mensagens << resto;
    return mensagens;
}

QStringList TQuadroControlador::Quieto(QList<qsizetype>* recusadas) {
    QStringList mensagens;
    if (FDescartando && !ProcuraNoDescarte(true, mensagens, recusadas)) return mensagens;
    if (FAguardandoResto) {
        mensagens << Silencio(recusadas);
        return mensagens;
    }
    const QString texto = FParcial;
    FParcial.clear();
    const qsizetype i = Corta(texto, mensagens);
    if (i >= texto.size()) return mensagens;
    const QString resto = texto.mid(i);
    if (FTipo == TTipoControlador::Torfresma) {
        FParcial = resto;
        FAguardandoResto = true;
    } else if (PodeComecar(texto, i)) {
        FParcial = resto;
        FMantido = true;
    } else {
        mensagens << resto;
    }
    return mensagens;
}

QStringList TQuadroControlador::Encerrada(QString* descartado, QList<qsizetype>* recusadas) {
    QStringList mensagens;
    const QString resto = EncerraParcial(mensagens, recusadas);
    if (descartado) *descartado = resto;
    return mensagens;
}

}  // namespace erp::station
