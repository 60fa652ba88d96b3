#include "station/engine/intakepreetiqueta.h"
#include "station/engine/campos.h"
#include "station/engine/log.h"

#include "module/helpers.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"
#include "station/interface/eventos.h"
#include "station/interface/statements.h"
#include "station/engine/pesos.h"

#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

// The module's helper routines (DataServidor, ProximoSequencial, ...).
using namespace erp::modulo;

namespace erp::station {

namespace {

bool SoDigitos(const QString& s) {
    // Empty text is not a number, so a blank product code or serial ends in the error branch of
    // CortaLeitura.
    if (s.isEmpty()) return false;
    // The comparison accepts ASCII digits and rejects signs, spaces and decimal separators.
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

}  // namespace

// ---- The reading string -----------------------------------------------------------------

TCamposLeitura CortaLeitura(const QString& FRetorno, const QString& vEsteira) {
    // The layout is by position: 0-8 product code, 9-18 box serial, 19 temperature, 20 line type,
    // 22-23 pieces, 25 onward weight. Positions 21 and 24 are not read. A string that is too short
    // gives empty fields, which end as errors below. For example 000001234, 0000056789, 1, 2, a
    // separator, 12, a separator and 12500g give product 1234, pre-label 56789, 12 pieces and the
    // weight text 12500.
    TCamposLeitura c;
    const QString codigo = FRetorno.mid(0, 9).trimmed();
    if (SoDigitos(codigo)) {
        // Going through a number drops the leading zeros, so 000001234 becomes 1234; nine digits
        // cannot overflow 64 bits.
        c.FCodigoProduto = QString::number(codigo.toULongLong());
    } else {
        c.FCodigoProduto = codigo;
    }
    // A code of zeros has become 0 by now and is refused like a non-numeric one. Errors are stored
    // per field and cutting goes on, so Executa can choose which one to report.
    if (!SoDigitos(codigo) || c.FCodigoProduto == QLatin1String("0")) c.erroCodigo = MensagemErro(1);

    // The field keeps its ten characters as received; the trimmed copy serves just the conversion.
    c.FNumeroCaixa = FRetorno.mid(9, 10);
    const QString serial = c.FNumeroCaixa.trimmed();
    if (SoDigitos(serial)) {
        const double id = serial.toDouble();
        // Serial zero leaves the id null, so it gets the same error as an unreadable serial. Ten
        // digits fit a double exactly.
        if (id != 0) c.id_pre_etiqueta = id;
    }
    if (c.id_pre_etiqueta.isNull()) c.erroSerial = MensagemErro(1);

    c.FTemperatura = FRetorno.mid(19, 1);
    c.FTipoLinha = FRetorno.mid(20, 1);
    c.FPeso = FRetorno.mid(25);
    // Takes out the first g wherever it stands, so 12500g becomes 12500 before the conversion.
    const qsizetype g = c.FPeso.indexOf(u'g');
    if (g >= 0) c.FPeso.remove(g, 1);
    const auto kg = GramasParaKg(c.FPeso);
    // Text that gives no weight becomes 0, so unreadable, zero and negative weights share one
    // error.
    c.Peso_Gravar = kg.value_or(0);
    if (!(c.Peso_Gravar > 0)) c.erroPeso = MensagemErro(2);

    c.FPecas = FRetorno.mid(22, 2);
    const QString pecas = c.FPecas.trimmed();
    // On an Asuan line the piece count is mandatory: blank or 00 is an error. On other lines blank
    // leaves pecas as it was and 00 is stored as 0. Other text that is not digits is an error on
    // both.
    const bool plc = vEsteira == QLatin1String("Asuan");
    if (pecas.isEmpty()) {
        if (plc) c.erroPecas = MensagemErro(10);
    } else if (!SoDigitos(pecas)) {
        c.erroPecas = MensagemErro(10);
    } else {
        c.pecas = pecas.toDouble();
        if (plc && pecas == QLatin1String("00")) c.erroPecas = MensagemErro(10);
    }
    return c;
}

// ---- Intake statements ----------------------------------------------------------------------

namespace sql {

// Rows without an entry lot do not count as use, so a box that has just such rows can be read
// again.
const QString Q_CaixaUtilizada = QStringLiteral(
    "SELECT pa.id_lote_entrada FROM varda_pcp.producao_automatica pa\n"
    " WHERE pa.id_pre_etiqueta = :id_pre_etiqueta AND pa.id_lote_entrada IS NOT NULL\n"
    " LIMIT 1");

// The LEFT JOIN keeps a pre-label whose line is not found. It therefore passes as existing and is
// stopped later, when the line query finds nothing.
const QString Q_PreEtiquetaLinha = QStringLiteral(
    "SELECT pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra, lp.codigo_empresa\n"
    "  FROM varda_pcp.pre_etiqueta pe\n"
    "  LEFT JOIN varda_pcp.linha_producao lp ON lp.id_linha_producao = pe.id_linha_producao\n"
    " WHERE pe.id_pre_etiqueta = :id_pre_etiqueta");

const QString Q_LinhaProducao =
    QStringLiteral(
        "SELECT lp.id_linha_producao, lp.codigo_empresa, lp.descricao, lp.codigo_almoxarifado_producao,\n"
        "       lp.fornecedor_esteira_automat, lp.tipo_processo, lp.codigo_fabrica, lp.desativar_controle_pc_produz,\n"
        "       lp.permite_selecionar_op, lp.lote_abate_etiqueta_op_destino, lp.id_layout_pre_etq_erro,\n"
        "       coalesce(lp.imprime_etiqueta_erro, 0) AS imprime_etiqueta_erro, lp.timeout_pesagem\n"
        "  FROM varda_pcp.linha_producao lp\n"
        " WHERE lp.id_linha_producao = :id_linha_producao\n"
        "   AND ") +
    LinhaAtivaDoUsuario();

}  // namespace sql

// The queries live as long as the object and are bound again on each call, so two calls to Executa
// on one object must not overlap.
struct TIntakePreEtiqueta::Impl {
    explicit Impl(const QString& a) : usada(a), preEtiqueta(a), linha(a) {
        usada.setSql(sql::Q_CaixaUtilizada);
        preEtiqueta.setSql(sql::Q_PreEtiquetaLinha);
        linha.setSql(sql::Q_LinhaProducao);
    }
    erp::db::Query usada, preEtiqueta, linha;
};

TIntakePreEtiqueta::TIntakePreEtiqueta(const QString& alias) : d(std::make_unique<Impl>(alias)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
TIntakePreEtiqueta::~TIntakePreEtiqueta() = default;

TResultadoIntake TIntakePreEtiqueta::Executa(const TEntradaIntake& e) {
    TResultadoIntake r;
    r.vLinhaProducao = e.vLinhaProducao;
    r.vImprimiEtiquetaErro = e.vImprimiEtiquetaErro;
    r.campos = CortaLeitura(e.FRetorno, e.vEsteira);
    const auto& c = r.campos;
    r.id_pre_etiqueta_evento = c.id_pre_etiqueta;

    if (!c.erroCodigo.isEmpty()) {
        r.vERRO = c.erroCodigo;
        return r;
    }
    if (!c.erroSerial.isEmpty()) {
        r.vERRO = c.erroSerial;
        return r;
    }
    const double id = c.id_pre_etiqueta.toDouble();

    // Duplicate box.
    d->usada.close();
    d->usada.bindFloat(QStringLiteral("id_pre_etiqueta"), id);
    d->usada.open();
    const bool usada = !d->usada.eof();
    d->usada.close();
    if (usada) {
        r.vERRO = MensagemErro(5);
        return r;
    }

    // Pre-label and its line.
    auto& pe = d->preEtiqueta;
    pe.close();
    pe.bindFloat(QStringLiteral("id_pre_etiqueta"), id);
    pe.open();
    QString amostra;
    bool coletada = true;
    if (pe.eof()) {
        r.vERRO = MensagemErro(4);
        r.vLinhaProducao = 0;
        r.codigo_empresa = 0;
        r.id_pre_etiqueta_evento = QVariant();
    } else {
        r.vLinhaProducao = pe.field(QStringLiteral("id_linha_producao")).asFloat();
        r.codigo_empresa = pe.field(QStringLiteral("codigo_empresa")).asFloat();
        amostra = pe.field(QStringLiteral("amostra")).asString();
        coletada = !pe.field(QStringLiteral("data_coleta_amostra")).isNull();
    }
    pe.close();
    if (!r.vERRO.isEmpty()) return r;

    auto& ln = d->linha;
    ln.close();
    ln.bindFloat(QStringLiteral("id_linha_producao"), r.vLinhaProducao);
    const std::optional<QVariantMap> linha = ln.abreLinhaOpcional();
    if (!linha) {
        ln.close();
        r.vERRO = MensagemErro(14);
        return r;
    }
    r.linha = *linha;
    ln.close();
    r.vImprimiEtiquetaErro = int(Num(r.linha, "imprime_etiqueta_erro"));

    if (amostra == QLatin1String("S") && !coletada) {
        r.vERRO = MensagemErro(18);
        return r;
    }
    if (!c.erroPeso.isEmpty()) {
        r.vERRO = c.erroPeso;
        return r;
    }
    if (!c.erroPecas.isEmpty()) r.vERRO = c.erroPecas;
    return r;
}

}  // namespace erp::station
