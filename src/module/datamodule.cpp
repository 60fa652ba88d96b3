#include "module/datamodule.h"

#include "platform/base/configuracao.h"

#include "platform/db/papel.h"
#include "platform/db/query.h"
#include "module/log.h"
#include "module/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace erp::modulo {

// Starts null and is not set by the constructor: whoever creates the module must store it here
// before other code uses it.
TDataModule_Library* DataModule_Library = nullptr;

bool TGridLocalizer::activate(const QString& path, int entry) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    QStringList sections;
    QList<QMap<QString, QString>> entries;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            sections << line.mid(1, line.size() - 2);
            entries.append(QMap<QString, QString>());
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && !entries.isEmpty()) entries.last().insert(line.left(eq).trimmed(), line.mid(eq + 1));
    }
    if (sections.isEmpty()) return false;
    language_ = qBound(0, entry, int(sections.size()) - 1);
    texts_ = entries[language_];
    fileName_ = path;
    active_ = true;
    return true;
}

QString TGridLocalizer::text(const QString& id, const QString& builtIn) const {
    if (!active_) return builtIn;
    return texts_.value(id, builtIn);
}

double ParametroNumerico(const QString& texto, double padrao) {
    bool ok = false;
    QString t = texto.trimmed();
    double v = t.toDouble(&ok);
    // Second try with a decimal comma: "1,5" becomes 1.5. "1.234,5" turns into "1.234.5", which is
    // still no number, so the default is returned.
    if (!ok) v = t.replace(u',', u'.').toDouble(&ok);
    return ok ? v : padrao;
}

QStringList TDataModule_Library::parametrosIniciais() {
    return {
        // The server (or the servers, comma separated) as libpq reads it from the settings.
        QStringLiteral("SERVER NAME=") + erp::ParametrosConexaoLibpq([](const QString& chave) {
                                             return erp::modulo::setting(chave);
                                         }).value(QStringLiteral("host")),
        QStringLiteral("NET PROTOCOL=TNS"),
        QStringLiteral("OPEN MODE=READ/WRITE"),
        QStringLiteral("SQLPASSTHRU MODE=SHARED AUTOCOMMIT"),
        QStringLiteral("SQLQRYMODE=SERVER"),
        QStringLiteral("ENABLE BCD=FALSE"),
        QStringLiteral("ENABLE INTEGERS=FALSE"),
        QStringLiteral("MAX ROWS=-1"),
        QStringLiteral("BLOB SIZE=8192"),
        QStringLiteral("BLOBS TO CACHE=6144"),
        QStringLiteral("ROWSET SIZE=20"),
        QStringLiteral("BATCH COUNT=200"),
        QStringLiteral("LANGDRIVER=BLLT1PT0"),
        QStringLiteral("LIST SYNONYMS=NONE"),
        QStringLiteral("ENABLE SCHEMA CACHE=FALSE"),
        QStringLiteral("SCHEMA CACHE SIZE=8"),
        QStringLiteral("SCHEMA CACHE TIME=-1"),
        QStringLiteral("SCHEMA CACHE DIR="),
        QStringLiteral("USER NAME=") + erp::modulo::setting(QStringLiteral("database/user")).toString(),
        QStringLiteral("DEFAULT COMPANY=1"),
    };
}

TDataModule_Library::TDataModule_Library() {
    Database1.setParams(parametrosIniciais());
    // How the module logs in when the host did not hand over its session: the libpq
    // keywords of the settings' [database] group (the role password is not one of them).
    QMap<QString, QString> login =
        erp::ParametrosConexaoLibpq([](const QString& chave) { return erp::modulo::setting(chave); });
    if (!login.contains(QStringLiteral("application_name")))
        login.insert(QStringLiteral("application_name"), QStringLiteral("producaoautomatizada"));
    Database1.setLoginParameters(login);
    // The hook keeps a pointer to this object, so the module must not be copied or moved once
    // built.
    Database1.setAfterConnect([this](erp::db::Database&) { Database1AfterConnect(); });
    DataModuleCreate();
}

TDataModule_Library::~TDataModule_Library() = default;

void TDataModule_Library::DataModuleCreate() {
    // The module reads its passwords from the settings file: one that others may read is
    // told when the module loads (and at every cycle start, in the monitor).
    if (const QString aviso = erp::modulo::AvisoPermissaoConfiguracao(); !aviso.isEmpty())
        qCWarning(lcModulo).noquote() << aviso;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/traducaodevexpress.ini");
    if (!QFileInfo::exists(path)) return;
    cxLocalizer.activate(path, 1);
}

void TDataModule_Library::Database1AfterConnect() {
    {
        // The role check answers a challenge of the server: the password is not sent.
        auto trava = Database1.lock();
        erp::db::HabilitaPapel(Database1.handle(), QStringLiteral("VARDA_USER"),
                               erp::modulo::setting(QStringLiteral("database/role_password")).toString());
    }

    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(QStringLiteral("select varda.set_nls_parameters()"));
    q.execSql();

    AplicaEsperaTrava();

    q.setSql(QStringLiteral("select pkg_varda.set_empresa(:empresa)"));
    const std::optional<double> daSessao = EmpresaSessao();
    q.bindFloat(QStringLiteral("empresa"),
                daSessao ? *daSessao : ParametroNumerico(Database1.paramValue(QStringLiteral("DEFAULT COMPANY")), 1));
    q.execSql();
}

void TDataModule_Library::LembraEmpresaSessao(std::optional<double> empresa) {
    std::lock_guard g(FTravaEmpresa);
    FEmpresaSessao = empresa;
}

std::optional<double> TDataModule_Library::EmpresaSessao() const {
    std::lock_guard g(FTravaEmpresa);
    return FEmpresaSessao;
}

void TDataModule_Library::AplicaEsperaTrava() {
    bool ok = false;
    const int ms = erp::modulo::setting(QStringLiteral("database/espera_trava_ms"), 10000).toInt(&ok);
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(QStringLiteral("select set_config('lock_timeout', :espera, false)"));
    q.bindText(QStringLiteral("espera"), QString::number(ok && ms >= 0 ? ms : 10000) + QStringLiteral("ms"));
    q.execSql();
}

void TDataModule_Library::LembraEsperaTravaHost() {
    const void* sessao = Database1.handle();
    if (!sessao || !Database1.isAdopted() || (sessao == FSessaoHost && FEsperaTravaHost)) return;
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(QStringLiteral("select current_setting('lock_timeout') as espera"));
    q.abreUmaLinha();
    FEsperaTravaHost = q.field(QStringLiteral("espera")).asString();
    FSessaoHost = sessao;
}

void TDataModule_Library::RestauraEsperaTravaHost() {
    if (!FEsperaTravaHost || !Database1.isAdopted() || Database1.handle() != FSessaoHost || !Database1.isConnected())
        return;
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(QStringLiteral("select set_config('lock_timeout', :espera, false)"));
    q.bindText(QStringLiteral("espera"), *FEsperaTravaHost);
    q.execSql();
}

void TDataModule_Library::SetEmpresa(double codigo_empresa) {
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(QStringLiteral("select pkg_varda.set_empresa(:empresa)"));
    q.bindFloat(QStringLiteral("empresa"), codigo_empresa);
    q.execSql();
    LembraEmpresaSessao(codigo_empresa);
}

}  // namespace erp::modulo
