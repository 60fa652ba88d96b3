#include "espera.h"
#include "pseudoterminal.h"
#include "testdb.h"
#include "zebrasim.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <libpq-fe.h>
#include <dlfcn.h>
#include <functional>
#include <sys/resource.h>

using erp::test::TestDb;

namespace {

// A code of -1 stands for a process that crashed or was killed, which keeps it apart from the exit
// codes 0 and 2 that the tests expect.
struct HostRun {
    int code = -1;
    QString err;
};

// `conninfo` empty: the suite's connection; `ini` lines of the settings' [database] group
// instead of --conninfo when given.
HostRun runHost(const QString& rolePassword, const QStringList& extra = {}, const QString& conninfo = {},
                const QByteArray& ini = {}) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    QFile f(settings);
    f.open(QIODevice::WriteOnly);
    f.write("[database]\nrole_password=" + rolePassword.toUtf8() + "\n" + ini);
    f.close();
    const QStringList conexao = ini.isEmpty()
                                    ? QStringList{QStringLiteral("--conninfo"),
                                                  conninfo.isEmpty() ? TestDb::instance().appConnInfo() : conninfo}
                                    : QStringList{};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ERPHOST_PATH), QStringList{QStringLiteral("--settings"), settings} + conexao +
                                              QStringList{QStringLiteral("--fechar-apos"), QStringLiteral("300")} +
                                              extra);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

// The first pass adds no window option, the second adds --nao-modal, and both must exit with 0.
// The session rows are counted after both processes have ended, so a row left behind by either one
// fails the test.
TEST(Host, LoadsTheModuleOpensAndClosesTheWindow) {
    for (const QStringList& modo : {QStringList{}, QStringList{QStringLiteral("--nao-modal")}}) {
        const HostRun r = runHost(qEnvironmentVariable("ERP_ROLE_PASSWORD"),
                                  modo + QStringList{QStringLiteral("--idioma"), QStringLiteral("3")});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }
    // The module consumed the host's session rows.
    EXPECT_EQ(TestDb::instance().adminValue(QStringLiteral("select count(*) from varda.varda_session")),
              QStringLiteral("0"));
}

// The host program holds the passwords: it writes no core dump unless the setting
// host/core_dump asks for one. Read from the running host's limits, once the module is in.
TEST(Host, NoCoreDumpUnlessTheSettingAsksForOne) {
    struct rlimit proprio {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &proprio), 0);
    // Children inherit the limit: one above 0 shows whether the host lowered it.
    struct rlimit aberto = proprio;
    aberto.rlim_cur = proprio.rlim_max == RLIM_INFINITY ? rlim_t(1) << 30 : proprio.rlim_max;
    if (aberto.rlim_cur == 0) GTEST_SKIP() << "the core size limit of this machine is 0";
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &aberto), 0);
    struct Caso {
        const char* nome;
        QByteArray configuracao;
        bool permitido;
    };
    const Caso casos[] = {
        {"default", "", false},
        {"setting off", "[host]\ncore_dump=false\n", false},
        {"setting on", "[host]\ncore_dump=true\n", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[database]\nrole_password=" + qgetenv("ERP_ROLE_PASSWORD") + "\n" + c.configuracao);
        f.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The address sanitizer sets the core size limit to 0 on its own; the host's own
        // choice is what is checked here.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":disable_coredump=0"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ERPHOST_PATH),
                {QStringLiteral("--settings"), settings, QStringLiteral("--conninfo"), TestDb::instance().appConnInfo(),
                 QStringLiteral("--nao-modal"), QStringLiteral("--fechar-apos"), QStringLiteral("3000")});
        ASSERT_TRUE(p.waitForStarted());
        const QString proc = QStringLiteral("/proc/%1/").arg(p.processId());
        auto le = [&](const char* nome) {
            QFile arquivo(proc + QLatin1String(nome));
            return arquivo.open(QIODevice::ReadOnly) ? arquivo.readAll() : QByteArray();
        };
        const bool carregado = erp::test::esperar(
            [&] { return le("maps").contains("libproducaoautomatizada") || p.state() == QProcess::NotRunning; }, 20000);
        QByteArray limite;
        for (const QByteArray& linha : le("limits").split('\n'))
            if (linha.startsWith("Max core file size")) limite = linha.simplified();
        p.waitForFinished(30000);
        ASSERT_TRUE(carregado);
        ASSERT_FALSE(limite.isEmpty()) << p.readAllStandardError().constData();
        const QList<QByteArray> campos = limite.split(' ');  // Max core file size SOFT HARD bytes
        ASSERT_GE(campos.size(), 6) << limite.constData();
        if (c.permitido) {
            EXPECT_NE(campos[4], QByteArray("0")) << limite.constData();
        } else {
            EXPECT_EQ(campos[4], QByteArray("0")) << limite.constData();
            EXPECT_EQ(campos[5], QByteArray("0")) << limite.constData();
        }
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    }
    ::setrlimit(RLIMIT_CORE, &proprio);
}

