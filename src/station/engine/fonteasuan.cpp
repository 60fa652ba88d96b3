#include "station/engine/fonteasuan.h"
#include "station/engine/log.h"

#include "module/dialogs.h"
#include "module/settings.h"
#include "platform/base/erro.h"
#include "platform/db/query.h"
#include "platform/opc/biblioteca.h"
#include "station/interface/eventos.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace erp::station {

namespace {

const QString Q_ParametrosPLC = QStringLiteral(
    "select plc_comunicacao, plc_tag_server, plc_tag_identificador, plc_tag_read_item1, plc_tag_write_item1\n"
    "  from varda_pcp.parametro_balanca\n"
    " where codigo_empresa = :codigo_empresa and estacao = :estacao");

constexpr int kSlotEscrita = 98;
constexpr int kSlotIdent = 99;

QString DescreveStatus(int32_t r) {
    switch (r) {
        case OPC_ERRO_ARGUMENTO:
            return QStringLiteral("argumento inválido");
        case OPC_ERRO_HANDLE:
            return QStringLiteral("item não registrado");
        case OPC_ERRO_LIGACAO:
            return QStringLiteral("ligação com o servidor OPC interrompida");
        case OPC_ERRO_SERVIDOR:
            return QStringLiteral("recusado pelo servidor OPC");
        case OPC_ERRO_VALOR:
            return QStringLiteral("valor fora do tipo da tag");
        default:
            return QStringLiteral("código %1").arg(r);
    }
}

// What the handshake with a PLC left behind when its source went, per link (server and
// identifier tag), for the source that follows on it: a box taken (or a ready write forced)
// while the PLC still held its identifier up is not read again by the new source.
struct TMemoriaPlc {
    bool tomada = false;
    bool baixaVista = true;
    bool prontoForcado = false;
    QStringList ultimosValores;
};
std::mutex g_travaMemoria;
std::map<QString, TMemoriaPlc> g_memoria;

QString ChaveMemoria(const TTagsPlc& t) {
    return t.TagServer + u'\n' + t.TagIdent;
}

}  // namespace

TTagsPlc BuscaTagsPlc(double codigoEmpresa, const QString& estacao) {
    erp::db::Query q;
    q.setSql(Q_ParametrosPLC);
    q.bindFloat(QStringLiteral("codigo_empresa"), codigoEmpresa);
    q.bindText(QStringLiteral("estacao"), estacao);
    q.open();
    TTagsPlc t;
    if (!q.eof()) {
        t.TagServer = q.field(QStringLiteral("plc_tag_server")).asString().trimmed();
        t.TagIdent = q.field(QStringLiteral("plc_tag_identificador")).asString().trimmed();
        t.TagRead = q.field(QStringLiteral("plc_tag_read_item1")).asString().trimmed();
        t.TagWrite = q.field(QStringLiteral("plc_tag_write_item1")).asString().trimmed();
    }
    q.close();
    return t;
}

const erp::opc::BibliotecaOpc& BibliotecaPlc() {
    static std::mutex trava;
    static std::map<QString, std::unique_ptr<erp::opc::BibliotecaOpc>> bibliotecas;
    const QString pasta =
        erp::modulo::setting(QStringLiteral("opc/pasta_biblioteca"), QCoreApplication::applicationDirPath()).toString();
    std::lock_guard g(trava);
    auto& b = bibliotecas[pasta];
    if (!b) b = std::make_unique<erp::opc::BibliotecaOpc>(pasta);
    return *b;
}

// What the reading thread and the tasks queued to the window's thread share. The tasks
// hold it, so a write still queued when the thread is gone finds it intact.
struct TFonteAsuan::Estado {
    const erp::opc::BibliotecaOpc& lib;
    TTagsPlc tags;

    // Handles; guarded by `trava`, which is held across each call into the library so that
    // a disconnection never meets a read or a write half-way.
    QMutex trava;
    int32_t myconnectionhandle = -1;
    int32_t mygrouphandle = 0;
    std::map<int, int32_t> itens;  // slot -> item handle
    std::atomic<bool> desligada{false};
    // A box was read and the PLC was not told that it was taken (the write of 0 failed):
    // its identifier may still be up for that box.
    std::atomic<bool> tomadaNaoEscrita{false};
    // The ready write failed: the PLC, which loads its next box only once it sees the
    // station ready, would wait for ever.
    std::atomic<bool> prontoNaoEscrito{false};

