#include "labels/estadoimpressora.h"
#include "labels/etiquetazpl.h"
#include "labels/log.h"
#include "platform/base/erro.h"
#include "labels/saidaetiqueta.h"
#include "labels/layoutquery.h"

#include "platform/spooler/ansi.h"
#include "module/helpers.h"
#include "module/settings.h"
#include "platform/db/query.h"
#include "platform/spooler/spooler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <sys/stat.h>

using namespace erp::modulo;

namespace erp::labels {

using erp::db::ParamType;
using erp::db::Query;

namespace {

// Date and DateTime share one layout type. Outro matters later: MontaColunaLayout skips its width
// check for columns of that type.
TipoColunaLayout tipoDaColuna(erp::db::FieldKind tipo) {
    switch (tipo) {
        case erp::db::FieldKind::Number:
            return TipoColunaLayout::Numero;
        case erp::db::FieldKind::Date:
        case erp::db::FieldKind::DateTime:
            return TipoColunaLayout::DataHora;
        case erp::db::FieldKind::Text:
            return TipoColunaLayout::Texto;
        default:
            return TipoColunaLayout::Outro;
    }
}

// Thrown inside ImprimeEtiquetaColunas, whose own handler adds it to the error message and cancels
// the box.
const QString kAbortado = QStringLiteral("Operation aborted");

// A send that failed once the printer's connection was open: the label may have come out.
bool EnvioIncerto(const QString& mensagem) {
    return mensagem.startsWith(QLatin1String("Problemas ao enviar dados")) ||
           mensagem.startsWith(QLatin1String("Problemas ao fechar"));
}

// Column layouts use this for values that must not be missing: null throws here and stops the
// label, where the template variant of the same parameter passes the null on. The text "12" gives
// 12.0, and "abc" throws.
QVariant numeroObrigatorio(const QVariant& v) {
    if (v.isNull() || !v.isValid())
        throw ErroEtiqueta(QStringLiteral("Could not convert variant of type (Null) into type (Double)"));
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok) throw ErroEtiqueta(QStringLiteral("Could not convert variant into type (Double)"));
    return d;
}

// A box number becomes part of a file name: path separators must not lead elsewhere.
QString nomeSeguro(QString s) {
    // Characters are replaced, not removed, so the length stays the same: "12/3" becomes "12_3".
    for (QChar& c : s)
        if (c == u'/' || c == u'\\' || c == QChar(0)) c = u'_';
    return s;
}

// Printer ports named "COMn" / "LPTn" open the devices the settings name for them.
[[maybe_unused]] const bool g_padroesPortas = [] {
    // This runs during static initialisation, so it hands over a function instead of two strings;
    // the settings are read by that function's body.
    erp::spooler::definePadroesPortas([] {
        return std::pair{erp::modulo::setting(QStringLiteral("devices/com_pattern")).toString(),
                         erp::modulo::setting(QStringLiteral("devices/lpt_pattern")).toString()};
    });
    // The value itself has no use; the variable exists so that its initialiser runs.
    return true;
}();

// Creates the label file under a name no other file has: `base`, else `base` followed by
// the time, at most 11 more times. The name is taken by creating the file exclusively, so
// two jobs for the same box number never share one (a name taken meanwhile by another job
// is a clash like any other). A clash with a time-stamped name tried in the same second
// waits for the next second. Stops the label ("Operation aborted") at the twelfth clash.
QString CriaArquivoEtiqueta(const QString& base) {
    QString nome = base;
    QString anterior;
    for (int conflitos = 0;; ++conflitos) {
        const int fd = ::open(QFile::encodeName(nome).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return nome;
        }
        if (errno != EEXIST)
            throw ErroEtiqueta(QStringLiteral("Não foi possível criar o arquivo ") + nome + QStringLiteral(": ") +
                               QString::fromLocal8Bit(std::strerror(errno)));
        if (conflitos >= 11) throw ErroEtiqueta(kAbortado);
        anterior = nome;
        QDateTime agora = QDateTime::currentDateTime();
        nome = base + agora.toString(QStringLiteral("ddMMyy_HH_mm_ss"));
        if (nome == anterior) {
            const QDateTime seguinte = agora.addSecs(1).addMSecs(-agora.time().msec());
            QThread::msleep(quint64(std::max<qint64>(1, agora.msecsTo(seguinte))));
            agora = QDateTime::currentDateTime();
            nome = base + agora.toString(QStringLiteral("ddMMyy_HH_mm_ss"));
        }
    }
}

// Tells the watchers of the sends, when a label file's printing ends, the bytes it went out
// as and whether it printed; a job ended on the way (before its turn at the printer came)
// printed nothing.
class AvisoDeEnvio {
public:
    AvisoDeEnvio(const QByteArray& dados, const QString& porta, const bool& falhou)
        : dados_(dados), porta_(porta), falhou_(falhou) {}
    AvisoDeEnvio(const AvisoDeEnvio&) = delete;
    AvisoDeEnvio& operator=(const AvisoDeEnvio&) = delete;
    ~AvisoDeEnvio() { erp::spooler::AvisaEnvio(dados_, porta_, !falhou_ && std::uncaught_exceptions() == excecoes_); }

private:
    const QByteArray& dados_;
    const QString& porta_;
    const bool& falhou_;
    const int excecoes_ = std::uncaught_exceptions();
};

}  // namespace

