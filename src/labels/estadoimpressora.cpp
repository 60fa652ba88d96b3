#include "labels/estadoimpressora.h"

#include "platform/metricas/metricas.h"

#include "labels/log.h"
#include "module/settings.h"
#include "platform/spooler/spooler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <mutex>
#include <optional>

namespace erp::labels {

namespace {

// A printer that never answered is asked again after this long.
constexpr qint64 kNovaConsultaSemRespostaMs = qint64(5) * 60 * 1000;

// The STX ... ETX frames of an answer, in order.
QList<QByteArray> quadros(const QByteArray& resposta) {
    QList<QByteArray> out;
    qsizetype i = 0;
    for (;;) {
        const qsizetype ini = resposta.indexOf('\x02', i);
        if (ini < 0) break;
        const qsizetype fim = resposta.indexOf('\x03', ini + 1);
        if (fim < 0) break;
        out << resposta.mid(ini + 1, fim - ini - 1);
        i = fim + 1;
    }
    return out;
}

// A flag field: exactly "0" or "1".
std::optional<bool> bandeira(const QList<QByteArray>& campos, int i) {
    if (i >= campos.size()) return std::nullopt;
    const QByteArray c = campos[i].trimmed();
    if (c == "1") return true;
    if (c == "0") return false;
    return std::nullopt;
}

struct Memoria {
    std::mutex trava;
    QHash<QString, bool> jaRespondeu;            // port -> answered at least once
    QHash<QString, qint64> semRespostaDesde;     // port -> when it last gave no answer (never answered)
    QHash<QString, EstadoImpressora> publicado;  // port -> last state shown
};
Memoria& memoria() {
    static Memoria m;
    return m;
}

int esperaConfigurada() {
    bool ok = false;
    const int ms = erp::modulo::setting(QStringLiteral("devices/espera_status_impressora_ms"), 2000).toInt(&ok);
    return ok && ms >= 0 ? ms : 2000;
}

void publica(const QString& porta, const EstadoImpressora& e) {
    {
        Memoria& m = memoria();
        std::lock_guard g(m.trava);
        auto it = m.publicado.find(porta);
        if (it != m.publicado.end() && *it == e) return;
        m.publicado.insert(porta, e);
    }
    AvisoEstadoImpressora::anuncia(porta, e.texto(), NivelEstado(e));
}

}  // namespace

QString EstadoImpressora::texto() const {
    if (!respondeu && semConexao) return QStringLiteral("Impressora sem conexão");
    if (!respondeu && conexaoDerrubada) return QStringLiteral("Impressora recusa a conexão");
    if (!respondeu && parouDeResponder) return QStringLiteral("Impressora não responde");
    if (!respondeu) return QStringLiteral("Impressora com estado desconhecido (não responde ao status)");
    QStringList partes;
    if (semPapel) partes << QStringLiteral("sem papel");
    if (semFita) partes << QStringLiteral("sem fita");
    if (cabecaAberta) partes << QStringLiteral("com a cabeça aberta");
    if (pausada) partes << QStringLiteral("pausada");
    if (bufferCheio) partes << QStringLiteral("com o buffer cheio");
    if (partes.isEmpty()) return QStringLiteral("Impressora OK");
    return QStringLiteral("Impressora ") + partes.join(QStringLiteral(", "));
}

int NivelEstado(const EstadoImpressora& e) {
    if (!e.respondeu) return e.parouDeResponder || e.semConexao || e.conexaoDerrubada ? 2 : 1;
    return e.ok() ? 0 : 2;
}

std::optional<EstadoImpressora> DecodificaStatusHS(const QByteArray& resposta) {
    const QList<QByteArray> q = quadros(resposta);
    if (q.size() < 2) return std::nullopt;
    const QList<QByteArray> um = q[0].split(',');
    const QList<QByteArray> dois = q[1].split(',');
    // First frame: communication settings, paper out, pause, label length, formats in the
    // buffer, buffer full, ... Second: function settings, unused, head up, ribbon out, ...
    const auto papel = bandeira(um, 1), pausa = bandeira(um, 2), cheio = bandeira(um, 5);
    const auto cabeca = bandeira(dois, 2), fita = bandeira(dois, 3);
    if (!papel || !pausa || !cheio || !cabeca || !fita) return std::nullopt;
    EstadoImpressora e;
    e.respondeu = true;
    e.semPapel = *papel;
    e.pausada = *pausa;
    e.bufferCheio = *cheio;
    e.cabecaAberta = *cabeca;
    e.semFita = *fita;
    return e;
}

EstadoImpressora ConsultaStatusHS(const QString& porta, int esperaMs) {
    const QUrl url(porta.trimmed());
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0) return {};
    QElapsedTimer relogio;
    relogio.start();
    auto resta = [&] { return int(std::max<qint64>(0, esperaMs - relogio.elapsed())); };
    if (erp::spooler::ConexoesImpressoraCortadas()) return {};
    QTcpSocket s;
    s.connectToHost(url.host(), quint16(url.port()));
    if (!s.waitForConnected(resta())) {
        qCWarning(lcLabels, "Status da impressora %s: %s (%d)", qUtf8Printable(porta), qUtf8Printable(s.errorString()),
                  int(s.error()));
        EstadoImpressora e;
        // Refused: nothing listens. Closed or reset while connecting: a printer refusing the host.
        e.semConexao = s.error() == QAbstractSocket::ConnectionRefusedError ||
                       s.error() == QAbstractSocket::HostNotFoundError || s.error() == QAbstractSocket::NetworkError;
        e.conexaoDerrubada = !e.semConexao && s.error() != QAbstractSocket::SocketTimeoutError;
        return e;
    }
    auto caiu = [&s] {
        return s.state() != QAbstractSocket::ConnectedState &&
               (s.error() == QAbstractSocket::RemoteHostClosedError || s.error() == QAbstractSocket::NetworkError ||
                s.error() == QAbstractSocket::ConnectionRefusedError);
    };
    // Cut with the module's exit: the waits below end at once.
    std::optional<erp::spooler::RegistroSocketImpressora> registro(std::in_place, s);
    s.write("~HS");
    QByteArray resposta;
    while (s.bytesToWrite() > 0)
        if (!s.waitForBytesWritten(resta())) break;
    while (s.bytesToWrite() == 0 && !caiu()) {
        resposta += s.readAll();
        if (quadros(resposta).size() >= 3) break;
        // A printer that answers with two frames only: take them once the line is quiet.
        if (resta() == 0 || !s.waitForReadyRead(std::min(resta(), quadros(resposta).size() >= 2 ? 200 : resta()))) {
            resposta += s.readAll();
            break;
        }
    }
    const bool derrubada = resposta.isEmpty() && caiu();
    registro.reset();
    s.abort();
    if (auto e = DecodificaStatusHS(resposta)) return *e;
    if (derrubada) {
        EstadoImpressora e;
        e.conexaoDerrubada = true;
        return e;
    }
    if (!resposta.isEmpty())
        qCWarning(lcLabels, "Status da impressora %s ilegível: %s", qUtf8Printable(porta),
                  resposta.toPercentEncoding().constData());
    return {};
}

