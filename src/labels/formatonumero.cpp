#include "labels/formatonumero.h"

#include <QRegularExpression>

#include <cmath>

namespace erp::labels {

namespace {

bool ehLugar(QChar c) {
    return c == u'0' || c == u'#';
}

// The integer part, right to left: each place takes a digit; the leftmost place takes
// every digit left over; "0" places without a digit show a zero.
QString ParteInteira(const QString& inteira, const QString& digitosInteiros) {
    QString saida;
    qsizetype resta = digitosInteiros.size();
    int ultimoMarcador = -1;
    for (int i = 0; i < inteira.size(); ++i)
        if (ehLugar(inteira[i])) {
            ultimoMarcador = i;
            break;
        }
    for (int i = int(inteira.size()) - 1; i >= 0; --i) {
        const QChar c = inteira[i];
        if (!ehLugar(c)) {
            saida.prepend(c);
        } else if (i == ultimoMarcador && resta > 0) {
            saida.prepend(digitosInteiros.left(resta));
            resta = 0;
        } else if (i != ultimoMarcador && resta > 0) {
            saida.prepend(digitosInteiros[--resta]);
        } else if (c == u'0') {
            saida.prepend(u'0');
        }
    }
    if (ultimoMarcador < 0 && resta > 0) saida.append(digitosInteiros);
    return saida;
}

// The fraction after the decimal sign: trailing "#" places drop their zeros; without any
// digit left the sign goes too.
QString ParteFracao(const QString& fracao, const QString& digitosFracao, int casas, QChar separadorDecimal) {
    QString frac;
    int k = 0;
    for (QChar c : fracao) {
        if (ehLugar(c))
            frac.append(digitosFracao[k++]);
        else
            frac.append(c);
    }
    int obrigatorias = 0;
    for (int i = 0, n = 0; i < fracao.size(); ++i)
        if (ehLugar(fracao[i])) {
            ++n;
            if (fracao[i] == u'0') obrigatorias = n;
        }
    // Remove optional zero digits from the right.
    int digitos = casas;
    while (digitos > obrigatorias) {
        const qsizetype pos = frac.lastIndexOf(QRegularExpression(QStringLiteral("\\d")));
        if (pos < 0 || frac[pos] != u'0') break;
        frac.remove(pos, 1);
        --digitos;
    }
    if (digitos > 0) return separadorDecimal + frac;
    return frac.remove(QRegularExpression(QStringLiteral("\\d")));
}

}  // namespace

QString FormataNumeroMascara(const QString& picture, double valor, QChar separadorDecimal) {
    const qsizetype ponto = picture.indexOf(u'.');
    const QString inteira = ponto < 0 ? picture : picture.left(ponto);
    const QString fracao = ponto < 0 ? QString() : picture.mid(ponto + 1);

    int casas = 0;
    for (QChar c : fracao)
        if (ehLugar(c)) ++casas;

    const bool negativo = valor < 0;
    const double absoluto = std::fabs(valor);
    // Rounded once to the picture's places, so 9.996 with "0.00" becomes 10,00.
    const QString fixo = QString::number(absoluto, 'f', casas);
    QString digitosInteiros = casas > 0 ? fixo.section(u'.', 0, 0) : fixo;
    const QString digitosFracao = casas > 0 ? fixo.section(u'.', 1, 1) : QString();
    if (digitosInteiros == QLatin1String("0")) digitosInteiros.clear();

    QString saida = ParteInteira(inteira, digitosInteiros);
    if (ponto >= 0) saida += ParteFracao(fracao, digitosFracao, casas, separadorDecimal);
    bool algumDigito = false;
    for (QChar c : saida)
        if (c.isDigit() && c != u'0') algumDigito = true;
    if (negativo && algumDigito) saida.prepend(u'-');
    return saida;
}

}  // namespace erp::labels