// Builds the label parameter table row by row.
struct TabelaParametrosLayout {
    std::vector<TParametroLayout> linhas;
    // The same value for both kinds of layout.
    void ambos(const char* nome, const TParametroLayout::Valor& v) { linhas.push_back({nome, v, v}); }
    // Template layouts only.
    void modelo(const char* nome, TParametroLayout::Valor v) { linhas.push_back({nome, std::move(v), nullptr}); }
    void distintos(const char* nome, TParametroLayout::Valor m, TParametroLayout::Valor c) {
        linhas.push_back({nome, std::move(m), std::move(c)});
    }
};

// The box the label is printed for: the one this job wrote for the label, else the one
// the caller named. Each label of a job that writes its boxes carries its own box.
QVariant TSaidaEtiqueta::caixaDaEtiqueta() const {
    if (etiqueta.geraLoteEntrada && !etiqueta.idLoteEntradaGerado.isNull() && etiqueta.idLoteEntradaGerado.isValid())
        return etiqueta.idLoteEntradaGerado;
    return etiqueta.idLoteEntrada;
}

QVariant TSaidaEtiqueta::EmpresaDaLinha() {
    return BuscaValor(QStringLiteral("VARDA_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                      QStringLiteral("ID_LINHA_PRODUCAO"), QVariant(double(etiqueta.idLinhaProducao)));
}

QString TSaidaEtiqueta::MaquinaEstacao() {
    Query q(job_.dataBaseNameThread);
    q.setSql(
        QStringLiteral("select id_parametro_balanca from varda_pcp.parametro_balanca "
                       "where upper(estacao) = upper(:estacao) limit 1"));
    q.bindText(QStringLiteral("estacao"), NomeTerminal());
    return q.abreLinhaOpcional() ? q.field(0).asString() : QString();
}

// The label parameter table: each name with its value for template layouts and for
// column layouts, in the order template layouts offer them.
std::vector<TParametroLayout> TSaidaEtiqueta::TabelaParametros() {
    TabelaParametrosLayout t;
    ParametrosDaCaixa(t);
    ParametrosDaEmpresa(t);
    ParametrosDaOrigem(t);
    return std::move(t.linhas);
}

void TSaidaEtiqueta::ParametrosDaCaixa(TabelaParametrosLayout& t) {
    using T = TTipoDados;
    t.ambos("ID_LOTE_ENTRADA", [this] { return std::pair{T::Real, caixaDaEtiqueta()}; });
    t.ambos("NUMERO_CAIXA", [this] { return std::pair{T::Texto, QVariant(etiqueta.numeroCaixa)}; });
    t.ambos("ID_IDIOMA", [this] { return std::pair{T::Real, etiqueta.idIdioma}; });
    t.ambos("MAQUINA", [this] { return std::pair{T::Texto, QVariant(MaquinaEstacao())}; });
    t.ambos("DATA_IMPRESSA", [this] { return std::pair{T::DataHora, QVariant(etiqueta.dataImpressa)}; });
    t.ambos("DATA_PRODUCAO", [this] { return std::pair{T::DataHora, QVariant(etiqueta.dataProducao)}; });
    t.modelo("DATA", [this] { return std::pair{T::DataHora, QVariant(etiqueta.dataProducao)}; });
    t.ambos("PESO", [this] { return std::pair{T::Real, QVariant(double(etiqueta.pesoLiquido))}; });
    t.ambos("NUMERO_LOTE", [this] { return std::pair{T::Real, QVariant(etiqueta.numeroLote)}; });
    t.distintos(
        "DATA_VALIDADE",
        [this] {
            return std::pair{T::DataHora, QVariant(etiqueta.dataValidade)};
        },
        [this] {
            return std::pair{T::Data, QVariant(etiqueta.dataValidade)};
        });
    t.ambos("QUANTIDADE", [this] { return std::pair{T::Real, QVariant(double(etiqueta.qtdPC))}; });
    t.ambos("CODIGO_PRODUTO", [this] { return std::pair{T::Texto, QVariant(etiqueta.codigoProduto)}; });
    t.ambos("TARA_CAIXA", [this] { return std::pair{T::Real, QVariant(double(etiqueta.taraCaixa))}; });
    t.ambos("TARA_EMBALAGEM", [this] { return std::pair{T::Real, QVariant(double(etiqueta.taraEmbalagem))}; });
    t.ambos("PESO_BRUTO", [this] { return std::pair{T::Real, QVariant(double(etiqueta.pesoBruto))}; });
    t.ambos("PESO_LIQUIDO", [this] { return std::pair{T::Real, QVariant(double(etiqueta.pesoLiquido))}; });
    t.ambos("SEQUENCIAL_PRODUTO", [this] { return std::pair{T::Real, QVariant(etiqueta.sequencialProduto)}; });
}

void TSaidaEtiqueta::ParametrosDaEmpresa(TabelaParametrosLayout& t) {
    using T = TTipoDados;
    auto empresaModelo = [this]() -> QVariant {
        if (etiqueta.idLinhaProducao != 0) return EmpresaDaLinha();
        return etiqueta.codigoEmpresa;
    };
    auto empresaColunas = [this]() -> QVariant {
        QVariant v;
        if (etiqueta.idLinhaProducao != 0) v = EmpresaDaLinha();
        if (v.isNull() || v.toString().isEmpty()) v = etiqueta.codigoEmpresa;
        return v;
    };
    t.distintos(
        "CODIGO_EMPRESA",
        [empresaModelo] {
            return std::pair{T::Real, empresaModelo()};
        },
        [empresaColunas] {
            return std::pair{T::Real, empresaColunas()};
        });
    t.distintos(
        "EMPRESA",
        [this, empresaModelo] {
            if (etiqueta.etiquetaInterna) return std::pair{T::Texto, QVariant(etiqueta.codigoProduto)};
            return std::pair{T::Real, empresaModelo()};
        },
        [empresaColunas] {
            return std::pair{T::Real, empresaColunas()};
        });
    t.ambos("CLIENTE", [this] { return std::pair{T::Real, etiqueta.codigoCliente}; });
    t.ambos("CODIGO_FABRICA", [this] { return std::pair{T::Texto, QVariant(etiqueta.codigoFabricaCodBar)}; });
}

void TSaidaEtiqueta::ParametrosDaOrigem(TabelaParametrosLayout& t) {
    using T = TTipoDados;
    t.distintos(
        "PRODUTO_SIMILAR",
        [this] {
            return std::pair{T::Texto, etiqueta.codigoProdutoSimilar};
        },
        [this] {
            return std::pair{T::Texto, QVariant(VariantParaTexto(etiqueta.codigoProdutoSimilar))};
        });
    t.distintos(
        "SEQUENCIAL_PRODUTO_SIMILAR",
        [this] {
            return std::pair{T::Real, etiqueta.sequencialProdutoSimilar};
        },
        [this] {
            return std::pair{T::Real, numeroObrigatorio(etiqueta.sequencialProdutoSimilar)};
        });
    t.distintos(
        "ID_CARCACA_PESAGEM",
        [this] {
            return std::pair{T::Real, etiqueta.idCarcacaPesagem};
        },
        [this] {
            return std::pair{T::Real, numeroObrigatorio(etiqueta.idCarcacaPesagem)};
        });
    t.ambos("CRACHA", [this] { return std::pair{T::Texto, QVariant(etiqueta.cracha)}; });
    t.ambos("DATA_ABATE", [this] { return std::pair{T::DataHora, etiqueta.dataAbate}; });
    t.ambos("EMPRESA_CONECTADA", [] { return std::pair{T::Real, EmpresaAtual()}; });
    t.ambos("ID_PALLET", [this] { return std::pair{T::Real, etiqueta.idPallet}; });
    t.ambos("ID_GANCHEIRA", [this] { return std::pair{T::Real, etiqueta.idGancheira}; });
    t.ambos("BANDA", [this] { return std::pair{T::Inteiro, QVariant(etiqueta.banda)}; });
    t.modelo("RASTREABILIDADE", [this] { return std::pair{T::Texto, QVariant(etiqueta.rastreabilidade)}; });
    t.modelo("ID_TABELA_PCP", [this] { return std::pair{T::Real, etiqueta.idTabelaPcp}; });
    t.modelo("ID_ITEM_TABELA_PCP", [this] { return std::pair{T::Real, etiqueta.idItemTabelaPcp}; });
}

void TSaidaEtiqueta::PreencheParametrosTemplate(TParametrosEtiquetaList& lista, const QStringList& nomes) {
    const TEtiqueta& e = etiqueta;
    using T = TTipoDados;
    QStringList chaves;
    for (const QString& n : nomes) chaves << n.toUpper();
    for (const TParametroLayout& p : TabelaParametros()) {
        const QString nome = QLatin1String(p.nome);
        if (!p.modelo || !chaves.contains(nome) || lista.GetParam(nome)) continue;
        const auto [tipo, valor] = p.modelo();
        lista.Add(new TParametrosEtiqueta{nome, valor, tipo});
    }
    if (e.etiquetaInterna) {
        const std::pair<const char*, std::pair<TTipoDados, QVariant>> internos[] = {
            {"REPRESENTANTE", {T::Inteiro, QVariant(quantidadeEtiquetasInternas)}},
            {"QUANTIDADE_ETIQUETAS", {T::Inteiro, QVariant(quantidadeEtiquetasInternas)}},
            {"CODIGO_BARRA", {T::Texto, QVariant(e.codigoBarrasEtiquetaInterna)}},
        };
        for (const auto& [n, tv] : internos) {
            const QString nome = QLatin1String(n);
            if (chaves.contains(nome) && !lista.GetParam(nome))
                lista.Add(new TParametrosEtiqueta{nome, tv.second, tv.first});
        }
    }
    for (const auto& [nome, valor] : parametrosAdicionais) {
        if (lista.GetParam(nome)) continue;
        lista.Add(new TParametrosEtiqueta{nome, valor, T::Texto});
    }
}

QHash<QString, QVariant> TSaidaEtiqueta::PreencheParametrosColunas(Query& q) {
    QHash<QString, QVariant> valores;
    for (const TParametroLayout& p : TabelaParametros()) {
        const QString nome = QLatin1String(p.nome);
        if (!p.colunas || !q.hasParam(nome)) continue;
        const auto [tipo, valor] = p.colunas();
        BindParametroEtiqueta(q, nome, tipo, valor);
        valores.insert(nome, valor);
    }
    return valores;
}

void TSaidaEtiqueta::MontaColunaLayout(Query& campos, Query& dados, QString& lista) {
    CampoLayout c;
    c.ordemRegistro = campos.field(QStringLiteral("ordem_registro")).asString();
    c.tipo = campos.field(QStringLiteral("TIPO")).asString();
    c.conteudo = campos.field(QStringLiteral("CONTEUDO")).asString();
    c.formato = campos.field(QStringLiteral("FORMATO")).asString();
    c.tamanho = campos.field(QStringLiteral("TAMANHO")).asString();
    c.eliminaEspacoVazio = campos.field(QStringLiteral("ELIMINA_ESPACO_VAZIO")).asInteger() == 1;
    c.fixo = campos.field(QStringLiteral("FIXO")).asInteger() == 1;
    if (c.tipo == QLatin1String("U")) Impressaodll = true;
    TipoColunaLayout tipo = TipoColunaLayout::TextoFixo;
    if (c.tipo == QLatin1String("V") || c.tipo == QLatin1String("U")) {
        int indice = -1;
        for (int i = 0; i < dados.fieldCount(); ++i)
            if (dados.fieldName(i).compare(c.conteudo, Qt::CaseInsensitive) == 0) {
                indice = i;
                break;
            }
        if (indice < 0) throw ErroEtiqueta(QStringLiteral("Campo '%1' não encontrado.").arg(c.conteudo));
        // The column as the database names it: a layout written for upper-case names
        // reaches the lower-case columns PostgreSQL returns.
        c.conteudo = dados.fieldName(indice);
        tipo = tipoDaColuna(dados.field(indice).kind());
    }
    if (tipo != TipoColunaLayout::TextoFixo && tipo != TipoColunaLayout::Outro) {
        // The width goes into the statement as stored; it must be a number.
        bool ok = false;
        c.tamanho.toDouble(&ok);
        if (!ok && c.fixo && !c.eliminaEspacoVazio)
            throw ErroEtiqueta(QStringLiteral("'%1' não é um valor numérico válido (TAMANHO).").arg(c.tamanho));
    }
    const QString coluna = ColunaLayout(c, tipo);
    // Which select columns carry the data query's values (protected in the ZPL text) and
    // which the layout's own fixed texts.
    if (!coluna.trimmed().isEmpty()) colunaEhValor.push_back(tipo != TipoColunaLayout::TextoFixo);
    AcrescentaColunaLayout(lista, coluna);
}

bool TSaidaEtiqueta::EscreveNaPorta() {
    try {
        Query q(job_.dataBaseNameThread);
        q.setSql(
            QStringLiteral("select count(*) from VARDA_VEN.LAYOUT_EXP l"
                           " where l.ID_LAYOUT_EXP in (:ID_LAYOUT, :ID_LAYOUT_SECUNDARIO)"
                           "   and (coalesce(l.NOVO_LAYOUT, 0) = 1"
                           "        or exists (select 1 from varda_ven.layout_exp_registro r"
                           "                     join VARDA_VEN.LAYOUT_EXP_CAMPO c on c.id_layout_exp_registro = "
                           "r.id_layout_exp_registro"
                           "                    where r.id_layout_exp = l.ID_LAYOUT_EXP and c.TIPO = 'U'))"));
        q.bindFloat(QStringLiteral("ID_LAYOUT"), etiqueta.idLayoutImpressao);
        q.bindFloat(QStringLiteral("ID_LAYOUT_SECUNDARIO"),
                    std::trunc(etiqueta.idLayoutImpressaoSecundaria) > 0 ? etiqueta.idLayoutImpressaoSecundaria : -1);
        q.abreUmaLinha();
        return q.field(0).asInteger() > 0;
    } catch (const std::exception& e) {
        qCWarning(lcLabels, "Layouts do job de fila não lidos (o job guarda seu lugar na porta %s): %s",
                  qUtf8Printable(etiqueta.portaImpressora), qUtf8Printable(erp::TextoExcecao(e)));
        return true;
    }
}

bool TSaidaEtiqueta::ImprimeEtiqueta(bool layoutSecundario) {
    double idLayout = etiqueta.idLayoutImpressao;
    if (layoutSecundario) {
        if (std::trunc(etiqueta.idLayoutImpressaoSecundaria) <= 0) return true;
        idLayout = etiqueta.idLayoutImpressaoSecundaria;
    }
    Query layout(job_.dataBaseNameThread);
    layout.setSql(
        QStringLiteral("select ID_LAYOUT_EXP, DESCRICAO, PREFIXO, EXTENSAO, TIPO, ID_IDIOMA, SQL, ATIVO,"
                       " coalesce(NOVO_LAYOUT, 0) as NOVO_LAYOUT from VARDA_VEN.LAYOUT_EXP"
                       " where ID_LAYOUT_EXP = :ID_LAYOUT"));
    layout.bindFloat(QStringLiteral("ID_LAYOUT"), idLayout);
    if (!layout.abreLinhaOpcional()) {
        job_.mensagem(QStringLiteral("Verifique a existência do Layout Informado(") + NumeroSimples(idLayout) +
                          QStringLiteral(")!"),
                      20, true);
        throw TContextoJob::FimDoJob{};
    }
    bool resultado;
    if (layout.field(QStringLiteral("NOVO_LAYOUT")).asInteger() == 1)
        resultado = ImprimeEtiquetaTemplate(idLayout, layout.field(QStringLiteral("SQL")).asString());
    else
        resultado = ImprimeEtiquetaColunas(idLayout, layout);
    etiquetaImpressa_ = resultado;
    return resultado;
}

bool TSaidaEtiqueta::ImprimeEtiquetaTemplate(double idLayout, const QString& sql) {
    TParametrosEtiquetaList lista;
    bool resultado = false;
    try {
        // The layout's own data query names the parameters offered.
        Query sqlLayout(job_.dataBaseNameThread);
        sqlLayout.setSql(sql);
        PreencheParametrosTemplate(lista, sqlLayout.paramNames());
        resultado = ImprimeLayout(
            lista, etiqueta.portaImpressora, etiqueta.sqlFixaImpressao, QString(), idLayout,
            [this](const QString& texto) {
                job_.NaImpressora([&] { erp::spooler::EnviaImpressora(texto, etiqueta.portaImpressora, true); });
            },
            [this] { job_.AguardaVez(); });
    } catch (const RecusaImpressora& r) {
        falhaDeImpressora(r.mensagem(), false);
        resultado = false;
    } catch (const erp::spooler::ErroImpressora& e) {
        falhaDeImpressora(e.mensagem(), EnvioIncerto(e.mensagem()));
        resultado = false;
    } catch (const std::exception& ex) {
        job_.mensagem(erp::TextoExcecao(ex), 20, true);
        resultado = false;
    }
    return resultado;
}

struct TSaidaEtiqueta::ArquivoEtiqueta {
    QString caminho;
    bool completo = false;     // written whole: it is printed
    bool saidaDireta = false;  // the label went straight to the printer, the file stays empty
};

// A column layout's label: built as a label file (or straight to the printer), the
// layout's use stamped and the badge's slaughter record marked whatever happened, then the
// file printed. The file is deleted in every case.
bool TSaidaEtiqueta::ImprimeEtiquetaColunas(double idLayout, Query& layout) {
    ArquivoEtiqueta arquivo;
    const auto limpa = qScopeGuard([this, &arquivo] {
        if (!arquivo.caminho.isEmpty() && QFileInfo::exists(arquivo.caminho)) QFile::remove(arquivo.caminho);
        Impressaodll = false;
    });
    bool resultado = MontaArquivoColunas(idLayout, layout, arquivo);
    if (idLayout != 0) MarcaUtilizacaoLayout(job_.dataBaseNameThread, idLayout);
    if (etiqueta.setaImpressaoClassificacaoFinalRastreabilidade && !etiqueta.cracha.trimmed().isEmpty())
        MarcaRegistroAbate();
    if (arquivo.completo && !arquivo.saidaDireta) resultado = ImprimeArquivo(arquivo.caminho);
    return resultado;
}

// The label file of a column layout: its name, the data query, the select list of the
// layout's fields around it, and the rows written (or sent straight to the printer). Any
// failure stops the label: told in the stop dialog, the box cancelled, false.
bool TSaidaEtiqueta::MontaArquivoColunas(double idLayout, Query& layout, ArquivoEtiqueta& arquivo) {
    const QString id = NumeroSimples(idLayout);
    try {
        // The label file's name, in the module's private folder: nobody else can put
        // another file in its place between writing and printing it.
        const QString pasta = PastaTemporaria() + QStringLiteral("VARDA/");
        if (::mkdir(QFile::encodeName(pasta).constData(), 0700) != 0 && errno != EEXIST)
            throw ErroEtiqueta(QStringLiteral("Não foi possível criar a pasta ") + pasta);
        arquivo.caminho = CriaArquivoEtiqueta(pasta + QStringLiteral("etiqueta_") + nomeSeguro(etiqueta.numeroCaixa));

        if (layout.field(QStringLiteral("ATIVO")).asInteger() == 0 && !layout.field(QStringLiteral("ATIVO")).isNull()) {
            job_.mensagem(QStringLiteral("O Layout Informado(") + id +
                              QStringLiteral(") encontra-se inativo! Por favor, verifique!"),
                          20, true);
            throw ErroEtiqueta(kAbortado);
        }

        const QString fixa = etiqueta.sqlFixaImpressao.trimmed();
        const QString sqlDados = fixa.isEmpty() ? layout.field(QStringLiteral("SQL")).asString() : fixa;
        Query dados(job_.dataBaseNameThread);
        dados.setSql(sqlDados);
        const QHash<QString, QVariant> valoresDados = PreencheParametrosColunas(dados);
        dados.open();

        Query etiquetaSql(job_.dataBaseNameThread);
        etiquetaSql.setSql(SqlLayout(MontaSelecaoLayout(idLayout, dados), sqlDados));
        PreencheParametrosColunas(etiquetaSql);
        etiquetaSql.open();
        if (etiquetaSql.eof()) {
            EtiquetaSemDados(id, dados, valoresDados);
            return false;
        }
        arquivo.saidaDireta = Impressaodll;
        return EscreveArquivoColunas(etiquetaSql, arquivo);
    } catch (const TContextoJob::FimDoJob&) {
        throw;
    } catch (const std::exception& ex) {
        arquivo.completo = false;
        job_.mensagem(QStringLiteral("Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r") +
                          layout.field(QStringLiteral("ID_LAYOUT_EXP")).asString() + QStringLiteral(" - ") +
                          layout.field(QStringLiteral("DESCRICAO")).asString() + QStringLiteral("!\r\r") +
                          erp::TextoExcecao(ex),
                      9, true);
        caixa_.CancelaCaixa(QStringLiteral("03-") + job_.mensagemSincronizada);
        return false;
    }
}

// The select list of the layout's fields, one column per field row, over the opened data query.
QString TSaidaEtiqueta::MontaSelecaoLayout(double idLayout, Query& dados) {
    Query campos(job_.dataBaseNameThread);
    campos.setSql(QStringLiteral(
        "select r.ordem as ordem_registro, l.ID_LAYOUT_EXP_CAMPO, l.ID_LAYOUT_EXP_REGISTRO, l.ORDEM, l.NOME,"
        " l.TIPO, l.CONTEUDO, l.FORMATO, l.TAMANHO, l.ELIMINA_ESPACO_VAZIO, r.FIXO"
        " from varda_ven.layout_exp_registro r"
        " join VARDA_VEN.LAYOUT_EXP_CAMPO l on l.id_layout_exp_registro = r.id_layout_exp_registro"
        " where r.id_layout_exp = :id_layout_exp order by r.ordem, l.ORDEM"));
    campos.bindFloat(QStringLiteral("id_layout_exp"), idLayout);
    campos.open();
    QString lista;
    colunaEhValor.clear();
    for (; !campos.eof(); campos.next()) MontaColunaLayout(campos, dados, lista);
    return lista;
}

// The layout's statement returned no row for the box: nothing is printed, the box is
// cancelled and the operator told the data query's parameters.
void TSaidaEtiqueta::EtiquetaSemDados(const QString& id, Query& dados, const QHash<QString, QVariant>& valores) {
    QString texto = QStringLiteral("Etiqueta não impressa, faça a pesagem novamente.Layout (") + id +
                    QStringLiteral(") ! Parametros: ");
    const QStringList nomes = dados.paramNames();
    for (const QString& n : nomes)
        texto += n + QStringLiteral(" = ") + VariantParaTexto(valores.value(n.toUpper())) + u'\r';
    texto += QStringLiteral("Total parametros: ") + QString::number(nomes.size());
    job_.mensagemSincronizada = texto;
    job_.tamanhoFonteMsg = 20;
    job_.disparaSomErro = true;
    caixa_.CancelaCaixa(QStringLiteral("02-") + texto);
    job_.MostraMensagem();
}

// Writes the rows of a column layout's statement into its label file: within a row,
// consecutive columns of one record make one line. Direct output joins every value
// instead and sends the text to the printer.
bool TSaidaEtiqueta::EscreveArquivoColunas(Query& etiquetaSql, ArquivoEtiqueta& arquivo) {
    const bool saidaDireta = arquivo.saidaDireta;
    // The file was created empty when its name was chosen; only this job writes it.
    QFile f(arquivo.caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::ExistingOnly))
        throw ErroEtiqueta(QStringLiteral("Não foi possível abrir o arquivo ") + arquivo.caminho +
                           QStringLiteral(": ") + f.errorString());
    QStringList nomes;
    for (int i = 0; i < etiquetaSql.fieldCount(); ++i) nomes << etiquetaSql.fieldName(i);
    nomes = NomesColunasResultado(nomes);
    QStringList chaves;
    for (const QString& n : nomes) chaves << ChaveRegistro(n);
    // A column the layout's fields do not account for is taken as fixed text.
    const bool valoresConhecidos = colunaEhValor.size() == size_t(nomes.size());
    auto ehValor = [&](int i) { return valoresConhecidos && colunaEhValor[size_t(i)]; };
    QString direto;
    // The file's lines with their values marked; resolved together, since a field may
    // begin on one record's line and take its value on the next one's.
    const QChar fimLinha(0xE002);
    QStringList linhas;
    for (; !etiquetaSql.eof(); etiquetaSql.next()) {
        QString linha;
        for (int i = 0; i < nomes.size(); ++i) {
            QString valor = etiquetaSql.field(i).asString();
            if (saidaDireta && nomes[i].contains(QLatin1String("UNICODE"), Qt::CaseInsensitive))
                valor = HexParaTexto(valor.toUtf8());
            if (ehValor(i)) valor = MarcaValorZpl(valor);
            if (saidaDireta) {
                direto += valor;
                continue;
            }
            if (i > 0 && chaves[i] != chaves[i - 1]) {
                linhas << linha.remove(fimLinha);
                linha.clear();
            }
            linha += valor;
        }
        if (!saidaDireta && !nomes.isEmpty()) linhas << linha.remove(fimLinha);
    }
    QByteArray conteudo;
    if (!linhas.isEmpty()) {
        const QString todas = ResolveValoresZpl(linhas.join(fimLinha));
        for (const QString& l : todas.split(fimLinha)) conteudo += erp::spooler::paraWindows1252(l.trimmed()) + "\r\n";
    }
    const bool escrito = conteudo.isEmpty() || f.write(conteudo) == conteudo.size();
    f.close();
    if (!escrito || f.error() != QFileDevice::NoError)
        throw ErroEtiqueta(QStringLiteral("Problemas ao gravar o arquivo ") + arquivo.caminho + QStringLiteral(": ") +
                           f.errorString());
    if (saidaDireta) return EnviaSaidaDireta(ResolveValoresZpl(direto));
    arquivo.completo = true;
    return true;
}

// Direct output reaches the printer port as a template label does: asked its state in this
// job's turn, and a refusal or a failed write is told.
bool TSaidaEtiqueta::EnviaSaidaDireta(const QString& direto) {
    job_.AguardaVez();
    if (const QString recusa = VerificaImpressoraAntes(etiqueta.portaImpressora); !recusa.isEmpty()) {
        falhaDeImpressora(recusa, false);
        return false;
    }
    try {
        job_.NaImpressora([&] { erp::spooler::EnviaImpressora(direto, etiqueta.portaImpressora, true); });
    } catch (const erp::spooler::ErroImpressora& e) {
        qCWarning(lcLabels, "Saída direta: %s", qUtf8Printable(e.message()));
        falhaDeImpressora(e.mensagem(), EnvioIncerto(e.mensagem()));
        return false;
    }
    VerificaImpressoraDepois(etiqueta.portaImpressora);
    return true;
}

// A complete label file goes to the print queue or to the printer port; a file not printed
// cancels the box.
bool TSaidaEtiqueta::ImprimeArquivo(const QString& arquivo) {
    bool impresso;
    if (etiqueta.usaSpoolImpressora)
        impresso = ImprimeArquivoSpool(arquivo, QString()) == 0;
    else
        impresso = !ImprimeArquivoPorta(arquivo, etiqueta.portaImpressora);
    if (!impresso) caixa_.CancelaCaixa(QStringLiteral("04-Falha na impressão"));
    return impresso;
}

void TSaidaEtiqueta::MarcaRegistroAbate() {
    const QString filtro = QStringLiteral(
        " where substr(CRACHA, 1, 4) = substr(cast(:CRACHA as text), 1, 4)"
        "   and DATA_ABATE = :DATA_ABATE and CODIGO_EMPRESA = :CODIGO_EMPRESA");
    auto prepara = [this](Query& q) {
        q.bindText(QStringLiteral("CRACHA"), etiqueta.cracha);
        const QVariant d = etiqueta.dataAbate;
        if (d.isNull() || !d.isValid())
            q.bindNull(QStringLiteral("DATA_ABATE"), ParamType::Date);
        else
            q.bindDate(QStringLiteral("DATA_ABATE"), d.toDateTime().isValid() ? d.toDateTime().date() : d.toDate());
        q.bindFloatOrNull(QStringLiteral("CODIGO_EMPRESA"), etiqueta.codigoEmpresa);
    };
    if (etiqueta.seta2ViaImpressa) {
        Query q(job_.dataBaseNameThread);
        q.setSql(QStringLiteral(
                     "update VARDA_PEC.REGISTRO_ABATE set SEGUNDA_VIA = 1, USUARIO_SEGUNDA_VIA = trim(session_user)") +
                 filtro + QStringLiteral(" and coalesce(IMPRIMIU, 0) = 1"));
        prepara(q);
        q.execSql();
        if (q.rowsAffected() > 0) return;
    }
    Query q(job_.dataBaseNameThread);
    q.setSql(QStringLiteral("update VARDA_PEC.REGISTRO_ABATE set IMPRIMIU = 1") + filtro);
    prepara(q);
    q.execSql();
}

bool TSaidaEtiqueta::ImprimeArquivoPorta(const QString& arquivo, const QString& porta) {
    job_.disparaSomErro = false;
    if (!QFileInfo::exists(arquivo)) {
        job_.disparaSomErro = true;
        return job_.disparaSomErro;
    }
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly)) {
        job_.mensagem(QStringLiteral("Problemas ao ler o arquivo de impressão \"") + arquivo + QStringLiteral("\"!"),
                      20, true);
        return job_.disparaSomErro;
    }
    QString texto;
    while (!f.atEnd()) {
        QByteArray linha = f.readLine();
        if (linha.endsWith('\n')) linha.chop(1);
        if (linha.endsWith('\r')) linha.chop(1);
        texto += erp::spooler::deWindows1252(linha);
    }
    const bool falhaLeitura = f.error() != QFileDevice::NoError;
    f.close();
    if (falhaLeitura)
        job_.mensagem(QStringLiteral("Problemas ao ler o arquivo de impressão \"") + arquivo + QStringLiteral("\"!"),
                      20, true);
    if (texto.isEmpty()) return job_.disparaSomErro;
    // The station's label panel sees the bytes the label went out as, and whether it printed.
    QByteArray enviados = erp::spooler::paraWindows1252(texto);
    const AvisoDeEnvio avisa(enviados, porta, job_.disparaSomErro);

    try {
        // The port is this job's from its turn on; the printing lock is held over the writes
        // only, so that the operator's messages and the printer's state query hold no other
        // printer's labels.
        job_.AguardaVez();
        if (porta.compare(QLatin1String("GENERIC"), Qt::CaseInsensitive) == 0) {
            // The file's own code page (the one its label declares), as a port gets it.
            if (!job_.NaImpressora([&] { return erp::spooler::ImprimeSpoolRawBytes(porta, enviados); }))
                falhaDeImpressora(QStringLiteral("Problemas ao abrir conexão com a porta ") + porta +
                                      QStringLiteral(" da impressora !"),
                                  false);
            return job_.disparaSomErro;
        }
        if (porta == QLatin1String("TSPRN") || porta == QLatin1String("PRN")) {
            if (!job_.NaImpressora([&] { return erp::spooler::imprimeLinhas(texto + QStringLiteral("\r\n")); }))
                falhaDeImpressora(
                    QStringLiteral("Problemas ao abrir a porta ") + porta + QStringLiteral(" da impressora !"), false);
            return job_.disparaSomErro;
        }
        // A network printer is asked its state first: a label sent into a paused printer,
        // one without paper or ribbon or with its head open would not come out.
        if (const QString recusa = VerificaImpressoraAntes(porta); !recusa.isEmpty()) {
            falhaDeImpressora(recusa, false);
            return job_.disparaSomErro;
        }
        bool abriu = false, escreveu = false, fechou = false;
        enviados += "\r\n";
        job_.NaImpressora([&] {
            erp::spooler::Porta p;
            abriu = p.abre(porta);
            if (!abriu) return;
            escreveu = p.escreve(enviados);
            fechou = p.fecha();
        });
        if (!abriu) {
            falhaDeImpressora(
                QStringLiteral("Problemas ao abrir a porta ") + porta + QStringLiteral(" da impressora !"), false);
            return job_.disparaSomErro;
        }
        // Data written in part (or wholly, its close failing) may have come out.
        if (!escreveu) falhaDeImpressora(QStringLiteral("Problemas ao enviar dados para a impressora !"), true);
        if (!fechou) falhaDeImpressora(QStringLiteral("Problemas ao fechar a conexão com a impressora !"), true);
        if (!job_.disparaSomErro) VerificaImpressoraDepois(porta);
    } catch (const std::exception& e) {
        qCWarning(lcLabels, "Porta %s: %s", qUtf8Printable(porta), qUtf8Printable(erp::TextoExcecao(e)));
        falhaDeImpressora(
            QStringLiteral("Problemas ao abrir conexão com a porta ") + porta + QStringLiteral(" da impressora !"),
            true);
    }
    return job_.disparaSomErro;
}