    // Handshake writes queued and not yet made.
    QMutex travaPendentes;
    QWaitCondition escritaFeita;
    int pendentes = 0;

    explicit Estado(const erp::opc::BibliotecaOpc& l) : lib(l) {}

    QString NomeSlot(int slot) const {
        if (slot == kSlotEscrita) return tags.TagWrite;
        if (slot == kSlotIdent) return tags.TagIdent;
        return tags.TagRead + QStringLiteral("[") + QString::number(slot) + QStringLiteral("]");
    }

    // Reads one slot; false with the reason when the read failed or its quality is bad (the
    // value is then never used).
    bool Le(int slot, QString& valor, QString& motivo) {
        valor.clear();
        QMutexLocker g(&trava);
        if (myconnectionhandle <= 0 || desligada) {
            motivo = QStringLiteral("PLC desconectado");
            return false;
        }
        const auto it = itens.find(slot);
        if (it == itens.end()) {
            motivo = QStringLiteral("tag não registrada");
            return false;
        }
        OpcValor v{};
        int64_t carimbo = 0;
        int32_t myquality = OPC_QUALIDADE_RUIM;
        const int32_t r = lib.ReadOPCItem(myconnectionhandle, mygrouphandle, it->second, &v, &carimbo, &myquality);
        if (r != OPC_OK) {
            motivo = DescreveStatus(r);
            return false;
        }
        // Only a good value is a value: an uncertain one (a last usable value, a sensor
        // not calibrated) is a failed read as a bad one is.
        if (myquality != OPC_QUALIDADE_BOA) {
            motivo = myquality == OPC_QUALIDADE_INCERTA ? QStringLiteral("qualidade incerta")
                                                        : QStringLiteral("qualidade ruim");
            return false;
        }
        double mytimestamp = 0;
        lib.ConvertFileTimeToVBDate(&carimbo, &mytimestamp);
        valor = QString::fromUtf8(v.texto).trimmed();
        return true;
    }

    // Writes the write tag; empty, or the reason of the failure.
    QString Escreve(const QString& valor) {
        QMutexLocker g(&trava);
        if (myconnectionhandle <= 0 || desligada) return QStringLiteral("PLC desconectado");
        const auto it = itens.find(kSlotEscrita);
        if (it == itens.end()) return QStringLiteral("tag não registrada");
        OpcValor v{};
        if (!erp::opc::BibliotecaOpc::valor(valor, v)) return QStringLiteral("valor longo demais");
        const int32_t r = lib.WriteOPCItem(myconnectionhandle, mygrouphandle, it->second, &v, 0);
        return r == OPC_OK ? QString() : DescreveStatus(r);
    }

    void Desconecta() {
        QMutexLocker g(&trava);
        desligada = true;
        if (myconnectionhandle == -1) return;
        for (const auto& [slot, handle] : itens) lib.RemoveOPCItem(myconnectionhandle, mygrouphandle, handle);
        itens.clear();
        lib.RemoveOPCGroup(myconnectionhandle, mygrouphandle);
        lib.DisconnectOPC(myconnectionhandle);
        myconnectionhandle = -1;
        mygrouphandle = 0;
    }
};

TFonteAsuan::TFonteAsuan(const erp::opc::BibliotecaOpc& biblioteca, TJanelaEstacao& janela, TThreadLeitura& thread)
    : s(std::make_shared<Estado>(biblioteca)), FThread(thread) {
    (void)janela;
}

TFonteAsuan::~TFonteAsuan() {
    // Queued writes still to come find the link closed and write nothing.
    s->Desconecta();
}

