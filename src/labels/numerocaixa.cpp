#include "labels/numerocaixa.h"
#include "labels/log.h"

#include "labels/formatonumero.h"
#include "module/helpers.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"

#include <QLoggingCategory>

using namespace erp::modulo;

namespace erp::labels {

using erp::db::ParamType;
using erp::db::Query;

namespace {

const QString kFabricaDaLinha =
    QStringLiteral("select codigo_fabrica from varda_pcp.linha_producao where id_linha_producao = :id_linha_producao");

const QString kParametrosNumero = QStringLiteral(
    "select p.*, e.sif from varda_pcp.parametro_numero_etiqueta p "
    "join varda_fis.empresa e on e.codigo_empresa = p.codigo_empresa "
    "where p.codigo_empresa = :codigo_empresa");

}  // namespace

TNumeroCaixa GeraNumeroCaixa(double idLinhaProducao, const QString& aliasBanco) {
    TNumeroCaixa r;
    try {
        Query q(aliasBanco);
        q.setSql(kFabricaDaLinha);
        q.bindFloat(QStringLiteral("id_linha_producao"), idLinhaProducao);
        q.open();
        if (!q.eof()) r.codigoFabrica = q.field(0).asString();
    } catch (const std::exception& e) {
        // The factory code only matters when the parameters ask for it; that case fails below.
        qCWarning(lcLabels) << "factory code of line" << idLinhaProducao << "not read:" << erp::TextoExcecao(e);
    }
    try {
        const QVariant empresa =
            BuscaValor(QStringLiteral("VARDA_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                       QStringLiteral("ID_LINHA_PRODUCAO"), QVariant(idLinhaProducao));
        Query p(aliasBanco);
        p.setSql(kParametrosNumero);
        if (empresa.isNull())
            p.bindNull(QStringLiteral("codigo_empresa"), ParamType::Float);
        else
            p.bindFloat(QStringLiteral("codigo_empresa"), empresa.toDouble());
        p.open();
        QString formato;
        bool imprimeEmpresa = false;
        if (!p.eof()) {
            formato = p.field(QStringLiteral("formato_numero_caixa")).asString();
            imprimeEmpresa = p.field(QStringLiteral("imprime_empresa")).asInteger() == 1;
        }
        const double seq = ProximoSequencial(QStringLiteral("VARDA_PCP.SQ_NUMERO_CAIXA"));
        QString numero = FormataNumeroMascara(formato.isEmpty() ? QStringLiteral("00000000") : formato, seq);
        if (imprimeEmpresa) {
            bool ok = false;
            const double fabrica = r.codigoFabrica.trimmed().toDouble(&ok);
            if (!ok) {
                r.falha = QStringLiteral("factory code \"%1\" is not a number").arg(r.codigoFabrica);
                qCWarning(lcLabels) << "box number of line" << idLinhaProducao << "not made:" << r.falha;
                return r;
            }
            numero += FormataNumeroMascara(QStringLiteral("000"), fabrica);
        }
        r.numero = numero;
    } catch (const std::exception& e) {
        r.falha = erp::TextoExcecao(e);
        qCWarning(lcLabels) << "box number of line" << idLinhaProducao << "not made:" << r.falha;
    }
    return r;
}

}  // namespace erp::labels
