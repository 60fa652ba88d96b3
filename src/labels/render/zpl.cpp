#include "labels/render/zpl.h"

#include "labels/render/barras.h"
#include "labels/render/log.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QStringDecoder>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <tuple>
#include <optional>

namespace erp::render {

namespace {

struct Comando {
    QByteArray nome;  // "^FO", "~DG", "^A" (the font letter is the first parameter's first byte)
    QByteArray parametros;
};

// The label's commands: a command is a prefix (^ or ~) and two characters, but ^A, whose
// font letter follows at once; parameters run to the next prefix.
QList<Comando> Comandos(const QByteArray& z) {
    QList<Comando> r;
    qsizetype i = 0;
    const qsizetype n = z.size();
    while (i < n) {
        if (z[i] != '^' && z[i] != '~') {
            ++i;
            continue;
        }
        Comando c;
        const bool fonte = z[i] == '^' && i + 1 < n && (z[i + 1] == 'A' || z[i + 1] == 'a');
        const qsizetype largura = fonte ? 2 : 3;
        c.nome = z.mid(i, largura).toUpper();
        i += largura;
        qsizetype j = i;
        // Graphic data may hold ':' and ',' but never a prefix; so does any parameter.
        while (j < n && z[j] != '^' && z[j] != '~') ++j;
        c.parametros = z.mid(i, j - i);
        i = j;
        r.push_back(c);
    }
    return r;
}

QList<QByteArray> Partes(const QByteArray& p) {
    QList<QByteArray> r = p.split(',');
    for (auto& s : r) s = s.trimmed();
    return r;
}

// A number parameter; past a million (no printer takes one that large) it is a million, so
// that sums of positions and sizes stay within an int.
constexpr int kMaiorParametro = 1'000'000;

int Inteiro(const QList<QByteArray>& p, int i, int padrao) {
    if (i >= p.size() || p[i].isEmpty()) return padrao;
    bool ok = false;
    const qlonglong v = p[i].toLongLong(&ok);
    return ok ? int(std::clamp<qlonglong>(v, -kMaiorParametro, kMaiorParametro)) : padrao;
}

double Real(const QList<QByteArray>& p, int i, double padrao) {
    if (i >= p.size() || p[i].isEmpty()) return padrao;
    bool ok = false;
    const double v = p[i].toDouble(&ok);
    return ok ? v : padrao;
}

char Letra(const QList<QByteArray>& p, int i, char padrao) {
    if (i >= p.size() || p[i].isEmpty()) return padrao;
    return char(std::toupper(static_cast<unsigned char>(p[i][0])));
}

int Rotacao(char o) {
    return o == 'R' ? 90 : o == 'I' ? 180 : o == 'B' ? 270 : 0;
}

// A field drawn on its own: ink where alpha > 0, and its anchor (where the field origin goes).
struct Campo {
    QImage mascara;       // ARGB32_Premultiplied, unrotated
    QPointF ancoraFO;     // ^FO: the field's top-left corner (ink may lie above or left of it)
    QPointF ancoraFT;     // ^FT: the text's baseline, a bar code's bottom-left
    bool branco = false;  // draws white (^GB ...,W)
};

QImage Monocromatica(const QImage& tela);

QImage NovaMascara(int w, int h) {
    QImage m(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    m.fill(Qt::transparent);
    return m;
}

// Hex ^FH decoding: the indicator and two hex digits are one byte.
QByteArray DecodificaHex(const QByteArray& d, char indicador) {
    QByteArray r;
    for (qsizetype i = 0; i < d.size(); ++i) {
        if (d[i] == indicador && i + 2 < d.size()) {
            bool ok = false;
            const int v = d.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                r += char(v);
                i += 2;
                continue;
            }
        }
        r += d[i];
    }
    return r;
}

QString Texto(const QByteArray& b, int ci) {
    if (ci == 28) return QString::fromUtf8(b);
    const char* nome = ci == 27 ? "windows-1252" : "IBM850";
    QStringDecoder dec(nome);
    if (!dec.isValid()) return QString::fromLatin1(b);
    return dec.decode(b);
}

// ^GF / ~DG data: ASCII hex, with the compression scheme (G-Y, g-z repeat counts; ','
// fills the row with 0s, '!' with 1s, ':' repeats the previous row), or :Z64:/:B64:.
// At most `limite` dots a side: a row wider is refused, the rows past it are cut (said in
// *cortado).
QImage Grafico(const QByteArray& dadosBrutos, int bytesTotal, int bytesLinha, int limite, QString* erro,
               bool* cortado) {
    if (bytesLinha <= 0) {
        *erro = QStringLiteral("bytes por linha inválido");
        return {};
    }
    if (bytesLinha > limite / 8 + 1) {
        *erro = QStringLiteral("linha de %1 bytes, maior que a etiqueta").arg(bytesLinha);
        return {};
    }
    const qsizetype maiorTotal = qsizetype(bytesLinha) * limite;
    QByteArray bits;
    QByteArray dados = dadosBrutos;
    dados.replace('\r', "").replace('\n', "");
    if (dados.startsWith(":Z64:") || dados.startsWith(":B64:")) {
        QByteArray b64 = dados.mid(5);
        const qsizetype fim = b64.indexOf(':');
        if (fim >= 0) b64 = b64.left(fim);
        bits = QByteArray::fromBase64(b64);
        if (dados.startsWith(":Z64:")) {
            QByteArray comTamanho(4, 0);
            const auto t = quint32(std::clamp<qsizetype>(bytesTotal, 1, maiorTotal));
            comTamanho[0] = char(t >> 24), comTamanho[1] = char(t >> 16), comTamanho[2] = char(t >> 8),
            comTamanho[3] = char(t);
            bits = qUncompress(comTamanho + bits);
            if (bits.isEmpty()) {
                *erro = QStringLiteral("dados Z64 inválidos");
                return {};
            }
        }
    } else {
        const int nib = bytesLinha * 2;
        QByteArray linha, anterior;
        int repete = 0;
        auto fecha = [&](char preenche) {
            while (linha.size() < nib) linha += preenche;
            bits += QByteArray::fromHex(linha);
            anterior = linha;
            linha.clear();
        };
        for (char c : dados) {
            if (bits.size() > maiorTotal) break;
            if (c >= 'G' && c <= 'Y') {
                repete = std::min(repete + (c - 'G' + 1), nib);
            } else if (c >= 'g' && c <= 'z') {
                repete = std::min(repete + (c - 'g' + 1) * 20, nib);
            } else if (c == ',') {
                fecha('0');
                repete = 0;
            } else if (c == '!') {
                fecha('F');
                repete = 0;
            } else if (c == ':') {
                if (!linha.isEmpty()) fecha('0');
                bits += QByteArray::fromHex(anterior.isEmpty() ? QByteArray(nib, '0') : anterior);
                repete = 0;
            } else if (std::isxdigit(static_cast<unsigned char>(c))) {
                const int vezes = std::clamp(repete, 1, nib);
                repete = 0;
                for (int k = 0; k < vezes; ++k) {
                    linha += c;
                    if (linha.size() == nib) fecha('0');
                }
            }
        }
        if (!linha.isEmpty()) fecha('0');
    }
    qsizetype linhas = (bytesTotal > 0 ? std::min<qsizetype>(bytesTotal, bits.size()) : bits.size()) / bytesLinha;
    *cortado = linhas > limite;
    linhas = std::min<qsizetype>(linhas, limite);
    QImage img = NovaMascara(bytesLinha * 8, int(linhas));
    for (int y = 0; y < int(linhas); ++y) {
        auto* px = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < bytesLinha * 8; ++x) {
            const auto byte = static_cast<unsigned char>(bits[qsizetype(y) * bytesLinha + x / 8]);
            if (byte & (0x80 >> (x % 8))) px[x] = qRgba(0, 0, 0, 255);
        }
    }
    return img;
}

// A stored graphic's name as the printer keeps it: the drive R: and the extension .GRF when
// the name gives none, in capitals.
QString NomeGrafico(const QByteArray& dado) {
    QString nome = QString::fromLatin1(dado);
    if (!nome.contains(QLatin1Char(':'))) nome.prepend(QStringLiteral("R:"));
    if (!nome.contains(QLatin1Char('.'))) nome += QStringLiteral(".GRF");
    return nome.toUpper();
}

struct Estado {
    // Label-wide
    QPoint home;
    int shiftEsq = 0, topo = 0;
    int largura = 0, comprimento = 0;
    bool inverte = false, reversoTudo = false;
    int ci = 0;
    char fw = 'N';
    // Font defaults (^CF) and the current font (^A)
    QByteArray fonteCF = "A";
    int alturaCF = 9, larguraCF = 5;
    // ^BY
    int moduloBY = 2;
    double razaoBY = 3.0;
    int alturaBY = 10;
    // The field being built
    QPoint origem;
    bool ft = false;
    std::optional<char> fonte;
    char orientacaoFonte = 0;
    int alturaFonte = 0, larguraFonte = 0;
    bool fh = false;
    char indicadorFh = '_';
    bool fr = false;
    bool fb = false;
    int fbLargura = 0, fbLinhas = 1, fbEspaco = 0;
    char fbJust = 'L';
    QByteArray dados;
    bool temDados = false;
    QByteArray barras;  // "^BC", ... the bar code command of the field
    QList<QByteArray> parBarras;
    QByteArray grafico;  // "^GB", ...
    QList<QByteArray> parGrafico;
    QString recupera;  // ^XG name
    double xgX = 1, xgY = 1;
    int fn = -1;

