#include "station/interface/eventos.h"
#include "platform/base/formatos.h"

#include "module/helpers.h"
#include "platform/db/query.h"
#include "station/interface/statements.h"

#include <utility>

using namespace erp::modulo;

namespace erp::station {

const QList<TCodigoErro>& CatalogoErros() {
    static const QList<TCodigoErro> c{
        {1, QStringLiteral("ERROR_0001: Não leitura de pré-etiqueta na balança")},
        {2, QStringLiteral("ERROR_0002: Não leitura de peso na balança")},
        {3, QStringLiteral("ERROR_0003: Peso fora do range ou diferente com o primário")},
        {4, QStringLiteral("ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)")},
        {5, QStringLiteral("ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)")},
        {6, QStringLiteral("ERROR_0006: Código sem ordem de produção")},
        {7, QStringLiteral("ERROR_0007: Peso médio não coincide com pesagem")},
        {8, QStringLiteral("ERROR_0008: Peso abaixo do permitido")},
        {9, QStringLiteral("ERROR_0009: Peso acima do permitido")},
        {10, QStringLiteral("ERROR_0010: Não leitura de quantidade de peças")},
        {11, QStringLiteral("ERROR_0011: Quantidade de peças abaixo do permitido")},
        {12, QStringLiteral("ERROR_0012: Quantidade de peças acima do permitido")},
        {13, QStringLiteral("ERROR_0013: Quantidade de OP acima do permitido")},
        {14, QStringLiteral("ERROR_0014: Linha de produção não está ativa ou não pertence a linha automática")},
        {15, QStringLiteral("ERROR_0015: Utilização de peso padrão fora do limite mínimo e máximo permitidos")},
        {16, QStringLiteral("ERROR_0016: Item já concluído!")},
        {17, QStringLiteral("ERROR_0017: Quantidade de peça informada ultrapassou a quantidade restante possível em "
                            "relação a matéria prima que entrou na produção!")},
        {18, QStringLiteral("ERROR_0018: Coleta de amostra não realizada!")},
        {19, QStringLiteral("ERROR_0019: Layout de etiqueta com diferença no tamanho de caracteres permitidos.")},
        {20, QStringLiteral("ERROR_0020: Caixa selecionada para amostra.")},
        {21, QStringLiteral("ERROR_0021: Esta O.P já atingiu a quantidade de peso programada para este produto!")},
        {22, QStringLiteral("ERROR_0022: Falta pesar o restante da O.P")},
        {23, QStringLiteral("ERROR_0023: Não leitura de pré-etiqueta na Aplipack")},
        {9992, QStringLiteral("ERROR_9992: Erro na impressão da etiqueta testeira")},
        {9993, QStringLiteral("ERROR_9993: Erro ao montar estrutura de leitura: Quantidade de tag's divergente")},
        {9994, QStringLiteral("ERROR_9994: Erro ao buscar nomes da tag's na tabela de parâmetros")},
        {9995, QStringLiteral("ERROR_9995: Tag referente ao servidor divergente ou não parametrizada")},
        {9996, QStringLiteral("ERROR_9996: Tag referente ao identificador de leitura divergente ou não parametrizada")},
        {9997, QStringLiteral("ERROR_9997: Tag referente aos dados da balança divergente ou não parametrizada")},
        {9998, QStringLiteral("ERROR_9998: Tag referente a confirmação de leitura divergente ou não parametrizada")},
        {9999, QStringLiteral("ERROR_9999: Erro geral")},
    };
    return c;
}

QString MensagemErro(int codigo) {
    for (const TCodigoErro& e : CatalogoErros())
        if (e.codigo == codigo) return e.mensagem;
    return {};
}

TClasseEvento ClassificaMensagem(const QVariant& mensagem) {
    const QString texto = mensagem.isNull() ? QString() : mensagem.toString().trimmed();
    if (!texto.contains(QStringLiteral("ERROR"))) return TClasseEvento::Normal;
    bool ok = false;
    int codigo = texto.mid(6, 4).toInt(&ok);
    if (!ok) codigo = 0;
    if (codigo == 5) return TClasseEvento::CaixaJaUtilizada;
    if (codigo >= 1 && codigo <= 9999) return TClasseEvento::ErroGeral;
    return TClasseEvento::Normal;
}

QString FormataPeso(const QVariant& valor, const QLocale& locale) {
    if (!valor.isValid() || valor.isNull()) return {};
    bool ok = false;
    const double v = valor.toDouble(&ok);
    if (!ok) return valor.toString();
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(v, 'f', 3);
}

QString FormataNumeroGrade(const QVariant& valor, const QLocale& locale) {
    if (!valor.isValid() || valor.isNull()) return {};
    bool ok = false;
    const double v = valor.toDouble(&ok);
    if (!ok) return valor.toString();
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() | QLocale::OmitGroupSeparator);
    return l.toString(v, 'g', 15);
}

