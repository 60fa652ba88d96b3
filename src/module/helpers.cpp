#include "module/helpers.h"
#include "module/log.h"
#include "platform/base/erro.h"

#include "module/settings.h"
#include "platform/db/query.h"
#include "platform/db/sqlparams.h"

#include <QDir>
#include <QMutexLocker>
#include <QMutex>
#include <QHash>
#include <QFileInfo>
#include <QFile>
#include <QLocale>
#include <QSysInfo>

#include <atomic>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace erp::modulo {

using erp::db::isPlainIdentifier;
using erp::db::Query;

namespace {

const QString kAlias = erp::db::aliasPadrao();

void requireIdentifier(const QString& name, int parts) {
    if (!isPlainIdentifier(name, parts))
        throw HelperError(QStringLiteral("Nome inválido para o banco de dados: \"%1\".").arg(name));
}

}  // namespace

QDateTime DataServidor() {
    Query q(kAlias);
    q.setSql(QStringLiteral("SELECT LOCALTIMESTAMP(0) \"Data\""));
    q.abreUmaLinha();
    return q.field(QStringLiteral("Data")).asDateTime();
}

QString UsuarioAtual() {
    Query q(kAlias);
    // The login user, also after the session enabled the module's role.
    q.setSql(QStringLiteral("select session_user \"USER\""));
    q.abreUmaLinha();
    return q.field(QStringLiteral("USER")).asString();
}

QVariant EmpresaAtual() {
    Query q(kAlias);
    q.setSql(QStringLiteral("select pkg_varda.get_empresa() EMPRESA"));
    q.abreUmaLinha();
    const auto f = q.field(QStringLiteral("EMPRESA"));
    return f.isNull() ? QVariant() : QVariant(f.asInteger());
}

QString NomeEmpresa(double empresa) {
    if (empresa <= 0) return QStringLiteral("<Todas>");
    Query q(kAlias);
    q.setSql(QStringLiteral("select razao_social from varda_fis.empresa where codigo_empresa = :empresa"));
    q.bindFloat(QStringLiteral("empresa"), empresa);
    q.open();
    if (q.eof()) return {};
    return q.field(QStringLiteral("razao_social")).asString().toUpper();
}

