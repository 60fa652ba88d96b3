#pragma once

#include "station/interface/interfacejanela.h"

#include <QString>
#include <QTime>
#include <QVariantMap>

#include <memory>
#include <optional>

class QComboBox;

namespace erp::db {
class Query;
}

namespace erp::station {

// The station window's statements on the module's database: the user's lines (Q_Empresa,
// positioned on the line shown), the process and the parameters of that line, and the
// check of the Aplipack lines; the reading thread reads them by name.
class TInstrucoesEstacao {
public:
    TInstrucoesEstacao();
    ~TInstrucoesEstacao();
    TInstrucoesEstacao(const TInstrucoesEstacao&) = delete;
    TInstrucoesEstacao& operator=(const TInstrucoesEstacao&) = delete;

    // Reads the user's lines into `selector` (description; the line's id as item data);
    // the selector shows no line.
    void AbreLinhas(QComboBox* selector);
    // Whether every line of the user is an Aplipack one.
    void AbreValidacaoAplipack();
    // Positions the lines on the `indice`-th (as the selector lists them).
    void PosicionaLinha(int indice);
    // The process of the line positioned on.
    void AbreProcesso();
    // The parameters of the line's company and of the station `estacao`.
    void AbreParametros(const QString& estacao);

    // The line positioned on; an empty one while the lines are not read.
    TLinhaAtual Linha() const;
    // The hour the production day starts at ("hora_inicio_dia"); midnight when unset.
    QTime InicioDia() const;
    // The statement of that name (case-insensitive), or null.
    erp::db::Query* Instrucao(const QString& nome) const;

private:
    std::unique_ptr<erp::db::Query> Q_Empresa;
    std::unique_ptr<erp::db::Query> Q_ValidaTodasLinhasAplipack;
    std::unique_ptr<erp::db::Query> Q_Processo;
    std::unique_ptr<erp::db::Query> Q_Parametros;
    std::unique_ptr<erp::db::Query> Q_ParametrosProducao;
    std::optional<QVariantMap> FParametros;  // Q_Parametros' row
};

}  // namespace erp::station