QString FormataDataHora(const QVariant& valor) {
    if (!valor.isValid() || valor.isNull()) return {};
    const QDateTime dt = valor.toDateTime();
    return dt.isValid() ? dt.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")) : valor.toString();
}

QVariant NumeroOuNulo(const QString& texto) {
    const QString t = texto.trimmed();
    if (t.isEmpty()) return {};
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok) throw erp::modulo::HelperError(QStringLiteral("'%1' não é um valor numérico válido").arg(t));
    return v;
}

namespace {

QVariant DataProducaoTexto(const QVariant& data) {
    if (!data.isValid() || data.isNull()) return {};
    if (data.typeId() == QMetaType::QDateTime) return data.toDateTime().date().toString(erp::kFormatoData);
    if (data.typeId() == QMetaType::QDate) return data.toDate().toString(erp::kFormatoData);
    return data.toString();
}

TEventoProducao EventoErro(bool linhaNulaQuandoZero, bool preEtiquetaSempre, double vLinhaProducao,
                           const QString& FNumeroCaixa, const QString& FRetorno, const QString& numero_op,
                           const QString& vERRO, double vIdLoteEntrada, const QVariant& data_producao) {
    TEventoProducao e;
    e.id_linha_producao = (linhaNulaQuandoZero && vLinhaProducao == 0) ? QVariant() : QVariant(vLinhaProducao);
    e.string_plc = FRetorno;
    e.id_tabela_pcp = NumeroOuNulo(numero_op);
    e.mensagem_erro = vERRO;
    const bool semPreEtiqueta =
        FNumeroCaixa.isEmpty() || (!preEtiquetaSempre && vERRO.startsWith(QStringLiteral("ERROR_0004")));
    e.id_pre_etiqueta = semPreEtiqueta ? QVariant() : NumeroOuNulo(FNumeroCaixa);
    e.id_lote_entrada = vIdLoteEntrada > 0 ? QVariant(vIdLoteEntrada) : QVariant();
    e.data_producao = DataProducaoTexto(data_producao);
    return e;
}

void BindNumero(erp::db::Query& q, const QString& nome, const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        q.bindNull(nome, erp::db::ParamType::Float);
        return;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok)
        q.bindFloat(nome, d);
    else
        q.bindText(nome, v.toString());
}

void BindData(erp::db::Query& q, const QString& nome, const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        q.bindNull(nome, erp::db::ParamType::DateTime);
        return;
    }
    switch (v.typeId()) {
        case QMetaType::QDateTime:
            q.bindDateTime(nome, v.toDateTime());
            return;
        case QMetaType::QDate:
            q.bindDateTime(nome, v.toDate().startOfDay());
            return;
        default:
            break;
    }
    // The module's date format is day first, whatever the session's date style says.
    const QString t = v.toString().trimmed();
    if (t.isEmpty()) {
        q.bindNull(nome, erp::db::ParamType::DateTime);
        return;
    }
    for (const QString& formato :
         {QStringLiteral("dd/MM/yyyy HH:mm:ss"), QStringLiteral("dd/MM/yyyy HH:mm"), QStringLiteral("dd/MM/yyyy")}) {
        const QDateTime dt = QDateTime::fromString(t, formato);
        if (dt.isValid()) {
            q.bindDateTime(nome, dt);
            return;
        }
    }
    q.bindText(nome, t);
}

}  // namespace

