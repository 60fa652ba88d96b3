#include "platform/base/versao.h"
#include "platform/metricas/metricas.h"

#include <gtest/gtest.h>

#include <QTcpSocket>

namespace {

// One HTTP GET of /metrics on the endpoint, as a scraper does.
QString Raspa(int porta) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(porta));
    if (!s.waitForConnected(3000)) return {};
    s.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray resposta;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(3000)) resposta += s.readAll();
    resposta += s.readAll();
    return QString::fromUtf8(resposta);
}

struct Encerrada {
    ~Encerrada() { erp::metricas::Encerra(); }
};

}  // namespace

TEST(Metricas, EnderecosRecusados) {
    for (const char* endereco : {"", "9464", "localhost:9464", "127.0.0.1", "127.0.0.1:70000", "127.0.0.1:9464/x",
                                 "http://127.0.0.1:9464", "1.2.3:9464"}) {
        QString erro;
        EXPECT_FALSE(erp::metricas::Inicia(QString::fromLatin1(endereco), QStringLiteral("E1"), &erro)) << endereco;
        EXPECT_FALSE(erro.isEmpty()) << endereco;
        EXPECT_FALSE(erp::metricas::Ativa());
    }
}

TEST(Metricas, DesligadasNadaFazem) {
    ASSERT_FALSE(erp::metricas::Ativa());
    erp::metricas::CaixaRegistrada(1);
    erp::metricas::EtiquetaFalhou(0.1);
    EXPECT_EQ(erp::metricas::Porta(), 0);
}

TEST(Metricas, UmaRaspagemTrazOsContadores) {
    Encerrada encerrada;
    QString erro;
    ASSERT_TRUE(erp::metricas::Inicia(QStringLiteral("127.0.0.1:0"), QStringLiteral("ESTACAO01"), &erro))
        << erro.toStdString();
    const int porta = erp::metricas::Porta();
    ASSERT_GT(porta, 0);
    // A second endpoint is refused while one runs.
    EXPECT_FALSE(erp::metricas::Inicia(QStringLiteral("127.0.0.1:0"), QStringLiteral("X"), &erro));

    erp::metricas::CaixaRegistrada(1);
    erp::metricas::CaixaRegistrada(1);
    erp::metricas::CaixaRecusada(1, QStringLiteral("ERROR_0005"));
    erp::metricas::TempoCiclo(0.02);
    erp::metricas::EtiquetaImpressa(0.2);
    erp::metricas::EtiquetaFalhou(3);
    erp::metricas::BancoDisponivel(false);
    erp::metricas::ThreadLeitura(1, true);
    erp::metricas::EstadoImpressora(QStringLiteral("socket://127.0.0.1:9100"), true, QStringLiteral("OK"));
    erp::metricas::EstadoImpressora(QStringLiteral("socket://127.0.0.1:9100"), false, QStringLiteral("Sem papel"));

    const QString texto = Raspa(porta);
    ASSERT_TRUE(texto.startsWith(QStringLiteral("HTTP/1.1 200"))) << texto.toStdString();
    for (const QString& linha : {
             QStringLiteral("producaoautomatizada_boxes_total{code=\"\",line=\"1\",outcome=\"registered\"} 2"),
             QStringLiteral("producaoautomatizada_boxes_total{code=\"ERROR_0005\",line=\"1\",outcome=\"refused\"} 1"),
             QStringLiteral("producaoautomatizada_labels_total{result=\"printed\"} 1"),
             QStringLiteral("producaoautomatizada_labels_total{result=\"failed\"} 1"),
             QStringLiteral("producaoautomatizada_labels_owed 1"),
             QStringLiteral("producaoautomatizada_cycle_seconds_count 1"),
             QStringLiteral("producaoautomatizada_cycle_seconds_bucket{le=\"0.025\"} 1"),
             QStringLiteral("producaoautomatizada_label_seconds_count 2"),
             QStringLiteral("producaoautomatizada_database_up 0"),
             QStringLiteral("producaoautomatizada_reading_thread_running{line=\"1\"} 1"),
             QStringLiteral("producaoautomatizada_printer_up{port=\"socket://127.0.0.1:9100\"} 0"),
             QStringLiteral("producaoautomatizada_printer_status{port=\"socket://127.0.0.1:9100\",status=\"OK\"} 0"),
             QStringLiteral("producaoautomatizada_printer_status{port=\"socket://127.0.0.1:9100\",status=\"Sem "
                            "papel\"} 1"),
             QStringLiteral("producaoautomatizada_station_info{station=\"ESTACAO01\",version=\"%1\"} 1")
                 .arg(QString::fromLatin1(erp::kVersao)),
         })
        EXPECT_TRUE(texto.contains(linha)) << linha.toStdString() << "\n" << texto.toStdString();

    // Stopped: the port is let go, and later calls do nothing.
    erp::metricas::Encerra();
    EXPECT_FALSE(erp::metricas::Ativa());
    erp::metricas::CaixaRegistrada(1);
    EXPECT_TRUE(Raspa(porta).isEmpty());
}
