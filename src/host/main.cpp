// erphost: the ERP host program. It opens its own database session, leaves its connection
// parameters for the module in varda.varda_session, loads the module and drives it
// through its three entry points.
#include "platform/base/configuracao.h"
#include "platform/base/erro.h"
#include "platform/base/processo.h"
#include "platform/base/versao.h"
#include "platform/db/papel.h"

#include <libpq-fe.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <dlfcn.h>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using TratadorExcecao = void (*)(QObject*, const char*);
using FnDBSync = void (*)(void*, void*, void*);
using FnExF = void (*)(unsigned char);
using FnLibExit = void (*)();

// The host's application object: failures that escape an event handler go to the
// handler the module installed (its error window), as the ERP's application does.
class HostApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Exceptions must not travel through Qt's event loop, so both kinds end here and the event
    // counts as not handled.
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            report(receiver, erp::TextoExcecao(e).toUtf8().constData());
        } catch (...) {
            report(receiver, "Falha desconhecida.");
        }
        return false;
    }

    void report(QObject* sender, const char* message) {
        // The handler's address is kept as an integer in a dynamic property of the application.
        // When the property is not set the value is 0 and the message goes to stderr. The cast is
        // unchecked, so whoever sets the property must store a function of exactly this signature.
        const auto h = reinterpret_cast<TratadorExcecao>(property("erpOnException").value<quintptr>());
        if (h) {
            try {
                h(sender, message);
                return;
            } catch (const std::exception& e) {
                // A handler that fails itself has its own error printed first, and then the
                // original message follows below, so neither is lost.
                std::fprintf(stderr, "erphost: %s\n", qPrintable(erp::TextoExcecao(e)));
            }
        }
        std::fprintf(stderr, "erphost: %s\n", message);
    }
};

// Owns the connection and closes it on each way out of main, including the early returns. libpq
// hands back an object even when connecting fails, and that one needs PQfinish too. A copy of this
// struct would close the same connection twice.
struct Sessao {
    PGconn* conn = nullptr;
    ~Sessao() {
        if (conn) PQfinish(conn);
    }
};

// Runs one statement with text parameters and discards any rows. The parameters are taken by value
// so that the pointers in v stay valid during the call. An empty QByteArray still points to an
// empty text, so it arrives as an empty string and not as NULL.
void exec(PGconn* c, const char* sql, std::vector<QByteArray> params = {}) {
    std::vector<const char*> v;
    for (auto& p : params) v.push_back(p.constData());
    PGresult* r = PQexecParams(c, sql, int(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        // The text is copied before PQclear because the error field belongs to the result. The
        // field is null when the failure did not come from the server, for example on a lost
        // connection, and then the connection's own message is used.
        const std::string msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)
                                    ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)
                                    : PQerrorMessage(c);
        PQclear(r);
        throw std::runtime_error(msg);
    }
    PQclear(r);
}

// Whether libpq connection text (keywords or a URI) carries a password: a command line
// is seen by every local user (ps), so the password belongs in the settings file or in
// libpq's password file.
bool ConninfoTemSenha(const QByteArray& conninfo) {
    char* erro = nullptr;
    PQconninfoOption* opcoes = PQconninfoParse(conninfo.constData(), &erro);
    if (!opcoes) {
        // Unreadable text: libpq reports it when connecting.
        PQfreemem(erro);
        return false;
    }
    bool tem = false;
    for (PQconninfoOption* o = opcoes; o->keyword; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val) tem = true;
    PQconninfoFree(opcoes);
    return tem;
}

// The keywords given in libpq connection text (keywords or a URI); false when libpq cannot
// read it.
bool ParametrosDoConninfo(const QByteArray& conninfo, QMap<QString, QString>* parametros) {
    char* erro = nullptr;
    PQconninfoOption* opcoes = PQconninfoParse(conninfo.constData(), &erro);
    if (!opcoes) {
        PQfreemem(erro);
        return false;
    }
    for (PQconninfoOption* o = opcoes; o->keyword; ++o)
        if (o->val && *o->val) parametros->insert(QString::fromUtf8(o->keyword), QString::fromUtf8(o->val));
    PQconninfoFree(opcoes);
    return true;
}

QString settingsFile(const QString& given) {
    return given.isEmpty() ? erp::CaminhoConfiguracao() : given;
}

