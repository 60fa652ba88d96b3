#pragma once

#include "platform/base/erro.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QString>
#include <QVariant>

namespace erp::modulo {

// Small routines that ask the database or the operating system for one value. Each one
// that touches the database runs one statement of its own on the module's alias (erp::db::aliasPadrao), so
// they serve the window's thread and the reading thread alike. Database failures reach
// the caller unless said otherwise.

QDateTime DataServidor();
QString UsuarioAtual();
QVariant EmpresaAtual();
// "<Todas>" for a code of 0 or less, without asking the database; empty when unknown.
QString NomeEmpresa(double empresa);
// The current company's logo; a null image when there is none or anything fails.
QImage LogotipoEmpresa();
// Next value of a sequence; any failure becomes "Sequence <name> não existe!".
double ProximoSequencial(const QString& sequencia);
// A column of the configuration row; null when there is no row.
QVariant BuscaConfig(const QString& coluna);
// One column of a keyed row; null when no row matches. `condicao` is an extra SQL
// condition written by the caller's own code (never outside input).
QVariant BuscaValor(const QString& tabela, const QString& coluna, const QString& colunaChave, const QVariant& chave,
                    const QString& condicao = QString());
// Value lists for statements: numbers, dates and texts; anything else raises
// "Tipo de dado inválido!".
void InsereClausulaIn(int chave, const QVariant& valor);
void ExcluiClausulaIn(int chave);
void MarcaUtilizacaoLayout(const QString& aliasBanco, double idLayout);
QString NomeTerminal();
QString PastaTempSistema();
// The module's temporary folder, with a trailing separator, created when missing. It is
// private to the user: "<system temp>/TOLVERIK-<uid>/" (or the folder of the setting
// "devices/pasta_temporaria"), created with mode 0700. A folder found there that is a
// symbolic link, is not a directory, or belongs to someone else is refused, and a new
// private folder made by mkdtemp is used instead for the rest of the process. Raises
// HelperError when no private folder can be made: never a folder it has not checked.
QString PastaTemporaria();
// Writes `dados` to a new file `arquivo`, readable by its owner only (0600). The file must
// not exist yet, and a symbolic link in its place is not followed. Raises HelperError
// (with the system's error number) when the file cannot be created or written.
void GravaArquivoPrivado(const QString& arquivo, const QByteArray& dados);
QString HexParaTexto(const QByteArray& hex);

// The number and date formatting of the module: Brazilian Portuguese (decimal comma,
// short date "dd/MM/yyyy") while the module is loaded, the process's default locale
// otherwise. The host's default locale is never changed by the module.
QLocale LocaleModulo();
void AtivaLocaleModulo(bool ativo);

// Raised by the routines above for their own refusals (bad names, bad value types).
class HelperError : public erp::Erro {
public:
    explicit HelperError(const QString& message, int erroSistema = 0) : erp::Erro(message), FErroSistema(erroSistema) {}
    // The system's error number behind a file refusal (EEXIST, ELOOP, ...), 0 otherwise.
    int ErroSistema() const { return FErroSistema; }

private:
    int FErroSistema;
};

}  // namespace erp::modulo
