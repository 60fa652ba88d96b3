// The OPC client library, loaded as the station loads it, against the PLC simulator
// (node-opcua) on loopback.
#include "platform/opc/biblioteca.h"
#include "platform/opc/cliente.h"
#include "plcsim_processo.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <QLoggingCategory>
#include <QMutex>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

using namespace erp::opc;

namespace {

const QByteArray Ident = "ns=2;s=Esteira.Identificador";
const QByteArray Escrita = "ns=2;s=Esteira.Escrita";
QByteArray leitura(int k) {
    return "ns=2;s=Esteira.Leitura[" + QByteArray::number(k) + "]";
}

// The lines the OPC library writes to its log category while it lives, debug lines too.
class CapturaLog {
public:
    CapturaLog() {
        QLoggingCategory::setFilterRules(QStringLiteral("erp.opc.debug=true"));
        atual = this;
        anterior_ = qInstallMessageHandler(&CapturaLog::tratar);
    }
    ~CapturaLog() {
        qInstallMessageHandler(anterior_);
        atual = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList linhas() const {
        QMutexLocker g(&m_);
        return linhas_;
    }

private:
    static void tratar(QtMsgType tipo, const QMessageLogContext& ctx, const QString& texto) {
        CapturaLog* c = atual;
        if (c && ctx.category && QByteArray(ctx.category) == "erp.opc") {
            QMutexLocker g(&c->m_);
            c->linhas_ << texto;
        }
        if (c && c->anterior_) c->anterior_(tipo, ctx, texto);
    }
    static inline std::atomic<CapturaLog*> atual = nullptr;
    QtMessageHandler anterior_ = nullptr;
    mutable QMutex m_;
    QStringList linhas_;
};

// Relays one connection on loopback to a server, holding every piece the server sends back
// for `atrasoMs` (a slow link or a loaded server).
class Retransmissor {
public:
    Retransmissor(int portaDestino, int atrasoMs) : destino_(portaDestino), atraso_(atrasoMs) {
        escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(escuta_, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(escuta_, 4) == 0 &&
            ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            porta_ = ntohs(a.sin_port);
        t_ = std::thread([this] { rodar(); });
    }
    ~Retransmissor() {
        fim_ = true;
        t_.join();
        ::close(escuta_);
    }
    QByteArray endpoint() const { return "opc.tcp://127.0.0.1:" + QByteArray::number(porta_); }

private:
    void rodar() {
        int cliente = -1, servidor = -1;
        char buf[65536];
        std::deque<std::pair<std::chrono::steady_clock::time_point, QByteArray>> retidos;
        while (!fim_) {
            if (cliente < 0) {
                pollfd p{escuta_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                cliente = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
                servidor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(destino_));
                if (::connect(servidor, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
                continue;
            }
            // What the client sends goes on at once, also while answers are held back.
            const auto agora = std::chrono::steady_clock::now();
            while (!retidos.empty() && retidos.front().first <= agora) {
                const QByteArray& b = retidos.front().second;
                if (::send(cliente, b.constData(), static_cast<size_t>(b.size()), MSG_NOSIGNAL) != b.size()) {
                    fim_ = true;
                    break;
                }
                retidos.pop_front();
            }
            if (fim_) break;
            int espera = 50;
            if (!retidos.empty())
                espera = std::min<int>(
                    espera,
                    static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(retidos.front().first - agora).count()) +
                        1);
            pollfd p[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
            if (::poll(p, 2, espera) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = ::recv(cliente, buf, sizeof buf, 0);
                if (n <= 0 || ::send(servidor, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            if (p[1].revents) {
                ssize_t n = ::recv(servidor, buf, sizeof buf, 0);
                if (n <= 0) break;
                retidos.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(atraso_),
                                     QByteArray(buf, static_cast<int>(n)));
            }
        }
        if (cliente >= 0) ::close(cliente);
        if (servidor >= 0) ::close(servidor);
    }
    int escuta_ = -1;
    int porta_ = 0;
    int destino_;
    int atraso_;
    std::atomic<bool> fim_{false};
    std::thread t_;
};

class Plc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim = new plcsim::Processo();
        ASSERT_TRUE(sim->iniciar()) << sim->erro().toStdString();
        lib = new BibliotecaOpc(QStringLiteral(ERP_OPC_DIR));
        ASSERT_TRUE(lib->carregada()) << lib->erro().toStdString();
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
        delete lib;
        lib = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(lib && lib->carregada());
        conexao = lib->ConnectOPC("", sim->endpoint().toUtf8(), -1);
        ASSERT_GT(conexao, 0);
        int32_t taxa = 0;
        float banda = 0;
        grupo = lib->AddOPCGroup(conexao, "", &taxa, &banda);
        ASSERT_GT(grupo, 0);
    }
    void TearDown() override {
        EXPECT_EQ(sim->comando("recusa 0"), "ok");
        if (conexao > 0) {
            EXPECT_EQ(lib->DisconnectOPC(conexao), OPC_OK);
        }
    }

    int32_t item(const QByteArray& tag) {
        int32_t h = lib->AddOPCItem(conexao, grupo, tag);
        EXPECT_GT(h, 0) << tag.constData();
        return h;
    }
    struct Leitura {
        int32_t r;
        QString texto;
        int32_t tipo;
        int32_t qualidade;
        int64_t carimbo;
    };
    Leitura ler(int32_t h) {
        OpcValor v;
        std::memset(&v, 'x', sizeof v);
        Leitura l{};
        l.r = lib->ReadOPCItem(conexao, grupo, h, &v, &l.carimbo, &l.qualidade);
        l.texto = QString::fromUtf8(v.texto);
        l.tipo = v.tipo;
        return l;
    }
    int32_t escrever(int32_t h, const QString& texto) {
        OpcValor v;
        EXPECT_TRUE(BibliotecaOpc::valor(texto, v));
        return lib->WriteOPCItem(conexao, grupo, h, &v, 0);
    }

    static inline plcsim::Processo* sim = nullptr;
    static inline BibliotecaOpc* lib = nullptr;
    int32_t conexao = -1;
    int32_t grupo = 0;
};

TEST_F(Plc, ReadsAndWritesEveryBasicTypeInTheTagsOwnType) {
    struct Caso {
        const char* tag;
        const char* escrito;
        const char* lido;  // as the library reads it back
        const char* noSimulador;
    } casos[] = {
        {"Boolean", "1", "1", "1"},
        {"SByte", "-128", "-128", "-128"},
        {"Byte", "255", "255", "255"},
        {"Int16", "-32768", "-32768", "-32768"},
        {"UInt16", "65535", "65535", "65535"},
        {"Int32", "2147483647", "2147483647", "2147483647"},
        {"UInt32", "4294967295", "4294967295", "4294967295"},
        {"Int64", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
        {"UInt64", "18446744073709551615", "18446744073709551615", "18446744073709551615"},
        {"Float", "1.5", "1.5", "1.5"},
        {"Double", "-0.1", "-0.1", "-0.1"},
        {"String", "Caixa ção", "Caixa ção", "Caixa ção"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tag);
        int32_t h = item(QByteArray("ns=2;s=Teste.") + c.tag);
        ASSERT_EQ(escrever(h, QString::fromUtf8(c.escrito)), OPC_OK);
        auto l = ler(h);
        EXPECT_EQ(l.r, OPC_OK);
        EXPECT_EQ(l.texto, QString::fromUtf8(c.lido));
        EXPECT_EQ(l.qualidade, OPC_QUALIDADE_BOA);
        EXPECT_GT(l.carimbo, 0);
        EXPECT_EQ(sim->valor(QStringLiteral("Teste.") + c.tag), QString::fromUtf8(c.noSimulador));
        EXPECT_TRUE(sim->escritas(QStringLiteral("ns=2;s=Teste.") + c.tag).contains(QString::fromUtf8(c.noSimulador)));
    }
}

TEST_F(Plc, AWriteOutsideTheTagsTypeFailsAndWritesNothing) {
    int32_t h = item("ns=2;s=Teste.Int16");
    ASSERT_EQ(escrever(h, "7"), OPC_OK);
    ASSERT_EQ(sim->valor("Teste.Int16"), "7");  // and its write event is in
    int antes = sim->escritas("ns=2;s=Teste.Int16").size();
    for (const char* texto : {"32768", "-32769", "abc", "", "1.5", "70000", " 5"}) {
        SCOPED_TRACE(texto);
        EXPECT_EQ(escrever(h, texto), OPC_ERRO_VALOR);
    }
    EXPECT_EQ(sim->valor("Teste.Int16"), "7");
    EXPECT_EQ(sim->escritas("ns=2;s=Teste.Int16").size(), antes);

    int32_t b = item("ns=2;s=Teste.Byte");
    EXPECT_EQ(escrever(b, "256"), OPC_ERRO_VALOR);
    EXPECT_EQ(escrever(b, "-1"), OPC_ERRO_VALOR);
}

TEST_F(Plc, TheServerRefusesAValueOfAnotherType) {
    Cliente c(sim->endpoint().toStdString());
    c.conectar();
    Variante d;
    d.tipo = Tipo::Double;
    d.d = 3;
    auto r = c.escrever({{parseNodeId("ns=2;s=Teste.Int16"), d}});
    EXPECT_EQ(r.at(0), status::BadTypeMismatch);
}

TEST_F(Plc, ATagServingAnotherTypeIsReadAsItsValueWithItsType) {
    int32_t h = item(leitura(5));
    ASSERT_EQ(sim->comando("tipo Esteira.Leitura[5] String abc"), "ok");
    auto l = ler(h);
    EXPECT_EQ(l.r, OPC_OK);
    EXPECT_EQ(l.texto, "abc");
    EXPECT_EQ(l.tipo, 12);
    EXPECT_EQ(l.qualidade, OPC_QUALIDADE_BOA);
    ASSERT_EQ(sim->comando("tipo Esteira.Leitura[5] Double 65.5"), "ok");
    EXPECT_EQ(ler(h).texto, "65.5");
    ASSERT_EQ(sim->comando("normal Esteira.Leitura[5]"), "ok");
    EXPECT_EQ(ler(h).tipo, 4);
    // The tag announces any type: writes still go as its value's own type, Int16.
    EXPECT_EQ(escrever(h, "70000"), OPC_ERRO_VALOR);
    EXPECT_EQ(escrever(h, "66"), OPC_OK);
    EXPECT_EQ(sim->valor("Esteira.Leitura[5]"), "66");
}

TEST_F(Plc, EmptyValuesAndStatusCodesGiveTheirQuality) {
    int32_t h = item("ns=2;s=Teste.Int32");
    ASSERT_EQ(escrever(h, "5"), OPC_OK);
    struct Caso {
        const char* comando;
        int32_t qualidade;
        const char* texto;
        int32_t tipo;
    } casos[] = {
        {"vazio Teste.Int32", OPC_QUALIDADE_BOA, "", 0},
        {"status Teste.Int32 BadSensorFailure", OPC_QUALIDADE_RUIM, "5", 6},
        {"status Teste.Int32 UncertainLastUsableValue", OPC_QUALIDADE_INCERTA, "5", 6},
        {"normal Teste.Int32", OPC_QUALIDADE_BOA, "5", 6},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.comando);
        ASSERT_EQ(sim->comando(c.comando), "ok");
        auto l = ler(h);
        EXPECT_EQ(l.r, OPC_OK);
        EXPECT_EQ(l.qualidade, c.qualidade);
        EXPECT_EQ(l.texto, c.texto);
        EXPECT_EQ(l.tipo, c.tipo);
    }
}

TEST_F(Plc, UnknownOrMalformedTagsAreNotRegistered) {
    EXPECT_EQ(lib->AddOPCItem(conexao, grupo, "ns=2;s=Esteira.NaoExiste"), OPC_ERRO_SERVIDOR);
    EXPECT_EQ(lib->AddOPCItem(conexao, grupo, "Esteira.Identificador"), OPC_ERRO_ARGUMENTO);
    EXPECT_EQ(lib->AddOPCItem(conexao, grupo + 100, Ident), OPC_ERRO_HANDLE);
    EXPECT_EQ(lib->AddOPCItem(conexao + 100, grupo, Ident), OPC_ERRO_HANDLE);
    OpcValor v;
    int32_t q = 123;
    EXPECT_EQ(lib->ReadOPCItem(conexao, grupo, 9999, &v, nullptr, &q), OPC_ERRO_HANDLE);
    EXPECT_EQ(q, OPC_QUALIDADE_RUIM);
}

TEST_F(Plc, ABoxIsLoadedAsCharacterCodesAndTheIdentifierFollowsTheHandshake) {
    int32_t escrita = item(Escrita);
    int32_t ident = item(Ident);
    std::vector<int32_t> dados;
    for (int k = 0; k <= 31; ++k) dados.push_back(item(leitura(k)));

    ASSERT_EQ(escrever(escrita, "0"), OPC_OK);
    ASSERT_EQ(sim->comando("caixa AB1"), "ok");
    EXPECT_EQ(ler(ident).texto, "0");  // the station is not ready yet
    ASSERT_EQ(escrever(escrita, "1"), OPC_OK);
    ASSERT_TRUE(sim->esperarEvento("carregada AB1"));
    EXPECT_EQ(ler(ident).texto, "1");
    QStringList codigos;
    for (int k = 0; k < 4; ++k) codigos << ler(dados[k]).texto;
    EXPECT_EQ(codigos, QStringList({"65", "66", "49", "0"}));

    ASSERT_EQ(escrever(escrita, "0"), OPC_OK);
    EXPECT_EQ(ler(ident).texto, "0");
    EXPECT_EQ(sim->valor("Esteira.Escrita"), "0");  // and every write event is in
    QStringList escritas = sim->escritas(QString::fromLatin1(Escrita));
    EXPECT_EQ(escritas.mid(escritas.size() - 3), QStringList({"0", "1", "0"}));
    for (int32_t h : dados) EXPECT_EQ(lib->RemoveOPCItem(conexao, grupo, h), OPC_OK);
    EXPECT_EQ(lib->RemoveOPCGroup(conexao, grupo), OPC_OK);
    EXPECT_EQ(ler(escrita).r, OPC_ERRO_HANDLE);  // removed with its group
}

TEST_F(Plc, BrowsesTheServersTagsWithoutCuttingNames) {
    int32_t n = lib->NumberOfOPCItems(conexao);
    ASSERT_GE(n, 34);
    QStringList nomes;
    char buf[100];
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(lib->GetOPCItemName(conexao, i, buf, sizeof buf), OPC_OK);
        nomes << QString::fromUtf8(buf);
    }
    EXPECT_TRUE(nomes.contains(QString::fromLatin1(Ident)));
    EXPECT_TRUE(nomes.contains(QString::fromLatin1(leitura(31))));
    int32_t i = static_cast<int32_t>(nomes.indexOf(QString::fromLatin1(Ident)));
    char curto[10];
    EXPECT_EQ(lib->GetOPCItemName(conexao, i, curto, sizeof curto), OPC_ERRO_ARGUMENTO);
    EXPECT_EQ(lib->GetOPCItemName(conexao, n, buf, sizeof buf), OPC_ERRO_ARGUMENTO);
}

TEST_F(Plc, ADroppedConnectionIsReestablishedAndItemHandlesStayValid) {
    int32_t h = item("ns=2;s=Teste.UInt32");
    ASSERT_EQ(escrever(h, "42"), OPC_OK);
    ASSERT_EQ(sim->comando("queda"), "ok");

    // The call that meets the drop fails, and nothing stale is handed out.
    auto l = ler(h);
    EXPECT_EQ(l.r, OPC_ERRO_LIGACAO);
    EXPECT_EQ(l.texto, "");
    EXPECT_EQ(l.qualidade, OPC_QUALIDADE_RUIM);

    QDeadlineTimer prazo(20000);
    while (ler(h).r != OPC_OK && !prazo.hasExpired()) QThread::msleep(50);
    l = ler(h);
    EXPECT_EQ(l.r, OPC_OK);
    EXPECT_EQ(l.texto, "42");
    EXPECT_EQ(escrever(h, "43"), OPC_OK);
    EXPECT_EQ(sim->valor("Teste.UInt32"), "43");
}

// An outage is one line in the log and its end another, however often the station polls
// meanwhile.
TEST_F(Plc, AnOutageIsOneLogLineAndItsEndAnother) {
    int32_t h = item("ns=2;s=Teste.UInt32");
    ASSERT_EQ(escrever(h, "7"), OPC_OK);
    CapturaLog log;
    ASSERT_EQ(sim->comando("recusa 1"), "ok");
    QElapsedTimer t;
    t.start();
    int falhas = 0;
    while (t.elapsed() < 2500) {
        if (ler(h).r != OPC_OK) ++falhas;
        QThread::msleep(20);
    }
    EXPECT_GT(falhas, 50);
    ASSERT_EQ(sim->comando("recusa 0"), "ok");
    QDeadlineTimer prazo(20000);
    while (ler(h).r != OPC_OK && !prazo.hasExpired()) QThread::msleep(20);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(ler(h).texto, "7");
    const QStringList linhas = log.linhas();
    ASSERT_EQ(linhas.size(), 2) << linhas.join(u'\n').toStdString();
    EXPECT_TRUE(linhas[0].contains("lost")) << linhas[0].toStdString();
    EXPECT_TRUE(linhas[1].contains("back")) << linhas[1].toStdString();
}

TEST_F(Plc, AServerThatStopsAnsweringTimesOutAndIsReconnectedLater) {
    int32_t h = item("ns=2;s=Teste.UInt16");
    ASSERT_EQ(escrever(h, "9"), OPC_OK);
    sim->congelar(true);
    QElapsedTimer t;
    t.start();
    auto l = ler(h);
    qint64 ms = t.elapsed();
    sim->congelar(false);
    EXPECT_EQ(l.r, OPC_ERRO_LIGACAO);
    EXPECT_EQ(l.qualidade, OPC_QUALIDADE_RUIM);
    EXPECT_LT(ms, 10000);  // the request's time-out, not forever

    QDeadlineTimer prazo(20000);
    while (ler(h).r != OPC_OK && !prazo.hasExpired()) QThread::msleep(50);
    EXPECT_EQ(ler(h).texto, "9");
}

TEST_F(Plc, ReadsAndWritesFromSeveralThreadsDoNotMeet) {
    int32_t a = item("ns=2;s=Teste.Int16");
    int32_t b = item("ns=2;s=Teste.Int32");
    std::atomic<int> falhas = 0;
    auto trabalho = [&](int32_t h, int base) {
        for (int k = 0; k < 100; ++k) {
            if (escrever(h, QString::number(base + k)) != OPC_OK) ++falhas;
            auto l = ler(h);
            if (l.r != OPC_OK || l.texto != QString::number(base + k)) ++falhas;
        }
    };
    std::thread t1(trabalho, a, 0), t2(trabalho, b, 1000);
    t1.join();
    t2.join();
    EXPECT_EQ(falhas.load(), 0);
}

TEST_F(Plc, FileTimesConvertToDateTimeValues) {
    struct Caso {
        int64_t filetime;
        double data;
    } casos[] = {
        {109205LL * 864000000000LL, 0.0},                                   // 30/12/1899
        {(109205LL + 36526LL) * 864000000000LL + 432000000000LL, 36526.5},  // 01/01/2000 12:00
        {0, -109205.0},                                                     // 01/01/1601
    };
    for (const auto& c : casos) {
        double d = -1;
        EXPECT_EQ(lib->ConvertFileTimeToVBDate(&c.filetime, &d), OPC_OK);
        EXPECT_DOUBLE_EQ(d, c.data);
    }
    EXPECT_EQ(lib->ConvertFileTimeToVBDate(nullptr, nullptr), OPC_ERRO_ARGUMENTO);
}

TEST_F(Plc, LongValuesTravelInSeveralChunksBothWays) {
    OpcoesCliente op;
    op.tamanhoBuffer = 8192;
    Cliente c(sim->endpoint().toStdString(), op);
    c.conectar();
    std::string longo;
    for (int k = 0; k < 30000; ++k) longo += static_cast<char>('A' + k % 26);
    Variante v;
    v.tipo = Tipo::String;
    v.s = longo;
    auto no = parseNodeId("ns=2;s=Teste.String");
    ASSERT_EQ(c.escrever({{no, v}}).at(0), status::Good);
    auto r = c.ler({{no, AtributoValue}});
    EXPECT_EQ(r.at(0).valor.s, longo);
}

TEST_F(Plc, TheSecureChannelIsRenewedBeforeItsLifetimeEnds) {
    OpcoesCliente op;
    op.vidaCanalMs = 1500;
    Cliente c(sim->endpoint().toStdString(), op);
    c.conectar();
    uint32_t primeiro = c.tokenCanal();
    auto no = parseNodeId("ns=2;s=Teste.Int16");
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 4000) {
        ASSERT_TRUE(statusBom(c.ler({{no, AtributoValue}}).at(0).status));
        QThread::msleep(100);
    }
    EXPECT_NE(c.tokenCanal(), primeiro);
    EXPECT_EQ(c.reconexoes(), 0);
}

TEST_F(Plc, AClientIdlePastTheChannelsLifetimeCarriesOn) {
    OpcoesCliente op;
    op.vidaCanalMs = 1000;
    Cliente c(sim->endpoint().toStdString(), op);
    c.conectar();
    auto no = parseNodeId("ns=2;s=Teste.Int16");
    QThread::msleep(2500);
    EXPECT_TRUE(statusBom(c.ler({{no, AtributoValue}}).at(0).status));
}

// A server that allows few sessions: each reconnection carries the station's session over
// to the new secure channel instead of opening one more, so drops never lock the station
// out; a session the server closed is replaced; the sessions left are closed.
TEST(OpcSessoes, ReconnectionsKeepTheSessionUnderASessionLimit) {
    plcsim::Processo s;
    ASSERT_TRUE(s.iniciar(30000, {"--sessoes", "3"})) << s.erro().toStdString();
    BibliotecaOpc lib(QStringLiteral(ERP_OPC_DIR));
    ASSERT_TRUE(lib.carregada());
    const int32_t conexao = lib.ConnectOPC("", s.endpoint().toUtf8(), -1);
    ASSERT_GT(conexao, 0);
    int32_t taxa = 0;
    float banda = 0;
    const int32_t grupo = lib.AddOPCGroup(conexao, "", &taxa, &banda);
    const int32_t h = lib.AddOPCItem(conexao, grupo, "ns=2;s=Teste.Int16");
    ASSERT_GT(h, 0);
    auto le = [&] {
        OpcValor v;
        int32_t q = 0;
        return lib.ReadOPCItem(conexao, grupo, h, &v, nullptr, &q);
    };
    EXPECT_EQ(s.sessoes(), 1);
    const char* quedas[] = {"queda", "queda", "encerra", "queda", "queda", "queda"};
    for (const char* queda : quedas) {
        SCOPED_TRACE(queda);
        ASSERT_EQ(s.comando(queda), "ok");
        if (QByteArray(queda) == "encerra") {
            ASSERT_EQ(s.comando("queda"), "ok");
        }
        QDeadlineTimer prazo(20000);
        while (le() != OPC_OK && !prazo.hasExpired()) QThread::msleep(50);
        ASSERT_EQ(le(), OPC_OK);
        EXPECT_EQ(s.sessoes(), 1);
    }
    // A session the server closed under a live channel is replaced at once.
    ASSERT_EQ(s.comando("encerra"), "ok");
    EXPECT_EQ(le(), OPC_OK);
    EXPECT_EQ(s.sessoes(), 1);

    // The other stations still find room.
    const int32_t outra = lib.ConnectOPC("", s.endpoint().toUtf8(), -1);
    EXPECT_GT(outra, 0);
    EXPECT_EQ(s.sessoes(), 2);
    EXPECT_EQ(lib.DisconnectOPC(outra), OPC_OK);
    EXPECT_EQ(lib.DisconnectOPC(conexao), OPC_OK);
    QDeadlineTimer prazo(5000);
    while (s.sessoes() != 0 && !prazo.hasExpired()) QThread::msleep(50);
    EXPECT_EQ(s.sessoes(), 0);
}

// The connection's bound holds for the whole opening (socket, channel, session,
// activation), not for each step: a server slow at every step is not reached.
TEST(OpcPrazo, TheWholeOpeningHasOneDeadline) {
    plcsim::Processo s;
    ASSERT_TRUE(s.iniciar()) << s.erro().toStdString();
    BibliotecaOpc lib(QStringLiteral(ERP_OPC_DIR));
    ASSERT_TRUE(lib.carregada());
    struct Caso {
        int atrasoMs;
        bool alcancado;
    } casos[] = {{200, true}, {1500, false}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.atrasoMs);
        Retransmissor r(s.porta(), c.atrasoMs);
        QElapsedTimer t;
        t.start();
        const int32_t conexao = lib.ConnectOPC("", r.endpoint(), -1);
        const qint64 ms = t.elapsed();
        if (c.alcancado) {
            EXPECT_GT(conexao, 0);
            if (conexao > 0) lib.DisconnectOPC(conexao);
        } else {
            EXPECT_EQ(conexao, -1);
            EXPECT_LT(ms, 4500);  // 3 s and some; each step alone would have been taken
        }
    }
}

// A server so slow that the opening's deadline ends while the new session awaits its
// activation: that session is closed, not left on the server until its time-out (a server
// that allows three sessions would refuse every station after three such attempts).
TEST(OpcSessoes, ASessionWhoseActivationRunsOutOfTimeIsNotLeft) {
    plcsim::Processo s;
    ASSERT_TRUE(s.iniciar(30000, {"--sessoes", "3"})) << s.erro().toStdString();
    BibliotecaOpc lib(QStringLiteral(ERP_OPC_DIR));
    ASSERT_TRUE(lib.carregada());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each answer 900 ms late: the session is created at about 2.7 s, its activation is
        // answered after the 3 s.
        Retransmissor r(s.porta(), 900);
        EXPECT_EQ(lib.ConnectOPC("", r.endpoint(), -1), -1);
    }
    QDeadlineTimer prazo(5000);
    while (s.sessoes() != 0 && !prazo.hasExpired()) QThread::msleep(50);
    EXPECT_EQ(s.sessoes(), 0);
    const int32_t conexao = lib.ConnectOPC("", s.endpoint().toUtf8(), -1);
    EXPECT_GT(conexao, 0);
    if (conexao > 0) lib.DisconnectOPC(conexao);
}

// ---- without a server --------------------------------------------------------------------

TEST(OpcSemServidor, AClosedPortGivesMinusOneWithinTheConnectionTimeOut) {
    BibliotecaOpc lib(QStringLiteral(ERP_OPC_DIR));
    ASSERT_TRUE(lib.carregada());
    QTcpServer s;
    ASSERT_TRUE(s.listen(QHostAddress::LocalHost));
    quint16 porta = s.serverPort();
    s.close();
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(lib.ConnectOPC("", "opc.tcp://127.0.0.1:" + QByteArray::number(porta), -1), -1);
    EXPECT_EQ(lib.ConnectOPC("", "não é um endereço", -1), -1);
    EXPECT_EQ(lib.ConnectOPC("", "opc.tcp://127.0.0.1:99999", -1), -1);
    EXPECT_LT(t.elapsed(), 10000);
}

TEST(OpcSemServidor, AServerThatNeverAnswersGivesMinusOneWithinTheConnectionTimeOut) {
    BibliotecaOpc lib(QStringLiteral(ERP_OPC_DIR));
    ASSERT_TRUE(lib.carregada());
    QTcpServer mudo;  // accepts (the kernel does) and never answers
    ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(lib.ConnectOPC("", "opc.tcp://127.0.0.1:" + QByteArray::number(mudo.serverPort()), -1), -1);
    EXPECT_LT(t.elapsed(), 10000);
}

TEST(OpcCarregador, AMissingLibraryIsAnErrorValueNotACrash) {
    QTemporaryDir vazia;
    BibliotecaOpc lib(vazia.path());
    EXPECT_FALSE(lib.carregada());
    EXPECT_TRUE(lib.erro().contains(vazia.path())) << lib.erro().toStdString();
    EXPECT_EQ(lib.ConnectOPC("", "opc.tcp://127.0.0.1:4840", -1), -1);
    OpcValor v;
    std::strcpy(v.texto, "velho");
    int32_t q = OPC_QUALIDADE_BOA;
    EXPECT_LT(lib.ReadOPCItem(1, 1, 1, &v, nullptr, &q), 0);
    EXPECT_STREQ(v.texto, "");
    EXPECT_EQ(q, OPC_QUALIDADE_RUIM);
    EXPECT_LT(lib.WriteOPCItem(1, 1, 1, &v, 0), 0);
}

TEST(OpcCarregador, ALibraryWithoutEveryOperationIsNotUsed) {
    BibliotecaOpc lib(QStringLiteral(OPC_INCOMPLETA_DIR));
    EXPECT_FALSE(lib.carregada());
    EXPECT_TRUE(lib.erro().contains("ReadOPCItem")) << lib.erro().toStdString();
    EXPECT_FALSE(lib.erro().contains("ConnectOPC")) << lib.erro().toStdString();
    EXPECT_EQ(lib.ConnectOPC("", "opc.tcp://127.0.0.1:4840", -1), -1);
}

TEST(OpcCarregador, ValueRecordsNeverCutTheText) {
    OpcValor v;
    EXPECT_TRUE(BibliotecaOpc::valor(QString(OPC_TEXTO_MAX - 1, 'a'), v));
    EXPECT_FALSE(BibliotecaOpc::valor(QString(OPC_TEXTO_MAX, 'a'), v));
    EXPECT_STREQ(v.texto, "");
}

}  // namespace