int TFonteAsuan::Conecta(const TTagsPlc& tags, QString& motivo) {
    s->tags = tags;
    s->desligada = false;
    const QByteArray mysvrname = tags.TagServer.toUtf8();
    int32_t myrate = 0;
    float mydeadband = 0;
    {
        QMutexLocker g(&s->trava);
        s->myconnectionhandle = s->lib.ConnectOPC(QByteArray(), mysvrname, -1);
        if (s->myconnectionhandle <= 0) {
            s->myconnectionhandle = -1;
            motivo = QStringLiteral("servidor OPC \"%1\" inacessível").arg(tags.TagServer);
            return 9995;
        }
        s->mygrouphandle = s->lib.AddOPCGroup(s->myconnectionhandle, QByteArray(), &myrate, &mydeadband);
        if (s->mygrouphandle <= 0) {
            motivo = QStringLiteral("grupo OPC não criado: %1").arg(DescreveStatus(s->mygrouphandle));
            g.unlock();
            s->Desconecta();
            return 9995;
        }
        // The server's items, as the station has always listed them; not used by the cycle.
        const int32_t n = qMin<int32_t>(s->lib.NumberOfOPCItems(s->myconnectionhandle), 100);
        std::vector<char> myitemname(4096);
        for (int32_t i = 0; i < n; ++i)
            s->lib.GetOPCItemName(s->myconnectionhandle, i, myitemname.data(), int32_t(myitemname.size()));
    }
    auto adiciona = [&](int slot) {
        const QString nome = s->NomeSlot(slot);
        QMutexLocker g(&s->trava);
        const int32_t h = s->lib.AddOPCItem(s->myconnectionhandle, s->mygrouphandle, nome.toUtf8());
        if (h <= 0) {
            motivo = QStringLiteral("tag \"%1\" não registrada: %2").arg(nome, DescreveStatus(h));
            return false;
        }
        s->itens[slot] = h;
        return true;
    };
    int codigo = 0;
    if (!adiciona(kSlotEscrita) || !adiciona(kSlotIdent)) {
        codigo = 9996;
    } else {
        for (int k = 0; k <= QtdeTagLeitura && codigo == 0; ++k)
            if (!adiciona(k)) codigo = 9993;
    }
    if (codigo != 0) s->Desconecta();
    return codigo;
}

bool CaractereDaTag(const QString& valor, QString& leitura) {
    const QString v = valor.trimmed();
    if (v.isEmpty()) return true;
    bool ok = false;
    const int codigo = v.toInt(&ok);
    if (!ok || codigo < 0 || codigo > 255) return false;
    if (codigo != 0) leitura += QChar(char16_t(codigo));
    return true;
}

void TFonteAsuan::Desconecta() {
    s->Desconecta();
}

void TFonteAsuan::EscreveTagEscrita(const QString& valor) {
    const QString falha = s->Escreve(valor);
    if (!falha.isEmpty() && !s->desligada)
        FThread.Monitoragem(QStringLiteral("Falha ao escrever %1 = %2: %3").arg(s->tags.TagWrite, valor, falha));
}

namespace {

// Queues one handshake write with its monitor line to the window's thread. `tomada`: the
// write of 0 that tells the PLC a box read was taken.
void EnfileiraEscrita(const std::shared_ptr<TFonteAsuan::Estado>& s, TThreadLeitura& thread, const QString& valor,
                      bool tomada = false) {
    {
        QMutexLocker g(&s->travaPendentes);
        ++s->pendentes;
    }
    auto feito = [s] {
        QMutexLocker g(&s->travaPendentes);
        --s->pendentes;
        s->escritaFeita.wakeAll();
    };
    // The task's own monitor lines go straight to the window it runs on.
    thread.NaJanela(
        [s, valor, feito, tomada](TJanelaEstacao& janela) {
            if (!s->desligada) {
                const QString falha = s->Escreve(valor);
                (tomada ? s->tomadaNaoEscrita : s->prontoNaoEscrito) = !falha.isEmpty();
                janela.Monitoragem(QStringLiteral("Aguardando: ") + s->tags.TagWrite + QStringLiteral(" = ") + valor);
                if (!falha.isEmpty() && !s->desligada)
                    janela.Monitoragem(
                        QStringLiteral("Falha ao escrever %1 = %2: %3").arg(s->tags.TagWrite, valor, falha));
            }
            feito();
        },
        feito);
}

}  // namespace

void TFonteAsuan::Aguardando() {
    // Before the first GetValue the previous source on this link may still be ending with a
    // box it took: the ready write waits until its state has been taken over.
    if (FInicio) {
        FProntoAdiado = true;
        return;
    }
    // After a box was taken the ready write is made by the next GetValue, once the PLC has
    // lowered its identifier.
    if (FTomada) return;
    EnfileiraEscrita(s, FThread, QStringLiteral("1"));
}

void TFonteAsuan::Sincronizar() {
    Toma();
}

