#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets that read their input through libFuzzer's
FuzzedDataProvider (texts from the front of the input, numbers from its end), from the
inputs of the project's own tests. Run it from anywhere after changing a target's input
layout:  python3 tests/fuzz/sementes.py
Crash inputs kept in the corpora (crash-*) are left alone."""
import os

AQUI = os.path.dirname(os.path.abspath(__file__))


class Entrada:
    """Builds one input: texts go to the front, numbers to the end, in the order the
    target consumes them."""

    def __init__(self):
        self.frente = bytearray()
        self.fim = []  # bytes in the order they are consumed

    def texto(self, s, maximo):
        b = s.encode("latin-1") if isinstance(s, str) else bytes(s)
        assert len(b) < maximo, (s, maximo)
        self.frente += b.replace(b"\\", b"\\\\") + b"\\x"
        return self

    def resto(self, s):
        self.frente += s.encode("latin-1") if isinstance(s, str) else bytes(s)
        return self

    def faixa(self, valor, minimo, maximo, largura):
        """ConsumeIntegralInRange<T>(minimo, maximo) of a T `largura` bytes wide."""
        alcance = maximo - minimo
        u = valor - minimo
        assert 0 <= u <= alcance
        n = 0
        while n < largura and (alcance >> (8 * n)) > 0:
            n += 1
        for k in reversed(range(n)):
            self.fim.append((u >> (8 * k)) & 0xFF)
        return self

    def booleano(self, v):
        return self.faixa(1 if v else 0, 0, 255, 1)

    def inteiro(self, valor, largura, com_sinal=True):
        if com_sinal:
            return self.faixa(valor, -(1 << (8 * largura - 1)), (1 << (8 * largura - 1)) - 1, largura)
        return self.faixa(valor, 0, (1 << (8 * largura)) - 1, largura)

    def real(self, valor, minimo, maximo):
        """ConsumeFloatingPointInRange<double>(minimo, maximo), approximately."""
        p = (valor - minimo) / (maximo - minimo)
        return self.inteiro(round(p * ((1 << 64) - 1)), 8, com_sinal=False)

    def bytes(self):
        return bytes(self.frente) + bytes(reversed(self.fim))


def grava(alvo, nome, dados):
    pasta = os.path.join(AQUI, "corpus", alvo)
    os.makedirs(pasta, exist_ok=True)
    with open(os.path.join(pasta, nome), "wb") as f:
        f.write(dados)


# ---- balanca: settings, then (frame, processed?) pairs -----------------------------------
def balanca(nome, quadros, estab_pos=1, estab="E", pos=2, tam=6, casas=3, usa_estab=0, verif=3, prt1=False,
            protocolo=0, inicio=0, buffer=0, forma=0, pos_indicador=0):
    e = Entrada()

    def pequeno(v):
        e.booleano(True)
        e.faixa(v, -2, 40, 2)

    pequeno(estab_pos)
    e.texto(estab, 2)
    pequeno(pos)
    pequeno(tam)
    e.faixa(casas, -3, 6, 2)
    e.faixa(usa_estab, 0, 1, 2)
    e.faixa(verif, 0, 5, 2)
    e.booleano(prt1)
    e.faixa(protocolo, 0, 2, 2)
    e.booleano(True)
    e.faixa(inicio, 0, 255, 4)
    e.booleano(True)
    e.faixa(buffer, 0, 40, 2)
    e.faixa(forma, 0, 1, 2)
    pequeno(pos_indicador)
    for texto, processa in quadros:
        e.texto(texto, 64)
        e.booleano(processa)
    grava("balanca", nome, e.bytes())


balanca("repeticao", [("M010000\r\n", 1)] * 4 + [("M010500", 1)] * 4)
balanca("caracter-estabilizacao", [("E012345", 1), ("M011000", 1), ("E011000", 1)], usa_estab=1)
balanca("tamanho-fixo", [("E012345".ljust(17), 1), ("M099999".ljust(16), 1), ("M011000".ljust(17), 1)],
        usa_estab=1, buffer=17)
balanca("sequencia-pesagem", [("M12 010000", 1), ("M12 010500", 1), ("M7 020000", 1), ("M7 020000", 1)],
        usa_estab=1, forma=1, pos_indicador=2)
balanca("colchetes", [("[U 12.50]", 1)] * 3 + [("[12.50][12.50]", 1)] + [("[8.75]", 1)] * 3,
        usa_estab=1, protocolo=2)
balanca("remontagem", [("xy", 0), ("\x020123456789", 0), ("ABCDEFGHIJKLMNOPQRST", 0)], inicio=2)
balanca("remontagem-curta", [("abc\x0212", 0), ("345\x02", 0)], inicio=2, buffer=5)


# ---- pacote: start text, stop text, then the reads ---------------------------------------
def pacote(nome, inicio, fim, leituras):
    e = Entrada().texto(inicio, 4).texto(fim, 4)
    for l in leituras:
        e.texto(l, 128)
    grava("pacote", nome, e.bytes())


pacote("parada-cr", "", "\r", ["AB", "C\rDE\r", "F"])
pacote("so-inicio", "##", "", ["x#", "#123", "45", "##6"])
pacote("sem-textos", "", "", ["um", "dois"])
pacote("inicio-e-parada", "<", ">", ["<a><b", "c>lixo<d>"])
pacote("leitor", "", "\r\n", ["0000000010001000031RP0010\r\nSEGU", "NDO\r\nTERCEIRO\r\n"])


# ---- leitura: mode, supplier, then the reading / pre-label / Aplipack message ------------
def leitura(nome, modo, asuan, texto, kg=None, id_pre=None):
    e = Entrada().faixa(modo, 0, 2, 4).booleano(asuan)
    if modo == 1:
        e.real(kg, 0, 100000)
    if modo == 2:
        e.faixa(id_pre, 1, 9999999999, 8)
    e.resto(texto)
    grava("leitura", nome, e.bytes())


for i, (t, asuan) in enumerate([("0000001000001000001R1004%12345g", 0), ("0000000000001000001R1004%12345g", 0),
                                 ("00000010A0001000001R1004%12345g", 0), ("00000010000010X0001R1004%12345g", 0),
                                 ("0000001000001000001R1004%12x45g", 0), ("0000001000001000001R1000%12345g", 1),
                                 ("0000001000001000001R1   %12345g", 1), ("0000001000001000001R10AB%12345g", 0),
                                 ("0000001000001000001R1004%12,5g", 0)]):
    leitura("leitura-%02d" % i, 0, asuan, t)
leitura("serial-12345g", 1, 0, "0000001000001000001RN0100", kg=12.345)
leitura("serial-asuan", 1, 1, "0000001000001000002RN0120", kg=9.87)
leitura("aplipack-1", 2, 0, "01A000011;000100010;7.250", id_pre=1000001)
leitura("aplipack-2", 2, 0, "01A000012;000100012;12.50", id_pre=1000002)
leitura("aplipack-nao-lido", 2, 0, "01NO LEIDO000000000;0.000", id_pre=3)
leitura("aplipack-teste", 2, 0, "010001234;000123004;1.250", id_pre=1234)


# ---- quadro: controller type, then operations --------------------------------------------
L1 = "0000001000001000001RN010012345g"
L2 = "0000001000001000002RN01209870g"
A1 = "01A000011;000100010;7.250"
A2 = "01A000012;000100012;12.50"


def quadro(nome, torfresma, passos):
    e = Entrada().booleano(torfresma)
    for p in passos:
        if p == "quieto":
            e.faixa(0, 0, 5, 4)
        elif p == "silencio":
            e.faixa(1, 0, 5, 4)
        elif isinstance(p, tuple):  # a long run: piece, times
            e.faixa(2, 0, 5, 4).texto(p[0], 64).faixa(p[1], 1, 200, 4)
        else:
            e.faixa(3, 0, 5, 4).texto(p, 256)
    grava("quadro", nome, e.bytes())


quadro("duas-numa-leitura", True, [L1 + "\r\n" + L2 + "\r\n"])
quadro("tres-pedacos", True, [L1[:7], L1[7:22], L1[22:] + "\r\n"])
quadro("fins-de-linha", True, ["\r\n\r\n" + L1 + "\n", L2 + "\r", "\n  \n"])
quadro("controles", True, ["\x02" + L1[:5] + "\x00" + L1[5:] + "\x03\r\n"])
quadro("sem-fim-de-linha", True, [L1 + " " + L2[:10], "quieto", L2[10:] + "  ", "quieto", "quieto"])
quadro("lixo", True, ["lixo###", "silencio"])
quadro("aplipack", False, [A1 + A2[:10], "quieto", A2[10:], "quieto"])
quadro("aplipack-linhas", False, [A1 + "XYZ\r\n" + A2[:3], A2[3:] + "\r\n"])
quadro("limite", True, [(L1, 140), L2[:10], "quieto", "silencio"])
quadro("limite-aplipack", False, [(A1 + "\xe9\x80", 170), "quieto"])


# ---- zpl: mode, then template and row ----------------------------------------------------
def zpl(nome, modo, textos):
    e = Entrada().faixa(modo, 0, 2, 4)
    for t, maximo in textos:
        e.texto(t.encode("utf-8"), maximo)
    grava("zpl", nome, e.bytes())


zpl("layout", 0, [("^XA^FO50,50^FD<<DESCRICAO>>^FS^FO50,90^FD<<UNICODE NOME>>^FS^XZ", 512),
                  ("descricao", 16), ("Picanha bovina", 64), ("nome", 16), ("500069006300", 64)])
zpl("sem-marcadores", 0, [("^XA^FDtexto^FS^XZ", 512), ("x", 16), ("y", 64)])
zpl("valor", 1, [("^XA^FD", 32), ("^FS^XZ", 32), ("peso_liq", 12), ("12,345", 64)])
zpl("unicode", 2, [("nome", 12), ("Açúcar €", 64)])


# ---- zebrasim: the reads -----------------------------------------------------------------
def zebrasim(nome, leituras):
    e = Entrada()
    for l in leituras:
        e.texto(l, 128)
    grava("zebrasim", nome, e.bytes())


zebrasim("duas-etiquetas", ["^XA^FDum^FS^XZ^XA^FD", "dois^FS^XZ"])
zebrasim("status", ["~HS^XA^FDa^FS^XZ~", "HS~H", "S"])
zebrasim("minusculas", ["^xa^FDb^FS^x", "z^X", "A^XZ"])


# ---- opc: the decoder (first byte), then its bytes ---------------------------------------
import struct


def opc(nome, qual, corpo, fim=b""):
    e = Entrada().texto(corpo, 1 << 20)
    e.fim = list(reversed(fim))  # numbers after the body, as consumed
    grava("opc", nome, bytes([qual]) + e.bytes())


def s(t):
    return struct.pack("<i", len(t)) + t


opc("no-texto", 11, b"ns=2;s=Esteira.Leitura[0]")
opc("no-numero", 11, b"ns=2;i=17")
opc("no-i85", 11, b"i=85")
opc("valor-int16", 12, bytes([3]) + b"-7")  # Tipo 4 (Int16)
opc("valor-uint64", 12, bytes([8]) + b"18446744073709551615")  # Tipo 9
opc("valor-double", 12, bytes([10]) + b"0.1")  # Tipo 11
opc("variantes", 8, bytes([6]) + struct.pack("<i", -5) + bytes([12]) + s(b"Leitura") + bytes([11]) +
    struct.pack("<d", 1.5) + bytes([1, 1]) + bytes([0x86]) + struct.pack("<i", 2) + struct.pack("<ii", 1, 2))
opc("datavalue", 9, bytes([0x05, 6]) + struct.pack("<i", 42) + struct.pack("<q", 132000000000000000))
ack = b"ACKF" + struct.pack("<I", 28) + struct.pack("<IIIII", 0, 65536, 65536, 0, 0)
opc("ack", 0, ack)
erro = b"ERRF" + struct.pack("<I", 8 + 4 + 4 + 4) + struct.pack("<I", 0x80050000) + s(b"boom")
opc("err", 0, erro)
corpo = bytes([1, 0]) + struct.pack("<H", 634) + b"\x00" * 8
msg = b"MSGF" + struct.pack("<I", 24 + len(corpo)) + struct.pack("<IIII", 7, 1, 1, 42) + corpo
opc("montador", 13, struct.pack("<H", len(msg)) + msg, fim=[1, 200])
