/*
 * Turns the fields of a label layout into one SELECT over the layout's data query and later maps
 * the result columns back to the fields. ColunaLayout writes the expression and alias of one
 * field, AcrescentaColunaLayout collects these columns in a list held by the caller, and SqlLayout
 * wraps the list around the data query. Once the statement has run, NomesColunasResultado makes
 * the column names distinct and ChaveRegistro cuts them back to the alias.
 */
#include "labels/layoutquery.h"

#include <QHash>

namespace erp::labels {

QString LiteralSql(const QString& texto) {
    QString s = texto;
    s.replace(u'\'', QLatin1String("''"));
    return u'\'' + s + u'\'';
}

QString IdentificadorSql(const QString& nome) {
    QString s = nome;
    s.replace(u'"', QLatin1String("\"\""));
    return u'"' + s + u'"';
}

// For the picture 999G990D00 the server gets 999,990.00, so 1234.5 comes out as 1,234.50 and
// TRANSLATE turns it into 1.234,50. Letters inside double quotes are literal text, so a D or G
// there is copied unchanged.
QString ToCharNumero(const QString& coluna, const QString& formato) {
    QString f;
    bool temD = false, temG = false, aspas = false;
    for (qsizetype i = 0; i < formato.size(); ++i) {
        const QChar c = formato[i];
        if (c == u'"') aspas = !aspas;
        if (!aspas) {
            const QChar u = c.toUpper();
            // "SG" is the sign element, not a group separator.
            if (u == u'S' && i + 1 < formato.size() && formato[i + 1].toUpper() == u'G') {
                f += c;
                f += formato[++i];
                continue;
            }
            if (u == u'D') {
                f += u'.';
                temD = true;
                continue;
            }
            if (u == u'G') {
                f += u',';
                temG = true;
                continue;
            }
        }
        f += c;
    }
    const QString base = QStringLiteral("TO_CHAR(") + coluna + QStringLiteral(", ") + LiteralSql(f) + u')';
    // TRANSLATE swaps both signs in a single pass; two replacements in a row would change the
    // first ones back.
    if (temD && temG) return QStringLiteral("TRANSLATE(") + base + QStringLiteral(", '.,', ',.')");
    if (temD) return QStringLiteral("TRANSLATE(") + base + QStringLiteral(", '.', ',')");
    if (temG) return QStringLiteral("TRANSLATE(") + base + QStringLiteral(", ',', '.')");
    return base;
}

QString ColunaLayout(const CampoLayout& campo, TipoColunaLayout tipo) {
    const QString C = IdentificadorSql(campo.conteudo);
    const QString S = LiteralSql(campo.conteudo);
    const QString F = LiteralSql(campo.formato);
    const QString T = campo.tamanho;
    const bool fixo = campo.fixo;
    const bool trim = campo.eliminaEspacoVazio;
    QString e;
    switch (tipo) {
        case TipoColunaLayout::TextoFixo:
            // The two-argument arg() fills both places in one pass, so a %2 inside the fixed text
            // itself stays as it is.
            e = fixo && !trim ? QStringLiteral("RPAD(%1, %2)").arg(S, T) : trim ? QStringLiteral("TRIM(%1)").arg(S) : S;
            break;
        case TipoColunaLayout::Numero: {
            const QString n = ToCharNumero(C, campo.formato);
            // TO_CHAR leaves blanks in front of the number, and RPAD cuts whatever exceeds the
            // width. Without the TRIM, 1.234,50 in a field of 8 would lose its last digits.
            if (fixo && !trim)
                e = QStringLiteral("RPAD(TRIM(%1), %2)").arg(n, T);
            else if (fixo)
                e = QStringLiteral("TRIM(%1)").arg(n);
            else if (!trim)
                e = n;
            else
                e = QStringLiteral("TRIM( %1)").arg(n);
            break;
        }
        case TipoColunaLayout::DataHora: {
            const QString d = QStringLiteral("TO_CHAR(%1 , %2)").arg(C, F);
            if (fixo && !trim)
                e = QStringLiteral("RPAD(%1, %2)").arg(d, T);
            else if (fixo)
                e = QStringLiteral("TRIM(%1)").arg(d);
            else if (!trim)
                e = d;
            else
                e = QStringLiteral("TRIM( %1)").arg(d);
            break;
        }
        case TipoColunaLayout::Texto:
            e = fixo && !trim ? QStringLiteral("RPAD(%1, %2)").arg(C, T) : trim ? QStringLiteral("TRIM(%1)").arg(C) : C;
            break;
        // The empty string is skipped by AcrescentaColunaLayout, so such a field leaves no gap in
        // the list.
        case TipoColunaLayout::Outro:
            return {};
    }
    // An unquoted alias may not begin with a digit, hence the X: order 5 of type U gives
    // X5UNICODE.
    const QString sufixo = campo.tipo == QLatin1String("U") ? QStringLiteral("UNICODE") : QString();
    return e + QStringLiteral(" AS X") + campo.ordemRegistro + sufixo;
}

void AcrescentaColunaLayout(QString& lista, const QString& coluna) {
    if (coluna.trimmed().isEmpty()) return;
    if (lista.isEmpty())
        lista = QStringLiteral("SELECT ") + coluna;
    else
        lista += QStringLiteral(", \r") + coluna;
}

// A layout without columns still returns one row per data row, each with a null LINHA.
QString SqlLayout(const QString& lista, const QString& sqlDados) {
    // PostgreSQL wants a name for a subquery in FROM.
    if (lista.isEmpty())
        return QStringLiteral("SELECT NULL LINHA FROM (") + sqlDados + QStringLiteral(") DADOS_ETIQUETA");
    return lista + QStringLiteral("   FROM (") + sqlDados + QStringLiteral(") DADOS_ETIQUETA");
}

// Names are compared without regard to case and the first one stays unchanged: X1, x1, X1 becomes
// X1, x1_1, X1_2.
QStringList NomesColunasResultado(const QStringList& nomes) {
    QStringList out;
    QHash<QString, int> vistos;
    for (const QString& n : nomes) {
        const QString chave = n.toUpper();
        int& k = vistos[chave];
        out << (k == 0 ? n : n + u'_' + QString::number(k));
        ++k;
    }
    return out;
}

// Undoes the suffix added above, so X1_2 and X1 give the same key; a name without an underscore is
// its own key.
QString ChaveRegistro(const QString& nomeColuna) {
    const qsizetype i = nomeColuna.indexOf(u'_');
    return i < 0 ? nomeColuna : nomeColuna.left(i);
}

}  // namespace erp::labels
