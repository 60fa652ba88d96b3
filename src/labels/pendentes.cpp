#include "labels/pendentes.h"

#include "labels/etiquetazpl.h"
#include "module/settings.h"
#include "platform/db/query.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>
#include <QVariantMap>

namespace erp::labels {

using erp::db::Query;

namespace {

// The first bytes of a kept record, then its version.
constexpr quint32 kMarca = 0x45545150;  // "ETQP"
constexpr quint16 kVersao = 1;

EtiquetaPendente LePendente(const Query& q) {
    EtiquetaPendente p;
    p.id = q.field(QStringLiteral("id_etiqueta_pendente")).asInteger();
    p.estacao = q.field(QStringLiteral("estacao")).asString();
    p.porta = q.field(QStringLiteral("porta_impressora")).asString();
    p.numeroCaixa = q.field(QStringLiteral("numero_caixa")).asString();
    p.idLoteEntrada = q.field(QStringLiteral("id_lote_entrada")).asFloat();
    p.idLayout = q.field(QStringLiteral("id_layout_exp")).asFloat();
    p.motivo = q.field(QStringLiteral("motivo")).asString();
    const QString s = q.field(QStringLiteral("situacao")).asString();
    p.situacao = s.isEmpty() ? QChar() : s.at(0);
    return p;
}

const QString kColunas = QStringLiteral(
    "id_etiqueta_pendente, estacao, porta_impressora, numero_caixa, id_lote_entrada, id_layout_exp, motivo, "
    "situacao");

QString situacoes(bool comDuvidosas) {
    return comDuvidosas ? QStringLiteral("('P', 'D')") : QStringLiteral("('P')");
}

}  // namespace

QByteArray SerializaEtiqueta(const TEtiqueta& e) {
    QVariantMap m;
    auto real = [](Extended v) { return QVariant(double(v)); };
    m[QStringLiteral("idLoteEntrada")] = e.idLoteEntrada;
    m[QStringLiteral("numeroCaixa")] = e.numeroCaixa;
    m[QStringLiteral("idIdioma")] = e.idIdioma;
    m[QStringLiteral("dataImpressa")] = e.dataImpressa;
    m[QStringLiteral("dataProducao")] = e.dataProducao;
    m[QStringLiteral("dataValidade")] = e.dataValidade;
    m[QStringLiteral("pesoLiquido")] = real(e.pesoLiquido);
    m[QStringLiteral("pesoBruto")] = real(e.pesoBruto);
    m[QStringLiteral("tara")] = real(e.tara);
    m[QStringLiteral("taraCaixa")] = real(e.taraCaixa);
    m[QStringLiteral("taraEmbalagem")] = real(e.taraEmbalagem);
    m[QStringLiteral("numeroLote")] = e.numeroLote;
    m[QStringLiteral("qtdPC")] = e.qtdPC;
    m[QStringLiteral("codigoProduto")] = e.codigoProduto;
    m[QStringLiteral("sequencialProduto")] = e.sequencialProduto;
    m[QStringLiteral("idLinhaProducao")] = real(e.idLinhaProducao);
    m[QStringLiteral("codigoEmpresa")] = e.codigoEmpresa;
    m[QStringLiteral("codigoCliente")] = e.codigoCliente;
    m[QStringLiteral("codigoFabricaCodBar")] = e.codigoFabricaCodBar;
    m[QStringLiteral("imprimeCodigoFabricaCodBar")] = e.imprimeCodigoFabricaCodBar;
    m[QStringLiteral("codigoProdutoSimilar")] = e.codigoProdutoSimilar;
    m[QStringLiteral("sequencialProdutoSimilar")] = e.sequencialProdutoSimilar;
    m[QStringLiteral("idCarcacaPesagem")] = e.idCarcacaPesagem;
    m[QStringLiteral("cracha")] = e.cracha;
    m[QStringLiteral("dataAbate")] = e.dataAbate;
    m[QStringLiteral("dataCongelamento")] = e.dataCongelamento;
    m[QStringLiteral("sexo")] = e.sexo;
    m[QStringLiteral("idPallet")] = e.idPallet;
    m[QStringLiteral("idGancheira")] = e.idGancheira;
    m[QStringLiteral("banda")] = e.banda;
    m[QStringLiteral("rastreabilidade")] = e.rastreabilidade;
    m[QStringLiteral("idTabelaPcp")] = e.idTabelaPcp;
    m[QStringLiteral("idItemTabelaPcp")] = e.idItemTabelaPcp;
    m[QStringLiteral("idOrdemVenda")] = e.idOrdemVenda;
    m[QStringLiteral("idLayoutImpressao")] = e.idLayoutImpressao;
    m[QStringLiteral("idLayoutImpressaoSecundaria")] = e.idLayoutImpressaoSecundaria;
    m[QStringLiteral("portaImpressora")] = e.portaImpressora;
    m[QStringLiteral("usaSpoolImpressora")] = e.usaSpoolImpressora;
    m[QStringLiteral("sqlFixaImpressao")] = e.sqlFixaImpressao;
    m[QStringLiteral("nomeTerminal")] = e.nomeTerminal;
    m[QStringLiteral("codigoSif")] = e.codigoSif;
    m[QStringLiteral("especieMovimento")] = e.especieMovimento;
    m[QStringLiteral("tipoMovimento")] = e.tipoMovimento;
    m[QStringLiteral("dataBaseName")] = e.dataBaseName;
    QByteArray dados;
    QDataStream s(&dados, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_0);
    s << kMarca << kVersao << m;
    return dados;
}

TEtiqueta DesserializaEtiqueta(const QByteArray& dados) {
    QDataStream s(dados);
    s.setVersion(QDataStream::Qt_6_0);
    quint32 marca = 0;
    quint16 versao = 0;
    QVariantMap m;
    s >> marca >> versao >> m;
    if (s.status() != QDataStream::Ok || marca != kMarca || versao != kVersao)
        throw ErroEtiqueta(QStringLiteral("Registro da etiqueta pendente ilegível"));
    auto v = [&m](const char* nome) { return m.value(QLatin1String(nome)); };
    TEtiqueta e;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = 1;
    e.guardaPendente = true;
    e.idLoteEntrada = v("idLoteEntrada");
    e.numeroCaixa = v("numeroCaixa").toString();
    e.idIdioma = v("idIdioma");
    e.dataImpressa = v("dataImpressa").toDateTime();
    e.dataProducao = v("dataProducao").toDateTime();
    e.dataValidade = v("dataValidade").toDateTime();
    e.pesoLiquido = v("pesoLiquido").toDouble();
    e.pesoBruto = v("pesoBruto").toDouble();
    e.tara = v("tara").toDouble();
    e.taraCaixa = v("taraCaixa").toDouble();
    e.taraEmbalagem = v("taraEmbalagem").toDouble();
    e.numeroLote = v("numeroLote").toDouble();
    e.qtdPC = v("qtdPC").toInt();
    e.codigoProduto = v("codigoProduto").toString();
    e.sequencialProduto = v("sequencialProduto").toDouble();
    e.idLinhaProducao = v("idLinhaProducao").toDouble();
    e.codigoEmpresa = v("codigoEmpresa");
    e.codigoCliente = v("codigoCliente");
    e.codigoFabricaCodBar = v("codigoFabricaCodBar").toString();
    e.imprimeCodigoFabricaCodBar = v("imprimeCodigoFabricaCodBar").toBool();
    e.codigoProdutoSimilar = v("codigoProdutoSimilar");
    e.sequencialProdutoSimilar = v("sequencialProdutoSimilar");
    e.idCarcacaPesagem = v("idCarcacaPesagem");
    e.cracha = v("cracha").toString();
    e.dataAbate = v("dataAbate");
    e.dataCongelamento = v("dataCongelamento");
    e.sexo = v("sexo");
    e.idPallet = v("idPallet");
    e.idGancheira = v("idGancheira");
    e.banda = v("banda").toInt();
    e.rastreabilidade = v("rastreabilidade").toString();
    e.idTabelaPcp = v("idTabelaPcp");
    e.idItemTabelaPcp = v("idItemTabelaPcp");
    e.idOrdemVenda = v("idOrdemVenda");
    e.idLayoutImpressao = v("idLayoutImpressao").toDouble();
    e.idLayoutImpressaoSecundaria = v("idLayoutImpressaoSecundaria").toDouble();
    e.portaImpressora = v("portaImpressora").toString();
    e.usaSpoolImpressora = v("usaSpoolImpressora").toBool();
    e.sqlFixaImpressao = v("sqlFixaImpressao").toString();
    e.nomeTerminal = v("nomeTerminal").toString();
    e.codigoSif = v("codigoSif").toString();
    e.especieMovimento = v("especieMovimento").toString();
    e.tipoMovimento = v("tipoMovimento").toDouble();
    e.dataBaseName = v("dataBaseName").toString();
    return e;
}

void GuardaPendente(const QString& alias, const TEtiqueta& e, const QString& motivo, bool duvidosa) {
    Query q(alias);
    // A label already owed keeps its place (its box order) and takes the new reason; one
    // found doubtful stays doubtful.
    q.setSql(QStringLiteral(
        "insert into varda_estacao.etiqueta_pendente"
        "       (estacao, porta_impressora, id_lote_entrada, numero_caixa, id_layout_exp, registro, motivo, situacao)"
        " values (:estacao, :porta, :id_lote_entrada, :numero_caixa, :id_layout, :registro, :motivo, :situacao)"
        " on conflict (id_lote_entrada, porta_impressora) where situacao <> 'I' do update"
        "   set motivo = excluded.motivo,"
        "       situacao = case when varda_estacao.etiqueta_pendente.situacao = 'D' then 'D'"
        "                       else excluded.situacao end"));
    q.bindText(QStringLiteral("estacao"), e.nomeTerminal);
    q.bindText(QStringLiteral("porta"), e.portaImpressora.trimmed());
    q.bindFloatOrNull(QStringLiteral("id_lote_entrada"), e.idLoteEntrada);
    q.bindText(QStringLiteral("numero_caixa"), e.numeroCaixa);
    q.bindFloat(QStringLiteral("id_layout"), e.idLayoutImpressao);
    q.bindBytes(QStringLiteral("registro"), SerializaEtiqueta(e));
    q.bindText(QStringLiteral("motivo"), motivo.left(2000));
    q.bindText(QStringLiteral("situacao"), duvidosa ? QStringLiteral("D") : QStringLiteral("P"));
    q.execSql();
}

std::vector<EtiquetaPendente> ListaPendentes(const QString& alias, const QString& estacao) {
    Query q(alias);
    q.setSql(QStringLiteral("select ") + kColunas +
             QStringLiteral(" from varda_estacao.etiqueta_pendente where estacao = :estacao and situacao <> 'I'"
                            " order by id_lote_entrada, id_etiqueta_pendente"));
    q.bindText(QStringLiteral("estacao"), estacao);
    q.open();
    std::vector<EtiquetaPendente> out;
    for (; !q.eof(); q.next()) out.push_back(LePendente(q));
    return out;
}

bool HaPendentes(const QString& alias, const QString& estacao, const QString& porta, bool comDuvidosas) {
    Query q(alias);
    q.setSql(QStringLiteral("select count(*) from varda_estacao.etiqueta_pendente"
                            " where estacao = :estacao and porta_impressora = :porta and situacao in ") +
             situacoes(comDuvidosas));
    q.bindText(QStringLiteral("estacao"), estacao);
    q.bindText(QStringLiteral("porta"), porta.trimmed());
    q.open();
    return !q.eof() && q.field(0).asInteger() > 0;
}

std::optional<std::pair<EtiquetaPendente, TEtiqueta>> ReservaPendente(const QString& alias, const QString& estacao,
                                                                      const QString& porta, bool comDuvidosas,
                                                                      const std::vector<qint64>& excluidos) {
    QStringList ids;
    for (qint64 id : excluidos) ids << QString::number(id);
    Query q(alias);
    // The row is locked by the sub-select and changed by the same statement: a job of
    // another station (or of this one) running the same statement skips it.
    q.setSql(QStringLiteral("update varda_estacao.etiqueta_pendente"
                            "   set situacao = 'E', data_envio = clock_timestamp(), tentativas = tentativas + 1"
                            " where id_etiqueta_pendente = ("
                            "       select id_etiqueta_pendente from varda_estacao.etiqueta_pendente"
                            "        where estacao = :estacao and porta_impressora = :porta and situacao in ") +
             situacoes(comDuvidosas) +
             QStringLiteral("          and id_etiqueta_pendente <> all(string_to_array(:excluidos, ',')::bigint[])"
                            "        order by id_lote_entrada, id_etiqueta_pendente"
                            "        limit 1 for update skip locked)"
                            " returning ") +
             kColunas + QStringLiteral(", registro"));
    q.bindText(QStringLiteral("estacao"), estacao);
    q.bindText(QStringLiteral("porta"), porta.trimmed());
    q.bindText(QStringLiteral("excluidos"), ids.join(u','));
    q.open();
    if (q.eof()) return std::nullopt;
    EtiquetaPendente p = LePendente(q);
    const QByteArray registro = q.field(QStringLiteral("registro")).asBytes();
    try {
        return std::pair{p, DesserializaEtiqueta(registro)};
    } catch (const ErroEtiqueta& e) {
        ConcluiPendente(alias, p.id, FimPendente::Duvidosa, e.mensagem());
        throw;
    }
}

void ConcluiPendente(const QString& alias, qint64 id, FimPendente fim, const QString& motivo) {
    Query q(alias);
    switch (fim) {
        case FimPendente::Impressa:
            q.setSql(
                QStringLiteral("update varda_estacao.etiqueta_pendente set situacao = 'I',"
                               " data_impressa = clock_timestamp() where id_etiqueta_pendente = :id"));
            break;
        case FimPendente::Pendente:
        case FimPendente::Duvidosa:
            q.setSql(
                QStringLiteral("update varda_estacao.etiqueta_pendente set situacao = :situacao,"
                               " motivo = :motivo where id_etiqueta_pendente = :id"));
            q.bindText(QStringLiteral("situacao"),
                       fim == FimPendente::Pendente ? QStringLiteral("P") : QStringLiteral("D"));
            q.bindText(QStringLiteral("motivo"), motivo.left(2000));
            break;
    }
    q.bindInteger(QStringLiteral("id"), id);
    q.execSql();
}

int MarcaCaixaImpressa(const QString& alias, double idLoteEntrada) {
    Query q(alias);
    q.setSql(
        QStringLiteral("update varda_estacao.etiqueta_pendente set situacao = 'I', data_impressa = clock_timestamp()"
                       " where id_lote_entrada = :id_lote_entrada and situacao in ('P', 'D')"));
    q.bindFloat(QStringLiteral("id_lote_entrada"), idLoteEntrada);
    q.execSql();
    return int(q.rowsAffected());
}

int RecuperaEnvios(const QString& alias, const QString& estacao) {
    Query q(alias);
    q.setSql(
        QStringLiteral("update varda_estacao.etiqueta_pendente set situacao = 'D',"
                       "       motivo = 'Envio interrompido: verifique se a etiqueta saiu antes de imprimi-la de novo'"
                       " where estacao = :estacao and situacao = 'E'"));
    q.bindText(QStringLiteral("estacao"), estacao);
    q.execSql();
    return int(q.rowsAffected());
}

bool ReimpressaoAutomatica() {
    return erp::modulo::setting(QStringLiteral("estacao/reimpressao_automatica"), true).toBool();
}

}  // namespace erp::labels
