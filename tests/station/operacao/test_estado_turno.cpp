// The line's state from the window's signals, and the shift that holds a moment: tables of cases.
#include "station/operacao/estadolinha.h"
#include "station/operacao/turno.h"

#include <gtest/gtest.h>

using namespace erp::station::operacao;

namespace {

struct CasoEstado {
    const char* nome;
    TSinaisLinha sinais;
    TEstadoLinha estado;
    const char* texto;
    const char* motivo;
};

TEST(EstadoLinha, TabelaDeSinais) {
    const TSinaisLinha parado{};
    TSinaisLinha rodando;
    rodando.emExecucao = true;
    rodando.progresso = QStringLiteral("Lendo Peso...");
    rodando.nivelImpressora = 0;
    const auto com = [](TSinaisLinha s, auto&& muda) {
        muda(s);
        return s;
    };
    const CasoEstado casos[] = {
        {"parado", parado, TEstadoLinha::Parado, "PARADO", ""},
        {"parado por falha", com(parado, [](auto& s) { s.falha = QStringLiteral("sem conexão"); }), TEstadoLinha::Falha,
         "FALHA", "sem conexão"},
        {"rodando sem caixa", rodando, TEstadoLinha::AguardandoCaixa, "AGUARDANDO CAIXA", ""},
        {"caixa recente", com(rodando, [](auto& s) { s.msDesdeUltimaCaixa = 59999; }), TEstadoLinha::EmProducao,
         "EM PRODUÇÃO", ""},
        {"caixa antiga", com(rodando, [](auto& s) { s.msDesdeUltimaCaixa = 60000; }), TEstadoLinha::AguardandoCaixa,
         "AGUARDANDO CAIXA", ""},
        {"impressora com falha",
         com(rodando,
             [](auto& s) {
                 s.msDesdeUltimaCaixa = 10;
                 s.nivelImpressora = 2;
                 s.textoImpressora = QStringLiteral("Impressora pausada");
             }),
         TEstadoLinha::ImpressoraParada, "IMPRESSORA PARADA", "Impressora pausada"},
        {"impressora em alarme", com(rodando, [](auto& s) { s.nivelImpressora = 3; }), TEstadoLinha::ImpressoraParada,
         "IMPRESSORA PARADA", ""},
        {"impressora sem resposta", com(rodando, [](auto& s) { s.nivelImpressora = 1; }), TEstadoLinha::AguardandoCaixa,
         "AGUARDANDO CAIXA", ""},
        {"sem banco", com(rodando, [](auto& s) { s.progresso = QStringLiteral("Sem banco de dados – aguardando"); }),
         TEstadoLinha::SemBancoDeDados, "SEM BANCO DE DADOS", ""},
        {"esperando o banco",
         com(rodando, [](auto& s) { s.progresso = QStringLiteral("Aguardando o banco de dados..."); }),
         TEstadoLinha::SemBancoDeDados, "SEM BANCO DE DADOS", ""},
        {"a janela sem banco com caixa recente",
         com(rodando,
             [](auto& s) {
                 s.semBanco = true;
                 s.msDesdeUltimaCaixa = 1000;
             }),
         TEstadoLinha::SemBancoDeDados, "SEM BANCO DE DADOS", ""},
        {"parado e a janela sem banco", com(parado, [](auto& s) { s.semBanco = true; }), TEstadoLinha::SemBancoDeDados,
         "SEM BANCO DE DADOS", ""},
        {"sem banco com impressora parada",
         com(rodando,
             [](auto& s) {
                 s.progresso = QStringLiteral("Sem banco de dados – aguardando");
                 s.nivelImpressora = 2;
             }),
         TEstadoLinha::SemBancoDeDados, "SEM BANCO DE DADOS", ""},
        {"reiniciando após falha",
         com(parado,
             [](auto& s) {
                 s.progresso = QStringLiteral("Reiniciando em 8 s");
                 s.falha = QStringLiteral("x");
             }),
         TEstadoLinha::Reiniciando, "REINICIANDO", "Reiniciando em 8 s"},
    };
    for (const CasoEstado& c : casos) {
        const TFaixaEstado f = EstadoLinha(c.sinais);
        EXPECT_EQ(f.estado, c.estado) << c.nome;
        EXPECT_EQ(f.texto, QString::fromUtf8(c.texto)) << c.nome;
        EXPECT_EQ(f.motivo, QString::fromUtf8(c.motivo)) << c.nome;
    }
}

struct CasoTurno {
    const char* inicios;
    QTime inicioDia;
    QDateTime agora;
    QDateTime inicio;
    QDateTime fim;
};

TEST(Turno, TabelaDeMomentos) {
    const QDate d(2030, 1, 10);
    const auto em = [](QDate dia, int h, int m = 0) { return QDateTime(dia, QTime(h, m)); };
    const CasoTurno casos[] = {
        {"06:00,14:00,22:00", {}, em(d, 10), em(d, 6), em(d, 14)},
        {"06:00,14:00,22:00", {}, em(d, 6), em(d, 6), em(d, 14)},
        {"06:00,14:00,22:00", {}, em(d, 13, 59), em(d, 6), em(d, 14)},
        {"06:00,14:00,22:00", {}, em(d, 23), em(d, 22), em(d.addDays(1), 6)},
        {"22:00,06:00,14:00", {}, em(d, 5, 59), em(d.addDays(-1), 22), em(d, 6)},
        {"6:00, 18:00, x", {}, em(d, 19), em(d, 18), em(d.addDays(1), 6)},
        {"", QTime(5, 0), em(d, 4), em(d.addDays(-1), 5), em(d, 5)},
        {"", QTime(5, 0), em(d, 5), em(d, 5), em(d.addDays(1), 5)},
        {"", QTime(), em(d, 12), em(d, 0), em(d.addDays(1), 0)},
    };
    for (const CasoTurno& c : casos) {
        const TTurno t = TurnoDe(c.agora, InicioTurnos(QString::fromLatin1(c.inicios)), c.inicioDia);
        EXPECT_EQ(t.inicio, c.inicio) << c.inicios << " " << c.agora.toString().toStdString();
        EXPECT_EQ(t.fim, c.fim) << c.inicios << " " << c.agora.toString().toStdString();
    }
    EXPECT_EQ(InicioTurnos(QStringLiteral("6:00, 18:00, x, 25:00")), (QList<QTime>{QTime(6, 0), QTime(18, 0)}));
}

}  // namespace