// The loaded module, unloaded only after the application object is gone: objects the
// module's code made may still hang under the application's (the platform's among them)
// until it is destroyed, and their destructors are the module's code.
struct ModuloCarregado {
    void* handle = nullptr;
    ModuloCarregado() = default;
    ModuloCarregado(const ModuloCarregado&) = delete;
    ModuloCarregado& operator=(const ModuloCarregado&) = delete;
    ~ModuloCarregado() {
        if (handle) dlclose(handle);
    }
};

// The command line's options.
struct Opcoes {
    QCommandLineOption settings{QStringLiteral("settings"), QStringLiteral("Arquivo de configuração (INI)."),
                                QStringLiteral("arquivo")};
    QCommandLineOption conn{QStringLiteral("conninfo"), QStringLiteral("Conexão libpq (substitui o grupo [database])."),
                            QStringLiteral("conninfo")};
    QCommandLineOption module{QStringLiteral("module"), QStringLiteral("Caminho do módulo."),
                              QStringLiteral("arquivo")};
    QCommandLineOption modeless{QStringLiteral("nao-modal"),
                                QStringLiteral("Abre a janela sem esperar (sem checagem do relógio).")};
    QCommandLineOption language{QStringLiteral("idioma"), QStringLiteral("1 Português, 2 Espanhol, 3 Inglês."),
                                QStringLiteral("n"), QStringLiteral("1")};
    QCommandLineOption company{QStringLiteral("empresa"), QStringLiteral("Empresa da sessão."), QStringLiteral("n"),
                               QStringLiteral("1")};
    QCommandLineOption close{QStringLiteral("fechar-apos"),
                             QStringLiteral("Fecha as janelas após N milissegundos (testes, demonstração)."),
                             QStringLiteral("ms")};
};

void LeLinhaDeComando(QCommandLineParser& cli, const Opcoes& o, const QApplication& app) {
    cli.setApplicationDescription(QStringLiteral("Programa hospedeiro do módulo de produção automatizada."));
    cli.addHelpOption();
    cli.addVersionOption();
    cli.addOptions({o.settings, o.conn, o.module, o.modeless, o.language, o.company, o.close});
    cli.process(app);
}

// Opens the host's session: the keywords of --conninfo (its text or URI read by libpq), else
// of the settings' [database] group; several servers listed ask for the one that takes writes.
void Conecta(Sessao& sessao, const QCommandLineParser& cli, const Opcoes& o, const QSettings& settings) {
    QMap<QString, QString> parametros;
    bool legivel = true;
    if (cli.isSet(o.conn)) {
        const QByteArray conninfo = cli.value(o.conn).toUtf8();
        if (ConninfoTemSenha(conninfo))
            throw std::runtime_error(
                "--conninfo não aceita senha (password=): a linha de comando é visível a todos os usuários do "
                "computador; use o grupo [database] do arquivo de configuração ou o arquivo de senhas do "
                "libpq (PGPASSFILE)");
        legivel = ParametrosDoConninfo(conninfo, &parametros);
        erp::ParametrosVariosServidores(parametros);
        // Unreadable text: libpq says what is wrong with it.
        if (!legivel) sessao.conn = PQconnectdb(conninfo.constData());
    } else {
        parametros = erp::ParametrosConexaoLibpq([&settings](const QString& chave) { return settings.value(chave); });
    }
    if (legivel) {
        std::vector<QByteArray> keys, values;
        for (auto it = parametros.cbegin(); it != parametros.cend(); ++it) {
            keys.push_back(it.key().toUtf8());
            values.push_back(it.value().toUtf8());
        }
        std::vector<const char*> kp, vp;
        for (size_t i = 0; i < keys.size(); ++i) {
            kp.push_back(keys[i].constData());
            vp.push_back(values[i].constData());
        }
        kp.push_back(nullptr);
        vp.push_back(nullptr);
        sessao.conn = PQconnectdbParams(kp.data(), vp.data(), 0);
    }
    if (PQstatus(sessao.conn) != CONNECTION_OK)
        throw std::runtime_error(std::string("não foi possível conectar: ") + PQerrorMessage(sessao.conn));
    PQsetClientEncoding(sessao.conn, "UTF8");
}