void TFonteAsuan::Toma() {
    FTomada = true;
    FBaixaVista = false;
    // The ready write follows once the PLC has lowered its identifier.
    s->prontoNaoEscrito = false;
    EnfileiraEscrita(s, FThread, QStringLiteral("0"), true);
    Guarda();
}

void TFonteAsuan::Guarda() const {
    std::lock_guard g(g_travaMemoria);
    g_memoria[ChaveMemoria(s->tags)] = TMemoriaPlc{FTomada, FBaixaVista, FProntoForcado, FUltimosValores};
}

void TFonteAsuan::Retoma() {
    TMemoriaPlc m;
    {
        std::lock_guard g(g_travaMemoria);
        const auto it = g_memoria.find(ChaveMemoria(s->tags));
        if (it == g_memoria.end()) return;
        m = it->second;
    }
    if (!m.tomada && m.baixaVista) return;
    // The identifier down now: the PLC has let that box go, a "1" from here on is a new box.
    QString valor, motivo;
    if (Le(kSlotIdent, valor, motivo) && valor != QStringLiteral("1")) return;
    FThread.Monitoragem(QStringLiteral("%1 = 1 ainda da última caixa lida nesta ligação").arg(s->tags.TagIdent));
    FTomada = m.tomada;
    FBaixaVista = false;
    FProntoForcado = m.prontoForcado;
    FUltimosValores = m.ultimosValores;
    // The PLC is told again that the box was taken (the stop's write of 0 may not have
    // reached it) before the write tag is held at 0 as after any box taken.
    if (FTomada) s->tomadaNaoEscrita = true;
}

bool TFonteAsuan::EsperaIdentificadorBaixo() {
    FThread.Monitoragem(QStringLiteral("Aguardando: ") + s->tags.TagIdent + QStringLiteral(" = 0"));
    QDeadlineTimer fim(kEsperaBaixaMs);
    for (;;) {
        if (FThread.TerminoPedido() || s->desligada) return false;
        QString valor, motivo;
        if (!Le(kSlotIdent, valor, motivo)) return false;
        if (valor != QStringLiteral("1")) {
            FBaixaVista = true;
            break;
        }
        if (fim.hasExpired()) {
            // A PLC that lowers its identifier only when it sees the station ready: the
            // ready write goes, and the "1" still up is not taken for a new box.
            FThread.Monitoragem(QStringLiteral("%1 ainda = 1 após %2 ms; %3 = 1 escrito")
                                    .arg(s->tags.TagIdent)
                                    .arg(kEsperaBaixaMs)
                                    .arg(s->tags.TagWrite));
            FProntoForcado = true;
            break;
        }
        QThread::msleep(kIntervaloBaixaMs);
    }
    FTomada = false;
    Aguardando();
    return true;
}

bool TFonteAsuan::Parar() const {
    return FThread.TerminoPedido() || s->desligada;
}

// The link closed by the operator's stop: its end request follows as soon as the
// disconnection is over (each call bounded by the library's time-out); waiting for it keeps
// the loop from going round idle on the closed link.
QString TFonteAsuan::Parado() const {
    QDeadlineTimer fim(kEsperaTerminoMs);
    while (!FThread.TerminoPedido() && !fim.hasExpired()) QThread::msleep(5);
    return {};
}

// The handshake writes must have reached the PLC before the identifier is looked at: an
// identifier still up from the box just taken is not a new box.
void TFonteAsuan::EsperaEscritas() const {
    QMutexLocker g(&s->travaPendentes);
    while (s->pendentes > 0 && !Parar()) s->escritaFeita.wait(&s->travaPendentes, QDeadlineTimer(20));
}

void TFonteAsuan::Pausa() const {
    QDeadlineTimer fim(kIntervaloLeituraMs);
    while (!fim.hasExpired() && !Parar()) QThread::msleep(10);
}

