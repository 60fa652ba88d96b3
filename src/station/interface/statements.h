#pragma once

#include <QString>
#include <QStringList>

// Statement texts of the station window. The window opens them on the module's alias (erp::db::aliasPadrao);
// the reading thread builds its own statements from the same texts, looked up by name.
namespace erp::station::sql {

// The rule "active automated line of this user", on the line table named lp: a line of a
// company the user may use, active, automated and assigned to the user. A condition, to
// follow WHERE or AND; it ends with a line end. Every statement that lists or checks the
// user's lines takes it from here.
const QString& LinhaAtivaDoUsuario();

// Production lines the user may work on, with the synthetic "TODAS" row.
extern const QString Q_Empresa;
// Active automated Aplipack lines of the user (same filters as Q_Empresa).
extern const QString Q_ValidaTodasLinhasAplipack;
// Processes of a line weighed manually on the way out. Parameter ID_LINHA_PRODUCAO.
extern const QString Q_Processo;
// The company's production parameters. Parameter codigo_empresa.
extern const QString Q_Parametros;
// The station's device parameters with its default scale item. Parameters CODIGO_EMPRESA,
// NOME_ESTACAO.
extern const QString Q_ParametrosProducao;
// The production event grid: the day data_criacao (date; a half-open range of creation
// times), id_linha_producao (0: all).
extern const QString MainTable;
// The grid's statement limited to the rows a refresh reads again: from the id desde_id on,
// and the rows created from desde_criacao (date-time) on. Parameters of MainTable too.
extern const QString MainTableRecentes;
// One production event row; data_criacao and usuario_criacao come from the server.
extern const QString Q_InsereProducao_Automatica;

// The text of a named statement of the window; empty when the name is unknown.
QString Texto(const QString& nome);

}  // namespace erp::station::sql