// The wrong password goes into the settings file just like a right one. Exit code 2 tells an
// orderly refusal from a crash, which would come back as -1.
TEST(Host, WrongRolePasswordStopsTheHost) {
    const HostRun r = runHost(QStringLiteral("errada"));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("VARDA_USER"))) << r.err.toStdString();
}

// Several servers listed, the first one not there: the host logs in on the one that is,
// from --conninfo (keywords, URI) and from the settings file (an INI list, quoted or not).
TEST(Host, SeveralServersListedTheOneThereIsUsed) {
    const QMap<QString, QString> kw = TestDb::instance().appKeywords();
    const QString hosts = QStringLiteral("/nonexistent-erp-server,") + kw.value(QStringLiteral("host"));
    const QString porta = kw.value(QStringLiteral("port"), QStringLiteral("5432"));
    const QString usuario = kw.value(QStringLiteral("user")), banco = kw.value(QStringLiteral("dbname"));
    struct Caso {
        const char* nome;
        QString conninfo;
        QByteArray ini;
    };
    const Caso casos[] = {
        {"conninfo", QStringLiteral("host='%1' port=%2 user=%3 dbname=%4").arg(hosts, porta, usuario, banco), {}},
        {"uri",
         QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
             .arg(banco, QString::fromUtf8(QUrl::toPercentEncoding(hosts)), porta, usuario),
         {}},
        {"ini list",
         {},
         QStringLiteral("host=%1\nport=%2\nuser=%3\ndbname=%4\n").arg(hosts, porta, usuario, banco).toUtf8()},
        {"ini quoted",
         {},
         QStringLiteral("host=\"%1\"\nport=%2\nuser=%3\ndbname=%4\n").arg(hosts, porta, usuario, banco).toUtf8()},
    };
    for (const Caso& c : casos) {
        const HostRun r = runHost(qEnvironmentVariable("ERP_ROLE_PASSWORD"), {}, c.conninfo, c.ini);
        EXPECT_EQ(r.code, 0) << c.nome << ": " << r.err.toStdString();
    }
}

// A password on the command line is seen by every local user: --conninfo refuses one,
// in keyword and in URI form, before connecting.
TEST(Host, ConninfoWithAPasswordIsRefused) {
    const QString base = TestDb::instance().appConnInfo();
    const QMap<QString, QString> kw = TestDb::instance().appKeywords();
    const QString uri = QStringLiteral("postgresql://%1:segredo@/%2?host=%3&port=%4")
                            .arg(kw.value(QStringLiteral("user")), kw.value(QStringLiteral("dbname")),
                                 QString::fromUtf8(QUrl::toPercentEncoding(kw.value(QStringLiteral("host")))),
                                 kw.value(QStringLiteral("port"), QStringLiteral("5432")));
    for (const QString& conninfo :
         {base + QStringLiteral(" password=segredo"), base + QStringLiteral(" password = 'segredo'"), uri}) {
        const HostRun r = runHost(qEnvironmentVariable("ERP_ROLE_PASSWORD"), {}, conninfo);
        EXPECT_EQ(r.code, 2) << conninfo.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("password="))) << r.err.toStdString();
    }
    // the same connection without the password works
    EXPECT_EQ(runHost(qEnvironmentVariable("ERP_ROLE_PASSWORD")).code, 0);
}