QString VerificaImpressoraAntes(const QString& porta) {
    if (!porta.trimmed().startsWith(QLatin1String("socket://"), Qt::CaseInsensitive)) return {};
    const int espera = esperaConfigurada();
    if (espera == 0) return {};
    Memoria& m = memoria();
    bool respondeuAntes = false;
    {
        std::lock_guard g(m.trava);
        respondeuAntes = m.jaRespondeu.value(porta, false);
        const auto desde = m.semRespostaDesde.constFind(porta);
        if (!respondeuAntes && desde != m.semRespostaDesde.constEnd() &&
            QDateTime::currentMSecsSinceEpoch() - *desde < kNovaConsultaSemRespostaMs)
            return {};  // known not to answer: printed without asking
    }
    const EstadoImpressora e = ConsultaStatusHS(porta, espera);
    if (e.semConexao) {
        // Nothing takes the connection: refused with the port's own message, and never
        // tried again a moment later into a printer that may drop the label.
        publica(porta, e);
        return QStringLiteral("Problemas ao abrir a porta ") + porta + QStringLiteral(" da impressora !");
    }
    if (e.conexaoDerrubada) {
        // A label written now would be lost with the connection, yet look sent.
        publica(porta, e);
        qCWarning(lcLabels, "Impressora %s derrubou a conexão", qUtf8Printable(porta));
        return QStringLiteral(
                   "Impressora recusa a conexão! Etiqueta não impressa. Verifique a impressora (porta %1) "
                   "e imprima a 2ª via da caixa.")
            .arg(porta);
    }
    {
        std::lock_guard g(m.trava);
        if (e.respondeu) {
            m.jaRespondeu.insert(porta, true);
            m.semRespostaDesde.remove(porta);
        } else if (!respondeuAntes) {
            m.semRespostaDesde.insert(porta, QDateTime::currentMSecsSinceEpoch());
        }
    }
    if (!e.respondeu && respondeuAntes) {
        // It answered before: a printer that now takes nothing in.
        EstadoImpressora mudo;
        mudo.parouDeResponder = true;
        publica(porta, mudo);
        qCWarning(lcLabels, "Impressora %s não responde ao status", qUtf8Printable(porta));
        return QStringLiteral(
                   "Impressora não responde! Etiqueta não impressa. Verifique a impressora (porta %1) e "
                   "imprima a 2ª via da caixa.")
            .arg(porta);
    }
    publica(porta, e);
    if (e.impedeImpressao())
        return e.texto() +
               QStringLiteral("! Etiqueta não impressa. Verifique a impressora e imprima a 2ª via da caixa.");
    return {};
}

