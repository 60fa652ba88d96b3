// Pure label routines: number pictures, layout statement pieces, placeholders, the
// label file code page and the virtual printer's label cutting.
#include "platform/spooler/ansi.h"
#include "labels/etiquetazpl.h"
#include "labels/formatonumero.h"
#include "labels/layoutquery.h"
#include "zebrasim.h"

#include <gtest/gtest.h>

using namespace erp::labels;

// Checks, without a printer or a job, the functions that turn a layout and its data into label
// bytes. They follow the path of a label: number pictures, SELECT pieces built from layout fields,
// result column names folded back to record keys, placeholders filled from the row, parameters
// looked up by name, Windows-1252 conversion, and cutting received bytes into labels. Most tests
// walk a table of inputs and exact expected texts. No state passes from one test to another, so
// they can run in any order.
TEST(FormataNumero, Pictures) {
    const struct {
        const char* picture;
        double valor;
        const char* esperado;
    } casos[] = {
        {"00000000", 42, "00000042"},
        {"00000000", 123456789, "123456789"},  // more digits than places: all kept
        {"000", 7, "007"},
        {"000", 1234, "1234"},
        {"#####0", 0, "0"},
        {"##", 0, ""},
        {"##", 5, "5"},
        {"CX-0000", 42, "CX-0042"},
        {"0-000", 12345, "12-345"},
        {"0000/##", 1234, "0012/34"},  // places are filled right to left, literals stay
        {"0000\"A\"", 12, "0012\"A\""},
        {"0.00", 9.996, "10,00"},
        {"0.##", 2.5, "2,5"},
        {"00", 3, "03"},
        {"0", -4, "-4"},
    };
    // The picture and value go into the failure text, because the loop gives all cases the same
    // source location.
    for (const auto& c : casos)
        EXPECT_EQ(FormataNumeroMascara(QString::fromUtf8(c.picture), c.valor), QString::fromUtf8(c.esperado))
            << c.picture << " " << c.valor;
}

TEST(LayoutQuery, Colunas) {
    // Every field belongs to record 3, hence the alias X3 in all expected pieces. The size 5 shows
    // up only where `fixo` is set and `trim` is not: trimming wins over padding when both are on.
    auto campo = [](const char* tipo, const char* conteudo, bool fixo, bool trim, const char* formato = "",
                    const char* tamanho = "5") {
        CampoLayout c;
        c.ordemRegistro = QStringLiteral("3");
        c.tipo = QString::fromUtf8(tipo);
        c.conteudo = QString::fromUtf8(conteudo);
        c.formato = QString::fromUtf8(formato);
        c.tamanho = QString::fromUtf8(tamanho);
        c.fixo = fixo;
        c.eliminaEspacoVazio = trim;
        return c;
    };
    using K = TipoColunaLayout;
    // In number formats D and G become '.' and ',' before TO_CHAR, and TRANSLATE then swaps them
    // in the result, so 990D00 is asked for as 990.00 and printed with a comma. Formats with
    // neither letter, such as FM990, get no TRANSLATE.
    const struct {
        CampoLayout campo;
        K tipo;
        const char* esperado;
    } casos[] = {
        {campo("F", "ABC", true, false), K::TextoFixo, "RPAD('ABC', 5) AS X3"},
        {campo("F", "O'BRIEN", false, false), K::TextoFixo, "'O''BRIEN' AS X3"},
        {campo("F", "ABC", true, true), K::TextoFixo, "TRIM('ABC') AS X3"},
        {campo("F", "ABC", false, true), K::TextoFixo, "TRIM('ABC') AS X3"},
        {campo("V", "peso", true, false, "990D00", "8"), K::Numero,
         "RPAD(TRIM(TRANSLATE(TO_CHAR(\"peso\", '990.00'), '.', ',')), 8) AS X3"},
        {campo("V", "peso", false, false, "9G990D00"), K::Numero,
         "TRANSLATE(TO_CHAR(\"peso\", '9,990.00'), '.,', ',.') AS X3"},
        {campo("V", "peso", false, true, "FM990"), K::Numero, "TRIM( TO_CHAR(\"peso\", 'FM990')) AS X3"},
        {campo("V", "peso", true, true, "SG990"), K::Numero, "TRIM(TO_CHAR(\"peso\", 'SG990')) AS X3"},
        {campo("V", "data", true, false, "DD/MM/YYYY", "10"), K::DataHora,
         "RPAD(TO_CHAR(\"data\" , 'DD/MM/YYYY'), 10) AS X3"},
        {campo("V", "data", false, true, "DD/MM/YYYY"), K::DataHora, "TRIM( TO_CHAR(\"data\" , 'DD/MM/YYYY')) AS X3"},
        {campo("V", "nome", true, false), K::Texto, "RPAD(\"nome\", 5) AS X3"},
        {campo("V", "nome\"x", false, false), K::Texto, "\"nome\"\"x\" AS X3"},
        {campo("U", "nome", false, false), K::Texto, "\"nome\" AS X3UNICODE"},
        {campo("V", "foto", false, false), K::Outro, ""},
    };
    // The column type picks the conversion for "V" fields. A type with no conversion gives an
    // empty piece.
    for (const auto& c : casos) EXPECT_EQ(ColunaLayout(c.campo, c.tipo), QString::fromUtf8(c.esperado));

    QString lista;
    AcrescentaColunaLayout(lista, QStringLiteral("'A' AS X1"));
    // An empty piece must leave the list untouched; a separator added for it would break the
    // SELECT.
    AcrescentaColunaLayout(lista, QString());
    // Fields of one record share an alias on purpose, so the repeated X1 is kept.
    AcrescentaColunaLayout(lista, QStringLiteral("'B' AS X1"));
    EXPECT_EQ(lista, QStringLiteral("SELECT 'A' AS X1, \r'B' AS X1"));
    EXPECT_EQ(SqlLayout(lista, QStringLiteral("select 1")),
              QStringLiteral("SELECT 'A' AS X1, \r'B' AS X1   FROM (select 1) DADOS_ETIQUETA"));
    // With no columns the statement still needs a select list, so a NULL column stands in and the
    // data query's rows are still returned.
    EXPECT_EQ(SqlLayout(QString(), QStringLiteral("select 1")),
              QStringLiteral("SELECT NULL LINHA FROM (select 1) DADOS_ETIQUETA"));
}