// Neither the loader of the database nor the host's role check puts the role password on
// a command line (ps) or in the server log, statement logging on.
TEST(Host, NoSecretInTheProcessListOrTheStatementLog) {
    const QString dirPg = qEnvironmentVariable("ERP_PG_DIR"), fonte = qEnvironmentVariable("ERP_SOURCE_DIR");
    if (dirPg.isEmpty() || fonte.isEmpty()) GTEST_SKIP() << "ERP_PG_DIR and ERP_SOURCE_DIR are needed";
    QFile log(dirPg + QStringLiteral("/server.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const qint64 inicioLog = log.size();

    // Samples every command line until `p` ends; false when `segredo` was on one.
    auto vigia = [](QProcess& p, const QByteArray& segredo, const QByteArray& marca) {
        bool visto = false, marcaVista = false;
        while (p.state() != QProcess::NotRunning) {
            QProcess ps;
            ps.start(QStringLiteral("ps"), {QStringLiteral("-eo"), QStringLiteral("args")});
            ps.waitForFinished(5000);
            const QByteArray saida = ps.readAllStandardOutput();
            visto = visto || saida.contains(segredo);
            marcaVista = marcaVista || saida.contains(marca);
            p.waitForFinished(20);
        }
        EXPECT_TRUE(marcaVista) << "the process was never seen by ps: " << marca.toStdString();
        return !visto;
    };

    // The loader, every statement of its sessions logged.
    const QByteArray senhaCarga = QUuid::createUuid().toByteArray(QUuid::Id128);
    const QString banco = TestDb::instance().name() + QStringLiteral("_carga");
    QProcess carga;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every way the server logs statements: all of them, by duration, by sampling.
    env.insert(QStringLiteral("PGOPTIONS"),
               QStringLiteral("-c log_statement=all -c log_min_duration_statement=0 -c log_min_duration_sample=0"
                              " -c log_statement_sample_rate=1 -c log_transaction_sample_rate=1"));
    env.insert(QStringLiteral("SENHA_TESTE"), QString::fromLatin1(senhaCarga));
    env.insert(QStringLiteral("BANCO_TESTE"), banco);
    carga.setProcessEnvironment(env);
    carga.setProcessChannelMode(QProcess::MergedChannels);
    carga.start(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral(". \"$ERP_SOURCE_DIR/scripts/lib/pg.sh\" && "
                                              "pg_build_erp \"$ERP_PG_DIR\" \"$BANCO_TESTE\" \"$SENHA_TESTE\"")});
    ASSERT_TRUE(carga.waitForStarted());
    EXPECT_TRUE(vigia(carga, senhaCarga, "create.sql")) << "the loader's role password was on a command line";
    EXPECT_EQ(carga.exitCode(), 0) << carga.readAll().toStdString();
    {
        PGconn* c = TestDb::instance().connectAdmin(false);
        erp::test::execOrThrow(c, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(banco));
        PQfinish(c);
    }

    // The host's role check, on a database that logs every statement.
    const QByteArray senhaPapel = qgetenv("ERP_ROLE_PASSWORD");
    TestDb::instance().adminExec(
        QStringLiteral("alter database \"%1\" set log_statement = 'all'").arg(TestDb::instance().name()));
    TestDb::instance().adminExec(
        QStringLiteral("alter database \"%1\" set log_min_duration_statement = 0").arg(TestDb::instance().name()));
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[database]\nrole_password=" + senhaPapel + "\n");
    f.close();
    QProcess host;
    QProcessEnvironment envHost = QProcessEnvironment::systemEnvironment();
    envHost.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(envHost);
    host.start(QStringLiteral(ERPHOST_PATH),
               {QStringLiteral("--settings"), settings, QStringLiteral("--conninfo"), TestDb::instance().appConnInfo(),
                QStringLiteral("--fechar-apos"), QStringLiteral("300")});
    ASSERT_TRUE(host.waitForStarted());
    EXPECT_TRUE(vigia(host, senhaPapel, "--fechar-apos")) << "the role password was on a command line";
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    TestDb::instance().adminExec(
        QStringLiteral("alter database \"%1\" reset log_statement").arg(TestDb::instance().name()));
    TestDb::instance().adminExec(
        QStringLiteral("alter database \"%1\" reset log_min_duration_statement").arg(TestDb::instance().name()));

    log.seek(inicioLog);
    const QByteArray linhas = log.readAll();
    // The log did record the statements: the loader's and the role check's.
    EXPECT_TRUE(linhas.contains("create table varda.senha_papel")) << "the loader's statements were not logged";
    EXPECT_TRUE(linhas.contains("varda.habilita_papel($1, $2, $3)")) << "the role check was not logged";
    EXPECT_FALSE(linhas.contains(senhaCarga)) << "the loader's role password is in the server log";
    EXPECT_FALSE(linhas.contains(senhaPapel)) << "the role password is in the server log";
}

TEST(Host, ModuleExportsOnlyItsThreeEntryPoints) {
    // RTLD_NOW resolves the undefined symbols during the load, so a missing one fails here with a
    // text from dlerror and not at a later call. RTLD_LOCAL keeps the module's names out of the
    // lookup of libraries loaded afterwards.
    void* lib = dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* s : {"DBSync", "Ex_F_ProducaoAutomatizada", "LibExit"}) EXPECT_NE(dlsym(lib, s), nullptr) << s;
    // A null from dlsym means that the name is not exported, even if the code exists inside the
    // module. The first name is the mangled form of erp::modulo::Carregar(), so C++ functions are
    // covered as well as plain names.
    for (const char* s : {"_ZN3erp6modulo8CarregarEv", "DataModule_Library", "F_ProducaoAutomatizada", "F_Erro"})
        EXPECT_EQ(dlsym(lib, s), nullptr) << s;
    // Has to come before dlclose, while the module's code is still mapped.
    reinterpret_cast<void (*)()>(dlsym(lib, "LibExit"))();
    dlclose(lib);
}

