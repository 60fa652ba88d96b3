#include "ctlsim.h"

#include "platform/db/papel.h"
#include "platform/base/erro.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <libpq-fe.h>

#include <cmath>
#include <memory>

namespace ctlsim {

QByteArray leituraTorfresma(const Caixa& c, QChar temperatura, QChar tipoLinha) {
    QByteArray l = c.produto.toLatin1().rightJustified(9, '0').right(9);
    l += QByteArray::number(c.preEtiqueta).rightJustified(10, '0').right(10);
    l += QString(temperatura).toLatin1();
    l += QString(tipoLinha).toLatin1();
    l += '0';
    l += QByteArray::number(c.pecas).rightJustified(2, '0').right(2);
    l += '0';
    l += QByteArray::number(qint64(std::llround(c.pesoKg * 1000.0)));
    l += 'g';
    return l;
}

QByteArray pesoAplipack(double kg) {
    if (!(kg >= 0) || kg >= 99.995) return {};
    // Three decimals while they fit in five characters, then two.
    QByteArray t = QByteArray::number(kg, 'f', 3);
    if (t.size() > 5) t = QByteArray::number(kg, 'f', 2);
    return t.size() == 5 ? t : QByteArray();
}

QByteArray mensagemAplipack(const Caixa& c) {
    const QByteArray id = c.idAlfa.toLatin1();
    const QByteArray produto = c.produto.toLatin1();
    const QByteArray peso = pesoAplipack(c.pesoKg);
    if (id.size() != 7 || id.contains(' ') || produto.isEmpty() || produto.size() > 6 || c.pecas < 0 || c.pecas > 99 ||
        peso.isEmpty())
        return {};
    return "01" + id + ';' + produto.rightJustified(6, '0') + '0' + QByteArray::number(c.pecas).rightJustified(2, '0') +
           ';' + peso;
}

QByteArray mensagemAplipackNaoLida() {
    return QByteArrayLiteral("01NO LEIDO000000000;0.000");
}

QByteArray ruido(qint64 tamanho) {
    static const char kAlfabeto[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .;:-#%g";
    QByteArray b;
    b.reserve(tamanho);
    quint32 x = 2463534242U;  // xorshift: the same noise every time
    for (qint64 i = 0; i < tamanho; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b += kAlfabeto[x % (sizeof kAlfabeto - 1)];
    }
    return b;
}

bool fimDeLinha(const QString& nome, QByteArray* fim) {
    if (nome == u"crlf")
        *fim = "\r\n";
    else if (nome == u"lf")
        *fim = "\n";
    else if (nome == u"cr")
        *fim = "\r";
    else if (nome == u"none")
        fim->clear();
    else
        return false;
    return true;
}

QString decodificarCp1252(const QByteArray& bytes) {
    // 0x80..0x9F differ from Latin-1; 0x81, 0x8D, 0x8F, 0x90 and 0x9D are unassigned.
    static const char16_t alto[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    QString s;
    s.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        s += (b >= 0x80 && b < 0xA0) ? QChar(alto[b - 0x80]) : QChar(b);
    }
    return s;
}

QList<QByteArray> separarRespostas(QByteArray& buffer, bool tudo) {
    QList<QByteArray> respostas;
    auto proximoInicio = [&](qsizetype de) {
        const qsizetype a = buffer.indexOf("200: ", de);
        const qsizetype b = buffer.indexOf("400: ", de);
        if (a < 0) return b;
        if (b < 0) return a;
        return std::min(a, b);
    };
    for (;;) {
        const qsizetype fim = proximoInicio(1);
        if (fim < 0) break;
        respostas << buffer.left(fim);
        buffer.remove(0, fim);
    }
    if (tudo && !buffer.isEmpty()) {
        respostas << buffer;
        buffer.clear();
    }
    return respostas;
}

bool lerPesos(const QString& lista, QList<double>* pesos) {
    pesos->clear();
    for (const QString& t : lista.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const double v = t.trimmed().toDouble(&ok);  // QString::toDouble is locale-free
        if (!ok || !(v >= 0)) return false;
        *pesos << v;
    }
    return !pesos->isEmpty();
}

namespace {

struct FechaConexao {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct LimpaResultado {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Resultado = std::unique_ptr<PGresult, LimpaResultado>;

Resultado executar(PGconn* c, const char* sql, const QList<QByteArray>& valores) {
    std::vector<const char*> v;
    for (const QByteArray& b : valores) v.push_back(b.constData());
    return Resultado(PQexecParams(c, sql, int(v.size()), nullptr, v.data(), nullptr, nullptr, 0));
}

bool falhou(const Resultado& r, PGconn* c, QString* erro) {
    const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) return false;
    *erro = QString::fromUtf8(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c)).trimmed();
    return true;
}

}  // namespace

bool preEtiquetasLivres(const QString& conninfo, const QString& senhaPapel, int linha, int limite, bool comIdAlfa,
                        QList<Caixa>* caixas, QString* erro) {
    std::unique_ptr<PGconn, FechaConexao> c(PQconnectdb(conninfo.toUtf8().constData()));
    if (PQstatus(c.get()) != CONNECTION_OK) {
        *erro = QString::fromUtf8(PQerrorMessage(c.get())).trimmed();
        return false;
    }
    if (!senhaPapel.isEmpty()) {
        try {
            erp::db::HabilitaPapel(c.get(), QStringLiteral("VARDA_USER"), senhaPapel);
        } catch (const erp::Erro& e) {
            *erro = e.message();
            return false;
        }
    }
    Resultado produtos = executar(c.get(),
                                  "select distinct p.codigo_produto, i.prioridade_producao"
                                  "  from varda_pcp.tabela_pcp t"
                                  "  join varda_pcp.item_tabela_pcp i on i.id_tabela_pcp = t.id_tabela_pcp"
                                  "  join varda_ven.produto p on p.sequencial_produto = i.sequencial_produto"
                                  " where t.id_linha_producao = $1::numeric and t.situacao = 'A'"
                                  "   and i.situacao = 'A' and t.data_programacao = current_date"
                                  " order by i.prioridade_producao, p.codigo_produto",
                                  {QByteArray::number(linha)});
    if (falhou(produtos, c.get(), erro)) return false;
    QStringList codigos;
    for (int i = 0; i < PQntuples(produtos.get()); ++i) {
        const QString cod = QString::fromUtf8(PQgetvalue(produtos.get(), i, 0));
        if (!codigos.contains(cod)) codigos << cod;
    }
    if (codigos.isEmpty()) {
        *erro = QStringLiteral("the line %1 has no open order item today").arg(linha);
        return false;
    }
    Resultado pre = executar(c.get(),
                             "select pe.id_pre_etiqueta::bigint, coalesce(pe.id_alfa, '')"
                             "  from varda_pcp.pre_etiqueta pe"
                             " where pe.id_linha_producao = $1::numeric"
                             "   and coalesce(pe.amostra, 'N') <> 'S' and pe.peso_liquido is null"
                             "   and ($3::int = 0 or length(pe.id_alfa) = 7)"
                             "   and not exists (select from varda_pcp.producao_automatica pa"
                             "                    where pa.id_pre_etiqueta = pe.id_pre_etiqueta)"
                             " order by pe.id_pre_etiqueta limit $2::int",
                             {QByteArray::number(linha), QByteArray::number(limite), comIdAlfa ? "1" : "0"});
    if (falhou(pre, c.get(), erro)) return false;
    caixas->clear();
    for (int i = 0; i < PQntuples(pre.get()); ++i) {
        Caixa cx;
        cx.preEtiqueta = QByteArray(PQgetvalue(pre.get(), i, 0)).toLongLong();
        cx.idAlfa = QString::fromUtf8(PQgetvalue(pre.get(), i, 1));
        cx.produto = codigos.at(i % codigos.size());
        *caixas << cx;
    }
    if (caixas->isEmpty()) {
        *erro = QStringLiteral("the line %1 has no unused pre-label").arg(linha);
        return false;
    }
    return true;
}

void adicionarOpcoesBanco(QCommandLineParser& p, int linhaPadrao) {
    p.addOption({QStringLiteral("db"),
                 QStringLiteral("Boxes from the unused pre-labels of a database made from db/ (libpq connection "
                                "string)."),
                 QStringLiteral("conninfo")});
    p.addOption({QStringLiteral("settings"),
                 QStringLiteral("Settings file with database/role_password (default $PRODUCAO_AUTOMATIZADA_SETTINGS, "
                                "else ~/.config/producaoautomatizada/settings.ini); ERP_ROLE_PASSWORD wins."),
                 QStringLiteral("path")});
    p.addOption({QStringLiteral("line"), QStringLiteral("With --db: the production line."), QStringLiteral("id"),
                 QString::number(linhaPadrao)});
    p.addOption({QStringLiteral("max"), QStringLiteral("With --db: at most this many pre-labels."), QStringLiteral("n"),
                 QStringLiteral("1000")});
    p.addOption({QStringLiteral("products"),
                 QStringLiteral("With --db: product codes handed out in turn, comma separated (default: those "
                                "of the line's open order items)."),
                 QStringLiteral("list")});
}

bool mensagensDadas(const QCommandLineParser& p, const QString& opcaoLista, QList<QByteArray>* mensagens, bool* dadas,
                    QString* erro) {
    *dadas = true;
    if (!p.value(opcaoLista).isEmpty()) {
        for (const QString& l : p.value(opcaoLista).split(u',', Qt::SkipEmptyParts)) *mensagens << l.toLatin1();
        return true;
    }
    if (!p.value(QStringLiteral("file")).isEmpty()) {
        QFile f(p.value(QStringLiteral("file")));
        if (!f.open(QIODevice::ReadOnly)) {
            *erro = QStringLiteral("cannot read %1").arg(f.fileName());
            return false;
        }
        for (const QByteArray& l : f.readAll().split('\n'))
            if (!l.trimmed().isEmpty()) *mensagens << l.trimmed();
        return true;
    }
    *dadas = false;
    return true;
}

bool caixasDoBanco(const QCommandLineParser& p, bool comIdAlfa, QList<Caixa>* caixas, QString* erro) {
    if (!p.isSet(QStringLiteral("db"))) return true;
    QString senha = qEnvironmentVariable("ERP_ROLE_PASSWORD");
    if (senha.isEmpty()) {
        QString arquivo = p.value(QStringLiteral("settings"));
        if (arquivo.isEmpty()) arquivo = qEnvironmentVariable("PRODUCAO_AUTOMATIZADA_SETTINGS");
        if (arquivo.isEmpty())
            arquivo = QDir::homePath() + QStringLiteral("/.config/producaoautomatizada/settings.ini");
        senha = QSettings(arquivo, QSettings::IniFormat).value(QStringLiteral("database/role_password")).toString();
    }
    if (!preEtiquetasLivres(p.value(QStringLiteral("db")), senha, p.value(QStringLiteral("line")).toInt(),
                            std::max(1, p.value(QStringLiteral("max")).toInt()), comIdAlfa, caixas, erro))
        return false;
    const QStringList produtos = p.value(QStringLiteral("products")).split(u',', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < caixas->size() && !produtos.isEmpty(); ++i)
        (*caixas)[i].produto = produtos.at(i % produtos.size()).trimmed();
    return true;
}

}  // namespace ctlsim