    void novoCampo() {
        ft = false;
        fonte.reset();
        orientacaoFonte = 0;
        alturaFonte = larguraFonte = 0;
        fh = false;
        fr = false;
        fb = false;
        dados.clear();
        temDados = false;
        barras.clear();
        parBarras.clear();
        grafico.clear();
        parGrafico.clear();
        recupera.clear();
        fn = -1;
    }
};

// The commands the renderer reads, each with what it does to the label or to the field being
// built (its parameters split at the commas); a command with no action is printer set-up or
// a comment, nothing to draw.
class Renderizador;
using Acao = void (*)(Renderizador&, const Comando&, const QList<QByteArray>&);

class Renderizador {
public:
    Renderizador(const Opcoes& o, Memoria& m) : opcoes_(o), memoria_(m) {}

    Etiqueta Uma(const QList<Comando>& cmds, bool* soGuarda);

private:
    void Comando1(const Comando& c);
    static std::map<QByteArray, Acao> Tabela();
    static void ComandosDaEtiqueta(std::map<QByteArray, Acao>& t);
    static void ComandosDoCampo(std::map<QByteArray, Acao>& t);
    void Conjunto(int ci);
    void FonteDoCampo(const QByteArray& parametros);
    void Baixa(const QByteArray& parametros);
    void FimCampo();
    std::optional<Campo> CampoTexto(const QString& texto);
    std::optional<Campo> CampoBarras();
    // A bar code field's symbol: how it is encoded and the size of its modules and bars.
    struct SimboloDoCampo {
        ParametrosBarras pb;
        QByteArray dados;
        int altura = 0;  // a linear symbol's bars
        bool legivel = true, acima = false;
        int modulo = 1;
        int alturaModulo2d = 0;
        bool linear = true;
    };
    SimboloDoCampo SimboloLinear() const;
    SimboloDoCampo Simbolo2d() const;
    Campo Desenha2d(const Simbolo& s, const SimboloDoCampo& f);
    Campo DesenhaLinear(const Simbolo& s, const SimboloDoCampo& f);
    std::optional<Campo> CampoGrafico();
    void Aplica(const Campo& campo, char orientacao);
    void NaoDesenha(const QString& s) {
        if (!naoDesenhado_.contains(s)) naoDesenhado_ << s;
    }
    // A field larger than twice the label's longer side is cut to that (the rest could never
    // land on the label), and the cut is said.
    void Corta(qint64& w, qint64& h, const QByteArray& comando) {
        if (w <= limite_ && h <= limite_) return;
        w = std::min<qint64>(w, limite_);
        h = std::min<qint64>(h, limite_);
        NaoDesenha(QStringLiteral("%1: campo maior que a etiqueta, cortado em %2 pontos")
                       .arg(QString::fromLatin1(comando))
                       .arg(limite_));
    }