// The virtual printer as the serial station's (SIMULADOR) printer, its line weighing for
// 600 ms.
void ImpressoraDaEstacaoSerial(const ZebraSim& impressora) {
    TestDb::instance().adminExec(
        QStringLiteral("update varda_pcp.parametro_balanca set porta_impressora_1 = '%1' where estacao = 'SIMULADOR';"
                       "update varda_pcp.linha_producao set timeout_pesagem = 600 where id_linha_producao = 4")
            .arg(impressora.uri()));
}

// The demo's serial station as the plant runs it: erphost loads the module, the window
// opens on the serial line and starts reading by itself (the reading thread comes from the
// maker the module registered when it was loaded), a box goes from the reader and the scale
// to the database and the label printer, and the host closes and unloads the module with
// the station's label job and its calls to the window behind it.
TEST(Host, SerialStationRunsABoxThroughTheLoadedModuleAndExitsCleanly) {
    ZebraSim impressora;
    ASSERT_TRUE(impressora.listen());
    ImpressoraDaEstacaoSerial(impressora);
    QTemporaryDir dir;
    PseudoTerminal leitor, balanca;
    ASSERT_TRUE(leitor.ok() && balanca.ok());
    ASSERT_TRUE(QFile::link(balanca.slave(), dir.filePath(QStringLiteral("com3"))));
    ASSERT_TRUE(QFile::link(leitor.slave(), dir.filePath(QStringLiteral("com4"))));
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[database]\nrole_password=" + qgetenv("ERP_ROLE_PASSWORD") + "\n[devices]\ncom_pattern=" +
            QFile::encodeName(dir.path()) + "/com{n}\n[estacao]\nlinha=4\ninicio_automatico=true\n");
    f.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ClientName"), QStringLiteral("SIMULADOR"));
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ERPHOST_PATH),
            {QStringLiteral("--settings"), settings, QStringLiteral("--conninfo"), TestDb::instance().appConnInfo(),
             QStringLiteral("--fechar-apos"), QStringLiteral("15000")});
    ASSERT_TRUE(p.waitForStarted());

    // Pre-label 1000031 (product 100, 10 pieces) until the box is registered; a stable
    // 12.345 kg at the scale all along.
    const QByteArray preEtiqueta =
        "\x02"
        "000000100000100003"
        "1RN0100\r\n";
    const QString registrada = QStringLiteral(
        "select count(*) from varda_pcp.producao_automatica where id_pre_etiqueta = 1000031 and mensagem_erro = "
        "'Gerado Lote Entrada'");
    QElapsedTimer t;
    t.start();
    qint64 ultimaBalanca = -1000, ultimaLeitura = -3000;
    // The scale's frame every 50 ms and the pre-label every `leituraMs` (unless `basta`,
    // asked first, holds: the wait is over) until the host has ended or `ms` have passed.
    const auto alimenta = [&](qint64 leituraMs, const std::function<bool()>& basta, int ms) {
        return erp::test::esperar(
            [&] {
                if (t.elapsed() - ultimaBalanca >= 50) {
                    balanca.write(
                        "\x02"
                        "E012345\x03");
                    ultimaBalanca = t.elapsed();
                }
                if (t.elapsed() - ultimaLeitura >= leituraMs) {
                    if (basta && basta()) return true;
                    leitor.write(preEtiqueta);
                    ultimaLeitura = t.elapsed();
                }
                return p.state() == QProcess::NotRunning;
            },
            ms);
    };
    const bool caixa = alimenta(
        2000, [&] { return TestDb::instance().adminValue(registrada) != QStringLiteral("0"); }, 14000);
    // Boxes keep coming while the operator closes the station.
    const bool terminou = alimenta(500, {}, 40000);
    if (!terminou) {
        p.kill();
        p.waitForFinished();
    }
    const QString err = QString::fromUtf8(p.readAllStandardError());
    ASSERT_TRUE(terminou) << err.toStdString();
    EXPECT_TRUE(caixa);
    EXPECT_EQ(TestDb::instance().adminValue(registrada), QStringLiteral("1")) << err.toStdString();
    EXPECT_GE(impressora.quantidade(), 1);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    // Stopping never leaves the reading thread waiting for the window's thread to answer.
    EXPECT_FALSE(err.contains(QStringLiteral("sem resposta"))) << err.toStdString();
}