std::optional<QString> TFonteAsuan::RefazEscritas() {
    // The last box read was never reported taken: an identifier still up is that box, not
    // a new one. The PLC is told again (taken) before the identifier is read; the retries
    // are made here, so that a link that is down never holds the window up.
    if (s->tomadaNaoEscrita) {
        const QString falha = s->Escreve(QStringLiteral("0"));
        if (Parar()) return Parado();
        if (!falha.isEmpty()) {
            FThread.Monitoragem(QStringLiteral("Falha ao escrever %1 = 0: %2").arg(s->tags.TagWrite, falha));
            Pausa();
            return QString();
        }
        s->tomadaNaoEscrita = false;
        FThread.Monitoragem(QStringLiteral("Aguardando: ") + s->tags.TagWrite + QStringLiteral(" = 0"));
    }
    // A ready write that did not reach the PLC is made again on every pass until it goes
    // through (reported once); the identifier is read meanwhile.
    if (s->prontoNaoEscrito && !FTomada) {
        const QString falha = s->Escreve(QStringLiteral("1"));
        if (Parar()) return Parado();
        if (falha.isEmpty()) {
            s->prontoNaoEscrito = false;
            FFalhaPronto = false;
            FThread.Monitoragem(QStringLiteral("Aguardando: ") + s->tags.TagWrite + QStringLiteral(" = 1"));
        } else if (!FFalhaPronto) {
            FFalhaPronto = true;
            FThread.Monitoragem(QStringLiteral("Falha ao escrever %1 = 1 de novo: %2").arg(s->tags.TagWrite, falha));
        }
    }
    // A box taken: the write tag stays 0 until the PLC lowered its identifier (a PLC that
    // scans its tags misses a 0 that is undone before its next scan), then the ready write.
    if (FTomada) {
        const bool pronto = EsperaIdentificadorBaixo();
        if (Parar()) return Parado();
        if (pronto) EsperaEscritas();
        if (Parar()) return Parado();
    }
    return std::nullopt;
}

std::optional<QString> TFonteAsuan::NovaCaixa(QString& vERRO) {
    FThread.Monitoragem(QStringLiteral("Inicio Asuan(PLC)"));
    FThread.Monitoragem(
        QStringLiteral("Info: Aguardando DTR = 1 para inciar leitura da tag's \"GetValue myitemdata99\""));
    QString d = QStringLiteral("0");
    QString myitemdata99, motivo;
    if (!Le(kSlotIdent, myitemdata99, motivo)) {
        // An operator stop closes the link under a read: no error of the box.
        if (Parar()) return Parado();
        if (!FEmFalha) {
            // Reported once per outage; the library reconnects with its back-off on the
            // next calls.
            FEmFalha = true;
            FThread.Monitoragem(QStringLiteral("Falha na leitura de %1: %2").arg(s->tags.TagIdent, motivo));
            vERRO = MensagemErro(9996);
        }
        Pausa();
        return QString();
    }
    if (FEmFalha) {
        FEmFalha = false;
        FThread.Monitoragem(QStringLiteral("Leitura do PLC restabelecida"));
        // A ready write lost in the outage would leave the PLC waiting for ever.
        Aguardando();
        return QString();
    }
    d = myitemdata99;
    FThread.Monitoragem(QStringLiteral("For posições DTR(PLC): ") + d);
    FThread.Monitoragem(QStringLiteral("Fora For posições DTR(PLC): ") + d);
    FThread.Monitoragem(QStringLiteral("GetValue Posições 0 - 31"));
    if (d != QStringLiteral("1")) {
        FBaixaVista = true;
        FProntoForcado = false;
        Pausa();
        return QString();
    }
    // Still the "1" of the box taken last: not a new box. A PLC that lowers its identifier
    // only on the ready write may raise it again for the next box before a read sees the 0:
    // then a new box is one whose data differ from the last box's.
    if (!FBaixaVista || FTomada) {
        if (FTomada || !FProntoForcado || !DadosMudaram()) {
            Pausa();
            return QString();
        }
        FThread.Monitoragem(
            QStringLiteral("Nova caixa: %1 = 1 com dados diferentes da última caixa").arg(s->tags.TagIdent));
        FBaixaVista = true;
        FProntoForcado = false;
    }
    return std::nullopt;
}

