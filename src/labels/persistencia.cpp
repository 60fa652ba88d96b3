#include "labels/formatonumero.h"
#include "labels/log.h"
#include "platform/base/erro.h"
#include "labels/caixaetiqueta.h"
#include "labels/etiquetazpl.h"
#include "labels/numerocaixa.h"

#include "module/helpers.h"
#include "platform/db/query.h"

#include <QLocale>

using namespace erp::modulo;

namespace erp::labels {

using erp::db::DbError;
using erp::db::ParamType;
using erp::db::Query;

namespace {

bool nuloOuZero(const QVariant& v) {
    return v.isNull() || !v.isValid() || v.toDouble() == 0;
}

void flt(Query& q, const QString& nome, const QVariant& v) {
    q.bindFloatOrNull(nome, v);
}

// Binds the day without its time. A value that gives no valid date-time is tried as a plain date,
// and a null keeps the Date type.
void dataDia(Query& q, const QString& nome, const QVariant& v) {
    if (v.isNull() || !v.isValid()) return q.bindNull(nome, ParamType::Date);
    const QDateTime d = v.toDateTime();
    if (d.isValid()) return q.bindDate(nome, d.date());
    q.bindDate(nome, v.toDate());
}

const QString kInsereLoteEntrada = QStringLiteral(
    "insert into varda_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, "
    "peso,"
    " tipo_movimento, especie_movimento, id_parametro_lote, data_validade, quantidade, tipo_embalagem, "
    "tara_total,"
    " reimpressao, producao, reprocessamento, tara_embalagem, tara_caixa, id_tabela_pcp, id_idioma,"
    " id_item_tabela_pcp, data_impressa, data_abate, id_lote_anterior, data_congelamento, sexo, codigo_sif,"
    " id_local_producao, id_linha_producao, id_ordem_venda, id_pallet, nome_terminal, peso_padrao_real,"
    " ID_PROCESSO, AGRUPARPROCESSO, UTILIZA_PROCESSO_PRODUCAO, QTDE_VARA, ID_RECIPIENTE_INDUSTRIAL,"
    " TARA_TOTAL_VARA, PESO_RECIPIENTE, ID_RECEPCAO_ORIGEM, ID_RASTREIO_ORIGEM)"
    " values (:id_lote_entrada, :numero_caixa, date_trunc('day', :data_producao), :sequencial_produto, :peso,"
    " :tipo_movimento, :especie_movimento, :id_parametro_lote, date_trunc('day', :data_validade), :quantidade,"
    " :tipo_embalagem, :tara_total, :reimpressao, :producao, :reprocessamento, :tara_embalagem, :tara_caixa,"
    " :id_tabela_pcp, :id_idioma, :id_item_tabela_pcp, date_trunc('day', :data_impressa), :data_abate,"
    " :id_lote_anterior, :data_congelamento, :sexo, :codigo_sif, :id_local_producao, :id_linha_producao,"
    " :id_ordem_venda, :id_pallet, :nome_terminal, :peso_padrao_real, :ID_PROCESSO, :AGRUPARPROCESSO,"
    " :UTILIZA_PROCESSO_PRODUCAO, :QTDE_VARA, :ID_RECIPIENTE_INDUSTRIAL, :TARA_TOTAL_VARA, :PESO_RECIPIENTE,"
    " :ID_RECEPCAO_ORIGEM, :ID_RASTREIO_ORIGEM)");

}  // namespace

QString TCaixaEtiqueta::GeraNumeroCaixa() {
    const TNumeroCaixa n = erp::labels::GeraNumeroCaixa(double(etiqueta.idLinhaProducao), job_.dataBaseNameThread);
    if (!n.codigoFabrica.isEmpty()) etiqueta.codigoFabricaCodBar = n.codigoFabrica;
    return n.numero;
}

// Writes the box and its side records: a new box id, its row, the box it replaces, its
// internal labels and its success event. A failure shows its message, cancels the box and
// ends the job.
void TCaixaEtiqueta::GravaLoteEntrada() {
    try {
        etiqueta.idLoteEntradaGerado = ProximoSequencial(QStringLiteral("varda_pcp.sq_lote_entrada"));
        InsereLoteEntrada();
        if (etiqueta.reprocessamento == 1) SubstituiCaixaAnterior();
        if (temEtiquetaInterna) LigaEtiquetasInternas();
        if (etiqueta.geraProducaoAutomatica) InsereProducaoAutomatica();
    } catch (const std::exception& ex) {
        job_.mensagem(QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r") + erp::TextoExcecao(ex), 12, true);
        CancelaCaixa(QStringLiteral("05-") + job_.mensagemSincronizada);
        throw TContextoJob::FimDoJob{};
    }
}

void TCaixaEtiqueta::InsereLoteEntrada() {
    const TEtiqueta& e = etiqueta;
    Query q(job_.dataBaseNameThread);
    q.setSql(kInsereLoteEntrada);
    q.bindFloat(QStringLiteral("id_lote_entrada"), e.idLoteEntradaGerado.toDouble());
    q.bindText(QStringLiteral("numero_caixa"), e.numeroCaixa);
    q.bindDateTime(QStringLiteral("data_producao"), e.dataProducao);
    q.bindFloat(QStringLiteral("sequencial_produto"), e.sequencialProduto);
    q.bindFloat(QStringLiteral("peso"), double(e.pesoLiquido));
    q.bindFloat(QStringLiteral("tipo_movimento"), e.tipoMovimento);
    q.bindText(QStringLiteral("especie_movimento"), e.especieMovimento);
    q.bindFloat(QStringLiteral("id_parametro_lote"), e.idParametroLote);
    q.bindDateTime(QStringLiteral("data_validade"), e.dataValidade);
    q.bindInteger(QStringLiteral("quantidade"), e.qtdPC);
    if (e.tipoEmbalagem.isNull() || !e.tipoEmbalagem.isValid())
        throw DbError(QStringLiteral("Could not convert variant of type (Null) into type (Double)"));
    q.bindFloat(QStringLiteral("tipo_embalagem"), e.tipoEmbalagem.toDouble());
    q.bindFloat(QStringLiteral("tara_total"), double(e.tara));
    q.bindInteger(QStringLiteral("reimpressao"), e.reimpressao);
    q.bindInteger(QStringLiteral("producao"), e.producao);
    q.bindInteger(QStringLiteral("reprocessamento"), e.reprocessamento);
    q.bindFloat(QStringLiteral("tara_embalagem"), double(e.taraEmbalagem));
    q.bindFloat(QStringLiteral("tara_caixa"), double(e.taraCaixa));
    flt(q, QStringLiteral("id_tabela_pcp"), e.idTabelaPcp);
    q.bindValue(QStringLiteral("id_idioma"), e.idIdioma);
    flt(q, QStringLiteral("id_item_tabela_pcp"), e.idItemTabelaPcp);
    q.bindDateTime(QStringLiteral("data_impressa"), e.dataImpressa);
    dataDia(q, QStringLiteral("data_abate"), e.dataAbate);
    flt(q, QStringLiteral("id_lote_anterior"), e.idLoteAnteriorRep);
    dataDia(q, QStringLiteral("data_congelamento"), e.dataCongelamento);
    if (e.sexo.isNull())
        q.bindNull(QStringLiteral("sexo"), ParamType::Text);
    else
        q.bindText(QStringLiteral("sexo"), e.sexo.toString());
    q.bindText(QStringLiteral("codigo_sif"), e.codigoSif);
    flt(q, QStringLiteral("id_local_producao"), e.idLocalProducao);
    q.bindFloat(QStringLiteral("id_linha_producao"), double(e.idLinhaProducao));
    flt(q, QStringLiteral("id_ordem_venda"), e.idOrdemVenda);
    flt(q, QStringLiteral("id_pallet"), e.idPallet);
    q.bindText(QStringLiteral("nome_terminal"), e.nomeTerminal);
    flt(q, QStringLiteral("peso_padrao_real"), e.pesoPadraoReal == 0 ? QVariant() : QVariant(e.pesoPadraoReal));
    flt(q, QStringLiteral("ID_PROCESSO"), e.idProcesso == 0 ? QVariant() : QVariant(e.idProcesso));
    q.bindText(QStringLiteral("AGRUPARPROCESSO"), e.agruparProcesso);
    q.bindFloat(QStringLiteral("UTILIZA_PROCESSO_PRODUCAO"), e.utilizaProcessoProducao ? 1 : 0);
    const bool recipiente = e.idRecipienteIndustrial != 0;
    flt(q, QStringLiteral("QTDE_VARA"), recipiente ? QVariant(e.qtdeVara) : QVariant());
    flt(q, QStringLiteral("ID_RECIPIENTE_INDUSTRIAL"), recipiente ? QVariant(e.idRecipienteIndustrial) : QVariant());
    flt(q, QStringLiteral("TARA_TOTAL_VARA"), recipiente ? QVariant(e.taraTotalVara) : QVariant());
    flt(q, QStringLiteral("PESO_RECIPIENTE"), recipiente ? QVariant(e.pesoRecipiente) : QVariant());
    flt(q, QStringLiteral("ID_RECEPCAO_ORIGEM"), nuloOuZero(e.idRecepcaoOrigem) ? QVariant() : e.idRecepcaoOrigem);
    flt(q, QStringLiteral("ID_RASTREIO_ORIGEM"), nuloOuZero(e.idRastreioOrigem) ? QVariant() : e.idRastreioOrigem);
    q.execSql();
}

// The earlier box is marked replaced and its exit posted in one statement.
void TCaixaEtiqueta::SubstituiCaixaAnterior() {
    const TEtiqueta& e = etiqueta;
    Query r(job_.dataBaseNameThread);
    r.setSql(QStringLiteral(
        "with anterior as ("
        "  select l.id_lote_entrada, l.sequencial_produto, l.numero_caixa, l.data_producao, l.peso,"
        "         l.tipo_movimento, l.especie_movimento,"
        "         coalesce(l.codigo_almoxarifado, m.codigo_almoxarifado) as codigo_almoxarifado"
        "    from varda_pcp.lote_entrada l"
        "    left join varda_ven.produto p on p.sequencial_produto = l.sequencial_produto"
        "    left join varda_mat.material m on m.codigo_material = p.codigo_material"
        "   where l.id_lote_entrada = :id_lote_entrada"
        "     for update of l),"
        " marca as ("
        "  update varda_pcp.lote_entrada set reprocessamento = 1, cancelado = 1"
        "   where id_lote_entrada in (select id_lote_entrada from anterior) returning 1)"
        " select pkg_conta_corrente_lote.incluir(a.id_lote_entrada::float8, null, null, null, null, null,"
        "        a.sequencial_produto::float8, a.codigo_almoxarifado::float8, a.numero_caixa, a.data_producao,"
        "        a.peso::float8, a.id_lote_entrada::float8, a.tipo_movimento::float8, a.especie_movimento,"
        "        null, 'S', 0)"
        "   from anterior a"));
    flt(r, QStringLiteral("id_lote_entrada"), e.idLoteAnteriorRep);
    r.execSql();
}

void TCaixaEtiqueta::LigaEtiquetasInternas() {
    const TEtiqueta& e = etiqueta;
    Query u(job_.dataBaseNameThread);
    u.setSql(
        QStringLiteral("update VARDA_PCP.ETIQUETA_INTERNA set ID_LOTE_ENTRADA = :ID_LOTE_ENTRADA "
                       "where ID_ETIQUETA_INTERNA = :ID_ETIQUETA_INTERNA"));
    for (double id : idsEtiquetaInterna) {
        u.bindFloat(QStringLiteral("ID_LOTE_ENTRADA"), e.idLoteEntradaGerado.toDouble());
        u.bindFloat(QStringLiteral("ID_ETIQUETA_INTERNA"), id);
        u.execSql();
    }
    // The caller's statement is refreshed where the caller lives.
    if (Query* internas = e.Q_EtiquetaInterna)
        job_.naThreadPrincipal([internas] {
            try {
                internas->close();
                internas->open();
            } catch (const std::exception& ex) {
                qCWarning(lcLabels, "Etiquetas internas não reabertas: %s", ex.what());
            }
        });
}

void TCaixaEtiqueta::InsereProducaoAutomatica() {
    const TEtiqueta& e = etiqueta;
    const double id = ProximoSequencial(QStringLiteral("varda_pcp.sq_producao_automatica"));
    QString peso = QString::number(double(e.pesoLiquido) * 1000.0, 'g', 15);
    peso.replace(u'.', QLocale::system().decimalPoint());
    const QString stringPlc = e.PreEtiquetasLeitura + u'%' +
                              FormataNumeroMascara(QStringLiteral("00"), e.PreEtiquetaQtdePecas) + u'%' + peso + u'g';
    Query p(job_.dataBaseNameThread);
    p.setSql(QStringLiteral(
        "insert into varda_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,"
        " id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, "
        "id_tabela_pcp,"
        " origem_automatica) values (:id_producao_automatica, :id_linha_producao, :id_pre_etiqueta,"
        " :id_lote_entrada, :data_producao, localtimestamp(0), session_user, :string_plc, :mensagem_erro,"
        " :id_tabela_pcp, 0)"));
    p.bindFloat(QStringLiteral("id_producao_automatica"), id);
    p.bindFloat(QStringLiteral("id_linha_producao"), double(e.idLinhaProducao));
    p.bindFloat(QStringLiteral("id_pre_etiqueta"), e.PreEtiquetaID);
    p.bindFloat(QStringLiteral("id_lote_entrada"), e.idLoteEntradaGerado.toDouble());
    p.bindDateTime(QStringLiteral("data_producao"), e.dataProducao);
    p.bindText(QStringLiteral("string_plc"), stringPlc);
    p.bindText(QStringLiteral("mensagem_erro"), QStringLiteral("Gerado Lote Entrada (Saída de Produção)"));
    flt(p, QStringLiteral("id_tabela_pcp"), e.idTabelaPcp);
    p.execSql();
}

void TCaixaEtiqueta::CancelaCaixa(const QString& motivo) {
    const TEtiqueta& e = etiqueta;
    if (e.atualizaPrateleira) {
        Query q(job_.dataBaseNameThread);
        q.setSql(QStringLiteral(
            "update varda_pcp.item_prateleira set id_lote_entrada = null where id_lote_entrada = :id_lote_entrada"));
        flt(q, QStringLiteral("id_lote_entrada"), e.idLoteEntradaGerado);
        q.execSql();
    }
    if (e.geraLoteEntrada) {
        // The package variables live only for this statement's transaction, so they are
        // back to their defaults afterwards, whether the delete worked or not. They are
        // set before the row is deleted, so the database's own logic records the reason.
        Query q(job_.dataBaseNameThread);
        q.setSql(QStringLiteral(
            "delete from varda_pcp.lote_entrada l"
            " using (select set_config('pkg_lote_entrada.v_cancelando_impressao', '1', true) as cancelando,"
            "               set_config('pkg_lote_entrada.v_motivo_nao_impressao', :motivo, true) as motivo) v"
            " where l.id_lote_entrada = :id_lote_entrada"));
        q.bindText(QStringLiteral("motivo"), motivo);
        flt(q, QStringLiteral("id_lote_entrada"), e.idLoteEntradaGerado);
        q.execSql();
    }
    if (e.reprocessamento == 1) {
        Query q(job_.dataBaseNameThread);
        q.setSql(
            QStringLiteral("with devolve as (update varda_pcp.lote_entrada set reprocessamento = 0, cancelado = 0"
                           "                  where id_lote_entrada = :id_lote_entrada returning 1)"
                           " delete from varda_pcp.conta_corrente_lote"
                           "  where id_conta_corrente_lote = (select max(c.id_conta_corrente_lote) from "
                           "varda_pcp.conta_corrente_lote c"
                           "          where c.id_lote_entrada = :id_lote_entrada"
                           "            and c.data_criacao between date_trunc('day', localtimestamp(0))"
                           "                                   and date_trunc('day', localtimestamp(0)) + 0.99999 * "
                           "interval '1 day')"));
        flt(q, QStringLiteral("id_lote_entrada"), e.idLoteAnteriorRep);
        q.execSql();
    }
}

bool TCaixaEtiqueta::AlocaPrateleira() {
    try {
        Query q(job_.dataBaseNameThread);
        q.setSql(QStringLiteral(
            "with familia as ("
            "  select p.id_prateleira, p.numero_prateleira, p.corredor from varda_pcp.prateleira p"
            "   where (cast(:tipo_prateleira as text) = 'P' and p.sequencial_produto = :sequencial_produto)"
            "      or (cast(:tipo_prateleira as text) = 'A' and p.sequencial_produto is null)),"
            " itens as ("
            "  select i.id_item_prateleira, i.ordem, i.id_lote_entrada, f.numero_prateleira, f.corredor"
            "    from varda_pcp.item_prateleira i join familia f on f.id_prateleira = i.id_prateleira),"
            " ultimos as ("
            "  select distinct on (numero_prateleira) numero_prateleira, id_lote_entrada from itens"
            "   order by numero_prateleira, id_item_prateleira desc),"
            " cheia as (select exists (select 1 from ultimos where id_lote_entrada is not null) as sim),"
            " menor_livre as ("
            "  select numero_prateleira, min(ordem) as ordem from itens where id_lote_entrada is null"
            "   group by numero_prateleira),"
            " proxima as (select coalesce(max(ordem), 0) + 1 as ordem from itens where id_lote_entrada is not null),"
            " vaga as ("
            "  select i.id_item_prateleira from itens i, cheia c"
            "   where i.id_lote_entrada is null"
            "     and ((c.sim and exists (select 1 from menor_livre m"
            "                              where m.numero_prateleira = i.numero_prateleira and m.ordem = i.ordem))"
            "       or (not c.sim and i.ordem = (select ordem from proxima)))"
            "   order by i.corredor, i.numero_prateleira, i.id_item_prateleira"
            "   limit 1)"
            " select id_item_prateleira from vaga"));
        q.bindText(QStringLiteral("tipo_prateleira"), etiqueta.tipoPrateleira);
        q.bindFloat(QStringLiteral("sequencial_produto"), etiqueta.sequencialProduto);
        // The slot is taken only if it is still free when its row is reached: another job
        // may have taken it since it was chosen. Then the choice is made again.
        Query ocupa(job_.dataBaseNameThread);
        ocupa.setSql(
            QStringLiteral("update varda_pcp.item_prateleira s"
                           "   set id_lote_entrada = (select l.id_lote_entrada from varda_pcp.lote_entrada l"
                           "                           where l.numero_caixa = :numero_caixa)"
                           " where s.id_item_prateleira = :id_item_prateleira and s.id_lote_entrada is null"));
        ocupa.bindText(QStringLiteral("numero_caixa"), etiqueta.numeroCaixa);
        for (int tentativa = 0; tentativa < 50; ++tentativa) {
            if (!q.abreLinhaOpcional()) return true;  // no free slot
            ocupa.bindFloat(QStringLiteral("id_item_prateleira"), q.field(0).asFloat());
            q.close();
            ocupa.execSql();
            if (ocupa.rowsAffected() > 0) return true;
        }
        throw ErroEtiqueta(QStringLiteral("Nenhuma vaga de prateleira livre pôde ser ocupada."));
    } catch (const std::exception& ex) {
        CancelaCaixa(QStringLiteral("01-") + erp::TextoExcecao(ex));
        return false;
    }
}

// The slaughter-lot shares of the box, written once: the list is gone afterwards.
void TCaixaEtiqueta::GravaLoteAbate() {
    std::shared_ptr<TListaLoteAbate> lista = std::move(etiqueta.listaLoteAbate);
    etiqueta.listaLoteAbate.reset();
    if (!lista) return;
    try {
        for (std::unique_ptr<TLoteAbate>& lote : lista->objetos) {
            const double id = ProximoSequencial(QStringLiteral("VARDA_PCP.SQ_LOTE_ENTRADA_LOTE_ABATE"));
            // Add to the box's share of the lot, or create it, in one statement.
            Query q(job_.dataBaseNameThread);
            q.setSql(QStringLiteral(
                "with somado as (update varda_pcp.lote_entrada_lote_abate"
                "                   set quantidade_peca = coalesce(quantidade_peca, 0) + :QUANTIDADE_PECA"
                "                 where id_lote_entrada = :ID_LOTE_ENTRADA and id_lote_abate = :ID_LOTE_ABATE"
                "                returning 1)"
                " insert into varda_pcp.lote_entrada_lote_abate"
                "        (quantidade_peca, id_lote_entrada_lote_abate, id_lote_entrada, id_lote_abate)"
                " select :QUANTIDADE_PECA, :ID_LOTE_ENTRADA_LOTE_ABATE, :ID_LOTE_ENTRADA, :ID_LOTE_ABATE"
                "  where not exists (select 1 from somado)"));
            flt(q, QStringLiteral("QUANTIDADE_PECA"), lote->quantidadePeca);
            q.bindFloat(QStringLiteral("ID_LOTE_ENTRADA_LOTE_ABATE"), id);
            flt(q, QStringLiteral("ID_LOTE_ENTRADA"), etiqueta.idLoteEntradaGerado);
            flt(q, QStringLiteral("ID_LOTE_ABATE"), lote->idLoteAbate);
            q.execSql();
            lote.reset();
        }
    } catch (const std::exception& e) {
        const QString texto = erp::TextoExcecao(e);
        lista.reset();
        job_.mensagem(QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r") + texto, 12, true);
        CancelaCaixa(QStringLiteral("06-") + job_.mensagemSincronizada);
        throw TContextoJob::FimDoJob{};
    }
}

void TCaixaEtiqueta::MarcaSegundaVia(int valor) {
    Query q(job_.dataBaseNameThread);
    q.setSql(QStringLiteral(
        "update varda_pcp.lote_entrada set segunda_via = :segunda_via where numero_caixa = :numero_caixa"));
    q.bindInteger(QStringLiteral("segunda_via"), valor);
    q.bindText(QStringLiteral("numero_caixa"), etiqueta.numeroCaixa);
    q.execSql();
}

void TCaixaEtiqueta::InsereSegundaVia() {
    Query q(job_.dataBaseNameThread);
    q.setSql(
        QStringLiteral("insert into VARDA_PCP.SEGUNDA_VIA (ID_LOTE_ENTRADA, ID_MOTIVO_SEGUNDA_VIA, ESTACAO) "
                       "values (:ID_LOTE_ENTRADA, :ID_MOTIVO_SEGUNDA_VIA, :ESTACAO)"));
    flt(q, QStringLiteral("ID_LOTE_ENTRADA"), etiqueta.idLoteEntrada);
    flt(q, QStringLiteral("ID_MOTIVO_SEGUNDA_VIA"), etiqueta.idMotivoSegundaVia);
    q.bindText(QStringLiteral("ESTACAO"), etiqueta.nomeTerminal);
    q.execSql();
}

}  // namespace erp::labels