// One serial station in its own erphost process (its own database session), with its
// reader and scale on pseudo-terminals.
struct EstacaoSerial {
    // Members are destroyed in reverse order: the process goes first, then its terminals, and last
    // the directory with the links and settings it was using.
    QTemporaryDir dir;
    PseudoTerminal leitor, balanca;
    QProcess p;

    // Gives false at the first step that fails. The printer address and the weighing timeout are
    // not set here: both stations share those rows, so the test writes them once before the first
    // start.
    bool inicia(int fecharAposMs) {
        if (!leitor.ok() || !balanca.ok()) return false;
        if (!QFile::link(balanca.slave(), dir.filePath(QStringLiteral("com3"))) ||
            !QFile::link(leitor.slave(), dir.filePath(QStringLiteral("com4"))))
            return false;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        QFile f(settings);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write("[database]\nrole_password=" + qgetenv("ERP_ROLE_PASSWORD") + "\n[devices]\ncom_pattern=" +
                QFile::encodeName(dir.path()) + "/com{n}\n[estacao]\nlinha=4\ninicio_automatico=true\n");
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ClientName"), QStringLiteral("SIMULADOR"));
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ERPHOST_PATH),
                {QStringLiteral("--settings"), settings, QStringLiteral("--conninfo"), TestDb::instance().appConnInfo(),
                 QStringLiteral("--fechar-apos"), QString::number(fecharAposMs)});
        // True means that the process was launched, not that its window already reads the ports,
        // so callers must expect early readings to be lost.
        return p.waitForStarted();
    }
};

