#include "station/engine/perifericos.h"
#include "station/engine/log.h"

#include "devices/portaserial.h"
#include "module/dialogs.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"
#include "station/devices/dispositivosestacao.h"
#include "station/interface/eventos.h"
#include "station/interface/statements.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QThread>

#include <cmath>

namespace erp::station {

using erp::devices::CarregarParametrizacaoPeriferico;

namespace {

const QString kAlias = erp::db::aliasPadrao();
const QString kSemBalancas = QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique.");
const QString kErroPesagem = QStringLiteral("Erro na Rotina de Pesagem Genérica. Erro:");

// How long one wait for a text lasts before the end request is looked at again.
constexpr int kPassoEsperaMs = 50;

// Gives a query with its SQL set but not opened; the caller binds the parameters and opens it. The
// queries kept as members are closed before each new binding so that they can be reused.
std::unique_ptr<erp::db::Query> NovaInstrucao(const QString& texto) {
    auto q = std::make_unique<erp::db::Query>(kAlias);
    q->setSql(texto);
    return q;
}

// True for every name except these three, so an empty or unknown conveyor name also counts as
// serial. The comparison is case sensitive. GetValue reads the reader and the scale only when this
// is true.
bool EhSerial(const QString& esteira) {
    return esteira != QLatin1String("Aplipack") && esteira != QLatin1String("Torfresma") &&
           esteira != QLatin1String("Asuan");
}

}  // namespace

// The station's default scale items with the index of their device among the station's
// distinct device addresses (the port, or IP:port for a network item), numbered from 0 in
// the order of port, IP port and IP.
const QString TPerifericosEstacao::Q_Balanca = QStringLiteral(
    "WITH itens AS (\n"
    "  SELECT pbi.id_parametro_balanca_item, pbi.padrao, nullif(pbi.porta, '') AS porta, pbi.ip, pbi.ip_porta,\n"
    "         pbi.comunicacao, pbi.id_balanca,\n"
    "         coalesce(nullif(pbi.porta, ''), pbi.ip || ':' || pbi.ip_porta::text) AS endereco\n"
    "    FROM varda_pcp.parametro_balanca p\n"
    "    JOIN varda_pcp.parametro_balanca_item pbi ON pbi.id_parametro_balanca = p.id_parametro_balanca\n"
    "   WHERE p.estacao = :NOME_ESTACAO\n"
    "     AND p.codigo_empresa = :CODIGO_EMPRESA),\n"
    "enderecos AS (\n"
    "  SELECT endereco, row_number() OVER (ORDER BY min(porta), min(ip_porta), min(ip)) - 1 AS indice\n"
    "    FROM itens GROUP BY endereco)\n"
    "SELECT i.id_parametro_balanca_item, i.padrao, i.porta, i.ip, i.ip_porta, i.comunicacao, e.indice,\n"
    "       b.nome_modelo_balanca, b.rotina\n"
    "  FROM itens i\n"
    "  JOIN enderecos e ON e.endereco IS NOT DISTINCT FROM i.endereco\n"
    "  JOIN varda_pcp.balanca b ON b.id_balanca = i.id_balanca\n"
    " WHERE i.padrao = 1\n"
    " ORDER BY i.padrao DESC, i.id_parametro_balanca_item");

// One row per distinct scale port of the station, in port order, with the smallest item
// of that port.
const QString TPerifericosEstacao::Q_ListaBalanca = QStringLiteral(
    "SELECT nullif(pbi.porta, '') AS porta,\n"
    "       row_number() OVER (ORDER BY nullif(pbi.porta, '')) - 1 AS indice,\n"
    "       min(pbi.id_parametro_balanca_item) AS id_parametro_balanca_item\n"
    "  FROM varda_pcp.parametro_balanca p\n"
    "  JOIN varda_pcp.parametro_balanca_item pbi ON pbi.id_parametro_balanca = p.id_parametro_balanca\n"
    " WHERE p.estacao = :NOME_ESTACAO\n"
    "   AND p.codigo_empresa = :CODIGO_EMPRESA\n"
    " GROUP BY nullif(pbi.porta, '')\n"
    " ORDER BY nullif(pbi.porta, '')");

// The line, only when it is active, automated, of a company the user may use and one of
// the user's lines.
const QString TPerifericosEstacao::Q_LinhaProducao =
    QStringLiteral(
        "SELECT lp.id_linha_producao, lp.codigo_empresa, lp.descricao, lp.fornecedor_esteira_automat,\n"
        "       lp.tipo_processo, lp.timeout_pesagem, lp.imprime_etiqueta_erro, lp.host_automatizacao,\n"
        "       lp.port_automatizacao\n"
        "  FROM varda_pcp.linha_producao lp\n"
        " WHERE lp.id_linha_producao = :id_linha_producao\n"
        "   AND ") +
    sql::LinhaAtivaDoUsuario();

// GetValue takes only id_linha_producao from this row; no row at all becomes error 4.
const QString TPerifericosEstacao::Q_PreEtiquetaLeitura = QStringLiteral(
    "SELECT id_pre_etiqueta, id_linha_producao, amostra, data_coleta_amostra\n"
    "  FROM varda_pcp.pre_etiqueta\n"
    " WHERE id_pre_etiqueta = :id_pre_etiqueta");

// Writes kilograms as grams with at most three decimals and no trailing zeros: 12.345 gives
// "12345", 0.0125 gives "12.5" and 0 gives "0".
QString GramasTexto(double kg) {
    // Rounded to the milligram, so that 12.345 kg is 12345 g and not 12344.999...
    const double gramas = std::round(kg * 1000.0 * 1000.0) / 1000.0;
    // Fixed notation always writes a decimal point here, so stripping zeros stops at it and cannot
    // shorten a whole number: 12000 g goes from "12000.000" to "12000." and then to "12000".
    QString t = QString::number(gramas, 'f', 3);
    while (t.endsWith(u'0')) t.chop(1);
    if (t.endsWith(u'.')) t.chop(1);
    // A tiny negative weight can round to negative zero, whose text could otherwise keep a minus
    // sign.
    if (t == QLatin1String("-0")) t = QStringLiteral("0");
    return t;
}

// FManterDono takes the result of lock(), which is null when no shared pointer holds the owner;
// otherwise it keeps the owner alive as long as this object, which matters because FDono is a
// plain reference.
TPerifericosEstacao::TPerifericosEstacao(TDispositivosEstacao& dono, TAmbientePerifericos ambiente)
    : FDono(dono), FManterDono(dono.weak_from_this().lock()), FAmbiente(std::move(ambiente)) {
    FQ_Balanca = NovaInstrucao(Q_Balanca);
    FQ_LinhaProducao = NovaInstrucao(Q_LinhaProducao);
    FQ_PreEtiqueta = NovaInstrucao(Q_PreEtiquetaLeitura);
}

TPerifericosEstacao::~TPerifericosEstacao() = default;

// Without a TerminoPedido callback this is always false, and the waiting loops of GetValue then
// have no end request to obey.
bool TPerifericosEstacao::Parar() const {
    return FAmbiente.TerminoPedido && FAmbiente.TerminoPedido();
}

void TPerifericosEstacao::Monitor(const QString& texto) const {
    if (FAmbiente.Monitoragem) FAmbiente.Monitoragem(texto);
}

void TPerifericosEstacao::MostraAvisos() const {
    for (const QString& t : FDono.TomaAvisos()) Monitor(t);
}

// ---- Discovery -----------------------------------------------------------------------------

bool TPerifericosEstacao::VerificarPerifericos(const TLinhaAtual& linha, const QString& nomeEstacao_,
                                               const QString& vEsteira_) {
    // False is returned only when the station has no default scale item, after the user has been
    // warned. Aplipack and Torfresma return true before any device is touched, so for them the
    // scale parameters and FGeracao keep whatever they held before.
    vEsteira = vEsteira_;
    nomeEstacao = nomeEstacao_;
    codigoEmpresa = linha.codigo_empresa;
    vImprimiEtiquetaErro = linha.IMPRIME_ETIQUETA_ERRO;

    FQ_LinhaProducao->close();
    FQ_LinhaProducao->bindFloat(QStringLiteral("id_linha_producao"), linha.id_linha_producao);
    FQ_LinhaProducao->open();
    // The limit is in milliseconds, as PesaCaixa compares it with MomentoMs(). When the query
    // filters the line out (inactive, not automated, or not one of the user's), the value given by
    // the caller is used. GetValue replaces it with the limit of each box's own line.
    vLimite = FQ_LinhaProducao->eof() ? int(linha.timeout_pesagem)
                                      : int(FQ_LinhaProducao->field(QStringLiteral("timeout_pesagem")).asInteger());

    // For id 0 with this description, one row from the statement is enough to override the
    // conveyor name given by the caller, and the method then leaves at the early return below.
    if (linha.id_linha_producao == 0 && linha.descricao == QLatin1String("TODAS")) {
        auto aplipack = NovaInstrucao(sql::Q_ValidaTodasLinhasAplipack);
        aplipack->open();
        if (!aplipack->eof()) vEsteira = QStringLiteral("Aplipack");
    }

    // The controller links set their sockets up themselves.
    if (vEsteira == QLatin1String("Aplipack") || vEsteira == QLatin1String("Torfresma")) return true;

    // This row must stay open and current until SetarConfiguracaoBalanca has run, because that
    // method reads INDICE and the item id from it. With several default items, the one with the
    // smallest id is used.
    FQ_Balanca->close();
    FQ_Balanca->bindText(QStringLiteral("NOME_ESTACAO"), nomeEstacao);
    FQ_Balanca->bindFloat(QStringLiteral("CODIGO_EMPRESA"), codigoEmpresa);
    FQ_Balanca->open();
    if (FQ_Balanca->eof()) {
        erp::modulo::dialogs::Request r;
        r.kind = erp::modulo::dialogs::Kind::Aviso;
        r.text = kSemBalancas;
        erp::modulo::dialogs::show(r);
        return false;
    }

    // Starting from a new object drops the settings of an earlier call. They are filled in again
    // only for routine "G"; with another routine the defaults of TBalanca remain.
    objBalanca = TBalanca();
    parametroPeriferico = CarregarParametrizacaoPeriferico(
        int(codigoEmpresa), nomeEstacao,
        int(FQ_Balanca->field(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).asInteger()));

    // The order counts here. The generation is taken before any port is set up, so that
    // DesconectarPerifericos can close by it; the list must exist before SetarConfiguracaoBalanca
    // picks a port by index; and the frame layout is in place before the scale is connected.
    FGeracao = FDono.NovaGeracao();
    CriaListaBalanca();
    SetarConfiguracaoLeitor();
    if (parametroPeriferico.TipoRotinaBalanca == QLatin1String("G")) SetarConfiguracaoBalancaGenerica();
    pesagemAtiva = false;
    SetarConfiguracaoBalanca();
    return true;
}

// The list is built once per object; later calls of VerificarPerifericos keep the same entries.
void TPerifericosEstacao::CriaListaBalanca() {
    if (FListaCriada) return;
    FListaCriada = true;
    auto lista = NovaInstrucao(Q_ListaBalanca);
    lista->bindInteger(QStringLiteral("CODIGO_EMPRESA"), qint64(codigoEmpresa));
    lista->bindText(QStringLiteral("NOME_ESTACAO"), nomeEstacao);
    lista->open();
    QList<TParametrizacaoPeriferico> itens;
    // All parameters are loaded before the hand-over to the owner, so no query runs inside NoDono.
    // Row order must be kept, since SetarConfiguracaoBalanca finds its port by position: serial
    // ports COM3 and COM5 become entries 0 and 1, matching INDICE.
    for (lista->first(); !lista->eof(); lista->next())
        itens << CarregarParametrizacaoPeriferico(
            int(codigoEmpresa), nomeEstacao,
            int(lista->field(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).asInteger()));
    FDono.NoDono([this, itens] {
        FDono.NovaListaBalanca();
        for (const TParametrizacaoPeriferico& p : itens) {
            if (p.balancaComunicacao == QLatin1String("S"))
                FDono.AdicionaBalancaSerial();
            else if (p.balancaComunicacao == QLatin1String("I"))
                FDono.AdicionaBalancaRede();
        }
    });
}

void TPerifericosEstacao::BalancaDaLista(int indice) const {
    const int quantidade = FDono.QuantidadeBalancas();
    if (indice < 0 || indice >= quantidade)
        throw erp::Erro(QStringLiteral("Índice de balança fora da lista (%1).").arg(indice),
                        QStringLiteral("A lista de balanças da estação tem %1 item(ns).").arg(quantidade));
}

void TPerifericosEstacao::SetarConfiguracaoLeitor() {
    const TParametrizacaoPeriferico p = parametroPeriferico;
    FDono.NoDono([this, p] { FDono.ConfiguraLeitor(p); });
}

// Moves the frame layout from the parameters into objBalanca, which PesaCaixa uses to cut network
// data into frames and LeituraGenerica uses to extract the weight. Most values are narrowed to
// qint16, so they must not exceed 32767. Only the value 1 turns the Prt1 protocol on.
void TPerifericosEstacao::SetarConfiguracaoBalancaGenerica() {
    const TParametrizacaoPeriferico& p = parametroPeriferico;
    objBalanca.FPosicaoCaracterEstabilizacao = qint16(p.PosicoesInicioEstab);
    objBalanca.FCaracterPesoEstavel = p.CaracterEstab;
    objBalanca.FPosicaoInicioPeso = qint16(p.PosicoesInicioPeso);
    objBalanca.FTamanhoPeso = qint16(p.TamanhoString);
    objBalanca.FCasasDecimaisPeso = qint16(p.NumeroDecimais);
    objBalanca.FUtilizaEstabilizacaoBalanca = qint16(p.UtilizaEstabilizacaoBalanca);
    objBalanca.FQuantidadeVerificacoesPeso = qint16(p.QuantidadeVerificacaoPeso);
    objBalanca.FUtilizaProtocoloPrt1 = p.protocoloBalancaPrix == 1;
    objBalanca.FTamanhoBuffer = qint16(p.TamanhoBuffer);
    objBalanca.FCaracterInicioString = p.CaracterInicio;
}

void TPerifericosEstacao::SetarConfiguracaoBalanca() {
    const TParametrizacaoPeriferico p = parametroPeriferico;
    if (p.balancaComunicacao == QLatin1String("S")) {
        const int indice = int(FQ_Balanca->field(QStringLiteral("INDICE")).asInteger());
        const QVariant item = FQ_Balanca->field(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).value();
        // The scale list is the owner's: it is looked at on the owner's thread (its errors
        // reach this thread).
        FDono.NoDono([this, p, indice, item] {
            BalancaDaLista(indice);
            if (!FDono.ConfiguraBalancaSerial(indice, p, item))
                throw erp::Erro(QStringLiteral("A balança padrão da estação não é serial na lista de balanças."));
        });
        // What the scale sent while it was being set up weighs no box.
        FDono.Descarta(TOrigemLeitura::Balanca);
    } else if (p.balancaComunicacao == QLatin1String("I")) {
        FDono.NoDono([this, p] { FDono.ConfiguraBalancaRede(p); });
    }
}

void TPerifericosEstacao::DesconectarPerifericos() {
    pesagemAtiva = false;
    if (FGeracao >= 0 && !FDono.FechaTodos(FGeracao))
        qCWarning(lcEngine) << "as portas da estação não foram fechadas a tempo";
}

// ---- One box -------------------------------------------------------------------------------

QString TPerifericosEstacao::GetValue(QString& vERRO) {
    vERRO.clear();
    linhaDaLeitura.reset();
    imprimeErroDaLeitura.reset();
    Monitor(QStringLiteral("Inicio GetValue"));
    if (!EhSerial(vEsteira)) {
        // The controller links read their boxes themselves; without one this source has
        // nothing to read and only waits for the end request (never a busy loop).
        while (!Parar()) QThread::msleep(kPassoEsperaMs);
        return {};
    }
    // The previous box asked for the scale's buffers to be cleared and went on without
    // waiting; the clearing is done before this cycle starts, so that what the scale
    // sends from here on weighs this box. Only a window's thread busier than the box was
    // long holds the cycle here.
    if (!FDono.AguardaLimpezaBuffers(TDispositivosEstacao::kEsperaPadraoMs, [this] { return Parar(); }) && !Parar())
        qCWarning(lcEngine) << "the scale's buffers were not cleared in time";
    qint64 inicioCiclo = FInicioCicloPendente.value_or(MomentoMs());
    FInicioCicloPendente.reset();

    // 1. The next pre-label, in arrival order: one that came while the previous box was
    // being processed is this box (or the box whose lookup met a database outage).
    QString preEtiqueta;
    qint64 chegada = inicioCiclo;
    RetomaRetida(preEtiqueta, chegada, inicioCiclo);
    // A replacement ends the wait for the next pre-label only: it stays queued for the
    // thread that goes on.
    const auto semNovaCaixa = [this] {
        return Parar() || (FAmbiente.SubstituicaoPedida && FAmbiente.SubstituicaoPedida());
    };
    while (preEtiqueta.isEmpty()) {
        if (semNovaCaixa()) {
            if (!Parar()) FInicioCicloPendente = inicioCiclo;
            return {};
        }
        MostraAvisos();
        const std::optional<TTextoRecebido> t = FDono.Proximo(TOrigemLeitura::Leitor, kPassoEsperaMs, semNovaCaixa);
        if (t) {
            preEtiqueta = t->texto.trimmed();
            chegada = t->recebidoMs;
        }
    }

    // 2. The pre-label barcode has 25 characters.
    QString resultado;
    if (preEtiqueta.size() == 25) {
        resultado = preEtiqueta;
    } else {
        resultado = kLeituraPlaceholder;
        vERRO = MensagemErro(19) + QStringLiteral(": ") + preEtiqueta;
    }

    if (vERRO.isEmpty()) {
        ConfereLinhaRetendo(resultado, vERRO, {preEtiqueta, chegada, inicioCiclo});

        // 6. The weighing window.
        if (vERRO.isEmpty()) {
            // The box's weight is what the scale sent from this cycle's start on, also before
            // the pre-label was read (a scale that sends once, when the box is stable, may do
            // so before the barcode is read); what came before weighed the previous box.
            const std::optional<double> kg = PesaCaixa(inicioCiclo, qMax(inicioCiclo, chegada));
            if (Parar() && !kg) return {};
            if (kg)
                resultado += GramasTexto(*kg) + QStringLiteral("g");
            else
                vERRO = MensagemErro(2);
        }
    }

    // 7. The scale's buffers are cleared for the next box; the reader keeps its input,
    // which may already be the next box. The box does not wait for it (the next cycle
    // does, before it starts). Not when the station is stopping: the ports are closed by
    // whoever stops it.
    if (!Parar()) FDono.PedeLimpezaBuffers(FGeracao >= 0 ? std::optional<int>(FGeracao) : std::nullopt);
    return resultado;
}

void TPerifericosEstacao::RetomaRetida(QString& preEtiqueta, qint64& chegada, qint64& inicioCiclo) {
    if (!FRetida) return;
    preEtiqueta = FRetida->preEtiqueta;
    chegada = FRetida->chegada;
    inicioCiclo = FRetida->inicioCiclo;
    FRetida.reset();
}

void TPerifericosEstacao::ConfereLinhaRetendo(const QString& resultado, QString& vERRO, const TLeituraRetida& leitura) {
    // The lookups may meet a database outage: the box stays this source's until they are done.
    auto retem = qScopeGuard([&] { FRetida = leitura; });
    ConfereLinha(resultado, vERRO);
    retem.dismiss();
}

// Steps 3 to 5 of a reading: the pre-label number, the pre-label and its line, and that
// line's weighing window; `vERRO` tells why the box cannot be weighed.
void TPerifericosEstacao::ConfereLinha(const QString& resultado, QString& vERRO) {
    // 3. The pre-label number; one that is not a number cannot be a pre-label.
    const QString numero = resultado.mid(9, 10);
    bool numerico = !numero.trimmed().isEmpty();
    for (QChar c : numero)
        if (c < u'0' || c > u'9') numerico = false;
    if (!numerico || numero == QLatin1String("0000000000")) vERRO = MensagemErro(1);

    // 4. The pre-label and its line.
    if (vERRO.isEmpty()) {
        FQ_PreEtiqueta->close();
        FQ_PreEtiqueta->bindFloat(QStringLiteral("id_pre_etiqueta"), numero.toDouble());
        FQ_PreEtiqueta->open();
        if (FQ_PreEtiqueta->eof())
            vERRO = MensagemErro(4);
        else {
            vLinhaProducao = FQ_PreEtiqueta->field(QStringLiteral("id_linha_producao")).asFloat();
            linhaDaLeitura = vLinhaProducao;
        }
    }

    // 5. The line of the pre-label gives the weighing window.
    if (vERRO.isEmpty()) {
        FQ_LinhaProducao->close();
        FQ_LinhaProducao->bindFloat(QStringLiteral("id_linha_producao"), vLinhaProducao);
        FQ_LinhaProducao->open();
        if (FQ_LinhaProducao->eof()) {
            vERRO = MensagemErro(14);
        } else {
            vLimite = int(FQ_LinhaProducao->field(QStringLiteral("timeout_pesagem")).asInteger());
            vImprimiEtiquetaErro = int(FQ_LinhaProducao->field(QStringLiteral("imprime_etiqueta_erro")).asInteger());
            imprimeErroDaLeitura = vImprimiEtiquetaErro;
        }
    }
}

std::optional<double> TPerifericosEstacao::PesaCaixa(qint64 desde, qint64 preEtiquetaMs) {
    pesagemAtiva = true;
    // The weighing starts with no weight: only a frame of this window that the parser
    // accepts gives one.
    Peso_Gravar = 0;
    if (FAmbiente.Progresso) FAmbiente.Progresso(QStringLiteral("Lendo Peso..."));
    const bool rede = parametroPeriferico.balancaComunicacao == QLatin1String("I");
    const TOrigemLeitura origem = rede ? TOrigemLeitura::BalancaRede : TOrigemLeitura::Balanca;
    FDono.Descarta(origem, desde);
    // Nor does a network frame begun before: the rest of it never came (the chunks before
    // `desde` are gone), and the next chunks would complete it with another frame's text.
    if (rede) objBalanca.FStringSerial.clear();

    // Every frame goes through the parser in arrival order (its repetition count sees them
    // all); the newest accepted one is the weight. Frames sent before the pre-label weigh the
    // box only when the scale sent none after it (a scale that sends once, when stable):
    // once frames come after the pre-label they decide, and when the parser refuses them
    // all the box has no weight (an earlier frame may be the previous box's, still on the
    // scale when this cycle began).
    std::optional<double> antes, janela;
    bool quadroNaJanela = false;
    auto pesaQuadro = [&](const QString& f, bool naJanela) {
        const std::optional<double> kg = LeituraGenerica(f);
        quadroNaJanela = quadroNaJanela || naJanela;
        if (kg) (naJanela ? janela : antes) = kg;
    };
    auto pesa = [&](const TTextoRecebido& t) {
        const bool naJanela = t.recebidoMs >= preEtiquetaMs;
        if (rede) {
            objBalanca.FUltimaLeituraBalanca = QDateTime::currentDateTime();
            // A chunk may complete one frame, or several.
            for (QString f = objBalanca.geraStringLeitura(t.texto); !f.isEmpty();
                 f = objBalanca.geraStringLeitura(QString()))
                pesaQuadro(f, naJanela);
        } else {
            const QString f = t.texto.trimmed();
            if (!f.isEmpty()) pesaQuadro(f, naJanela);
        }
    };

    const qint64 inicio = MomentoMs();
    const qint64 fim = inicio + qMax<qint64>(0, vLimite);
    bool primeiraPassagem = true;
    while (primeiraPassagem || MomentoMs() < fim) {
        primeiraPassagem = false;
        if (Parar()) break;
        MostraAvisos();
        const qint64 resta = qMax<qint64>(0, fim - MomentoMs());
        const std::optional<TTextoRecebido> t =
            FDono.Proximo(origem, int(qMin<qint64>(resta, kPassoEsperaMs)), [this] { return Parar(); });
        if (!t) continue;
        // The item's wait per frame, once per pass and never past the window's end: a scale
        // faster than that wait has queued more frames meanwhile, and they are all weighed
        // now, so that the window ends with the newest frame and not one from its start.
        const qint64 espera = qMin<qint64>(parametroPeriferico.TempoEspera, qMax<qint64>(0, fim - MomentoMs()));
        if (espera > 0) QThread::msleep(ulong(espera));
        pesa(*t);
        while (const std::optional<TTextoRecebido> mais = FDono.Proximo(origem, 0)) pesa(*mais);
    }
    pesagemAtiva = false;
    const std::optional<double> kg = quadroNaJanela ? janela : antes;
    Peso_Gravar = kg.value_or(0);
    return kg;
}

std::optional<double> TPerifericosEstacao::LeituraGenerica(const QString& frame) {
    if (!pesagemAtiva) return {};
    try {
        objBalanca.processarString(frame);
        // A refused frame (overload dashes, a letter or a sign in the weight, a wrong
        // length) gives no weight: the parser's kept reading is an earlier frame's, perhaps
        // the previous box's.
        if (!objBalanca.FStringProcessada) return {};
        Peso_Gravar = double(objBalanca.FPeso);
        return Peso_Gravar;
    } catch (const std::exception& e) {
        erp::modulo::dialogs::Request r;
        r.kind = erp::modulo::dialogs::Kind::Erro;
        r.text = kErroPesagem + TextoExcecao(e);
        erp::modulo::dialogs::show(r);
        return {};
    }
}

}  // namespace erp::station