QImage LogotipoEmpresa() {
    try {
        Query q(kAlias);
        q.setSql(
            QStringLiteral("select logotipo from varda_fis.empresa where codigo_empresa = pkg_varda.get_empresa()"));
        q.open();
        if (q.eof() || q.field(QStringLiteral("logotipo")).isNull()) return {};
        QImage img;
        img.loadFromData(q.field(QStringLiteral("logotipo")).asBytes());
        return img;
    } catch (...) {
        qCWarning(lcModulo, "Logotipo da empresa não lido: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        return {};
    }
}

double ProximoSequencial(const QString& sequencia) {
    const QString nome = sequencia.trimmed();
    try {
        requireIdentifier(nome, 2);
        Query q(kAlias);
        q.setSql(QStringLiteral("SELECT nextval(:sequencia::regclass) SEQUENCIAL"));
        q.bindText(QStringLiteral("sequencia"), nome);
        q.abreUmaLinha();
        return q.field(QStringLiteral("SEQUENCIAL")).asFloat();
    } catch (const erp::db::DbError& e) {
        // A lost connection is no missing sequence: the caller's handling of an outage
        // must see it as it is.
        if (e.isConnectionLost()) throw;
        qCWarning(lcModulo, "Sequence %s: %s", qUtf8Printable(nome), qUtf8Printable(erp::TextoExcecao(e)));
        throw HelperError(QStringLiteral("Sequence ") + nome + QStringLiteral(" não existe!"));
    } catch (...) {
        qCWarning(lcModulo, "Sequence %s: %s", qUtf8Printable(nome),
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        throw HelperError(QStringLiteral("Sequence ") + nome + QStringLiteral(" não existe!"));
    }
}

QVariant BuscaConfig(const QString& coluna) {
    requireIdentifier(coluna.trimmed(), 1);
    Query q(kAlias);
    q.setSql(QStringLiteral("SELECT ") + coluna.trimmed() + QStringLiteral(" FROM VARDA.CONFIG_VARDA LIMIT 1"));
    q.open();
    if (q.eof()) return {};
    return q.field(0).value();
}

QVariant BuscaValor(const QString& tabela, const QString& coluna, const QString& colunaChave, const QVariant& chave,
                    const QString& condicao) {
    requireIdentifier(tabela.trimmed(), 2);
    requireIdentifier(coluna.trimmed(), 1);
    requireIdentifier(colunaChave.trimmed(), 1);
    QStringList sql{QStringLiteral("SELECT ") + coluna.trimmed() + QStringLiteral(" FROM ") + tabela.trimmed() +
                    QStringLiteral(" WHERE ") + colunaChave.trimmed() + QStringLiteral(" = :1")};
    if (!condicao.isEmpty()) sql << QStringLiteral("AND (") + condicao + QStringLiteral(")");
    Query q(kAlias);
    q.setSql(sql);
    if (chave.isNull())
        q.bindNull(QStringLiteral("1"), erp::db::ParamType::Text);
    else if (chave.typeId() == QMetaType::Double || chave.typeId() == QMetaType::Float)
        // The shortest text that reads back as the same double: 0.1 is "0.1", not
        // "0.10000000000000001", which would never match a stored 0.1.
        q.bindText(QStringLiteral("1"), QString::number(chave.toDouble(), 'g', QLocale::FloatingPointShortest));
    else
        q.bindText(QStringLiteral("1"), chave.toString());
    q.open();
    if (q.eof()) return {};
    return q.field(0).value();
}

void InsereClausulaIn(int chave, const QVariant& valor) {
    QString coluna;
    switch (valor.typeId()) {
        case QMetaType::Short:
        case QMetaType::Int:
        case QMetaType::Float:
        case QMetaType::Double:
        case QMetaType::UChar:
        case QMetaType::LongLong:
            coluna = QStringLiteral("NUMERO ) ");
            break;
        case QMetaType::QDate:
        case QMetaType::QDateTime:
            coluna = QStringLiteral("DATA )");
            break;
        case QMetaType::QString:
            coluna = QStringLiteral("CARACTER ) ");
            break;
        default:
            throw HelperError(QStringLiteral("Tipo de dado inválido!"));
    }
    Query q(kAlias);
    q.setSql(QStringLiteral("INSERT INTO VARDA.CLAUSULA_IN ( CHAVE , ") + coluna +
             QStringLiteral("VALUES ( :CHAVE , :DADOS )"));
    q.bindInteger(QStringLiteral("CHAVE"), chave);
    // Typed, so that dates and numbers do not depend on the session's formats.
    if (valor.typeId() == QMetaType::QDate || valor.typeId() == QMetaType::QDateTime)
        q.bindDateTime(QStringLiteral("DADOS"), valor.toDateTime());
    else if (valor.typeId() == QMetaType::QString)
        q.bindText(QStringLiteral("DADOS"), valor.toString());
    else
        q.bindFloat(QStringLiteral("DADOS"), valor.toDouble());
    q.execSql();
}

void ExcluiClausulaIn(int chave) {
    Query q(kAlias);
    q.setSql(QStringLiteral("DELETE FROM VARDA.CLAUSULA_IN WHERE CHAVE = :Chave"));
    q.bindInteger(QStringLiteral("Chave"), chave);
    q.execSql();
}

void MarcaUtilizacaoLayout(const QString& aliasBanco, double idLayout) {
    Query q(aliasBanco);
    q.setSql(QStringLiteral("select pkg_layout_exp.setar_data_utilizacao(:id_layout_exp)"));
    q.bindFloat(QStringLiteral("ID_LAYOUT_EXP"), idLayout);
    q.execSql();
}

QString NomeTerminal() {
    const QString bruto = qEnvironmentVariable("ClientName");
    const QString nome = bruto.trimmed();
    const bool usarComputador = nome.isEmpty() || nome == QLatin1String("Console") ||
                                nome == QLatin1String("MS Sans Serif") || nome.size() < 4 || bruto.contains(u'?') ||
                                bruto.contains(QChar(0x00FF));
    if (!usarComputador) return nome.toUpper();
    QString computador = QSysInfo::machineHostName();
    // The short host name, as the computer name is, at most 15 characters.
    computador = computador.section(u'.', 0, 0).left(15);
    return computador.toUpper();
}

QString PastaTempSistema() {
    QString p = QDir::tempPath();
    if (!p.endsWith(u'/')) p += u'/';
    return p.left(260);
}

namespace {
std::atomic<bool> g_localeModuloAtivo{false};
}  // namespace

QLocale LocaleModulo() {
    return g_localeModuloAtivo.load() ? QLocale(QLocale::Portuguese, QLocale::Brazil) : QLocale();
}

void AtivaLocaleModulo(bool ativo) {
    g_localeModuloAtivo.store(ativo);
}

QString HexParaTexto(const QByteArray& hex) {
    auto digito = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    QByteArray bytes;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = digito(hex[i]), lo = digito(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes.append(char(hi * 16 + lo));
    }
    QString out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out.append(QChar(char16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8))));
    return out;
}