void VerificaImpressoraDepois(const QString& porta) {
    if (!porta.trimmed().startsWith(QLatin1String("socket://"), Qt::CaseInsensitive)) return;
    const int espera = esperaConfigurada();
    if (espera == 0) return;
    {
        Memoria& m = memoria();
        std::lock_guard g(m.trava);
        if (!m.jaRespondeu.value(porta, false)) return;
    }
    EstadoImpressora e = ConsultaStatusHS(porta, espera);
    if (!e.respondeu && !e.semConexao && !e.conexaoDerrubada) {
        e.parouDeResponder = true;
        qCWarning(lcLabels, "Impressora %s não respondeu ao status após a etiqueta", qUtf8Printable(porta));
    }
    publica(porta, e);
}

void EsqueceEstadosImpressoras() {
    Memoria& m = memoria();
    std::lock_guard g(m.trava);
    m.jaRespondeu.clear();
    m.semRespostaDesde.clear();
    m.publicado.clear();
}

namespace {
std::mutex g_travaAviso;
AvisoEstadoImpressora* g_aviso = nullptr;
AvisoEstadoImpressora* InstanciaTravada();
}  // namespace

namespace {
AvisoEstadoImpressora* InstanciaTravada() {
    if (!g_aviso) {
        g_aviso = new AvisoEstadoImpressora;
        if (QCoreApplication* app = QCoreApplication::instance(); app && g_aviso->thread() != app->thread())
            g_aviso->moveToThread(app->thread());
    }
    return g_aviso;
}
}  // namespace

AvisoEstadoImpressora* AvisoEstadoImpressora::instancia() {
    std::lock_guard g(g_travaAviso);
    return InstanciaTravada();
}

void AvisoEstadoImpressora::anuncia(const QString& porta, const QString& texto, int nivel) {
    erp::metricas::EstadoImpressora(porta, nivel == 0, texto);
    std::lock_guard g(g_travaAviso);
    // Receivers on other threads (the window's mark) get it queued: nothing runs under the lock.
    emit InstanciaTravada()->estadoMudou(porta, texto, nivel);
}

void AvisoEstadoImpressora::anunciaFalha(const QString& porta, const QString& numeroCaixa, const QString& motivo) {
    std::lock_guard g(g_travaAviso);
    emit InstanciaTravada()->etiquetaNaoImpressa(porta, numeroCaixa, motivo);
}

void AvisoEstadoImpressora::anunciaPendentes(const QString& porta) {
    std::lock_guard g(g_travaAviso);
    emit InstanciaTravada()->pendentesMudaram(porta);
}

void AvisoEstadoImpressora::libera() {
    std::lock_guard g(g_travaAviso);
    delete g_aviso;
    g_aviso = nullptr;
}

}  // namespace erp::labels
