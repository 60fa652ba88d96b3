#pragma once

#include <QString>
#include <QStringList>

namespace erp::labels {

// Building the label data statement of a column layout: one select column per layout
// field, wrapped around the layout's label data query.

enum class TipoColunaLayout { TextoFixo, Numero, DataHora, Texto, Outro };

struct CampoLayout {
    QString ordemRegistro;  // the record's order, as text
    QString tipo;           // "V" data column, "U" data column in hexadecimal UTF-16, else fixed text
    QString conteudo;       // fixed text or data column name
    QString formato;        // conversion picture for numbers and dates
    QString tamanho;        // width, as stored
    bool eliminaEspacoVazio = false;
    bool fixo = false;  // the record is fixed-width
};

// A string as an SQL literal: single quotes, inner single quotes doubled.
QString LiteralSql(const QString& texto);
// A name as a quoted (case-sensitive) identifier, inner double quotes doubled.
QString IdentificadorSql(const QString& nome);
// TO_CHAR of a number with a comma decimal sign and a dot group sign whatever the
// server's settings: the picture's D and G become the fixed "." and ",", which are then
// swapped in the result.
QString ToCharNumero(const QString& coluna, const QString& formato);

// The select column of one field ("<expression> AS X<ordem>[UNICODE]"); empty for a kind
// that gives no column.
QString ColunaLayout(const CampoLayout& campo, TipoColunaLayout tipo);
// Appends a column to the select list (the first one starts it with "SELECT ").
void AcrescentaColunaLayout(QString& lista, const QString& coluna);
// The statement over the label data query.
QString SqlLayout(const QString& lista, const QString& sqlDados);

// Result column names as the label printing reads them: repeated names get "_1", "_2"...
// in select order.
QStringList NomesColunasResultado(const QStringList& nomes);
// The record key of a result column: its name up to the first "_".
QString ChaveRegistro(const QString& nomeColuna);

}  // namespace erp::labels
