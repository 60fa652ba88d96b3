#include "labels/render/qr.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace erp::render {

namespace {

// Per error correction level (L, M, Q, H) and version (1 to 40, index 0 unused): the error
// correction codewords of each block and the number of blocks (ISO/IEC 18004, table 9).
constexpr std::array<std::array<short, 41>, 4> kEccPorBloco = {{
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};
constexpr std::array<std::array<short, 41>, 4> kBlocos = {{
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

constexpr const char* kAlfanumerico = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int ModulosDeDados(int versao) {
    int r = (16 * versao + 128) * versao + 64;
    if (versao >= 2) {
        const int alinhamentos = versao / 7 + 2;
        r -= (25 * alinhamentos - 10) * alinhamentos - 55;
        if (versao >= 7) r -= 36;
    }
    return r;
}

int PalavrasDeDados(int versao, int nivel) {
    return ModulosDeDados(versao) / 8 -
           kEccPorBloco[size_t(nivel)][size_t(versao)] * kBlocos[size_t(nivel)][size_t(versao)];
}

struct Bits {
    std::vector<bool> b;
    void Poe(unsigned v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(((v >> i) & 1) != 0);
    }
};

// Reed-Solomon over GF(256) with the polynomial 0x11D.
unsigned char Multiplica(unsigned char x, unsigned char y) {
    int z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return static_cast<unsigned char>(z);
}

std::vector<unsigned char> Divisor(int grau) {
    std::vector<unsigned char> r(size_t(grau), 0);
    r.back() = 1;
    unsigned char raiz = 1;
    for (int i = 0; i < grau; ++i) {
        for (size_t j = 0; j < r.size(); ++j) {
            r[j] = Multiplica(r[j], raiz);
            if (j + 1 < r.size()) r[j] ^= r[j + 1];
        }
        raiz = Multiplica(raiz, 0x02);
    }
    return r;
}

std::vector<unsigned char> Resto(const std::vector<unsigned char>& dados, const std::vector<unsigned char>& divisor) {
    std::vector<unsigned char> r(divisor.size(), 0);
    for (unsigned char b : dados) {
        const unsigned char fator = b ^ r.front();
        r.erase(r.begin());
        r.push_back(0);
        for (size_t i = 0; i < r.size(); ++i) r[i] ^= Multiplica(divisor[i], fator);
    }
    return r;
}

class Matriz {
public:
    explicit Matriz(int versao) : versao_(versao), lado_(versao * 4 + 17) {
        m_.assign(size_t(lado_) * size_t(lado_), 0);
        funcao_.assign(m_.size(), 0);
    }
    int lado() const { return lado_; }
    bool Modulo(int x, int y) const { return m_[Indice(x, y)] != 0; }
    void Funcao(int x, int y, bool escuro) {
        m_[Indice(x, y)] = escuro;
        funcao_[Indice(x, y)] = 1;
    }

    void Padroes() {
        for (int i = 0; i < lado_; ++i) {
            Funcao(6, i, i % 2 == 0);
            Funcao(i, 6, i % 2 == 0);
        }
        Localizador(3, 3);
        Localizador(lado_ - 4, 3);
        Localizador(3, lado_ - 4);
        const std::vector<int> pos = Alinhamentos();
        const size_t n = pos.size();
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
                Alinhamento(pos[i], pos[j]);
            }
        Formato(0, 0);
        Versao();
    }

    void Formato(int nivel, int mascara) {
        static constexpr int kBitsNivel[4] = {1, 0, 3, 2};
        const int dados = kBitsNivel[nivel] << 3 | mascara;
        int resto = dados;
        for (int i = 0; i < 10; ++i) resto = (resto << 1) ^ ((resto >> 9) * 0x537);
        const int bits = (dados << 10 | resto) ^ 0x5412;
        auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
        for (int i = 0; i <= 5; ++i) Funcao(8, i, bit(i));
        Funcao(8, 7, bit(6));
        Funcao(8, 8, bit(7));
        Funcao(7, 8, bit(8));
        for (int i = 9; i < 15; ++i) Funcao(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i) Funcao(lado_ - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i) Funcao(8, lado_ - 15 + i, bit(i));
        Funcao(8, lado_ - 8, true);
    }

    void Palavras(const std::vector<unsigned char>& dados) {
        size_t i = 0;
        for (int direita = lado_ - 1; direita >= 1; direita -= 2) {
            if (direita == 6) direita = 5;
            for (int vert = 0; vert < lado_; ++vert)
                for (int j = 0; j < 2; ++j) {
                    const int x = direita - j;
                    const bool subindo = ((direita + 1) & 2) == 0;
                    const int y = subindo ? lado_ - 1 - vert : vert;
                    if (!funcao_[Indice(x, y)] && i < dados.size() * 8) {
                        m_[Indice(x, y)] = (dados[i >> 3] >> (7 - (i & 7))) & 1;
                        ++i;
                    }
                }
        }
    }

    void Mascara(int k) {
        for (int y = 0; y < lado_; ++y)
            for (int x = 0; x < lado_; ++x) {
                bool inverte = false;
                switch (k) {
                    case 0:
                        inverte = (x + y) % 2 == 0;
                        break;
                    case 1:
                        inverte = y % 2 == 0;
                        break;
                    case 2:
                        inverte = x % 3 == 0;
                        break;
                    case 3:
                        inverte = (x + y) % 3 == 0;
                        break;
                    case 4:
                        inverte = (x / 3 + y / 2) % 2 == 0;
                        break;
                    case 5:
                        inverte = x * y % 2 + x * y % 3 == 0;
                        break;
                    case 6:
                        inverte = (x * y % 2 + x * y % 3) % 2 == 0;
                        break;
                    default:
                        inverte = ((x + y) % 2 + x * y % 3) % 2 == 0;
                        break;
                }
                if (inverte && !funcao_[Indice(x, y)]) m_[Indice(x, y)] ^= 1;
            }
    }

    long Penalidade() const {
        long r = 0;
        for (int eixo = 0; eixo < 2; ++eixo)
            for (int a = 0; a < lado_; ++a) {
                bool cor = false;
                int corrida = 0;
                std::array<int, 7> hist{};
                for (int b = 0; b < lado_; ++b) {
                    const bool v = eixo == 0 ? Modulo(b, a) : Modulo(a, b);
                    if (v == cor) {
                        ++corrida;
                        if (corrida == 5)
                            r += 3;
                        else if (corrida > 5)
                            ++r;
                    } else {
                        Historico(corrida, hist);
                        if (!cor) r += long(Localizadores(hist)) * 40;
                        cor = v;
                        corrida = 1;
                    }
                }
                if (cor) {
                    Historico(corrida, hist);
                    corrida = 0;
                }
                corrida += lado_;
                Historico(corrida, hist);
                r += long(Localizadores(hist)) * 40;
            }
        for (int y = 0; y + 1 < lado_; ++y)
            for (int x = 0; x + 1 < lado_; ++x) {
                const bool c = Modulo(x, y);
                if (c == Modulo(x + 1, y) && c == Modulo(x, y + 1) && c == Modulo(x + 1, y + 1)) r += 3;
            }
        long escuros = 0;
        for (unsigned char v : m_) escuros += v;
        const long total = long(m_.size());
        const long k = (std::labs(escuros * 20 - total * 10) + total - 1) / total - 1;
        return r + k * 10;
    }

    std::vector<unsigned char> Modulos() const { return m_; }

private:
    size_t Indice(int x, int y) const { return size_t(y) * size_t(lado_) + size_t(x); }

    void Localizador(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int d = std::max(std::abs(dx), std::abs(dy));
                const int x = cx + dx, y = cy + dy;
                if (x >= 0 && x < lado_ && y >= 0 && y < lado_) Funcao(x, y, d != 2 && d != 4);
            }
    }

    void Alinhamento(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) Funcao(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    std::vector<int> Alinhamentos() const {
        if (versao_ == 1) return {};
        const int n = versao_ / 7 + 2;
        const int passo = (versao_ * 8 + n * 3 + 5) / (n * 4 - 4) * 2;
        std::vector<int> r(size_t(n), 6);
        for (int i = n - 1, pos = lado_ - 7; i >= 1; --i, pos -= passo) r[size_t(i)] = pos;
        return r;
    }

    void Versao() {
        if (versao_ < 7) return;
        int resto = versao_;
        for (int i = 0; i < 12; ++i) resto = (resto << 1) ^ ((resto >> 11) * 0x1F25);
        const long bits = long(versao_) << 12 | resto;
        for (int i = 0; i < 18; ++i) {
            const bool bit = ((bits >> i) & 1) != 0;
            const int a = lado_ - 11 + i % 3, b = i / 3;
            Funcao(a, b, bit);
            Funcao(b, a, bit);
        }
    }

    void Historico(int corrida, std::array<int, 7>& h) const {
        if (h[0] == 0) corrida += lado_;  // the light border before the first run
        for (size_t i = h.size() - 1; i > 0; --i) h[i] = h[i - 1];
        h[0] = corrida;
    }

    static int Localizadores(const std::array<int, 7>& h) {
        const int n = h[1];
        const bool nucleo = n > 0 && h[2] == n && h[3] == n * 3 && h[4] == n && h[5] == n;
        return (nucleo && h[0] >= n * 4 && h[6] >= n ? 1 : 0) + (nucleo && h[6] >= n * 4 && h[0] >= n ? 1 : 0);
    }

    int versao_;
    int lado_;
    std::vector<unsigned char> m_;
    std::vector<unsigned char> funcao_;
};

// The whole data in one character mode: 0 numeric, 1 alphanumeric, 2 bytes.
int ModoDe(const QByteArray& dados) {
    bool numerico = true, alfa = true;
    for (char c : dados) {
        numerico = numerico && c >= '0' && c <= '9';
        alfa = alfa && c != 0 && std::strchr(kAlfanumerico, c) != nullptr;
    }
    return numerico ? 0 : alfa ? 1 : 2;
}

// The data's bits in its mode, without the mode indicator and the count.
Bits CorpoDosDados(const QByteArray& dados, int modo) {
    Bits corpo;
    const auto n = dados.size();
    if (modo == 0) {
        for (qsizetype i = 0; i < n; i += 3) {
            const qsizetype k = std::min<qsizetype>(3, n - i);
            corpo.Poe(unsigned(dados.mid(i, k).toUInt()), int(k * 3 + 1));
        }
    } else if (modo == 1) {
        auto valor = [](char c) { return unsigned(std::strchr(kAlfanumerico, c) - kAlfanumerico); };
        for (qsizetype i = 0; i < n; i += 2) {
            if (i + 1 < n)
                corpo.Poe(valor(dados[i]) * 45 + valor(dados[i + 1]), 11);
            else
                corpo.Poe(valor(dados[i]), 6);
        }
    } else {
        for (char c : dados) corpo.Poe(static_cast<unsigned char>(c), 8);
    }
    return corpo;
}

// The data codewords of the smallest version that holds the data at the level (mode
// indicator, count, data, terminator, padding); *versao 0 when none does.
std::vector<unsigned char> PalavrasDosDados(const QByteArray& dados, int nivel, int* versao) {
    static constexpr int kContagem[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
    static constexpr unsigned kIndicador[3] = {0x1, 0x2, 0x4};
    const int modo = ModoDe(dados);
    const Bits corpo = CorpoDosDados(dados, modo);
    const auto n = dados.size();
    Bits bits;
    for (*versao = 1;; ++*versao) {
        if (*versao > 40) {
            *versao = 0;
            return {};
        }
        const int faixa = *versao <= 9 ? 0 : *versao <= 26 ? 1 : 2;
        const int largura = kContagem[modo][faixa];
        if (n >= (qsizetype(1) << largura)) continue;
        const size_t total = 4 + size_t(largura) + corpo.b.size();
        if (total <= size_t(PalavrasDeDados(*versao, nivel)) * 8) {
            bits.Poe(kIndicador[modo], 4);
            bits.Poe(unsigned(n), largura);
            bits.b.insert(bits.b.end(), corpo.b.begin(), corpo.b.end());
            break;
        }
    }
    const size_t capacidade = size_t(PalavrasDeDados(*versao, nivel)) * 8;
    bits.Poe(0, int(std::min<size_t>(4, capacidade - bits.b.size())));
    bits.Poe(0, int((8 - bits.b.size() % 8) % 8));
    for (unsigned char pad = 0xEC; bits.b.size() < capacidade; pad ^= 0xEC ^ 0x11) bits.Poe(pad, 8);
    std::vector<unsigned char> palavras(bits.b.size() / 8, 0);
    for (size_t i = 0; i < bits.b.size(); ++i)
        palavras[i >> 3] |= static_cast<unsigned char>(bits.b[i] << (7 - (i & 7)));
    return palavras;
}

// The data codewords cut into the version's blocks, each with its error correction, interleaved.
std::vector<unsigned char> Entrelacadas(const std::vector<unsigned char>& palavras, int versao, int nivel) {
    const int blocos = kBlocos[size_t(nivel)][size_t(versao)];
    const int ecc = kEccPorBloco[size_t(nivel)][size_t(versao)];
    const int brutas = ModulosDeDados(versao) / 8;
    const int curtos = blocos - brutas % blocos;
    const int tamanhoCurto = brutas / blocos;
    const std::vector<unsigned char> divisor = Divisor(ecc);
    std::vector<std::vector<unsigned char>> bs;
    size_t k = 0;
    for (int i = 0; i < blocos; ++i) {
        const int palavrasBloco = tamanhoCurto - ecc + (i < curtos ? 0 : 1);
        const auto len = static_cast<size_t>(palavrasBloco);
        std::vector<unsigned char> d(palavras.begin() + long(k), palavras.begin() + long(k + len));
        k += len;
        const std::vector<unsigned char> e = Resto(d, divisor);
        if (i < curtos) d.push_back(0);
        d.insert(d.end(), e.begin(), e.end());
        bs.push_back(std::move(d));
    }
    std::vector<unsigned char> final;
    for (size_t i = 0; i < bs[0].size(); ++i)
        for (size_t j = 0; j < bs.size(); ++j)
            if (i != size_t(tamanhoCurto - ecc) || j >= size_t(curtos)) final.push_back(bs[j][i]);
    return final;
}

// The codewords placed in the version's matrix under the mask of the lowest penalty.
SimboloQr ComMascara(const std::vector<unsigned char>& palavras, int versao, int nivel) {
    Matriz m(versao);
    m.Padroes();
    m.Palavras(palavras);
    int melhor = 0;
    long menor = -1;
    for (int mascara = 0; mascara < 8; ++mascara) {
        m.Mascara(mascara);
        m.Formato(nivel, mascara);
        const long p = m.Penalidade();
        if (menor < 0 || p < menor) menor = p, melhor = mascara;
        m.Mascara(mascara);  // undone
    }
    m.Mascara(melhor);
    m.Formato(nivel, melhor);
    SimboloQr r;
    r.lado = m.lado();
    r.modulos = m.Modulos();
    return r;
}

}  // namespace

SimboloQr CodificaQr(const QByteArray& dados, char nivelLetra) {
    const int nivel = nivelLetra == 'L' ? 0 : nivelLetra == 'M' ? 1 : nivelLetra == 'H' ? 3 : 2;
    int versao = 0;
    const std::vector<unsigned char> palavras = PalavrasDosDados(dados, nivel, &versao);
    if (versao == 0) return {};
    return ComMascara(Entrelacadas(palavras, versao, nivel), versao, nivel);
}

}  // namespace erp::render