// Two stations of the same line, each in its own process and session, read the same
// pre-labels at the same moments: every box is registered once, with one box row; every
// other reading of it is refused as a pre-label already used.
TEST(Host, TwoStationsReadingTheSameBoxesRegisterEachOnce) {
    ZebraSim impressora;
    ASSERT_TRUE(impressora.listen());
    ImpressoraDaEstacaoSerial(impressora);
    EstacaoSerial a, b;
    ASSERT_TRUE(a.inicia(30000));
    ASSERT_TRUE(b.inicia(30000));
    const QList<qint64> series{1000032, 1000033, 1000034, 1000035};
    auto eventos = [](qint64 serie) {
        return TestDb::instance()
            .adminValue(QStringLiteral("select count(*) from varda_pcp.producao_automatica where id_pre_etiqueta = %1")
                            .arg(serie))
            .toInt();
    };
    QElapsedTimer t;
    t.start();
    qint64 ultimaBalanca = -1000;
    auto pesa = [&] {
        if (t.elapsed() - ultimaBalanca < 50) return;
        for (EstacaoSerial* e : {&a, &b})
            e->balanca.write(
                "\x02"
                "E012345\x03");
        ultimaBalanca = t.elapsed();
    };
    for (qint64 serie : series) {
        const QByteArray leitura =
            "\x02"
            "000000100" +
            QByteArray::number(serie).rightJustified(10, '0') + "RN0100\r\n";
        // Read again until both stations have answered for it (a station still starting
        // may have missed it).
        bool respondida = false;
        for (int tentativa = 0; tentativa < 5 && !respondida; ++tentativa) {
            a.leitor.write(leitura);
            b.leitor.write(leitura);
            respondida = erp::test::esperar(
                [&] {
                    pesa();
                    return eventos(serie) >= 2;
                },
                3000);
        }
        EXPECT_TRUE(respondida) << serie;
    }
    for (EstacaoSerial* e : {&a, &b}) {
        const bool terminou = erp::test::esperar(
            [&] {
                pesa();
                return e->p.state() == QProcess::NotRunning;
            },
            60000);
        if (!terminou) {
            e->p.kill();
            e->p.waitForFinished();
        }
        EXPECT_TRUE(terminou);
        EXPECT_EQ(e->p.exitStatus(), QProcess::NormalExit) << e->p.readAllStandardError().constData();
    }
    for (qint64 serie : series) {
        EXPECT_EQ(TestDb::instance().adminValue(
                      QStringLiteral("select count(*) || '/' || count(le.id_lote_entrada) from "
                                     "varda_pcp.producao_automatica pa left join varda_pcp.lote_entrada le on "
                                     "le.id_lote_entrada = pa.id_lote_entrada where pa.id_pre_etiqueta = %1 and "
                                     "pa.mensagem_erro = 'Gerado Lote Entrada'")
                          .arg(serie)),
                  QStringLiteral("1/1"))
            << serie;
        EXPECT_EQ(TestDb::instance().adminValue(
                      QStringLiteral("select count(*) from varda_pcp.producao_automatica where id_pre_etiqueta = %1 "
                                     "and mensagem_erro <> 'Gerado Lote Entrada' and mensagem_erro not like "
                                     "'ERROR_0005%'")
                          .arg(serie)),
                  QStringLiteral("0"))
            << serie;
    }
}

}  // namespace