    const Opcoes& opcoes_;
    Memoria& memoria_;
    Estado e_;
    QImage tela_;
    QStringList naoDesenhado_;
    QMap<int, QByteArray> valoresFn_;
    bool guardando_ = false;
    int limite_ = 1;
};

Etiqueta Renderizador::Uma(const QList<Comando>& cmds, bool* soGuarda) {
    const int w = int(std::lround(opcoes_.tamanhoMm.width() * opcoes_.dpmm));
    const int h = int(std::lround(opcoes_.tamanhoMm.height() * opcoes_.dpmm));
    tela_ = QImage(std::max(1, w), std::max(1, h), QImage::Format_Grayscale8);
    tela_.fill(255);
    limite_ = 2 * std::max(tela_.width(), tela_.height());
    // A recalled format (^XF) draws first, its ^FN fields from this label's.
    QByteArray formato;
    for (qsizetype i = 0; i < cmds.size(); ++i) {
        if (cmds[i].nome == "^XF") formato = cmds[i].parametros.trimmed();
        if (cmds[i].nome == "^FN") {
            const int n = cmds[i].parametros.trimmed().toInt();
            for (qsizetype j = i + 1; j < cmds.size() && cmds[j].nome != "^FS"; ++j)
                if (cmds[j].nome == "^FD") valoresFn_[n] = cmds[j].parametros;
        }
    }
    if (!formato.isEmpty()) {
        const auto it = memoria_.formatos.constFind(QString::fromLatin1(formato));
        if (it == memoria_.formatos.cend()) {
            NaoDesenha(QStringLiteral("^XF: formato %1 não carregado").arg(QString::fromLatin1(formato)));
        } else {
            for (const Comando& c : Comandos(*it))
                if (c.nome != "^XA" && c.nome != "^XZ") Comando1(c);
        }
    }
    QByteArray nomeFormato, textoFormato;
    for (const Comando& c : cmds) {
        if (guardando_) {
            if (c.nome != "^XZ") textoFormato += c.nome + c.parametros;
            continue;
        }
        if (c.nome == "^DF") {
            nomeFormato = c.parametros.trimmed();
            guardando_ = true;
            continue;
        }
        if (!formato.isEmpty() && (c.nome == "^FN" || c.nome == "^XF")) {
            // This label's ^FN fields only fill the recalled format's.
            if (c.nome == "^FN") e_.fn = -2;
            continue;
        }
        if (e_.fn == -2 && (c.nome == "^FD" || c.nome == "^FS")) {
            if (c.nome == "^FS") e_.novoCampo();
            continue;
        }
        Comando1(c);
    }
    if (guardando_) {
        if (textoFormato.startsWith("^FS")) textoFormato = textoFormato.mid(3);
        memoria_.formatos[QString::fromLatin1(nomeFormato)] = textoFormato;
        *soGuarda = true;
        return {};
    }
    *soGuarda = false;
    QImage final = tela_;
    const int pw = e_.largura > 0 ? std::min(e_.largura, final.width()) : final.width();
    const int ll = e_.comprimento > 0 ? std::min(e_.comprimento, final.height()) : final.height();
    if (pw != final.width() || ll != final.height()) final = final.copy(0, 0, pw, ll);
    if (e_.inverte) final = final.transformed(QTransform().rotate(180));
    Etiqueta r;
    r.imagem = Monocromatica(final);
    r.naoDesenhado = naoDesenhado_;
    return r;
}

void Renderizador::Comando1(const Comando& c) {
    static const std::map<QByteArray, Acao> tabela = Tabela();
    const auto it = tabela.find(c.nome);
    if (it == tabela.cend()) {
        NaoDesenha(QStringLiteral("%1: comando não suportado").arg(QString::fromLatin1(c.nome)));
        return;
    }
    if (it->second) it->second(*this, c, Partes(c.parametros));
}

std::map<QByteArray, Acao> Renderizador::Tabela() {
    std::map<QByteArray, Acao> t;
    for (const char* n : {"^XA", "^XZ", "^FX", "^PQ", "^MM", "^MN", "^MD", "^MT", "^PR", "~SD", "~TA",
                          "^JU", "^JM", "^PM", "^MU", "~JA", "^MF", "^XB", "^PF", "^PA", "~HS"})
        t[n] = nullptr;
    ComandosDaEtiqueta(t);
    ComandosDoCampo(t);
    return t;
}

void Renderizador::ComandosDaEtiqueta(std::map<QByteArray, Acao>& t) {
    using P = const QList<QByteArray>&;
    t["^LH"] = [](Renderizador& r, const Comando&, P p) { r.e_.home = QPoint(Inteiro(p, 0, 0), Inteiro(p, 1, 0)); };
    t["^LS"] = [](Renderizador& r, const Comando&, P p) { r.e_.shiftEsq = Inteiro(p, 0, 0); };
    t["^LT"] = [](Renderizador& r, const Comando&, P p) { r.e_.topo = Inteiro(p, 0, 0); };
    t["^PW"] = [](Renderizador& r, const Comando&, P p) { r.e_.largura = Inteiro(p, 0, 0); };
    t["^LL"] = [](Renderizador& r, const Comando&, P p) { r.e_.comprimento = Inteiro(p, 0, 0); };
    t["^PO"] = [](Renderizador& r, const Comando&, P p) { r.e_.inverte = Letra(p, 0, 'N') == 'I'; };
    t["^LR"] = [](Renderizador& r, const Comando&, P p) { r.e_.reversoTudo = Letra(p, 0, 'N') == 'Y'; };
    t["^CI"] = [](Renderizador& r, const Comando&, P p) { r.Conjunto(Inteiro(p, 0, 0)); };
    t["^FW"] = [](Renderizador& r, const Comando&, P p) { r.e_.fw = Letra(p, 0, 'N'); };
    t["^CF"] = [](Renderizador& r, const Comando& c, P p) {
        if (!c.parametros.isEmpty()) r.e_.fonteCF = c.parametros.left(1);
        r.e_.alturaCF = Inteiro(p, 1, r.e_.alturaCF);
        r.e_.larguraCF = Inteiro(p, 2, r.e_.alturaCF);
    };
    t["^BY"] = [](Renderizador& r, const Comando&, P p) {
        r.e_.moduloBY = std::clamp(Inteiro(p, 0, r.e_.moduloBY), 1, 10);
        r.e_.razaoBY = std::clamp(Real(p, 1, r.e_.razaoBY), 2.0, 3.0);
        r.e_.alturaBY = Inteiro(p, 2, r.e_.alturaBY);
    };
    t["~DG"] = [](Renderizador& r, const Comando& c, P) { r.Baixa(c.parametros); };
}

void Renderizador::ComandosDoCampo(std::map<QByteArray, Acao>& t) {
    using P = const QList<QByteArray>&;
    t["^FN"] = [](Renderizador& r, const Comando&, P p) { r.e_.fn = Inteiro(p, 0, -1); };
    for (const char* n : {"^FO", "^FT"})
        t[n] = [](Renderizador& r, const Comando& c, P p) {
            r.e_.origem = QPoint(Inteiro(p, 0, 0), Inteiro(p, 1, 0));
            r.e_.ft = c.nome == "^FT";
        };
    t["^A"] = [](Renderizador& r, const Comando& c, P) { r.FonteDoCampo(c.parametros); };
    t["^FH"] = [](Renderizador& r, const Comando& c, P) {
        r.e_.fh = true;
        r.e_.indicadorFh = c.parametros.isEmpty() ? '_' : c.parametros[0];
    };
    t["^FR"] = [](Renderizador& r, const Comando&, P) { r.e_.fr = true; };
    t["^FB"] = [](Renderizador& r, const Comando&, P p) {
        r.e_.fb = true;
        r.e_.fbLargura = Inteiro(p, 0, 0);
        r.e_.fbLinhas = std::clamp(Inteiro(p, 1, 1), 1, 9999);
        r.e_.fbEspaco = Inteiro(p, 2, 0);
        r.e_.fbJust = Letra(p, 3, 'L');
    };
    t["^FD"] = [](Renderizador& r, const Comando& c, P) {
        r.e_.dados = c.parametros;
        r.e_.temDados = true;
    };
    t["^SN"] = [](Renderizador& r, const Comando&, P p) {
        r.e_.dados = p.value(0);
        r.e_.temDados = true;
    };
    for (const char* n : {"^BC", "^BE", "^B2", "^B3", "^BQ", "^BX", "^B7"})
        t[n] = [](Renderizador& r, const Comando& c, P p) {
            r.e_.barras = c.nome;
            r.e_.parBarras = p;
        };
    for (const char* n : {"^GB", "^GC", "^GD", "^GE", "^GF"})
        t[n] = [](Renderizador& r, const Comando& c, P p) {
            r.e_.grafico = c.nome;
            r.e_.parGrafico = c.nome == "^GF" ? c.parametros.split(',') : p;
        };
    t["^XG"] = [](Renderizador& r, const Comando&, P p) {
        r.e_.recupera = NomeGrafico(p.value(0));
        r.e_.xgX = std::clamp(Inteiro(p, 1, 1), 1, 10);
        r.e_.xgY = std::clamp(Inteiro(p, 2, 1), 1, 10);
    };
    t["^FS"] = [](Renderizador& r, const Comando&, P) { r.FimCampo(); };
}

void Renderizador::Conjunto(int ci) {
    e_.ci = ci;
    // Read are 850 (0, and 13 without the national characters of 1 to 12), Windows-1252
    // (27) and UTF-8 (28); any other is read as 850, and said.
    if (ci != 0 && ci != 13 && ci != 27 && ci != 28)
        NaoDesenha(QStringLiteral("^CI: conjunto %1 não suportado, lido como a página 850").arg(ci));
}

// ^Afo,h,w: the font letter, then orientation, height, width; ^A@o,h,w,d:file.ttf
void Renderizador::FonteDoCampo(const QByteArray& par) {
    e_.fonte = par.isEmpty() ? '0' : char(std::toupper(static_cast<unsigned char>(par[0])));
    const QList<QByteArray> q = Partes(par.mid(1));
    e_.orientacaoFonte = Letra(q, 0, e_.fw);
    e_.alturaFonte = Inteiro(q, 1, e_.alturaCF);
    e_.larguraFonte = Inteiro(q, 2, 0);
}

// ~DGname,total,per row,data
void Renderizador::Baixa(const QByteArray& parametros) {
    const QList<QByteArray> q = parametros.split(',');
    QString erro;
    const QString nome = NomeGrafico(q.value(0).trimmed());
    bool cortado = false;
    const QImage g = Grafico(q.mid(3).join(','), Inteiro(q, 1, 0), Inteiro(q, 2, 0), limite_, &erro, &cortado);
    if (cortado) NaoDesenha(QStringLiteral("~DG: campo maior que a etiqueta, cortado em %1 pontos").arg(limite_));
    if (g.isNull())
        NaoDesenha(QStringLiteral("~DG: %1").arg(erro));
    else
        memoria_.graficos[nome] = g;
}

void Renderizador::FimCampo() {
    std::optional<Campo> campo;
    char orientacao = e_.fw;
    if (e_.fn >= 0 && valoresFn_.contains(e_.fn)) {
        e_.dados = valoresFn_.value(e_.fn);
        e_.temDados = true;
    }
    if (!e_.barras.isEmpty()) {
        orientacao = Letra(e_.parBarras, 0, e_.fw);
        campo = CampoBarras();
    } else if (!e_.grafico.isEmpty()) {
        campo = CampoGrafico();
        orientacao = 'N';
    } else if (!e_.recupera.isEmpty()) {
        const auto it = memoria_.graficos.constFind(e_.recupera);
        if (it == memoria_.graficos.cend()) {
            NaoDesenha(QStringLiteral("^XG: gráfico %1 não carregado").arg(e_.recupera));
        } else {
            Campo c;
            qint64 w = qint64(it->width() * e_.xgX), h = qint64(it->height() * e_.xgY);
            Corta(w, h, "^XG");
            // Only the part that stays is magnified.
            const int sx = int(std::ceil(double(w) / e_.xgX)), sy = int(std::ceil(double(h) / e_.xgY));
            c.mascara = it->copy(0, 0, sx, sy).scaled(int(sx * e_.xgX), int(sy * e_.xgY)).copy(0, 0, int(w), int(h));
            c.ancoraFT = QPointF(0, c.mascara.height());
            campo = c;
        }
        orientacao = 'N';
    } else if (e_.temDados) {
        QByteArray bytes = e_.fh ? DecodificaHex(e_.dados, e_.indicadorFh) : e_.dados;
        orientacao = e_.orientacaoFonte ? e_.orientacaoFonte : e_.fw;
        campo = CampoTexto(Texto(bytes, e_.ci));
    }
    if (campo) Aplica(*campo, orientacao);
    e_.novoCampo();
}

// Font 0's advance widths in thousandths of the character width (^A0,h,w: w), for the
// characters of Latin-1 from the space on; 0 where the character is not in the table. These
// are the printer's metrics, not those of the outline font drawn in their place: each glyph
// is centred in its cell, so that a line takes the printer's length whatever the outline.
// Measured on the independent renderer the tests compare with, 10 characters at a time.
constexpr short kAvancoFonte0[224] = {
    250, 333, 333, 500, 500, 833, 668, 250, 333, 333, 500, 500, 333, 333, 333, 278,  // space - /
    500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 500, 500, 500, 500,  // 0 - ?
    833, 556, 556, 556, 611, 500, 500, 611, 611, 278, 445, 556, 500, 778, 611, 611,  // @ - O
    556, 611, 611, 556, 500, 611, 556, 833, 556, 556, 500, 333, 250, 333, 500, 500,  // P - _
    333, 500, 500, 445, 500, 500, 278, 500, 500, 278, 278, 445, 278, 778, 500, 500,  // ` - o
    500, 500, 333, 445, 278, 500, 445, 668, 445, 445, 390, 275, 250, 275, 500, 0,    // p - DEL
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // C1
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    250, 333, 500, 500, 500, 500, 250, 500, 333, 830, 300, 500, 500, 333, 830, 333,  // nbsp - macron
    400, 500, 300, 300, 333, 500, 550, 333, 333, 300, 300, 500, 750, 750, 750, 500,  // degree - ¿
    556, 556, 556, 556, 556, 556, 778, 556, 500, 500, 500, 500, 278, 278, 278, 278,  // À - Ï
    611, 611, 611, 611, 611, 611, 611, 500, 611, 611, 611, 611, 611, 556, 556, 500,  // Ð - ß
    500, 500, 500, 500, 500, 500, 723, 445, 500, 500, 500, 500, 278, 278, 278, 278,  // à - ï
    500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 445, 500, 445,  // ð - ÿ
};

// The outline drawn for font 0 is narrower than its cell: its capitals at 0.94 of the
// width of the printer's.
constexpr double kEscalaGlifoFonte0 = 0.94;

// The bitmap fonts' matrices at 8 dots/mm: height and width of a character, and its advance
// with the gap that follows it. The fonts this table lacks take font A's proportions.
struct MatrizBitmap {
    char letra;
    int altura, largura, avanco;
};
constexpr MatrizBitmap kMatrizes[] = {{'A', 9, 5, 6},    {'B', 11, 7, 9},   {'C', 18, 10, 12}, {'D', 18, 10, 12},
                                      {'E', 28, 15, 20}, {'F', 26, 13, 16}, {'G', 60, 40, 48}, {'H', 21, 13, 19}};

struct FonteZpl {
    QFont fonte;
    double avancoProprio = 0;  // the outline font's advance of a digit at this size
    QRawFont bruta;            // the glyphs of the font, to place one by one
    bool celulas = false;      // font 0: advances from the table
    double escalaX = 1;        // the outline's horizontal scale
    double larguraCelula = 0;
    double ascendente = 0;
    double altura = 0;
};

// One line of text as glyphs: their positions in the unscaled font (the painter scales by
// escalaX) and the line's width in dots.
struct LinhaGlifos {
    QList<quint32> glifos;
    QList<QPointF> posicoes;
    double largura = 0;
};

LinhaGlifos Dispoe(const FonteZpl& f, const QString& texto) {
    LinhaGlifos r;
    if (texto.isEmpty()) return r;
    r.glifos = f.bruta.glyphIndexesForString(texto);
    const QList<QPointF> avancos = f.bruta.advancesForGlyphIndexes(r.glifos);
    r.posicoes.reserve(r.glifos.size());
    double x = 0;
    // One glyph per UTF-16 unit but for surrogate pairs (outside the table anyway).
    qsizetype g = 0;
    for (qsizetype i = 0; i < texto.size() && g < r.glifos.size(); ++i, ++g) {
        if (texto[i].isHighSurrogate() && i + 1 < texto.size()) ++i;
        const double proprio = avancos.value(g).x() * f.escalaX;
        const char16_t u = texto[i].unicode();
        const int tabela = f.celulas && u >= 32 && u < 256 ? kAvancoFonte0[u - 32] : 0;
        if (tabela > 0) {
            const double celula = tabela * f.larguraCelula / 1000.0;
            r.posicoes.push_back(QPointF((x + (celula - proprio) / 2) / f.escalaX, 0));
            x += celula;
        } else {
            r.posicoes.push_back(QPointF(x / f.escalaX, 0));
            x += proprio;
        }
    }
    r.glifos.resize(r.posicoes.size());
    r.largura = x;
    return r;
}

// The fonts at the sizes a label asks for, kept per thread: making a raw font reads the
// font file's tables.
FonteZpl Fonte(char letra, int altura, int largura) {
    struct Chave {
        bool escalavel;
        int altura;
        bool operator<(const Chave& o) const { return std::tie(escalavel, altura) < std::tie(o.escalavel, o.altura); }
    };
    thread_local std::map<Chave, FonteZpl> cache;
    const bool escalavel = letra == '0' || letra == '@';
    auto it = cache.find({escalavel, altura});
    if (it == cache.end()) {
        FonteZpl f;
        // Font 0 is a bold condensed sans: Nimbus Sans Narrow Bold, its capitals 0.75 of the
        // character height, their top at the field's origin. The bitmap fonts A-Z are drawn
        // with a monospaced one whose advance is the cell width.
        f.fonte = QFont(escalavel ? QStringLiteral("Nimbus Sans Narrow") : QStringLiteral("DejaVu Sans Mono"));
        f.fonte.setBold(escalavel);
        f.fonte.setStyleStrategy(QFont::NoAntialias);
        f.fonte.setPixelSize(100);
        const QFontMetricsF m100(f.fonte);
        f.altura = altura;
        // Either way the capitals fill 0.75 of the height from the cell's top.
        const double px = altura * 0.75 * 100.0 / std::max(1.0, m100.capHeight());
        f.fonte.setPixelSize(std::max(1, int(std::lround(px))));
        f.ascendente = altura * 0.75;
        f.avancoProprio = QFontMetricsF(f.fonte).horizontalAdvance(QLatin1Char('0'));
        f.bruta = QRawFont::fromFont(f.fonte);
        // Another font in its place still draws, at other widths: said once.
        static std::atomic_bool avisado{false};
        if (f.bruta.familyName() != f.fonte.family() && !avisado.exchange(true))
            qCWarning(lcRender) << "fonte" << f.fonte.family() << "ausente; desenhando com" << f.bruta.familyName();
        // A label of many sizes does not keep them all.
        if (cache.size() >= 64) cache.clear();
        it = cache.emplace(Chave{escalavel, altura}, f).first;
    }
    FonteZpl f = it->second;
    if (escalavel) {
        const double w = largura > 0 ? largura : altura;
        f.celulas = true;
        f.larguraCelula = w;
        f.escalaX = kEscalaGlifoFonte0 * w / altura;
    } else {
        // A bitmap font's character takes its matrix width and the gap after it, scaled.
        const MatrizBitmap* mb = &kMatrizes[0];
        for (const MatrizBitmap& x : kMatrizes)
            if (x.letra == letra) mb = &x;
        const double w = largura > 0 ? largura : double(altura) * mb->largura / mb->altura;
        const double avanco = w * mb->avanco / mb->largura;
        f.escalaX = f.avancoProprio > 0 ? avanco / f.avancoProprio : 1.0;
    }
    return f;
}

std::optional<Campo> Renderizador::CampoTexto(const QString& texto) {
    const char letra = e_.fonte.value_or(e_.fonteCF.isEmpty() ? 'A' : char(std::toupper(e_.fonteCF[0])));
    qint64 largura = e_.fonte ? e_.larguraFonte : e_.larguraCF;
    qint64 altura = e_.alturaFonte > 0 ? e_.alturaFonte : e_.alturaCF;
    Corta(largura, altura, "^A");
    const FonteZpl f = Fonte(letra, int(std::max<qint64>(1, altura)), int(largura));
    auto larguraDe = [&](const QString& s) { return Dispoe(f, s).largura; };
    QStringList linhas;
    int larguraCampo = 0;
    if (e_.fb) {
        // Words wrapped in the block's width; "\&" breaks a line.
        for (const QString& paragrafo :
             QString(texto).replace(QStringLiteral("\\&"), QStringLiteral("\n")).split(u'\n')) {
            QString atual;
            for (const QString& palavra : paragrafo.split(u' ')) {
                const QString tentativa = atual.isEmpty() ? palavra : atual + u' ' + palavra;
                if (!atual.isEmpty() && larguraDe(tentativa) > e_.fbLargura) {
                    linhas << atual;
                    atual = palavra;
                } else {
                    atual = tentativa;
                }
            }
            linhas << atual;
        }
        // Lines past the block's last print over it, as the printer does.
        while (linhas.size() > e_.fbLinhas) {
            const QString resto = linhas.takeLast();
            linhas[e_.fbLinhas - 1] = resto;
        }
        larguraCampo = std::clamp(e_.fbLargura, 1, limite_ + 1);
    } else {
        linhas << texto;
    }
    QList<LinhaGlifos> dispostas;
    for (const QString& l : linhas) dispostas << Dispoe(f, l);
    if (!e_.fb) larguraCampo = int(std::min<double>(std::ceil(dispostas.front().largura) + 1, limite_ + 1.0));
    const int passo = int(f.altura) + e_.fbEspaco;
    // Accents over capitals rise above the cell's top (the field's origin): room for them.
    const int margem = int(std::ceil(f.altura * 0.3));
    qint64 w = larguraCampo, h = margem + std::max<qint64>(1, qint64(linhas.size()) * passo - e_.fbEspaco);
    Corta(w, h, e_.fb ? "^FB" : "^A");
    const int alturaCampo = int(h) - margem;
    Campo c;
    c.mascara = NovaMascara(int(w), int(h));
    QPainter pt(&c.mascara);
    pt.setRenderHint(QPainter::Antialiasing, false);
    pt.setRenderHint(QPainter::TextAntialiasing, false);
    pt.setPen(Qt::black);
    for (qsizetype i = 0; i < dispostas.size(); ++i) {
        const LinhaGlifos& d = dispostas[i];
        if (d.glifos.isEmpty()) continue;
        double x = 0;
        if (e_.fb && e_.fbJust == 'C') x = (larguraCampo - d.largura) / 2;
        if (e_.fb && e_.fbJust == 'R') x = larguraCampo - d.largura;
        QGlyphRun run;
        run.setRawFont(f.bruta);
        run.setGlyphIndexes(d.glifos);
        run.setPositions(d.posicoes);
        pt.save();
        pt.translate(x, margem + double(i) * passo + f.ascendente);
        pt.scale(f.escalaX, 1);
        pt.drawGlyphRun(QPointF(0, 0), run);
        pt.restore();
    }
    pt.end();
    c.ancoraFO = QPointF(0, margem);
    c.ancoraFT = QPointF(0, margem + (e_.fb ? alturaCampo : f.ascendente));
    return c;
}

std::optional<Campo> Renderizador::CampoBarras() {
    const QByteArray& n = e_.barras;
    const SimboloDoCampo f = n == "^BQ" || n == "^BX" || n == "^B7" ? Simbolo2d() : SimboloLinear();
    const Simbolo s = Codifica(f.dados, f.pb);
    if (!s.erro.isEmpty() || s.colunas == 0) {
        NaoDesenha(QStringLiteral("%1: %2").arg(QString::fromLatin1(n),
                                                s.erro.isEmpty() ? QStringLiteral("sem dados") : s.erro));
        return std::nullopt;
    }
    return f.linear ? DesenhaLinear(s, f) : Desenha2d(s, f);
}

// ^BC, ^BE, ^B2, ^B3: the symbology, the bars' height, the interpretation line and where.
Renderizador::SimboloDoCampo Renderizador::SimboloLinear() const {
    const QByteArray& n = e_.barras;
    const QList<QByteArray>& p = e_.parBarras;
    SimboloDoCampo f;
    f.altura = e_.alturaBY;
    f.modulo = e_.moduloBY;
    f.dados = e_.fh ? DecodificaHex(e_.dados, e_.indicadorFh) : e_.dados;
    // The parameters after the orientation: Code 39's check digit comes first.
    const int k = n == "^B3" ? 2 : 1;
    if (n == "^BC" || n == "^BE" || n == "^B2" || n == "^B3") {
        f.altura = Inteiro(p, k, f.altura);
        f.legivel = Letra(p, k + 1, 'Y') == 'Y';
        f.acima = Letra(p, k + 2, 'N') == 'Y';
    }
    if (n == "^BC") {
        f.pb.tipo = TipoBarras::Code128;
        f.pb.modoCode128 = Letra(p, 5, 'N');
    } else if (n == "^BE") {
        f.pb.tipo = TipoBarras::Ean13;
    } else if (n == "^B2") {
        f.pb.tipo = TipoBarras::Interleaved2of5;
        f.pb.digitoVerificador = Letra(p, 4, 'N') == 'Y';
    } else if (n == "^B3") {
        f.pb.tipo = TipoBarras::Code39;
        f.pb.digitoVerificador = Letra(p, 1, 'N') == 'Y';
    }
    return f;
}

// ^BQ, ^BX, ^B7: the symbology and the module's width and height.
Renderizador::SimboloDoCampo Renderizador::Simbolo2d() const {
    const QByteArray& n = e_.barras;
    const QList<QByteArray>& p = e_.parBarras;
    SimboloDoCampo f = SimboloLinear();
    f.linear = false;
    if (n == "^BQ") {
        // ^BQo,model,magnification; data "QA,text": error correction, input mode, comma.
        f.pb.tipo = TipoBarras::Qr;
        f.modulo = std::clamp(Inteiro(p, 2, opcoes_.dpmm >= 24 ? 6 : opcoes_.dpmm >= 12 ? 3 : 2), 1, 10);
        f.alturaModulo2d = f.modulo;
        const qsizetype virgula = f.dados.indexOf(',');
        if (virgula >= 0 && virgula <= 2) {
            if (virgula >= 1) f.pb.qrCorrecao = std::toupper(static_cast<unsigned char>(f.dados[0]));
            f.dados = f.dados.mid(virgula + 1);
        }
    } else if (n == "^BX") {
        f.pb.tipo = TipoBarras::DataMatrix;
        f.modulo = std::max(1, Inteiro(p, 1, f.modulo));
        f.alturaModulo2d = f.modulo;
    } else {
        f.pb.tipo = TipoBarras::Pdf417;
        f.alturaModulo2d = std::max(1, Inteiro(p, 1, f.modulo * 3));
        f.pb.pdfSeguranca = Inteiro(p, 2, 0);
        f.pb.pdfColunas = Inteiro(p, 3, 0);
        f.pb.pdfModulo = f.modulo;
        f.pb.pdfAlturaLinha = f.alturaModulo2d;
    }
    return f;
}

Campo Renderizador::Desenha2d(const Simbolo& s, const SimboloDoCampo& f) {
    Campo c;
    qint64 w = qint64(s.colunas) * f.modulo, h = qint64(s.linhas) * f.alturaModulo2d;
    Corta(w, h, e_.barras);
    c.mascara = NovaMascara(int(w), int(h));
    QPainter pt(&c.mascara);
    for (int l = 0; l < s.linhas; ++l)
        for (int col = 0; col < s.colunas; ++col)
            if (s.escuro(l, col))
                pt.fillRect(col * f.modulo, l * f.alturaModulo2d, f.modulo, f.alturaModulo2d, Qt::black);
    c.ancoraFT = QPointF(0, c.mascara.height());
    // The printer puts a QR Code placed by ^FO the bar code height of ^BY lower.
    if (f.pb.tipo == TipoBarras::Qr) c.ancoraFO = QPointF(0, -e_.alturaBY);
    return c;
}

// Bars of the module width (wide elements at the ^BY ratio), the interpretation line below or
// above them.
Campo Renderizador::DesenhaLinear(const Simbolo& s, const SimboloDoCampo& f) {
    const int modulo = f.modulo;
    const int wide = int(std::lround(modulo * e_.razaoBY));
    int larguraTotal = 0;
    for (int col = 0; col < s.colunas; ++col)
        larguraTotal += s.larguraColuna.empty() ? modulo : (s.larguraColuna[size_t(col)] < 0 ? wide : modulo);
    // The interpretation line: the monospaced font at 10 dots a module, its baseline that
    // much below the bars (or its descenders just above them), centred on the symbol.
    const int tamanhoTexto = 10 * modulo;
    const int descida = (tamanhoTexto * 3 + 9) / 10;
    const int alturaTexto = f.legivel ? tamanhoTexto + descida : 0;
    qint64 w = larguraTotal, h = qint64(f.altura) + alturaTexto;
    Corta(w, h, e_.barras);
    const int altura = int(h) - alturaTexto;
    const int yBarras = f.acima ? alturaTexto : 0;
    Campo c;
    c.mascara = NovaMascara(int(w), int(h));
    QPainter pt(&c.mascara);
    for (int col = 0, x = 0; col < s.colunas; ++col) {
        const int w = s.larguraColuna.empty() ? modulo : (s.larguraColuna[size_t(col)] < 0 ? wide : modulo);
        if (s.escuro(0, col)) pt.fillRect(x, yBarras, w, altura, Qt::black);
        x += w;
    }
    if (f.legivel && !s.textoLegivel.isEmpty()) {
        QFont fonte(QStringLiteral("DejaVu Sans Mono"));
        fonte.setStyleStrategy(QFont::NoAntialias);
        fonte.setPixelSize(tamanhoTexto);
        pt.setFont(fonte);
        pt.setPen(Qt::black);
        const double w = QFontMetricsF(fonte).horizontalAdvance(s.textoLegivel);
        pt.drawText(QPointF((larguraTotal - w) / 2, f.acima ? alturaTexto - descida : altura + tamanhoTexto),
                    s.textoLegivel);
    }
    pt.end();
    c.ancoraFT = QPointF(0, yBarras + altura);
    return c;
}

std::optional<Campo> Renderizador::CampoGrafico() {
    const QByteArray& n = e_.grafico;
    const QList<QByteArray>& p = e_.parGrafico;
    Campo c;
    if (n == "^GF") {
        // ^GFa,b,c,d,data: format (A hex), bytes of data, bytes of the graphic, bytes per row
        const char formato = Letra(p, 0, 'A');
        if (formato != 'A') {
            NaoDesenha(QStringLiteral("^GF: formato %1 não suportado").arg(QLatin1Char(formato)));
            return std::nullopt;
        }
        QString erro;
        bool cortado = false;
        c.mascara = Grafico(p.mid(4).join(','), Inteiro(p, 2, 0), Inteiro(p, 3, 0), limite_, &erro, &cortado);
        if (cortado) NaoDesenha(QStringLiteral("^GF: campo maior que a etiqueta, cortado em %1 pontos").arg(limite_));
        if (c.mascara.isNull()) {
            NaoDesenha(QStringLiteral("^GF: %1").arg(erro));
            return std::nullopt;
        }
        c.ancoraFT = QPointF(0, c.mascara.height());
        return c;
    }
    const int t = std::max(1, Inteiro(p, n == "^GC" ? 1 : 2, 1));
    const char cor = Letra(p, n == "^GC" ? 2 : 3, 'B');
    c.branco = cor == 'W';
    qint64 lw = 0, lh = 0;
    if (n == "^GC")
        lw = lh = std::max(t, Inteiro(p, 0, 3));
    else {
        lw = std::max(t, Inteiro(p, 0, t));
        lh = std::max(t, Inteiro(p, 1, t));
    }
    Corta(lw, lh, n);
    const int w = int(lw), h = int(lh);
    c.mascara = NovaMascara(w, h);
    QPainter pt(&c.mascara);
    pt.setRenderHint(QPainter::Antialiasing, false);
    if (n == "^GB") {
        const int arredonda = std::clamp(Inteiro(p, 4, 0), 0, 8);
        if (arredonda == 0) {
            pt.fillRect(0, 0, w, h, Qt::black);
            if (w > 2 * t && h > 2 * t) {
                pt.setCompositionMode(QPainter::CompositionMode_Clear);
                pt.fillRect(t, t, w - 2 * t, h - 2 * t, Qt::transparent);
            }
        } else {
            const double r = arredonda * std::min(w, h) / 16.0;
            QPainterPath fora, dentro;
            fora.addRoundedRect(QRectF(0, 0, w, h), r, r);
            if (w > 2 * t && h > 2 * t)
                dentro.addRoundedRect(QRectF(t, t, w - 2 * t, h - 2 * t), std::max(0.0, r - t), std::max(0.0, r - t));
            pt.fillPath(fora.subtracted(dentro), Qt::black);
        }
    } else if (n == "^GC" || n == "^GE") {
        QPainterPath fora, dentro;
        fora.addEllipse(QRectF(0, 0, w, h));
        if (w > 2 * t && h > 2 * t) dentro.addEllipse(QRectF(t, t, w - 2 * t, h - 2 * t));
        pt.fillPath(fora.subtracted(dentro), Qt::black);
    } else if (n == "^GD") {
        // A diagonal across the box, t dots wide horizontally: R leans right (/), L left (\).
        const bool direita = Letra(p, 4, 'R') != 'L';
        QPolygonF poligono;
        if (direita)
            poligono << QPointF(0, h) << QPointF(t, h) << QPointF(w, 0) << QPointF(w - t, 0);
        else
            poligono << QPointF(0, 0) << QPointF(t, 0) << QPointF(w, h) << QPointF(w - t, h);
        QPainterPath caminho;
        caminho.addPolygon(poligono);
        pt.fillPath(caminho, Qt::black);
    }
    pt.end();
    c.ancoraFT = QPointF(0, h);
    return c;
}

void Renderizador::Aplica(const Campo& campo, char orientacao) {
    const int graus = Rotacao(orientacao);
    QImage m = campo.mascara;
    QPointF ancora = e_.ft ? campo.ancoraFT : campo.ancoraFO;
    if (graus != 0) {
        const QTransform t = QTransform().rotate(graus);
        const QRectF limites = t.mapRect(QRectF(0, 0, m.width(), m.height()));
        if (e_.ft) {
            ancora = t.map(ancora) - limites.topLeft();
        } else {
            // The field's box (the mask less what lies above or left of its origin), rotated,
            // has its top-left corner at the origin.
            const QRectF caixa(ancora, QSizeF(m.width() - ancora.x(), m.height() - ancora.y()));
            ancora = t.mapRect(caixa).topLeft() - limites.topLeft();
        }
        m = m.transformed(t);
    }
    const int x0 = e_.home.x() + e_.origem.x() - e_.shiftEsq - int(std::lround(ancora.x()));
    const int y0 = e_.home.y() + e_.origem.y() + e_.topo - int(std::lround(ancora.y()));
    const bool reverso = e_.fr || e_.reversoTudo;
    const uchar tinta = campo.branco ? 255 : 0;
    const int mw = m.width(), mh = m.height(), tw = tela_.width(), th = tela_.height();
    const int xi = std::max(0, -x0), xf = std::min(mw, tw - x0);
    const qsizetype passoMascara = m.bytesPerLine(), passoTela = tela_.bytesPerLine();
    const uchar* linhaMascara = m.constBits();
    uchar* linhaTela = tela_.bits();
    for (int y = std::max(0, -y0); y < mh && y0 + y < th; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(linhaMascara + y * passoMascara);
        uchar* dst = linhaTela + (y0 + y) * passoTela + x0;
        for (int x = xi; x < xf; ++x) {
            if (qAlpha(src[x]) < 128) continue;
            dst[x] = reverso ? uchar(255 - dst[x]) : tinta;
        }
    }
}

// The canvas (grey, black below 128) as a monochrome image whose colour 1 is black.
QImage Monocromatica(const QImage& tela) {
    QImage r(tela.size(), QImage::Format_Mono);
    r.setColor(0, qRgb(255, 255, 255));
    r.setColor(1, qRgb(0, 0, 0));
    const int w = tela.width();
    for (int y = 0; y < tela.height(); ++y) {
        const uchar* src = tela.constScanLine(y);
        uchar* dst = r.scanLine(y);
        for (int b = 0; b * 8 < w; ++b) {
            uchar v = 0;
            for (int k = 0; k < 8 && b * 8 + k < w; ++k)
                if (src[b * 8 + k] < 128) v |= uchar(0x80 >> k);
            dst[b] = v;
        }
    }
    return r;
}

}  // namespace