namespace {

bool pastaPrivadaValida(const QByteArray& caminho) {
    struct stat st {};
    if (::lstat(caminho.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Ours: make sure nobody else can read or plant files in it.
    if ((st.st_mode & 077) != 0 && ::chmod(caminho.constData(), 0700) != 0) return false;
    return true;
}

QString naoCriada(const QString& pasta, int erro) {
    return QStringLiteral("Não foi possível criar a pasta temporária %1: %2")
        .arg(pasta, QString::fromLocal8Bit(std::strerror(erro)));
}

QString comBarra(QString p) {
    if (!p.endsWith(u'/')) p += u'/';
    return p;
}

}  // namespace

QString PastaTemporaria() {
    static QMutex trava;
    static QHash<QString, QString> substitutas;  // refused folder -> private replacement

    QString pasta = setting(QStringLiteral("devices/pasta_temporaria")).toString().trimmed();
    if (pasta.isEmpty()) pasta = PastaTempSistema() + QStringLiteral("TOLVERIK-%1").arg(::geteuid());
    pasta = QDir::cleanPath(pasta);

    QMutexLocker lock(&trava);
    if (auto it = substitutas.constFind(pasta); it != substitutas.cend()) {
        if (pastaPrivadaValida(QFile::encodeName(it.value()))) return comBarra(it.value());
    }

    // Parents are created as usual; the last level is created private, in one step, so
    // there is no moment in which another user could take it.
    QDir().mkpath(QFileInfo(pasta).path());
    const QByteArray nativo = QFile::encodeName(pasta);
    if (::mkdir(nativo.constData(), 0700) != 0 && errno != EEXIST) throw HelperError(naoCriada(pasta, errno));
    if (pastaPrivadaValida(nativo)) return comBarra(pasta);

    qCWarning(lcModulo, "Pasta temporária %s recusada (não é uma pasta própria); usando outra.", nativo.constData());
    QByteArray modelo = QFile::encodeName(PastaTempSistema() + QStringLiteral("TOLVERIK-%1-XXXXXX").arg(::geteuid()));
    if (::mkdtemp(modelo.data()) == nullptr) throw HelperError(naoCriada(QFile::decodeName(modelo), errno));
    const QString nova = QFile::decodeName(modelo);
    substitutas.insert(pasta, nova);
    return comBarra(nova);
}

void GravaArquivoPrivado(const QString& arquivo, const QByteArray& dados) {
    const QByteArray nativo = QFile::encodeName(arquivo);
    const int fd = ::open(nativo.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int erro = errno;
        throw HelperError(
            QStringLiteral("Arquivo %1 não criado: %2").arg(arquivo, QString::fromLocal8Bit(std::strerror(erro))),
            erro);
    }
    qsizetype feito = 0;
    int erro = 0;
    while (feito < dados.size()) {
        const ssize_t n = ::write(fd, dados.constData() + feito, size_t(dados.size() - feito));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            erro = n < 0 ? errno : EIO;
            break;
        }
        feito += n;
    }
    if (::close(fd) != 0 && erro == 0 && errno != EINTR) erro = errno;
    if (erro != 0)
        throw HelperError(
            QStringLiteral("Arquivo %1 não gravado: %2").arg(arquivo, QString::fromLocal8Bit(std::strerror(erro))));
}

}  // namespace erp::modulo
