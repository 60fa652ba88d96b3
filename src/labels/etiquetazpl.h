#pragma once

#include "platform/base/erro.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace erp::db {
class Query;
}

namespace erp::labels {

// Data types of label template parameters; the numbers are those the operator messages
// show.
enum class TTipoDados : int { Texto = 1, Inteiro = 3, Real = 6, Data = 9, DataHora = 11 };

// A label failure carrying the operator's message.
class ErroEtiqueta : public erp::Erro {
public:
    explicit ErroEtiqueta(const QString& mensagem) : erp::Erro(mensagem) {}
    const QString& mensagem() const { return message(); }
};

struct TParametrosEtiqueta {
    QString nome;
    QVariant valor;
    TTipoDados tipoDados = TTipoDados::Texto;
};

// Named, typed template parameters; the list owns its entries.
class TParametrosEtiquetaList {
public:
    TParametrosEtiquetaList() = default;
    ~TParametrosEtiquetaList();
    TParametrosEtiquetaList(const TParametrosEtiquetaList&) = delete;
    TParametrosEtiquetaList& operator=(const TParametrosEtiquetaList&) = delete;

    int Add(TParametrosEtiqueta* parametro);
    TParametrosEtiqueta* Get(int indice) const;
    // The first entry of that name, letter case ignored; null when none.
    TParametrosEtiqueta* GetParam(const QString& nome) const;

private:
    QList<TParametrosEtiqueta*> itens_;
};

// A number as the operator reads it: 125, not 125.0.
QString NumeroSimples(double valor);
// A value as text for messages: null empty, numbers in their shortest form, dates
// "dd/mm/yyyy[ hh:mm:ss]".
QString VariantParaTexto(const QVariant& valor);

// Binds one parameter of a statement with the given type and value; raises ErroEtiqueta
// with the binding message when the value does not fit the type.
void BindParametroEtiqueta(erp::db::Query& q, const QString& nome, TTipoDados tipo, const QVariant& valor);

// Values of the data queries inside a label's ZPL text. A value is marked where it is put
// into the text (MarcaValorZpl) and the whole text is then resolved (ResolveValoresZpl): a
// value holding a command prefix ("^", "~") or a control character cannot end its field
// or the label early: within a field's data it is written in hexadecimal ("_5E", "_7E",
// "_0D") and the field gets its "^FH" (an indicator that the field already declares is
// kept, and a value in such a field has that indicator escaped too); outside a field's
// data the prefixes become blanks and the control characters are dropped. A value
// without any of them is written as it is.
QString MarcaValorZpl(const QString& valor);
QString ResolveValoresZpl(const QString& texto);

// Substitutes the placeholders of one result row in a template ("<<NAME>>" and
// "<<UNICODE NAME>>", in select order); the values are ZPL-protected (ResolveValoresZpl).
QString SubstituiMarcadores(QString texto, const QStringList& nomes, const QList<QByteArray>& valores);

// Renders a template layout for each row of its data query and sends each text to the
// printer (through `envia` when given, e.g. to wait for a turn at the printer). `aguardaVez`,
// when given, runs before the printer is asked its state for the first label, so that the
// state is the one that label finds (e.g. once the earlier jobs' labels are out). Raises
// ErroEtiqueta (or ErroImpressora from the printer) on failure.
bool ImprimeLayout(TParametrosEtiquetaList& parametros, const QString& portaImpressora, const QString& sqlSubstituta,
                   const QString& resolucao, double idLayout, const std::function<void(const QString&)>& envia = {},
                   const std::function<void()>& aguardaVez = {});

}  // namespace erp::labels