int TSaidaEtiqueta::ImprimeArquivoSpool(const QString& arquivo, const QString& impressora) {
    using erp::spooler::EtapaSpool;
    const erp::spooler::ResultadoSpool r = erp::spooler::imprimeArquivoSpool(arquivo, impressora);
    const QString codigo = QString::number(r.codigo);
    // The scheduler itself does not answer (stopped, not installed): said as such rather
    // than as a missing default printer or a queue fault.
    constexpr int kServicoIndisponivel = 0x0502;  // IPP service-unavailable
    if (r.etapa != EtapaSpool::Ok && r.codigo == kServicoIndisponivel) {
        job_.mensagem(
            QStringLiteral("Serviço de impressão (CUPS) indisponível! Etiqueta não impressa: verifique o serviço "
                           "de impressão desta estação e imprima a 2ª via da caixa.\r\rCódigo Técnico do Erro => ") +
                codigo,
            9, true);
        return r.codigo;
    }
    switch (r.etapa) {
        case EtapaSpool::Ok:
            return 0;
        case EtapaSpool::Impressora:
            job_.mensagem(
                QStringLiteral(
                    "Impressora Padrão não localizada !\rCaso não exista impressora Padrão Instale uma ou use "
                    "impressão diretamente para porta da Impressora selecionando por exemplo a porta \"LPT1\"!"),
                9, true);
            break;
        case EtapaSpool::Adicionar:
            job_.mensagem(
                QStringLiteral(
                    "Problemas ao adicionar a impressão na fila de Impressão!\r\rCódigo Técnico do Erro => ") +
                    codigo,
                9, true);
            break;
        case EtapaSpool::Transferir:
            job_.mensagem(QStringLiteral("Problemas ao transferir dados da impressão para fila de Impressão!\r\rCódigo "
                                         "Técnico do Erro => ") +
                              codigo,
                          9, true);
            break;
        case EtapaSpool::Escalonar:
            job_.mensagem(
                QStringLiteral("Problemas ao escalonar impressão na fila de Impressão!\r\rCódigo Técnico do Erro => ") +
                    codigo,
                9, true);
            break;
    }
    return r.codigo ? r.codigo : -1;
}

}  // namespace erp::labels
