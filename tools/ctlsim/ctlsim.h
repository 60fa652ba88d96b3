#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

// Pieces shared by the conveyor controller simulators: the message layouts of both
// controllers, the reply text decoding, and the demo plant's unused pre-labels.
namespace ctlsim {

// One box as a controller reports it.
struct Caixa {
    QString produto;     // product code, digits
    qint64 preEtiqueta;  // pre-label serial (id_pre_etiqueta)
    QString idAlfa;      // pre-label alphanumeric id (id_alfa), Aplipack only
    int pecas = 10;
    double pesoKg = 0;
};

// Torfresma: the 25-character pre-label layout (product 9, serial 10, temperature mark,
// line type mark, "0", pieces 2, "0") followed by the weight in whole grams and "g".
QByteArray leituraTorfresma(const Caixa& c, QChar temperatura = u'R', QChar tipoLinha = u'N');

// Aplipack: 25 characters without blanks: "01", id_alfa (3-9), ";", product (11-16),
// "0" + pieces (17-19), ";", net weight (21-25) "d.ddd" kg, "dd.dd" from 10 kg up.
// Empty when a field does not fit its place.
QByteArray mensagemAplipack(const Caixa& c);
// The message of a box whose pre-label the controller could not read.
QByteArray mensagemAplipackNaoLida();

// The weight field of an Aplipack message (5 characters, "." as decimal point), empty
// when the weight does not fit.
QByteArray pesoAplipack(double kg);

// `tamanho` bytes of printable noise without line ends (letters, digits, blanks and
// punctuation, "g" among them), the same on every run.
QByteArray ruido(qint64 tamanho);

// "crlf", "lf", "cr" or "none"; false for anything else.
bool fimDeLinha(const QString& nome, QByteArray* fim);

// Windows-1252 bytes as text (the controllers' code page).
QString decodificarCp1252(const QByteArray& bytes);

// Torfresma replies carry no terminator: takes the complete replies off the front of
// `buffer`. A reply ends where the next "200: " or "400: " starts; the last one only
// when `tudo` (the line has gone quiet).
QList<QByteArray> separarRespostas(QByteArray& buffer, bool tudo);

// Weights in kg from "12.345,14.25" (decimal point); false on a bad entry.
bool lerPesos(const QString& lista, QList<double>* pesos);

// The unused pre-labels of a production line in a database made from db/ (never weighed, no event row,
// not held for a sample), lowest serial first, with the product codes of the
// line's open order items of today, handed out in turn. The role of the station's login
// is enabled with `senhaPapel` when one is given. False with the reason in `erro`.
bool preEtiquetasLivres(const QString& conninfo, const QString& senhaPapel, int linha, int limite, bool comIdAlfa,
                        QList<Caixa>* caixas, QString* erro);

// Options shared by both simulators for boxes generated from the database:
// --db, --settings, --line, --max, --products.
void adicionarOpcoesBanco(QCommandLineParser& p, int linhaPadrao);
// Reads the boxes from the database when --db is given; `caixas` untouched otherwise.
// The role password comes from ERP_ROLE_PASSWORD or the settings file's database/role_password.
bool caixasDoBanco(const QCommandLineParser& p, bool comIdAlfa, QList<Caixa>* caixas, QString* erro);

// The messages given on the command line: the comma-separated list of option `opcaoLista`,
// else the non-blank lines of the file of option "file". `dadas` tells whether either
// option was given; false with `erro` set when the file cannot be read.
bool mensagensDadas(const QCommandLineParser& p, const QString& opcaoLista, QList<QByteArray>* mensagens, bool* dadas,
                    QString* erro);

}  // namespace ctlsim