TEST(LayoutQuery, NomesEChaves) {
    // Repeats are numbered from the second one on, separately for each name: X2UNICODE does not
    // count as a repeat of X2.
    const QStringList nomes =
        NomesColunasResultado({QStringLiteral("X1"), QStringLiteral("X1"), QStringLiteral("X1"), QStringLiteral("X2"),
                               QStringLiteral("X2UNICODE"), QStringLiteral("X2UNICODE")});
    EXPECT_EQ(nomes, (QStringList{QStringLiteral("X1"), QStringLiteral("X1_1"), QStringLiteral("X1_2"),
                                  QStringLiteral("X2"), QStringLiteral("X2UNICODE"), QStringLiteral("X2UNICODE_1")}));
    QStringList chaves;
    // Dropping the number brings the fields of a record together again, while the UNICODE ending
    // stays to mark values that need decoding.
    for (const QString& n : nomes) chaves << ChaveRegistro(n);
    EXPECT_EQ(chaves, (QStringList{QStringLiteral("X1"), QStringLiteral("X1"), QStringLiteral("X1"),
                                   QStringLiteral("X2"), QStringLiteral("X2UNICODE"), QStringLiteral("X2UNICODE")}));
}

TEST(Marcadores, Substituicao) {
    const QStringList nomes{QStringLiteral("NUMERO_CAIXA"), QStringLiteral("DESCRICAO"), QStringLiteral("A"),
                            QStringLiteral("B")};
    // The second value is little-endian UTF-16 in hexadecimal: 4100 is U+0041 and 4200 is U+0042,
    // giving "AB". The third is itself a placeholder, so it must be filled by the later column B.
    const QList<QByteArray> valores{"00000042", "41004200", "<<B>>", "fim"};
    const struct {
        const char* modelo;
        const char* esperado;
    } casos[] = {
        {"^FD<<numero_caixa>>^FS", "^FD00000042^FS"},                // letter case ignored
        {"<<NUMERO_CAIXA>>/<<numero_caixa>>", "00000042/00000042"},  // every form replaced
        {"<<unicode descricao>>", "AB"},
        {"<<UNICODE DESCRICAO>>", "AB"},  // hexadecimal UTF-16 decoded
        {"<<DESCRICAO>>", "41004200"},
        {"<<A>>", "fim"},  // a value naming a later column
        {"<<SEM_COLUNA>>", "<<SEM_COLUNA>>"},
    };
    // Column names as PostgreSQL returns them (lower case) fill a layout written with
    // upper-case placeholders.
    const QStringList minusculas{QStringLiteral("numero_caixa"), QStringLiteral("descricao")};
    EXPECT_EQ(SubstituiMarcadores(QStringLiteral("^FD<<NUMERO_CAIXA>>^FS^FD<<UNICODE DESCRICAO>>^FS"), minusculas,
                                  {"00000042", "41004200"}),
              QStringLiteral("^FD00000042^FS^FDAB^FS"));
    for (const auto& c : casos)
        EXPECT_EQ(SubstituiMarcadores(QString::fromUtf8(c.modelo), nomes, valores), QString::fromUtf8(c.esperado))
            << c.modelo;
}