QString TFonteAsuan::LeDados(QString& vERRO) {
    FThread.Monitoragem(QStringLiteral("Try Balança DATA"));
    QString resultado;
    QString erroDados;
    QString motivo;
    FUltimosValores.clear();
    for (int k = 0; k < QtdeTagLeitura && erroDados.isEmpty(); ++k) {
        QString valor;
        if (!Le(k, valor, motivo)) {
            erroDados = QStringLiteral("Falha na leitura de %1: %2").arg(s->NomeSlot(k), motivo);
            // The identifier reads of this outage are not reported again.
            FEmFalha = true;
            break;
        }
        FUltimosValores << valor;
        if (k == 0)
            FThread.Monitoragem(QStringLiteral("myitemdata0: ") + valor);
        else
            FThread.Monitoragem(QStringLiteral("\"GetValue myitemdata") + QString::number(k) +
                                QStringLiteral("\" : valor retornado ") + valor);
        if (!CaractereDaTag(valor, resultado))
            erroDados = QStringLiteral("Valor inválido em %1: %2").arg(s->NomeSlot(k), valor);
    }
    // The identifier up over data tags that hold no character at all: a box that cannot be
    // read, refused like one with a bad code (taken, so that the PLC does not hand the same
    // empty box over again and again).
    if (erroDados.isEmpty() && resultado.isEmpty())
        erroDados = QStringLiteral("Nenhum caractere nas tags de leitura com %1 = 1").arg(s->tags.TagIdent);
    if (!erroDados.isEmpty()) {
        if (Parar()) return Parado();
        FThread.Monitoragem(erroDados);
        vERRO = MensagemErro(9997);
        // The box is taken and refused once: the PLC lowers its identifier, and the ready
        // write that follows lets it go on with the next box. When the write does not reach
        // the PLC (the link dropped under the read), it is made again once the link is back.
        Toma();
        return {};
    }
    return resultado;
}

QString TFonteAsuan::GetValue(QString& vERRO) {
    vERRO.clear();
    if (FInicio) {
        // The thread's first cycle starts once the threads before it have ended: the state
        // the previous source on this link left is final.
        FInicio = false;
        Retoma();
        if (FProntoAdiado) {
            FProntoAdiado = false;
            Aguardando();
        }
    }
    const auto guarda = qScopeGuard([this] { Guarda(); });
    EsperaEscritas();
    if (Parar()) return Parado();
    if (const std::optional<QString> r = RefazEscritas()) return *r;
    if (const std::optional<QString> r = NovaCaixa(vERRO)) return *r;
    return LeDados(vERRO);
}

bool TFonteAsuan::DadosMudaram() {
    // The last box's values as far as they were read (a refused box stops at its bad tag).
    for (int k = 0; k < FUltimosValores.size(); ++k) {
        QString valor, motivo;
        if (!Le(k, valor, motivo)) return false;
        if (valor != FUltimosValores[k]) return true;
    }
    return false;
}

bool TFonteAsuan::Le(int slot, QString& valor, QString& motivo) {
    return s->Le(slot, valor, motivo);
}

// ---- Set-up for the thread maker ------------------------------------------------------------

std::unique_ptr<TFonteLeitura> PreparaFonteAsuan(TJanelaEstacao& janela, TThreadLeitura& thread) {
    const TLinhaAtual linha = janela.LinhaAtual();
    auto falha = [&](int codigo, const QString& motivo) -> std::unique_ptr<TFonteLeitura> {
        const QString erro = MensagemErro(codigo);
        qCWarning(lcEngine).noquote() << erro << "-" << motivo;
        thread.Monitoragem(erro + QStringLiteral(" (") + motivo + QStringLiteral(")"));
        janela.setErroThread(true);
        janela.setReiniciaThread(false);
        if (codigo == 9995) {
            erp::modulo::dialogs::Request r;
            r.kind = erp::modulo::dialogs::Kind::Aviso;
            r.caption = QStringLiteral(".:: Advertência ::.");
            r.text = erro;
            erp::modulo::dialogs::show(r);
        }
        TEventoProducao ev;
        ev.id_linha_producao = linha.id_linha_producao;
        ev.mensagem_erro = erro;
        GravaProducaoAutomatica(ev);
        return nullptr;
    };

    const erp::opc::BibliotecaOpc& lib = BibliotecaPlc();
    if (!lib.carregada()) return falha(9994, lib.erro());
    TTagsPlc tags;
    try {
        tags = BuscaTagsPlc(linha.codigo_empresa, janela.NomeEstacao());
    } catch (const std::exception& e) {
        return falha(9994, erp::TextoExcecao(e));
    }
    auto fonte = std::make_unique<TFonteAsuan>(lib, janela, thread);
    QString motivo;
    if (const int codigo = fonte->Conecta(tags, motivo)) return falha(codigo, motivo);
    return fonte;
}

}  // namespace erp::station