QList<Etiqueta> Renderiza(const QByteArray& zpl, const Opcoes& opcoes, Memoria* memoria) {
    Memoria local;
    Memoria& m = memoria ? *memoria : local;
    QList<Etiqueta> r;
    const QList<Comando> todos = Comandos(zpl);
    QList<Comando> atual;
    QStringList pendentes;
    bool dentro = false;
    for (const Comando& c : todos) {
        if (c.nome == "^XA") {
            dentro = true;
            atual.clear();
            continue;
        }
        if (c.nome == "~DG" && !dentro) {
            // A download outside a label: what it could not store is said with the next label.
            Opcoes o = opcoes;
            Renderizador rr(o, m);
            bool guarda = false;
            for (const QString& s : rr.Uma({c}, &guarda).naoDesenhado)
                if (!pendentes.contains(s)) pendentes << s;
            continue;
        }
        if (!dentro) continue;
        if (c.nome == "^XZ") {
            dentro = false;
            Renderizador rr(opcoes, m);
            bool soGuarda = false;
            Etiqueta e = rr.Uma(atual, &soGuarda);
            const bool vazia =
                std::all_of(atual.cbegin(), atual.cend(), [](const Comando& x) { return x.nome == "~DG"; });
            if (!soGuarda && !vazia) {
                e.naoDesenhado = pendentes + e.naoDesenhado;
                pendentes.clear();
                r.push_back(e);
            }
            continue;
        }
        atual.push_back(c);
    }
    return r;
}

Etiqueta RenderizaUma(const QByteArray& zpl, const Opcoes& opcoes) {
    QList<Etiqueta> todas = Renderiza(zpl, opcoes);
    if (todas.isEmpty()) {
        Etiqueta e;
        e.naoDesenhado << QStringLiteral("nenhuma etiqueta (^XA ... ^XZ) no texto");
        return e;
    }
    return todas.front();
}

}  // namespace erp::render
