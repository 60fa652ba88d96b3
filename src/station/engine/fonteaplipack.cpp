#include "station/engine/fonteaplipack.h"
#include "station/engine/log.h"

#include "devices/portaserial.h"
#include "module/dialogs.h"
#include "platform/db/query.h"
#include "station/devices/dispositivosestacao.h"
#include "station/interface/eventos.h"

#include <QLoggingCategory>
#include <QThread>

#include <cmath>

namespace erp::station {

namespace {

constexpr int kPassoEsperaMs = 50;
constexpr int kIntervaloConexaoMs = 250;
const QString kNaoLido = QStringLiteral("NO LEIDO");

bool SoDigitos(const QString& t) {
    if (t.isEmpty()) return false;
    for (const QChar c : t)
        if (c < u'0' || c > u'9') return false;
    return true;
}

QString CompletarZerosEsquerda(const QString& texto, int largura) {
    return texto.size() >= largura ? texto : QString(largura - texto.size(), u'0') + texto;
}

}  // namespace

// Columns, counted from 0: id 2 to 8, produto 10 to 15, marcas 16 to 18, weight 20 to 24. mid
// returns an empty text past the end, so a short message yields empty fields, and Interpreta then
// refuses it by its id or weight.
TMensagemAplipack LeMensagemAplipack(const QString& m) {
    TMensagemAplipack r;
    r.naoLido = m.contains(kNaoLido);
    r.id = m.mid(2, 7).trimmed();
    r.produto = m.mid(10, 6).trimmed();
    r.marcas = m.mid(16, 3);
    // Fixed rules, never the session's locale: digits with "." as decimal point.
    const QString peso = m.mid(20, 5).trimmed();
    bool valido = !peso.isEmpty();
    int pontos = 0;
    for (const QChar c : peso) {
        if (c == u'.')
            ++pontos;
        else if (c < u'0' || c > u'9')
            valido = false;
    }
    // Needs digits with at most one point: 12.5 is converted, while 12,5 and 1.2.3 leave gramas
    // empty, which Interpreta turns into an error. A lone point passes the character check without
    // being a number, hence its own test.
    if (valido && pontos <= 1 && peso != QLatin1String(".")) r.gramas = GramasTexto(peso.toDouble());
    return r;
}

// An empty id counts as absent too: 0000000 is absent, 0000012 is not.
bool IdAplipackAusente(const QString& id) {
    for (const QChar c : id)
        if (c != u'0') return false;
    return true;
}

// Product 000123, pre-label 4567, marcas ABC and gramas 12500 give
// 0000001230000004567R1ABC%12500g: nine places for the product, then ten for the pre-label.
QString LeituraAplipack(const TMensagemAplipack& m, const QString& idPreEtiqueta) {
    const QString produto = SoDigitos(m.produto) ? QString::number(m.produto.toULongLong()) : m.produto;
    return CompletarZerosEsquerda(produto, 9) + CompletarZerosEsquerda(idPreEtiqueta, 10) + QStringLiteral("R1") +
           m.marcas + QStringLiteral("%") + m.gramas + QStringLiteral("g");
}

TFonteAplipack::TFonteAplipack(TDispositivosEstacao& dono, TAmbientePerifericos ambiente)
    : FDono(dono), FManterDono(dono.weak_from_this().lock()), FAmbiente(std::move(ambiente)) {
    FQ_PreEtiqueta = std::make_unique<erp::db::Query>(erp::db::aliasPadrao());
    FQ_PreEtiqueta->setSql(
        QStringLiteral("SELECT id_pre_etiqueta, id_linha_producao FROM varda_pcp.pre_etiqueta\n"
                       " WHERE id_alfa = :id_alfa"));
    FQ_LinhaProducao = std::make_unique<erp::db::Query>(erp::db::aliasPadrao());
    FQ_LinhaProducao->setSql(TPerifericosEstacao::Q_LinhaProducao);
}

TFonteAplipack::~TFonteAplipack() = default;

bool TFonteAplipack::Parar() const {
    return FAmbiente.TerminoPedido && FAmbiente.TerminoPedido();
}

void TFonteAplipack::Monitor(const QString& texto) const {
    if (FAmbiente.Monitoragem) FAmbiente.Monitoragem(texto);
}

void TFonteAplipack::Prepara(const QString& host, double porta) {
    FGeracao = FDono.NovaGeracao();
    QString erro;
    FDono.NoDono([&] {
        FDono.Fecha(TOrigemLeitura::ClienteAutomatizacao);
        QThread::msleep(250);
        if (host.trimmed().isEmpty() || !(porta >= 1 && porta <= 65535)) {
            erro = QStringLiteral("%1:%2\rHost ou porta do controlador não configurados").arg(host).arg(porta);
            return;
        }
        FDono.ConectaControlador(host.trimmed(), quint16(porta));
    });
    if (!erro.isEmpty()) {
        qCWarning(lcEngine) << "controller client not started:" << erro;
        erp::modulo::dialogs::Request r;
        r.kind = erp::modulo::dialogs::Kind::Aviso;
        r.caption = QStringLiteral(".:: Advertência ::.");
        r.text = QStringLiteral("Não foi possível abrir a porta de comunicação \"") + erro;
        erp::modulo::dialogs::show(r);
        return;
    }
    FDono.NoDono([this] { FDono.AguardaControladorConectado(); }, 10000);
}

void TFonteAplipack::CuidaDaConexao() {
    const qint64 agora = MomentoMs();
    if (agora - FUltimaVerificacao < kIntervaloConexaoMs) return;
    FUltimaVerificacao = agora;
    QAbstractSocket::SocketState estado = QAbstractSocket::UnconnectedState;
    if (!FDono.NoDono([&] { estado = FDono.EstadoControlador(); }, 1000)) return;
    if (estado == QAbstractSocket::ConnectedState) {
        FInicioTentativa = 0;
        if (FForaDoAr) Monitor(QStringLiteral("Controlador Aplipack conectado novamente"));
        FForaDoAr = false;
        FRecuoMs = kRecuoInicialMs;
        return;
    }
    if (estado != QAbstractSocket::UnconnectedState) {
        // An attempt is under way. The system may take minutes to give up on a host that
        // does not answer: past kPrazoConexaoMs it is dropped and the back-off goes on.
        if (FInicioTentativa == 0) FInicioTentativa = agora;
        if (agora - FInicioTentativa < kPrazoConexaoMs) return;
        QAbstractSocket::SocketState depois = estado;
        const bool feito = FDono.NoDono(
            [&] {
                const QAbstractSocket::SocketState agora = FDono.EstadoControlador();
                if (agora != QAbstractSocket::ConnectedState && agora != QAbstractSocket::UnconnectedState)
                    FDono.AbortaControlador();
                depois = FDono.EstadoControlador();
            },
            1000);
        if (!feito || depois != QAbstractSocket::UnconnectedState) return;
    }
    FInicioTentativa = 0;
    if (!FForaDoAr) {
        FForaDoAr = true;
        FProximaTentativa = agora + FRecuoMs;
        Monitor(QStringLiteral("Controlador Aplipack desconectado; tentando conectar novamente"));
        return;
    }
    if (agora < FProximaTentativa) return;
    FDono.NoDono(
        [this] {
            if (!FDesligado) FDono.ReconectaControlador();
        },
        1000);
    FRecuoMs = qMin(FRecuoMs * 2, int(kRecuoMaximoMs));
    FProximaTentativa = agora + FRecuoMs;
}

QString TFonteAplipack::GetValue(QString& vERRO) {
    vERRO.clear();
    FLinhaDaLeitura.reset();
    FImprimeErroDaLeitura.reset();
    Monitor(QStringLiteral("Inicio GetValue"));
    Monitor(QStringLiteral("Aplipack"));

    // The wait: one "Aguardando Valor" line when it begins and one every
    // kIntervaloAguardandoMs while it lasts (not one per pass, which would flood the log).
    QString m;
    bool recusada = false;
    qint64 ultimoAviso = 0;
    bool avisou = false;
    for (;;) {
        if (Parar()) return {};
        const qint64 agora = MomentoMs();
        if (!avisou || agora - ultimoAviso >= kIntervaloAguardandoMs) {
            Monitor(QStringLiteral("Aguardando Valor"));
            ultimoAviso = agora;
            avisou = true;
        }
        CuidaDaConexao();
        const std::optional<TTextoRecebido> t =
            FDono.Proximo(TOrigemLeitura::ClienteAutomatizacao, kPassoEsperaMs, [this] { return Parar(); });
        if (!t) continue;
        const QString recebida = t->texto.trimmed();
        if (recebida.isEmpty()) continue;
        // The same box sent again in a row is one cycle. A "NO LEIDO" names no box: two
        // in a row are two boxes that went by unread; a refused text is never a repeat.
        const QString anterior = FDono.CamposRecebidos().Ler(&TUltimosRecebidos::vControleValor);
        if (recebida == anterior && !recebida.contains(kNaoLido) && !t->recusada) continue;
        m = recebida;
        recusada = t->recusada;
        break;
    }
    FDono.CamposRecebidos().Gravar(&TUltimosRecebidos::vControleValor, m);
    if (recusada && !m.contains(kNaoLido)) {
        // Half a message (its connection dropped) or a text without the layout: its fields
        // are not where they belong, and no part of it is taken for a box.
        Monitor(QStringLiteral("Mensagem incompleta do controlador: ") + m);
        vERRO = MensagemErro(19);
        return m;
    }
    const QString leitura = Interpreta(m, vERRO);
    // A refused message is recorded as it was received.
    return vERRO.isEmpty() ? leitura : m;
}

QString TFonteAplipack::Interpreta(const QString& m, QString& vERRO) {
    const TMensagemAplipack msg = LeMensagemAplipack(m);
    if (msg.naoLido) {
        vERRO = MensagemErro(23);
        return {};
    }
    // Both checks run; the weight's, the later one, is the one that stays.
    if (IdAplipackAusente(msg.id)) vERRO = MensagemErro(1);
    if (msg.gramas.isEmpty()) vERRO = MensagemErro(2);
    if (!vERRO.isEmpty()) return {};
    FQ_PreEtiqueta->close();
    FQ_PreEtiqueta->bindText(QStringLiteral("id_alfa"), msg.id);
    FQ_PreEtiqueta->open();
    if (FQ_PreEtiqueta->eof()) {
        FQ_PreEtiqueta->close();
        vERRO = MensagemErro(4);
        return {};
    }
    const QString idPreEtiqueta =
        QString::number(qint64(FQ_PreEtiqueta->field(QStringLiteral("id_pre_etiqueta")).asFloat()));
    const double linha = FQ_PreEtiqueta->field(QStringLiteral("id_linha_producao")).asFloat();
    FQ_PreEtiqueta->close();
    FLinhaDaLeitura = linha;

    FQ_LinhaProducao->close();
    FQ_LinhaProducao->bindFloat(QStringLiteral("id_linha_producao"), linha);
    FQ_LinhaProducao->open();
    if (FQ_LinhaProducao->eof()) {
        FQ_LinhaProducao->close();
        vERRO = MensagemErro(14);
        return {};
    }
    FImprimeErroDaLeitura = int(FQ_LinhaProducao->field(QStringLiteral("imprime_etiqueta_erro")).asInteger());
    FQ_LinhaProducao->close();
    return LeituraAplipack(msg, idPreEtiqueta);
}

void TFonteAplipack::LinhaDaLeitura(double& vLinhaProducao, int& vImprimiEtiquetaErro) const {
    if (FLinhaDaLeitura) vLinhaProducao = *FLinhaDaLeitura;
    if (FImprimeErroDaLeitura) vImprimiEtiquetaErro = *FImprimeErroDaLeitura;
}

void TFonteAplipack::Desconecta() {
    FDesligado = true;
    const int geracao = FGeracao;
    if (geracao < 0) return;
    const bool feito = FDono.NoDono([this, geracao] {
        if (geracao == FDono.Geracao()) FDono.Fecha(TOrigemLeitura::ClienteAutomatizacao);
    });
    if (!feito) qCWarning(lcEngine) << "controller client not closed in time";
}

}  // namespace erp::station