// A value holding ZPL command prefixes or control characters stays inside its field.
TEST(Marcadores, ValoresProtegidosNoZpl) {
    const struct {
        const char* modelo;
        const char* valor;
        const char* esperado;
    } casos[] = {
        {"^FO1,1^FD<<A>>^FS", "X^FS^XZ", "^FO1,1^FH^FDX_5EFS_5EXZ^FS"},
        {"^FO1,1^FD<<A>>^FS", "a~JR", "^FO1,1^FH^FDa_7EJR^FS"},
        {"^FO1,1^FD<<A>>^FS", "a\rb\x7f", "^FO1,1^FH^FDa_0Db_7F^FS"},
        {"^FO1,1^FD<<A>>^FS", "a_b^", "^FO1,1^FH^FDa_5Fb_5E^FS"},              // the indicator itself, once ^FH is on
        {"^FO1,1^FD<<A>>^FS", "a_b", "^FO1,1^FDa_b^FS"},                       // nothing to protect: as it is
        {"^FO1,1^FH^FD<<A>>_41^FS", "a_b", "^FO1,1^FH^FDa_5Fb_41^FS"},         // the layout's own ^FH
        {"^FO1,1^FH\\^FD<<A>>^FS", "x\\y^", "^FO1,1^FH\\^FDx\\5Cy\\5E^FS"},    // and its own indicator
        {"^FO1,1^FDP: <<A>> / <<A>>^FS", "^", "^FO1,1^FH^FDP: _5E / _5E^FS"},  // one ^FH a field
        {"^FO<<A>>,10^FDz^FS", "1^XZ", "^FO1 XZ,10^FDz^FS"},                   // outside a field's data: blanks
        {"^FO1,1^FD<<A>>^FS^FO2,2^FD<<A>>^FS", "~", "^FO1,1^FH^FD_7E^FS^FO2,2^FH^FD_7E^FS"},
        {"^fo1,1^fd<<A>>^fs", "^", "^fo1,1^FH^fd_5E^fs"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(SubstituiMarcadores(QString::fromUtf8(c.modelo), {QStringLiteral("A")}, {QByteArray(c.valor)}),
                  QString::fromUtf8(c.esperado))
            << c.modelo << " " << c.valor;
    // A field that gets its ^FH for one value: the indicator already in the field's data
    // (the layout's own text, a value before it, text after it) is written in hexadecimal
    // too, or the printer would read "_12" as one byte.
    const struct {
        const char* modelo;
        const char* a;
        const char* b;
        const char* esperado;
    } doisValores[] = {
        {"^FO1,1^FD<<A>> <<B>>^FS", "L_12", "^", "^FO1,1^FH^FDL_5F12 _5E^FS"},
        {"^FO1,1^FDLOTE_A: <<A>>^FS", "^", "b", "^FO1,1^FH^FDLOTE_5FA: _5E^FS"},
        {"^FO1,1^FD<<A>> a_1 <<B>>^FS^FO2,2^FDc_d^FS", "~", "e_f", "^FO1,1^FH^FD_7E a_5F1 e_5Ff^FS^FO2,2^FDc_d^FS"},
        {"^FO1,1^FD<<A>>_20^FS", "~", "", "^FO1,1^FH^FD_7E_5F20^FS"},
    };
    for (const auto& c : doisValores)
        EXPECT_EQ(SubstituiMarcadores(QString::fromUtf8(c.modelo), {QStringLiteral("A"), QStringLiteral("B")},
                                      {QByteArray(c.a), QByteArray(c.b)}),
                  QString::fromUtf8(c.esperado))
            << c.modelo << " " << c.a << " " << c.b;
    // The UNICODE form is protected as well: "^XZ" in hexadecimal UTF-16.
    EXPECT_EQ(SubstituiMarcadores(QStringLiteral("^FD<<UNICODE A>>^FS"), {QStringLiteral("A")}, {"5E0058005A00"}),
              QStringLiteral("^FH^FD_5EXZ^FS"));
}

// The hexadecimal indicator a field's ^FH declares is one byte (the one after "^FH"), and an
// escape is that byte and two hexadecimal digits. A field whose ^FH is followed by a
// character outside ASCII (a layout holding stray bytes: NULs, invalid UTF-8) has no
// indicator a value can be escaped with or misread by: a value without command prefixes or
// control characters goes in as it is, one with them has its prefixes blanked and its
// control characters dropped, as outside a field's data (found by fuzz_zpl).
TEST(Marcadores, IndicadorForaDoAsciiNaoMudaOValor) {
    const QString fffd(QChar(0xFFFD));
    const QString antes = QStringLiteral("^XA^FO5") + QChar(0) + fffd + QStringLiteral("73^Fh") + fffd + fffd +
                          QString(5, QChar(0)) + QStringLiteral("FO^FDAUNI");
    const QString depois = QStringLiteral("CODE NOME^5,9O50,550^FDDESCRI");
    const QString valor = QStringLiteral("descric<") + QString(56, QChar(0xFFFD));
    EXPECT_EQ(SubstituiMarcadores(antes + QStringLiteral("<<CAOFSXZ>>") + depois, {QStringLiteral("caofsxz")},
                                  {valor.toUtf8()}),
              antes + valor + depois);
    const struct {
        const char* modelo;
        const char* valor;
        const char* esperado;
    } casos[] = {
        {"^FO1,1^FH\xc3\xa9^FD<<A>>^FS", "\xc3\xa9 a\xc3\xa9", "^FO1,1^FH\xc3\xa9^FD\xc3\xa9 a\xc3\xa9^FS"},
        {"^FO1,1^FH\xc3\xa9^FD<<A>>^FS", "x^FS\r\xc3\xa9", "^FO1,1^FH\xc3\xa9^FDx FS\xc3\xa9^FS"},
        // an ASCII indicator still escapes a character beyond it byte by byte, never as
        // one escape of more than two digits
        {"^FO1,1^FD<<A>>^FS", "\xc3\xa9^", "^FO1,1^FH^FD\xc3\xa9_5E^FS"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(SubstituiMarcadores(QString::fromUtf8(c.modelo), {QStringLiteral("A")}, {QByteArray(c.valor)}),
                  QString::fromUtf8(c.esperado))
            << c.modelo << " " << c.valor;
}

TEST(ParametrosEtiqueta, ListaIgnoraCaixa) {
    TParametrosEtiquetaList lista;
    EXPECT_EQ(lista.Add(new TParametrosEtiqueta{QStringLiteral("id_lote_entrada"), 5.0, TTipoDados::Real}), 0);
    // The accented name shows that letter case is ignored beyond ASCII too.
    EXPECT_EQ(lista.Add(new TParametrosEtiqueta{QStringLiteral("Descrição"), QStringLiteral("x"), TTipoDados::Texto}),
              1);
    ASSERT_NE(lista.GetParam(QStringLiteral("ID_LOTE_ENTRADA")), nullptr);
    EXPECT_EQ(lista.GetParam(QStringLiteral("ID_LOTE_ENTRADA"))->valor.toDouble(), 5.0);
    EXPECT_EQ(lista.GetParam(QStringLiteral("DESCRIÇÃO")), lista.Get(1));
    EXPECT_EQ(lista.GetParam(QStringLiteral("OUTRO")), nullptr);
    // An index past the end gives null, as an unknown name does.
    EXPECT_EQ(lista.Get(2), nullptr);
    // Plain numbers use a point and no trailing zeros, unlike the comma of the number pictures.
    EXPECT_EQ(NumeroSimples(125.0), QStringLiteral("125"));
    EXPECT_EQ(NumeroSimples(12.5), QStringLiteral("12.5"));
}

TEST(CodigoAnsi, IdaEVolta) {
    const QString texto = QStringLiteral("Peças € – ÇÃO");
    const QByteArray b = erp::spooler::paraWindows1252(texto);
    // The literal is split after \xE7 because the following "a" is a hexadecimal digit and would
    // be read as part of the escape.
    EXPECT_EQ(b, QByteArray("Pe\xE7"
                            "as \x80 \x96 \xC7\xC3O"));
    EXPECT_EQ(erp::spooler::deWindows1252(b), texto);
    // A character outside the code page becomes a question mark, so this conversion cannot be
    // undone.
    EXPECT_EQ(erp::spooler::paraWindows1252(QStringLiteral("日")), QByteArray("?"));
}

TEST(ZebraSim, SeparaEtiquetas) {
    // Stray text, a status request, two whole labels in different letter case and the start of a
    // third.
    QByteArray buf("lixo~HS^XA^FDum^FS^XZ\r\n^xa^FDdois^xz^XA^FDtr");
    int status = 0;
    const QList<QByteArray> e = ZebraSim::separaEtiquetas(buf, &status);
    ASSERT_EQ(e.size(), 2);
    EXPECT_EQ(e[0], QByteArray("^XA^FDum^FS^XZ"));
    EXPECT_EQ(e[1], QByteArray("^xa^FDdois^xz"));
    EXPECT_EQ(status, 1);
    // Whole labels, stray text and the request are taken out of the buffer; the unfinished label
    // stays for the next bytes.
    EXPECT_EQ(buf, QByteArray("^XA^FDtr"));
    buf += "es^XZ";
    EXPECT_EQ(ZebraSim::separaEtiquetas(buf).value(0), QByteArray("^XA^FDtres^XZ"));
    const QByteArray r = ZebraSim::respostaStatus(2);
    // The status answer is three strings, each framed by STX and ETX.
    EXPECT_EQ(r.count('\x02'), 3);
    EXPECT_EQ(r.count('\x03'), 3);
}