// The host's session carries the role, the national settings and the company, and leaves the
// connection parameters for the module (never a password).
void PreparaSessao(PGconn* conn, const QCommandLineParser& cli, const Opcoes& o, const QSettings& settings) {
    erp::db::HabilitaPapel(conn, QStringLiteral("VARDA_USER"),
                           settings.value(QStringLiteral("database/role_password")).toString());
    exec(conn, "select varda.set_nls_parameters()");
    exec(conn, "select pkg_varda.set_empresa($1)", {cli.value(o.company).toUtf8()});
    const QByteArray servidor = PQhost(conn), usuario = PQuser(conn);
    const std::vector<std::pair<QByteArray, QByteArray>> linhas{
        {"*BDE*SERVER NAME", servidor},
        {"*BDE*USER NAME", usuario},
        {"*BDE*LANGUAGE", cli.value(o.language).toUtf8()},
        {"*BDE*DEFAULT COMPANY", cli.value(o.company).toUtf8()},
    };
    int ordem = 0;
    for (const auto& [nome, valor] : linhas)
        exec(conn, "insert into varda.varda_session (name, c_value, n_value) values ($1, $2, $3)",
             {nome, valor, QByteArray::number(++ordem)});
}

// The module's three entry points.
struct Entradas {
    FnDBSync dbSync = nullptr;
    FnExF exF = nullptr;
    FnLibExit libExit = nullptr;
};

// Loads the module (the one given, else the one beside the program or in ../entry); false,
// said on standard error, when it cannot be loaded or lacks an entry point.
bool CarregaModulo(QString modulePath, ModuloCarregado& modulo, Entradas* entradas) {
    if (modulePath.isEmpty()) {
        const QDir dir(QCoreApplication::applicationDirPath());
        for (const QString& c :
             {QStringLiteral("libproducaoautomatizada.so"), QStringLiteral("../entry/libproducaoautomatizada.so")})
            if (QFileInfo::exists(dir.filePath(c))) modulePath = dir.filePath(c);
    }
    void* lib = dlopen(QFile::encodeName(modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
    modulo.handle = lib;
    if (!lib) {
        std::fprintf(stderr, "erphost: não foi possível carregar o módulo %s: %s\n", qPrintable(modulePath), dlerror());
        return false;
    }
    entradas->dbSync = reinterpret_cast<FnDBSync>(dlsym(lib, "DBSync"));
    entradas->exF = reinterpret_cast<FnExF>(dlsym(lib, "Ex_F_ProducaoAutomatizada"));
    entradas->libExit = reinterpret_cast<FnLibExit>(dlsym(lib, "LibExit"));
    if (!entradas->dbSync || !entradas->exF || !entradas->libExit) {
        std::fprintf(stderr, "erphost: o módulo não exporta DBSync, Ex_F_ProducaoAutomatizada e LibExit\n");
        return false;
    }
    return true;
}

// Closes whatever top-level windows are open, again and again, so that a modal window and the
// message boxes before it are all dismissed.
void FechaJanelasACada(QApplication& app, int ms) {
    auto* t = new QTimer(&app);
    QObject::connect(t, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
    });
    t->start(ms);
}

}  // namespace

int main(int argc, char** argv) {
    ModuloCarregado modulo;  // declared first: destroyed after the application
    HostApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("erphost"));
    QApplication::setApplicationVersion(QString::fromLatin1(erp::kVersao));
    QCommandLineParser cli;
    const Opcoes o;
    LeLinhaDeComando(cli, o, app);

    const QString settingsPath = settingsFile(cli.value(o.settings));
    // The module reads the same file.
    qputenv("PRODUCAO_AUTOMATIZADA_SETTINGS", settingsPath.toLocal8Bit());
    QSettings settings(settingsPath, QSettings::IniFormat);
    // The process is about to hold the database and role passwords: no core dump of it
    // unless the settings ask for one (a developer's machine).
    if (!settings.value(QStringLiteral("host/core_dump"), false).toBool() && !erp::ImpedeDespejoDeMemoria())
        std::fprintf(stderr, "erphost: não foi possível desligar o despejo de memória (core dump)\n");

    Sessao sessao;
    try {
        Conecta(sessao, cli, o, settings);
        PreparaSessao(sessao.conn, cli, o, settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "erphost: %s\n", qPrintable(erp::TextoExcecao(e)));
        return 2;
    }

    Entradas entradas;
    if (!CarregaModulo(cli.value(o.module), modulo, &entradas)) return 3;
    if (cli.isSet(o.close)) FechaJanelasACada(app, cli.value(o.close).toInt());

    int rc = 0;
    try {
        entradas.dbSync(nullptr, sessao.conn, nullptr);
        const bool modal = !cli.isSet(o.modeless);
        entradas.exF(modal ? 1 : 0);
        if (!modal) rc = app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "erphost: %s\n", qPrintable(erp::TextoExcecao(e)));
        rc = 1;
    }
    entradas.libExit();
    return rc;
}