TEventoProducao EventoCaixaRegistrada(double idPreEtiqueta, double idLoteEntrada, const QDateTime& dataProducao,
                                      double idLinhaProducao, const QString& stringPlc, const QString& numeroOp) {
    TEventoProducao e;
    e.id_pre_etiqueta = idPreEtiqueta;
    e.id_lote_entrada = idLoteEntrada;
    e.data_producao = dataProducao.isValid() ? QVariant(dataProducao) : QVariant();
    e.id_linha_producao = idLinhaProducao;
    e.string_plc = stringPlc;
    e.mensagem_erro = kMensagemLoteGerado;
    e.id_tabela_pcp = NumeroOuNulo(numeroOp);
    return e;
}

TEventoProducao EventoCaixaRecusada(double vLinhaProducao, const QString& FNumeroCaixa, const QString& FRetorno,
                                    const QString& numero_op, const QString& vERRO, double vIdLoteEntrada,
                                    const QVariant& data_producao) {
    return EventoErro(true, false, vLinhaProducao, FNumeroCaixa, FRetorno, numero_op, vERRO, vIdLoteEntrada,
                      data_producao);
}

TEventoProducao EventoFalhaThread(double vLinhaProducao, const QString& FNumeroCaixa, const QString& FRetorno,
                                  const QString& numero_op, const QString& vERRO, double vIdLoteEntrada,
                                  const QVariant& data_producao) {
    return EventoErro(false, true, vLinhaProducao, FNumeroCaixa, FRetorno, numero_op, vERRO, vIdLoteEntrada,
                      data_producao);
}

double GravaProducaoAutomatica(const TEventoProducao& evento, erp::db::Query* Q_InsereProducao_Automatica) {
    double id = 0;
    {
        erp::db::Query seq(erp::db::aliasPadrao());
        seq.setSql(QStringLiteral("SELECT nextval('varda_pcp.sq_producao_automatica') AS id"));
        seq.abreUmaLinha();
        id = seq.field(QStringLiteral("id")).asFloat();
    }

    erp::db::Query propria(erp::db::aliasPadrao());
    erp::db::Query& q = Q_InsereProducao_Automatica ? *Q_InsereProducao_Automatica : propria;
    if (q.sql().trimmed().isEmpty()) q.setSql(sql::Q_InsereProducao_Automatica);
    q.bindFloat(QStringLiteral("id_producao_automatica"), id);
    BindNumero(q, QStringLiteral("id_linha_producao"), evento.id_linha_producao);
    BindNumero(q, QStringLiteral("id_pre_etiqueta"), evento.id_pre_etiqueta);
    BindNumero(q, QStringLiteral("id_lote_entrada"), evento.id_lote_entrada);
    BindData(q, QStringLiteral("data_producao"), evento.data_producao);
    // An empty text is stored as null, as the ERP has always stored it.
    for (const auto& [nome, texto] : {std::pair{QStringLiteral("string_plc"), evento.string_plc},
                                      std::pair{QStringLiteral("mensagem_erro"), evento.mensagem_erro}}) {
        if (texto.isEmpty())
            q.bindNull(nome, erp::db::ParamType::Text);
        else
            q.bindText(nome, texto);
    }
    BindNumero(q, QStringLiteral("id_tabela_pcp"), evento.id_tabela_pcp);
    q.execSql();
    return id;
}

}  // namespace erp::station
